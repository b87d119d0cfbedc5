// Named mutex shared by the processes of one instance: an in-process recursive timed mutex
// plus an flock on ${JMB_RUN_DIR:-/run/jmb}/<name>.lock, which the kernel drops when the
// holding process dies, so a crashed holder never leaves the mutex taken.
#pragma once

#include <memory>
#include <string>

#include "wintypes.h"

namespace win {

struct NamedMutexState;

class NamedMutex {
 public:
  // Opens (creating when needed) the mutex of that name. Handles of one name in one process
  // share one in-process state, as handles of one named object do.
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // False when the lock file could not be created or opened.
  bool IsOpen() const;
  // ERROR_SUCCESS, or the errno of the failed open.
  int OpenError() const;
  // The lock file's path.
  const std::string& Path() const;

  // Waits at most timeout_ms (INFINITE: no limit) for both the in-process and the
  // cross-process lock together. WAIT_OBJECT_0 when owned (recursively by its holder),
  // WAIT_TIMEOUT, or WAIT_FAILED when the handle is not open.
  DWORD Wait(DWORD timeout_ms);
  // Releases one level of ownership; false when the calling thread does not own it.
  bool Release();

 private:
  std::shared_ptr<NamedMutexState> state_;
};

}  // namespace win
