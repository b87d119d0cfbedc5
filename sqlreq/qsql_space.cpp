// Code 1: one space line per database from the log-space figures, "sp_spaceused" and the
// caller's space procedure.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jmbutil.h"
#include "qsql_query.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

// The integer before the first blank of a value such as "1024 KB".
int64_t figure(const db_data* data, int c) {
  return strtoll(cell(data, 0, c).c_str(), nullptr, 10);
}

bool has_first_row(const db_data* data) {
  return data != nullptr && data->rowsUsed > 0 && data->rows[0] != nullptr;
}

// Only the procedure: its own result sets make the line.
int space_of_procedure(const char* procedure) {
  RequestState& s = state();
  if (handler_connect() != 0) {
    handler_release();
    return -1;
  }
  int result = -1;
  if (DoRPC(s.connection, procedure, nullptr, 0) == 0) {
    result = process_row_results(s.connection, nullptr, procedure);
    if (answered_without_set(result)) {
      WRITE_LOG_AT("e", "mss0930", "No row in result set #1 of %s", procedure);
    }
    if (result == 0) result = formatResults(1);
  }
  handler_release();
  return result;
}

// Whether the log-space rows hold the database's row, as the space line looks it up.
bool in_log_space(const db_data* log_space, const std::string& name) {
  for (int r = 0; r < log_space->rowsUsed; ++r)
    if (log_space->rows[r] != nullptr && cell(log_space, r, 0) == name) return true;
  return false;
}

// The figures of one database and its line; 0 or the failing step's result. log_space_cut:
// the log-space rows end at the access layer's guard, so a database not among them has
// figures that could not be read, and no line.
int space_of_database(const char* procedure, const char* database, db_data* log_space,
                      bool log_space_cut) {
  dbx* d = state().connection;
  std::vector<char> name(database, database + strlen(database) + 1);
  int rc = DB_to_use(d, name.data());
  if (rc == 0) rc = DoRPC(d, "sp_spaceused", nullptr, 0);
  if (rc != 0) return rc;
  // An answer without a result set is one without its rows: said as such.
  rc = process_row_results(d, nullptr, "sp_spaceused");
  if (rc != 0 && !answered_without_set(rc)) return rc;
  db_data* usage = d->current;
  if (!has_first_row(usage)) {
    WRITE_LOG_AT("e", "mss0915", "No row in result set #1 of sp_spaceused in database '%s'",
                 database);
    return 1;
  }
  int64_t unallocated_kb = figure(usage, 2) * 1024;
  db_data* sizes = usage->nextSet;
  if (!has_first_row(sizes)) {
    WRITE_LOG_AT("e", "mss0920", "No row in result set #1 of sp_spaceused in database '%s'",
                 database);
    return 1;
  }
  int64_t data_kb = figure(sizes, 1);
  int64_t index_kb = figure(sizes, 2);
  int64_t reserved_free_kb = figure(sizes, 3);
  freeDBresults(&d, 'd');
  std::vector<char> parameter(database, database + strlen(database) + 1);
  char* parameters[] = {parameter.data(), nullptr};
  rc = DoRPC(d, procedure, parameters, 1);
  if (rc != 0) return rc;
  rc = process_row_results(d, nullptr, procedure);
  if (answered_without_set(rc)) {
    WRITE_LOG_AT("e", "mss0930", "No row in result set #1 of %s in database '%s'", procedure,
                 database);
  }
  if (rc != 0) return rc;
  std::string reported = has_first_row(d->current) ? cell(d->current, 0, 0) : "";
  if (log_space_cut && !in_log_space(log_space, reported)) {
    WRITE_LOG_AT("e", "mss0925",
                 "Database '%s': its log space lies past the first %d rows of dbcc "
                 "sqlperf(logspace); no line is written for it",
                 reported.c_str(), DB_MAX_RESULT_ROWS);
    return 1;
  }
  return format_space_line(unallocated_kb + reserved_free_kb, data_kb, index_kb, log_space);
}

}  // namespace

int qsql_space(int argc, char** argv) {
  const char* procedure = argc > 0 ? argv[0] : "";
  if (argc <= 1) return space_of_procedure(procedure);
  RequestState& s = state();
  if (handler_connect() != 0) {
    WRITE_LOG_AT("wl", "lse0005", "Could not connect to MS SQL Server");
    handler_release();
    return -1;
  }
  const char* logspace = "dbcc sqlperf(logspace)";
  int result = -1;
  if (DoSQL(s.connection, logspace) != 0) {
    WRITE_LOG_AT("e", "mss0900", "doSQL '%s' failed (%s)", logspace,
                 dbx_server_said(s.connection).c_str());
    handler_release();
    return result;
  }
  int read = process_row_results(s.connection, nullptr, logspace);
  // A row a database, read whole; past the access layer's guard the rows held are looked in.
  // An answer without a result set holds no row.
  bool log_space_cut = cut_at_guard(read);
  if (log_space_cut) {
    WRITE_LOG_AT("w", "mss0905", "More than %d rows from %s; the databases past them get no line",
                 DB_MAX_RESULT_ROWS, logspace);
  } else if (read != 0 && !answered_without_set(read)) {
    WRITE_LOG_AT("e", "mss0905", "Process_row_results failed: %s (%s)", logspace,
                 dbx_server_said(s.connection).c_str());
    handler_release();
    return result;
  }
  db_data* log_space = s.connection->current;
  if (!has_first_row(log_space)) {
    WRITE_LOG_AT("e", "mss0910", "No row in result set #1 of %s", logspace);
    handler_release();
    return result;
  }
  result = 0;
  for (int i = 1; i < argc; ++i) {
    int rc = space_of_database(procedure, argv[i], log_space, log_space_cut);
    if (rc != 0) result = std::max(result, rc);
  }
  handler_release();
  return result;
}

}  // namespace sqlreq
