// The requests served by the access layer's own routines: 'V' lists (and with the verbose
// switch probes) the SQL Servers on the network, 'N' runs counter-reader commands.
#include <cstring>
#include <vector>

#include "jmbntreg.h"
#include "jmbutil.h"
#include "sqlreq.h"

namespace sqlreq {

int qsql_list_servers() {
  char names[SERVER_NAMES_SIZE] = {};
  int count = 0;
  int result = list_servers(names, sizeof names, &count);
  std::vector<const char*> found;
  const char* end = names + sizeof names;
  for (const char* p = names; count > 0 && p < end && *p != '\0'; --count) {
    size_t length = strnlen(p, static_cast<size_t>(end - p));
    if (p + length >= end) break;
    WRITE_LOG_AT("iH", "mss0130", "  Found server: %s", p);
    if (found.size() < MAX_FOUND_SERVERS) found.push_back(p);
    p += length + 1;
  }
  if (!verbose_switch) return result;
  // The probe goes through the settings' server id; the configured one is put back after.
  const char* configured = env_vars.serverid;
  for (const char* server : found) {
    env_vars.serverid = server;
    result = execDBcommand("select ver=@@version", 3);
    if (result != 0) {
      WRITE_LOG_AT("iH", "mss0140", "  Connection to server %s failed", server);
    } else {
      WRITE_LOG_AT("iH", "mss0145", "  Successfully connected to server %s", server);
    }
  }
  env_vars.serverid = configured;
  return result;
}

int qsql_counter_request(int argc, char** argv) {
  int rc = ntreg_request(argc, argv);
  if (rc != 0) WRITE_LOG_AT("e", "mss0120", "ntreg() failure; rc = %d", rc);
  return rc;
}

}  // namespace sqlreq
