// Connecting the collector process and releasing its connection by the connection state.
#include "jmbjsv.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coll_edit.h"
#include "jmbfailed.h"
#include "jmbheld.h"
#include "jmbutil.h"

int conn_state = 1;
int32_t db_connected = 0;

namespace {

bool g_reset_pending = false;

// A server that cannot be reached: every cursor that needs it tries to connect, pass after
// pass, and each try would say the same lines. The first failed try is said whole; the tries
// after it say only what differs, and the count of the failed tries is said about once a
// minute and once the collector connects again.
FailedTries g_outage;
long long g_failed_tries = 0;  // of the whole run

void count_failed_try(const distrib* process) {
  ++g_failed_tries;
  if (!g_outage.Failed()) return;
  write_log('W', "ycd0140",
            "Still unable to connect to MS SQL Server:%s, id:%s: %lld failed tries in %lld seconds\n",
            process->login.server, process->login.user, g_outage.tries(), g_outage.seconds());
}

void end_outage(const distrib* process) {
  long long seconds = g_outage.seconds();
  if (long long tries = g_outage.Succeeded(); tries != 0)
    write_log('I', "ycd0145",
              "Connected to MS SQL Server:%s, id:%s again after %lld failed tries in %lld seconds\n",
              process->login.server, process->login.user, tries, seconds);
}

// The text of an environment variable, "" when unset.
std::string env_text(const char* name) {
  char* value = get_env(name, 0, nullptr);
  std::string text = value != nullptr ? value : "";
  MEM_FREE(value);
  return text;
}

// A named instance's server id, joined from the cluster and instance settings on every call.
// 1 when the joined name would not fit the process's server id.
int join_named_instance(dbx_login* login) {
  if (atoi(env_text("JSV_NAMED_INSTANCE").c_str()) == 0) return 0;
  std::string name = env_text("COLL_CLUSTERSERVER") + "\\" + env_text("COLL_SERVERID");
  if (name.size() > static_cast<size_t>(SERVER_ID_MAX)) {
    write_log('E', "ycd0120", "Named instance server id of %d characters exceeds %d\n",
              static_cast<int>(name.size()), SERVER_ID_MAX);
    return 1;
  }
  dbx_login_set(login->server, name.c_str());
  return 0;
}

// Lines of the start-up's logon tries, said once while the server takes none.
HeldLines g_readiness_tries;

}  // namespace

bool sqlserver_takes_logon(const char* server, const char* user, const char* password) {
  if (server == nullptr || server[0] == '\0') return false;
  dbx_login login{};
  dbx_login_set(login.server, server);
  dbx_login_set(login.user, user != nullptr ? user : "");
  dbx_login_set(login.password, password != nullptr ? password : "");
  HoldRepeats hold(&g_readiness_tries);
  if (join_named_instance(&login) != 0) return false;
  // A try of its own: what it meets marks no state of the collector's connection.
  int* word = dbx_status_word();
  int own_word = 1;
  dbx_use_status_word(&own_word);
  dbx* d = init_dbx_env(&login);
  int rc = d != nullptr ? connect_to_server(d) : 1;
  if (d != nullptr) {
    clean_up_dbx(d, 1);
    freeDBresults(&d, 'x');
  }
  dbx_use_status_word(word);
  explicit_bzero(login.password, sizeof login.password);
  if (rc == 0) g_readiness_tries.Clear();
  return rc == 0;
}

int connect_to_SqlServer(distrib* process) {
  // The layer marks a lost link in the collector's own word.
  dbx_use_status_word(&conn_state);
  dbx* d = process->login.connection;
  if (!(db_connected == 1 && d != nullptr)) {
    if (debug_on(1)) write_log('T', "ycd0100", "Entered connect_to_SqlServer in jmbjsv\n");
    // A handle set kept from before is renewed by the layer, not replaced (it would be lost).
    if (d == nullptr) d = init_dbx_env(&process->login);
    if (d == nullptr) {
      write_log('E', "ycd0105", "Unable to setup DB environment for.\n");
      set_servstat_sqlrc(1);
      return 1;
    }
    if (debug_on(1))
      write_log('T', "ycd0115", "serverid=%s, loginid=%s.\n", process->login.server,
                process->login.user);
  }
  if (join_named_instance(&process->login) != 0) {
    set_servstat_sqlrc(1);
    return 1;
  }
  // The driver says "08S01" also for a logon that found no server, which the layer marks as a
  // lost link: a connection that was not open cannot be lost, and restarting the collector
  // for it would only start the same failing tries afresh (and move its message file away)
  // while the server is down. A link lost before, or an open one that could not be renewed,
  // stays lost.
  const int state_before = conn_state;
  int rc;
  {
    // The try's lines, the layer's among them, are remembered; in an outage those the first
    // failed try said already are held back. The counts of the tries are said outside: a new
    // text each time, they would only fill the memory of the lines said.
    HoldRepeats hold(&g_outage.lines());
    rc = connect_to_server(d);
    // A success clears the code an earlier failure left.
    set_servstat_sqlrc(rc);
    if (rc != 0) {
      if (conn_state == 2 && state_before == 1) conn_state = 1;
      write_log('E', "ycd0130", "Unable to connect to MS SQL Server:%s, id:%s, Retcode= %d\n",
                process->login.server, process->login.user, rc);
      clean_up_dbx(d, rc);
    }
  }
  if (rc == 0) {
    conn_state = 0;
    db_connected = 1;
    end_outage(process);
    return 0;
  }
  count_failed_try(process);
  return rc;
}

HeldLines* outage_lines() { return g_outage.tries() != 0 ? &g_outage.lines() : nullptr; }

long long failed_connect_tries() { return g_failed_tries; }

void coll_detail::set_outage_count_every(int seconds) {
  g_outage.set_count_every(std::chrono::seconds(seconds));
}

int release_connection(int mode) {
  if (conn_state == 1) return 0;
  if (mode == 0 && conn_state != 2) return 0;
  if (collector_process != nullptr && collector_process->login.connection != nullptr) {
    dbx* d = collector_process->login.connection;
    clean_up_dbx(d, 1);
    freeDBresults(&d, 'x');
    collector_process->login.connection = nullptr;
  }
  db_connected = 0;
  if (mode != 0) conn_state = 1;
  return 0;
}

void reset_connection_after_fetch() {
  conn_state = 2;
  g_reset_pending = true;
}

void drop_reset_connection() {
  if (!g_reset_pending) return;
  g_reset_pending = false;
  if (conn_state == 2) release_connection(0);
}
