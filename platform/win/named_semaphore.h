// Named counted semaphore with a maximum, shared between processes: an atomic count and a
// futex in a small shared-memory object of its name. A release at the maximum fails as "too
// many posts" and changes nothing; timed waits run on the monotonic clock.
#pragma once

#include <atomic>
#include <string>

#include "shared_memory.h"
#include "wintypes.h"

namespace win {

class Semaphore {
 public:
  // Creates the semaphore of that name with the initial count and maximum, or opens it when it
  // exists (the counts given are then ignored, as for a named Win32 semaphore).
  Semaphore(const std::string& name, LONG initial, LONG maximum, const ObjectAccess& access);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  bool IsValid() const { return state_ != nullptr; }
  // ERROR_SUCCESS (created), ERROR_ALREADY_EXISTS (opened), or why it failed.
  DWORD Error() const { return error_; }
  const std::string& Name() const { return name_; }

  // Adds count: ERROR_SUCCESS; ERROR_TOO_MANY_POSTS when the maximum would be passed (the
  // count stays as it was); ERROR_INVALID_PARAMETER for a count below 1.
  DWORD Release(LONG count = 1, LONG* previous = nullptr);
  // Takes one: WAIT_OBJECT_0, WAIT_TIMEOUT after timeout_ms (INFINITE: no limit), or
  // WAIT_FAILED when the handle is invalid or *cancel became true (see WakeAll).
  DWORD Wait(DWORD timeout_ms, const std::atomic<bool>* cancel = nullptr);
  // As Wait, but takes nothing: WAIT_OBJECT_0 once the count is above 0 (the next Wait then
  // finds it so, unless another waiter takes it first).
  DWORD WaitPosted(DWORD timeout_ms, const std::atomic<bool>* cancel = nullptr);
  // Wakes every waiter in every process; waiters re-check, and those whose cancel flag is
  // set give up. Other waiters simply wait on.
  void WakeAll();

  LONG Count() const;
  LONG Maximum() const;

 private:
  struct State;
  DWORD WaitFor(DWORD timeout_ms, const std::atomic<bool>* cancel, bool take);
  std::string name_;
  State* state_ = nullptr;
  DWORD error_ = 0;
};

// Reads the count and maximum of an existing semaphore object of a directory without opening
// it for use; false when the object is no semaphore.
bool peek_semaphore(const std::string& name, LONG* count, LONG* maximum,
                    const std::string& dir = object_directory());

}  // namespace win
