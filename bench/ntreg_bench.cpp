// The performance-counter reader: one counter value by key (a fresh block query each time)
// and a whole refresh of the built-in title map, through fixture performance data shaped like
// SQL Server's own: 40 objects of 50 counters, the built-in map's objects among them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "jmbntreg.h"
#include "jmbutf8.h"
#include "jmbutil.h"
#include "jut.h"

namespace {

std::string work_dir;

// The built-in map's SQL Server and Agent objects with their counters, then objects of our
// own, each filled up to 50 counters; the databases object has 10 instances.
std::string shaped_fixture() {
  std::string text = "service MSSQLSERVER 2000 19998\nservice SQLSERVERAGENT 20000 20998\n";
  DWORD server = 2000, agent = 20000;
  int objects = 0;
  auto add_object = [&](const std::string& title, std::vector<std::string> counters) {
    bool is_agent = title.rfind("SQLAgent", 0) == 0;
    DWORD& next = is_agent ? agent : server;
    bool instances = title == "SQLServer:Databases";
    text += "object " + std::to_string(next) + " \"" + title + "\"";
    if (instances) {
      text += " instances";
      for (int i = 0; i < 10; ++i) text += " \"db" + std::to_string(i) + "\"";
    }
    text += "\n";
    next += 2;
    for (size_t i = counters.size(); i < 50; ++i) counters.push_back("Filler " + std::to_string(i));
    for (const std::string& c : counters) {
      text += "counter " + std::to_string(next) + " \"" + c + "\" 65792 8";
      for (int i = 0; i < (instances ? 10 : 1); ++i) {
        text += ' ';
        text += std::to_string(next * 7 + i);
      }
      text += "\n";
      next += 2;
    }
    ++objects;
  };
  std::string title;
  std::vector<std::string> counters;
  for (int i = 30; i < NTREG_BUILTIN_ROWS; ++i) {
    std::u16string key(ntreg_builtin_titles[i].key);
    std::string t = utf16_to_utf8(ntreg_builtin_titles[i].title);
    if (key.back() == u'\\') {
      if (!title.empty()) add_object(title, counters);
      title = t;
      counters.clear();
    } else {
      counters.push_back(t);
    }
  }
  add_object(title, counters);
  for (int n = 0; objects < 40; ++n) add_object("SQLServer:Other " + std::to_string(n), {});
  return text;
}

bool set_up() {
  if (!work_dir.empty()) return true;
  char tmpl[] = "/tmp/ntregbench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  work_dir = tmpl;
  static std::string out = work_dir;
  env_vars.out = out.c_str();
  open_output_file("ntreg_bench.out");
  std::ofstream(work_dir + "/shaped.perf") << shaped_fixture();
  jut::set_env("JSV_PERF_SOURCE", "file:" + work_dir + "/shaped.perf");
  ntreg::detail::reset_provider();
  return true;
}

void BM_GetCounterValueFixture(benchmark::State& state) {
  if (!set_up() || ntreg_init_indexes() != 0) {
    state.SkipWithError("no fixture performance data");
    return;
  }
  int64_t value = 0;
  for (auto _ : state) {
    value = GetCounterValue(u"SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT");
    benchmark::DoNotOptimize(value);
  }
  if (value == NTREG_NO_VALUE) state.SkipWithError("the counter has no value");
}
BENCHMARK(BM_GetCounterValueFixture)->Unit(benchmark::kMicrosecond);

void BM_RefreshBuiltinMapFixture(benchmark::State& state) {
  if (!set_up()) {
    state.SkipWithError("no fixture performance data");
    return;
  }
  DWORD matched = 0;
  for (auto _ : state) {
    ntreg_cleanup(1);
    if (ntreg_init_indexes() != 0) state.SkipWithError("refresh failed");
    matched = gsT2N.dwTitleLastIdx;
  }
  state.counters["matched"] = matched;
}
BENCHMARK(BM_RefreshBuiltinMapFixture)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  close_output_file();
  if (!work_dir.empty()) std::filesystem::remove_all(work_dir);
  return 0;
}
