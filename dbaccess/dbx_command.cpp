// One command on a connection of its own, its rows written into the message log.
#include <cstdlib>

#include "dbx_internal.h"
#include "jsvutil.h"

namespace {
bool set_text(const char* text) { return text != nullptr && *text != '\0'; }
}  // namespace

int execDBcommand(const char* command, int option) {
  DBX_ENTER("execDBcommand");
  DBX_PARM("command=<%s>\n", command != nullptr ? command : "");
  DBX_PARM("option=%d\n", option);
  if (!set_text(env_vars.serverid) || !set_text(env_vars.logon) || !set_text(env_vars.password)) {
    return -2;
  }
  dbx_login login{};
  dbx_login_set(login.user, env_vars.logon);
  dbx_login_set(login.password, env_vars.password);
  std::string named = dbaccess::setting("JSV_NAMED_INSTANCE");
  if (!named.empty() && atoi(named.c_str()) != 0) {
    std::string server = dbaccess::setting("COLL_CLUSTERSERVER") + "\\" + env_vars.serverid;
    dbx_login_set(login.server, server.c_str());
  } else {
    dbx_login_set(login.server, env_vars.serverid);
  }
  dbx* d = init_dbx_env(&login);
  if (d == nullptr) {
    dbaccess::wipe(login.password, sizeof login.password);
    return -3;
  }
  if (connect_to_server(d) != 0) {
    clean_up_dbx(d, 0);
    freeDBresults(&d, 'x');
    dbaccess::wipe(login.password, sizeof login.password);
    return -4;
  }
  int result = DoSQL(d, command);
  result += process_row_results(d, nullptr, command);
  if (result != 0) dbCancel(d);
  clean_up_dbx(d, 0);
  if (option != 0) result += formatDBresults(d, option + 10);
  freeDBresults(&d, 'x');
  dbaccess::wipe(login.password, sizeof login.password);
  return result;
}
