// The service wrapper around coll_main: the service main routine on the dispatcher's thread,
// the control handler on the signal thread, the worker thread that runs the collector, and
// the final status.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "coll_startup.h"
#include "jmbcoll.h"
#include "jmbutil.h"
#include "jut.h"
#include "service_host.h"
#include "services.h"
#include "sync_event.h"

namespace {

std::atomic<SERVICE_STATUS_HANDLE> g_status{nullptr};
std::atomic<DWORD> g_reported_state{SERVICE_STOPPED};
std::atomic<DWORD> g_exit_code{0};
std::atomic<bool> g_stop_event_made{false};
std::atomic<std::thread*> g_worker{nullptr};

// How long a stop waits for the worker to end the collector: within the unit's stop time-out
// (30 s), with room for the end itself. A logon (15 s by default) or a request wait (5 s) under
// way finishes well within it.
constexpr std::chrono::seconds kWorkerStopBound{25};

// Immortal: the worker and the handler may still touch it while the process ends.
win::Event& stop_event() {
  static auto* event = new win::Event(true, false);
  return *event;
}

// The handler (signal thread) and the service main routine (main thread) both report.
std::mutex g_report_mutex;

LONG report_status(DWORD state, DWORD exit_code, DWORD specific, DWORD check_point,
                   DWORD wait_hint) {
  SERVICE_STATUS_HANDLE handle = g_status.load();
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  status.dwWin32ExitCode = exit_code;
  status.dwServiceSpecificExitCode = specific;
  status.dwCheckPoint = check_point;
  status.dwWaitHint = wait_hint;
  std::lock_guard<std::mutex> lock(g_report_mutex);
  g_reported_state = state;
  return SetServiceStatus(handle, &status);
}

LONG report_state(DWORD state, DWORD check_point = 0, DWORD wait_hint = 0) {
  return report_status(state, 0, 0, check_point, wait_hint);
}

}  // namespace

bool stop_event_exists() { return g_stop_event_made; }

void set_stop_event() {
  if (g_stop_event_made) stop_event().Set();
}

DWORD service_exit_code() { return g_exit_code; }

int service_worker() {
  mark_worker_thread();
  coll_main(saved_argc, saved_argv);
  service_running = 0;
  return 0;
}

int start_service_worker() {
  try {
    g_worker = new std::thread(service_worker);
  } catch (const std::system_error&) {
    return 0;
  }
  return 1;
}

void report_service_stopped(DWORD exit_code, DWORD specific_code) {
  g_stop_event_made = false;
  g_exit_code = exit_code;
  report_status(SERVICE_STOPPED, exit_code, specific_code, 0, 0);
  // The worker is let go, not waited for: it may be held at a gate, and it ends with the
  // process.
  if (std::thread* worker = g_worker.exchange(nullptr)) {
    worker->detach();
    delete worker;
  }
}

void service_main(DWORD /*argc*/, char** /*argv*/) {
  SERVICE_STATUS_HANDLE handle = nullptr;
  LONG rc = RegisterServiceCtrlHandlerA(COLL_SERVICE_NAME, service_ctrl_handler, &handle);
  if (rc == win::ERROR_SERVICE_ALREADY_RUNNING) {
    std::string pid_path =
        win::service_pid_path(win::numbered_service_name(COLL_INSTALLED_PREFIX));
    DWORD holder = win::published_service_pid(pid_path);
    auto register_again = [&](DWORD* now_holder) {
      rc = RegisterServiceCtrlHandlerA(COLL_SERVICE_NAME, service_ctrl_handler, &handle);
      if (rc == win::ERROR_SERVICE_ALREADY_RUNNING)
        *now_holder = win::published_service_pid(pid_path);
      return rc != win::ERROR_SERVICE_ALREADY_RUNNING;
    };
    if (!wait_for_predecessor(&holder, register_again)) {
      // The service of this number runs: its settings name the message file the line goes to.
      parse_coll_options(saved_argc, saved_argv);
      env_from_hkey_arg(saved_argc, saved_argv);
      refuse_taken_number(holder, win::numbered_service_name(COLL_INSTALLED_PREFIX),
                          hkey_argument(saved_argc, saved_argv));
    }
  } else if (rc != ERROR_SUCCESS) {
    parse_coll_options(saved_argc, saved_argv);
    env_from_hkey_arg(saved_argc, saved_argv);
    refuse_service_start(win::numbered_service_name(COLL_INSTALLED_PREFIX), rc);
  }
  if (rc != ERROR_SUCCESS) {
    report_service_stopped(static_cast<DWORD>(rc));
    return;
  }
  g_status = handle;
  if ((rc = report_state(SERVICE_START_PENDING, 1, 5000)) != ERROR_SUCCESS) {
    report_service_stopped(static_cast<DWORD>(rc));
    return;
  }
  g_stop_event_made = true;
  if ((rc = report_state(SERVICE_START_PENDING, 2, 1000)) != ERROR_SUCCESS) {
    report_service_stopped(static_cast<DWORD>(rc));
    return;
  }
  if (!start_service_worker()) {
    report_service_stopped(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  if ((rc = report_state(SERVICE_RUNNING)) != ERROR_SUCCESS) {
    report_service_stopped(static_cast<DWORD>(rc));
    return;
  }
  service_running = 1;
  stop_event().Wait(INFINITE);
  // The worker ends the collector in order once it sees the quit (its "Collector ended", the
  // exchange taken with it), from a wait for SQL Server or a logon too: the stop waits for
  // that within the unit's stop time-out. A paused worker never runs again: its end is made
  // here at once. One that is still busy at the bound is said so, and the stop fails.
  if (worker_paused != 0) {
    release_for_worker(0);
  } else if (!wait_for_collector_release(kWorkerStopBound) &&
             release_for_worker(static_cast<int>(kWorkerStopBound.count()))) {
    report_service_stopped(win::ERROR_SERVICE_REQUEST_TIMEOUT);
    return;
  }
  report_service_stopped(0);
}

void service_ctrl_handler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      report_state(SERVICE_STOP_PENDING, 1, 15000);
      service_running = 0;
      request_quit();
      set_stop_event();
      break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: {
      bool pause = control == SERVICE_CONTROL_PAUSE;
      if (service_running != 0 && (worker_paused != 0) != pause) {
        report_state(pause ? SERVICE_PAUSE_PENDING : SERVICE_CONTINUE_PENDING, 1, 1000);
        if (pause)
          suspend_service_worker();
        else
          resume_service_worker();
        report_state(pause ? SERVICE_PAUSED : SERVICE_RUNNING);
      } else {
        // Said again as it stands; after a stop control that is the stop, never "running".
        report_state(g_reported_state);
      }
      break;
    }
    default:
      break;
  }
}

void fatal_service_exit(const char* text, long code) {
  std::printf("%s\nError number: %ld\n", text, code);
  std::fflush(stdout);
  std::exit(static_cast<int>(code));
}

int IsWow64() {
  TRC1_RECORD(trace, "IsWow64");
  bool flow = (TRC1_Sync(&trace) & TRC1_FLOW) != 0;
  if (flow) TRC1_Event(&trace, __LINE__, TRC1_ENTRY);
  // No 32-bit process runs on a 64-bit system of this build: there is nothing to ask.
  int result = 0;
  if (flow) {
    TRC1_Printf(&trace, __LINE__, "IsWow64 returns %d\n", result);
    TRC1_Event(&trace, __LINE__, TRC1_EXIT);
  }
  return result;
}
