// This machine's provider of performance data: one query of an index list gives its objects
// in list order from one walk of /proc, and a process's threads appear as the walkers read
// them.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "jmbntreg.h"
#include "perf_data.h"

namespace {

constexpr DWORD kProcess = 2, kThread = 14, kIdProcess = 12, kIdThread = 16;

struct Query {
  LONG rc = 0;
  std::vector<BYTE> buffer;
  PerfBlockRef block;
};

Query query(perfdata::Provider& provider, const std::string& indexes, DWORD room = 8u << 20) {
  Query q;
  q.buffer.assign(room, 0);
  DWORD size = room;
  q.rc = provider.QueryBlock(indexes, q.buffer.data(), &size);
  if (q.rc == 0) q.block = perf_block(q.buffer.data(), size);
  if (q.rc == 234) q.buffer.resize(size);  // the size it asked for
  return q;
}

std::vector<DWORD> object_order(const PerfBlockRef& block) {
  std::vector<DWORD> out;
  PerfObjectRef o = FirstObject(block);
  for (uint32_t i = 0; o && i < block.head.NumObjectTypes; ++i, o = NextObject(o))
    out.push_back(o.head.ObjectNameTitleIndex);
  return out;
}

// The names of the instances whose counter holds the value.
std::vector<std::string> instances_with(const PerfObjectRef& object, DWORD counter, int64_t value) {
  std::vector<std::string> names;
  PerfCounterRef c = FindCounter(object, counter);
  PerfInstanceRef i = FirstInstance(object);
  for (int32_t n = 0; i && n < object.head.NumInstances; ++n, i = NextInstance(i)) {
    char16_t text[32];
    if (format_counter_value(c, i, object, text, 32) != value) continue;
    std::string name;
    for (char16_t ch : instance_name(i)) name += static_cast<char>(ch);
    names.push_back(name);
  }
  return names;
}

TEST(OsProvider, IndexListGivesItsObjectsInOrder) {
  auto provider = perfdata::make_os_provider();
  struct Case {
    const char* list;
    LONG rc;
    std::vector<DWORD> objects;
  } cases[] = {
      {"2 14", 0, {kProcess, kThread}}, {"14 2", 0, {kThread, kProcess}},
      {"2", 0, {kProcess}},             {"14 x 99 14", 0, {kThread}},
      {"99", 2, {}},                    {"", 2, {}},
      {"4294967298", 2, {}},  // 2 past the 32-bit range, not index 2
  };
  for (const Case& c : cases) {
    Query q = query(*provider, c.list);
    EXPECT_EQ(q.rc, c.rc) << c.list;
    if (c.rc == 0) {
      EXPECT_EQ(object_order(q.block), c.objects) << c.list;
    }
  }
  Query shortq = query(*provider, "2 14", 64);
  EXPECT_EQ(shortq.rc, 234);
  EXPECT_GT(shortq.buffer.size(), 64u);
}

TEST(OsProvider, ThisProcessAndItsSecondThread) {
  std::atomic<long> tid{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    tid = syscall(SYS_gettid);
    while (!stop) usleep(1000);
  });
  while (tid == 0) usleep(1000);
  auto provider = perfdata::make_os_provider();
  Query q = query(*provider, "2 14");
  ASSERT_EQ(q.rc, 0);
  PerfObjectRef process = FindObject(kProcess, q.block);
  PerfObjectRef thread = FindObject(kThread, q.block);
  ASSERT_TRUE(process && thread);
  char comm[64] = {};
  FILE* f = fopen("/proc/self/comm", "r");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(fgets(comm, sizeof comm, f), nullptr);
  fclose(f);
  std::string name(comm, strcspn(comm, "\n"));
  EXPECT_EQ(instances_with(process, kIdProcess, getpid()), std::vector<std::string>{name});
  // The leader is the process itself: only the second task is a thread instance.
  EXPECT_EQ(instances_with(thread, kIdThread, tid.load()), std::vector<std::string>{name + "/1"});
  EXPECT_TRUE(instances_with(thread, kIdThread, getpid()).empty());
  EXPECT_EQ(instances_with(thread, kIdProcess, getpid()).size(), 1u);
  stop = true;
  worker.join();
}

// A provider for the processors alone walks no process: "Process" holds "Idle" with the idle
// time of the processors, and "Thread" nothing.
TEST(OsProvider, ProcessorsAloneHoldIdleOnly) {
  auto provider = perfdata::make_os_provider(false);
  Query q = query(*provider, "2 14");
  ASSERT_EQ(q.rc, 0);
  PerfObjectRef process = FindObject(kProcess, q.block), thread = FindObject(kThread, q.block);
  ASSERT_TRUE(process && thread);
  EXPECT_EQ(process.head.NumInstances, 1);
  EXPECT_EQ(thread.head.NumInstances, 0);
  PerfInstanceRef idle = FirstInstance(process);
  ASSERT_TRUE(idle);
  EXPECT_EQ(instance_name(idle), u"Idle");
  char16_t text[32];
  EXPECT_GT(format_counter_value(FindCounter(process, 4), idle, process, text, 32), 0);
}

// The clocks a provider reads, set by the test: the wall clock, the time since the boot with a
// suspend counted (the boot-time clock) and without (the monotonic one). Others are the system's.
struct Clocks {
  static inline int64_t wall = 0, since_boot = 0, running = 0;  // seconds
  static int Read(clockid_t clock, timespec* t) {
    if (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC && clock != CLOCK_BOOTTIME)
      return clock_gettime(clock, t);
    t->tv_sec = clock == CLOCK_REALTIME ? wall : clock == CLOCK_BOOTTIME ? since_boot : running;
    t->tv_nsec = 0;
    return 0;
  }
  Clocks() { perfdata::detail::set_clock_hook(&Read); }
  ~Clocks() { perfdata::detail::set_clock_hook(nullptr); }
};

int64_t idle_start(const PerfObjectRef& process) {
  PerfCounterRef c = FindCounter(process, 10);
  PerfInstanceRef i = FirstInstance(process);
  for (int32_t n = 0; i && n < process.head.NumInstances; ++n, i = NextInstance(i)) {
    if (instance_name(i) != u"Idle") continue;
    char16_t text[32];
    return format_counter_value(c, i, process, text, 32);
  }
  return -1;
}

// The performance time between two readings is the time that passed, whatever the wall clock
// does meanwhile (an operator or NTP stepping it back an hour). For the processes it counts from
// the boot as their start times do, a suspend included, so that a process's elapsed time is its
// own; for the processors alone it is the time they ran, as their idle count is: a suspend
// during CPU's second is neither idle nor busy time.
TEST(OsProvider, PerformanceTimeIsTheTimeThatPassed) {
  struct Case {
    const char* what;
    bool processes;
    int64_t wall, since_boot, running;  // the steps of the clocks between the two readings
    int64_t interval;                   // seconds
  } cases[] = {
      {"the wall clock stepped back an hour", true, -3600, 1, 1, 1},
      {"the wall clock stepped back an hour, the processors alone", false, -3600, 1, 1, 1},
      {"the wall clock stepped forward an hour", false, 3600, 1, 1, 1},
      {"a suspend of an hour, the processes", true, 3601, 3601, 1, 3601},
      {"a suspend of an hour, the processors alone", false, 3601, 3601, 1, 1},
  };
  for (const Case& c : cases) {
    Clocks clocks;
    Clocks::wall = 1900000000;
    Clocks::since_boot = 5000;
    Clocks::running = 4000;
    auto provider = perfdata::make_os_provider(c.processes);
    Query first = query(*provider, "2");
    Clocks::wall += c.wall;
    Clocks::since_boot += c.since_boot;
    Clocks::running += c.running;
    Query second = query(*provider, "2");
    ASSERT_EQ(first.rc, 0) << c.what;
    ASSERT_EQ(second.rc, 0) << c.what;
    PerfObjectRef a = FindObject(kProcess, first.block), b = FindObject(kProcess, second.block);
    ASSERT_TRUE(a && b) << c.what;
    EXPECT_EQ(b.head.PerfTime - a.head.PerfTime, c.interval * 10000000) << c.what;
    EXPECT_EQ(a.head.PerfFreq, 10000000) << c.what;
    if (!c.processes) continue;
    // The Idle instance started at the boot, as ps counts a process's time from its start.
    EXPECT_EQ(a.head.PerfTime - idle_start(a), 5000 * 10000000LL) << c.what;
    EXPECT_EQ(b.head.PerfTime - idle_start(b), (5000 + c.since_boot) * 10000000LL) << c.what;
  }
}

}  // namespace
