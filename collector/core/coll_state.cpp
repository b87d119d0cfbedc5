// The collector's process-wide flags, its sleep and the pause gate.
#include <chrono>
#include <cstdlib>

#include "jmbcoll.h"
#include "jmbutil.h"
#include "pause_gate.h"

std::atomic<int> quit_requested{0};
std::atomic<int> service_running{0};
std::atomic<int> worker_paused{0};
std::atomic<int> option_echo{0};
int saved_argc = 0;
char** saved_argv = nullptr;
char* work_buff = nullptr;
char me_text[33] = {};

namespace {

// Immortal: a thread may still sleep at it while another ends the process.
win::PauseGate& gate() {
  static auto* g = new win::PauseGate;
  return *g;
}

thread_local bool t_worker = false;
std::atomic<coll_detail::SleepSeam> g_sleep_seam{nullptr};

}  // namespace

void request_quit() {
  gate().ChangeAndWake([] { quit_requested = 1; });
}

void add_quit_request() {
  gate().ChangeAndWake([] { quit_requested.fetch_add(1); });
}

void suspend_service_worker() {
  worker_paused = 1;
  gate().Pause();
}

void resume_service_worker() {
  worker_paused = 0;
  gate().Continue();
}

void mark_worker_thread() { t_worker = true; }

bool is_worker_thread() { return t_worker; }

void coll_sleep(int seconds) {
  // Lines of levels that are not flushed one by one (the evaluator's rows among them) reach the
  // file before the collector idles, so that whoever follows the file sees them in time.
  flush_message_stream();
  if (coll_detail::SleepSeam seam = g_sleep_seam.load()) {
    seam(seconds);
    return;
  }
  gate().Sleep(std::chrono::seconds(seconds), t_worker);
}

void coll_wait(int seconds) {
  flush_message_stream();
  if (coll_detail::SleepSeam seam = g_sleep_seam.load()) {
    if (quit_requested == 0) seam(seconds);
    return;
  }
  gate().Sleep(std::chrono::seconds(seconds), t_worker, [] { return quit_requested != 0; });
}

void pause_gate() {
  if (t_worker) gate().Pass();
}

namespace coll_detail {
void set_sleep_seam(SleepSeam seam) { g_sleep_seam = seam; }
}  // namespace coll_detail

void no_memory() {
  write_log('s', "pgn0001", "No memory\n");
  std::exit(98);
}
