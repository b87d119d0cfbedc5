// The lock that a service of ours holds on its pid file for its whole life. While it is held
// the service reads as running with the pid written in the file; the kernel drops it when
// the process ends, so a crashed service reads as stopped and a reused pid is never taken
// for it.
#pragma once

#include <string>

#include "services.h"
#include "wintypes.h"

namespace win {

// Why a service's pid lock cannot be taken when Acquire gave rc (another result than
// ERROR_SERVICE_ALREADY_RUNNING), in one text that names the directory and the account: the
// run directory or its services' directory that the running account cannot make or write,
// or another account's link at the services' directory; else where the lock is kept, the
// system's reason when this thread's last Acquire failed for another than the account's rights
// (a full device: "No space left on device"), and the result's number.
std::string service_lock_problem(LONG rc);

class ServicePidLock {
 public:
  explicit ServicePidLock(std::string name);
  ~ServicePidLock();
  ServicePidLock(const ServicePidLock&) = delete;
  ServicePidLock& operator=(const ServicePidLock&) = delete;

  // Takes the lock and publishes this process's pid with the given state (a service host
  // starts with SERVICE_START_PENDING). ERROR_SUCCESS; ERROR_SERVICE_ALREADY_RUNNING when
  // another process holds it; ERROR_SERVICE_DOES_NOT_EXIST for a name that cannot name a
  // service; another result number when the run directory or the file cannot be made.
  LONG Acquire(DWORD state = SERVICE_RUNNING);
  bool Held() const { return pid_fd_ >= 0; }
  // Publishes another state (SERVICE_PAUSED, SERVICE_STOP_PENDING, ...) beside the pid.
  LONG SetState(DWORD state);
  // Removes the pid file and lets the lock go (also done by the destructor).
  void Release();
  const std::string& Path() const { return path_; }

 private:
  std::string name_;
  std::string path_;
  int guard_fd_ = -1;
  int pid_fd_ = -1;
  long state_offset_ = 0;
};

}  // namespace win
