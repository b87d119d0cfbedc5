// sel_execute of "SUM(X)" WHERE "Y > 5 AND NAME LIKE 'disk_%'" over 10,000 rows: the first call
// (which parses) and cached calls, beside a plain loop that reads the same row texts.
// allocs_per_call counts every heap allocation of a call (of the cached calls once warm: the
// first cached call is left out), allocs_per_row the same per row.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_main.h"
#include "bench_allocations.h"
#include "coll_chain.h"
#include "coll_rows.h"
#include "coll_seams.h"
#include "curs.h"
#include "jmbif.h"
#include "jmbsqlz.h"

namespace {

constexpr int kRows = 10000;
const char kList[] = "SUM(X)";
const char kWhere[] = "Y > 5 AND NAME LIKE 'disk_%'";

columns* add(curs* cursor, const char* name, int16_t type, int16_t length, int32_t* offset) {
  auto* col = new_record<columns>();
  std::strcpy(col->col_name, name);
  col->name_len = static_cast<int16_t>(std::strlen(name));
  col->data_type = type;
  col->col_length = length;
  col->offset = *offset;
  *offset += length;
  append_record(&cursor->column_list, col);
  return col;
}

curs* make_cursor() {
  curs* cursor = new_cursor();
  std::strcpy(cursor->cur_name, "B");
  make_single_version(cursor);
  int32_t offset = 0;
  add(cursor, "X", 2, 8, &offset);
  add(cursor, "Y", 2, 8, &offset);
  add(cursor, "NAME", 1, 16, &offset);
  cursor->length = static_cast<uint32_t>(offset);
  for (int i = 0; i < kRows; ++i) {
    cursor_row* row = new_cursor_row(cursor->length);
    std::memset(row->text, ' ', cursor->length);
    std::string x = std::to_string(i % 100);
    std::string y = std::to_string(i % 10);
    std::string name = i % 3 == 0 ? "disk_" + std::to_string(i) : "mem_" + std::to_string(i);
    std::memcpy(row->text, x.data(), x.size());
    std::memcpy(row->text + 8, y.data(), y.size());
    std::memcpy(row->text + 16, name.data(), name.size());
    append_row(cursor, row);
  }
  cursor->current_row = cursor->last_row;
  append_record(&cursor_list, cursor);
  return cursor;
}

void count_allocations(benchmark::State& state, long allocations) {
  if (!BENCH_COUNTS_ALLOCATIONS) return;
  auto calls = static_cast<double>(state.iterations());
  state.counters["allocs_per_call"] = static_cast<double>(allocations) / calls;
  state.counters["allocs_per_row"] = static_cast<double>(allocations) / calls / kRows;
}

void BM_SelectFirstCall(benchmark::State& state) {
  del_cur();
  make_cursor();
  long allocations = 0;
  for (auto _ : state) {
    long before = bench::allocations();
    TERM_TABLE* memory = nullptr;
    sel_begin(memory);
    int32_t sum = 0;
    benchmark::DoNotOptimize(sel_execute(kList, "B", &sum, kWhere, SEL_TARGET_INTEGER));
    sel_end(&memory);
    free_term_memory(&memory);
    sel_detail::forget_parsed();
    allocations += bench::allocations() - before;
  }
  count_allocations(state, allocations);
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(kRows) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  del_cur();
}

void BM_SelectCached(benchmark::State& state) {
  del_cur();
  make_cursor();
  TERM_TABLE* memory = nullptr;
  sel_begin(memory);
  int32_t sum = 0;
  sel_execute(kList, "B", &sum, kWhere, SEL_TARGET_INTEGER);
  sel_execute(kList, "B", &sum, kWhere, SEL_TARGET_INTEGER);
  long before = bench::allocations();
  for (auto _ : state)
    benchmark::DoNotOptimize(sel_execute(kList, "B", &sum, kWhere, SEL_TARGET_INTEGER));
  count_allocations(state, bench::allocations() - before);
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(kRows) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["sum"] = sum;
  sel_end(&memory);
  free_term_memory(&memory);
  sel_detail::forget_parsed();
  drop_free_result_terms();
  del_cur();
}

void BM_PlainLoop(benchmark::State& state) {
  del_cur();
  curs* cursor = make_cursor();
  int64_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (cursor_row* row = cursor->first_row; row != nullptr; row = row->next) {
      const long y = std::strtol(row->text + 8, nullptr, 10);
      if (y > 5 && std::strncmp(row->text + 16, "disk_", 5) == 0 && row->text[21] != ' ')
        sum += std::strtol(row->text, nullptr, 10);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(kRows) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["sum"] = static_cast<double>(sum);
  del_cur();
}

BENCHMARK(BM_SelectFirstCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCH_MAIN();
