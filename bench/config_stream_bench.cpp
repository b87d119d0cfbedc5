// The configuration stream's parser and writer over one instance whose section holds from
// 1,000 to 64,000 entries (a stream of up to about 2 MB): the time per entry should stay
// flat; one that grows with the entries points at a step that walks the section for each.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_main.h"
#include "jcf_config.h"
#include "jcf_stream.h"

namespace {

std::string stream_of(int entries) {
  std::string text = "[instance INST1]\n[section DBSETTINGS]\n";
  for (int i = 0; i < entries; ++i)
    text += "db_key_" + std::to_string(i) + "=a value of some length, " + std::to_string(i) + "\n";
  return text;
}

void BM_ParseOneSection(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const JCF::String text(stream_of(entries).c_str());
  for (auto _ : state) {
    JCF::AgentConfig config;
    bool parsed = JCF::ConfigParser::parseConfigFromStream(text, config);
    benchmark::DoNotOptimize(parsed);
    if (!parsed) state.SkipWithError("the stream was refused");
  }
  state.SetComplexityN(entries);
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_ParseOneSection)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_WriteOneSection(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  JCF::AgentConfig config;
  if (!JCF::ConfigParser::parseConfigFromStream(JCF::String(stream_of(entries).c_str()), config))
    state.SkipWithError("the stream was refused");
  for (auto _ : state) {
    JCF::String out;
    bool written = JCF::ConfigWriter(false).writeStream(config, out);
    benchmark::DoNotOptimize(written);
  }
  state.SetComplexityN(entries);
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_WriteOneSection)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
