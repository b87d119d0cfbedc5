// The performance-counter reader: one counter value by key (a fresh block query each time)
// and whole refreshes of the built-in title map, through two providers of the same data,
// shaped like SQL Server's own: 40 objects of 50 counters (2,000 rows), the built-in map's
// objects among them. The fixture provider builds blocks in memory; the counter view's
// statements go through FreeTDS to the recorded-answer server.
#include <benchmark/benchmark.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "jmbntreg.h"
#include "jut.h"
#include "ntreg_shape.h"

namespace {

constexpr char16_t kHitRatio[] = u"SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT";

std::unique_ptr<ntreg_bench::WorkDir> work;
bool using_view = false;

// Each provider starts from nothing: no map, no title file, its own index file.
bool use_provider(bool view) {
  if (!work) {
    work = std::make_unique<ntreg_bench::WorkDir>();
    if (!work->ok()) return false;
    std::vector<ntreg_bench::ShapedObject> objects = ntreg_bench::shaped_objects();
    work->Write("shaped.perf", ntreg_bench::fixture_text(objects));
    work->Write("shaped.tds", ntreg_bench::answer_text(objects));
  }
  if (view && using_view) return true;
  ntreg_cleanup(2);
  if (view) {
    if (!work->ServeView(work->path() + "/shaped.tds")) return false;
  } else {
    jut::set_env("JSV_PERF_SOURCE", "file:" + work->path() + "/shaped.perf");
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
  bench::answer_help(argc, argv);
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  work.reset();
  return 0;
}
