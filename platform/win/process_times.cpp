// Process handles and start times over /proc: the start is the boot time (btime of
// /proc/stat) plus the process's start in clock ticks after boot (field 22 of its stat).
#include "process_times.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "services.h"

struct jmb_process_handle {
  DWORD pid;
  int64_t start;  // tells the process from a later one of the same pid
  int memory = -1;  // /proc/PID/mem when opened for reading memory
};

namespace win {

int64_t boot_time_seconds() {
  std::ifstream in("/proc/stat");
  std::string word;
  while (in >> word) {
    if (word == "btime") {
      long long value = -1;
      in >> value;
      return value;
    }
  }
  return -1;
}

namespace {

// Field 22 of /proc/<pid>/stat, counted after the command name in parentheses (which may
// itself hold blanks and parentheses).
int64_t start_ticks(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // The state is field 3; the start time field 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return -1;
  }
  try {
    return std::stoll(field);
  } catch (...) {
    return -1;
  }
}

}  // namespace

int64_t file_time_to_unix(const FILETIME& time) {
  uint64_t value = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return (static_cast<int64_t>(value) - static_cast<int64_t>(kFileTimeEpochOffset)) / 10000000;
}

FILETIME unix_to_file_time(int64_t seconds) {
  uint64_t value = static_cast<uint64_t>(seconds * 10000000 + int64_t(kFileTimeEpochOffset));
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
}

int64_t process_start_time(DWORD pid) {
  if (pid == 0 || !process_alive(pid, "")) return -1;
  int64_t ticks = start_ticks(pid);
  int64_t boot = boot_time_seconds();
  long hz = sysconf(_SC_CLK_TCK);
  if (ticks < 0 || boot < 0 || hz <= 0) return -1;
  return boot * 10000000 + ticks * (10000000 / hz);
}

}  // namespace win

LONG OpenProcess(DWORD access, BOOL /*inherit*/, DWORD pid, PROCESS_HANDLE* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  int64_t start = win::process_start_time(pid);
  if (start < 0) return ERROR_INVALID_PARAMETER;
  int memory = -1;
  if (access & PROCESS_VM_READ) {
    std::string path = "/proc/" + std::to_string(pid) + "/mem";
    memory = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0) return errno == ENOENT || errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED;
  }
  auto* handle = new (std::nothrow) jmb_process_handle{pid, start, memory};
  if (handle == nullptr) {
    if (memory >= 0) close(memory);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  *result = handle;
  return ERROR_SUCCESS;
}

LONG ReadProcessMemory(PROCESS_HANDLE process, uint64_t address, void* buffer, size_t size,
                       size_t* read) {
  if (read != nullptr) *read = 0;
  if (process == nullptr || process->memory < 0) return ERROR_INVALID_HANDLE;
  if (address > static_cast<uint64_t>(INT64_MAX)) return ERROR_PARTIAL_COPY;
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(process->memory, static_cast<char*>(buffer) + done, size - done,
                      static_cast<off_t>(address + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (read != nullptr) *read = done;
  return done == size ? ERROR_SUCCESS : ERROR_PARTIAL_COPY;
}

LONG GetProcessTimes(PROCESS_HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                     FILETIME* user) {
  if (process == nullptr) return ERROR_INVALID_HANDLE;
  if (win::process_start_time(process->pid) != process->start) return ERROR_INVALID_PARAMETER;
  FILETIME zero{0, 0};
  if (exit != nullptr) *exit = zero;
  if (kernel != nullptr) *kernel = zero;
  if (user != nullptr) *user = zero;
  if (creation != nullptr) {
    uint64_t value = static_cast<uint64_t>(process->start) + win::kFileTimeEpochOffset;
    *creation = FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
  }
  return ERROR_SUCCESS;
}

LONG CloseHandle(PROCESS_HANDLE process) {
  if (process == nullptr) return ERROR_INVALID_HANDLE;
  if (process->memory >= 0) close(process->memory);
  delete process;
  return ERROR_SUCCESS;
}
