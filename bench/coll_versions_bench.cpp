// The choice of versions before a collection cycle over 200 cursors with two IF blocks each
// (four versions per cursor) and a decode: a cycle in which no cursor switches (the conditions
// only) and one in which one cursor switches (then the nine binding edits run for all cursors).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_main.h"
#include "bench_process.h"
#include "coll_parse.h"
#include "coll_rows.h"
#include "coll_seams.h"
#include "curs.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

constexpr int kCursors = 200;
constexpr int kWidth = 6;

std::string generated_file() {
  std::string text;
  for (int c = 0; c < kCursors; ++c) {
    text += "cursor C" + std::to_string(c) + ";\nINSERT INTO T (V, W, X) VALUES (:V, :W, :X);\n" +
            "decode X = 1 , 'one';\n" +
            "if V > 1;\ninterval 11;\nelse;\ninterval 12;\nendif;\nlimit 9;\n" +
            "if W > 1;\nclass 3;\nendif;\n";
  }
  return text + "end;\n";
}

// Each cursor's columns laid out and one current row with V and W.
void add_row(curs* c, const char* v) {
  int32_t offset = 0;
  for (columns* col = c->column_list; col != nullptr; col = col->next) {
    col->typed = 1;
    col->data_type = 2;
    col->col_length = kWidth;
    col->offset = offset;
    offset += kWidth;
  }
  c->length = static_cast<uint32_t>(offset);
  cursor_row* row = new_cursor_row(c->length);
  std::memset(row->text, ' ', c->length);
  std::memcpy(row->text, v, std::strlen(v));
  std::memcpy(row->text + kWidth, "5", 1);
  std::memcpy(row->text + 2 * kWidth, "1", 1);
  append_row(c, row);
  c->current_row = row;
}

struct Scratch {
  std::string dir;
  bool ok = false;
  Scratch() {
    char dir_template[] = "/tmp/coll_versions_bench.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return;
    dir = dir_template;
    std::ofstream(dir + "/jsvcoll.ctl") << generated_file();
    env_vars.version = str_dup("JSV");
    env_vars.home = str_dup(dir.c_str());
    env_vars.ctl_home = str_dup(dir.c_str());
    env_vars.out = str_dup(dir.c_str());
    open_output_file("col.out");
    product_code(0);
    ok = parse_collect_ctl() == 0;
    for (curs* c = cursor_list; c != nullptr; c = c->next) add_row(c, "5");
    ok = ok && select_cursor_versions("20261214101010") == 0;
  }
  ~Scratch() {
    del_cur();
    close_output_file();
    for (const char** text : {&env_vars.version, &env_vars.home, &env_vars.ctl_home, &env_vars.out}) {
      MEM_FREE(const_cast<char*>(*text));
      *text = nullptr;
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

void BM_SelectWithoutChange(benchmark::State& state) {
  Scratch scratch;
  if (!scratch.ok) {
    state.SkipWithError("the generated file did not parse");
    return;
  }
  for (auto _ : state)
    if (select_cursor_versions("20261214101020") != 0) state.SkipWithError("a choice failed");
  state.counters["cursors"] = kCursors;
}
BENCHMARK(BM_SelectWithoutChange)->Unit(benchmark::kMicrosecond);

void BM_SelectOneSwitch(benchmark::State& state) {
  Scratch scratch;
  if (!scratch.ok) {
    state.SkipWithError("the generated file did not parse");
    return;
  }
  // The first cursor's two versions each hold a row that chooses the other one, so every
  // cycle switches it.
  curs* first = cursor_list;
  std::memcpy(first->current_row->text, "0", 1);
  if (select_cursor_versions("20261214101020") != 0) state.SkipWithError("no first switch");
  add_row(first, "5");
  for (auto _ : state)
    if (select_cursor_versions("20261214101030") != 0) state.SkipWithError("a choice failed");
  state.counters["cursors"] = kCursors;
}
BENCHMARK(BM_SelectOneSwitch)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::print_load_average();
  return 0;
}
