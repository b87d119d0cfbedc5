// The agent program's memory: jsvagent in the foreground with every built table registered,
// the test collector answering ROWS rows (default 100) of each table, and the tables that
// jafq lists sampled through the agent's socket as jafq does, one connection per sample.
//   rss_start_kb   VmRSS once the agent answers
//   hwm_100_kb     VmHWM after 100 samples of each table
//   hwm_200_kb     VmHWM after 100 more
//   rss_100_kb, rss_200_kb   VmRSS at the same two points: no growth between them
// The figures are the agent process's own, read from /proc; build without sanitizers.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_exchange.h"
#include "bench_main.h"
#include "bench_programs.h"
#include "client.h"

namespace {

using bench::program_dir;

std::string g_dir, g_socket, g_serverid;
pid_t g_agent = -1;

// A line "Name:   1234 kB" of the agent's /proc status, in kB; -1 when absent.
long status_kb(const char* name) {
  std::ifstream in("/proc/" + std::to_string(g_agent) + "/status");
  std::string line;
  size_t n = strlen(name);
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0 && line.size() > n && line[n] == ':')
      return atol(line.c_str() + n + 1);
  return -1;
}

bool ask(const std::string& line, jaf::Answer* answer, std::string* error) {
  jaf::Client client;
  return client.connect(g_socket, error) && jaf::request(client, line, answer, error, 120000) &&
         answer->ok;
}

std::vector<std::string> g_tables;
long g_rows_each = 100;
std::map<std::string, long long> g_rows;  // rows of each table's first sample

// 100 samples of every table; false with the reason in *error.
bool hundred_rounds(std::string* error) {
  for (int round = 0; round < 100; ++round)
    for (const auto& table : g_tables) {
      jaf::Answer answer;
      if (!ask("SAMPLE " + table, &answer, error)) return false;
      // Most tables give the collector's rows; the server statistics table gives one status
      // row while SQL Server's service is down, the error-log table what the log holds. Each
      // must give the same every time.
      auto [known, added] = g_rows.emplace(table, answer.rows);
      if (!added && known->second != answer.rows) {
        *error = table + " gave " + std::to_string(answer.rows) + " rows, before " +
                 std::to_string(known->second);
        return false;
      }
    }
  return true;
}

void BM_AgentMemory(benchmark::State& state) {
  for (auto _ : state) {
    std::string error;
    state.counters["rss_start_kb"] = static_cast<double>(status_kb("VmRSS"));
    if (!hundred_rounds(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.counters["hwm_100_kb"] = static_cast<double>(status_kb("VmHWM"));
    state.counters["rss_100_kb"] = static_cast<double>(status_kb("VmRSS"));
    if (!hundred_rounds(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.counters["hwm_200_kb"] = static_cast<double>(status_kb("VmHWM"));
    state.counters["rss_200_kb"] = static_cast<double>(status_kb("VmRSS"));
  }
  state.counters["tables"] = static_cast<double>(g_tables.size());
  state.counters["rows_per_sample"] = static_cast<double>(g_rows_each);
}
BENCHMARK(BM_AgentMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  benchmark::Initialize(&argc, argv);
  char dir[] = "/tmp/agentmem.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_dir = dir;
  g_socket = g_dir + "/agent.sock";
  g_serverid = "M" + std::to_string(getpid());
  if (const char* rows = getenv("ROWS")) g_rows_each = atol(rows);
  setenv("COLL_VERSION", "jsv", 1);
  setenv("COLL_SERVERID", g_serverid.c_str(), 1);
  setenv("COLL_OUT", g_dir.c_str(), 1);
  setenv("WAIT_TIMEOUT", "60", 1);
  setenv("JMB_RUN_DIR", g_dir.c_str(), 1);
  setenv("JMB_REGISTRY_ROOT", g_dir.c_str(), 1);
  setenv("JAF_SOCKET", g_socket.c_str(), 1);

  // The agent first, then the collector with an answer for every table that the agent lists.
  std::string bin = program_dir();
  g_agent = bench::spawn({bin + "/jsvagent", "-console"}, g_dir + "/agent.out", g_dir);
  bench::end_on_stop(g_agent);
  bench::remove_exchange_on_stop("jsv", g_serverid.c_str());
  bool up = false;
  jaf::Answer tables;
  std::string error;
  for (int i = 0; i < 1000 && !up; ++i) {
    up = ask("TABLES", &tables, &error);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_t peer = -1;
  if (up) {
    std::ofstream scenario(g_dir + "/scenario");
    for (size_t i = 0; i < tables.items.size(); ++i) {
      g_tables.emplace_back(tables.items[i].get("id")->text);
      // The error-log table reads the log itself: the collector has no rows for it.
      if (g_tables.back() != "JSVERROR")
        scenario << g_tables.back() << " count=" << g_rows_each << "\n";
    }
    scenario.close();
    peer = bench::spawn({bin + "/exchange_peer", "collector", "--scenario",
                         g_dir + "/scenario", "--idle-exit", "120"},
                        g_dir + "/collector.out", g_dir);
    bench::end_on_stop(peer);
    // Until the peer has joined the exchange the agent answers without asking it.
    if (peer > 0 && !bench::wait_for_member("jsv", g_serverid.c_str(), peer)) {
      error = "the collector peer did not join the exchange";
      up = false;
    }
  }
  if (up && peer > 0) benchmark::RunSpecifiedBenchmarks();
  else fprintf(stderr, "agent_memory_bench: the agent did not come up: %s\n", error.c_str());

  if (g_agent > 0) {
    kill(g_agent, SIGTERM);
    waitpid(g_agent, nullptr, 0);
  }
  if (peer > 0) {
    pid_t stop = bench::spawn({bin + "/exchange_peer", "agent", "SHUTDOWN"},
                              g_dir + "/shutdown.out", g_dir);
    if (stop > 0) waitpid(stop, nullptr, 0);
    waitpid(peer, nullptr, 0);
  }
  std::string cleanup = "rm -rf " + g_dir;
  if (system(cleanup.c_str()) != 0) return 1;
  benchmark::Shutdown();
  return up ? 0 : 1;
}
