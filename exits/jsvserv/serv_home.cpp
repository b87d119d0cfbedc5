// The installation entry of the monitored instance in the settings store.
#include "serv_home.h"

#include <strings.h>

#include <cstring>

#include "winreg.h"

int get_database_home(std::string* home, const std::string& server_name, bool named) {
  std::string key_path = named
                             ? "Software\\Microsoft\\Microsoft SQL Server\\" + server_name + "\\Setup"
                             : "Software\\Microsoft\\MSSQLServer\\Setup";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS &&
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
          ERROR_SUCCESS) {
    return -1;
  }
  int rc = -2;
  for (DWORD index = 0;; ++index) {
    char name[256] = {};
    BYTE data[256] = {};
    DWORD name_size = sizeof name, data_size = sizeof data - 1, type = 0;
    if (RegEnumValueA(key, index, name, &name_size, nullptr, &type, data, &data_size) !=
        ERROR_SUCCESS) {
      break;
    }
    if (strcasecmp(name, "SQLPath") == 0) {
      home->assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<char*>(data), data_size));
      rc = 0;
      break;
    }
  }
  RegCloseKey(key);
  return rc;
}

