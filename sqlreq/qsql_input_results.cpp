// Input mode's calls and answers: a statement or a stored procedure run on the request
// connection, its results sent as column and row records, the status record, and the
// release of the connection.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "jmbexrec.h"
#include "jmbutil.h"
#include "qsql_input.h"
#include "qsql_query.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

FILE* g_record_stream = nullptr;

// Release states of the library's status word.
constexpr int RELEASED = 1;
constexpr int LINK_BROKEN = 2;
// Status codes of the status record.
constexpr int STATUS_DONE = 0;
constexpr int STATUS_RELEASED = 11;
constexpr int STATUS_FAILED = 12;

void send(const char* record) { send_to_collector(record, input_record_stream()); }

// DB_to_use trims its argument in place: it gets a copy.
int use_database(const std::string& name) {
  if (name.empty()) return 0;
  std::vector<char> copy(name.begin(), name.end());
  copy.push_back('\0');
  return DB_to_use(state().connection, copy.data());
}

bool integer_column(const column_data& c) {
  return c.typeCode == 48 || c.typeCode == 52 || c.typeCode == 56;
}

int column_width(const column_data& c) { return std::max(c.printSize, 0); }

void send_description(const db_data* set, long total) {
  char record[EXIT_RECORD_SIZE];
  make_exit_record(record, 'I', 'I', static_cast<int>(set->colcount), static_cast<int>(total));
  send(record);
  make_exit_record(record, 'I', 'P');
  send(record);
  for (int c = 0; c < set->colcount; ++c) {
    const column_data& col = set->Acoldata[c];
    make_exit_record(record, 'C', col.name, integer_column(col) ? 'I' : 'C', column_width(col));
    send(record);
  }
}

// A D record is as long as its row: it is built here, not cut to the dialogue's line length.
void send_row(const db_data* set, const row_data* row, size_t width, std::string* text) {
  text->assign("!D ");
  text->append(width, ' ');
  char* line = text->data() + 3;
  size_t offset = 0;
  for (int c = 0; c < set->colcount; ++c) {
    const row_data& value = row[c];
    if (value.value != nullptr && value.length > 0 && offset < width) {
      // A value longer than its column runs over into the columns after it, as far as their
      // own values do not cover it.
      size_t n = std::min(static_cast<size_t>(value.length), width - offset);
      for (size_t k = 0; k < n; ++k) {
        char ch = value.value[k];
        line[offset + k] = ch == '\0' ? ' ' : ch;
      }
    }
    offset += static_cast<size_t>(column_width(set->Acoldata[c]));
  }
  send(text->c_str());
}

}  // namespace

FILE* input_record_stream() { return g_record_stream != nullptr ? g_record_stream : stdout; }

namespace detail {
void set_record_stream(FILE* stream) { g_record_stream = stream; }
}  // namespace detail

void send_input_status(int result, int request_id, const std::string& name, char letter) {
  int status = STATUS_DONE;
  if (result != 0) status = state().status_word == RELEASED ? STATUS_RELEASED : STATUS_FAILED;
  char record[EXIT_RECORD_SIZE];
  make_exit_record(record, 'I', 'S', status, request_id, result,
                   name.empty() ? nullptr : name.c_str(), static_cast<int>(letter));
  send(record);
}

void send_input_results(bool describe, long row_limit) {
  std::string text;
  for (db_data* set = current_set(); set != nullptr; set = set->nextSet) {
    if (set->Acoldata == nullptr) continue;
    long total = 0;
    for (int c = 0; c < set->colcount; ++c) total += column_width(set->Acoldata[c]);
    if (describe) send_description(set, total);
    size_t width = static_cast<size_t>(total);
    if (total >= INPUT_ROW_MAX) {
      WRITE_LOG_AT("w", "sqi2080", "Result rows of %ld characters are cut to %d", total,
                   INPUT_ROW_MAX - 1);
      width = INPUT_ROW_MAX - 1;
    }
    int rows = rows_held(set);
    if (row_limit >= 0 && row_limit < rows) rows = static_cast<int>(row_limit);
    for (int r = 0; r < rows; ++r) {
      if (set->rows[r] != nullptr) send_row(set, set->rows[r], width, &text);
    }
  }
}

int input_sql_statement(const std::string& database, const std::string& statement,
                        bool describe, long row_limit) {
  dbx* d = state().connection;
  int rc = use_database(database);
  if (rc != 0) return rc;
  int executed = DoSQL(d, statement.c_str());
  if (executed != 0) {
    WRITE_LOG_AT("e", "mss1205", "Error on process sql:'%s'", statement.c_str());
    return executed;
  }
  int read = process_row_results(d, nullptr, statement.c_str());
  if (read == 0) send_input_results(describe, row_limit);
  // Results are sent once: a long session keeps no statement's rows.
  freeDBresults(&state().connection, 'y');
  return std::max(executed, read);
}

int input_stored_procedure(const std::string& database, const std::string& text,
                           bool describe, long row_limit) {
  int rc = use_database(database);
  if (rc != 0) return rc;
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size();) {
    size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  if (words.empty() || words[0].size() > PROCEDURE_NAME_MAX) {
    WRITE_LOG_AT("e", "jsw0003", "Error on process stored procedure:'%s'", text.c_str());
    return 1;
  }
  std::vector<std::vector<char>> copies;
  for (size_t k = 1; k < words.size(); ++k) {
    if (copies.size() == PROCEDURE_PARAMETERS_MAX) {
      WRITE_LOG_AT("e", "jsw0002", "Stored procedure: more than max number of parameters allowed");
      break;
    }
    copies.emplace_back(words[k].begin(), words[k].end());
    copies.back().push_back('\0');
  }
  std::vector<char*> parameters;
  for (std::vector<char>& c : copies) parameters.push_back(c.data());
  parameters.push_back(nullptr);
  dbx* d = state().connection;
  int called = DoRPC(d, words[0].c_str(), copies.empty() ? nullptr : parameters.data(),
                     static_cast<int>(copies.size()));
  if (called != 0) {
    WRITE_LOG_AT("e", "jsw0003", "Error on process stored procedure:'%s'", text.c_str());
    return called;
  }
  int read = process_row_results(d, nullptr, words[0].c_str());
  if (read == 0) send_input_results(describe, row_limit);
  freeDBresults(&state().connection, 'y');
  return std::max(called, read);
}

int commit_collect(bool release) {
  RequestState& s = state();
  if (verbose_switch) WRITE_LOG_AT("t", "mss1405", "commit_collect(): release=%d", release ? 1 : 0);
  if (s.status_word == RELEASED) return 0;
  if (release) {
    int before = s.status_word;
    release_connection();
    // A broken link stays the reported state after the release.
    s.status_word = before == LINK_BROKEN ? LINK_BROKEN : RELEASED;
  }
  return 0;
}

}  // namespace sqlreq
