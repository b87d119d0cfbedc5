// QueryServiceConfigA over the service's entry in the settings store.
#include <cstring>
#include <string>
#include <vector>

#include "service_handle.h"
#include "services.h"
#include "winreg.h"

namespace {

// A value's type and raw bytes; the registry result.
LONG read_value(HKEY key, const char* name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  data->assign(size, 0);
  rc = RegQueryValueExA(key, name, nullptr, type, data->data(), &size);
  if (rc == ERROR_SUCCESS) data->resize(size);
  return rc;
}

// A text value up to its first zero; empty when absent or not a text.
std::string text_value(HKEY key, const char* name) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (read_value(key, name, &type, &data) != ERROR_SUCCESS) return "";
  if (type != REG_SZ && type != REG_EXPAND_SZ) return "";
  std::string text(data.begin(), data.end());
  return text.substr(0, text.find('\0'));
}

DWORD dword_value(HKEY key, const char* name, DWORD absent) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (read_value(key, name, &type, &data) != ERROR_SUCCESS) return absent;
  if (type != REG_DWORD || data.size() != sizeof(DWORD)) return absent;
  DWORD value = 0;
  memcpy(&value, data.data(), sizeof value);
  return value;
}

}  // namespace

LONG QueryServiceConfigA(SC_HANDLE service, QUERY_SERVICE_CONFIGA* config, DWORD size,
                         DWORD* needed) {
  if (service == nullptr || service->manager) return ERROR_INVALID_HANDLE;
  if (needed == nullptr) return ERROR_INVALID_PARAMETER;
  *needed = 0;
  std::string path = std::string(win::kServicesKey) + "\\" + service->name;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND || rc == ERROR_KEY_DELETED)
    return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) return rc;
  DWORD start = dword_value(key, "Start", SERVICE_DEMAND_START);
  DWORD type = dword_value(key, "Type", SERVICE_WIN32_OWN_PROCESS);
  std::string image = text_value(key, "ImagePath");
  std::string display = text_value(key, "DisplayName");
  RegCloseKey(key);
  // Record, then the texts: image path, display name and one empty text shared by the
  // fields this store does not keep (dependencies end with a second zero).
  size_t total = sizeof(QUERY_SERVICE_CONFIGA) + image.size() + 1 + display.size() + 1 + 2;
  if (total > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
  *needed = static_cast<DWORD>(total);
  if (config == nullptr || size < total) return ERROR_INSUFFICIENT_BUFFER;
  char* texts = reinterpret_cast<char*>(config + 1);
  memcpy(texts, image.c_str(), image.size() + 1);
  char* display_at = texts + image.size() + 1;
  memcpy(display_at, display.c_str(), display.size() + 1);
  char* empty = display_at + display.size() + 1;
  empty[0] = empty[1] = '\0';
  config->dwServiceType = type;
  config->dwStartType = start;
  config->dwErrorControl = SERVICE_ERROR_NORMAL;
  config->lpBinaryPathName = texts;
  config->lpLoadOrderGroup = empty;
  config->lpDependencies = empty;
  config->lpServiceStartName = empty;
  config->lpDisplayName = display_at;
  config->dwTagId = 0;
  return ERROR_SUCCESS;
}
