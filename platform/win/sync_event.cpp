// The unnamed event.
#include "sync_event.h"

#include <chrono>

namespace win {

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

DWORD Event::Wait(DWORD timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto is_set = [this] { return set_; };
  if (timeout_ms == INFINITE) {
    changed_.wait(lock, is_set);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), is_set)) {
    return WAIT_TIMEOUT;
  }
  if (!manual_) set_ = false;
  return WAIT_OBJECT_0;
}

}  // namespace win
