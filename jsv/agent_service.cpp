// The service wrapper. A stop ends the framework's loop rather than leaving the worker to the
// process's end: the exit routine then shuts the exchange and closes the message file with no
// sample left running.
#include "agent_service.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "agent_main.h"
#include "jaf.h"
#include "jmbsvc.h"
#include "jmbutil.h"
#include "service_lock.h"
#include "services.h"
#include "sync_event.h"

namespace {

constexpr DWORD kNoError = 0;

// Never destroyed: the signal thread may run the handler while the process ends.
struct ServiceState {
  int argc = 0;
  char** argv = nullptr;
  SERVICE_STATUS_HANDLE status = nullptr;
  win::Event stop_event{true, false};
  std::thread worker;
  std::mutex controls;  // one control at a time, and none between ServiceMain's last two steps
  std::atomic<bool> running{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> ended_on_its_own{false};
  std::atomic<int> agent_result{0};
  std::atomic<int> exit_code{0};
};
ServiceState& state() {
  static ServiceState* s = new ServiceState;
  return *s;
}

// Why the service does not start, on standard error and in the instance's message file: the
// agent that holds its number (of this instance, or of another given the same number), or the
// run directory that its account cannot make or write.
void say_why_not_started(LONG rc) {
  ServiceState& s = state();
  env_from_hkey_arg(s.argc, s.argv);
  const std::string service = win::numbered_service_name(kAgentInstalledPrefix);
  if (rc != win::ERROR_SERVICE_ALREADY_RUNNING) {
    say_in_message_file("agt.out", 'E', "avq5014", "the service %s cannot start: %s\n",
                        service.c_str(), win::service_lock_problem(rc).c_str());
    return;
  }
  DWORD pid = win::published_service_pid(win::service_pid_path(service));
  std::string other = other_instance_of(static_cast<int>(pid), hkey_argument(s.argc, s.argv));
  if (other.empty()) {
    say_in_message_file("agt.out", 'E', "avq5012",
                        "another agent of this instance runs, pid %lu\n",
                        static_cast<unsigned long>(pid));
  } else {
    say_in_message_file("agt.out", 'E', "avq5013",
                        "%s is taken by the instance %s, whose agent runs as that service, pid "
                        "%lu: the number of this instance (COLL_SERVICENUMBER) must be its own\n",
                        service.c_str(), other.c_str(), static_cast<unsigned long>(pid));
  }
}

}  // namespace

void keep_arguments(int argc, char** argv) {
  state().argc = argc;
  state().argv = argv;
}

int agent_service_exit_code() { return state().exit_code.load(); }

LONG ReportServiceStatus(DWORD current_state, DWORD win32_exit_code, DWORD service_exit_code,
                         DWORD check_point, DWORD wait_hint) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = current_state;
  status.dwControlsAccepted = current_state == SERVICE_START_PENDING
                                  ? 0
                                  : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  status.dwWin32ExitCode =
      service_exit_code != 0 ? static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR) : win32_exit_code;
  status.dwServiceSpecificExitCode = service_exit_code;
  status.dwCheckPoint = check_point;
  status.dwWaitHint = wait_hint;
  return SetServiceStatus(state().status, &status);
}

void ServiceCleanup(DWORD win32_exit_code, DWORD service_exit_code) {
  ServiceState& s = state();
  if (s.status) ReportServiceStatus(SERVICE_STOPPED, win32_exit_code, service_exit_code, 0, 0);
  if (s.worker.joinable()) s.worker.join();
  if (win32_exit_code != kNoError || service_exit_code != 0) s.exit_code = 1;
}

void SetStopEvent() { state().stop_event.Set(); }

void SuspendAgentThread() {
  EVX_PauseRequests(true);
  state().paused = true;
}

void ResumeAgentThread() {
  state().paused = false;
  EVX_PauseRequests(false);
}

void AgentThreadProc() {
  ServiceState& s = state();
  s.agent_result = agent_main(s.argc, s.argv);
  s.running = false;
  // The loop ended with no stop asked for (another agent holds the socket): the service
  // must not go on reading as running while it answers nothing.
  if (!s.stop_requested) {
    s.ended_on_its_own = true;
    SetStopEvent();
  }
}

int StartAgentThread() {
  try {
    state().worker = std::thread(AgentThreadProc);
    return 1;
  } catch (const std::system_error&) {
    return 0;
  }
}

void ServiceCtrlHandler(DWORD control) {
  ServiceState& s = state();
  std::lock_guard<std::mutex> one(s.controls);
  switch (control) {
    case SERVICE_CONTROL_STOP:
      ReportServiceStatus(SERVICE_STOP_PENDING, kNoError, 0, 1, 15000);
      s.stop_requested = true;
      s.running = false;
      SetStopEvent();
      break;
    case SERVICE_CONTROL_PAUSE:
      if (!s.running || s.paused) break;
      ReportServiceStatus(SERVICE_PAUSE_PENDING, kNoError, 0, 1, 1000);
      SuspendAgentThread();
      ReportServiceStatus(SERVICE_PAUSED, kNoError, 0, 0, 0);
      break;
    case SERVICE_CONTROL_CONTINUE:
      if (!s.running || !s.paused) break;
      ReportServiceStatus(SERVICE_CONTINUE_PENDING, kNoError, 0, 1, 1000);
      ResumeAgentThread();
      ReportServiceStatus(SERVICE_RUNNING, kNoError, 0, 0, 0);
      break;
    default:
      break;
  }
}

void ServiceMain(DWORD, char**) {
  ServiceState& s = state();
  LONG rc = RegisterServiceCtrlHandlerA(kAgentServiceName, ServiceCtrlHandler, &s.status);
  if (rc != ERROR_SUCCESS) {
    say_why_not_started(rc);
    ServiceCleanup(static_cast<DWORD>(rc));
    return;
  }
  ReportServiceStatus(SERVICE_START_PENDING, kNoError, 0, 1, 5000);
  s.stop_event.Reset();
  ReportServiceStatus(SERVICE_START_PENDING, kNoError, 0, 2, 1000);
  if (!StartAgentThread()) {
    ServiceCleanup(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    return;
  }
  {
    // A stop that came during the start is not followed by "running".
    std::lock_guard<std::mutex> one(s.controls);
    if (!s.stop_requested) {
      ReportServiceStatus(SERVICE_RUNNING, kNoError, 0, 0, 0);
      s.running = true;
    }
  }
  s.stop_event.Wait(INFINITE);
  if (!s.ended_on_its_own) end_framework_loop();
  if (s.worker.joinable()) s.worker.join();
  int result = s.agent_result.load();
  DWORD service_code = result != 0 ? static_cast<DWORD>(result) : s.ended_on_its_own ? 1 : 0;
  ServiceCleanup(kNoError, service_code);
}
