// One collection of a 10,000-row cursor (prep_l_fetch: the statement run, every row merged
// into the cursor, the run's post-processing) beside the raw fetch of the same statement on
// the same connection (DoSQL and process_row_results), from a SQLite file, in rounds of:
//   raw        the layer alone;
//   plain      the five result columns merged;
//   computed   the same with a decode on one column and a math column.
// rows_per_s is the rows fetched (and merged) per second of this thread's CPU time, a median
// over the rounds; allocs_per_row counts every heap allocation of the process (malloc,
// calloc, realloc and so operator new) per row. The table at the end gives each collection's
// time against the raw fetch of the same round and the allocations the merge adds per row
// (the merge itself should add one, the kept row).
//   coll_fetch_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_allocations.h"
#include "bench_odbc.h"
#include "bench_process.h"
#include "coll_chain.h"
#include "coll_compute.h"
#include "coll_decode.h"
#include "coll_edit.h"
#include "coll_fetch.h"
#include "coll_rows.h"
#include "coll_seams.h"
#include "jmbcoll.h"
#include "curs.h"
#include "distrib.h"
#include "jmbjsv.h"
#include "jmbutil.h"
#include "jsvutil.h"
#include "jut.h"

namespace {

constexpr int kRows = bench::kFetchRows;
constexpr char kStamp[] = "20261214120000";

std::string g_work_dir;
distrib g_process;

// One kind of fetch: its thread CPU seconds per round and its allocations.
struct Kind {
  const char* name;
  const char* target;  // its time against the raw fetch's, at most
  curs* cursor;        // null for the raw fetch
  std::vector<double> seconds;
  std::vector<double> ratios;  // to the raw fetch of the same round
  long allocations = 0;
};

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool connect() {
  std::memset(&g_process, 0, sizeof g_process);
  std::strcpy(g_process.distrib_name, "collector");
  std::memcpy(g_process.last_status, "GOOD", 5);
  dbx_login_set(g_process.login.user, "bench");
  dbx_login_set(g_process.login.server, "HOST1");
  collector_process = &g_process;
  conn_state = 1;
  db_connected = 0;
  jut::set_env("JSV_ODBC_DRIVER", "SQLite3");
  jut::set_env("JSV_ODBC_EXTRA", "Database=" + g_work_dir + "/bench.db");
  return connect_to_SqlServer(&g_process) == 0 && g_process.login.connection != nullptr;
}

bool make_table() {
  dbx* d = g_process.login.connection;
  for (const std::string& sql : bench::fetch_table_sql("sqlite")) {
    if (DoSQL(d, sql.c_str()) != 0) return false;
    process_row_results(d, nullptr, sql.c_str());
    freeDBresults(&d, 'a');
  }
  return true;
}

void add_column(curs* cursor, const char* name, int16_t type, int16_t length) {
  auto* col = new_record<columns>();
  std::strcpy(col->col_name, name);
  col->name_len = static_cast<int16_t>(std::strlen(name));
  col->data_type = type;
  col->typed = 1;
  col->col_length = length;
  col->send_length = type == 2 ? length : 0;
  append_record(&cursor->column_list, col);
}

// The cursor of the statement; with computed, "id" has a decode and "twice" is a math column.
curs* make_cursor(bool computed) {
  curs* cursor = new_cursor();
  std::strcpy(cursor->cur_name, computed ? "COMPUTED" : "PLAIN");
  std::memcpy(cursor->last_time, FRESH_LAST_TIME, sizeof FRESH_LAST_TIME);
  cursor->hold = 'N';
  make_single_version(cursor);
  add_column(cursor, "id", 2, 10);
  add_column(cursor, "name", 1, 40);
  add_column(cursor, "note", 1, 300);
  add_column(cursor, "amount", 2, 20);
  add_column(cursor, "stamp", 1, 19);
  if (computed) add_column(cursor, "twice", 2, 12);
  number_columns(cursor);
  size_t length = std::strlen(bench::kFetchQuery);
  auto* text = static_cast<select_text*>(MEM_ALLOC(sizeof(select_text) + length));
  text->length = static_cast<int16_t>(length + 1);
  std::memcpy(text->text, bench::kFetchQuery, length + 1);
  cursor->s_ptr = text;
  append_record(&cursor_list, cursor);
  if (computed) {
    if (parse_decode(cursor, "id > 5000 , 'HIGH'") != 0 || edit_decodes() != 0) return nullptr;
    if (parse_math(cursor, "decimal 2 twice amount * 2") != 0 || edit_maths() != 0)
      return nullptr;
  }
  return cursor;
}

// The raw fetch: the rows read, or -1.
int raw_fetch() {
  dbx* d = g_process.login.connection;
  int rows = -1;
  if (DoSQL(d, bench::kFetchQuery) == 0 &&
      process_row_results(d, nullptr, bench::kFetchQuery) == 0 && d->dbList != nullptr)
    rows = d->dbList->rowsUsed;
  freeDBresults(&d, 'a');
  return rows;
}

// One collection of the cursor: the rows merged, or -1.
int collect(curs* cursor) {
  int32_t total = 0;
  int status = prep_l_fetch(cursor, kStamp, &total);
  return status == 0 ? total : -1;
}

std::vector<Kind> g_kinds;

// Each round runs every kind once, in an order that turns from round to round, so that a
// change of the machine's load meets all of them alike; the time is this thread's CPU time.
void BM_Rounds(benchmark::State& state) {
  g_kinds.clear();
  g_kinds.push_back({"raw", "-", nullptr, {}, {}});
  g_kinds.push_back({"plain", "1.25", nullptr, {}, {}});
  g_kinds.push_back({"computed", "1.50", nullptr, {}, {}});
  // Both cursors stay in the list; each is run by itself.
  del_cur();
  g_kinds[1].cursor = make_cursor(false);
  g_kinds[2].cursor = make_cursor(true);
  if (g_kinds[1].cursor == nullptr || g_kinds[2].cursor == nullptr) {
    state.SkipWithError("the cursor's decode or math was refused");
    return;
  }
  size_t round = 0;
  for (auto _ : state) {
    double spent[3] = {};
    for (size_t i = 0; i < g_kinds.size(); ++i) {
      Kind& kind = g_kinds[(round + i) % g_kinds.size()];
      long before = bench::allocations();
      double started = thread_seconds();
      int rows = kind.cursor != nullptr ? collect(kind.cursor) : raw_fetch();
      double seconds = thread_seconds() - started;
      kind.allocations += bench::allocations() - before;
      if (rows != kRows) {
        state.SkipWithError(kind.cursor != nullptr ? "the collection failed"
                                                   : "the raw fetch did not read every row");
        return;
      }
      if (kind.cursor != nullptr) delete_rows(kind.cursor);
      spent[&kind - g_kinds.data()] = seconds;
      kind.seconds.push_back(seconds);
    }
    for (size_t k = 0; k < g_kinds.size(); ++k) g_kinds[k].ratios.push_back(spent[k] / spent[0]);
    state.SetIterationTime(spent[0] + spent[1] + spent[2]);
    ++round;
  }
  auto rows = static_cast<double>(kRows) * static_cast<double>(state.iterations());
  for (const Kind& kind : g_kinds) {
    state.counters[std::string(kind.name) + "_rows_per_s"] = kRows / median(kind.seconds);
    if (BENCH_COUNTS_ALLOCATIONS)
      state.counters[std::string(kind.name) + "_allocs_per_row"] =
          static_cast<double>(kind.allocations) / rows;
  }
  del_cur();
}

void print_table(long rounds) {
  if (g_kinds.empty() || g_kinds[0].seconds.empty()) return;
  auto rows = static_cast<double>(kRows) * static_cast<double>(rounds);
  double raw_allocations = static_cast<double>(g_kinds[0].allocations) / rows;
  printf("\nthread CPU time, medians of %ld rounds; vs raw = median of the rounds' ratios\n",
         rounds);
  printf("%-10s %12s %12s %9s %8s %12s\n", "fetch", "ms / 10,000", "rows / s", "vs raw",
         "target", "allocs/row");
  for (const Kind& kind : g_kinds) {
    double seconds = median(kind.seconds);
    char allocations[48] = "not counted";
    if (BENCH_COUNTS_ALLOCATIONS) {
      double per_row = static_cast<double>(kind.allocations) / rows;
      if (kind.cursor == nullptr)
        std::snprintf(allocations, sizeof allocations, "%.2f", per_row);
      else
        std::snprintf(allocations, sizeof allocations, "+%.2f", per_row - raw_allocations);
    }
    printf("%-10s %12.2f %12.0f %9.2f %8s %12s\n", kind.name, seconds * 1e3, kRows / seconds,
           median(kind.ratios), kind.target, allocations);
  }
  bench::print_load_average();
}

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  setlocale(LC_ALL, "C.UTF-8");
  g_work_dir = bench::use_private_odbc_drivers();
  if (g_work_dir.empty()) return 2;
  work_buff = static_cast<char*>(MEM_ALLOC(sizeof_work_buff));
  if (!connect() || !make_table()) {
    fprintf(stderr, "cannot connect to or fill %s/bench.db\n", g_work_dir.c_str());
    return 2;
  }
  constexpr long kRounds = 15;
  benchmark::RegisterBenchmark("BM_Rounds", BM_Rounds)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kRounds);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  print_table(kRounds);
  release_connection(1);
  if (g_process.login.connection != nullptr) freeDBresults(&g_process.login.connection, 'x');
  collector_process = nullptr;
  MEM_FREE(work_buff);
  work_buff = nullptr;
  for (const char* f : {"/bench.db", "/odbcinst.ini", "/odbc.ini"})
    unlink((g_work_dir + f).c_str());
  rmdir(g_work_dir.c_str());
  return 0;
}
