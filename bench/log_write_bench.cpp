// Cost of one message line: formatted, masked and written to the message file under the
// instance's log mutex, beside fprintf of the same line to a file of the same directory, in the
// same run: each line goes to the file in one write whose result is checked, so levels I and T
// stand against fprintf and fflush of the line, and plain fprintf (left in the stream's buffer)
// shows what that write costs. The repetitions of all the figures are interleaved, and the
// closing table gives each figure's median beside its baseline with their ratio.
//   log_write_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_process.h"
#include "jmbutil.h"

namespace {

std::string bench_dir = "/tmp/log_write_bench." + std::to_string(getpid());
FILE* plain = nullptr;  // the baseline's file

void open_bench_log() {
  static bool opened = false;
  if (opened) return;
  opened = true;
  std::string run = bench_dir + "/run";
  setenv("JMB_RUN_DIR", run.c_str(), 1);
  setenv("COLL_WRAPLINES", "0", 1);
  setenv("COLL_NUMOUTBAK", "0", 1);
  std::string cmd = "mkdir -p " + run;
  if (system(cmd.c_str()) != 0) abort();
  env_vars.out = bench_dir.c_str();
  if (!open_output_file("bench.out")) abort();
  plain = fopen((bench_dir + "/plain.out").c_str(), "w");
  if (!plain) abort();
}

// The baseline: the bytes that write_log puts in the file for the same line.
void plain_line(benchmark::State& state, bool flush) {
  open_bench_log();
  char now[16];
  hhmmss_text(now);
  long tid = static_cast<long>(syscall(SYS_gettid));
  for (auto _ : state) {
    benchmark::DoNotOptimize(fprintf(plain, "BCH0001I (%s) (%ld)line %d of the benchmark %s\n",
                                     now, tid, static_cast<int>(state.iterations()), "text"));
    if (flush) fflush(plain);
  }
  state.SetItemsProcessed(state.iterations());
}

void log_line(benchmark::State& state, char level) {
  open_bench_log();
  for (auto _ : state)
    benchmark::DoNotOptimize(write_log(level, "bch0001", "line %d of the benchmark %s\n",
                                       static_cast<int>(state.iterations()), "text"));
  state.SetItemsProcessed(state.iterations());
}

void BM_Fprintf(benchmark::State& state) { plain_line(state, false); }
void BM_FprintfFflush(benchmark::State& state) { plain_line(state, true); }
void BM_WriteLogI(benchmark::State& state) { log_line(state, 'i'); }
void BM_WriteLogT(benchmark::State& state) { log_line(state, 't'); }
BENCHMARK(BM_Fprintf)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_WriteLogI)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_FprintfFflush)->UseRealTime();
BENCHMARK(BM_WriteLogT)->UseRealTime();

void BM_WriteLogAt(benchmark::State& state) {
  open_bench_log();
  for (auto _ : state)
    benchmark::DoNotOptimize(WRITE_LOG_AT("i", "bch0002", "line %d with position\n",
                                          static_cast<int>(state.iterations())));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLogAt)->UseRealTime();

void BM_DroppedTraceLine(benchmark::State& state) {
  open_bench_log();
  for (auto _ : state) benchmark::DoNotOptimize(write_log('h', "bch0003", "never %d\n", 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DroppedTraceLine)->UseRealTime();

// Keeps the wall and processor time of one iteration of every repetition for the closing
// table. On a busy machine the wall time carries the waits for a processor; the processor
// time of one thread does not.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
      auto n = static_cast<double>(run.iterations);
      wall_[run.run_name.str()].push_back(run.real_accumulated_time / n);
      cpu_[run.run_name.str()].push_back(run.cpu_accumulated_time / n);
    }
  }
  // Median seconds per line, 0 when the figure did not run.
  double Wall(const std::string& name) const { return median(wall_, name); }
  double Cpu(const std::string& name) const { return median(cpu_, name); }
  size_t Count(const std::string& name) const {
    auto it = wall_.find(name);
    return it == wall_.end() ? 0 : it->second.size();
  }

 private:
  using Times = std::map<std::string, std::vector<double>>;
  static double median(const Times& times, const std::string& name) {
    auto it = times.find(name);
    if (it == times.end() || it->second.empty()) return 0;
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  }
  Times wall_, cpu_;
};

void print_table(const TableReporter& r) {
  struct Row {
    const char* what;
    const char* ours;
    const char* base_name;
    const char* base;
    double target;  // 0: none (a figure for scale, or threads taking turns through the fair lock)
  } rows[] = {
      {"level I", "BM_WriteLogI/real_time/threads:1", "fprintf+fflush",
       "BM_FprintfFflush/real_time", 1.5},
      {"level I", "BM_WriteLogI/real_time/threads:1", "fprintf",
       "BM_Fprintf/real_time/threads:1", 0},
      {"level I, 4 threads", "BM_WriteLogI/real_time/threads:4", "fprintf, 4 threads",
       "BM_Fprintf/real_time/threads:4", 0},
      {"level T", "BM_WriteLogT/real_time", "fprintf+fflush", "BM_FprintfFflush/real_time", 1.5},
  };
  printf("\nmedians per line: wall ns (processor ns)\n");
  printf("%-19s %16s   %-19s %16s %6s %6s %7s %5s\n", "line", "ns", "baseline", "ns", "ratio",
         "(cpu)", "target", "reps");
  for (const Row& row : rows) {
    double ours = r.Wall(row.ours), base = r.Wall(row.base);
    double ours_cpu = r.Cpu(row.ours), base_cpu = r.Cpu(row.base);
    if (ours <= 0 || base <= 0 || ours_cpu <= 0 || base_cpu <= 0) continue;
    char target[16] = "-";
    if (row.target > 0) snprintf(target, sizeof target, "%.1fx", row.target);
    printf("%-19s %7.0f (%6.0f)   %-19s %7.0f (%6.0f) %6.2f (%4.2f) %7s %5zu\n", row.what,
           ours * 1e9, ours_cpu * 1e9, row.base_name, base * 1e9, base_cpu * 1e9, ours / base,
           ours_cpu / base_cpu, target, r.Count(row.ours));
  }
  bench::print_load_average();
}

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  // Interleaved repetitions unless the caller says otherwise: a ratio of two figures measured
  // minutes apart on a busy machine says little.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=7";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (int i = 1; i < argc; ++i)
    given |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  if (!given) {
    args.insert(args.begin() + 1, reps.data());
    args.insert(args.begin() + 2, interleave.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_table(reporter);
  close_output_file();
  if (plain) fclose(plain);
  std::string cmd = "rm -rf " + bench_dir;
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
