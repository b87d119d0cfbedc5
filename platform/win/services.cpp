// The service control manager over the settings store, pid files and /proc.
#include "services.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <string_view>

#include "jut.h"
#include "jutfile.h"
#include "service_handle.h"
#include "winreg.h"

namespace win {

bool valid_service_name(const std::string& name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of("/\\") == std::string::npos &&
         name != "." && name != "..";
}

std::string service_run_dir() {
  std::string run = jut::get_env("JMB_RUN_DIR").value_or("");
  if (run.empty()) run = "/run/jmb";
  return run + "/svc";
}

std::string service_pid_path(const std::string& name) {
  return service_run_dir() + "/" + name + ".pid";
}

namespace {

// Takes off what the kernel shows behind the path of a process's program that was removed or
// replaced since it started; true when it was there.
bool strip_deleted(std::string* path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (!path->ends_with(kDeleted) || path->size() == kDeleted.size()) return false;
  path->resize(path->size() - kDeleted.size());
  return true;
}

// The pid written at the start of a pid file's text, or 0.
DWORD pid_in_text(const std::string& text, size_t* end) {
  const char* p = text.c_str();
  char* stop = nullptr;
  errno = 0;
  long value = std::strtol(p, &stop, 10);
  if (stop == p || errno != 0 || value <= 0 || value > INT_MAX) return 0;
  if (end != nullptr) *end = static_cast<size_t>(stop - p);
  return static_cast<DWORD>(value);
}

std::string read_text(int fd, size_t max) {
  std::string text(max, '\0');
  ssize_t got = pread(fd, text.data(), max, 0);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

// The pid at the start of the first line of a pid file that an entry names; 0 when there is
// none. Only a regular file is read, and only its start: a FIFO would hold a blocking open
// until a writer came, and a device such as /dev/zero never ends.
DWORD pid_in_file(const std::string& path) {
  int fd = jut::open_regular_file(path.c_str());
  if (fd < 0) return 0;
  std::string text = read_text(fd, 64);
  close(fd);
  return pid_in_text(text.substr(0, text.find('\n')), nullptr);
}

std::string read_small_file(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

void read_service_pid_file(const std::string& path, DWORD* state, DWORD* pid, DWORD* written) {
  *state = SERVICE_STOPPED;
  *pid = 0;
  if (written != nullptr) *written = 0;
  // Never a link (its target's lock would vouch for nothing here), never a FIFO waited on.
  int fd = jut::open_regular_file(path.c_str(), jut::READ_NO_LINK);
  if (fd < 0) return;
  // Asks who holds the lock without taking it, so a checker never stands in the way of a
  // service that is starting.
  struct flock query{};
  query.l_type = F_RDLCK;
  query.l_whence = SEEK_SET;
  bool held = fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
  if (held) {
    std::string text = read_text(fd, 64);
    size_t end = 0;
    DWORD value = pid_in_text(text, &end);
    if (value == 0) {
      *state = SERVICE_START_PENDING;
    } else {
      if (written != nullptr) *written = value;
      *state = SERVICE_RUNNING;
      // The lines after the pid: the published state, then the holder's pid namespace.
      uint64_t holder_ns = 0;
      size_t nl = text.find('\n', end);
      if (nl != std::string::npos && nl + 1 < text.size()) {
        int published = text[nl + 1] - '0';
        if (published >= 1 && published <= 7) *state = static_cast<DWORD>(published);
        size_t next = text.find('\n', nl + 1);
        if (next != std::string::npos && next + 1 < text.size())
          holder_ns = std::strtoull(text.c_str() + next + 1, nullptr, 10);
      }
      const uint64_t own_ns = pid_namespace_id();
      const bool known = holder_ns != 0 && own_ns != 0;
      if (!(known && holder_ns != own_ns) && process_alive(value, "")) {
        *pid = value;
      } else if (known && holder_ns == own_ns) {
        // The lock outlives its process only in a child forked without exec; the service
        // itself is gone then.
        *state = SERVICE_STOP_PENDING;
      }
    }
  }
  close(fd);
}

DWORD published_service_pid(const std::string& path) {
  for (int tries = 0; tries < 50; ++tries) {
    DWORD state = 0;
    DWORD pid = 0;
    read_service_pid_file(path, &state, &pid);
    if (pid != 0) return pid;
    usleep(20000);
  }
  return 0;
}

uint64_t pid_namespace_id() {
  struct stat st{};
  return stat("/proc/self/ns/pid", &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

namespace {

// Whether the task of the /proc directory runs: its stat file read, its state neither a zombie
// nor dead.
bool task_runs(const std::string& dir) {
  std::string stat = read_small_file(dir + "/stat");
  // The state follows the command name in parentheses, which may itself hold ")".
  size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return false;
  char state = stat[close_paren + 2];
  return state != 'Z' && state != 'X';
}

// The /proc directory of a task of the process that runs: the process's own while its first
// thread runs, else one of its other threads' (a process whose first thread ended lives as
// long as any of its threads runs, shown as a zombie); empty when the process is gone. Its
// program and users are read there, where a zombie's are not.
std::string running_task_dir(DWORD pid) {
  std::string dir = "/proc/" + std::to_string(pid);
  if (task_runs(dir)) return dir;
  DIR* tasks = opendir((dir + "/task").c_str());
  if (tasks == nullptr) return "";
  std::string found;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string task = dir + "/task/" + entry->d_name;
    if (task_runs(task)) {
      found = task;
      break;
    }
  }
  closedir(tasks);
  return found;
}

}  // namespace

bool process_alive(DWORD pid, const std::string& name) {
  if (pid == 0) return false;
  std::string task = running_task_dir(pid);
  if (task.empty()) return false;
  if (name.empty()) return true;
  // The process's name is its first thread's, as ps shows it, also once that thread ended.
  std::string comm = read_small_file("/proc/" + std::to_string(pid) + "/comm");
  // The kernel keeps 15 characters of a command name.
  if (!comm.empty() && comm == name.substr(0, 15)) return true;
  char exe[PATH_MAX];
  ssize_t n = readlink((task + "/exe").c_str(), exe, sizeof exe - 1);
  if (n > 0) {
    std::string target(exe, static_cast<size_t>(n));
    strip_deleted(&target);
    if (target.substr(target.rfind('/') + 1) == name) return true;
  }
  return false;
}

namespace {

// The user of an account name; false when this machine has no such account.
bool account_uid(const std::string& account, uid_t* uid) {
  long room = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(room > 0 ? static_cast<size_t>(room) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr)
    return false;
  *uid = found->pw_uid;
  return true;
}

// The real and effective user of a process, from its status file.
bool process_users(const std::string& dir, uid_t* real, uid_t* effective) {
  std::ifstream in(dir + "/status");
  std::string line;
  while (std::getline(in, line)) {
    unsigned long r = 0, e = 0;
    if (sscanf(line.c_str(), "Uid: %lu %lu", &r, &e) == 2) {
      *real = static_cast<uid_t>(r);
      *effective = static_cast<uid_t>(e);
      return true;
    }
  }
  return false;
}

enum class Program { same, other, hidden };

// Whether the process runs the image's program. A process of another user hides its program
// from an account without the right to trace it.
Program compare_program(const std::string& dir, const std::string& image) {
  const std::string exe = dir + "/exe";
  struct stat running {};
  if (stat(exe.c_str(), &running) != 0)
    return errno == EACCES || errno == EPERM ? Program::hidden : Program::other;
  struct stat installed {};
  if (stat(image.c_str(), &installed) != 0 || installed.st_dev != running.st_dev)
    return Program::other;
  if (installed.st_ino == running.st_ino) return Program::same;
  // A program replaced (an upgrade) since the process started is no longer the file at the
  // image's path, but still the path's program, on the same file system. The path alone
  // would not do: a container's process shows the paths of its own file system.
  char target[PATH_MAX];
  ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
  char resolved[PATH_MAX];
  if (n <= 0 || !realpath(image.c_str(), resolved)) return Program::other;
  std::string path(target, static_cast<size_t>(n));
  return strip_deleted(&path) && path == resolved ? Program::same : Program::other;
}

}  // namespace

bool process_is(DWORD pid, const ForeignProcess& wanted) {
  if (!process_alive(pid, wanted.name)) return false;
  const std::string dir = running_task_dir(pid);
  if (dir.empty()) return false;
  bool account_holds = false;
  if (!wanted.account.empty()) {
    uid_t uid = 0, real = 0, effective = 0;
    if (!account_uid(wanted.account, &uid) || !process_users(dir, &real, &effective) ||
        real != uid || effective != uid)
      return false;
    account_holds = true;
  }
  if (wanted.image.empty()) return true;
  switch (compare_program(dir, wanted.image)) {
    case Program::same:
      return true;
    case Program::hidden:
      return account_holds;
    case Program::other:
      return false;
  }
  return false;
}

DWORD find_process(const ForeignProcess& wanted) {
  if (wanted.name.empty()) return 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  DWORD lowest = 0;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    DWORD candidate = static_cast<DWORD>(pid);
    if ((lowest == 0 || candidate < lowest) && process_is(candidate, wanted)) lowest = candidate;
  }
  closedir(proc);
  return lowest;
}

}  // namespace win

namespace {

bool is_local_machine(const char* machine) {
  if (machine == nullptr) return true;
  while (*machine == '\\') ++machine;
  if (*machine == '\0') return true;
  std::string host = jut::get_env("COMPUTERNAME").value_or("");
  if (host.empty()) {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) == 0) host = buf;
    host = host.substr(0, host.find('.'));
  }
  return strcasecmp(machine, host.c_str()) == 0 || strcasecmp(machine, "localhost") == 0 ||
         strcasecmp(machine, ".") == 0;
}

// A text value of the service's entry; empty when it has none.
std::string entry_text(HKEY key, const char* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return "";
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) return "";
  std::string data(size, '\0');
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS) {
    return "";
  }
  data.resize(std::min<size_t>(size, data.size()));
  size_t nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  return data;
}

}  // namespace

LONG OpenSCManagerA(const char* machine, const char* /*database*/, DWORD /*access*/,
                    SC_HANDLE* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!is_local_machine(machine)) return ERROR_BAD_NETPATH;
  auto* handle = new (std::nothrow) jmb_sc_handle;
  if (handle == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  handle->manager = true;
  *result = handle;
  return ERROR_SUCCESS;
}

LONG OpenServiceA(SC_HANDLE manager, const char* name, DWORD /*access*/, SC_HANDLE* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (manager == nullptr || !manager->manager) return ERROR_INVALID_HANDLE;
  if (name == nullptr || !win::valid_service_name(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
  std::string path = std::string(win::kServicesKey) + "\\" + name;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND || rc == ERROR_KEY_DELETED) {
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  if (rc != ERROR_SUCCESS) return rc;
  auto* handle = new (std::nothrow) jmb_sc_handle;
  if (handle == nullptr) {
    RegCloseKey(key);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  handle->name = name;
  handle->process = {entry_text(key, "ProcessName"), entry_text(key, "ImagePath"),
                     entry_text(key, "ObjectName")};
  handle->pid_file = entry_text(key, "PidFile");
  RegCloseKey(key);
  *result = handle;
  return ERROR_SUCCESS;
}

std::string win::process_name_alone(SC_HANDLE service) {
  if (service == nullptr || service->manager || !service->pid_file.empty()) return "";
  const ForeignProcess& p = service->process;
  return p.image.empty() && p.account.empty() ? p.name : "";
}

LONG QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level,
                          SERVICE_STATUS_PROCESS* status) {
  if (service == nullptr || service->manager) return ERROR_INVALID_HANDLE;
  if (level != SC_STATUS_PROCESS_INFO || status == nullptr) return ERROR_INVALID_PARAMETER;
  *status = SERVICE_STATUS_PROCESS{};
  status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD state = SERVICE_STOPPED;
  DWORD pid = 0;
  if (!service->pid_file.empty()) {
    // A service not of ours that writes a pid file: its pid counts while that process lives
    // (and, when the entry names the process, is that process).
    DWORD candidate = win::pid_in_file(service->pid_file);
    if (service->process.name.empty() ? win::process_alive(candidate, "")
                                      : win::process_is(candidate, service->process)) {
      pid = candidate;
    }
    state = pid != 0 ? SERVICE_RUNNING : SERVICE_STOPPED;
  } else if (!service->process.name.empty()) {
    pid = win::find_process(service->process);
    state = pid != 0 ? SERVICE_RUNNING : SERVICE_STOPPED;
  } else {
    // Shown with the pid its holder wrote, also where it counts in another pid namespace:
    // nothing here signals a service by this number (the stop reads the lock itself).
    DWORD here = 0;
    win::read_service_pid_file(win::service_pid_path(service->name), &state, &here, &pid);
  }
  status->dwCurrentState = state;
  status->dwProcessId = state == SERVICE_RUNNING ? pid : 0;
  if (state == SERVICE_RUNNING || state == SERVICE_PAUSED) {
    status->dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  }
  return ERROR_SUCCESS;
}

LONG CloseServiceHandle(SC_HANDLE handle) {
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  delete handle;
  return ERROR_SUCCESS;
}
