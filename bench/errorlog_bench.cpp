// The error-log monitor's costs, each measured once. On a 100 MB UTF-16LE error log (about
// 475,000 lines, an error of severity 14 every 100 lines and one of severity 20 every 1,000):
//   IconvLineSplit   the floor: the log read in 64 KB blocks, turned into UTF-8 by iconv and
//                    split into lines;
//   LiveParser       the live parser over the whole log from its header, the state file
//                    rewritten after every line (lines/s beside the floor's);
//   OnDemandScan     the time-window scan of an on-demand sample with no watch open (errors
//                    above 17, at most 50): log_bytes_read is what it reads of the log, as the
//                    kernel counts the process's reads.
// And with the table registered in the framework running on a thread of this program:
//   WatchLatency     1,000 error lines of severity 20, each with its text line written by one
//                    write to a log of their own, one at a time: the time from the write to
//                    the row at a client of the agent's socket that watches JSVERROR
//                    (median_ms, p99_ms, max_ms).
// The logs lie in $TMPDIR (else /tmp) and are removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "jaf_bench_agent.h"
#include "jsverror.h"
#include "jsverror_parse.h"

namespace {

using namespace jsv::errorlog;

constexpr size_t kLogBytes = 100u << 20;

std::string bench_dir(const std::string& name) {
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/errorlog_bench." + name + "." +
                    std::to_string(getpid());
  if (mkdir(dir.c_str(), 0700) != 0) abort();
  return dir;
}

// The bytes of an ASCII text as UTF-16LE.
std::string utf16le(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

struct BenchLog {
  std::string dir;
  std::string path;
  std::string state;
  long lines = 0;
  BenchLog() {
    dir = bench_dir("big");
    path = dir + "/errorlog";
    state = dir + "/state";
    Write();
  }
  ~BenchLog() {
    unlink(path.c_str());
    unlink(state.c_str());
    rmdir(dir.c_str());
  }

  // The lines of a working server: logons, backups, checkpoints, and errors between them.
  void Write() {
    static const char* const kTexts[] = {
        "Log was backed up. Database: sales, creation date(time): 2011/05/01(10:00:00), "
        "pages dumped: 42, first LSN: 120:344:1",
        "Login succeeded for user 'app'. Connection made using SQL Server authentication.",
        "Starting up database 'reports'.",
        "CHECKDB for database 'sales' finished without errors on 2011-05-20 03:00:00.",
        "Setting database option RECOVERY to FULL for database 'archive'."};
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    std::u16string text = u"\xFEFF";
    size_t bytes = 0;
    int second = 0;
    auto add = [&](const std::string& source, const std::string& message) {
      char stamp[40];
      snprintf(stamp, sizeof stamp, "2011-05-26 %02d:%02d:%02d.%02d ", second / 3600 % 24,
               second / 60 % 60, second % 60, second % 100);
      std::string line = stamp + source + std::string(12 - source.size(), ' ') + message + "\r\n";
      for (char c : line) text.push_back(static_cast<unsigned char>(c));
      ++lines;
    };
    for (int k = 0; k < 5; ++k) add("Server", "Header line");
    for (long n = 0; bytes + text.size() * 2 < kLogBytes; ++n) {
      if (n % 3 == 0) ++second;
      if (n % 1000 == 999) {
        add("spid" + std::to_string(50 + n % 40), "Error: 9002, Severity: 20, State: 2.");
        add("spid" + std::to_string(50 + n % 40), "The transaction log for database 'sales' is full.");
      } else if (n % 100 == 99) {
        add("Logon", "Error: 18456, Severity: 14, State: 8.");
        add("Logon", "Login failed for user 'sa'. Reason: Password did not match. [CLIENT: 10.0.0.7]");
      } else {
        add(n % 2 ? "spid" + std::to_string(50 + n % 40) : "Backup", kTexts[n % 5]);
      }
      if (text.size() > (1 << 20)) {
        bytes += fwrite(text.data(), 2, text.size(), f) * 2;
        text.clear();
      }
    }
    bytes += fwrite(text.data(), 2, text.size(), f) * 2;
    fclose(f);
  }
};

BenchLog& bench_log() {
  static BenchLog log;
  return log;
}

// Bytes this process has read through read calls so far.
long long bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

void BM_IconvLineSplit(benchmark::State& state) {
  BenchLog& log = bench_log();
  std::vector<char> in(64 * 1024), out(128 * 1024);
  long lines = 0;
  for (auto _ : state) {
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    int fd = open(log.path.c_str(), O_RDONLY);
    size_t left = 0;
    lines = 0;
    for (;;) {
      ssize_t got = read(fd, in.data() + left, in.size() - left);
      if (got <= 0) break;
      char* from = in.data();
      size_t from_left = left + static_cast<size_t>(got);
      char* to = out.data();
      size_t to_left = out.size();
      iconv(cd, &from, &from_left, &to, &to_left);
      for (const char* p = out.data(); (p = static_cast<const char*>(
                                            memchr(p, '\n', static_cast<size_t>(to - p))));
           ++p)
        ++lines;
      memmove(in.data(), from, from_left);
      left = from_left;
    }
    close(fd);
    iconv_close(cd);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IconvLineSplit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LiveParser(benchmark::State& state) {
  BenchLog& log = bench_log();
  int events = 0;
  for (auto _ : state) {
    LogPosition position;
    ParserFlags flags;
    events = ErrorLogParser(position, 17, &log.state, log.path, flags);
  }
  state.counters["lines"] = static_cast<double>(log.lines);
  state.counters["events"] = events;
  state.counters["lines_per_s"] = benchmark::Counter(
      static_cast<double>(log.lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LiveParser)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OnDemandScan(benchmark::State& state) {
  BenchLog& log = bench_log();
  long long read_bytes = 0;
  size_t events = 0;
  for (auto _ : state) {
    long long before = bytes_read_by_process();
    EventQueue queue;
    int counter = 0;
    ErrorLogTimeParser(kAnyTime, 17, nullptr, log.path, 50, &counter, queue);
    read_bytes = bytes_read_by_process() - before;
    events = queue.Size();
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["log_bytes_read"] = static_cast<double>(read_bytes);
}
BENCHMARK(BM_OnDemandScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The log that the agent's monitor follows, header only at the start; no state file (its
// directory is missing), so the monitor starts at the log's end.
struct WatchedLog {
  std::string dir = bench_dir("watched");
  std::string path = dir + "/errorlog";
  std::string socket;
  WatchedLog() {
    std::string text = "\xFF\xFE";
    for (int k = 0; k < 5; ++k)
      text += utf16le("2011-05-26 14:29:55.31 Server      Header line\r\n");
    std::ofstream(path, std::ios::binary) << text;
  }
  ~WatchedLog() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

WatchedLog& watched_log() {
  static WatchedLog log;
  return log;
}

// Whether the row of the error number arrives within the time; rows of other numbers (those
// of earlier writes) are passed over.
bool row_arrives(jaf::Client& client, long error, int timeout_ms) {
  const std::string id = std::to_string(error);
  std::string line, text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !client.read_line(&line, &text, static_cast<int>(left.count())))
      return false;
    jaf::Answer answer;
    bool end = false;
    if (!jaf::read_answer_line(line, &answer, &text, &end) || end) return false;
    std::optional<jaf::Field> field = answer.items[0].get("errorid");
    if (field && field->text == id) return true;
  }
}

void BM_WatchLatency(benchmark::State& state) {
  WatchedLog& log = watched_log();
  std::vector<double> ms;
  for (auto _ : state) {
    jaf::Client client;
    std::string error;
    if (!client.connect(log.socket, &error) || !client.send_line("WATCH JSVERROR", &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    int fd = open(log.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    long error_number = 50000;
    auto write_pair = [&] {
      ++error_number;
      std::string when = "2011-05-26 14:30:05.12 spid51      ";
      std::string bytes =
          utf16le(when + "Error: " + std::to_string(error_number) + ", Severity: 20, State: 1.\r\n" +
                  when + "The transaction log for database 'sales' is full.\r\n");
      if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
    };
    // Until the monitor watches the directory a write is seen only with a later one.
    bool watching = false;
    for (int k = 0; k < 300 && !watching; ++k) {
      write_pair();
      watching = row_arrives(client, error_number, 100);
    }
    if (!watching) {
      close(fd);
      state.SkipWithError("no rows arrive");
      return;
    }
    for (int k = 0; k < 1000; ++k) {
      auto start = std::chrono::steady_clock::now();
      write_pair();
      if (!row_arrives(client, error_number, 10000)) {
        close(fd);
        state.SkipWithError("a row did not arrive");
        return;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             start)
                       .count());
    }
    close(fd);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["lines"] = static_cast<double>(ms.size());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_WatchLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int loader() { return static_cast<int>(jsverror_init()); }

}  // namespace

int main(int argc, char** argv) {
  WatchedLog& log = watched_log();
  std::string home = log.dir + "/home";  // never made: no state file
  return jaf_bench::run_with_agent(argc, argv, loader, &log.socket,
                                   {{"COLL_ERRORLOG", log.path},
                                    {"COLL_HOME", home},
                                    {"COLL_VERSION", "jsv"},
                                    {"COLL_SERVERID", "BENCH"}});
}
