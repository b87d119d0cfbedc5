// Running one statement on the request connection and reading figures from its results.
#include "qsql_query.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "jmbutil.h"
#include "sqlreq.h"

namespace sqlreq {

Query run_query(const std::string& sql, int* rc) {
  dbx* d = state().connection;
  *rc = DoSQL(d, sql.c_str());
  if (*rc != 0) return Query::not_run;
  *rc = process_row_results(d, nullptr, sql.c_str());
  return *rc == 0 ? Query::done : Query::not_read;
}

bool cut_at_guard(const db_data* set, int read_result) {
  return read_result != 0 && set != nullptr && set->maxNumRows >= DB_MAX_RESULT_ROWS;
}

bool cut_at_guard(int read_result) { return cut_at_guard(current_set(), read_result); }

bool answered_without_set(int read_result) {
  return read_result == 1 && current_set() == nullptr;
}

bool cut_at_row_cap(const db_data* set, int read_result) {
  if (set == nullptr || set->maxNumRows <= DB_MAX_ROWS) return false;
  return read_result == 0 || cut_at_guard(set, read_result);
}

bool cut_at_row_cap(int read_result) { return cut_at_row_cap(current_set(), read_result); }

bool cut_at_row_cap(Query q) {
  return q != Query::not_run && cut_at_row_cap(q == Query::done ? 0 : 1);
}

void say_cut_at_row_cap(const char* id, const char* what, const std::string& sql) {
  WRITE_LOG_AT("w", id, "More than %d %s from %s; the first %d are written", DB_MAX_ROWS, what,
               sql.c_str(), DB_MAX_ROWS);
}

void say_cut_at_guard(const char* id, const std::string& sql) {
  WRITE_LOG_AT("w", id, "More than %d rows from %s; the first %d are written",
               DB_MAX_RESULT_ROWS, sql.c_str(), DB_MAX_RESULT_ROWS);
}

int connect_request(const char* id) {
  int rc = handler_connect();
  if (rc != 0) WRITE_LOG_AT("wl", id, "Could not connect to MS SQL Server");
  return rc;
}

int configured_version() {
  return env_vars.dbversion != nullptr ? atoi(env_vars.dbversion) : 0;
}

void free_results() {
  RequestState& s = state();
  if (s.connection != nullptr) freeDBresults(&s.connection, 'y');
}

db_data* current_set() {
  dbx* d = state().connection;
  return d != nullptr ? d->current : nullptr;
}

int row_count(const db_data* data) {
  if (data == nullptr) return 0;
  return data->maxNumRows < DB_MAX_ROWS ? data->maxNumRows : DB_MAX_ROWS;
}

int rows_held(const db_data* data) { return data != nullptr ? data->maxNumRows : 0; }

int64_t text_integer(const std::string& text) {
  // strtoll reads digits alike in every locale; blanks before the number are passed over.
  return strtoll(text.c_str(), nullptr, 10);
}

double text_real(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return 0;
  const char* first = text.c_str() + start;
  if (*first == '+') ++first;
  double value = 0;
  std::from_chars(first, text.c_str() + text.size(), value);
  return value;
}

uint32_t clamp32(int64_t value) {
  if (value < 0) return 0;
  if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

std::string fill_statement(const char* format, std::initializer_list<std::string> values) {
  auto value = values.begin();
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else if (p[0] == '%' && p[1] == 's' && value != values.end()) {
      out += *value++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string cut_text(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  // Back over continuation bytes to the start of the character that would be split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

std::string cut_characters(const std::string& text, size_t max) {
  size_t characters = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    // Continuation bytes belong to the character before them.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (characters++ == max) return text.substr(0, at);
  }
  return text;
}

std::string unquoted_name(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return out;
}

}  // namespace sqlreq
