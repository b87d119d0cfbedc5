// Start-up step 13: the logon id, password and server id of the settings joined with the
// collector process. A setting wins over the process file; a setting that is not set takes
// the process file's value. A setting too long for its field stops the start-up: cut, a
// logon id or server id would name someone else, and a password would never decrypt.
#include <cstring>

#include "distrib.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

struct JoinedSetting {
  const char* variable;
  const char* EnvVars::*setting;
  char* (*field)(distrib&);
  size_t size;
};

const JoinedSetting kJoined[] = {
    {"COLL_LOGON", &EnvVars::logon, [](distrib& d) { return d.login.user; },
     sizeof(dbx_login::user)},
    {"COLL_PASSWORD", &EnvVars::password, [](distrib& d) { return d.login.password; },
     sizeof(dbx_login::password)},
    {"COLL_SERVERID", &EnvVars::serverid, [](distrib& d) { return d.login.server; },
     SERVER_ID_MAX + 1},
};

}  // namespace

int join_collector_process() {
  if (collector_process == nullptr) return 0;
  for (const auto& joined : kJoined) {
    const char*& setting = env_vars.*joined.setting;
    char* field = joined.field(*collector_process);
    if (setting == nullptr || setting[0] == '\0') {
      setting = str_dup(field);
      continue;
    }
    size_t length = std::strlen(setting);
    if (length >= joined.size) {
      write_log('s', "cml1529", "The setting %s is longer than %d characters.\n",
                joined.variable, static_cast<int>(joined.size - 1));
      return 1;
    }
    // Nothing of a longer value given before stays behind the new one.
    std::memset(field, 0, joined.size);
    std::memcpy(field, setting, length);
  }
  return 0;
}
