// The collection file's parser over a generated file of 200 cursors of 15 columns each, with
// schedules, windows, clauses, decodes, maths, column exits and loads: the time of one parse
// with the resolution of its loads, and the memory its cursors hold (the growth of the heap's
// bytes in use). A parse above 100 ms points at a step that
// grows with the square of the cursors. Beside it, a file whose one statement of 50 MB in
// lines of one character the reader refuses: the time, and the growth of the process's peak
// resident size while it is read (run it alone, --benchmark_filter=Refused, for a true peak).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_main.h"
#include "coll_decode.h"
#include "coll_parse.h"
#include "curs.h"
#include "jmbstr.h"
#include "jmbutil.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (its allocator is not the one mallinfo2 reports on).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes the heap holds for the program now.
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

constexpr int kCursors = 200;
constexpr int kColumns = 15;

std::string generated_file() {
  // The virtual cursor that every cursor loads into.
  std::string text =
      "cursor V;\nINSERT INTO VT (Y, Z) VALUES (:Y, :Z);\nvirtual;\n";
  for (int c = 0; c < kCursors; ++c) {
    std::string name = "C";
    name += std::to_string(c);
    std::string cols, vars;
    for (int i = 0; i < kColumns; ++i) {
      std::string col = "COL" + std::to_string(i);
      cols += (i ? ", " : "") + col;
      vars += std::string(i ? ", " : "") + ":" + (i % 3 == 0 ? "INT!" : "") + col;
    }
    text += "cursor " + name + ";\nINSERT INTO dbo.T" + std::to_string(c) + " (" + cols +
            ")\n  VALUES (" + vars + ");\ninterval 60;\nlimit 100;\n" +
            "mon_fri_start 0800;\nmon_fri_end 1800;\ninsert_where COL1 > 0;\n" +
            "pre_cursor C0;\nin_list COL2 using L" + std::to_string(c) + ";\n" +
            "base C0 on COL0 -> COL3;\nset_len COL4 30;\nload COL5 -> V.Y;\n" +
            "load SUM COL9 -> V.Z where COL1 = 1 and < 9;\n" +
            "decode COL6 = 1 , 'one';\ndecode COL6 > 1 and < 10 , 'few';\n" +
            "decode COL7 NULL 'none';\nmath decimal 1 M" + std::to_string(c) +
            " ( COL10 + COL11 ) * 2;\ncolumn_exit COL8 SUBSTR ( 1 , 4 );\n" +
            "column_exit COL8 R_JUSTIFY;\n";
  }
  return text + "end;\n";
}

// A scratch directory that the collector's settings point at while a benchmark runs: its
// collection file written by the caller, its message file opened; all removed at the end.
class ScratchCollector {
 public:
  ScratchCollector() {
    char dir_template[] = "/tmp/coll_parse_bench.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return;
    dir_ = dir_template;
    env_vars.version = str_dup("JSV");
    env_vars.home = str_dup(dir_.c_str());
    env_vars.ctl_home = str_dup(dir_.c_str());
    env_vars.out = str_dup(dir_.c_str());
    open_output_file("col.out");
    product_code(0);
  }
  ~ScratchCollector() {
    if (dir_.empty()) return;
    free_cursor_list();
    close_output_file();
    for (const char** text :
         {&env_vars.version, &env_vars.home, &env_vars.ctl_home, &env_vars.out}) {
      MEM_FREE(const_cast<char*>(*text));
      *text = nullptr;
    }
    std::filesystem::remove_all(dir_);
  }
  ScratchCollector(const ScratchCollector&) = delete;
  ScratchCollector& operator=(const ScratchCollector&) = delete;

  bool made() const { return !dir_.empty(); }
  std::string collection_file() const { return dir_ + "/jsvcoll.ctl"; }

 private:
  std::string dir_;
};

void BM_ParseCollectionFile(benchmark::State& state) {
  ScratchCollector scratch;
  if (!scratch.made()) {
    state.SkipWithError("no scratch directory");
    return;
  }
  std::ofstream(scratch.collection_file()) << generated_file();
  size_t held = 0;
  for (auto _ : state) {
    free_cursor_list();
    size_t before = heap_in_use();
    if (parse_collect_ctl() != 0 || edit_loads() != 0) {
      state.SkipWithError("the generated file did not parse");
      break;
    }
    held = heap_in_use() - before;
  }
  state.counters["cursors"] = kCursors;
  state.counters["held_kb"] = static_cast<double>(held) / 1024.0;
}
BENCHMARK(BM_ParseCollectionFile)->Unit(benchmark::kMillisecond);

constexpr size_t kRefusedBytes = 50u << 20;

// The process's peak resident size so far, in kB.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ParseRefusedLongStatement(benchmark::State& state) {
  ScratchCollector scratch;
  if (!scratch.made()) {
    state.SkipWithError("no scratch directory");
    return;
  }
  {
    std::ofstream file(scratch.collection_file());
    file << "cursor C1;\nINSERT INTO T (A) VALUES (:A);\ninsert_select SELECT A FROM T WHERE\n";
    std::string block;  // 1 MB of lines of one character
    for (int i = 0; i < (1 << 19); ++i) block += "a\n";
    for (size_t written = 0; written < kRefusedBytes; written += block.size()) file << block;
    file << ";\nend;\n";
  }
  long before = peak_rss_kb();
  for (auto _ : state) {
    free_cursor_list();
    if (parse_collect_ctl() == 0) {
      state.SkipWithError("the statement over the limit was taken");
      break;
    }
  }
  state.counters["peak_growth_mb"] = static_cast<double>(peak_rss_kb() - before) / 1024.0;
  state.counters["statement_mb"] = static_cast<double>(kRefusedBytes >> 20);
}
BENCHMARK(BM_ParseRefusedLongStatement)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCH_MAIN();
