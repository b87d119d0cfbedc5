// Named mutex shared by the processes of one instance: an in-process recursive timed lock in
// front of a robust process-shared mutex that lives in ${JMB_RUN_DIR:-/run/jmb}/<name>.lock,
// mapped by every process that opens the name. Taking it costs no system call while nobody
// else holds it, and a holder that dies leaves it to the next waiter, never taken; one whose
// death the system never saw (a reboot with the file kept, a file restored from a copy) is
// found gone when a wait runs out. A lock file or directory that another user could have made
// or may change is not used (one of the instance's shared group is the instance's own):
// whoever holds a mutex there could hold off every line of the instance.
#pragma once

#include <pthread.h>

#include <memory>
#include <string>

#include "shared_memory.h"
#include "wintypes.h"

namespace win {

struct NamedMutexState;
class NamedMutex;

namespace detail {
// Seam for tests: the process-shared mutex behind an open handle (null when it is not open),
// to leave it as a crashed or careless holder would.
pthread_mutex_t* shared_mutex(NamedMutex& mutex);
}  // namespace detail

class NamedMutex {
 public:
  // Opens (creating when needed) the mutex of that name. Handles of one name in one process
  // share one in-process state, as handles of one named object do. A lock file made here
  // gets the access's mode and group, whatever the umask.
  explicit NamedMutex(const std::string& name, const ObjectAccess& access = ObjectAccess{});
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // False when the lock file could not be created, opened or mapped, or was refused.
  bool IsOpen() const;
  // ERROR_SUCCESS, or the errno of the failed open (EACCES when refused).
  int OpenError() const;
  // Why the lock file was refused: it, or its directory, is not the effective user's, root's
  // or the access's group's, or every user may write it, or it is a link or no regular file.
  // Empty when it was not refused.
  const std::string& Refusal() const;
  // The lock file's path.
  const std::string& Path() const;
  // From now on the handle serves the threads of this process alone, with no lock file: for a
  // caller that would rather keep its own threads in order than have no lock at all when the
  // lock file cannot be used. Every handle of the name in this process follows.
  void KeepToProcess();
  // Once after the lock file's mutex was found unusable (or held by a thread that no longer
  // exists) and made afresh: what was wrong with it. Empty otherwise.
  std::string TakeRemakeNotice();

  // Waits at most timeout_ms (INFINITE: no limit) for both the in-process and the
  // cross-process lock together. WAIT_OBJECT_0 when owned (recursively by its holder; also
  // when its last holder died holding it), WAIT_TIMEOUT, or WAIT_FAILED when the handle is not
  // open.
  DWORD Wait(DWORD timeout_ms);
  // Releases one level of ownership; false when the calling thread does not own it.
  bool Release();

 private:
  friend pthread_mutex_t* detail::shared_mutex(NamedMutex& mutex);
  std::shared_ptr<NamedMutexState> state_;
};

}  // namespace win
