// Diagnostic records of the ODBC access layer: saving them with the handle set, logging them,
// and the connection status word that a link failure sets.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "dbx_internal.h"
#include "jsvutil.h"

namespace {

// Room for a diagnostic message, in UTF-16 units with the terminator.
constexpr SQLSMALLINT kMessageUnits = 513;

int own_status_word = 0;
int* status_word = &own_status_word;
// A thread that keeps a connection of its own beside the process's marks its own word, so that
// one connection's break neither hides nor feigns the other's.
thread_local int* thread_status_word = nullptr;

int* marked_word() { return thread_status_word != nullptr ? thread_status_word : status_word; }

struct DiagRecord {
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
};

// Record rec of the handle; false when there is none.
bool read_diag(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, DiagRecord* out) {
  SQLWCHAR state[6] = {};
  SQLWCHAR message[kMessageUnits] = {};
  SQLSMALLINT length = 0;
  SQLRETURN rc =
      SQLGetDiagRecW(type, handle, rec, state, &out->native, message, kMessageUnits, &length);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return false;
  // A driver reports the full length even when it cut the message to the buffer.
  out->state = dbaccess::from_wide(state, dbaccess::wide_length(state, 5));
  out->message = dbaccess::from_wide(message, dbaccess::wide_length(message, kMessageUnits - 1));
  return true;
}

void free_saved(dbx* d) {
  for (int i = 0; i < d->numDiagRecs && i < DBX_MAX_DIAG_RECS; ++i) {
    mem_free(d->diag_rec[i], __FILE__, __LINE__, "diag_rec");
    d->diag_rec[i] = nullptr;
  }
  d->numDiagRecs = 0;
}

}  // namespace

int* dbx_status_word() { return marked_word(); }

void dbx_use_status_word(int* word) { status_word = word != nullptr ? word : &own_status_word; }

void dbx_use_thread_status_word(int* word) { thread_status_word = word; }

bool dbx_link_broken(dbx* d) {
  if (*marked_word() == 2) return true;
  if (d == nullptr || d->hdbc == nullptr) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN rc = SQLGetConnectAttr(d->hdbc, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER,
                                   nullptr);
  // A driver that cannot tell leaves the link to the next statement's mark.
  if ((rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) || dead != SQL_CD_TRUE) return false;
  *marked_word() = 2;
  return true;
}

namespace dbaccess {
void free_diag_recs(dbx* d) { free_saved(d); }
}  // namespace dbaccess

namespace dbaccess::detail {

void save_diag_records(dbx* d, const std::function<bool(int, long*, std::string*)>& next) {
  free_saved(d);
  long native = 0;
  std::string message;
  // SQLSMALLINT record numbers: a driver cannot report more than that.
  for (int n = 1; n <= 32767 && next(n, &native, &message); ++n) {
    if (d->numDiagRecs < DBX_MAX_DIAG_RECS) {
      int size = snprintf(nullptr, 0, "<<%ld>> %s", native, message.c_str()) + 1;
      char* text = static_cast<char*>(mem_alloc(size, __FILE__, __LINE__, "diag_rec"));
      if (text == nullptr) break;
      snprintf(text, size, "<<%ld>> %s", native, message.c_str());
      d->diag_rec[d->numDiagRecs++] = text;
    } else {
      write_log('W', "msu0510", "Array full; cannot save diagnostic record\n");
      write_log('I', "msu0515", "Record: <%d>, <%ld>, <%s>\n", n, native, message.c_str());
    }
  }
}

}  // namespace dbaccess::detail

void save_diag_rec(SQLSMALLINT handle_type, SQLHANDLE handle, dbx* d) {
  if (d == nullptr) return;
  DBX_ENTER("save_diag_rec");
  if (handle == nullptr) {
    free_saved(d);
    return;
  }
  dbaccess::detail::save_diag_records(d, [&](int n, long* native, std::string* message) {
    DiagRecord rec;
    if (!read_diag(handle_type, handle, static_cast<SQLSMALLINT>(n), &rec)) return false;
    *native = rec.native;
    *message = std::move(rec.message);
    return true;
  });
}

std::string dbx_server_said(const dbx* d) {
  if (d == nullptr || d->numDiagRecs < 1 || d->diag_rec[0] == nullptr) {
    return "no message from the server";
  }
  // Saved as "<<N>> [driver][server]text".
  const char* text = d->diag_rec[0];
  long native = strtol(text + (strncmp(text, "<<", 2) == 0 ? 2 : 0), nullptr, 10);
  const char* message = strstr(text, ">> ");
  message = message != nullptr ? message + 3 : text;
  while (*message == '[') {
    const char* close = strchr(message, ']');
    if (close == nullptr) break;
    message = close + 1;
  }
  return "error " + std::to_string(native) + ": " + message;
}

void dump_odbc_diag(SQLSMALLINT handle_type, SQLHANDLE handle, SQLRETURN rc) {
  if (rc != SQL_ERROR && !debug_on(6) && !verbose_switch) return;
  if (handle == nullptr) return;
  DiagRecord rec;
  for (int n = 1; n <= 32767 && read_diag(handle_type, handle, static_cast<SQLSMALLINT>(n), &rec);
       ++n) {
    if (rec.state == "08S01") {
      WRITE_LOG_AT("T", "msu0440", "TestFix(84938)-dump_odbc_diag database status Info: %s.\n",
                   rec.state.c_str());
      *marked_word() = 2;
    }
    write_log('I', "msu0500", "SQLSTATE: %s, Native error: %ld, Message: %s\n",
              rec.state.c_str(), static_cast<long>(rec.native), rec.message.c_str());
  }
}

namespace {
void check_return(SQLSMALLINT type, SQLHANDLE handle, const char* call, SQLRETURN rc) {
  DBX_TRACE(6, "msu0505", "ODBC call return for <%s>: <%d>\n", call, static_cast<int>(rc));
  if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) dump_odbc_diag(type, handle, rc);
}
}  // namespace

void check_odbc_return(SQLHENV handle, const char* call, SQLRETURN rc) {
  check_return(SQL_HANDLE_ENV, handle, call, rc);
}
void check_odbc_return_dbc(SQLHDBC handle, const char* call, SQLRETURN rc) {
  check_return(SQL_HANDLE_DBC, handle, call, rc);
}
void check_odbc_return_stmt(SQLHSTMT handle, const char* call, SQLRETURN rc) {
  check_return(SQL_HANDLE_STMT, handle, call, rc);
}
