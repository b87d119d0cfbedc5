// The SQL request library's side, for the tests: a connection of the host that the reader's
// counter view uses instead of opening its own.
#include "jsvutil.h"
#include "ntreg_host.h"
#include "perf_view_sql.h"

namespace ntreg_test {

namespace {
dbx_login login{};
dbx* host = nullptr;
}  // namespace

bool hand_over_connection(const char* server, const char* user, const char* password) {
  dbx_login_set(login.server, server);
  dbx_login_set(login.user, user);
  dbx_login_set(login.password, password);
  host = init_dbx_env(&login);
  if (host == nullptr || connect_to_server(host) != 0) return false;
  ntreg_use_dbx(host);
  return true;
}

void take_back_connection() {
  ntreg_use_dbx(nullptr);
  if (host == nullptr) return;
  clean_up_dbx(host, 0);
  freeDBresults(&host, 'x');
}

}  // namespace ntreg_test
