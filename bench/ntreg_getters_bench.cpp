// The counter getters through SQL Server's counter view, as the request library calls them
// (each after "-cintmptlfl default"), against the recorded-answer server through FreeTDS: the
// memory getter, whose 14 values each cost a fresh statement over the memory manager's rows,
// and "-dbspaceusage" of 50 databases, one statement over the databases object's rows (50
// counters of 50 databases, 2,500 rows) per database. The data are those of ntreg_bench, the
// databases object given 50 instances.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "jmbntreg.h"
#include "jmbutil.h"
#include "ntreg_shape.h"

namespace {

constexpr int kDatabases = 50;

std::unique_ptr<ntreg_bench::WorkDir> work;

bool serve() {
  if (work) return true;
  work = std::make_unique<ntreg_bench::WorkDir>();
  if (!work->ok()) return false;
  std::vector<ntreg_bench::ShapedObject> objects = ntreg_bench::shaped_objects();
  for (auto& o : objects) {
    if (o.title != "SQLServer:Databases") continue;
    for (int i = 0; i < kDatabases; ++i) o.instances.push_back("db" + std::to_string(100 + i));
  }
  std::string answers = work->Write("getters.tds", ntreg_bench::answer_text(objects));
  if (!work->ServeView(answers)) return false;
  ntreg::detail::reset_provider();
  return ntreg_command("-cintmptlfl", "default", nullptr) == 0;
}

// Statements over one object's rows that the server answered so far.
long object_statements() {
  long n = 0;
  for (const std::string& line : work->Journal()) {
    if (line.find("WHERE object_name") != std::string::npos) ++n;
  }
  return n;
}

// The process's peak resident set so far, in KiB.
double max_rss_kb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss);
}

// Standard output goes nowhere while it lives: "-dbspaceusage" prints its rows there.
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(STDOUT_FILENO)) {
    fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

void BM_MemoryGetterView(benchmark::State& state) {
  if (!serve()) {
    state.SkipWithError("no counter view");
    return;
  }
  long before = object_statements();
  std::string text;
  for (auto _ : state) {
    ntreg_command("-cintmptlfl", "default", nullptr);
    char* values = ntreg_get_memory_counters();
    text = values != nullptr ? values : "";
    mem_free(values, __FILE__, __LINE__, "bench");
  }
  state.counters["statements"] = benchmark::Counter(
      static_cast<double>(object_statements() - before), benchmark::Counter::kAvgIterations);
  state.counters["max_rss_kb"] = max_rss_kb();
  if (text.empty()) state.SkipWithError("the memory getter gave nothing");
}

void BM_DbspaceusageOf50View(benchmark::State& state) {
  if (!serve()) {
    state.SkipWithError("no counter view");
    return;
  }
  std::vector<std::string> words = {"-dbspaceusage"};
  for (int i = 0; i < kDatabases; ++i) words.push_back("db" + std::to_string(100 + i));
  std::vector<char*> list;
  for (std::string& w : words) list.push_back(w.data());
  long before = object_statements();
  int rc = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      ntreg_command("-cintmptlfl", "default", nullptr);
      rc = ntreg_run_argv(static_cast<int>(list.size()), list.data());
    }
  }
  state.counters["statements"] = benchmark::Counter(
      static_cast<double>(object_statements() - before), benchmark::Counter::kAvgIterations);
  state.counters["max_rss_kb"] = max_rss_kb();
  if (rc != 0) state.SkipWithError("-dbspaceusage failed");
}

BENCHMARK(BM_MemoryGetterView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbspaceusageOf50View)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  work.reset();
  return 0;
}
