// Cost of one message line: formatted, masked and written to the message file under the
// instance's log mutex (in-process lock plus lock file), with and without other threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "jmbutil.h"

namespace {

void open_bench_log() {
  static bool opened = false;
  if (opened) return;
  opened = true;
  static std::string dir = "/tmp/log_write_bench." + std::to_string(getpid());
  std::string run = dir + "/run";
  setenv("JMB_RUN_DIR", run.c_str(), 1);
  setenv("COLL_WRAPLINES", "0", 1);
  setenv("COLL_NUMOUTBAK", "0", 1);
  std::string cmd = "mkdir -p " + run;
  if (system(cmd.c_str()) != 0) abort();
  env_vars.out = dir.c_str();
  if (!open_output_file("bench.out")) abort();
}

void BM_WriteLog(benchmark::State& state) {
  open_bench_log();
  for (auto _ : state)
    benchmark::DoNotOptimize(write_log('i', "bch0001", "line %d of the benchmark %s\n",
                                       static_cast<int>(state.iterations()), "text"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLog)->Threads(1)->Threads(4)->UseRealTime();

void BM_WriteLogAt(benchmark::State& state) {
  open_bench_log();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        WRITE_LOG_AT("i", "bch0002", "line %d with position\n", static_cast<int>(state.iterations())));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLogAt);

void BM_DroppedTraceLine(benchmark::State& state) {
  open_bench_log();
  for (auto _ : state) benchmark::DoNotOptimize(write_log('h', "bch0003", "never %d\n", 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DroppedTraceLine);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  close_output_file();
  std::string cmd = "rm -rf /tmp/log_write_bench." + std::to_string(getpid());
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
