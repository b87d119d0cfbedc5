// Reading 10,000 rows of five columns (integer, two varchars, double, timestamp) through the
// ODBC layer, as whole processes beside unixODBC's isql on the same query, from a SQLite file
// and from PostgreSQL:
//   first query       a process that connects, runs the query once and ends;
//   each later query  from a process that runs it six times: (six - one) / 5;
//   peak memory       the largest resident size of the process.
// Each round runs ours and isql with one query, then ours and isql with six; each figure is
// the median over the rounds, and its ratio the median of the rounds' ratios. The rows and a
// private driver registry are set up by child processes of this program (--setup), so that
// this process stays small: a child's peak starts from its parent's size at the start.
//   odbc_fetch_bench [--pg STATE_DIR] [benchmark flags]
//       STATE_DIR: a cluster of scripts/pg-fixture.sh (default $JMB_ODBC_PG_STATE); without
//       one the PostgreSQL figures are left out.
//   odbc_fetch_bench --once sqlite|pg COUNT   (one process's work, for timing from outside;
//       reads the settings that the benchmark puts in its environment)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_odbc.h"
#include "bench_process.h"
#include "jsvutil.h"
#include "jut.h"

namespace {

constexpr int kRows = bench::kFetchRows;
constexpr const char* kQuery = bench::kFetchQuery;

// What a child needs, passed through its environment.
struct Database {
  const char* key;  // "sqlite" or "pg"
  std::string isql_connection;
};

std::string env(const char* name) { return jut::get_env(name).value_or(""); }

// ---------------------------------------------------------------------------------------------
// Child side: connect through the layer, run the query, report.

dbx_login login{};

dbx* connect_layer(const std::string& key) {
  jut::set_env("JSV_ODBC_DRIVER", key == "pg" ? "PostgreSQL" : "SQLite3");
  jut::set_env("JSV_ODBC_EXTRA", env("BENCH_ODBC_EXTRA"));
  jut::unset_env("COLL_PORT");
  dbx_login_set(login.user, key == "pg" ? "postgres" : "bench");
  dbx_login_set(login.password, key == "pg" ? env("BENCH_PG_PASSWORD").c_str() : "NONE");
  dbx_login_set(login.server, "127.0.0.1");
  dbx* d = init_dbx_env(&login);
  if (connect_to_server(d) != 0) {
    freeDBresults(&d, 'x');
    return nullptr;
  }
  return d;
}

// One pass: the rows read, or -1.
int one_pass(dbx* d, const char* sql) {
  if (DoSQL(d, sql) != 0) return -1;
  int rc = process_row_results(d, nullptr, "bench");
  int rows = rc == 0 && d->current != nullptr ? d->current->maxNumRows : -1;
  freeDBresults(&d, 'a');
  return rows;
}

int run_once(const std::string& key, int count) {
  dbx* d = connect_layer(key);
  if (d == nullptr) return 2;
  int bad = 0;
  for (int i = 0; i < count; ++i) bad += one_pass(d, kQuery) != kRows;
  clean_up_dbx(d, 0);
  freeDBresults(&d, 'x');
  return bad == 0 ? 0 : 1;
}

int run_setup(const std::string& key) {
  dbx* d = connect_layer(key);
  if (d == nullptr) return 2;
  int bad = 0;
  for (const std::string& s : bench::fetch_table_sql(key)) {
    if (DoSQL(d, s.c_str()) != 0) ++bad;
    freeDBresults(&d, 'a');
  }
  bad += one_pass(d, kQuery) != kRows;
  clean_up_dbx(d, 0);
  freeDBresults(&d, 'x');
  return bad == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Parent side.

std::string work_dir;
std::vector<Database> databases;

struct Outcome {
  bool ok;
  double seconds;
  long peak_kb;
};

Outcome run_child(std::vector<std::string> args, const std::string& input) {
  bench::ChildRun r = bench::run_quiet_child(std::move(args), input);
  return {r.started && r.exit_code == 0, r.seconds, r.peak_kb};
}

std::string self_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "/proc/self/exe";
}

std::string query_file(int count) {
  std::string path = work_dir + "/query" + std::to_string(count) + ".sql";
  std::ofstream out(path);
  for (int i = 0; i < count; ++i) out << kQuery << "\n";
  return path;
}

// Environment of the children for one database.
void point_children_at(const Database& db) {
  if (std::string(db.key) == "pg") {
    jut::set_env("BENCH_ODBC_EXTRA", env("BENCH_PG_EXTRA"));
  } else {
    jut::set_env("BENCH_ODBC_EXTRA", "Database=" + work_dir + "/bench.db");
  }
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Medians of one database's pairs, for the closing table.
struct Figures {
  double first = 0, first_isql = 0, first_ratio = 0;  // seconds; ratio of the pairs
  double later = 0, later_isql = 0, later_ratio = 0;  // seconds of one later query
  double peak = 0, peak_isql = 0, peak_ratio = 0;     // KiB, of the one-query processes
  double peak6 = 0, peak6_isql = 0;                   // KiB, of the six-query processes
};
std::map<std::string, Figures> figures;

// Each iteration runs ours and isql with one query, then ours and isql with six.
void BM_Processes(benchmark::State& state, const Database* db) {
  point_children_at(*db);
  std::string self = self_path(), one = query_file(1), six = query_file(6);
  std::vector<double> first[3], later[3], peak[3], peak6[2];
  for (auto _ : state) {
    Outcome a1 = run_child({self, "--once", db->key, "1"}, "");
    Outcome b1 = run_child({"isql", "-k", db->isql_connection, "-b", "-d,"}, one);
    Outcome a6 = run_child({self, "--once", db->key, "6"}, "");
    Outcome b6 = run_child({"isql", "-k", db->isql_connection, "-b", "-d,"}, six);
    if (!a1.ok || !b1.ok || !a6.ok || !b6.ok) {
      state.SkipWithError(!a1.ok || !a6.ok ? "the layer's process failed" : "isql failed");
      return;
    }
    state.SetIterationTime(a1.seconds);
    double later_a = (a6.seconds - a1.seconds) / 5, later_b = (b6.seconds - b1.seconds) / 5;
    first[0].push_back(a1.seconds);
    first[1].push_back(b1.seconds);
    first[2].push_back(a1.seconds / b1.seconds);
    later[0].push_back(later_a);
    later[1].push_back(later_b);
    if (later_b > 0) later[2].push_back(later_a / later_b);
    peak[0].push_back(static_cast<double>(a1.peak_kb));
    peak[1].push_back(static_cast<double>(b1.peak_kb));
    peak[2].push_back(static_cast<double>(a1.peak_kb) / static_cast<double>(b1.peak_kb));
    peak6[0].push_back(static_cast<double>(a6.peak_kb));
    peak6[1].push_back(static_cast<double>(b6.peak_kb));
  }
  Figures f{median(first[0]), median(first[1]), median(first[2]),
            median(later[0]), median(later[1]), median(later[2]),
            median(peak[0]),  median(peak[1]),  median(peak[2]),
            median(peak6[0]), median(peak6[1])};
  figures[db->key] = f;
  state.counters["isql_ms"] = f.first_isql * 1e3;
  state.counters["ratio"] = f.first_ratio;
  state.counters["peak_kb"] = f.peak;
  state.counters["isql_peak_kb"] = f.peak_isql;
}

void print_table() {
  printf("\nwhole processes, medians; ratio = median of (ours / isql) over the pairs\n");
  printf("%-7s %-18s %12s %12s %7s %7s\n", "data", "figure", "ours", "isql", "ratio", "target");
  for (const Database& db : databases) {
    auto it = figures.find(db.key);
    if (it == figures.end()) continue;
    const Figures& f = it->second;
    printf("%-7s %-18s %9.1f ms %9.1f ms %7.2f %7s\n", db.key, "first query", f.first * 1e3,
           f.first_isql * 1e3, f.first_ratio, "1.2x");
    printf("%-7s %-18s %9.1f ms %9.1f ms %7.2f %7s\n", db.key, "each later query",
           f.later * 1e3, f.later_isql * 1e3, f.later_ratio, "-");
    printf("%-7s %-18s %9.0f KB %9.0f KB %7.2f %7s\n", db.key, "peak memory", f.peak,
           f.peak_isql, f.peak_ratio, "1.5x");
    printf("%-7s %-18s %9.0f KB %9.0f KB %7.2f %7s\n", db.key, "peak, six queries", f.peak6,
           f.peak6_isql, f.peak6_isql > 0 ? f.peak6 / f.peak6_isql : 0.0, "1.5x");
  }
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);
  double loads[3] = {0, 0, 0};
  if (getloadavg(loads, 3) == 3)
    printf("load average %.2f %.2f %.2f, %ld processors; this process %ld KB (a child's floor)\n",
           loads[0], loads[1], loads[2], sysconf(_SC_NPROCESSORS_ONLN), self.ru_maxrss);
}

void use_private_drivers() {
  work_dir = bench::use_private_odbc_drivers();
  if (work_dir.empty()) abort();
}

// The fixture cluster's port and password, from its state directory.
bool read_pg_state(const std::string& dir) {
  std::ifstream in(dir + "/env");
  std::string line, port, password;
  while (std::getline(in, line)) {
    if (line.rfind("PGPORT=", 0) == 0) port = line.substr(7);
    if (line.rfind("PGPASSWORD=", 0) == 0) password = line.substr(11);
  }
  if (port.empty() || password.empty()) return false;
  std::string extra = "Servername=127.0.0.1;Port=" + port + ";Database=postgres";
  jut::set_env("BENCH_PG_EXTRA", extra);
  jut::set_env("BENCH_PG_PASSWORD", password);
  databases.push_back(
      {"pg", "DRIVER={PostgreSQL};" + extra + ";UID=postgres;PWD={" + password + "}"});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv, "[--pg STATE_DIR]");
  setlocale(LC_ALL, "C.UTF-8");
  if (argc == 4 && std::string(argv[1]) == "--once") return run_once(argv[2], atoi(argv[3]));
  if (argc == 3 && std::string(argv[1]) == "--setup") return run_setup(argv[2]);

  std::string pg_state = env("JMB_ODBC_PG_STATE");
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--pg" && i + 1 < argc)
      pg_state = argv[++i];
    else
      args.push_back(argv[i]);
  }
  use_private_drivers();
  databases.push_back({"sqlite", "DRIVER={SQLite3};Database=" + work_dir + "/bench.db"});
  if (pg_state.empty() || !read_pg_state(pg_state))
    fprintf(stderr, "no PostgreSQL cluster (--pg STATE_DIR): its figures are left out\n");
  std::string self = self_path();
  for (auto it = databases.begin(); it != databases.end();) {
    point_children_at(*it);
    if (!run_child({self, "--setup", it->key}, "").ok) {
      fprintf(stderr, "cannot set up the rows in %s: its figures are left out\n", it->key);
      it = databases.erase(it);
    } else {
      ++it;
    }
  }
  for (const Database& db : databases) {
    std::string name = std::string("BM_Processes/") + db.key;
    benchmark::RegisterBenchmark(name.c_str(), BM_Processes, &db)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(9);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  print_table();
  for (const char* f : {"/bench.db", "/odbcinst.ini", "/odbc.ini", "/query1.sql", "/query6.sql"})
    unlink((work_dir + f).c_str());
  rmdir(work_dir.c_str());
  return 0;
}
