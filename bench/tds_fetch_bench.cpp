// Reading the counter view's recorded answer (10,000 rows of 5 columns: three nchar(128), a
// bigint and an int) through the ODBC layer and FreeTDS, from the recorded-answer server:
//   BM_LayerFetch    DoSQL and process_row_results on one open connection, per pass;
//   BM_LayerProcess  a whole process of this program with --once: connect, one pass, exit;
//   BM_IsqlProcess   a whole process of unixODBC's isql on the same answer, rows to /dev/null.
// The server and a private driver registry are set up by the program itself.
//   tds_fetch_bench [benchmark flags]
//   tds_fetch_bench --once PORT    (one pass against a running server, for timing from outside)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_process.h"
#include "jsvutil.h"
#include "jut.h"
#include "recorded_server.h"

namespace {

// A password for the bench's own server only.
constexpr const char* kPassword = "Bench-Pw-3";
constexpr const char* kQuery =
    "select object_name, counter_name, instance_name, cntr_value, cntr_type "
    "from sys.dm_os_performance_counters";

std::string work_dir;
std::unique_ptr<tds_recorded::RecordedServer> server;
dbx_login login{};
dbx* d = nullptr;

// The driver registry and FreeTDS settings of this process and its children.
void use_private_drivers() {
  char tmpl[] = "/tmp/tdsbench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  work_dir = tmpl;
  std::ofstream(work_dir + "/odbcinst.ini")
      << "[FreeTDS]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n";
  std::ofstream(work_dir + "/freetds.conf") << "[global]\n";
  std::ofstream(work_dir + "/query.sql") << kQuery << "\n";
  jut::set_env("ODBCSYSINI", work_dir);
  jut::set_env("FREETDSCONF", work_dir + "/freetds.conf");
  jut::set_env("LC_ALL", "C.UTF-8");
}

void point_layer_at(const std::string& port) {
  jut::set_env("JSV_ODBC_DRIVER", "FreeTDS");
  jut::set_env("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
  jut::set_env("COLL_PORT", port);
  dbaccess::detail::reset_settings();
  dbx_login_set(login.user, "sa");
  dbx_login_set(login.password, kPassword);
  dbx_login_set(login.server, "127.0.0.1");
}

// One pass: the rows read, or -1.
int one_pass() {
  if (DoSQL(d, kQuery) != 0) return -1;
  int rc = process_row_results(d, nullptr, "counters");
  int rows = rc == 0 && d->current != nullptr ? d->current->maxNumRows : -1;
  freeDBresults(&d, 'a');
  return rows;
}

bool start_server() {
  if (server) return server->ok();
  server = std::make_unique<tds_recorded::RecordedServer>(tds_recorded::ServerOptions{
      std::string(JMB_TDS_FIXTURES) + "/counters.tds", kPassword, 3600, {}});
  if (!server->ok()) return false;
  point_layer_at(std::to_string(server->port()));
  return true;
}

void BM_LayerFetch(benchmark::State& state) {
  if (!start_server()) {
    state.SkipWithError("the recorded-answer server did not start");
    return;
  }
  if (d == nullptr) {
    d = init_dbx_env(&login);
    if (connect_to_server(d) != 0) {
      state.SkipWithError("cannot connect through FreeTDS");
      return;
    }
  }
  int rows = 0;
  for (auto _ : state) rows = one_pass();
  if (rows != 10000) state.SkipWithError("the answer did not come back whole");
  state.counters["rows"] = rows;
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_LayerFetch)->Unit(benchmark::kMillisecond);

// Whole processes; their peak memory is best taken from outside (/usr/bin/time -v): a child
// started by posix_spawn reports the parent's resident size as its own until it executes.
void run_process_bench(benchmark::State& state, const std::vector<std::string>& args,
                       const std::string& input) {
  if (!start_server()) {
    state.SkipWithError("the recorded-answer server did not start");
    return;
  }
  for (auto _ : state) {
    if (bench::run_child(args, input) != 0) {
      state.SkipWithError("the child failed");
      return;
    }
  }
}

std::string port_text() { return start_server() ? std::to_string(server->port()) : "0"; }

void BM_LayerProcess(benchmark::State& state) {
  run_process_bench(state, {"/proc/self/exe", "--once", port_text()}, "");
}
BENCHMARK(BM_LayerProcess)->Unit(benchmark::kMillisecond);

void BM_IsqlProcess(benchmark::State& state) {
  std::string connection = "DRIVER={FreeTDS};SERVER=127.0.0.1;Port=" + port_text() +
                           ";UID=sa;PWD=" + kPassword + ";TDS_Version=7.4;Encryption=off";
  run_process_bench(state, {"isql", "-k", connection, "-b", "-d,"}, work_dir + "/query.sql");
}
BENCHMARK(BM_IsqlProcess)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  setlocale(LC_ALL, "C.UTF-8");
  if (argc == 3 && std::string(argv[1]) == "--once") {
    // Uses the driver settings its parent set up.
    point_layer_at(argv[2]);
    d = init_dbx_env(&login);
    int rows = connect_to_server(d) == 0 ? one_pass() : -1;
    clean_up_dbx(d, 0);
    freeDBresults(&d, 'x');
    printf("rows %d\n", rows);
    return rows == 10000 ? 0 : 1;
  }
  use_private_drivers();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (d != nullptr) {
    clean_up_dbx(d, 0);
    freeDBresults(&d, 'x');
  }
  server.reset();
  if (!work_dir.empty()) {
    for (const char* f : {"/odbcinst.ini", "/freetds.conf", "/query.sql"}) unlink((work_dir + f).c_str());
    rmdir(work_dir.c_str());
  }
  return 0;
}
