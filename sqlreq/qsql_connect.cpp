// The request thread's one connection: made by qsql_connect, kept across calls in long-lived
// mode, released at each handler's end otherwise.
#include <cstdlib>
#include <cstring>
#include <string>

#include "jmbfailed.h"
#include "jmbheld.h"
#include "jmbutil.h"
#include "sqlreq.h"

namespace sqlreq {

RequestState& state() {
  static RequestState s;
  return s;
}

namespace detail {

// The server text: "cluster\server id" for a named instance. An unset cluster setting leaves
// its part empty, as the collector's own connection has it.
std::string server_text(const char* server) {
  char* named = get_env("JSV_NAMED_INSTANCE", 0, nullptr);
  bool is_named = named != nullptr && atoi(named) != 0;
  MEM_FREE(named);
  std::string text;
  if (is_named) {
    char* cluster = get_env("COLL_CLUSTERSERVER", 0, nullptr);
    text = cluster != nullptr ? cluster : "";
    MEM_FREE(cluster);
    text += '\\';
  }
  text += server != nullptr ? server : "";
  return text;
}

}  // namespace detail

namespace {

// A server that refuses the logon or cannot be reached: every request tries again and would
// say the same lines. The first failed try is said whole; the tries after it say only what
// differs, and the count of the failed tries is said about once a minute and once a logon is
// taken again, as the collector's own connect says an outage.
FailedTries& outage() {
  static FailedTries o;
  return o;
}

// The counts are said outside the holder: a new text each time, they would only fill the
// memory of the lines said.
void count_failed_try(const std::string& server, const char* logon) {
  FailedTries& o = outage();
  if (!o.Failed()) return;
  HoldRepeats unheld(nullptr);
  hold_rest_of_scope(nullptr);
  WRITE_LOG_AT("w", "mss0117",
               "Still unable to connect to MS SQL Server:%s, id:%s: %lld failed tries in %lld "
               "seconds",
               server.c_str(), logon, o.tries(), o.seconds());
}

void end_outage(const std::string& server, const char* logon) {
  FailedTries& o = outage();
  long long seconds = o.seconds();
  if (long long tries = o.Succeeded(); tries != 0) {
    HoldRepeats unheld(nullptr);
    hold_rest_of_scope(nullptr);
    WRITE_LOG_AT("i", "mss0118",
                 "Connected to MS SQL Server:%s, id:%s again after %lld failed tries in %lld "
                 "seconds",
                 server.c_str(), logon, tries, seconds);
  }
}

void wipe_login(dbx_login& login) {
  volatile char* p = login.password;
  for (size_t i = 0; i < sizeof login.password; ++i) p[i] = 0;
  login = dbx_login{};
}

}  // namespace

void release_connection() {
  RequestState& s = state();
  if (s.connection != nullptr) {
    clean_up_dbx(s.connection, 0);
    if (s.connection != nullptr) freeDBresults(&s.connection, 'x');
    s.status_word = 1;
  }
  // The marker names the connection it was made for: with that connection gone, the next call
  // in long-lived mode must connect again.
  s.long_lived_marker = nullptr;
  wipe_login(s.login);
}

int qsql_connect(const char* server, const char* logon, const char* password) {
  RequestState& s = state();
  // A connection left by an earlier call would be lost to the process: it goes first.
  release_connection();
  std::string name = detail::server_text(server);
  dbx_login_set(s.login.user, logon != nullptr ? logon : "");
  dbx_login_set(s.login.password, password != nullptr ? password : "");
  dbx_login_set(s.login.server, name.c_str());
  s.connection = init_dbx_env(&s.login);
  if (s.connection == nullptr) {
    wipe_login(s.login);
    return 1;
  }
  const char* user = logon != nullptr ? logon : "";
  int rc;
  {
    // The try's lines, the layer's among them, are remembered; in an outage those the first
    // failed try said already are held back.
    HoldRepeats hold(&outage().lines());
    rc = connect_to_server(s.connection);
    if (rc != 0) release_connection();
  }
  if (rc != 0) {
    count_failed_try(name, user);
    // What the request says of the failure after this belongs to the try as well.
    hold_rest_of_scope(&outage().lines());
    return 2;
  }
  end_outage(name, user);
  s.status_word = 0;
  if (debug_on(2)) {
    const char* version = s.connection->uDB1.psVersion;
    WRITE_LOG_AT("t", "mss0805", "database version: %s", version != nullptr ? version : "");
  }
  return 0;
}

HeldLines* connect_outage_lines() { return outage().tries() != 0 ? &outage().lines() : nullptr; }

int handler_connect() {
  RequestState& s = state();
  if (s.long_lived && s.connection != nullptr) return 0;
  return qsql_connect(env_vars.serverid, env_vars.logon, env_vars.password);
}

void handler_release() {
  RequestState& s = state();
  if (s.long_lived) {
    if (s.connection != nullptr) freeDBresults(&s.connection, 'y');
    return;
  }
  release_connection();
}

}  // namespace sqlreq
