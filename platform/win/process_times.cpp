// Process handles and start times over /proc: the start is the boot time (btime of
// /proc/stat) plus the process's start in clock ticks after boot (field 22 of its stat).
#include "process_times.h"

#include <unistd.h>

#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "services.h"

struct jmb_process_handle {
  DWORD pid;
  int64_t start;  // tells the process from a later one of the same pid
};

namespace win {

namespace {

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

LONG OpenProcess(DWORD /*access*/, BOOL /*inherit*/, DWORD pid, PROCESS_HANDLE* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  int64_t start = win::process_start_time(pid);
  if (start < 0) return ERROR_INVALID_PARAMETER;
  auto* handle = new (std::nothrow) jmb_process_handle{pid, start};
  if (handle == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  *result = handle;
  return ERROR_SUCCESS;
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
  delete process;
  return ERROR_SUCCESS;
}
