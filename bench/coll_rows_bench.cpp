// Turning kept rows into what leaves the collector: make_row over 10,000 current rows in the
// JSVLRTS layout (six INT!, a TS!, two texts), and build_in_list_texts over 10,000 and 20,000
// rows. The closing note gives rows per second and, when odbc_fetch_bench sits beside this
// program, runs it and sets the formatting beside its fetch of 10,000 rows (SQLite, each later
// query): formatting must cost less than fetching the same rows, and the in_list build must
// grow linearly (its rows per second about equal at both sizes).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_main.h"
#include "coll_chain.h"
#include "coll_clauses.h"
#include "coll_hostmerge.h"
#include "coll_rows.h"
#include "coll_seams.h"
#include "curs.h"
#include "send_row.h"

namespace {

struct Column {
  const char* name;
  int16_t data_type;
  int16_t length;
  int16_t send_type;
};
// The JSVLRTS layout: six integers, the server start time, two texts.
const Column kLayout[] = {
    {"SAMPLENO", 2, 11, 1}, {"ROWNO", 2, 11, 1},  {"SPID", 2, 11, 1},
    {"BLOCKED", 2, 11, 1},  {"WAITTIME", 2, 11, 1}, {"CPU", 2, 11, 1},
    {"JSVV.SRVSTARTT", 1, 19, 3}, {"DBNAME", 1, 32, 0}, {"STATUS", 1, 30, 0},
};

curs* layout_cursor(const char* name, int rows) {
  curs* c = new_cursor();
  std::snprintf(c->cur_name, sizeof c->cur_name, "%s", name);
  make_single_version(c);
  int32_t offset = 0;
  for (const Column& k : kLayout) {
    auto* col = new_record<columns>();
    std::snprintf(col->col_name, sizeof col->col_name, "%s", k.name);
    col->name_len = static_cast<int16_t>(std::strlen(k.name));
    col->data_type = k.data_type;
    col->typed = 1;
    col->col_length = k.length;
    col->send_type = k.send_type;
    col->offset = offset;
    offset += k.length;
    append_record(&c->column_list, col);
  }
  c->length = static_cast<uint32_t>(offset);
  append_record(&cursor_list, c);
  for (int r = 0; r < rows; ++r) {
    cursor_row* row = new_cursor_row(c->length);
    char text[256];
    std::snprintf(text, sizeof text, "%11d%11d%11d%11d%11d%11d2011-12-26 02:58:05%-32s%-30s", r,
                  r % 50, 50 + r % 300, r % 7, r * 3, r * 11, ("db" + std::to_string(r % 40)).c_str(),
                  r % 2 ? "runnable" : "suspended");
    std::memcpy(row->text, text, c->length);
    append_row(c, row);
  }
  return c;
}

std::map<std::string, double> g_rows_per_second;

void BM_MakeRow(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  del_cur();
  curs* c = layout_cursor("JSVLRTS", rows);
  c->row_limit = 0;
  for (auto _ : state) {
    row_block* block = make_row(c);
    benchmark::DoNotOptimize(block);
    release_row_block(block);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  del_cur();
}

void BM_InListTexts(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  del_cur();
  curs* c = layout_cursor("LST", rows);
  auto* list = new_record<in_list>();
  std::strcpy(list->name, "DBS");
  std::strcpy(list->column, "DBNAME");
  list->col = c->column_list;
  while (std::strcmp(list->col->col_name, "DBNAME") != 0) list->col = list->col->next;
  append_record(&c->in_lists, list);
  for (auto _ : state) build_in_list_texts(c);
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  del_cur();
}

// The reporter that keeps the figures for the closing note.
class NoteReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("rows_per_s");
      if (it != run.counters.end()) g_rows_per_second[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string own_directory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string p(path);
  return p.substr(0, p.rfind('/'));
}

// The fetch of 10,000 rows by odbc_fetch_bench run now (SQLite, each later query), in rows
// per second; 0 when it is not there or gives no figure.
double fetch_rows_per_second() {
  std::string program = own_directory() + "/odbc_fetch_bench";
  if (access(program.c_str(), X_OK) != 0) return 0;
  FILE* out = popen((program + " 2>/dev/null").c_str(), "r");
  if (out == nullptr) return 0;
  char line[512];
  double ms = 0;
  while (std::fgets(line, sizeof line, out) != nullptr) {
    if (std::strncmp(line, "sqlite", 6) == 0 && std::strstr(line, "each later query") != nullptr)
      std::sscanf(std::strstr(line, "query") + 5, "%lf", &ms);
  }
  pclose(out);
  return ms > 0 ? 10000 / (ms / 1000) : 0;
}

void closing_note() {
  double make_row = g_rows_per_second["BM_MakeRow/10000"];
  double in10 = g_rows_per_second["BM_InListTexts/10000"];
  double in20 = g_rows_per_second["BM_InListTexts/20000"];
  std::printf("\nrows per second: make_row %.0f (10,000 rows, JSVLRTS layout); "
              "in_list %.0f (10,000), %.0f (20,000), ratio %.2f (1.00 is linear)\n",
              make_row, in10, in20, in10 > 0 ? in20 / in10 : 0.0);
  double fetch = fetch_rows_per_second();
  if (fetch > 0)
    std::printf("odbc_fetch_bench now: %.0f rows per second fetched (SQLite, each later query); "
                "formatting takes %.1f%% of the fetch's time for the same rows\n",
                fetch, make_row > 0 ? 100 * fetch / make_row : 0.0);
  else
    std::printf("odbc_fetch_bench not beside this program: no fetch figure\n");
}

}  // namespace

BENCHMARK(BM_MakeRow)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InListTexts)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  NoteReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  closing_note();
  return 0;
}
