// The cost of a table's sample on top of the exchange, all measured in one run against one
// collector peer (exchange_peer with a scenario):
//   RoundTrip_1000x820      a plain exchange round trip of 1,000 rows of 820 bytes, the floor;
//   TakeSample_JSVPRCD      the generic sample of JSVPRCD with 1,000 collector rows of 820
//                           bytes, in this process (the round trip included);
//   SocketSample_JSVPRCD    its SAMPLE through the agent's socket, read and parsed as jafq
//                           reads it, the framework running in this process;
//   Jafq_JSVPRCD            the same sample by the jafq program, start to end.
// news_per_row counts operator new calls of a sample per row: the framework's InsertRow makes
// one per row (allocation default 1); the routine itself should add none.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include "bench_exchange.h"
#include "bench_main.h"
#include "bench_programs.h"
#include "client.h"
#include "generic_tables.h"
#include "jmbchan.h"
#include "jmbcomm.h"
#include "jmbutil.h"
#include "jut.h"


namespace {
std::atomic<long> g_news{0};
}  // namespace

// Every plain form of new and delete, so that each block is counted and released in one way.
namespace {
void* counted_alloc(size_t size) noexcept {
  g_news.fetch_add(1, std::memory_order_relaxed);
  return malloc(size ? size : 1);
}
}  // namespace
__attribute__((noinline)) void* operator new(size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
__attribute__((noinline)) void* operator new[](size_t size,
                                                const std::nothrow_t&) noexcept { return counted_alloc(size); }
// Out of line, so that no caller sees malloc behind operator new or free behind delete.
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { free(p); }
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept {
  free(p);
}
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept {
  free(p);
}

namespace {

using bench::program_dir;

constexpr int kRows = 1000;
std::string g_dir, g_socket;

void BM_RoundTrip_1000x820(benchmark::State& state) {
  for (auto _ : state) {
    auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
    auto* entry = static_cast<curs_list*>(JMBCOMM("get", anchor, "ROWS"));
    bool ok = entry && entry->numrow == kRows && entry->lenrow == 820;
    std::string error = anchor->error_text;
    JMBCOMM("term", anchor);
    if (!ok) {
      state.SkipWithError(("round trip failed: " + error).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RoundTrip_1000x820)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_TakeSample_JSVPRCD(benchmark::State& state) {
  jsv_jsvprcd_manager manager;
  long news = 0;
  for (auto _ : state) {
    RequestDetail detail;
    ContextInfo context;
    long before = g_news.load();
    std::unique_ptr<avix> object(manager.CreateInstance(&detail, &context));
    object->TakeSample();
    news += g_news.load() - before;
    if (object->NumDataItems() != kRows) {
      state.SkipWithError("the sample did not give 1,000 rows");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["news_per_row"] =
      static_cast<double>(news) / static_cast<double>(state.iterations() * kRows);
}
BENCHMARK(BM_TakeSample_JSVPRCD)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SocketSample_JSVPRCD(benchmark::State& state) {
  for (auto _ : state) {
    jaf::Client client;
    jaf::Answer answer;
    std::string error;
    if (!client.connect(g_socket, &error) ||
        !jaf::request(client, "SAMPLE JSVPRCD", &answer, &error, 60000) || !answer.ok ||
        answer.rows != kRows) {
      state.SkipWithError(error.empty() ? answer.message.c_str() : error.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SocketSample_JSVPRCD)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Jafq_JSVPRCD(benchmark::State& state) {
  std::string jafq = program_dir() + "/jafq";
  for (auto _ : state) {
    pid_t pid = bench::spawn({jafq, "--socket", g_socket, "sample", "JSVPRCD", "--format", "json"});
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("jafq failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Jafq_JSVPRCD)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

int loader() {
  jsvprcd_init();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  benchmark::Initialize(&argc, argv);
  char dir[] = "/tmp/tablesbench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_dir = dir;
  g_socket = g_dir + "/agent.sock";
  std::string serverid = "B" + std::to_string(getpid());
  jut::set_env("COLL_VERSION", "jsv");
  jut::set_env("COLL_SERVERID", serverid);
  jut::set_env("WAIT_TIMEOUT", "60");
  jut::set_env("JMB_RUN_DIR", g_dir);
  jut::set_env("JAF_SOCKET", g_socket);
  console_mode = 1;
  load_env_vars(&env_vars);
  JMBCOMM("initsm");
  bench::remove_exchange_on_stop("jsv", serverid.c_str());

  // Both answers are made once by the peer, when it reads the scenario.
  std::ofstream(g_dir + "/scenario") << "ROWS count=1000 lenrow=820\nJSVPRCD count=1000\n";
  pid_t peer = bench::spawn({program_dir() + "/exchange_peer", "collector", "--scenario",
                      g_dir + "/scenario", "--idle-exit", "60"});
  if (peer < 0) return 1;
  bench::end_on_stop(peer);
  // Until the peer has joined the exchange the agent's samples do not ask it.
  if (!bench::wait_for_peer()) return 1;

  EVX_RegisterAgentLoader(loader);
  std::thread agent([] { jafmain(0, nullptr); });
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    jaf::Client probe;
    std::string error;
    up = probe.connect(g_socket, &error);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (up) benchmark::RunSpecifiedBenchmarks();

  EVX_Shutdown(1);
  agent.join();
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  JMBCOMM("get", anchor, "SHUTDOWN");
  JMBCOMM("term", anchor);
  waitpid(peer, nullptr, 0);
  JMBCOMM("shut", nullptr);
  std::string prefix = exchange_prefix("jsv", serverid.c_str());
  win::remove_group(exchange_lock_name(prefix), exchange_object_names(prefix), true);
  std::string cleanup = "rm -rf " + g_dir;
  if (system(cleanup.c_str()) != 0) return 1;
  benchmark::Shutdown();
  return up ? 0 : 1;
}
