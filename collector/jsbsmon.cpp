// The system-monitor computations.
#include "jsbsmon.h"

#include "jmbutil.h"

r_exec_chain* run_sysmon_proc(const char* name) {
  write_log('E', "SMON010", "Can't find a proc for cursor %s\n", name);
  return nullptr;
}
