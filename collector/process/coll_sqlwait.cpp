// The start-up's waits for SQL Server: its service running, then the server accepting
// connections, which it announces in the event log (event 17126), which a logon shows when
// the log does not, or which is taken for granted once the server has run for half an hour.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "coll_startup.h"
#include "event_log.h"
#include "jmbcoll.h"
#include "jmbencry.h"
#include "jmbjsv.h"
#include "jmbsvc.h"
#include "jmbutil.h"
#include "jutfile.h"
#include "proc_visibility.h"
#include "process_times.h"
#include "registry_store.h"
#include "services.h"
#include "win32_errors.h"
#include "winreg.h"

namespace {

constexpr int kReadyAfterSeconds = 1800;
constexpr DWORD kFirstBufferSize = 4096;
// The largest record the stand-in hands out fits long before this; a log that asks for more
// is not read further.
constexpr DWORD kLargestBufferSize = 1u << 24;

std::atomic<coll_detail::ClockSeam> g_clock_seam{nullptr};
std::atomic<DWORD> g_last_buffer_size{0};

time_t now_seconds() {
  if (coll_detail::ClockSeam seam = g_clock_seam.load()) return seam();
  return std::time(nullptr);
}

// A whole-number setting; unset, empty or not a number gives the fallback.
int env_number(const char* name, int fallback) {
  char* text = get_env(name, 0, nullptr);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  bool number = end != text;
  MEM_FREE(text);
  return number ? static_cast<int>(value) : fallback;
}

// The system's text of an error ends with its own line end, as the message formatter gives it.
void log_system_error(const char* format, LONG code) {
  std::string text = std::string(win::error_text(static_cast<DWORD>(code))) + "\n";
  write_log('a', "cml1527", format, static_cast<unsigned long>(code), text.c_str());
}

// Reads the log newest first until the ready event, the end, or a record older than the
// server's start (a ready message of an earlier run never counts). 1 when found.
int find_ready_event(EVENTLOG_HANDLE log, int direction, int64_t server_start) {
  DWORD flags = EVENTLOG_SEQUENTIAL_READ |
                (direction == 1 ? EVENTLOG_BACKWARDS_READ : EVENTLOG_FORWARDS_READ);
  DWORD size = kFirstBufferSize;
  auto* buffer = static_cast<char*>(mem_alloc(size, __FILE__, __LINE__, "BufSiz"));
  int found = 0;
  bool older = false;
  while (buffer != nullptr && !found && !older) {
    DWORD read = 0;
    DWORD needed = 0;
    LONG rc = ReadEventLogA(log, flags, 0, buffer, size, &read, &needed);
    if (rc == ERROR_INSUFFICIENT_BUFFER && size < kLargestBufferSize) {
      mem_free(buffer, __FILE__, __LINE__, "BufSiz");
      size *= 2;
      buffer = static_cast<char*>(mem_alloc(size, __FILE__, __LINE__, "BufSiz"));
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    for (DWORD at = 0; at + sizeof(EVENTLOGRECORD) <= read && !found && !older;) {
      const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer + at);
      if (record->Length < sizeof(EVENTLOGRECORD) || record->Length > read - at) break;
      if (static_cast<int64_t>(record->TimeGenerated) < server_start)
        older = true;
      else if ((record->EventID & 0xFFFF) == win::kServerReadyEvent)
        found = 1;
      at += record->Length;
    }
  }
  g_last_buffer_size = size;
  mem_free(buffer, __FILE__, __LINE__, "BufSiz");
  return found;
}

// The log's look can be wrong for a server that runs: its start is figured from the boot time,
// which a step of the wall clock or a pause of the machine moves past the ready line. A
// server that takes the collector's logon is ready whatever its log says. The key directory
// that an encrypted password needs is named by the environment file.
bool takes_logon() {
  load_jsvenv();
  // The stored password as the start-up prepares it later: an encrypted one as it is, any
  // other unscrambled.
  const char* password = env_vars.password;
  std::string clear;
  if (password != nullptr && std::strstr(password, ENCRYPTED_PASSWORD_MARKER) == nullptr) {
    const char* unscrambled = unscramble_any_password(password);
    clear = unscrambled != nullptr ? unscrambled : "";
    password = clear.c_str();
  }
  bool takes = sqlserver_takes_logon(env_vars.serverid, env_vars.logon, password);
  explicit_bzero(clear.data(), clear.size());
  clear_password_buffers();
  return takes;
}

// The pid file the service's entry names, "" when it names none.
std::string entry_pid_file(const char* service) {
  std::string path = std::string(win::kServicesKey) + "\\" + service;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return "";
  char text[4096] = "";
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  LONG rc = RegQueryValueExA(key, "PidFile", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return "";
  text[std::min<DWORD>(size, sizeof text - 1)] = '\0';
  return text;
}

// A service that has no entry at all is no server that is down, nor is an entry whose pid file
// cannot be read one that will be written: the wait's lines name neither the store nor the
// file, so the first failed look says what is missing and where it goes.
void say_what_the_service_lacks(const char* service) {
  SC_HANDLE manager = nullptr;
  if (OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT, &manager) != ERROR_SUCCESS) return;
  SC_HANDLE entry = nullptr;
  LONG rc = OpenServiceA(manager, service, SERVICE_QUERY_STATUS, &entry);
  if (rc == ERROR_SUCCESS) CloseServiceHandle(entry);
  CloseServiceHandle(manager);
  if (rc == ERROR_SUCCESS) {
    // A hardened host's /proc hides the server's process from the collector's account: the
    // wait would say "not running" for ever.
    if (const std::string hidden = win::hidden_processes_problem(); !hidden.empty())
      write_log('a', "cml1526",
                "The collector cannot see the process of the service entry '%s' while it runs "
                "under another account: %s (docs/production.md)\n",
                service, hidden.c_str());
    const std::string pid_file = entry_pid_file(service);
    if (pid_file.empty()) return;
    int fd = jut::open_regular_file(pid_file.c_str());
    if (fd >= 0) {
      close(fd);
      return;
    }
    write_log('a', "cml1526",
              "The service entry '%s' names the pid file %s, which cannot be read: %s; the "
              "collector waits until it holds the pid of a process that runs (for a server on "
              "another host a process of this machine, such as 1: docs/installation.md)\n",
              service, pid_file.c_str(), std::strerror(errno));
    return;
  }
  if (rc != ERROR_SERVICE_DOES_NOT_EXIST) return;
  write_log('a', "cml1526",
            "There is no service entry '%s' in the settings store %s, whose process the collector "
            "waits for before it connects: for SQL Server on this machine give the entry its "
            "ProcessName or PidFile (HKLM\\%s\\%s); for a server on another host set the "
            "instance's JSV_SERVER_SERVICE to an entry that names a process of this machine, "
            "such as OTHERHOSTS (docs/production.md)\n",
            service, regstore::database_path().c_str(), win::kServicesKey, service);
}

}  // namespace

const char* sqlserver_service_name() {
  static std::string name;
  char* own = get_env("JSV_SERVER_SERVICE", 0, nullptr);
  char* server = get_env("COLL_SERVERID", 0, nullptr);
  name = server_service_name(own, env_number("JSV_NAMED_INSTANCE", 0), server);
  MEM_FREE(server);
  MEM_FREE(own);
  return name.c_str();
}

DWORD wait_for_sqlserver_service(const char* service) {
  int interval = env_number("COLL_MSSQL_RETRY_INTERVAL", 1);
  if (interval <= 0) interval = 1;
  int retries = env_number("COLL_MSSQL_RETRY_CNT", -1);
  if (retries < 1) retries = -1;
  write_log('a', "cml1526", "Checking '%s' service status.\n", service);
  if (verbose_switch) {
    write_log('a', "cml1526", "COLL_MSSQL_RETRY_INTERVAL = '%d min' COLL_MSSQL_RETRY_CNT = [%d]\n",
              interval, retries);
  }
  std::fflush(nullptr);
  DWORD pid = static_cast<DWORD>(check_service_status(service));
  if (pid == 0) say_what_the_service_lacks(service);
  for (int tries = 0; pid == 0;) {
    // A stop ends the wait: the caller sees the quit.
    coll_wait(interval * 60);
    if (quit_requested != 0) return 0;
    ++tries;
    write_log('a', "cml1526", "waiting for '%s' service to start from '%d' minutes.....\n", service,
              tries * interval);
    if (tries == retries) {
      pid = static_cast<DWORD>(check_service_status(service));
      if (pid == 0) {
        write_log('a', "cml1526",
                  "Sql Server Service '%s' is not running. Please contact administrator.\n",
                  service);
        return 0;
      }
      break;
    }
    std::fflush(nullptr);
    pid = static_cast<DWORD>(check_service_status(service));
  }
  write_log('a', "cml1526", " '%s' service is running.....\n", service);
  write_log('a', "cml1526", "Checking connection level for service '%s'\n", service);
  return pid;
}

void wait_until_sqlserver_ready(const char* service, DWORD pid) {
  // The server's error log stands for the application event log here.
  win::bind_event_log("Application", env_vars.errorlog != nullptr ? env_vars.errorlog : "");
  for (int minutes = 1; wait_for_sqlserver_ready(nullptr, "Application", 1, pid) == 0; ++minutes) {
    coll_wait(60);
    if (quit_requested != 0) return;
    write_log('a', "cml1526",
              "Waiting for '%s' to accept client connection from '%d' minutes.....\n", service,
              minutes);
  }
}

int wait_for_sqlserver_ready(void* /*unused*/, const char* log_name, int direction, DWORD pid) {
  PROCESS_HANDLE process = nullptr;
  LONG rc = OpenProcess(PROCESS_QUERY_INFORMATION, 0, pid, &process);
  if (rc != ERROR_SUCCESS) {
    log_system_error("Process opened failed with Error Code: %lu,Error Message: %s", rc);
    write_log('a', "cml1526", "Error in opeining process with ID:%ld\n", static_cast<long>(pid));
    coll_wait(30);
    return 1;
  }
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  rc = GetProcessTimes(process, &created, &exited, &kernel, &user);
  if (rc != ERROR_SUCCESS) {
    log_system_error("Time operations failed with Error Code: %lu,Error Message: %s", rc);
    write_log('a', "cml1526", "\nGetProcessTimes failed for service with ID:%d. Exiting collector",
              static_cast<int>(pid));
    CloseHandle(process);
    coll_wait(30);
    return 1;
  }
  CloseHandle(process);
  int64_t start = win::file_time_to_unix(created);
  long uptime = static_cast<long>(now_seconds() - start);
  if (uptime < 0) {
    write_log(
        'a', "cml1526",
        "System time is not properly set.Please contact Administrator\n.Collector exiting.....\n");
    coll_wait(30);
    return 1;
  }
  if (verbose_switch) {
    write_log(
        'a', "cml1526",
        "Time diffrence between Collector start and SQL server service starts is %ld seconds\n",
        uptime);
  }
  if (uptime > kReadyAfterSeconds) {
    write_log('a', "cml1526",
              "Time exceed 30 minutes.Assuming SQL Server is ready to accept conenction\n");
    return 1;
  }
  EVENTLOG_HANDLE log = nullptr;
  rc = OpenEventLogA(nullptr, log_name, &log);
  if (rc != ERROR_SUCCESS) {
    log_system_error("Event log opened failed with Error Code: %lu, Error Message: %s", rc);
    write_log('a', "cml1526", "Can't open event Log. Hence exiting\n");
    coll_wait(30);
    return 1;
  }
  int ready = find_ready_event(log, direction, start);
  CloseEventLog(log);
  if (!ready && takes_logon()) {
    write_log('a', "cml1526",
              "The error log says nothing of SQL Server's readiness since its start, but it "
              "takes a logon\n");
    ready = 1;
  }
  if (ready) {
    write_log('a', "cml1526", "SQL Server is ready to accept client connection\n");
    return 1;
  }
  write_log('a', "cml1526", "SQL Server is Not Ready to accept connection\n");
  return 0;
}

namespace coll_detail {
void set_clock_seam(ClockSeam seam) { g_clock_seam = seam; }
DWORD last_event_buffer_size() { return g_last_buffer_size; }
}  // namespace coll_detail
