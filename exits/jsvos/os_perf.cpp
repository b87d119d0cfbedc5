// CPU, PCPU and PSS over the performance data, with every structure reached through the
// reader's checked walkers.
#include "os_perf.h"

#include <strings.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>

#include "jmbntreg.h"
#include "jmbutil.h"
#include "os_figures.h"
#include "own_log.h"
#include "perf_data.h"
#include "system_info.h"

namespace osperf {

namespace {

constexpr LONG ERROR_INVALID_DATA = 13;
constexpr DWORD kFirstSize = 204800;
constexpr DWORD kGrowth = 102400;
constexpr DWORD kSizeLimit = 64u * 1024 * 1024;

struct Indexes {
  DWORD process = 0, processor_time = 0, working_set = 0, working_set_peak = 0, elapsed = 0,
        id_process = 0, thread = 0, id_thread = 0, thread_processor_time = 0, thread_elapsed = 0;
};
Indexes g_idx;
bool g_processes = true;  // whether the run reads processes, or the processors alone

perfdata::Provider& provider() {
  static std::unique_ptr<perfdata::Provider> chosen = [] {
    const char* source = getenv("JSV_PERF_SOURCE");
    if (source && strncmp(source, "file:", 5) == 0) {
      std::string error;
      if (auto p = perfdata::make_fixture_provider(source + 5, &error)) return p;
      OWN_LOG("GetPerfData", "%s", error.c_str());
      return perfdata::make_empty_provider();
    }
    return perfdata::make_os_provider(g_processes);
  }();
  return *chosen;
}

// The titles of "Counter 009" by index, up to "Last Counter".
bool read_titles(std::vector<std::string>* titles, LONG* rc) {
  DWORD type = 0;
  std::string data;
  *rc = provider().QueryValue(perfdata::kPerflibKey, "Last Counter", &type, &data);
  if (*rc != 0) return false;
  DWORD last = 0;
  if (type != REG_DWORD || data.size() != 4) {
    *rc = ERROR_INVALID_DATA;
    return false;
  }
  memcpy(&last, data.data(), 4);
  *rc = provider().QueryValue(perfdata::kPerformanceDataKey, "Counter 009", &type, &data);
  if (*rc != 0) return false;
  if (last > 1000000) last = 1000000;
  titles->assign(last + 1, "");
  std::u16string text(data.size() / 2, u'\0');
  memcpy(text.data(), data.data(), text.size() * 2);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(u'\0', at);
    if (end == std::u16string::npos || end == at) break;
    std::u16string number = text.substr(at, end - at);
    size_t title_end = text.find(u'\0', end + 1);
    if (title_end == std::u16string::npos) break;
    std::u16string title = text.substr(end + 1, title_end - end - 1);
    at = title_end + 1;
    DWORD index = 0;
    for (char16_t c : number) index = index * 10 + static_cast<DWORD>(c - u'0');
    if (index > last) continue;
    char* narrow = ntreg_wide_to_mb(title.c_str());
    (*titles)[index] = narrow ? narrow : "";
    mem_free(narrow, __FILE__, __LINE__, "title");
  }
  return true;
}

bool GetTitleIdx(const std::vector<std::string>& titles, const char* name, DWORD* out) {
  for (size_t i = 0; i < titles.size(); ++i) {
    if (titles[i] == name) {
      *out = static_cast<DWORD>(i);
      OWN_LOG("GetTitleIdx", "Title[%d]=%s", static_cast<int>(i), name);
      return true;
    }
  }
  OWN_LOG("GetTitleIdx", "jmbos cannot find index for %s", name);
  if (debug_on(5))
    for (size_t i = 0; i < titles.size(); ++i)
      OWN_LOG("GetTitleIdx", "%d=%s", static_cast<int>(i), titles[i].empty() ? "<NULL>" : titles[i].c_str());
  return false;
}

// One read of the objects that the decimal index list names ("%u" or "%u %u"); the block,
// or none with the result.
struct Block {
  std::vector<BYTE> buffer;
  PerfBlockRef ref;
};
LONG GetPerfData(const std::string& indexes, Block* block) {
  DWORD size = kFirstSize;
  while (true) {
    OWN_LOG("GetPerfData", "Alloc %.8X for perf data", size);
    block->buffer.assign(size, 0);
    DWORD got = size;
    LONG rc = provider().QueryBlock(indexes, block->buffer.data(), &got);
    if (rc == ERROR_SUCCESS) {
      block->ref = perf_block(block->buffer.data(), std::min(got, size));
      return block->ref ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    }
    if (rc != ERROR_MORE_DATA) return rc;
    if (size >= kSizeLimit) return ERROR_NOT_ENOUGH_MEMORY;
    size = std::min(kSizeLimit, std::max(size + kGrowth, got));
  }
}

int64_t value_of(const PerfObjectRef& object, const PerfInstanceRef& instance, DWORD counter) {
  PerfCounterRef c = FindCounter(object, counter);
  char16_t text[32];
  return format_counter_value(c, instance, object, text, 32);
}

std::string name_of(const PerfInstanceRef& instance) {
  std::u16string wide = instance_name(instance);
  if (wide.empty()) return "";
  char* narrow = ntreg_wide_to_mb(wide.c_str());
  std::string out = narrow ? narrow : "";
  mem_free(narrow, __FILE__, __LINE__, "name");
  return out;
}

template <class Visit>
void each_instance(const PerfObjectRef& object, Visit visit) {
  int32_t count = object.head.NumInstances;
  PerfInstanceRef instance = FirstInstance(object);
  for (int32_t i = 0; i < count && instance; ++i) {
    if (!visit(instance)) return;
    instance = NextInstance(instance);
  }
}

struct CpuReading {
  int64_t idle = -1, elapse = 0, now = 0;
};

bool read_cpu(CpuReading* r) {
  Block block;
  if (GetPerfData(std::to_string(g_idx.process), &block) != ERROR_SUCCESS) {
    OWN_LOG("main", "pPerfData is NULL \n");
    return false;
  }
  PerfObjectRef object = FindObject(g_idx.process, block.ref);
  if (!object) {
    OWN_LOG("main", "pProcessObject is NULL \n");
    return false;
  }
  r->now = object.head.PerfTime;
  each_instance(object, [&](const PerfInstanceRef& instance) {
    if (r->idle < 0 && strcasecmp(name_of(instance).c_str(), "idle") == 0)
      r->idle = value_of(object, instance, g_idx.processor_time);
    if (r->elapse == 0) r->elapse = value_of(object, instance, g_idx.elapsed);
    return true;
  });
  if (r->idle < 0 || r->elapse == 0) {
    OWN_LOG("GetCPU", "Could not find idle process or any elapse time\n");
    return false;
  }
  return true;
}

std::string start_text(double elapsed_seconds) {
  time_t start = time(nullptr) - static_cast<time_t>(elapsed_seconds);
  tm local{};
  // The host's own clock: a process of this host, its start as this host's time.
  localtime_r(&start, &local);
  char text[32];
  strftime(text, sizeof text, "%Y%m%d%H%M%S00", &local);
  return text;
}

}  // namespace

int SetPerfIndexes(bool processes) {
  g_processes = processes;
  std::vector<std::string> titles;
  LONG rc = 0;
  if (!read_titles(&titles, &rc)) {
    OWN_LOG("GetPerfTitleSz", "failure, RC=%u, see winerror.h", static_cast<unsigned>(rc));
    OWN_LOG("SetPerfIndexes", "Unable to retrieve counter indexes, ERROR -> %#x\n",
            static_cast<unsigned>(rc));
    return 1;
  }
  const std::pair<const char*, DWORD*> wanted[] = {
      {"Process", &g_idx.process},           {"% Processor Time", &g_idx.processor_time},
      {"Working Set", &g_idx.working_set},   {"Working Set Peak", &g_idx.working_set_peak},
      {"Elapsed Time", &g_idx.elapsed},      {"ID Process", &g_idx.id_process},
      {"Thread", &g_idx.thread},             {"ID Thread", &g_idx.id_thread},
      {"% Processor Time", &g_idx.thread_processor_time},
      {"Elapsed Time", &g_idx.thread_elapsed},
  };
  for (const auto& [name, out] : wanted)
    if (!GetTitleIdx(titles, name, out)) return 1;
  return 0;
}

int GetCPU() {
  DWORD processors = win::processor_count();
  OWN_LOG("GetCPU", "Ncpus=%u", processors);
  CpuReading first, second;
  int64_t busy = -1;
  if (read_cpu(&first)) {
    sleep(1);
    if (read_cpu(&second)) {
      OWN_LOG("GetCPU", "ncpu=%u *now_time=%" PRIu64 " elapse=%" PRIu64 " scale=%" PRIu64 " idle=%" PRIu64,
              processors, static_cast<uint64_t>(second.now), static_cast<uint64_t>(second.elapse),
              static_cast<uint64_t>(second.now - first.now), static_cast<uint64_t>(second.idle));
      busy = osfig::cpu_busy(first.idle, first.now, second.idle, second.now, processors);
    }
  } else {
    OWN_LOG("main", "Failure in RefreshPerfData \n");
  }
  printf("->%u %6.2f", processors, static_cast<double>(busy * 100));
  return busy < 0 ? 99 : 0;
}

int GetPCPU(const char* name) {
  std::string wanted = name ? name : "";
  OWN_LOG("GetPCPU", "GetPCPU: process to find '%s'", wanted.c_str());
  DWORD processors = win::processor_count();
  OWN_LOG("GetPCPU", "GetPCPU: Ncpus=%u", processors);
  Block block;
  if (GetPerfData(std::to_string(g_idx.process), &block) != ERROR_SUCCESS) {
    OWN_LOG("main", "Failure in RefreshPerfData \n");
    return 99;
  }
  PerfObjectRef object = FindObject(g_idx.process, block.ref);
  if (!object) {
    OWN_LOG("main", "Failure in FindObject \n");
    return 99;
  }
  int64_t cpu_raw = 0;
  int64_t elapse_raw = 0;
  bool found = false;
  if (!wanted.empty()) {
    each_instance(object, [&](const PerfInstanceRef& instance) {
      if (strcasecmp(name_of(instance).c_str(), wanted.c_str()) != 0) return true;
      found = true;
      cpu_raw = value_of(object, instance, g_idx.processor_time);
      elapse_raw = value_of(object, instance, g_idx.elapsed);
      return false;
    });
  }
  if (found) {
    OWN_LOG("GetPCPU", "GetPCPU: Found process instance for '%s'", wanted.c_str());
    OWN_LOG("GetPCPU", "GetPCPU: cntcpu64 raw=%" PRId64, cpu_raw);
    OWN_LOG("GetPCPU", "GetPCPU: elapse64 raw=%" PRId64, elapse_raw);
    OWN_LOG("GetPCPU", "GetPCPU: now64 raw=%" PRId64, object.head.PerfTime);
    OWN_LOG("GetPCPU", "GetPCPU: scale64 raw=%" PRId64, object.head.PerfFreq);
  }
  if (!found || cpu_raw <= 0) {
    OWN_LOG("GetPCPU", "Could not find process '%s' or any elapse time\n", wanted.c_str());
    printf("0 0 0 %u - %s\n", processors, wanted.c_str());
    return 99;
  }
  double cpu = static_cast<double>(cpu_raw) / 1e7;
  double elapsed = elapse_raw == 0
                       ? 1.0
                       : static_cast<double>(osfig::whole_seconds(object.head.PerfTime, elapse_raw,
                                                                  object.head.PerfFreq));
  OWN_LOG("GetPCPU", "GetPCPU: fCPU (secs) all CPUs %f", cpu);
  OWN_LOG("GetPCPU", "GetPCPU: process instance elapsed time = %f (sec)", elapsed);
  if (elapse_raw == 0) {
    OWN_LOG("GetPCPU", "GetPCPU: Could not find process elapse time; using %f secs", elapsed);
    OWN_LOG("GetPCPU", "Could not find process elapse time; using %f secs\n", elapsed);
  }
  double percent = cpu / elapsed * 100.0 * 100.0;
  OWN_LOG("GetPCPU", "GetPCPU: Total lifetime avg CPU percentage = %f", percent / 100.0);
  printf("%.0f %.0f %.0f %lu - %s\n", percent, cpu, elapsed, static_cast<unsigned long>(processors),
         wanted.c_str());
  return 0;
}

namespace {

// Takes the id off the front of the list when it is the first still waiting.
bool take(std::deque<DWORD>* ids, DWORD id) {
  bool listed = false;
  for (DWORD x : *ids) listed = listed || x == id;
  if (listed && ids->front() == id) ids->pop_front();
  return listed;
}

int write_threads(const PerfObjectRef& object, std::deque<DWORD> ids) {
  OWN_LOG("GetTSS", "GetTSS called for %i instances", static_cast<int>(ids.size()));
  int written = 0;
  each_instance(object, [&](const PerfInstanceRef& instance) {
    DWORD id = static_cast<DWORD>(value_of(object, instance, g_idx.id_thread));
    if (!take(&ids, id)) return !ids.empty();
    OWN_LOG("GetTSS", "Found thread %i", static_cast<int>(id));
    double cpu = static_cast<double>(value_of(object, instance, g_idx.thread_processor_time)) / 1e7;
    int64_t start = value_of(object, instance, g_idx.thread_elapsed);
    double elapsed = start == 0 ? 1.0
                                : osfig::fraction_seconds(object.head.PerfTime, start,
                                                          object.head.PerfFreq);
    printf("%d %d %d %d  - %d %s \"%s\" %d\n", static_cast<int>(id),
           static_cast<int>(cpu / elapsed * 10000), static_cast<int>(cpu * 10000), 0,
           static_cast<int>(elapsed), name_of(instance).c_str(), start_text(elapsed).c_str(),
           static_cast<int>(id));
    ++written;
    return !ids.empty();
  });
  OWN_LOG("GetTSS", "Wrote thread info for %d threads", written);
  return written;
}

int write_processes(const PerfObjectRef& object, std::deque<DWORD> ids) {
  OWN_LOG("GetPSS", "GetPSS called for %i instances", static_cast<int>(ids.size()));
  int written = 0;
  each_instance(object, [&](const PerfInstanceRef& instance) {
    DWORD id = static_cast<DWORD>(value_of(object, instance, g_idx.id_process));
    if (!take(&ids, id)) return !ids.empty();
    OWN_LOG("GetPSS", "Found process %i", static_cast<int>(id));
    int64_t cpu_raw = value_of(object, instance, g_idx.processor_time);
    int64_t start = value_of(object, instance, g_idx.elapsed);
    OWN_LOG("GetPSS", "Scale=%" PRId64, object.head.PerfFreq);
    OWN_LOG("GetPSS", "PerfTime=%" PRId64, object.head.PerfTime);
    OWN_LOG("GetPSS", "fCPU raw=%" PRId64, cpu_raw);
    OWN_LOG("GetPSS", "Elapse64: %" PRId64, start);
    double cpu = static_cast<double>(cpu_raw) / 1e7;
    double elapsed = start == 0 ? 1.0
                                : static_cast<double>(osfig::whole_seconds(
                                      object.head.PerfTime, start, object.head.PerfFreq));
    OWN_LOG("GetPSS", "fCPU: %f; sizeof(fCPU) = %u", cpu, static_cast<unsigned>(sizeof cpu));
    OWN_LOG("GetPSS", "fElapse=%f; sizeof(fElapse) = %u", elapsed, static_cast<unsigned>(sizeof elapsed));
    printf("%u %.0f %.0f %u - %.0f %s \"%s\" %u\n", id, cpu / elapsed * 10000, cpu * 10000, 0u,
           elapsed, name_of(instance).c_str(), start_text(elapsed).c_str(), id);
    ++written;
    return !ids.empty();
  });
  OWN_LOG("GetPSS", "Wrote process info for %d processes", written);
  return written;
}

}  // namespace

int GetPSS(const std::vector<std::string>& words) {
  std::deque<DWORD> ids;
  for (std::string word : words) {
    if (!word.empty() && word[0] == '\'') word.erase(0, 1);
    if (word.find_first_of("0123456789") == std::string::npos) {
      OWN_LOG("main", "Invalid %s argument: %s, ignored", "decimal", word.c_str());
      continue;
    }
    unsigned long id = strtoul(word.c_str(), nullptr, 10);
    if (id != 0 && id <= 0xFFFFFFFFul) ids.push_back(static_cast<DWORD>(id));
  }
  // Both objects from one read, so that the threads and processes are of one moment.
  Block block;
  if (GetPerfData(std::to_string(g_idx.process) + " " + std::to_string(g_idx.thread), &block) !=
      ERROR_SUCCESS) {
    OWN_LOG("main", "Failure in RefreshPerfData \n");
    return 0;
  }
  int written = 0;
  if (!ids.empty()) {
    if (PerfObjectRef t = FindObject(g_idx.thread, block.ref)) written = write_threads(t, ids);
    if (written == 0)
      if (PerfObjectRef p = FindObject(g_idx.process, block.ref)) written = write_processes(p, ids);
  }
  if (written == 0) printf("->0 0 0 0 - 0 N/A 0 N/A 0\n");
  return 0;
}

}  // namespace osperf
