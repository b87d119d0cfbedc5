// Input mode's loop: groups of records read from the peer, each record handled in order, each
// complete group answered with a status record and an end record.
#include "qsql_input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "jmbexrec.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "qsql_query.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

// Kept between groups and calls.
struct InputProcess {
  char letter = 'Y';
  bool stop = false;
  std::string database;
  FILE* input = nullptr;  // null: standard input
};
InputProcess& process() {
  static InputProcess p;
  return p;
}

// Columns of a record; a column past the line's end is empty.
std::string from_column(const std::string& record, size_t column) {
  return column < record.size() ? record.substr(column) : std::string();
}
std::string columns(const std::string& record, size_t first, size_t last) {
  return first < record.size() ? record.substr(first, last - first + 1) : std::string();
}
bool blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

std::string trimmed(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

// Connects unless a connection is held (the long-lived one counts): 0 or the connect result.
int ensure_connected() {
  RequestState& s = state();
  if (s.connection != nullptr) return 0;
  int rc = qsql_connect(env_vars.serverid, env_vars.logon, env_vars.password);
  if (rc == 0 && s.long_lived) s.long_lived_marker = s.connection->henv;
  return rc;
}

// Words of the options record that would end the process inside the keyword pre-pass: file
// inclusions (a missing file, an eleventh one) and the version listing.
bool ends_the_process(const char* word) {
  if (strcasecmp(word, "-filein") == 0 || word[0] == '@') return true;
  return word[0] == '-' && match_abbrev(word + 1, "version", 0, 3) == 0;
}

// The text settings an option can set.
constexpr const char* EnvVars::*kTextSettings[] = {
    &EnvVars::logon,   &EnvVars::password, &EnvVars::ctl_home,  &EnvVars::serverid,
    &EnvVars::out,     &EnvVars::errorlog, &EnvVars::version,   &EnvVars::prefix_local,
    &EnvVars::prefix,  &EnvVars::dbhome,   &EnvVars::dbversion,
};

// The keyword options of an options record. The settings keep pointers into the words, so
// they live as long as the process; so do the values they replace, which other code may still
// hold.
void take_options(const std::string& record) {
  // Never destroyed: the settings may be read until the process ends.
  static auto* kept = new std::deque<std::unique_ptr<char[]>>;
  static auto* replaced = new std::vector<const char*>;
  std::string text = from_column(record, 3);
  auto buffer = std::make_unique<char[]>(text.size() + 1);
  memcpy(buffer.get(), text.c_str(), text.size() + 1);
  constexpr int SLOTS = 1600;
  auto slots = std::make_unique<char*[]>(SLOTS);
  int count = next_token(slots.get(), SLOTS, buffer.get(), nullptr);
  auto words = std::make_unique<char*[]>(static_cast<size_t>(count) + 1);
  int taken = 0;
  for (int i = 0; i < count; ++i) {
    if (ends_the_process(slots[i])) {
      WRITE_LOG_AT("w", "sqi2060", "Option word '%s' refused in input mode", slots[i]);
      // The file name that "-filein" takes goes with it.
      if (strcasecmp(slots[i], "-filein") == 0 && i + 1 < count) ++i;
      continue;
    }
    words[taken++] = slots[i];
  }
  words[taken] = nullptr;
  EnvVars before = env_vars;
  if (taken > 0) parse_options(taken, words.get());
  for (const char* EnvVars::*setting : kTextSettings) {
    if (before.*setting != env_vars.*setting && before.*setting != nullptr) {
      replaced->push_back(before.*setting);
    }
  }
  kept->push_back(std::move(buffer));
}

void on_options(InputGroup&, const std::string& record) { take_options(record); }

void on_database(InputGroup&, const std::string& record) {
  process().database = from_column(record, 22);
}

void on_status(InputGroup& g, const std::string&) {
  send_input_status(g.result, g.request_id, g.request_name, process().letter);
}

// A statement or procedure record: its status first, then the connection, then the call.
void run_call(InputGroup& g, const std::string& text, bool procedure) {
  send_input_status(g.result, g.request_id, g.request_name, process().letter);
  int rc = ensure_connected();
  if (rc != 0) {
    process().letter = 'N';
    g.result = rc;
    return;
  }
  process().letter = 'Y';
  g.result = procedure
                 ? input_stored_procedure(process().database, text, g.describe, g.row_limit)
                 : input_sql_statement(process().database, text, g.describe, g.row_limit);
}

void on_statement(InputGroup& g, const std::string& record) {
  run_call(g, from_column(record, 5), false);
}

void on_procedure(InputGroup& g, const std::string& record) {
  run_call(g, from_column(record, 22), true);
}

void on_name(InputGroup& g, const std::string& record) {
  std::string name = columns(record, 5, 13);
  if (!blank(name)) g.request_name = name;
}

void on_nothing(InputGroup&, const std::string&) {}

void on_connect(InputGroup& g, const std::string&) {
  g.result = 0;
  process().letter = 'Y';
  int rc = ensure_connected();
  if (rc != 0) {
    process().letter = 'N';
    g.result = rc;
  }
}

void on_release(InputGroup& g, const std::string&) {
  commit_collect(true);
  g.result = 0;
  process().letter = 'N';
}

void on_data_file(InputGroup& g, const std::string& record) {
  std::string name = trimmed(from_column(record, 5));
  if (name.empty()) {
    WRITE_LOG_AT("w", "sqi2040", "No data file specified with option F, output to stdout.");
    return;
  }
  g.data_file = name;
}

// An id that does not fit the status record's four digits would break its columns.
void on_id(InputGroup& g, const std::string& record) {
  std::string text = from_column(record, 5);
  errno = 0;
  long id = strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || id < 0 || id > REQUEST_ID_MAX) {
    WRITE_LOG_AT("w", "sqi2045", "Request id '%.20s' outside 0 to %ld: 0 taken", text.c_str(),
                 REQUEST_ID_MAX);
    id = 0;
  }
  g.request_id = static_cast<int>(id);
}

void on_keep(InputGroup&, const std::string&) { commit_collect(false); }

void on_limit(InputGroup& g, const std::string& record) {
  std::string text = from_column(record, 5);
  if (blank(text)) {
    WRITE_LOG_AT("w", "sqi2030",
                 "Maximum number of rows to return not specified with option R, return all rows.");
    return;
  }
  g.row_limit = strtol(text.c_str(), nullptr, 10);
}

void on_stop(InputGroup&, const std::string&) {
  commit_collect(true);
  process().letter = 'N';
  process().stop = true;
}

void on_trace(InputGroup&, const std::string&) {
  verbose_switch = static_cast<uint16_t>(~verbose_switch);
  for (uint16_t& level : debug_levels) level = verbose_switch;
}

void on_describe(InputGroup& g, const std::string&) { g.describe = true; }

// The place of a record the reader refused: the group reports the failure, nothing runs.
constexpr char REFUSED_RECORD = '-';
constexpr int RECORD_REFUSED_RESULT = 1;
void on_refused(InputGroup& g, const std::string&) { g.result = RECORD_REFUSED_RESULT; }

struct RecordAction {
  char type;
  char letter;  // 0: the record has none
  void (*run)(InputGroup&, const std::string&);
};
constexpr RecordAction kActions[] = {
    {'O', 0, on_options},       {'S', 'D', on_database},  {'S', 'S', on_statement},
    {'S', 'P', on_procedure},   {'S', 'M', on_status},    {'X', 'A', on_name},
    {'X', 'B', on_nothing},     {'X', 'C', on_connect},   {'X', 'D', on_release},
    {'X', 'F', on_data_file},   {'X', 'I', on_id},        {'X', 'O', on_keep},
    {'X', 'R', on_limit},       {'X', 'S', on_stop},      {'X', 'T', on_trace},
    {'X', 'X', on_describe},    {REFUSED_RECORD, 0, on_refused},
};

// 1 a line, 0 the end of the input, -1 a read error. The line keeps every byte read, zero bytes
// included, so that a record holding one can be told from a shorter one.
int read_line(std::string* line, bool* cut) {
  FILE* in = process().input != nullptr ? process().input : stdin;
  char buffer[EXIT_RECORD_SIZE];
  size_t length = 0;
  int rc = read_from_collector(buffer, CollectorRead::library, cut, &length, in);
  if (rc < 0) return -1;
  // The reader gives 0 for an empty line as for the end: the end-of-file flag tells them apart.
  if (rc == 0 && length == 0 && feof(in)) return 0;
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) --length;
  line->assign(buffer, length);
  return 1;
}

}  // namespace

bool read_input_line(std::string* line, bool* cut) {
  if (debug_on(9)) WRITE_LOG_AT("t", "sqi3010", "Read next input line from collector");
  *cut = false;
  if (read_line(line, cut) <= 0) return false;
  if (debug_on(8)) WRITE_LOG_AT("t", "squ3020", "Read '%.40s'", line->c_str());
  return true;
}

int read_input_group(std::vector<std::string>* records, bool* ended) {
  records->clear();
  *ended = false;
  std::string line;
  bool cut = false;
  while (read_input_line(&line, &cut)) {
    if (line.empty()) return -1;
    if (line.size() < 2 || line[0] != '!') {
      WRITE_LOG_AT("w", "sqi1070", "Invalid argument: '%s'. Skipping line", line.c_str());
      continue;
    }
    char type = line[1];
    if (type == 'Z') return 0;
    if (type != 'O' && type != 'S' && type != 'X') {
      WRITE_LOG_AT("w", "sqi1080", "Invalid argument: '%s'. Skipping record.", line.c_str());
      continue;
    }
    if (cut) {
      // Run cut, a statement would do less than it says, or something else.
      WRITE_LOG_AT("e", "sqi1090", "Record of more than %zu characters refused: '%.40s'",
                   INPUT_LINE_MAX, line.c_str());
      records->push_back(std::string("!") + REFUSED_RECORD);
    } else if (line.find('\0') != std::string::npos) {
      // A zero byte ends the text wherever it is read as a string: the statement would run
      // without what follows it.
      WRITE_LOG_AT("e", "sqi1095", "Record holding a zero byte refused: '%.40s'", line.c_str());
      records->push_back(std::string("!") + REFUSED_RECORD);
    } else {
      records->push_back(line);
    }
    if (records->size() > static_cast<size_t>(INPUT_GROUP_MAX)) return -2;
  }
  *ended = true;
  return 0;
}

void handle_input_record(InputGroup& group, const std::string& record) {
  char type = record.size() > 1 ? record[1] : '\0';
  char letter = type == 'O' || type == REFUSED_RECORD ? 0 : (record.size() > 3 ? record[3] : ' ');
  for (const RecordAction& a : kActions) {
    if (a.type == type && a.letter == letter) {
      a.run(group, record);
      return;
    }
  }
  if (type == 'X') WRITE_LOG_AT("w", "sqi2050", "Invalid argument: '%c'", letter);
}

int qsql_input_mode() {
  InputProcess& p = process();
  write_log('@', "!M ", "%s", "");
  if (verbose_switch) open_output_file("sql.out");
  while (!p.stop) {
    InputGroup group;
    bool ended = false;
    int rc = read_input_group(&group.records, &ended);
    // At the end of the input the records read so far are answered, when there are any.
    if (rc == 0 && !(ended && group.records.empty())) {
      for (const std::string& record : group.records) handle_input_record(group, record);
      send_input_status(group.result, group.request_id, group.request_name, p.letter);
      char end[EXIT_RECORD_SIZE];
      make_exit_record(end, 'Z');
      send_to_collector(end, input_record_stream());
    }
    if (ended) break;
  }
  if (verbose_switch) WRITE_LOG_AT("t", "sqi2070", "Noraml termination");
  if (!state().long_lived) release_connection();
  // The message file of this mode, or the caller's stream: neither is used past this call.
  close_output_file();
  return 0;
}

namespace detail {

void set_input_stream(FILE* stream) { process().input = stream; }

void reset_input_mode() {
  InputProcess& p = process();
  p.letter = 'Y';
  p.stop = false;
  p.database.clear();
}

}  // namespace detail

}  // namespace sqlreq
