// An unnamed event of one process, as Win32 gives it: set, reset, and waited for with a time
// limit; manual reset (stays set until reset) or automatic (a wait that sees it set clears it).
#pragma once

#include <condition_variable>
#include <mutex>

#include "wintypes.h"

namespace win {

class Event {
 public:
  explicit Event(bool manual_reset = true, bool initially_set = false)
      : manual_(manual_reset), set_(initially_set) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // WAIT_OBJECT_0 once the event is set, WAIT_TIMEOUT when timeout_ms passed first
  // (INFINITE: no limit). The wait runs on the monotonic clock.
  DWORD Wait(DWORD timeout_ms);

 private:
  const bool manual_;
  bool set_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace win
