// Round trip of the exchange between two processes: this process is the agent, a peer
// process (exchange_peer) the collector. Beside it, measured in the same run, two baselines:
// a plain futex ping-pong between two processes (the floor of any cross-process hand-over)
// and the same bytes copied through one 99,000-byte shared chunk with a futex hand-off into
// buffers reused from trip to trip (the floor of an answer that travels in chunks). After the
// runs a table gives each figure beside its baselines with their ratios, the peak memory of a
// whole agent process and of the collector against the answer's size, and the trips of a new
// agent process. --no-huge-pages runs it all without transparent huge pages.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_exchange.h"
#include "bench_main.h"
#include "bench_programs.h"
#include "jmbchan.h"
#include "jmbcomm.h"
#include "jmbutil.h"
#include "jut.h"
#include "row_pattern.h"

extern char** environ;

namespace {

// The answers measured: rows x row length.
struct AnswerSize {
  const char* label;
  const char* numrow;
  const char* lenrow;
  int64_t bytes() const { return std::stoll(numrow) * std::stoll(lenrow); }
};
constexpr AnswerSize kSizes[] = {
    {"1 x 100", "1", "100"}, {"3,000 x 100", "3000", "100"}, {"100,000 x 1,000", "100000", "1000"}};
constexpr int64_t kLargest = 100000LL * 1000;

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

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void BM_RoundTrip(benchmark::State& state, const AnswerSize& size) {
  std::string error;
  // The first trip of a size is not measured: it is the one that finds no buffer to reuse.
  if (!one_round_trip(size.numrow, size.lenrow, &error)) state.SkipWithError(error.c_str());
  long faults_before = minor_faults();
  for (auto _ : state) {
    if (!one_round_trip(size.numrow, size.lenrow, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * size.bytes());
  // Page faults of this process (the agent) per trip: what receiving into fresh memory costs.
  state.counters["faults"] = benchmark::Counter(static_cast<double>(minor_faults() - faults_before),
                                                benchmark::Counter::kAvgIterations);
}

long futex(std::atomic<int32_t>* word, int op, int32_t value) {
  return syscall(SYS_futex, reinterpret_cast<int32_t*>(word), op, value, nullptr, nullptr, 0);
}

// Whose turn a shared word says it is: 1 the child's, 2 the parent's.
constexpr int32_t kChildTurn = 1;
constexpr int32_t kParentTurn = 2;

void wait_for_turn(std::atomic<int32_t>* word, int32_t mine) {
  for (int32_t seen = word->load(); seen != mine; seen = word->load())
    futex(word, FUTEX_WAIT, seen);
}

void hand_over(std::atomic<int32_t>* word, int32_t to) {
  word->store(to);
  futex(word, FUTEX_WAKE, 1);
}

// A word in shared memory passed back and forth.
void BM_FutexPingPong(benchmark::State& state) {
  void* mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  auto* word = new (mem) std::atomic<int32_t>(kParentTurn);
  pid_t child = fork();
  if (child == 0) {
    for (;;) {
      wait_for_turn(word, kChildTurn);
      hand_over(word, kParentTurn);
    }
  }
  for (auto _ : state) {
    hand_over(word, kChildTurn);
    wait_for_turn(word, kParentTurn);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  munmap(mem, 4096);
}

// The shared page of the copy baseline: the hand-over word, the size asked for, one chunk.
struct CopyChannel {
  std::atomic<int32_t> turn;
  int64_t bytes;
  char chunk[DATA_CHUNK_SIZE];
};

// The child holds the bytes, made once; for every request it copies them chunk by chunk into
// the shared chunk, and the parent copies each chunk out into a buffer it keeps.
void BM_ReusedBufferCopy(benchmark::State& state, const AnswerSize& size) {
  void* mem = mmap(nullptr, sizeof(CopyChannel), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  // The child's turn first: it makes its bytes and then hands over, so that making them is
  // not measured.
  auto* ch = new (mem) CopyChannel{{kChildTurn}, 0, {}};
  const int64_t bytes = size.bytes();
  pid_t child = fork();
  if (child == 0) {
    std::vector<char> rows =
        exchange_peer::make_rows(std::stoi(size.numrow), std::stoi(size.lenrow));
    hand_over(&ch->turn, kParentTurn);
    for (;;) {
      wait_for_turn(&ch->turn, kChildTurn);
      for (int64_t off = 0; off < ch->bytes; off += DATA_CHUNK_SIZE) {
        if (off > 0) wait_for_turn(&ch->turn, kChildTurn);
        memcpy(ch->chunk, rows.data() + off, std::min<int64_t>(DATA_CHUNK_SIZE, ch->bytes - off));
        hand_over(&ch->turn, kParentTurn);
      }
    }
  }
  std::vector<char> received(static_cast<size_t>(bytes), 1);  // faulted in before the runs
  wait_for_turn(&ch->turn, kParentTurn);
  for (auto _ : state) {
    ch->bytes = bytes;
    hand_over(&ch->turn, kChildTurn);
    for (int64_t off = 0; off < bytes; off += DATA_CHUNK_SIZE) {
      if (off > 0) hand_over(&ch->turn, kChildTurn);
      wait_for_turn(&ch->turn, kParentTurn);
      memcpy(received.data() + off, ch->chunk, std::min<int64_t>(DATA_CHUNK_SIZE, bytes - off));
    }
    benchmark::DoNotOptimize(received.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  munmap(mem, sizeof(CopyChannel));
}

// Keeps the time of one iteration of every benchmark for the closing table: the median of its
// repetitions, which a loaded machine disturbs least.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  TableReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations <= 0) continue;
      if (run.run_type == Run::RT_Iteration)
        seconds[run.run_name.function_name] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      else if (run.aggregate_name == "median")
        seconds[run.run_name.function_name] =
            run.GetAdjustedRealTime() / time_unit_factor(run.time_unit);
    }
  }
  std::map<std::string, double> seconds;

 private:
  static double time_unit_factor(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1;
      case benchmark::kMillisecond: return 1e3;
      case benchmark::kMicrosecond: return 1e6;
      case benchmark::kNanosecond: break;
    }
    return 1e9;
  }
};

std::string time_text(double s) {
  char buf[32];
  if (s <= 0) return "-";
  if (s < 1e-3) snprintf(buf, sizeof buf, "%.1f us", s * 1e6);
  else snprintf(buf, sizeof buf, "%.2f ms", s * 1e3);
  return buf;
}

std::string ratio_text(double a, double b) {
  char buf[32];
  if (a <= 0 || b <= 0) return "-";
  snprintf(buf, sizeof buf, "%.2f", a / b);
  return buf;
}

// Runs a program with its standard output into a file; its exit status, or -1.
int run_to_file(std::vector<std::string> args, const std::string& out_path, pid_t* started) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  if (started) {
    *started = pid;
    return 0;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a peer run with --peak printed: its peak ("peak_kb=N", -1 when missing) and, for an
// agent, the time of each trip ("result ... ms=T ...").
struct PeerReport {
  long peak_kb = -1;
  std::vector<long> trip_ms;
};

PeerReport read_peer_report(const std::string& path) {
  PeerReport report;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("peak_kb=", 0) == 0) report.peak_kb = atol(line.c_str() + 8);
    size_t ms = line.find(" ms=");
    if (line.rfind("result error=0 ", 0) == 0 && ms != std::string::npos)
      report.trip_ms.push_back(atol(line.c_str() + ms + 4));
  }
  return report;
}

void print_table(const TableReporter& r, const PeerReport& agent, const PeerReport& collector,
                 bool huge_pages) {
  auto get = [&](const std::string& name) {
    auto it = r.seconds.find(name);
    return it == r.seconds.end() ? 0.0 : it->second;
  };
  double ping = get("BM_FutexPingPong");
  printf("\n%-16s %12s %14s %7s %14s %7s %10s\n", "answer", "exchange", "futex ping-pong",
         "ratio", "reused copy", "ratio", "MB/s");
  for (const auto& size : kSizes) {
    std::string suffix = std::string("/") + size.numrow + "x" + size.lenrow;
    double ours = get("BM_RoundTrip" + suffix);
    double copy = get("BM_ReusedBufferCopy" + suffix);
    char rate[32] = "-";
    if (ours > 0)
      snprintf(rate, sizeof rate, "%.0f", static_cast<double>(size.bytes()) / ours / 1e6);
    printf("%-16s %12s %14s %7s %14s %7s %10s\n", size.label, time_text(ours).c_str(),
           time_text(ping).c_str(), ratio_text(ours, ping).c_str(), time_text(copy).c_str(),
           ratio_text(ours, copy).c_str(), rate);
  }
  double answer_kb = static_cast<double>(kLargest) / 1024;
  printf("peak memory with the 100,000 x 1,000 answer (%.0f kB): agent process %ld kB (%.2f x), "
         "collector process %ld kB (%.2f x)\n",
         answer_kb, agent.peak_kb, agent.peak_kb / answer_kb, collector.peak_kb,
         collector.peak_kb / answer_kb);
  printf("trips of a new agent process (its first faults its buffer in), huge pages %s:",
         huge_pages ? "allowed" : "off");
  for (long ms : agent.trip_ms) printf(" %ld ms", ms);
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv, "[--no-huge-pages]");
  // --no-huge-pages: transparent huge pages off for this process and the peers it starts, to
  // show the figures without them.
  bool huge_pages = true;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--no-huge-pages") != 0) continue;
    huge_pages = false;
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
  benchmark::Initialize(&argc, argv);
  std::string serverid = std::string("B").append(std::to_string(getpid()));
  jut::set_env("COLL_VERSION", "jsv");
  jut::set_env("COLL_SERVERID", serverid);
  jut::set_env("WAIT_TIMEOUT", "60");
  console_mode = 1;
  load_env_vars(&env_vars);
  JMBCOMM("initsm");
  bench::remove_exchange_on_stop("jsv", serverid.c_str());

  std::string peer = bench::program_dir() + "/exchange_peer";
  std::string collector_out = "/tmp/exchange_bench_collector_" + std::to_string(getpid());
  if (run_to_file({peer, "collector", "--idle-exit", "120", "--peak"}, collector_out,
                  &collector_pid) != 0) {
    fprintf(stderr, "cannot start %s\n", peer.c_str());
    return 1;
  }
  bench::end_on_stop(collector_pid);

  for (const auto& size : kSizes) {
    std::string suffix = std::string("/") + size.numrow + "x" + size.lenrow;
    auto* trip =
        benchmark::RegisterBenchmark(("BM_RoundTrip" + suffix).c_str(), BM_RoundTrip, size);
    auto* copy = benchmark::RegisterBenchmark(("BM_ReusedBufferCopy" + suffix).c_str(),
                                              BM_ReusedBufferCopy, size);
    for (auto* b : {trip, copy}) {
      b->UseRealTime()->Repetitions(3);
      if (size.bytes() > 1000000) b->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("BM_FutexPingPong", BM_FutexPingPong)->UseRealTime()->Repetitions(3);

  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Peak memory of whole processes: a separate agent asks for the largest answer a few times
  // from the same collector, which reports its own peak when it ends.
  std::string agent_out = collector_out + "_agent";
  run_to_file({peer, "agent", "ROWS", "100000", "1000", "--repeat", "4", "--peak"}, agent_out,
              nullptr);
  PeerReport agent = read_peer_report(agent_out);

  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  JMBCOMM("get", anchor, "SHUTDOWN");
  JMBCOMM("term", anchor);
  waitpid(collector_pid, nullptr, 0);
  PeerReport collector = read_peer_report(collector_out);
  unlink(collector_out.c_str());
  unlink(agent_out.c_str());
  JMBCOMM("shut", nullptr);

  print_table(reporter, agent, collector, huge_pages);
  benchmark::Shutdown();
  return 0;
}
