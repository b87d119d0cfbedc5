// Registry scans by index with fixed buffers.
#include "regscan.h"

#include <strings.h>

#include <cstring>
#include <vector>

// Opens registry keys and reads their values and subkeys by index. read_value_at does the single
// read; scan_values and find_value repeat it with fixed room, while the whole-value functions
// first ask the key how much room is needed. A scan ends at the first failed read, whatever the
// reason, so with fixed room an overlong entry hides those behind it.
LONG RegKey::Open(HKEY root, const std::string& path, REGSAM access) {
  // Opening overwrites key_, so an older handle would be lost without this.
  Close();
  return RegOpenKeyExA(root, path.c_str(), 0, access, &key_);
}

void RegKey::Close() {
  if (key_) RegCloseKey(key_);
  // Lets Close run again, as the destructor does after an explicit call.
  key_ = nullptr;
}

LONG read_value_at(HKEY key, DWORD index, DWORD name_room, DWORD data_room, std::string* name,
                   std::string* text) {
  std::vector<char> name_buf(name_room + 1, '\0');
  std::vector<BYTE> data(data_room + 1, 0);
  // Both sizes go in as room and come back as lengths.
  DWORD name_size = name_room;
  DWORD data_size = data_room;
  DWORD type = 0;
  LONG rc = RegEnumValueA(key, index, name_buf.data(), &name_size, nullptr, &type, data.data(),
                          &data_size);
  // On failure the caller's name and text stay untouched.
  if (rc != ERROR_SUCCESS) return rc;
  name->assign(name_buf.data(), strnlen(name_buf.data(), name_room));
  const char* bytes = reinterpret_cast<const char*>(data.data());
  // Data stored without a closing zero is bounded by the length read.
  text->assign(bytes, strnlen(bytes, data_size));
  return ERROR_SUCCESS;
}

LONG read_whole_value_at(HKEY key, DWORD index, std::string* name, std::string* text) {
  // A value made longer between the question and the read gets 234: ask again.
  for (int attempt = 0;; ++attempt) {
    DWORD name_len = 0, data_len = 0;
    LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &name_len, &data_len, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = read_value_at(key, index, room_for(name_len), room_for(data_len), name, text);
    // At most four reads; after the last, 234 goes to the caller.
    if (rc != ERROR_MORE_DATA || attempt == 3) return rc;
  }
}

bool find_whole_value(HKEY key, const char* wanted, std::string* text) {
  std::string name, data;
  for (DWORD index = 0; read_whole_value_at(key, index, &name, &data) == ERROR_SUCCESS; ++index) {
    if (strcasecmp(name.c_str(), wanted) != 0) continue;
    *text = data;
    return true;
  }
  return false;
}

void scan_values(HKEY key, DWORD name_room, DWORD data_room,
                 const std::function<bool(const std::string&, const std::string&)>& take) {
  std::string name, text;
  for (DWORD index = 0;; ++index) {
    if (read_value_at(key, index, name_room, data_room, &name, &text) != ERROR_SUCCESS) return;
    if (!take(name, text)) return;
  }
}

bool find_value(HKEY key, const char* wanted, DWORD name_room, DWORD data_room, std::string* text) {
  bool found = false;
  scan_values(key, name_room, data_room, [&](const std::string& name, const std::string& data) {
    // True means go on to the next value, so the first match ends the scan.
    if (strcasecmp(name.c_str(), wanted) != 0) return true;
    *text = data;
    found = true;
    return false;
  });
  return found;
}

void scan_subkeys(HKEY key, DWORD name_room, const std::function<bool(const std::string&)>& take) {
  std::vector<char> buf(name_room + 1, '\0');
  for (DWORD index = 0;; ++index) {
    // Has to be set again for each name: the call replaces it with the length read, and a longer
    // name after a short one would fail.
    DWORD size = name_room;
    if (RegEnumKeyExA(key, index, buf.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      return;
    if (!take(std::string(buf.data(), strnlen(buf.data(), name_room)))) return;
  }
}
