// An agent for the tables' whole-program tests, standing in for the agent program: its
// loader opens the message file as the agent's loader does and calls the initialisers of the
// 27 generic tables in the loader's order, then the error-log table's, which comes last; the
// exchange is made before the framework's loop.
#include "generic_tables.h"
#include "jsverror.h"
#include "jmbcomm.h"
#include "jmbutil.h"

namespace {

int loader() {
  open_output_file("agt.out");
  if (env_vars.hostname && *env_vars.hostname) EVX_SetHostname(env_vars.hostname);
  if (env_vars.serverid && *env_vars.serverid) EVX_SetSubsystemId(env_vars.serverid);
  EVX_SetNodeType("MSS");
#define JSV_CALL_INIT(lower, table) lower##_init();
  JSV_GENERIC_TABLES(JSV_CALL_INIT)
#undef JSV_CALL_INIT
  jsverror_init();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  console_mode = 1;
  load_env_vars(&env_vars);
  char version[9] = {};
  EVX_SetVersionUsingProduct("SV", version, sizeof version);
  EVX_RegisterAgentLoader(loader);
  JMBCOMM("initsm");
  int rc = jafmain(argc, argv);
  EVX_Shutdown(1);
  JMBCOMM("shut", nullptr);
  close_output_file();
  return rc;
}
