// The operating system's provider of performance data: processes and threads read from /proc
// at each query, made into blocks by the shared builder.
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "perf_data.h"
#include "process_times.h"
#include "win32_errors.h"

namespace perfdata {

namespace {

// Title indexes of this provider.
enum : DWORD {
  kProcess = 2,
  kProcessorTime = 4,
  kWorkingSet = 6,
  kWorkingSetPeak = 8,
  kElapsedTime = 10,
  kIdProcess = 12,
  kThread = 14,
  kIdThread = 16,
};

constexpr DWORD kTimer100ns = 0x20510500;   // PERF_100NSEC_TIMER
constexpr DWORD kElapsedType = 0x30240500;  // PERF_ELAPSED_TIME
constexpr DWORD kRawLarge = 0x00010100;     // PERF_COUNTER_LARGE_RAWCOUNT
constexpr DWORD kRaw = 0x00010000;          // PERF_COUNTER_RAWCOUNT
constexpr int64_t kUnitsPerSecond = 10000000;

struct TaskFigures {
  DWORD id = 0;
  int64_t cpu = 0;    // utime + stime, 100 ns
  int64_t start = 0;  // 100 ns since 1601
};

std::vector<DWORD> numbered_entries(const std::string& dir) {
  std::vector<DWORD> ids;
  DIR* d = opendir(dir.c_str());
  if (!d) return ids;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    unsigned long id = strtoul(e->d_name, &end, 10);
    if (*end == '\0' && id > 0 && id <= 0xFFFFFFFFul) ids.push_back(static_cast<DWORD>(id));
  }
  closedir(d);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Fields 14, 15 and 22 of a stat file, counted after the name in parentheses.
bool read_task(const std::string& stat_path, int64_t boot100ns, int64_t per_tick,
               TaskFigures* out) {
  std::ifstream in(stat_path);
  std::string line;
  if (!std::getline(in, line)) return false;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  long long utime = 0, stime = 0, start = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 14) utime = atoll(field.c_str());
    if (i == 15) stime = atoll(field.c_str());
    if (i == 22) start = atoll(field.c_str());
  }
  out->cpu = (utime + stime) * per_tick;
  out->start = boot100ns + start * per_tick;
  return true;
}

std::string read_comm(const std::string& dir) {
  std::ifstream in(dir + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// VmRSS and VmHWM in bytes.
void read_memory(const std::string& dir, int64_t* rss, int64_t* hwm) {
  std::ifstream in(dir + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 6, "VmRSS:") == 0) *rss = atoll(line.c_str() + 6) * 1024;
    if (line.compare(0, 6, "VmHWM:") == 0) *hwm = atoll(line.c_str() + 6) * 1024;
  }
}

// Idle and I/O wait of all processors, 100 ns.
int64_t idle_time(int64_t per_tick) {
  std::ifstream in("/proc/stat");
  std::string cpu;
  long long user, nice, system, idle = 0, iowait = 0;
  in >> cpu >> user >> nice >> system >> idle >> iowait;
  return (idle + iowait) * per_tick;
}

int (*g_clock_hook)(clockid_t, timespec*) = nullptr;

int read_clock(clockid_t clock, timespec* t) {
  return g_clock_hook ? g_clock_hook(clock, t) : clock_gettime(clock, t);
}

// The time since the boot, 100 ns, on a clock that a step of the wall clock leaves alone: the
// boot-time clock counts a suspend, as the start times of processes do; the monotonic one
// does not, as the processors' idle count does not.
int64_t since_boot_100ns(clockid_t clock) {
  timespec t{};
  read_clock(clock, &t);
  return t.tv_sec * kUnitsPerSecond + t.tv_nsec / 100;
}

CounterData counter(DWORD index, DWORD type, DWORD size) { return CounterData{index, type, size, {}}; }

class OsProvider : public Provider {
 public:
  explicit OsProvider(bool processes) : processes_(processes) {
    const std::pair<DWORD, const char16_t*> titles[] = {
        {kProcess, u"Process"},
        {kProcessorTime, u"% Processor Time"},
        {kWorkingSet, u"Working Set"},
        {kWorkingSetPeak, u"Working Set Peak"},
        {kElapsedTime, u"Elapsed Time"},
        {kIdProcess, u"ID Process"},
        {kThread, u"Thread"},
        {kIdThread, u"ID Thread"},
    };
    for (const auto& [index, title] : titles) catalog_.titles[index] = title;
  }

  LONG QueryBlock(const std::string& indexes, BYTE* data, DWORD* size) override {
    ObjectData process, thread;
    std::vector<const ObjectData*> objects;
    for (DWORD index : index_list(indexes)) {
      if (index == kProcess) objects.push_back(&process);
      if (index == kThread) objects.push_back(&thread);
    }
    if (objects.empty()) return ERROR_FILE_NOT_FOUND;
    // One walk of /proc for both objects, so that a list of both sees one moment.
    int64_t now = Collect(&process, &thread);
    BlockLayout layout;
    std::string block = build_block(objects, utf16_of(win::computer_name()), &layout);
    // Performance time and frequency of the block and its object.
    auto put = [&](size_t at, int64_t value) { memcpy(block.data() + at, &value, sizeof value); };
    put(offsetof(PERF_DATA_BLOCK, PerfTime), now);
    put(offsetof(PERF_DATA_BLOCK, PerfFreq), kUnitsPerSecond);
    put(offsetof(PERF_DATA_BLOCK, PerfTime100nSec), now);
    for (const auto& place : layout.objects) {
      put(place.offset + offsetof(PERF_OBJECT_TYPE, PerfTime), now);
      put(place.offset + offsetof(PERF_OBJECT_TYPE, PerfFreq), kUnitsPerSecond);
    }
    if (block.size() > *size || data == nullptr) {
      *size = static_cast<DWORD>(block.size());
      return ERROR_MORE_DATA;
    }
    memcpy(data, block.data(), block.size());
    *size = static_cast<DWORD>(block.size());
    return ERROR_SUCCESS;
  }
  LONG OpenKey(const std::string& key) override { return catalog_.OpenKey(key); }
  LONG QueryValue(const std::string& key, const std::string& name, DWORD* type,
                  std::string* data) override {
    return catalog_.QueryValue(key, name, type, data);
  }

 private:
  // Fills the objects and gives their performance time: the boot plus the time since, read
  // after the walk together with the processors' idle time, so that both stand for one moment.
  // The processors alone take the time they ran, so that a suspend during CPU's second is
  // neither idle nor busy time; processes the time since the boot, as their elapsed time is.
  int64_t Collect(ObjectData* process, ObjectData* thread) {
    long hz = sysconf(_SC_CLK_TCK);
    int64_t per_tick = kUnitsPerSecond / (hz > 0 ? hz : 100);
    // Read once: /proc/stat's boot time moves with every step of the wall clock, and the
    // interval between two readings must not.
    if (boot100ns_ == 0)
      boot100ns_ = static_cast<int64_t>(win::kFileTimeEpochOffset) +
                   win::boot_time_seconds() * kUnitsPerSecond;
    int64_t boot100ns = boot100ns_;
    process->index = kProcess;
    process->has_instances = true;
    process->counters = {counter(kProcessorTime, kTimer100ns, 8), counter(kElapsedTime, kElapsedType, 8),
                         counter(kWorkingSet, kRawLarge, 8), counter(kWorkingSetPeak, kRawLarge, 8),
                         counter(kIdProcess, kRaw, 4)};
    thread->index = kThread;
    thread->has_instances = true;
    thread->counters = {counter(kIdThread, kRaw, 4), counter(kIdProcess, kRaw, 4),
                        counter(kProcessorTime, kTimer100ns, 8), counter(kElapsedTime, kElapsedType, 8)};
    auto add_process = [&](const std::u16string& name, const std::vector<int64_t>& values) {
      process->instances.push_back(name);
      for (size_t i = 0; i < values.size(); ++i) process->counters[i].values.push_back(values[i]);
    };
    add_process(u"Idle", {0, boot100ns, 0, 0, 0});
    std::vector<DWORD> pids;
    if (processes_) pids = numbered_entries("/proc");
    for (DWORD pid : pids) {
      std::string dir = "/proc/" + std::to_string(pid);
      TaskFigures figures;
      if (!read_task(dir + "/stat", boot100ns, per_tick, &figures)) continue;
      std::string comm = read_comm(dir);
      int64_t rss = 0, hwm = 0;
      read_memory(dir, &rss, &hwm);
      add_process(utf16_of(comm), {figures.cpu, figures.start, rss, hwm, pid});
      int position = 0;
      for (DWORD tid : numbered_entries(dir + "/task")) {
        ++position;
        if (tid == pid) continue;
        TaskFigures t;
        if (!read_task(dir + "/task/" + std::to_string(tid) + "/stat", boot100ns, per_tick, &t))
          continue;
        thread->instances.push_back(utf16_of(comm + "/" + std::to_string(position - 1)));
        std::vector<int64_t> values = {tid, pid, t.cpu, t.start};
        for (size_t i = 0; i < values.size(); ++i) thread->counters[i].values.push_back(values[i]);
      }
    }
    process->counters[0].values[0] = idle_time(per_tick);
    return boot100ns + since_boot_100ns(processes_ ? CLOCK_BOOTTIME : CLOCK_MONOTONIC);
  }

  Catalog catalog_;
  bool processes_;
  int64_t boot100ns_ = 0;
};

}  // namespace

std::unique_ptr<Provider> make_os_provider(bool processes) {
  return std::make_unique<OsProvider>(processes);
}

namespace detail {
void set_clock_hook(int (*hook)(clockid_t, timespec*)) { g_clock_hook = hook; }
}  // namespace detail

}  // namespace perfdata
