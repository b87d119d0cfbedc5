// The signal thread: the control signals stay blocked everywhere and are taken here one at a
// time, so a handler never interrupts another thread's code.
#include "signal_thread.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "shared_memory.h"

namespace win {

namespace {

constexpr int kControlSignals[] = {SIGINT, SIGTERM, SIGUSR1, SIGUSR2};
constexpr int kCount = sizeof kControlSignals / sizeof kControlSignals[0];

// Trivially destructible, so a signal taken while the process exits finds them intact.
std::atomic<SignalHandler> g_handlers[kCount];
std::once_flag g_thread_once;
LONG g_thread_result = ERROR_SUCCESS;

int index_of(int sig) {
  for (int i = 0; i < kCount; ++i)
    if (kControlSignals[i] == sig) return i;
  return -1;
}

void set_initial_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_handlers[index_of(SIGINT)] = SIG_DFL;
    g_handlers[index_of(SIGTERM)] = SIG_DFL;
    g_handlers[index_of(SIGUSR1)] = SIG_IGN;
    g_handlers[index_of(SIGUSR2)] = SIG_IGN;
  });
}

sigset_t control_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kControlSignals) sigaddset(&set, sig);
  return set;
}

// The default action of a signal that sigwait has taken: the disposition is put back and the
// signal raised again in this thread with only it unblocked, so the process ends as it would
// have without a handler (killed by that signal).
void take_default_action(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

[[noreturn]] void signal_loop() {
  sigset_t set = control_set();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    int i = index_of(sig);
    if (i < 0) continue;
    SignalHandler handler = g_handlers[i].load();
    if (handler == SIG_IGN) continue;
    if (handler == SIG_DFL) {
      take_default_action(sig);
      continue;
    }
    handler(sig);
  }
}

}  // namespace

LONG take_control_signals() {
  set_initial_handlers();
  sigset_t set = control_set();
  int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (rc != 0) return static_cast<LONG>(error_from_errno(rc));
  std::call_once(g_thread_once, [] {
    try {
      std::thread(signal_loop).detach();
    } catch (const std::system_error& e) {
      g_thread_result = static_cast<LONG>(error_from_errno(e.code().value()));
    }
  });
  return g_thread_result;
}

SignalHandler thread_signal(int sig, SignalHandler handler) {
  int i = index_of(sig);
  if (i < 0) return SIG_ERR;
  set_initial_handlers();
  return g_handlers[i].exchange(handler);
}

}  // namespace win
