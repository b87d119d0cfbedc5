// The collector's process-wide state and its life: the flags that the service wrapper, the
// stop routine and the schedule loop share, the one sleep primitive with the pause gate, the
// service wrapper and the stop routine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "wintypes.h"

struct ipc_anchor;

// ---------------------------------------------------------------------------------------------
// Process-wide flags, written by one thread and read by another.

// The quit flag that the schedule loop reads: set by request_quit, raised by on_signal.
extern std::atomic<int> quit_requested;
// 1 from the moment the service reports running until the worker returns, a stop control
// arrives or the stop routine ends the work.
extern std::atomic<int> service_running;
// 1 while a pause control holds the service's worker at its gates.
extern std::atomic<int> worker_paused;
// Option tracing: every keyword option with a value is logged.
extern std::atomic<int> option_echo;

// The program's arguments, kept for the service's worker and for a restart.
extern int saved_argc;
extern char** saved_argv;

// The collector's exchange anchor (none until the collector serves the agent).
extern ipc_anchor* coll_anchor;

// Scratch buffer lent to the routines that build long texts.
constexpr size_t sizeof_work_buff = 124940;
extern char* work_buff;
// The server id blank-padded to 32 characters: the value of "%me".
extern char me_text[33];

// "No memory", exit code 98.
[[noreturn]] void no_memory();

// Sets quit_requested to 1 / adds 1 to it; both wake a worker's sleep.
void request_quit();
void add_quit_request();

// Marks the calling thread as the one that runs coll_main; only it stops at the pause gates.
void mark_worker_thread();
bool is_worker_thread();

// Sleeps the given seconds: the collector's one sleep primitive. A quit request that arrives
// during the sleep ends it early (one made before the sleep began does not); on the worker
// thread a pause holds it, past its end if need be, until the continue control (a paused
// worker never runs again, even after a stop).
void coll_sleep(int seconds);
// As coll_sleep, but a quit request ends it whenever it came, also before the wait began: the
// waits that a stop must end (for SQL Server, for the next due process).
void coll_wait(int seconds);
// On the worker thread: waits while the worker is paused. Called before each cursor run and
// each agent request, as no thread can be frozen where it stands.
void pause_gate();

// ---------------------------------------------------------------------------------------------
// Service wrapper (jmblda)

// The service's name in its own dispatch table, and the prefix of the installed service
// ("JSVCOLL" and the service number).
constexpr const char* COLL_SERVICE_NAME = "jmbsrv";
constexpr const char* COLL_INSTALLED_PREFIX = "JSVCOLL";

void service_main(DWORD argc, char** argv);
void service_ctrl_handler(DWORD control);
// Runs coll_main with the saved arguments, then clears service_running.
int service_worker();
// 1 when the worker thread exists, else 0.
int start_service_worker();
void suspend_service_worker();
void resume_service_worker();
// Reports STOPPED with the exit code (and, with ERROR_SERVICE_SPECIFIC_ERROR, the service's
// own code) when the service is registered; closes the stop event and lets the worker go.
void report_service_stopped(DWORD exit_code, DWORD specific_code = 0);
// The exit code of the service's STOPPED report (0 before one).
DWORD service_exit_code();
// Writes the text and "Error number: <code>" to standard output and ends the process with
// the code as its exit code.
[[noreturn]] void fatal_service_exit(const char* text, long code);
// Whether the stop event was made, and setting it.
bool stop_event_exists();
void set_stop_event();
// 1 for a 32-bit process on a 64-bit system; this build has no such thing: 0.
int IsWow64();

// ---------------------------------------------------------------------------------------------
// Stop (coll_stop)

// Ends the collector: releases the exchange, the cursors and the message file (once, whichever
// thread comes first), shows the operator message of the codes -1004 to -1000 and ends the
// process (console) or the worker's part (service). Returns only for code -1.
void coll_stop(int code);
// The interrupt handler of SIGINT (and SIGTERM in the foreground), run on the signal thread.
void on_signal(int sig);
// Step 20 of the start-up: on_signal for SIGINT, and SIGTERM in the foreground, unless the
// no-signals value is above 3.
void install_signal_handlers();
// Before the collector joins the exchange: SIGINT (and SIGTERM in the foreground) only noted as
// a quit request until install_signal_handlers, after which the start-up takes it.
void note_signals_until_handlers();
// Ends the process with the status: the worker in the foreground through exit; any other
// thread through the at-exit routine, a flush and _exit, so that no destructor runs under a
// live worker. A second thread that arrives here waits for the end.
[[noreturn]] void end_collector_process(int status);
// The service's stop: waits at most the bound for the release steps (the worker's own, in
// coll_stop); true once they ran.
bool wait_for_collector_release(std::chrono::milliseconds bound);
// The release steps for a worker that will not run them (paused, or still busy when the
// stop's bound ran out), from another thread: the exchange and the message file, with its
// last line, "Collector ended" and, when `waited_seconds` is above 0, that the work did not
// end within that many seconds of the stop. The cursors stay: the worker may still use them.
// False when the release steps had run already.
bool release_for_worker(int waited_seconds);

namespace coll_detail {
// Seams for tests.
// The sleep: when set, coll_sleep calls it instead of sleeping.
using SleepSeam = void (*)(int seconds);
void set_sleep_seam(SleepSeam seam);
// The stop: when on, coll_stop throws StopThrown after its release steps instead of ending
// the process, so that a stop can be tested in the test's own process.
struct StopThrown {
  int code;
};
void set_stop_throws(bool on);
// Forgets that the release steps ran, and the signal handlers installed.
void reset_stop();
}  // namespace coll_detail
