// The collector answering its agent: `jsvcoll -console` on the instance fixture and a SQLite
// database, this process its agent over the exchange. Measured: the round trip of a kept
// 100-row cursor and of a demand cursor, requests 1.5 s apart (the collector waits in "get"
// when each arrives), beside a plain exchange round trip of the same size between two
// processes of the exchange's test peer in the same run; the difference is the collector's
// own share (goal under 1 ms for the kept cursor). Back-to-back requests are reported too:
// an answered request ends the collector's pass, so the next waits for the pass's sleep.
// Memory: the collector's peak (VmHWM) after start-up with the shipped control files (goal at
// most 30 MB), and its resident size over 200 runs of its interval cursors (no growth over
// the second half).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_exchange.h"
#include "bench_main.h"
#include "bench_odbc.h"
#include "bench_process.h"
#include "bench_programs.h"
#include "instance_fixture.h"
#include "jmbchan.h"
#include "jmbcomm.h"
#include "jmbutil.h"
#include "jut.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPace = 1500ms;
constexpr int kTrips = 8;

// The cursors measured and the plain answer of the same size.
struct Request {
  const char* label;
  const char* cursor;
  const char* numrow;
  const char* lenrow;
};
constexpr Request kRequests[] = {{"kept 100 rows", "KEPT100", "100", "24"},
                                 {"demand, 1 row", "STALE0", "1", "4"}};

// One agent trip; its time in microseconds, or -1 with the anchor's error.
double trip_us(ipc_anchor* anchor, const char* name, int32_t expected_rows, std::string* error) {
  auto start = Clock::now();
  auto* answer = static_cast<curs_list*>(JMBCOMM("get", anchor, name));
  double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (answer == nullptr || answer->numrow != expected_rows) {
    *error = std::string(name) + ": " + anchor->error_text + " rows " +
             std::to_string(answer ? answer->numrow : -1);
    return -1;
  }
  return us;
}

// The plain exchange: this program again, as the agent of an exchange test peer of its own
// server id, prints the microseconds of each paced trip.
int plain_agent(const char* numrow, const char* lenrow) {
  load_env_vars(&env_vars);
  JMBCOMM("initsm");
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  anchor->parms[0] = const_cast<char*>(numrow);
  anchor->parms[1] = const_cast<char*>(lenrow);
  std::string error;
  trip_us(anchor, "ROWS", std::atoi(numrow), &error);  // the first trip finds no buffer to reuse
  for (int i = 0; i < kTrips; ++i) {
    std::this_thread::sleep_for(kPace);
    double us = trip_us(anchor, "ROWS", std::atoi(numrow), &error);
    std::printf("%.1f\n", us);
  }
  anchor->parms[0] = anchor->parms[1] = nullptr;
  JMBCOMM("get", anchor, "SHUTDOWN");
  JMBCOMM("term", anchor);
  JMBCOMM("shut", nullptr);
  return 0;
}

std::vector<double> plain_trips(const Request& r) {
  std::string server = std::string("P").append(std::to_string(getpid()));
  setenv("COLL_VERSION", "JSV", 1);
  setenv("COLL_SERVERID", server.c_str(), 1);
  std::string dir = bench::program_dir();
  pid_t peer = bench::spawn({dir + "/exchange_peer", "collector", "--idle-exit", "120"});
  std::string out = "/tmp/coll_serve_bench_plain_" + std::to_string(getpid());
  pid_t agent = bench::spawn({dir + "/coll_serve_bench", "--plain-agent", r.numrow, r.lenrow}, out);
  bench::end_on_stop(peer);
  bench::end_on_stop(agent);
  bench::remove_exchange_on_stop("JSV", server.c_str());
  waitpid(agent, nullptr, 0);
  waitpid(peer, nullptr, 0);
  bench::reaped(agent);
  bench::reaped(peer);
  std::vector<double> trips;
  std::ifstream in(out);
  for (double us; in >> us;) trips.push_back(us);
  std::remove(out.c_str());
  return trips;
}

void fill_database(const std::string& path) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  std::string sql =
      "create table counter (n integer); insert into counter values (7);"
      "create table kept (id integer, name varchar(20)); insert into kept values (1, 'row 1')";
  for (int i = 2; i <= 100; ++i) sql += ", (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')";
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A collector of the test control files on its own instance, and this process its agent.
struct Served {
  std::unique_ptr<coll_test::Instance> instance;
  std::unique_ptr<coll_test::CollectorProcess> collector;
  ipc_anchor* anchor = nullptr;

  Served(const std::string& procs, const std::string& db, const char* wait_timeout,
         int kept_interval = 60) {
    coll_test::InstanceOptions options;
    options.server_id = std::string("C").append(std::to_string(getpid()));
    instance = std::make_unique<coll_test::Instance>(options);
    instance->SetSetting("COLL_WAIT_TIMEOUT", wait_timeout);
    std::string own = instance->home() + "/" + options.server_id + "_jsv";
    coll_test::Instance::WriteFile(own + "proc.ctl", procs);
    std::string cursors = file_text(std::string(COLL_TEST_CTL_DIR) + "/jsvcoll.ctl");
    std::string kept = "INSERT INTO kept (id, name) VALUES (:INT!id, :name^20);\ninterval 60;";
    size_t at = cursors.find(kept);
    if (at != std::string::npos)
      cursors.replace(at + kept.size() - 3, 2, std::to_string(kept_interval));
    coll_test::Instance::WriteFile(own + "coll.ctl", cursors);
    coll_test::Env env = {{"ODBCSYSINI", std::getenv("ODBCSYSINI") ? std::getenv("ODBCSYSINI") : ""},
                          {"JSV_ODBC_DRIVER", "SQLite3"},
                          {"JSV_ODBC_EXTRA", "Database=" + db}};
    collector = instance->StartConsole(env);
    bench::end_on_stop(collector->pid());
    bench::remove_exchange_on_stop("JSV", options.server_id.c_str());
    if (!collector->WaitForText(instance->message_file(), "Start collecting.", 120s)) return;
    setenv("COLL_VERSION", "JSV", 1);
    setenv("COLL_SERVERID", options.server_id.c_str(), 1);
    setenv("WAIT_TIMEOUT", "60", 1);
    load_env_vars(&env_vars);
    JMBCOMM("initsm");
    anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  }
  ~Served() {
    if (anchor != nullptr) {
      JMBCOMM("get", anchor, "SHUTDOWN");
      JMBCOMM("term", anchor);
    }
    collector->WaitExit(30s);
    bench::reaped(collector->pid());
    JMBCOMM("shut", nullptr);
  }
};

std::string g_db;
const char kProcesses[] =
    "process collector;\ntype local;\ninterval 60;\nsleep 1;\nprocess evx;\ntype local;\n"
    "interval 1;\nend;\n";

void BM_ServedRequest(benchmark::State& state, const Request& r, bool paced) {
  std::vector<double> plain = paced ? plain_trips(r) : std::vector<double>{};
  // The collector's default wait for a request: a request 1.5 s after the last answer finds
  // it waiting.
  Served served(kProcesses, g_db, "5");
  if (served.anchor == nullptr) {
    state.SkipWithError("the collector did not start collecting");
    return;
  }
  std::string error;
  trip_us(served.anchor, r.cursor, std::atoi(r.numrow), &error);  // first run and buffers
  std::vector<double> trips;
  for (auto _ : state) {
    if (paced) std::this_thread::sleep_for(kPace);
    double us = trip_us(served.anchor, r.cursor, std::atoi(r.numrow), &error);
    if (us < 0) {
      state.SkipWithError(error.c_str());
      break;
    }
    trips.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  state.counters["median_us"] = bench::median(trips);
  state.counters["max_us"] = trips.empty() ? 0 : *std::max_element(trips.begin(), trips.end());
  if (paced) {
    state.counters["plain_median_us"] = bench::median(plain);
    state.counters["collector_share_us"] = bench::median(trips) - bench::median(plain);
  }
  state.counters["collector_peak_kb"] =
      static_cast<double>(bench::status_kb(served.collector->pid(), "VmHWM:"));
}

void BM_StartUpPeakShippedFiles(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) {
    coll_test::Instance instance;
    auto collector = instance.StartConsole();
    if (!collector->WaitForText(instance.message_file(), "Start collecting.", 120s)) {
      state.SkipWithError("the collector did not start collecting");
      break;
    }
    std::this_thread::sleep_for(2s);
    peak = std::max(peak, bench::status_kb(collector->pid(), "VmHWM:"));
    collector->Signal(SIGINT);
    collector->WaitExit(30s);
  }
  state.counters["peak_kb"] = static_cast<double>(peak);
}

// 200 runs of the interval cursors, one a second: the resident size at the middle and at the
// end (counted by the kept cursor's samples in its status image).
void BM_IntervalRunsResident(benchmark::State& state) {
  const char procs[] =
      "process collector;\ntype local;\ninterval 1;\nsleep 1;\nprocess evx;\ntype local;\n"
      "interval 1;\nend;\n";
  for (auto _ : state) {
    // Passes that wait a second for a request: the interval runs come one a second.
    Served served(procs, g_db, "1", 1);
    if (served.anchor == nullptr) {
      state.SkipWithError("the collector did not start collecting");
      return;
    }
    auto samples = [&]() -> int {
      auto* status = static_cast<curs_list*>(JMBCOMM("get", served.anchor, "C-STATUS"));
      for (int32_t i = 0; status != nullptr && i < status->numrow; ++i)
        if (std::strncmp(row_at(status, i) + 4, "KEPT100", 9) == 0) {
          int32_t v;
          std::memcpy(&v, row_at(status, i) + 216, sizeof v);
          return v;
        }
      return -1;
    };
    long at_100 = -1, at_200 = -1, peak_100 = -1;
    auto deadline = Clock::now() + 900s;
    for (int n = samples(); n >= 0 && n < 200 && Clock::now() < deadline; n = samples()) {
      if (n >= 100 && at_100 < 0) {
        at_100 = bench::status_kb(served.collector->pid(), "VmRSS:");
        peak_100 = bench::status_kb(served.collector->pid(), "VmHWM:");
      }
      std::this_thread::sleep_for(2s);
    }
    at_200 = bench::status_kb(served.collector->pid(), "VmRSS:");
    state.counters["rss_kb_run100"] = static_cast<double>(at_100);
    state.counters["rss_kb_run200"] = static_cast<double>(at_200);
    state.counters["peak_kb_run100"] = static_cast<double>(peak_100);
    state.counters["peak_kb_run200"] =
        static_cast<double>(bench::status_kb(served.collector->pid(), "VmHWM:"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "--plain-agent") == 0) return plain_agent(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  std::string odbc_dir = bench::use_private_odbc_drivers();
  g_db = "/tmp/coll_serve_bench_" + std::to_string(getpid()) + ".db";
  fill_database(g_db);
  for (const Request& r : kRequests) {
    benchmark::RegisterBenchmark((std::string("BM_ServedRequest/paced/") + r.cursor).c_str(),
                                 BM_ServedRequest, r, true)
        ->Iterations(kTrips)->UseManualTime()->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BM_ServedRequest/back_to_back/KEPT100", BM_ServedRequest,
                               kRequests[0], false)
      ->Iterations(kTrips)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_StartUpPeakShippedFiles", BM_StartUpPeakShippedFiles)
      ->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_IntervalRunsResident", BM_IntervalRunsResident)
      ->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(g_db.c_str());
  if (!odbc_dir.empty()) std::system(("rm -rf '" + odbc_dir + "'").c_str());
  return 0;
}
