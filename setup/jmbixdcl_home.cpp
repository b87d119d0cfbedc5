// Telling a named SQL Server instance from the default one by its home directory: the
// default instance's home is the "SQLPath" of SQL Server's setup key.
#include "instance_types.h"
#include "jmbixdcl.h"
#include "regscan.h"

namespace {
constexpr char kInstanceNamesKey[] =
    "Software\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL";
constexpr char kSetupKey[] = "Software\\Microsoft\\MSSQLServer\\Setup";

bool can_open(const char* path, REGSAM view) {
  RegKey key;
  return key.Open(HKEY_LOCAL_MACHINE, path, KEY_QUERY_VALUE | view) == ERROR_SUCCESS;
}
}  // namespace

int DbConfigList::IsNamedInstanceHome(const char* home) {
  REGSAM view = 0;
  if (!can_open(kInstanceNamesKey, 0) && can_open(kInstanceNamesKey, KEY_WOW64_64KEY))
    view = KEY_WOW64_64KEY;
  std::string default_home;
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kSetupKey, KEY_QUERY_VALUE | view) != ERROR_SUCCESS)
    WriteConfigLog(LOG_CONFIG, "Unable to open key : %s\n", kSetupKey);
  else if (find_whole_value(key.get(), "SQLPath", &default_home))
    WriteConfigLog(LOG_CONFIG, "Default home directory : %s\n", default_home.c_str());
  return same_name(home ? home : "", default_home) ? 0 : 1;
}
