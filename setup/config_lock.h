// One configuration run at a time per configuration directory. A run that reads the
// configured instances, chooses service numbers, writes the instance and include files and
// has the installer tool make or remove instances holds an exclusive lock on a file in that
// directory from the reading to the tool's end, so that a second run waits and then reads
// what the first one made.
#pragma once

#include <functional>
#include <string>

class ConfigDirLock {
 public:
  ConfigDirLock() = default;
  ~ConfigDirLock() { Release(); }
  ConfigDirLock(const ConfigDirLock&) = delete;
  ConfigDirLock& operator=(const ConfigDirLock&) = delete;

  // Takes the lock of the directory, which must exist, waiting as long as another run holds
  // it; `waiting` is called once before such a wait. False, with the reason, when the lock
  // file cannot be made or locked.
  bool Acquire(const std::string& dir, std::string* error,
               const std::function<void()>& waiting = {});
  void Release();

 private:
  int fd_ = -1;
};
