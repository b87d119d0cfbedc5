// The pause gate.
#include "pause_gate.h"

namespace win {

void PauseGate::Pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = true;
}

void PauseGate::Continue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
  }
  changed_.notify_all();
}

bool PauseGate::Paused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

void PauseGate::Pass() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !paused_; });
}

void PauseGate::Wake() {
  ChangeAndWake([] {});
}

void PauseGate::Sleep(std::chrono::milliseconds duration, bool gated, bool (*done)()) {
  auto deadline = std::chrono::steady_clock::now() +
                  (duration.count() > 0 ? duration : std::chrono::milliseconds(0));
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t wakes_before = wakes_;
  for (;;) {
    if (gated && paused_) {
      changed_.wait(lock);
      continue;
    }
    if (wakes_ != wakes_before || (done != nullptr && done())) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    changed_.wait_until(lock, deadline);
  }
}

}  // namespace win
