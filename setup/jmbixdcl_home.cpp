// Telling a named SQL Server instance from the default one by its home directory: the
// default instance's home is the "SQLPath" of SQL Server's setup key.
#include <strings.h>

#include <cstring>

#include "jmbixdcl.h"
#include "jmbstr.h"
#include "winreg.h"

namespace {
constexpr char kInstanceNamesKey[] =
    "Software\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL";
constexpr char kSetupKey[] = "Software\\Microsoft\\MSSQLServer\\Setup";
constexpr DWORD kValueWidth = 256;  // names and data of up to 255 characters

bool can_open(const char* path, REGSAM view) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}
}  // namespace

int DbConfigList::IsNamedInstanceHome(const char* home) {
  REGSAM view = 0;
  if (!can_open(kInstanceNamesKey, 0) && can_open(kInstanceNamesKey, KEY_WOW64_64KEY))
    view = KEY_WOW64_64KEY;
  std::string default_home;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSetupKey, 0, KEY_QUERY_VALUE | view, &key) !=
      ERROR_SUCCESS) {
    WriteConfigLog(LOG_CONFIG, "Unable to open key : %s\n", kSetupKey);
  } else {
    // The scan ends at the first value that cannot be read.
    for (DWORD index = 0;; ++index) {
      char name[kValueWidth];
      BYTE data[kValueWidth];
      DWORD name_size = kValueWidth, data_size = kValueWidth, type = 0;
      if (RegEnumValueA(key, index, name, &name_size, nullptr, &type, data, &data_size) !=
          ERROR_SUCCESS)
        break;
      if (strcasecmp(name, "SQLPath") != 0) continue;
      const char* text = reinterpret_cast<const char*>(data);
      default_home.assign(text, strnlen(text, data_size));
      WriteConfigLog(LOG_CONFIG, "Default home directory : %s\n", default_home.c_str());
      break;
    }
    RegCloseKey(key);
  }
  return str_casecmp(home ? home : "", default_home.c_str()) == 0 ? 0 : 1;
}
