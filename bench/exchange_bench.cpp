// Round trip of the exchange between two processes: this process is the agent, a peer
// process (exchange_peer) the collector. Beside it, a plain futex ping-pong between two
// processes, measured in the same run, as the floor of any cross-process hand-over.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench_programs.h"
#include "jmbchan.h"
#include "jmbcomm.h"
#include "jmbutil.h"
#include "jut.h"


namespace {

pid_t collector_pid = -1;

// One agent round trip: a request asking for numrow rows of lenrow bytes. False with the
// anchor's error text when it failed.
bool one_round_trip(const char* numrow, const char* lenrow, std::string* error) {
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  anchor->parms[0] = const_cast<char*>(numrow);
  anchor->parms[1] = const_cast<char*>(lenrow);
  auto* entry = static_cast<curs_list*>(JMBCOMM("get", anchor, "ROWS"));
  bool ok = entry && entry->numrow == std::stoi(numrow);
  if (ok) benchmark::DoNotOptimize(entry->data);
  else *error = anchor->error_text;
  anchor->parms[0] = anchor->parms[1] = nullptr;
  JMBCOMM("term", anchor);
  return ok;
}

void round_trip(benchmark::State& state, const char* numrow, const char* lenrow) {
  const int64_t bytes = std::stoll(numrow) * std::stoll(lenrow);
  std::string error;
  // The peer makes an answer's rows on the first request of a size: not part of the trip.
  if (!one_round_trip(numrow, lenrow, &error)) state.SkipWithError(error.c_str());
  for (auto _ : state) {
    if (!one_round_trip(numrow, lenrow, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * std::stoll(numrow));
}

void BM_RoundTrip_1x100(benchmark::State& state) { round_trip(state, "1", "100"); }
void BM_RoundTrip_3000x100(benchmark::State& state) { round_trip(state, "3000", "100"); }
void BM_RoundTrip_100000x1000(benchmark::State& state) { round_trip(state, "100000", "1000"); }
BENCHMARK(BM_RoundTrip_1x100)->UseRealTime();
BENCHMARK(BM_RoundTrip_3000x100)->UseRealTime();
BENCHMARK(BM_RoundTrip_100000x1000)->UseRealTime()->Unit(benchmark::kMillisecond);

long futex(std::atomic<int32_t>* word, int op, int32_t value) {
  return syscall(SYS_futex, reinterpret_cast<int32_t*>(word), op, value, nullptr, nullptr, 0);
}

// A word in shared memory passed back and forth: 1 the child's turn, 2 the parent's.
void BM_FutexPingPong(benchmark::State& state) {
  void* mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  auto* word = new (mem) std::atomic<int32_t>(2);
  pid_t child = fork();
  if (child == 0) {
    for (;;) {
      while (word->load() != 1) futex(word, FUTEX_WAIT, word->load() == 2 ? 2 : 0);
      word->store(2);
      futex(word, FUTEX_WAKE, 1);
    }
  }
  for (auto _ : state) {
    word->store(1);
    futex(word, FUTEX_WAKE, 1);
    while (word->load() != 2) futex(word, FUTEX_WAIT, 1);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  munmap(mem, 4096);
}
BENCHMARK(BM_FutexPingPong)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string serverid = std::string("B").append(std::to_string(getpid()));
  jut::set_env("COLL_VERSION", "jsv");
  jut::set_env("COLL_SERVERID", serverid);
  jut::set_env("WAIT_TIMEOUT", "60");
  console_mode = 1;
  load_env_vars(&env_vars);
  JMBCOMM("initsm");

  std::string peer = bench::program_dir() + "/exchange_peer";
  collector_pid = bench::spawn({peer, "collector", "--idle-exit", "30"});
  if (collector_pid < 0) {
    fprintf(stderr, "cannot start %s\n", peer.c_str());
    return 1;
  }

  benchmark::RunSpecifiedBenchmarks();

  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  JMBCOMM("get", anchor, "SHUTDOWN");
  JMBCOMM("term", anchor);
  waitpid(collector_pid, nullptr, 0);
  JMBCOMM("shut", nullptr);
  benchmark::Shutdown();
  return 0;
}
