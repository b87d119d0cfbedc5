// Requests that run the caller's own work: code 2 a stored procedure, code 3 SQL statements,
// each written in the access layer's result layouts.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "jmbutil.h"
#include "qsql_query.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

// DB_to_use trims its argument in place: it gets a copy, never a word of the list.
int use_database(const char* name) {
  if (name == nullptr) return 0;
  std::vector<char> copy(name, name + strlen(name) + 1);
  return DB_to_use(state().connection, copy.data());
}

}  // namespace

int qsql_rpc(int argc, char** argv) {
  RequestState& s = state();
  if (handler_connect() != 0) {
    WRITE_LOG_AT("wl", "lse0005", "Could not connect to MS SQL Server");
    handler_release();
    return -1;
  }
  if (use_database(argc > 0 ? argv[0] : nullptr) != 0) {
    handler_release();
    return -1;
  }
  const char* procedure = argc > 1 ? argv[1] : "";
  int rc = DoRPC(s.connection, procedure, argc > 2 ? argv + 2 : nullptr, argc > 2 ? argc - 2 : 0);
  int read = rc == 0 ? process_row_results(s.connection, nullptr, procedure) : 0;
  if (cut_at_guard(read)) {
    say_cut_at_guard("sql0002", procedure);
    read = 0;
  }
  int result = process_rpc_results(s.connection, s.connection->current);
  if (result == 0) result = formatResults(2);
  // A procedure that could not be called is a failure, whatever the result handling says, and
  // so is one whose results could not be read whole (1 is only a procedure without results).
  if (rc != 0) {
    result = rc;
  } else if (read > 1) {
    result = read;
  }
  handler_release();
  return result;
}

int qsql_statements(int argc, char** argv) {
  RequestState& s = state();
  const char* database = argc > 0 ? argv[0] : nullptr;
  if (database != nullptr && strcmp(database, "norows") == 0) {
    if (debug_on(4)) WRITE_LOG_AT("t", "sql0001", "Caller requested norows");
    return 0;
  }
  int rc = handler_connect();
  if (rc != 0) {
    fputs("\"0\" \"0\"\n", s.out);
    handler_release();
    return rc;
  }
  if (database != nullptr && strcmp(database, "_Total") == 0) {
    WRITE_LOG_AT("wl", "mss0525", "Caller requested _Total: nothing to run");
    handler_release();
    return 0;
  }
  rc = use_database(database);
  if (rc != 0) {
    handler_release();
    return rc;
  }
  int result = 0;
  for (int i = 1; i < argc; ++i) {
    rc = DoSQL(s.connection, argv[i]);
    // A statement the server refused: the access layer's lines give its message alone.
    if (rc != 0) {
      WRITE_LOG_AT("e", "sql0003", "SQL '%.50s' failed in database '%s' (%s)", argv[i], database,
                   dbx_server_said(s.connection).c_str());
    }
    if (rc == 0) rc = process_row_results(s.connection, nullptr, argv[i]);
    if (cut_at_guard(rc)) {
      say_cut_at_guard("sql0002", argv[i]);
      rc = 0;
    }
    result = std::max(result, rc);
  }
  result = std::max(result, formatResults(3));
  handler_release();
  return result;
}

}  // namespace sqlreq
