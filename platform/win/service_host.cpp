// The service host: the dispatcher on the calling thread, the control handler behind the
// stop, pause and continue signals, and the status published through the pid lock and the
// init system's notify socket.
#include "service_host.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

#include "jut.h"
#include "name_table.h"
#include "service_lock.h"
#include "shared_memory.h"
#include "signal_thread.h"

struct jmb_service_status {
  explicit jmb_service_status(const std::string& installed) : lock(installed) {}
  win::ServicePidLock lock;
  LPHANDLER_FUNCTION handler = nullptr;
  std::mutex mutex;  // the handler (signal thread) and the service's own thread both report
  bool stopped = false;
};

namespace {

// A control signal and the control it stands for.
struct ControlSignal {
  int sig;
  DWORD control;
  win::SignalHandler after_stop;  // its handling once the service has stopped
};
const ControlSignal kControlSignals[] = {
    {SIGTERM, SERVICE_CONTROL_STOP, SIG_DFL},
    {SIGUSR1, SERVICE_CONTROL_PAUSE, SIG_IGN},
    {SIGUSR2, SERVICE_CONTROL_CONTINUE, SIG_IGN},
};

// Immortal: the signal thread may reach them while the process exits.
std::mutex& handles_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
// Dispatch-table names and the installed names they stand for.
win::NameTable& installed_names() {
  static auto* table = new win::NameTable;
  return *table;
}
std::vector<jmb_service_status*>& registered() {
  static auto* handles = new std::vector<jmb_service_status*>;
  return *handles;
}

std::atomic<jmb_service_status*> g_current{nullptr};
std::atomic<bool> g_dispatching{false};

std::string installed_name_of(const std::string& table_name) {
  std::string installed = installed_names().Get(table_name);
  return installed.empty() ? table_name : installed;
}

bool is_registered(SERVICE_STATUS_HANDLE handle) {
  std::lock_guard<std::mutex> lock(handles_mutex());
  for (auto* h : registered())
    if (h == handle) return true;
  return false;
}

void on_control_signal(int sig) {
  jmb_service_status* service = g_current.load();
  if (service == nullptr || service->handler == nullptr) return;
  for (const auto& c : kControlSignals)
    if (c.sig == sig) service->handler(c.control);
}

struct StateName {
  DWORD state;
  const char* text;
};
constexpr StateName kStateNames[] = {
    {SERVICE_STOPPED, "stopped"},
    {SERVICE_START_PENDING, "start pending"},
    {SERVICE_STOP_PENDING, "stop pending"},
    {SERVICE_RUNNING, "running"},
    {SERVICE_CONTINUE_PENDING, "continue pending"},
    {SERVICE_PAUSE_PENDING, "pause pending"},
    {SERVICE_PAUSED, "paused"},
};

bool is_pending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
         state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

}  // namespace

namespace win {

void set_installed_service_name(const std::string& table_name, const std::string& installed) {
  installed_names().Set(table_name, installed);
}

std::string numbered_service_name(const std::string& prefix) {
  std::string text = jut::get_env("COLL_SERVICENUMBER").value_or("");
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  long number = 0;
  if (first != std::string::npos) {
    std::string digits = text.substr(first, last - first + 1);
    bool all_digits = digits.size() <= 10;
    for (char c : digits) all_digits = all_digits && std::isdigit(static_cast<unsigned char>(c));
    if (all_digits) number = std::strtol(digits.c_str(), nullptr, 10);
    if (number > INT_MAX) number = 0;
  }
  return prefix + std::to_string(number);
}

std::string service_notify_text(const SERVICE_STATUS& status) {
  std::string state = "unknown";
  for (const auto& n : kStateNames)
    if (n.state == status.dwCurrentState) state = n.text;
  std::string text = "STATUS=" + state;
  if (status.dwCurrentState == SERVICE_STOPPED && status.dwWin32ExitCode != 0) {
    text += " (exit code " + std::to_string(status.dwWin32ExitCode);
    if (status.dwWin32ExitCode == static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR))
      text += ", service code " + std::to_string(status.dwServiceSpecificExitCode);
    text += ")";
  }
  text += "\n";
  if (status.dwCurrentState == SERVICE_RUNNING) text += "READY=1\n";
  if (status.dwCurrentState == SERVICE_STOP_PENDING) text += "STOPPING=1\n";
  if (is_pending(status.dwCurrentState) && status.dwWaitHint > 0)
    text += "EXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{status.dwWaitHint} * 1000) + "\n";
  return text;
}

bool runs_as_unit_main_process() {
  std::string invocation = jut::get_env("INVOCATION_ID").value_or("");
  std::string main_pid = jut::get_env("SYSTEMD_EXEC_PID").value_or("");
  return !invocation.empty() && main_pid == std::to_string(getpid());
}

LONG notify_service_manager(const std::string& text) {
  std::string path = jut::get_env("NOTIFY_SOCKET").value_or("");
  if (path.empty()) return ERROR_SUCCESS;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return ERROR_INVALID_PARAMETER;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (path[0] == '@') address.sun_path[0] = '\0';  // an abstract name
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                            (path[0] == '@' ? 0 : 1));
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return static_cast<LONG>(error_from_errno(errno));
  LONG rc = ERROR_SUCCESS;
  // Never waits: an init system that does not read its socket must not hold up a stop.
  if (sendto(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
             reinterpret_cast<sockaddr*>(&address), length) < 0) {
    rc = static_cast<LONG>(error_from_errno(errno));
  }
  close(fd);
  return rc;
}

}  // namespace win

LONG StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  if (table == nullptr || table[0].lpServiceName == nullptr || table[0].lpServiceProc == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (g_dispatching.exchange(true)) return win::ERROR_SERVICE_ALREADY_RUNNING;
  LONG rc = win::take_control_signals();
  if (rc != ERROR_SUCCESS) {
    g_dispatching = false;
    return rc;
  }
  char* argv[] = {const_cast<char*>(table[0].lpServiceName), nullptr};
  table[0].lpServiceProc(1, argv);
  return ERROR_SUCCESS;
}

LONG RegisterServiceCtrlHandlerA(const char* name, LPHANDLER_FUNCTION handler,
                                 SERVICE_STATUS_HANDLE* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (name == nullptr || handler == nullptr) return ERROR_INVALID_PARAMETER;
  auto* service = new jmb_service_status(installed_name_of(name));
  LONG rc = service->lock.Acquire(SERVICE_START_PENDING);
  if (rc != ERROR_SUCCESS) {
    delete service;
    return rc;
  }
  service->handler = handler;
  {
    std::lock_guard<std::mutex> lock(handles_mutex());
    registered().push_back(service);
  }
  g_current = service;
  for (const auto& c : kControlSignals) win::thread_signal(c.sig, on_control_signal);
  *result = service;
  return ERROR_SUCCESS;
}

LONG SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
  if (handle == nullptr || !is_registered(handle)) return ERROR_INVALID_HANDLE;
  if (status == nullptr || status->dwCurrentState < SERVICE_STOPPED ||
      status->dwCurrentState > SERVICE_PAUSED) {
    return ERROR_INVALID_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(handle->mutex);
  if (handle->stopped) return ERROR_INVALID_HANDLE;
  LONG rc = handle->lock.SetState(status->dwCurrentState);
  win::notify_service_manager(win::service_notify_text(*status));
  if (status->dwCurrentState == SERVICE_STOPPED) {
    handle->stopped = true;
    handle->lock.Release();
    jmb_service_status* expected = handle;
    if (g_current.compare_exchange_strong(expected, nullptr)) {
      for (const auto& c : kControlSignals) win::thread_signal(c.sig, c.after_stop);
    }
  }
  return rc;
}
