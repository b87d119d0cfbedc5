// An idle collector in the foreground on the instance fixture: the time from its start to
// "Start collecting." (the fixture's SQL Server stand-in is running and ready, so no wait of
// the start-up's own), and its resident memory then and after a second of idling (VmRSS, and
// the peak VmHWM). Goal: at most 30 MB.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "bench_main.h"
#include "bench_process.h"
#include "instance_fixture.h"

namespace {

using namespace std::chrono_literals;

void BM_CollectorStartToCollecting(benchmark::State& state) {
  coll_test::Instance instance;
  long rss = 0, rss_idle = 0, peak = 0;
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    auto collector = instance.StartConsole();
    bool collecting = false;
    while (!collecting && std::chrono::steady_clock::now() - started < 120s) {
      collecting = coll_test::read_text_file(instance.message_file()).find("Start collecting.") !=
                   std::string::npos;
      if (!collecting) std::this_thread::sleep_for(1ms);
    }
    auto reached = std::chrono::steady_clock::now();
    if (!collecting) {
      state.SkipWithError("the collector did not start collecting");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(reached - started).count());
    rss = std::max(rss, bench::status_kb(collector->pid(), "VmRSS:"));
    std::this_thread::sleep_for(1s);
    rss_idle = std::max(rss_idle, bench::status_kb(collector->pid(), "VmRSS:"));
    peak = std::max(peak, bench::status_kb(collector->pid(), "VmHWM:"));
    collector->Signal(SIGINT);
    collector->WaitExit(30s);
  }
  state.counters["rss_kb"] = static_cast<double>(rss);
  state.counters["rss_idle_kb"] = static_cast<double>(rss_idle);
  state.counters["peak_kb"] = static_cast<double>(peak);
}
BENCHMARK(BM_CollectorStartToCollecting)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
