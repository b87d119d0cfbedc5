// The collector's process-wide flags, its sleep and the pause gate. A paused worker cannot be
// frozen where it stands as Windows freezes a thread: it stops at its gates instead, and a
// statement already sent runs on.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "jmbcoll.h"

std::atomic<int> quit_requested{0};
std::atomic<int> service_running{0};
std::atomic<int> worker_paused{0};
std::atomic<int> option_echo{0};
int saved_argc = 0;
char** saved_argv = nullptr;

namespace {

// Immortal: a thread may still sleep on it while another ends the process.
struct Sleepers {
  std::mutex mutex;
  std::condition_variable changed;
};
Sleepers& sleepers() {
  static auto* s = new Sleepers;
  return *s;
}

thread_local bool t_worker = false;
std::atomic<coll_detail::SleepSeam> g_sleep_seam{nullptr};

// The change is made under the lock, so that a sleeper between its test and its wait cannot
// miss the wake-up.
template <typename Change>
void change_and_wake(Change change) {
  {
    std::lock_guard<std::mutex> lock(sleepers().mutex);
    change();
  }
  sleepers().changed.notify_all();
}

}  // namespace

void request_quit() {
  change_and_wake([] { quit_requested = 1; });
}

void add_quit_request() {
  change_and_wake([] { quit_requested.fetch_add(1); });
}

void suspend_service_worker() {
  change_and_wake([] { worker_paused = 1; });
}

void resume_service_worker() {
  change_and_wake([] { worker_paused = 0; });
}

void mark_worker_thread() { t_worker = true; }

bool is_worker_thread() { return t_worker; }

void coll_sleep(int seconds) {
  if (coll_detail::SleepSeam seam = g_sleep_seam.load()) {
    seam(seconds);
    return;
  }
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
  std::unique_lock<std::mutex> lock(sleepers().mutex);
  const int quit_before = quit_requested;
  for (;;) {
    if (t_worker && worker_paused) {
      sleepers().changed.wait(lock);
      continue;
    }
    if (quit_requested != quit_before) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    sleepers().changed.wait_until(lock, deadline);
  }
}

void pause_gate() {
  if (!t_worker) return;
  std::unique_lock<std::mutex> lock(sleepers().mutex);
  sleepers().changed.wait(lock, [] { return worker_paused == 0; });
}

namespace coll_detail {
void set_sleep_seam(SleepSeam seam) { g_sleep_seam = seam; }
}  // namespace coll_detail
