// Reading the registry as discovery and the read-back of configured instances do: a key that
// closes with its owner, and a key's values and subkeys read by index into buffers of a fixed
// width, where the first entry that cannot be read ends the scan.
#pragma once

#include <functional>
#include <string>

#include "winreg.h"

class RegKey {
 public:
  RegKey() = default;
  ~RegKey() { Close(); }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Opens the key below the root; the result number.
  LONG Open(HKEY root, const std::string& path, REGSAM access);
  void Close();
  bool IsOpen() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Room, in characters, for names and data of at most `width` characters and their zero.
constexpr DWORD room_for(DWORD width) { return width + 1; }

// Reads the value at the index with room for a name of `name_room` characters and data of
// `data_room` bytes, both counting the terminating zero; the data as text, up to its first
// zero byte. A longer name or data gives 234, past the last value 259.
LONG read_value_at(HKEY key, DWORD index, DWORD name_room, DWORD data_room, std::string* name,
                   std::string* text);
// Reads the value at the index whatever the length of its name and data, with room made from
// what the key says its longest ones are; the data as text up to its first zero byte. Past
// the last value 259.
LONG read_whole_value_at(HKEY key, DWORD index, std::string* name, std::string* text);
// Scans for one value as find_value does, whatever the lengths of the values on the way.
bool find_whole_value(HKEY key, const char* wanted, std::string* text);
// Reads the values from index 0 and hands each to `take` until it answers false or a value
// cannot be read.
void scan_values(HKEY key, DWORD name_room, DWORD data_room,
                 const std::function<bool(const std::string& name, const std::string& text)>& take);
// Scans for one value, its name compared without regard to case; true and its text when the
// scan reaches it.
bool find_value(HKEY key, const char* wanted, DWORD name_room, DWORD data_room, std::string* text);
// Reads the subkey names from index 0 with room for `name_room` characters and hands each to
// `take` until it answers false or a name cannot be read.
void scan_subkeys(HKEY key, DWORD name_room,
                  const std::function<bool(const std::string& name)>& take);
