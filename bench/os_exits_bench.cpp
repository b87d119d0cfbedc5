// The operating-system exit's sources under load:
//   BM_OsProviderBlocks  one block of the Process and Thread objects of this machine's
//                        provider, with 2,000 extra threads of this process alive;
//   BM_PsThreads         ps -eLo pid,tid,comm,time in the same state;
//   BM_JsvsrvcTen        jsvsrvc -V 9 over ten service entries of a private settings store.
//   os_exits_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_process.h"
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
