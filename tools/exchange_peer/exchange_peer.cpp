// Test peer of the exchange, run as its own process beside a test or benchmark:
//   exchange_peer collector [--count N] [--idle-exit SECONDS] [--stop-in-send K]
//                           [--stop-holding-slot K]
//       answers requests: parameter 1 is the row count, parameter 2 the row length; the rows
//       come from row_pattern.h. "SHUTDOWN" ends it. Prints "answered NAME NUMROW LENROW
//       DIGEST error=E" per request. --stop-in-send stops the process (SIGSTOP) once, after
//       it handed over chunk K of an answer; --stop-holding-slot once, after it wrote chunk K
//       and before it handed it over.
//   exchange_peer collector --scenario FILE [--journal FILE] [--count N] [--idle-exit S]
//       answers as the scenario file says, per request name (scenario.h).
//   exchange_peer agent NAME [NUMROW LENROW] [--repeat N] [--until-ok N] [--die-after-chunk K]
//                       [--die-within MS] [--say-chunks] [--wait-for FILE]
//       sends the request and prints "result error=E numrow=N lenrow=L digest=D ms=T at=M"
//       (M: the monotonic clock in milliseconds when the trip ended). --until-ok ends the
//       repeats after N good trips. --die-after-chunk ends the process with SIGKILL after it
//       took chunk K of an answer; --die-within at a random moment within MS milliseconds
//       after it took the first chunk of an answer. --say-chunks prints "took chunk K" after
//       every chunk. --wait-for prints "waiting" and opens the exchange only once FILE exists
//       (at most 120 s later): a new agent whose process start is already behind it.
//   exchange_peer agent NAME NUMROW LENROW --threads N --for-ms MS
//       N threads sample at once for MS milliseconds, each past the entry point's busy word
//       (as callers are once they have waited its bound): thread i asks NAME followed by i
//       for NUMROW + i rows, and prints a result line per trip, as above, with "asked=R" (the
//       rows it asked for) after at=M.
//   exchange_peer hold-avail
//       takes the request channel's Avail and dies with SIGKILL, as a crashed agent would.
// With --peak, the collector and the agent print "peak_kb=N" last: the peak resident size of
// the process.
// The instance comes from COLL_VERSION and COLL_SERVERID.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jmbchan.h"
#include "jmbcomm.h"
#include "jmbcomm2.h"
#include "jmbutil.h"
#include "row_pattern.h"
#include "scenario.h"

namespace {

int die_after_chunk = 0;
int die_within_ms = 0;
bool say_chunks = false;
int stop_at_chunk = 0;
bool stop_holding_slot = false;

// Ends the process with SIGKILL at a random moment within ms milliseconds from now.
void die_within(int ms) {
  std::random_device seed;
  int after = std::uniform_int_distribution<int>(0, ms)(seed);
  std::thread([after] {
    std::this_thread::sleep_for(std::chrono::milliseconds(after));
    kill(getpid(), SIGKILL);
  }).detach();
}

void chunk_taken(int chunk) {
  if (say_chunks) {
    printf("took chunk %d\n", chunk);
    fflush(stdout);
  }
  if (chunk == die_after_chunk) kill(getpid(), SIGKILL);
  if (chunk == 1 && die_within_ms > 0) {
    die_within(die_within_ms);
    die_within_ms = 0;  // once
  }
}



void chunk_sent(int chunk, bool released) {
  if (chunk != stop_at_chunk || released == stop_holding_slot) return;
  stop_at_chunk = 0;  // once
  kill(getpid(), SIGSTOP);
}

// The process's peak resident size in kB (VmHWM), or -1.
long peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void print_result(const ipc_anchor* anchor, const curs_list* entry, long ms,
                  const char* asked = "") {
  uint64_t d = 0;
  int32_t n = -1, l = -1;
  if (entry) {
    n = entry->numrow;
    l = entry->lenrow;
    if (entry->data) d = exchange_peer::digest(entry->data, static_cast<size_t>(n) * l);
  }
  printf("result error=%d numrow=%d lenrow=%d digest=%016llx ms=%ld at=%ld%s%s text=%s\n",
         anchor->error, n, l, static_cast<unsigned long long>(d), ms, now_ms(),
         *asked ? " asked=" : "", asked, anchor->error_text);
  fflush(stdout);
}

int run_collector(int count, int idle_exit) {
  JMBCOMM("initsm");
  if (stop_at_chunk > 0) detail::set_send_chunk_hook(chunk_sent);
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("initc"));
  if (!anchor) return 2;
  int answered = 0;
  long idle_since = now_ms();
  // The rows are built afresh for every answer, as a collector builds them from its query;
  // their digest only once for a size.
  int32_t made_numrow = -1, made_lenrow = -1;
  uint64_t made_digest = 0;
  for (;;) {
    auto* entry = static_cast<curs_list*>(JMBCOMM("get", anchor, ""));
    if (!entry) {
      if (anchor->error == 21) printf("request error=21\n");
      fflush(stdout);
      if (now_ms() - idle_since > idle_exit * 1000L) break;
      continue;
    }
    idle_since = now_ms();
    bool shutdown = strcmp(entry->name, "SHUTDOWN") == 0;
    int32_t numrow = !shutdown && anchor->parms[0] ? atoi(anchor->parms[0]) : 0;
    int32_t lenrow = !shutdown && anchor->parms[1] ? atoi(anchor->parms[1]) : 0;
    entry->numrow = numrow;
    entry->lenrow = lenrow;
    size_t bytes = numrow > 0 && lenrow > 0 ? static_cast<size_t>(numrow) * lenrow : 0;
    if (bytes > 0) {
      entry->data = static_cast<char*>(MEM_ALLOC(bytes));
      if (!entry->data) return 3;
      exchange_peer::fill_rows(entry->data, numrow, lenrow);
    }
    if (numrow != made_numrow || lenrow != made_lenrow) {
      made_numrow = numrow;
      made_lenrow = lenrow;
      made_digest = exchange_peer::digest(entry->data, bytes);
    }
    std::string name = entry->name;
    JMBCOMM("put", anchor);
    printf("answered %s %d %d %016llx error=%d\n", name.c_str(), numrow, lenrow,
           static_cast<unsigned long long>(made_digest), anchor->error);
    fflush(stdout);
    if (shutdown || (count > 0 && ++answered >= count)) break;
  }
  JMBCOMM("term", anchor);
  JMBCOMM("shut", nullptr);
  return 0;
}

int run_agent(const char* name, const char* numrow, const char* lenrow, int repeat,
              int until_ok, const std::string& wait_for) {
  if (!wait_for.empty()) {
    printf("waiting\n");
    fflush(stdout);
    for (int i = 0; i < 120000 && access(wait_for.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  JMBCOMM("initsm");
  if (die_after_chunk > 0 || die_within_ms > 0 || say_chunks) detail::set_chunk_hook(chunk_taken);
  int failures = 0, good = 0;
  for (int i = 0; i < repeat && (until_ok == 0 || good < until_ok); ++i) {
    auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
    if (!anchor) return 2;
    anchor->parms[0] = const_cast<char*>(numrow);
    anchor->parms[1] = const_cast<char*>(lenrow);
    long t0 = now_ms();
    auto* entry = static_cast<curs_list*>(JMBCOMM("get", anchor, name));
    long ms = now_ms() - t0;
    if (entry) {
      ++good;
    } else {
      ++failures;
    }
    print_result(anchor, entry, ms);
    anchor->parms[0] = anchor->parms[1] = nullptr;
    JMBCOMM("term", anchor);
  }
  JMBCOMM("shut", nullptr);
  return failures ? 1 : 0;
}

int run_agent_threads(const char* name, int numrow, const char* lenrow, int threads,
                      int for_ms) {
  JMBCOMM("initsm");
  const long end = now_ms() + for_ms;
  std::vector<std::thread> pool;
  static std::mutex out;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([=] {
      const std::string table = name + std::to_string(i);
      const std::string rows = std::to_string(numrow + i);
      auto* anchor = static_cast<ipc_anchor*>(JMBCOMM2("init", nullptr, nullptr));
      anchor->parms[0] = const_cast<char*>(rows.c_str());
      anchor->parms[1] = const_cast<char*>(lenrow);
      while (now_ms() < end) {
        long t0 = now_ms();
        auto* entry = static_cast<curs_list*>(JMBCOMM2("get", anchor, table.c_str()));
        std::lock_guard<std::mutex> lock(out);
        print_result(anchor, entry, now_ms() - t0, rows.c_str());
      }
      anchor->parms[0] = anchor->parms[1] = nullptr;
      JMBCOMM2("term", anchor, nullptr);
    });
  }
  for (auto& t : pool) t.join();
  JMBCOMM("shut", nullptr);
  return 0;
}

int hold_avail() {
  JMBCOMM("initsm");
  ChannelHold hold;
  if (!hold || hold.request()->Avail()->Wait(0) != WAIT_OBJECT_0) return 2;
  kill(getpid(), SIGKILL);
  return 0;
}

int usage() {
  fprintf(stderr,
          "usage: exchange_peer collector [--count N] [--idle-exit S] [--stop-in-send K]\n"
          "                               [--stop-holding-slot K]\n"
          "       exchange_peer collector --scenario FILE [--journal FILE] [--count N]\n"
          "                               [--idle-exit S]\n"
          "       exchange_peer agent NAME [NUMROW LENROW] [--repeat N] [--until-ok N]\n"
          "                           [--die-after-chunk K] [--die-within MS] [--say-chunks]\n"
          "                           [--wait-for FILE]\n"
          "       exchange_peer agent NAME NUMROW LENROW --threads N --for-ms MS\n"
          "       (collector and agent: --peak prints the peak resident size last)\n"
          "       exchange_peer hold-avail\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  console_mode = 1;
  load_env_vars(&env_vars);
  std::string mode = argv[1];
  int count = 0, idle_exit = 60, repeat = 1, until_ok = 0, threads = 0, for_ms = 0;
  bool peak = false;
  std::string scenario, journal, wait_for;
  std::vector<const char*> words;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--count" && i + 1 < argc) count = atoi(argv[++i]);
    else if (a == "--idle-exit" && i + 1 < argc) idle_exit = atoi(argv[++i]);
    else if (a == "--repeat" && i + 1 < argc) repeat = atoi(argv[++i]);
    else if (a == "--until-ok" && i + 1 < argc) until_ok = atoi(argv[++i]);
    else if (a == "--die-after-chunk" && i + 1 < argc) die_after_chunk = atoi(argv[++i]);
    else if (a == "--die-within" && i + 1 < argc) die_within_ms = atoi(argv[++i]);
    else if (a == "--say-chunks") say_chunks = true;
    else if (a == "--wait-for" && i + 1 < argc) wait_for = argv[++i];
    else if (a == "--stop-in-send" && i + 1 < argc) stop_at_chunk = atoi(argv[++i]);
    else if (a == "--stop-holding-slot" && i + 1 < argc) {
      stop_at_chunk = atoi(argv[++i]);
      stop_holding_slot = true;
    }
    else if (a == "--peak") peak = true;
    else if (a == "--threads" && i + 1 < argc) threads = atoi(argv[++i]);
    else if (a == "--for-ms" && i + 1 < argc) for_ms = atoi(argv[++i]);
    else if (a == "--scenario" && i + 1 < argc) scenario = argv[++i];
    else if (a == "--journal" && i + 1 < argc) journal = argv[++i];
    else words.push_back(argv[i]);
  }
  if (mode == "collector" && !scenario.empty())
    return exchange_peer::run_scenario_collector(scenario, journal, count, idle_exit);
  if (mode == "hold-avail") return hold_avail();
  int rc;
  if (mode == "collector")
    rc = run_collector(count, idle_exit);
  else if (mode == "agent" && threads > 0 && words.size() == 3)
    rc = run_agent_threads(words[0], atoi(words[1]), words[2], threads, for_ms);
  else if (mode == "agent" && !words.empty())
    rc = run_agent(words[0], words.size() > 1 ? words[1] : "0",
                   words.size() > 2 ? words[2] : "0", repeat, until_ok, wait_for);
  else
    return usage();
  if (peak) printf("peak_kb=%ld\n", peak_kb());
  return rc;
}
