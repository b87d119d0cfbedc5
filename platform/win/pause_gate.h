// Where a service's work stops while the service is paused. Windows freezes a paused
// service's worker thread wherever it stands; no thread can be frozen here, so the worker
// stops at gates it passes (before each unit of work, and in its sleeps) while the gate is
// paused. A statement already sent runs on. The same gate wakes sleepers for a quit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace win {

class PauseGate {
 public:
  PauseGate() = default;
  PauseGate(const PauseGate&) = delete;
  PauseGate& operator=(const PauseGate&) = delete;

  void Pause();
  void Continue();
  bool Paused() const;
  // Waits while the gate is paused.
  void Pass();
  // Ends every sleep that is under way now; a sleep begun afterwards is not cut short.
  void Wake();
  // Sleeps for the duration or until woken. A gated sleeper (the worker) is also held by a
  // pause, past the sleep's end if need be, until the gate continues; a pause never ends
  // when a wake comes, so a paused worker never runs again before Continue. With `done`
  // given, a sleep that finds it true under the gate's lock (at its start, or at a wake) ends
  // there: a flag changed through ChangeAndWake is never missed, however close to the sleep's
  // start it changed.
  void Sleep(std::chrono::milliseconds duration, bool gated, bool (*done)() = nullptr);

  // Runs the change under the gate's lock, then wakes every waiter: a flag that sleepers
  // test (a quit request) changes so that none of them misses it.
  template <typename Change>
  void ChangeAndWake(Change change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
      ++wakes_;
    }
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  uint64_t wakes_ = 0;
};

}  // namespace win
