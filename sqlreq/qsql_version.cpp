// Code 21: the server's major version and build from its version text; code 20: the table
// that holds the most table locks; code 19: the replication counters summed over instances.
#include <cinttypes>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "jmbutil.h"
#include "qsql_counter_values.h"
#include "qsql_query.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

constexpr const char kVersion[] = "select ver = @@version";
// They ask for one row more than the request keeps (DB_MAX_ROWS): a server of more table locks
// sends no more than that, and the row past the bound is the cut the request says. TOP without
// parentheses, as every version of the server takes it.
constexpr const char kLocks1[] =
    "select TOP 10001 object_name( rsc_objid ) from master..syslockinfo where rsc_type = 5";
constexpr const char kLocks2[] =
    "select TOP 10001 object_name( rsc_objid, rsc_dbid ) from master..syslockinfo where "
    "rsc_type = 5";
static_assert(DB_MAX_ROWS + 1 == 10001, "the table-lock statement reads one row past the bound");
constexpr const char kCounterView[] =
    "select (case when sum(cntr_value) is not null then sum(cntr_value) else -1\tend) from "
    "sys.dm_os_performance_counters where counter_name = '%s'";
constexpr const char kCounterTable[] =
    "select (case when sum(cntr_value) is not null then sum(cntr_value) else -1\tend) from "
    "master..sysperfinfo where counter_name = '%s'";

constexpr size_t MAJOR_MAX = 19;
constexpr size_t LEVEL_MAX = 15;
// The first build of version 9 whose object_name takes the database as its second argument.
constexpr long TWO_ARGUMENT_BUILD = 3042;

// The replication counters in the order they are asked for, each with its place in the row and
// whether it counts since the server's start. A latency is written whole; a count is written
// modulo 2^31, within the positive range of the row's 32-bit field, so that the differences a
// consumer takes stay right where a value held at the field's bound would stop moving.
struct Counter {
  const char* name;
  int field;
  bool cumulative;
};
constexpr Counter kCounters[] = {
    {"Logreader:Delivery Latency", 3, false},   {"Logreader:Delivered Cmds/sec", 4, true},
    {"Logreader:Delivered Trans/sec", 5, true}, {"Dist:Delivery Latency", 0, false},
    {"Dist:Delivered Cmds/sec", 1, true},       {"Dist:Delivered Trans/sec", 2, true},
    {"Uploaded Changes/sec", 7, true},          {"Downloaded Changes/sec", 8, true},
    {"Conflicts/sec", 6, true},
};
constexpr int COUNTER_COUNT = sizeof kCounters / sizeof kCounters[0];

// A part of the version number: up to its end mark, a blank or the text's end.
std::string number_part(const std::string& text, size_t start, char end_mark) {
  size_t end = start;
  while (end < text.size() && text[end] != end_mark && text[end] != ' ' && text[end] != '\t' &&
         text[end] != '\r' && text[end] != '\n') {
    ++end;
  }
  return text.substr(start, end - start);
}

// The rows of the statement's result; 0 after the failing step's message (*rc its result).
// With cut_what, a result past the access layer's row cap gives the rows the cap allows and a
// W line that names what was left out.
int read_rows(const char* sql, const char* failed_id, const char* failed_text, int* rc,
              const char* cut_what = nullptr) {
  Query q = run_query(sql, rc);
  if (cut_what != nullptr && cut_at_row_cap(q)) {
    WRITE_LOG_AT("w", "mss0959", "More than %d %s from %s; the answer is made of the first %d",
                 DB_MAX_ROWS, cut_what, sql, DB_MAX_ROWS);
    *rc = 0;
    return DB_MAX_ROWS;
  }
  if (q == Query::not_run) {
    if (failed_text != nullptr) WRITE_LOG_AT("wl", failed_id, "%s", failed_text);
    return 0;
  }
  if (q == Query::not_read) {
    WRITE_LOG_AT("e", "mss0956", "The answer to %.50s could not be read to its end", sql);
    return 0;
  }
  if (row_count(current_set()) == 0) {
    WRITE_LOG_AT("e", "mss0958", "No rows in result set");
    return 0;
  }
  return row_count(current_set());
}

}  // namespace

bool parse_server_version(const std::string& text, std::string* major, std::string* level) {
  // The dash before the version number is the one a blank and a digit follow: names such as
  // "(RTM-CU22)" hold dashes of their own before it.
  size_t dash = 0;
  for (dash = text.find('-'); dash != std::string::npos; dash = text.find('-', dash + 1)) {
    if (dash + 2 < text.size() && text[dash + 1] == ' ' &&
        text[dash + 2] >= '0' && text[dash + 2] <= '9') {
      break;
    }
  }
  if (dash == std::string::npos) return false;
  size_t start = dash + 2;
  *major = cut_text(number_part(text, start, '.'), MAJOR_MAX);
  level->clear();
  size_t dot = start;
  for (int k = 0; k < 2 && dot != std::string::npos; ++k) {
    dot = text.find_first_of(". \t\r\n", dot);
    if (dot != std::string::npos && text[dot] != '.') dot = std::string::npos;
    if (dot != std::string::npos) ++dot;
  }
  if (dot != std::string::npos) *level = cut_text(number_part(text, dot, '.'), LEVEL_MAX);
  return true;
}

int qsql_server_version(int, char**) {
  RequestState& s = state();
  int rc = connect_request("mss0952");
  if (rc != 0) {
    fputs("->0\t0\t\n", s.out);
    handler_release();
    return rc;
  }
  int rows = read_rows(kVersion, "mss0954", "Executing select @@version", &rc);
  std::string major, level;
  bool parsed = false;
  if (rows > 0) {
    std::string text = cell(current_set(), rows - 1, 0);
    if (debug_on(4)) WRITE_LOG_AT("t", "mss0096", "server version : %s", text.c_str());
    parsed = parse_server_version(text, &major, &level);
    if (!parsed) {
      WRITE_LOG_AT("w", "mss0957", "No version number in the server's version text");
    } else if (debug_on(4)) {
      WRITE_LOG_AT("t", "mss0096", "level : %s", level.c_str());
    }
  }
  if (parsed) {
    fprintf(s.out, "->%s\t%s\n", major.c_str(), level.c_str());
  } else {
    fputs("->0\t0\t\n", s.out);
  }
  handler_release();
  return rc;
}

int qsql_locked_tables(int argc, char** argv) {
  RequestState& s = state();
  int rc = connect_request("mss0952");
  if (rc != 0) {
    fprintf(s.out, "->%s\t\"%s\"\n", " ", " ");
    handler_release();
    return rc;
  }
  char master[] = "master";
  rc = DB_to_use(s.connection, master);
  std::string winner;
  bool found = false;
  if (rc != 0) {
    WRITE_LOG_AT("wl", "mss0954", "Executing USE master failed");
  } else {
    freeDBresults(&s.connection, 'a');
    int version = configured_version();
    long build = argc > 0 ? strtol(argv[0], nullptr, 10) : 0;
    // Builds count anew with each major version: the build matters on version 9 alone.
    bool one_argument = version < 9 || (version == 9 && build < TWO_ARGUMENT_BUILD);
    const char* sql = one_argument ? kLocks1 : kLocks2;
    if (debug_on(4)) WRITE_LOG_AT("t", "mss0096", "Executing SQL statement : %s", sql);
    int rows = read_rows(sql, "mss0953", "The server's table locks could not be read", &rc,
                         "table locks");
    db_data* set = current_set();
    // A lock whose object the server cannot name (object_name gives NULL: another database's
    // object, or one it lets this login not see) names no table.
    std::unordered_map<std::string, int> counts;
    for (int r = 0; r < rows; ++r) {
      std::string name = cell(set, r, 0);
      if (!name.empty()) ++counts[name];
    }
    int best = 0;
    for (int r = 0; r < rows; ++r) {
      std::string name = cell(set, r, 0);
      if (name.empty()) continue;
      if (debug_on(4)) {
        WRITE_LOG_AT("t", "mss0096", "tb_name : %s, tmpName : %s", name.c_str(), winner.c_str());
      }
      // The first name in result order wins a tie.
      if (counts[name] > best) {
        best = counts[name];
        winner = name;
        found = true;
      }
    }
  }
  if (found) {
    fprintf(s.out, "->\t%s\n", unquoted_name(winner).c_str());
  } else {
    fprintf(s.out, "->%s\t\"%s\"\n", " ", " ");
  }
  handler_release();
  return rc;
}

int qsql_replication_latency(int, char**) {
  RequestState& s = state();
  int rc = connect_request("mss0525");
  int64_t value[COUNTER_COUNT];
  for (int64_t& v : value) v = -1;
  bool any = false;
  if (rc == 0) {
    const char* format = configured_version() >= 9 ? kCounterView : kCounterTable;
    for (const Counter& counter : kCounters) {
      free_results();
      std::string sql = fill_statement(format, {counter.name});
      int step_rc = 0;
      Query q = run_query(sql, &step_rc);
      if (q == Query::not_run) {
        WRITE_LOG_AT("wl", "mss0550", "doSQL '%s' failed", sql.c_str());
        WRITE_LOG_AT("wl", "mss0550", "doSQL rc = %d", step_rc);
      } else if (q == Query::not_read) {
        if (verbose_switch) {
          WRITE_LOG_AT("e", "mss0515", "Process_row_results failed, %s", sql.c_str());
        }
      } else if (row_count(current_set()) == 0) {
        WRITE_LOG_AT("e", "mss0520", "No rows in result set, %s", sql.c_str());
      } else {
        // Sums of counters over their instances pass 32 bits: read whole.
        int64_t v = text_integer(cell(current_set(), 0, 0));
        value[counter.field] = counter.cumulative ? cumulative_count(v) : v;
        any = true;
      }
    }
  }
  if (any) {
    fputs("->", s.out);
    for (int64_t v : value) fprintf(s.out, "\t%" PRId64, v);
    fputs("\n", s.out);
  } else {
    fputs("->-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\n", s.out);
  }
  handler_release();
  return rc;
}

}  // namespace sqlreq
