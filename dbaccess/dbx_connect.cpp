// Connection half of the ODBC access layer: making a handle set, connecting it with SQL Server
// or Windows authentication through a driver string, and releasing its handles.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <malloc.h>

#include <cstring>
#include <mutex>

#include "dbx_internal.h"
#include "jmbencry.h"
#include "jsvutil.h"

namespace {

constexpr int kDefaultLoginTimeout = 15;
// Completed connection string returned by the driver, in UTF-16 units.
constexpr SQLSMALLINT kOutUnits = 4096;
// Version text: 40 bytes, 19 UTF-16 units and the terminator.
constexpr SQLSMALLINT kVersionBytes = 40;

std::mutex settings_lock;
bool timeout_known = false;
int login_timeout = 0;
std::string port_setting;  // as first read; empty while unset

int process_login_timeout() {
  std::lock_guard<std::mutex> guard(settings_lock);
  if (!timeout_known) {
    std::string value = dbaccess::setting("COLL_DB_TIMEOUT");
    login_timeout = value.empty() ? kDefaultLoginTimeout : atoi(value.c_str());
    timeout_known = true;
  }
  return login_timeout;
}

std::string process_port() {
  std::lock_guard<std::mutex> guard(settings_lock);
  // An unset or empty setting is looked for again at the next connect.
  if (port_setting.empty()) port_setting = dbaccess::setting("COLL_PORT");
  return dbaccess::detail::port_text(port_setting.c_str());
}

// What a driver's rule does with a closing brace inside a value, what it cannot carry, and how
// it takes a named instance with a port and a default instance without one.
struct BraceForm {
  bool double_close;         // "}" is written "}}"
  const char* cannot_hold;   // a value holding this would end early; null: none
  bool semicolon_after;      // a braced value must be followed by ";", also at the end
  bool port_names_instance;  // with a port, "host\instance" is sent as the host alone: the
                             // driver would otherwise ask the browser service and fail
  const char* default_port;  // sent for a server without an instance part when no port is
                             // set: FreeTDS takes the port of freetds.conf's [global], which
                             // names none as Debian ships it, and refuses; null: the driver's own
};
constexpr BraceForm kBraceForms[] = {
    /* doubled */ {true, nullptr, false, false, nullptr},
    /* freetds */ {false, "};", true, true, "1433"},
};

const BraceForm& brace_form(dbaccess::detail::BraceRule rule) {
  return kBraceForms[static_cast<int>(rule)];
}

// A value inside braces: under the ODBC rule a closing brace is doubled so that it cannot
// end the value.
std::string brace_inner(const char* text, dbaccess::detail::BraceRule rule) {
  bool double_close = brace_form(rule).double_close;
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    out += *p;
    if (*p == '}' && double_close) out += '}';
  }
  return out;
}

bool fits_braces(const char* text, dbaccess::detail::BraceRule rule) {
  const char* bad = brace_form(rule).cannot_hold;
  return bad == nullptr || text == nullptr || strstr(text, bad) == nullptr;
}

}  // namespace

namespace dbaccess::detail {

std::string port_text(const char* setting) {
  if (setting == nullptr || *setting == '\0') return "";
  errno = 0;
  char* end = nullptr;
  long port = strtol(setting, &end, 10);
  if (end == setting || errno == ERANGE || port <= 0 || port > INT_MAX) return "";
  return std::to_string(port);
}

std::string driver_value(const std::string& value, BraceRule rule) {
  bool brace = value.find_first_of(";{}") != std::string::npos ||
               (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!brace) return value;
  std::string out(1, '{');
  out += brace_inner(value.c_str(), rule);
  out += '}';
  return out;
}

std::string connection_string(const char* driver, const char* server, const char* port,
                              bool trusted, const char* user, const char* password,
                              BraceRule rule, std::string* refused, bool server_named_by_driver) {
  struct Value {
    const char* key;
    const char* text;
    bool sent;
  } const values[] = {{"DRIVER", driver, true},
                      {"SERVER", server, !server_named_by_driver},
                      {"UID", user, !trusted},
                      {"PWD", password, !trusted}};
  for (const Value& v : values) {
    if (v.sent && !fits_braces(v.text, rule)) {
      if (refused != nullptr) *refused = v.key;
      return "";
    }
  }
  // Room for everything up front: a growing string would leave copies of the password behind
  // in the blocks it gives up.
  std::string s;
  s.reserve(256 + 2 * (strlen(driver != nullptr ? driver : "") +
                       strlen(server != nullptr ? server : "") + strlen(user != nullptr ? user : "") +
                       strlen(password != nullptr ? password : "")));
  s += "DRIVER={";
  s += brace_inner(driver, rule);
  if (!server_named_by_driver) {
    s += "};SERVER={";
    const char* instance = server != nullptr ? strchr(server, '\\') : nullptr;
    // A default instance is reached at the server's default port; a named one as the driver's
    // rule for names has it (the browser service tells its port).
    if ((port == nullptr || *port == '\0') && instance == nullptr)
      port = brace_form(rule).default_port;
    bool has_port = port != nullptr && *port != '\0';
    if (has_port && instance != nullptr && brace_form(rule).port_names_instance)
      s += brace_inner(std::string(server, instance).c_str(), rule);
    else
      s += brace_inner(server, rule);
    if (has_port) {
      s += trusted ? ", " : ",";
      s += port;
    }
  }
  if (trusted) {
    s += "};Trusted_Connection={yes}";
  } else {
    s += "};Trusted_Connection={no};UID=";
    s += driver_value(user != nullptr ? user : "", rule);
    s += ";PWD=";
    std::string pwd = driver_value(password != nullptr ? password : "", rule);
    s += pwd;
    wipe(pwd);
  }
  // FreeTDS takes a braced value at the very end to run to the end, closing brace and all.
  if (brace_form(rule).semicolon_after && s.back() == '}') s += ';';
  return s;
}

std::string mask_driver_string(const std::string& text) {
  std::string out = text;
  size_t i = 0;
  while (i < out.size()) {
    size_t eq = out.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = out.substr(i, eq - i);
    key.erase(0, key.find_first_not_of(' '));
    key.erase(key.find_last_not_of(' ') + 1);
    for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    bool secret = key == "PWD" || key == "PASSWORD";
    size_t v = eq + 1;
    size_t end;
    if (v < out.size() && out[v] == '{') {
      // A braced value runs to the brace that is not doubled (the ODBC rule) or to the first
      // "};" (FreeTDS, which hands back the string it was given): mask to the later of the two.
      end = v + 1;
      while (end < out.size()) {
        if (out[end] == '}') {
          if (end + 1 < out.size() && out[end + 1] == '}') {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      size_t freetds_end = out.find("};", v + 1);
      if (freetds_end == std::string::npos) freetds_end = out.size() - (out.back() == '}' ? 1 : 0);
      end = std::max(end, freetds_end);
      if (secret) std::fill(out.begin() + v + 1, out.begin() + std::min(end, out.size()), '?');
      end = std::min(end + 1, out.size());
      while (end < out.size() && out[end] != ';') ++end;
    } else {
      end = out.find(';', v);
      if (end == std::string::npos) end = out.size();
      if (secret) std::fill(out.begin() + v, out.begin() + end, '?');
    }
    i = end + 1;
  }
  return out;
}

void reset_settings() {
  std::lock_guard<std::mutex> guard(settings_lock);
  timeout_known = false;
  login_timeout = 0;
  port_setting.clear();
}

}  // namespace dbaccess::detail

dbx* db_dbx_init(dbx_login* login) {
  DBX_ENTER("db_dbx_init");
  dbx* d = static_cast<dbx*>(mem_alloc(sizeof(dbx), __FILE__, __LINE__, "sizeof(dbx)"));
  if (d == nullptr) return nullptr;
  memset(d, 0, sizeof *d);
  if (login != nullptr) {
    d->server = login->server;
    d->user = login->user;
    d->storedPwd = login->password;
    d->dist = login;
  }
  return d;
}

namespace {

// Every statement's rows are freed together, which leaves a large free block at the top of the
// heap; the C library would hand it back to the system each time and fault the same pages in
// again for the next statement (ten times the cost of a fetch). Keep up to 64 MB of it.
void keep_freed_rows() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024); });
}

}  // namespace

dbx* init_dbx_env(dbx_login* login) {
  DBX_ENTER("init_dbx_env");
  keep_freed_rows();
  int timeout = process_login_timeout();
  dbx* d = db_dbx_init(login);
  if (d == nullptr) return nullptr;
  if (login != nullptr) login->connection = d;
  if (timeout > 0) d->loginTimeout = timeout;
  return d;
}

void clean_up_dbx(dbx* d, int option) {
  if (d == nullptr) return;
  DBX_ENTER("clean_up_dbx");
  DBX_TRACE(9, "msu0110", "Parm: option=%d\n", option);
  dbaccess::free_diag_recs(d);
  if (d->hstmt != nullptr) {
    SQLFreeHandle(SQL_HANDLE_STMT, d->hstmt);
    d->hstmt = nullptr;
    DBX_TRACE(6, "msu0370", "Freed ODBC STMT handle\n");
  }
  if (d->hdbc != nullptr) {
    SQLDisconnect(d->hdbc);
    SQLFreeHandle(SQL_HANDLE_DBC, d->hdbc);
    d->hdbc = nullptr;
    DBX_TRACE(6, "msu0375", "Freed ODBC DBC handle\n");
  }
  if (d->henv != nullptr) {
    SQLFreeHandle(SQL_HANDLE_ENV, d->henv);
    d->henv = nullptr;
    DBX_TRACE(6, "msu0380", "Freed ODBC ENV handle\n");
  }
  mem_free(d->uDB1.psVersion, __FILE__, __LINE__, "psVersion");
  d->uDB1.psVersion = nullptr;
  d->state = 0;
  d->holdRequest = 0;
}

namespace {

// The clear password of the handle set, copied out of the decryption's own buffer, which is
// wiped at once.
std::string clear_password(const dbx* d) {
  const char* clear = decrypt_password(d->storedPwd);
  std::string out = clear != nullptr ? clear : "";
  clear_password_buffers();
  return out;
}

int fail(dbx* d) {
  clean_up_dbx(d, 1);
  return 1;
}

void log_completed_string(SQLWCHAR* out, SQLSMALLINT reported) {
  size_t units = reported < 0 ? 0 : static_cast<size_t>(reported);
  size_t held = dbaccess::wide_length(out, kOutUnits - 1);
  if (units > held) {
    DBX_TRACE(6, "msu0441", "Driver string of %d characters cut to %d\n", static_cast<int>(units),
              static_cast<int>(held));
    units = held;
  }
  if (debug_on(9) || verbose_switch) {
    std::string text = dbaccess::from_wide(out, units);
    std::string masked = dbaccess::detail::mask_driver_string(text);
    dbaccess::wipe(text);
    if (debug_on(9)) {
      WRITE_LOG_AT("T", "msu0440", "ODBC driver string: %s.\n", masked.c_str());
    } else {
      write_log('I', "msu0440", "ODBC driver string: %s.\n", masked.c_str());
    }
  }
  dbaccess::wipe(out, kOutUnits * sizeof(SQLWCHAR));
}

void read_version(dbx* d) {
  SQLWCHAR version[kVersionBytes / 2] = {};
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetInfoW(d->hdbc, SQL_DBMS_VER, version, kVersionBytes, &length);
  check_odbc_return_dbc(d->hdbc, "SQLGetInfo", rc);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return;
  std::string text =
      dbaccess::from_wide(version, dbaccess::wide_length(version, kVersionBytes / 2 - 1));
  char* copy = static_cast<char*>(mem_alloc(text.size() + 1, __FILE__, __LINE__, "psVersion"));
  if (copy == nullptr) return;
  memcpy(copy, text.c_str(), text.size() + 1);
  d->uDB1.psVersion = copy;
  if (verbose_switch) write_log('I', "msu0445", "MS SQL Server version: %s\n", copy);
}

}  // namespace

int connect_to_server(dbx* d) {
  if (d == nullptr) return 1;
  DBX_ENTER("connect_to_server");
  DBX_PARM("server=<%s>\n", d->server != nullptr ? d->server : "");
  DBX_PARM("user=<%s>\n", d->user != nullptr ? d->user : "");
  std::string winauth = dbaccess::setting("COLL_WINAUTHENTICATION");
  if (dbaccess::setting_is_set("COLL_WINAUTHENTICATION") && verbose_switch) {
    write_log('I', "msu0998", "Windows Authentication set to : %s\n", winauth.c_str());
  }
  bool trusted = winauth == "true";
  if (d->holdRequest) clean_up_dbx(d, 0);
  if (d->state & DBX_STATE_CONNECTED) return 0;

  std::string password = clear_password(d);
  if (d->henv != nullptr && d->hdbc != nullptr && d->hstmt != nullptr) {
    dbaccess::wipe(password);
    DBX_TRACE(6, "msu0385", "Using existing ODBC handles\n");
    return 0;
  }
  if (d->henv != nullptr || d->hdbc != nullptr || d->hstmt != nullptr) {
    DBX_TRACE(6, "msu0390", "Cleaning up mixed ODBC handles\n");
    clean_up_dbx(d, 0);
  }
  DBX_TRACE(6, "msu0400", "Creating new ODBC handles\n");

  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &d->henv);
  check_odbc_return(d->henv, "SQLAllocHandle/SQL_HANDLE_ENV", rc);
  if (rc == SQL_ERROR || d->henv == nullptr) {
    dbaccess::wipe(password);
    return fail(d);
  }
  rc = SQLSetEnvAttr(d->henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                     SQL_IS_INTEGER);
  check_odbc_return(d->henv, "SQLSetEnvAttr", rc);
  if (rc == SQL_ERROR) {
    dbaccess::wipe(password);
    return fail(d);
  }
  rc = SQLAllocHandle(SQL_HANDLE_DBC, d->henv, &d->hdbc);
  check_odbc_return(d->henv, "SQLAllocHandle/SQL_HANDLE_DBC", rc);
  if (rc == SQL_ERROR || d->hdbc == nullptr) {
    dbaccess::wipe(password);
    return fail(d);
  }
  rc = SQLSetConnectAttrW(d->hdbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(d->loginTimeout)),
                          SQL_IS_UINTEGER);
  check_odbc_return_dbc(d->hdbc, "SetConnectAttr", rc);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    DBX_TRACE(6, "msu0405", "Connection timeout: <%d>\n", static_cast<int>(d->loginTimeout));
  } else {
    DBX_TRACE(6, "msu0410", "No connection timeout\n");
  }
  DBX_TRACE(6, "msu0415", "Connect server: %s\n", d->server != nullptr ? d->server : "");
  DBX_TRACE(6, "msu0420", "Connect user: %s\n", d->user != nullptr ? d->user : "");

  std::string driver = dbaccess::setting("JSV_ODBC_DRIVER");
  if (driver.empty()) driver = "SQL Server";
  std::string port = process_port();
  std::string extra = dbaccess::setting("JSV_ODBC_EXTRA");
  auto rule = dbaccess::detail::brace_rule(dbaccess::driver_library(d->henv, driver));
  bool freetds = rule == dbaccess::detail::BraceRule::freetds;
  // For FreeTDS a Servername in the settings names a section of freetds.conf (where a checked
  // certificate is asked for), which says the server; FreeTDS refuses SERVER= beside it. Other
  // drivers get the string they always got.
  dbaccess::LinkTarget target{d->server != nullptr ? d->server : "", port,
                              freetds ? dbaccess::detail::driver_key(extra, "Servername", nullptr)
                                      : ""};
  // Without SERVER= a Servername that FreeTDS does not read as the layer does would send the
  // login to FreeTDS's default host or to another section; an Encryption it passes over, in
  // clear to whoever answers that encryption is not supported.
  for (const char* key : {"Servername", "Encryption"}) {
    bool named = false;
    dbaccess::detail::driver_key(extra, key, &named);
    if (freetds && named && !dbaccess::detail::driver_reads_key_as_written(extra, key)) {
      dbaccess::wipe(password);
      write_log('E', "msu0433",
                "The driver settings name %s= in a form FreeTDS reads otherwise (blanks around "
                "its name or value, braces at the end, or a Servername twice): nothing was "
                "sent.\n",
                key);
      return fail(d);
    }
  }
  std::string refused;
  std::string text = dbaccess::detail::connection_string(
      driver.c_str(), d->server, port.c_str(), trusted, d->user, password.c_str(), rule, &refused,
      !target.section.empty());
  dbaccess::wipe(password);
  if (!refused.empty()) {
    // The value is never shown: it may be the password.
    write_log('E', "msu0426", "The value of %s holds \"};\", which the driver cannot take\n",
              refused.c_str());
    return fail(d);
  }
  text.reserve(text.size() + extra.size() + 1);
  if (!extra.empty()) {
    if (extra.front() != ';' && text.back() != ';') text += ';';
    text += extra;
  }
  std::vector<SQLWCHAR> wide = dbaccess::to_wide(text);
  dbaccess::wipe(text);

  std::vector<SQLWCHAR> out(kOutUnits, 0);
  SQLSMALLINT out_len = 0;
  rc = SQLDriverConnectW(d->hdbc, nullptr, wide.data(), SQL_NTS, out.data(), kOutUnits, &out_len,
                         SQL_DRIVER_NOPROMPT);
  dbaccess::wipe(wide);
  check_odbc_return_dbc(d->hdbc, "SQLDriverConnect", rc);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    dbaccess::wipe(out);
    // The reason first: whoever waits for the failure line finds it there already.
    if (freetds) dbaccess::explain_encryption_refusal(d->hdbc, target, extra, d->loginTimeout);
    write_log('E', "msu0425", "Database open failed. Server: %s User:%s.\n",
              d->server != nullptr ? d->server : "", d->user != nullptr ? d->user : "");
    return fail(d);
  }
  if (trusted) {
    if (verbose_switch) WRITE_LOG_AT("T", "msu0430", "Opened MS SQL Server trusted connection\n");
  } else {
    DBX_TRACE(6, "msu0435", "Opened MS SQL Server connection: %s User:%s.\n",
              d->server != nullptr ? d->server : "", d->user != nullptr ? d->user : "");
  }
  d->state = DBX_STATE_OPENED;
  log_completed_string(out.data(), out_len);
  read_version(d);

  rc = SQLAllocHandle(SQL_HANDLE_STMT, d->hdbc, &d->hstmt);
  check_odbc_return_dbc(d->hdbc, "SQLAllocHandle/SQL_HANDLE_STMT", rc);
  if (rc == SQL_ERROR || d->hstmt == nullptr) return fail(d);
  return 0;
}
