// The performance-counter reader: one counter value by key (a fresh block query each time)
// and whole refreshes of the built-in title map, through two providers of the same data,
// shaped like SQL Server's own: 40 objects of 50 counters (2,000 rows), the built-in map's
// objects among them. The fixture provider builds blocks in memory; the counter view's
// statements go through FreeTDS to the recorded-answer server.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "jmbntreg.h"
#include "jmbutf8.h"
#include "jmbutil.h"
#include "jut.h"
#include "recorded_server.h"

namespace {

constexpr const char* kPassword = "Bench-Pw-3";
constexpr char16_t kHitRatio[] = u"SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT";

struct ShapedObject {
  std::string title;
  std::vector<std::string> counters;
};

// The built-in map's SQL Server and Agent objects with their counters, then objects of our
// own, each filled up to 50 counters.
std::vector<ShapedObject> shaped_objects() {
  std::vector<ShapedObject> objects;
  for (int i = 30; i < NTREG_BUILTIN_ROWS; ++i) {
    std::u16string key(ntreg_builtin_titles[i].key);
    std::string title = utf16_to_utf8(ntreg_builtin_titles[i].title);
    if (key.back() == u'\\') {
      objects.push_back({title, {}});
    } else {
      objects.back().counters.push_back(title);
    }
  }
  for (int n = 0; objects.size() < 40; ++n) objects.push_back({"SQLServer:Other " + std::to_string(n), {}});
  for (auto& o : objects) {
    for (size_t i = o.counters.size(); i < 50; ++i) o.counters.push_back("Filler " + std::to_string(i));
  }
  return objects;
}

std::string fixture_text(const std::vector<ShapedObject>& objects) {
  std::string text = "service MSSQLSERVER 2000 19998\nservice SQLSERVERAGENT 20000 20998\n";
  DWORD server = 2000, agent = 20000;
  for (const auto& o : objects) {
    DWORD& next = o.title.rfind("SQLAgent", 0) == 0 ? agent : server;
    text += "object " + std::to_string(next) + " \"" + o.title + "\"\n";
    next += 2;
    for (const std::string& c : o.counters) {
      text += "counter " + std::to_string(next) + " \"" + c + "\" 65792 8 ";
      text += std::to_string(next * 7);
      text += '\n';
      next += 2;
    }
  }
  return text;
}

std::string answer_text(const std::vector<ShapedObject>& objects) {
  const std::string select =
      "SELECT object_name, counter_name, instance_name, cntr_value, cntr_type FROM "
      "sys.dm_os_performance_counters";
  const std::string columns =
      "  columns object_name nchar(128) not null, counter_name nchar(128) not null, "
      "instance_name nchar(128), cntr_value bigint not null, cntr_type int not null\n";
  auto rows = [&](const ShapedObject& o) {
    std::string text;
    for (size_t i = 0; i < o.counters.size(); ++i) {
      text += "  row '" + o.title + "', '" + o.counters[i] + "', NULL, ";
      text += std::to_string(6000000000LL + static_cast<long long>(i));
      text += ", 65792\n";
    }
    return text;
  };
  std::string text =
      "# source: hand-written, by the counter reader's benchmark, in the shape of SQL Server 2022 "
      "16.0.4135's sys.dm_os_performance_counters\nserver version 16.0.4135\nlogin user sa\n\n";
  text += "answer sql '" + select + "'\n" + columns;
  for (const auto& o : objects) text += rows(o);
  text += "end\n\n";
  for (const auto& o : objects) {
    text += "answer sql '" + select + " WHERE object_name = N''" + o.title + "'''\n" + columns;
    text += rows(o);
    text += "end\n\n";
  }
  return text;
}

std::string work_dir;
std::unique_ptr<tds_recorded::RecordedServer> server;
bool using_view = false;

bool make_work_dir() {
  if (!work_dir.empty()) return true;
  char tmpl[] = "/tmp/ntregbench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  work_dir = tmpl;
  static std::string out = work_dir;
  env_vars.out = out.c_str();
  open_output_file("ntreg_bench.out");
  std::vector<ShapedObject> objects = shaped_objects();
  std::ofstream(work_dir + "/shaped.perf") << fixture_text(objects);
  std::ofstream(work_dir + "/shaped.tds") << answer_text(objects);
  std::ofstream(work_dir + "/odbcinst.ini")
      << "[FreeTDS]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n";
  std::ofstream(work_dir + "/freetds.conf") << "[global]\n";
  jut::set_env("ODBCSYSINI", work_dir);
  jut::set_env("FREETDSCONF", work_dir + "/freetds.conf");
  return true;
}

// Each provider starts from nothing: no map, no title file, its own index file.
bool use_provider(bool view) {
  if (!make_work_dir()) return false;
  if (view == using_view && server) return true;
  ntreg_cleanup(2);
  if (view) {
    if (!server) {
      server = std::make_unique<tds_recorded::RecordedServer>(
          tds_recorded::ServerOptions{work_dir + "/shaped.tds", kPassword, 3600, {}});
      if (!server->ok()) return false;
    }
    jut::set_env("JSV_PERF_SOURCE", "sql");
    jut::set_env("JSV_ODBC_DRIVER", "FreeTDS");
    jut::set_env("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
    jut::set_env("COLL_PORT", std::to_string(server->port()));
    env_vars.serverid = "127.0.0.1";
    env_vars.logon = "sa";
    env_vars.password = kPassword;
  } else {
    jut::set_env("JSV_PERF_SOURCE", "file:" + work_dir + "/shaped.perf");
  }
  ntreg::detail::reset_provider();
  using_view = view;
  return true;
}

void value_by_key(benchmark::State& state, bool view) {
  if (!use_provider(view) || ntreg_init_indexes() != 0) {
    state.SkipWithError("no performance data");
    return;
  }
  int64_t value = 0;
  for (auto _ : state) {
    value = GetCounterValue(kHitRatio);
    benchmark::DoNotOptimize(value);
  }
  if (value == NTREG_NO_VALUE) state.SkipWithError("the counter has no value");
}

void refresh(benchmark::State& state, bool view, bool new_process) {
  if (!use_provider(view)) {
    state.SkipWithError("no performance data");
    return;
  }
  DWORD matched = 0;
  for (auto _ : state) {
    ntreg_cleanup(1);
    // A new process reads the view's names (and the index file) before its first refresh.
    if (new_process) ntreg::detail::reset_provider();
    if (ntreg_init_indexes() != 0) state.SkipWithError("refresh failed");
    matched = gsT2N.dwTitleLastIdx;
  }
  state.counters["matched"] = matched;
}

void BM_GetCounterValueFixture(benchmark::State& state) { value_by_key(state, false); }
void BM_RefreshBuiltinMapFixture(benchmark::State& state) { refresh(state, false, false); }
void BM_GetCounterValueView(benchmark::State& state) { value_by_key(state, true); }
void BM_RefreshBuiltinMapView(benchmark::State& state) { refresh(state, true, false); }
void BM_FirstRefreshInAProcessView(benchmark::State& state) { refresh(state, true, true); }

BENCHMARK(BM_GetCounterValueFixture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshBuiltinMapFixture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCounterValueView)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshBuiltinMapView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRefreshInAProcessView)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (server) server->Stop();
  close_output_file();
  if (!work_dir.empty()) std::filesystem::remove_all(work_dir);
  return 0;
}
