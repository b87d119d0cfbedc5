// Running statements on a handle set: direct execution with the query time-out, the switch of
// database, stored-procedure calls and cancelling.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dbx_internal.h"
#include "jmbstr.h"
#include "jmbwait.h"
#include "jsvutil.h"

namespace {

const char kSeparator[] = "--------------------------------------------------\n";

std::mutex timeout_lock;
bool timeout_known = false;
int query_timeout = 0;

// A decimal setting; 0 when it is not a number.
int decimal_setting(const std::string& text) {
  char* end = nullptr;
  long value = strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return 0;
  if (value > 1000000 || value < -1000000) return value > 0 ? 1000000 : -1000000;
  return static_cast<int>(value);
}

int run(dbx* d, const char* sql, bool with_timeout) {
  if (d == nullptr || sql == nullptr) return 4;
  DBX_ENTER("DoSQL");
  DBX_PARM("sql=<%s>\n", sql);
  if (verbose_switch) {
    write_log('I', "msu0285", "%s", kSeparator);
    write_log('I', "msu0315", "Starting new SQL query.\n");
    write_log('I', "msu0320", "   <%s>\n", sql);
    write_log('I', "msu0285", "%s", kSeparator);
  }
  if (d->hstmt == nullptr && connect_to_server(d) != 0) return 4;
  if (d->hstmt == nullptr) return 4;
  std::vector<SQLWCHAR> text = dbaccess::to_wide(sql);
  int timeout = set_query_timeout();
  if (timeout != 0) {
    // The attribute stays on the statement handle: the form without a time-out clears it.
    uintptr_t value = with_timeout ? static_cast<uintptr_t>(timeout) : 0;
    SQLRETURN rc = SQLSetStmtAttrW(d->hstmt, SQL_ATTR_QUERY_TIMEOUT,
                                   reinterpret_cast<SQLPOINTER>(value), SQL_IS_UINTEGER);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && verbose_switch) {
      WRITE_LOG_AT("T", "msu0325", "Could not set query timeout ");
    }
  }
  SQLRETURN rc = SQLExecDirectW(d->hstmt, text.data(), SQL_NTS);
  check_odbc_return_stmt(d->hstmt, "SQLExecDirect", rc);
  save_diag_rec(SQL_HANDLE_STMT, d->hstmt, d);
  if (rc == SQL_ERROR) {
    // A batch may go on after its failing statement (a refused view sends a second error):
    // what is left unread would make every later statement on the handle fail.
    SQLFreeStmt(d->hstmt, SQL_CLOSE);
  }
  return rc == SQL_ERROR || rc == SQL_INVALID_HANDLE ? 2 : 0;
}

}  // namespace

namespace dbaccess::detail {
void reset_query_timeout() {
  std::lock_guard<std::mutex> guard(timeout_lock);
  timeout_known = false;
  query_timeout = 0;
}
}  // namespace dbaccess::detail

int set_query_timeout() {
  DBX_ENTER("set_query_timeout");
  std::lock_guard<std::mutex> guard(timeout_lock);
  if (timeout_known) return query_timeout;
  timeout_known = true;
  query_timeout = 0;
  std::string value = dbaccess::setting("QUERY_TIMEOUT");
  if (value.empty()) return 0;
  int wanted = decimal_setting(value);
  // The agent's wait as the exchange reads it (an empty WAIT_TIMEOUT counts as unset, a value
  // it cannot take as the default, which the program says as it starts).
  WaitSetting agent_wait = read_wait_setting("WAIT_TIMEOUT", AGENT_WAIT_DEFAULT);
  if (agent_wait.set) {
    int wait = agent_wait.seconds;
    if (wanted >= wait) {
      if (verbose_switch) {
        WRITE_LOG_AT("T", "msu1101",
                     "The QUERY_TIMEOUT = %d cannot be greater than or equal to the WAIT_TIMEOUT "
                     "=%d, so ingnoring the query timeout",
                     wanted, wait);
      }
      return 0;
    }
  } else if (wanted >= 45) {
    if (verbose_switch) {
      WRITE_LOG_AT("T", "msu1102",
                   "The QUERY_TIMEOUT = %d should not exceed 45 if WAIT_TIMEOUT not defined",
                   wanted);
    }
  } else if (verbose_switch) {
    WRITE_LOG_AT("T", "msu1101", "Query waiting value is %d ", wanted);
  }
  // A negative time-out means none to the driver.
  query_timeout = wanted > 0 ? wanted : 0;
  return query_timeout;
}

int DoSQL(dbx* d, const char* sql) { return run(d, sql, true); }

int DoSQL_no_timeout(dbx* d, const char* sql) { return run(d, sql, false); }

void dbCancel(dbx* d) {
  if (d == nullptr || d->hstmt == nullptr) return;
  DBX_ENTER("dbCancel");
  SQLRETURN rc = SQLCancel(d->hstmt);
  check_odbc_return_stmt(d->hstmt, "SQLCancel", rc);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    write_log('E', "msu0310", "SQLCancel failed\n");
  }
}

int DB_to_use(dbx* d, char* name) {
  if (name == nullptr) return 0;
  DBX_ENTER("DB_to_use");
  DBX_PARM("name=<%s>\n", name);
  char* trimmed = str_trim(name, 'B', " '");
  if (trimmed == nullptr || *trimmed == '\0') return 0;
  std::string command = "USE \"";
  for (const char* p = trimmed; *p != '\0'; ++p) {
    command += *p;
    if (*p == '"') command += '"';
  }
  command += '"';
  int rc = DoSQL(d, command.c_str());
  if (rc != 0) write_log('E', "msu0280", "DB use command failed, database= %s\n", trimmed);
  return rc;
}

namespace {

// Procedure names are spliced into the call escape: only identifier characters, with the
// dots, brackets and "#" that name a procedure of another schema or a temporary one.
bool procedure_name_ok(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!(isalnum(c) || c == '_' || c == '.' || c == '#' || c == '@' || c == '$' || c == '[' ||
          c == ']' || c >= 0x80)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int DoRPC(dbx* d, const char* procedure, char** parms, int count) {
  DBX_ENTER("DoRPC");
  DBX_PARM("procedure=<%s>\n", procedure != nullptr ? procedure : "");
  DBX_PARM("count=%d\n", count);
  if (!procedure_name_ok(procedure)) {
    write_log('E', "msu0305", "RPC command failed: <%s>\n", procedure != nullptr ? procedure : "");
    return 2;
  }
  if (parms == nullptr) count = 0;
  // Each parameter is bound, as UTF-16 text: a driver can then send a call by name, which it
  // cannot make of literals, and the return status reaches rpcReturn.
  std::string text = "{?=call ";
  text += procedure;
  // The texts stay bound until process_rpc_results resets the parameters, so they live on
  // until this thread's next call.
  thread_local std::vector<std::vector<SQLWCHAR>> values;
  thread_local std::vector<SQLLEN> lengths;
  values.assign(count > 0 ? count : 0, {});
  lengths.assign(values.size(), 0);
  for (int i = 0; i < count; ++i) {
    char* parm = parms[i] != nullptr ? str_trim(parms[i], 'B', "'") : nullptr;
    DBX_TRACE(9, "msu0295", "RPC parameter: <%s>\n", parm != nullptr ? parm : "");
    text += i == 0 ? " (?" : ", ?";
    values[i] = dbaccess::to_wide(parm != nullptr ? parm : "");
    lengths[i] = static_cast<SQLLEN>(dbaccess::wide_length(values[i].data(), values[i].size()) *
                                     sizeof(SQLWCHAR));
  }
  text += count > 0 ? ")}" : "}";
  if (verbose_switch) {
    write_log('I', "msu0285", "%s", kSeparator);
    write_log('I', "msu0290", "Starting new RPC call.\n");
    write_log('I', "msu0300", "   <%s>\n", text.c_str());
    write_log('I', "msu0285", "%s", kSeparator);
  }
  if (d != nullptr && d->hstmt == nullptr && connect_to_server(d) != 0) {
    write_log('E', "msu0305", "RPC command failed: <%s>\n", text.c_str());
    return 4;
  }
  if (d != nullptr && d->hstmt != nullptr) {
    SQLRETURN rc = SQLBindParameter(d->hstmt, 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0,
                                    &d->rpcReturn, 0, nullptr);
    check_odbc_return_stmt(d->hstmt, "SQLBindParameter", rc);
    for (int i = 0; i < count; ++i) {
      // A column size of at least one: an empty text is still a text.
      SQLULEN units = std::max<SQLULEN>(static_cast<SQLULEN>(lengths[i]) / sizeof(SQLWCHAR), 1);
      rc = SQLBindParameter(d->hstmt, static_cast<SQLUSMALLINT>(i + 2), SQL_PARAM_INPUT,
                            SQL_C_WCHAR, SQL_WVARCHAR, units, 0, values[i].data(),
                            static_cast<SQLLEN>(values[i].size() * sizeof(SQLWCHAR)), &lengths[i]);
      check_odbc_return_stmt(d->hstmt, "SQLBindParameter", rc);
    }
  }
  int rc = DoSQL(d, text.c_str());
  if (rc != 0) write_log('E', "msu0305", "RPC command failed: <%s>\n", text.c_str());
  return rc;
}

int process_rpc_results(dbx* d, db_data* data) {
  if (d == nullptr) return 0;
  DBX_ENTER("process_rpc_results");
  d->current = data;
  DBX_TRACE(7, "msu0460", "Stored procedure return code: <%d>\n", static_cast<int>(d->rpcReturn));
  if (d->hstmt != nullptr) {
    SQLRETURN rc = SQLFreeStmt(d->hstmt, SQL_RESET_PARAMS);
    check_odbc_return_stmt(d->hstmt, "SQLFreeStmt", rc);
  }
  return 0;
}
