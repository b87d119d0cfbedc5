// The framework's benchmarks share this: a table given as its attribute list and a routine
// that adds its sample's rows, and the framework's main loop on a thread of the benchmark
// program's own, answering on a socket in a fresh directory while the benchmarks run.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "client.h"
#include "jaf.h"
#include "jut.h"

namespace jaf_bench {

using AddRows = std::function<void(avix&)>;

class ListedTable : public avix {
 public:
  ListedTable(RequestDetail* r, ContextInfo* c, TableManager* m,
              const std::vector<AttributeInfo>& attributes, unsigned long row_size,
              unsigned long allocation, const AddRows& add_rows)
      : avix(r, c, m), attributes_(attributes), add_rows_(add_rows) {
    SetRowSize(row_size);
    SetAllocationDefault(allocation);
  }
  void TakeSample() override { add_rows_(*this); }
  int NumAttributes() override { return static_cast<int>(attributes_.size()); }
  unsigned long GetAttributeInfo(AttributeInfo* info, int index) override {
    if (index < 0 || index >= NumAttributes()) return JAF_STATUS_BAD_ATTRIBUTE_INDEX;
    *info = attributes_[static_cast<size_t>(index)];
    return 0;
  }

 private:
  const std::vector<AttributeInfo>& attributes_;
  const AddRows& add_rows_;
};

class ListedManager : public TableManager {
 public:
  ListedManager(const char* table, std::vector<AttributeInfo> attributes, unsigned long row_size,
                unsigned long allocation, AddRows add_rows)
      : TableManager("JSV", table), attributes_(std::move(attributes)), row_size_(row_size),
        allocation_(allocation), add_rows_(std::move(add_rows)) {}
  avix* CreateInstance(RequestDetail* r, ContextInfo* c) override {
    return new ListedTable(r, c, this, attributes_, row_size_, allocation_, add_rows_);
  }

 private:
  std::vector<AttributeInfo> attributes_;
  unsigned long row_size_;
  unsigned long allocation_;
  AddRows add_rows_;
};

// Runs the benchmarks named on the command line while the framework answers on *socket;
// the loader registers the tables, settings are NAME, value pairs for the framework.
inline int run_with_agent(int argc, char** argv, int (*loader)(), std::string* socket,
                          const std::vector<std::pair<std::string, std::string>>& settings = {}) {
  bench::answer_help(argc, argv);
  benchmark::Initialize(&argc, argv);
  char dir[] = "/tmp/jafbench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  *socket = std::string(dir) + "/bench.sock";
  jut::set_env("JAF_SOCKET", *socket);
  for (const auto& s : settings) jut::set_env(s.first, s.second);
  EVX_RegisterAgentLoader(loader);
  std::thread agent([] { jafmain(0, nullptr); });
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    jaf::Client probe;
    std::string error;
    up = probe.connect(*socket, &error);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (up) benchmark::RunSpecifiedBenchmarks();
  EVX_Shutdown(1);
  agent.join();
  unlink((*socket + ".lock").c_str());
  rmdir(dir);
  benchmark::Shutdown();
  return up ? 0 : 1;
}

}  // namespace jaf_bench
