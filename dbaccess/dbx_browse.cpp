// The server browse: the SQL Servers that the ODBC driver can see, as a list of names.
#include <cstring>
#include <vector>

#include "dbx_internal.h"
#include "jsvutil.h"

namespace {
constexpr SQLSMALLINT kOutUnits = 4096;
constexpr int kBrowseLoginTimeout = 30;
}  // namespace

namespace dbaccess::detail {

int parse_browse_answer(const std::string& answer, char* buffer, int size, int* skipped) {
  int count = 0;
  int left_out = 0;
  int used = 0;
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  size_t start = answer.find("Server={");
  if (start != std::string::npos && buffer != nullptr && size > 0) {
    start += 8;
    size_t close = answer.find('}', start);
    if (close == std::string::npos) close = answer.size();
    std::string list = answer.substr(start, close - start);
    size_t pos = 0;
    while (pos <= list.size()) {
      size_t comma = list.find(',', pos);
      if (comma == std::string::npos) comma = list.size();
      std::string name = list.substr(pos, comma - pos);
      pos = comma + 1;
      if (name.empty()) continue;
      if (used + static_cast<int>(name.size()) + 2 <= size) {
        memcpy(buffer + used, name.c_str(), name.size() + 1);
        used += static_cast<int>(name.size()) + 1;
        ++count;
        DBX_TRACE(8, "msu0470", "Reporting server name: <%s>\n", name.c_str());
      } else {
        ++left_out;
        DBX_TRACE(8, "msu0475", "No room for server name: <%s>\n", name.c_str());
      }
    }
    buffer[used] = '\0';
  }
  if (skipped != nullptr) *skipped = left_out;
  return count;
}

}  // namespace dbaccess::detail

int list_servers(char* buffer, int size, int* count) {
  DBX_ENTER("list_servers");
  DBX_PARM("size=%d\n", size);
  dbx_login login{};
  dbx* d = init_dbx_env(&login);
  if (d == nullptr) return -3;
  auto release = [&d]() {
    clean_up_dbx(d, 0);
    freeDBresults(&d, 'x');
  };
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &d->henv);
  check_odbc_return(d->henv, "SQLAllocHandle/SQL_HANDLE_ENV", rc);
  if (rc == SQL_ERROR || d->henv == nullptr) {
    release();
    return 1;
  }
  rc = SQLSetEnvAttr(d->henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                     SQL_IS_INTEGER);
  check_odbc_return(d->henv, "SQLSetEnvAttr", rc);
  if (rc == SQL_ERROR) {
    release();
    return 1;
  }
  rc = SQLAllocHandle(SQL_HANDLE_DBC, d->henv, &d->hdbc);
  check_odbc_return(d->henv, "SQLAllocHandle/SQL_HANDLE_DBC", rc);
  if (rc == SQL_ERROR || d->hdbc == nullptr) {
    release();
    return 1;
  }
  rc = SQLSetConnectAttrW(d->hdbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(kBrowseLoginTimeout)),
                          SQL_IS_UINTEGER);
  check_odbc_return_dbc(d->hdbc, "SetConnectAttr", rc);

  std::string driver = dbaccess::setting("JSV_ODBC_DRIVER");
  if (driver.empty()) driver = "SQL Server";
  std::string request = "DRIVER={";
  for (char c : driver) {
    request += c;
    if (c == '}') request += '}';
  }
  request += "}";
  std::vector<SQLWCHAR> in = dbaccess::to_wide(request);
  std::vector<SQLWCHAR> out(kOutUnits, 0);
  SQLSMALLINT out_len = 0;
  rc = SQLBrowseConnectW(d->hdbc, in.data(), SQL_NTS, out.data(), kOutUnits, &out_len);
  check_odbc_return_dbc(d->hdbc, "SQLBrowseConnect", rc);
  size_t units = dbaccess::wide_length(out.data(), kOutUnits - 1);
  if (out_len >= 0 && static_cast<size_t>(out_len) < units) units = static_cast<size_t>(out_len);
  std::string answer = dbaccess::from_wide(out.data(), units);
  DBX_TRACE(8, "msu0465", "ODBC driver string: %s.\n",
            dbaccess::detail::mask_driver_string(answer).c_str());
  int skipped = 0;
  int found = dbaccess::detail::parse_browse_answer(answer, buffer, size, &skipped);
  if (count != nullptr) *count = found;
  DBX_TRACE(8, "msu0480", "Reported servers: <%d>\n", found);
  DBX_TRACE(8, "msu0485", "Skipped servers: <%d>\n", skipped);
  release();
  return 0;
}
