// The operating-system exit's sources under load:
//   BM_OsProviderBlocks  one block of the Process and Thread objects of this machine's
//                        provider, with 2,000 extra threads of this process alive;
//   BM_PsThreads         ps -eLo pid,tid,comm,time in the same state;
//   BM_JsvsrvcTen        jsvsrvc -V 9 over ten service entries of a private settings store;
//   BM_DiskQuery/N       the disk query of a directory (its figures and its mount point) on
//                        the last of N mounts that a child makes in a mount namespace of its
//                        own, gone with it (0: the mounts as they are; N is skipped where no
//                        namespace can be made).
//   os_exits_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_process.h"
#include "disk.h"
#include "perf_data.h"
#include "services.h"

namespace {

constexpr int kExtraThreads = 2000;

std::mutex g_lock;
std::condition_variable g_wake;
bool g_stop = false;
std::vector<pthread_t> g_threads;
std::string g_store_dir;  // the private settings store of BM_JsvsrvcTen

void* wait_for_stop(void*) {
  std::unique_lock<std::mutex> hold(g_lock);
  g_wake.wait(hold, [] { return g_stop; });
  return nullptr;
}

void start_threads() {
  if (!g_threads.empty()) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  for (int i = 0; i < kExtraThreads; ++i) {
    pthread_t t;
    if (pthread_create(&t, &attr, wait_for_stop, nullptr) == 0) g_threads.push_back(t);
  }
  pthread_attr_destroy(&attr);
}

void stop_threads() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_stop = true;
  }
  g_wake.notify_all();
  for (pthread_t t : g_threads) pthread_join(t, nullptr);
}

// The child of BM_DiskQuery: makes its mounts, then times one query per byte it reads and
// writes the seconds back (-1: the mounts could not be made).
[[noreturn]] void disk_query_child(const std::string& dir, int mounts, int in, int out) {
  std::string target = dir;
  bool made = true;
  if (mounts > 0) {
    made = unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("bench", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
    for (int i = 0; made && i < mounts; ++i) {
      target = dir + "/" + std::to_string(i);
      made = mkdir(target.c_str(), 0700) == 0 &&
             mount("bench", target.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
  }
  char command;
  while (read(in, &command, 1) == 1) {
    double seconds = -1;
    win::DiskSpace space;
    auto start = std::chrono::steady_clock::now();
    // Beside the mounts, the query must name the last of them.
    if (made && win::disk_space(target, &space) && (mounts == 0 || space.mount == target))
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (write(out, &seconds, sizeof seconds) != sizeof seconds) break;
  }
  _exit(0);
}

void BM_DiskQuery(benchmark::State& state) {
  int mounts = static_cast<int>(state.range(0));
  char dir_template[] = "/tmp/os_exits_disk.XXXXXX";
  std::string dir = mkdtemp(dir_template);
  int ask[2], answer[2];
  if (pipe(ask) != 0 || pipe(answer) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    close(ask[1]);
    close(answer[0]);
    disk_query_child(dir, mounts, ask[0], answer[1]);
  }
  bench::end_on_stop(child);
  close(ask[0]);
  close(answer[1]);
  for (auto _ : state) {
    double seconds = -1;
    if (write(ask[1], "q", 1) != 1 || read(answer[0], &seconds, sizeof seconds) != sizeof seconds ||
        seconds < 0) {
      state.SkipWithError("this host lets no mount namespace be made, or the query failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  close(ask[1]);
  close(answer[0]);
  waitpid(child, nullptr, 0);
  bench::reaped(child);
  rmdir(dir.c_str());
  state.counters["mounts"] = mounts;
}
// Before the others start their threads: the child of a process of one thread.
BENCHMARK(BM_DiskQuery)->Arg(0)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_OsProviderBlocks(benchmark::State& state) {
  start_threads();
  auto provider = perfdata::make_os_provider();
  std::vector<BYTE> buffer(64u << 20);
  size_t bytes = 0;
  for (auto _ : state) {
    DWORD size = static_cast<DWORD>(buffer.size());
    // Process and Thread in one block, as PSS asks for them.
    if (provider->QueryBlock("2 14", buffer.data(), &size) != 0) state.SkipWithError("query failed");
    bytes += size;
  }
  state.counters["threads_started"] = static_cast<double>(g_threads.size());
  state.counters["block_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OsProviderBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PsThreads(benchmark::State& state) {
  start_threads();
  for (auto _ : state) {
    if (bench::run_child({"ps", "-eLo", "pid,tid,comm,time"}, "") != 0) state.SkipWithError("ps failed");
  }
}
BENCHMARK(BM_PsThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JsvsrvcTen(benchmark::State& state) {
  // One store for every run: the settings store keeps the first one it opened.
  if (g_store_dir.empty()) {
    char dir_template[] = "/tmp/os_exits_bench.XXXXXX";
    g_store_dir = mkdtemp(dir_template);
  }
  const std::string& dir = g_store_dir;
  std::filesystem::create_directories(dir + "/registry");
  std::filesystem::create_directories(dir + "/run");
  setenv("JMB_REGISTRY_ROOT", (dir + "/registry").c_str(), 1);
  setenv("JMB_RUN_DIR", (dir + "/run").c_str(), 1);
  SC_HANDLE manager = nullptr;
  OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS, &manager);
  for (const char* name : {"MSSQLServer", "SQLServerAgent", "msftesql", "MSSQLServerOLAPService",
                           "MsDtsServer", "SQLBrowser", "MSSQLServerADHelper", "SQLWriter", "MSDTC",
                           "ReportServer"}) {
    SC_HANDLE made = nullptr;
    LONG rc = CreateServiceA(manager, name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                   SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "/usr/bin/true", nullptr, nullptr,
                   nullptr, nullptr, nullptr, &made);
    if (rc != 0 && rc != win::ERROR_SERVICE_EXISTS) state.SkipWithError(("CreateServiceA gave " + std::to_string(rc)).c_str());
    CloseServiceHandle(made);
  }
  CloseServiceHandle(manager);
  std::string program = std::string(JMB_BIN_DIR) + "/jsvsrvc";
  long peak = 0;
  for (auto _ : state) {
    bench::ChildRun r = bench::run_quiet_child({program, "-S", "srv", "-V", "9"}, "");
    if (!r.started || r.exit_code != 0) {
      state.SkipWithError(("jsvsrvc ended with " + std::to_string(r.exit_code)).c_str());
      break;
    }
    peak = std::max(peak, r.peak_kb);
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_JsvsrvcTen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  stop_threads();
  if (!g_store_dir.empty()) std::filesystem::remove_all(g_store_dir);
  benchmark::Shutdown();
  return 0;
}
