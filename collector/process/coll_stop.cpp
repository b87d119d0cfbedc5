// The stop routine, the interrupt handler and the end of the process. The signal thread and
// the worker may both arrive here (the worker notices the quit that the handler raised while
// the handler sleeps): the release steps run once, under one lock, and the first thread to
// finish ends the process while the other waits for the end.
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "coll_restart.h"
#include "coll_seams.h"
#include "coll_startup.h"
#include "coll_time.h"
#include "jmbcoll.h"
#include "jmbcomm.h"
#include "jmbutil.h"
#include "message_box.h"
#include "service_host.h"
#include "signal_thread.h"

ipc_anchor* coll_anchor = nullptr;

namespace {

// The operator message of each fatal stop code.
struct StopMessage {
  int code;
  const char* text;
};
constexpr StopMessage kStopMessages[] = {
    {-1004, "An error occured building IPC, Service Stopped."},
    {-1003, "Not all keys are set properly in NT registry. Service Stopped."},
    {-1002, "Invalid logon id or password given. Service Stopped."},
    {-1001,
     "An error occured during parsing scripts or not all keys are set properly in NT registry. "
     "Service Stopped."},
    {-1000, "An unknown error occured, call ostrel for support. Service Stopped."},
};
constexpr const char* kMessageCaption = "QDR Collector";

// Immortal: another thread may wait on them while the process ends.
std::mutex& stop_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::condition_variable& released_changed() {
  static auto* changed = new std::condition_variable;
  return *changed;
}
bool g_released = false;  // under stop_mutex
std::atomic<bool> g_ending{false};
std::atomic<bool> g_stop_throws{false};

// The handlers in place before the collector's own, put back by the stop.
std::atomic<bool> g_handlers_installed{false};
std::atomic<win::SignalHandler> g_previous_int{SIG_DFL};
std::atomic<win::SignalHandler> g_previous_term{SIG_DFL};
std::atomic<bool> g_term_installed{false};

[[noreturn]] void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void restore_signal_handlers() {
  if (env_vars.nosignals > 3 || !g_handlers_installed.exchange(false)) return;
  win::thread_signal(SIGINT, g_previous_int.load());
  if (g_term_installed.exchange(false)) win::thread_signal(SIGTERM, g_previous_term.load());
}

// The release steps but the cursors', under stop_mutex: the exchange (its last user removes
// its objects) and the message file with its last line.
void release_exchange_and_file(const char* line_id, const std::string& line) {
  restore_signal_handlers();
  JMBCOMM("shut", coll_anchor);
  write_log('s', line_id, "%s\n", line.c_str());
  close_output_file();
  g_released = true;
  released_changed().notify_all();
}

void release_once(const char* now) {
  std::lock_guard<std::mutex> lock(stop_mutex());
  if (g_released) return;
  del_cur();
  release_exchange_and_file("ggn1505", std::string("Time = ") + now + ", Collector ended");
}

const char* stop_message(int code) {
  for (const auto& m : kStopMessages)
    if (m.code == code) return m.text;
  return nullptr;
}

}  // namespace

namespace {

// A stop while the collector joins the exchange is only noted: the stop routine, run on the
// signal thread, would take the exchange down while the start-up makes it. The start-up takes
// the noted stop once its own handlers are in place.
void note_signal(int sig) {
  std::lock_guard<std::mutex> lock(stop_mutex());
  add_quit_request();
  write_log('a', "cir5005", "Received interupt (%d). Quitting.\n", sig);
}

// The handlers for the signals the collector takes (SIGTERM only in the foreground: as a
// service it is the service host's stop control); the ones they replace are kept for the stop
// to put back, unless they are the collector's own noting handlers.
void set_signal_handlers(win::SignalHandler handler) {
  win::SignalHandler previous = win::thread_signal(SIGINT, handler);
  if (previous != note_signal) g_previous_int = previous;
  if (console_mode) {
    previous = win::thread_signal(SIGTERM, handler);
    if (previous != note_signal) g_previous_term = previous;
    g_term_installed = true;
  }
}

}  // namespace

void note_signals_until_handlers() {
  if (env_vars.nosignals > 3 || g_handlers_installed) return;
  set_signal_handlers(note_signal);
}

void install_signal_handlers() {
  if (env_vars.nosignals > 3 || g_handlers_installed) return;
  set_signal_handlers(on_signal);
  g_handlers_installed = true;
}

void end_collector_process(int status) {
  if (g_ending.exchange(true)) wait_for_the_end();
  if (console_mode && is_worker_thread()) std::exit(status);
  // A stop in progress on another thread finishes its release steps first.
  { std::lock_guard<std::mutex> lock(stop_mutex()); }
  exit_message();
  std::fflush(nullptr);
  _exit(status);
}

bool wait_for_collector_release(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(stop_mutex());
  return released_changed().wait_for(lock, bound, [] { return g_released; });
}

bool release_for_worker(int waited_seconds) {
  char now[20];
  current_time_text(now);
  std::lock_guard<std::mutex> lock(stop_mutex());
  if (g_released) return false;
  std::string line = std::string("Time = ") + now + ", Collector ended";
  if (waited_seconds <= 0) {
    release_exchange_and_file("ggn1505", line);
  } else {
    release_exchange_and_file("ggn1506", line + "; its work did not end within " +
                                             std::to_string(waited_seconds) +
                                             " seconds of the stop");
  }
  return true;
}

void coll_stop(int code) {
  char now[20];
  current_time_text(now);
  release_once(now);

  if (const char* message = stop_message(code)) {
    // Without its message file a collector cannot read its collection: the operator's line,
    // the last one, names the directory too, not only the parse.
    std::string text = message;
    if (const char* unopened = message_file_unopened(); *unopened != '\0')
      text += std::string(" The message file cannot be opened in ") + unopened + ".";
    MessageBoxA(nullptr, text.c_str(), kMessageCaption,
                MB_OK | MB_ICONERROR | MB_SERVICE_NOTIFICATION);
    if (g_stop_throws) throw coll_detail::StopThrown{code};
    // Nobody dismisses the message here: the stop ends the process as a failure.
    if (!console_mode)
      report_service_stopped(ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(-code));
    end_collector_process(1);
  }
  if (console_mode) {
    if (code == -1) return;
    if (g_stop_throws) throw coll_detail::StopThrown{code};
    end_collector_process(0);
  }
  // Service: the service main routine reports STOPPED once it sees the event set and the
  // running flag cleared; it waits for a worker that stops before the service ran.
  for (int i = 0; i < 15 && service_running == 0 && !stop_event_exists(); ++i) coll_sleep(3);
  set_stop_event();
  service_running = 0;
  coll_sleep(3);
  if (code == -1) return;
  if (g_stop_throws) throw coll_detail::StopThrown{code};
  // The thread's part ends here; the process ends when the dispatcher returns.
  wait_for_the_end();
}

void coll_stop_failed() {
  char now[20];
  current_time_text(now);
  release_once(now);
  if (g_stop_throws) throw coll_detail::StopThrown{1};
  if (!console_mode) report_service_stopped(ERROR_SERVICE_SPECIFIC_ERROR, 1);
  end_collector_process(1);
}

void on_signal(int sig) {
  {
    // The worker wakes at the quit and may stop at once: its release steps (which close the
    // message file) wait for this line.
    std::lock_guard<std::mutex> lock(stop_mutex());
    add_quit_request();
    write_log('a', "cir5005", "Received interupt (%d). Quitting.\n", sig);
  }
  coll_sleep(10);
  coll_stop(0);
}

namespace coll_detail {
void set_stop_throws(bool on) { g_stop_throws = on; }
void reset_stop() {
  std::lock_guard<std::mutex> lock(stop_mutex());
  g_released = false;
  g_ending = false;
  g_handlers_installed = false;
  g_term_installed = false;
}
}  // namespace coll_detail
