// The error-log monitor's costs on a 100 MB UTF-16LE error log (about 700,000 lines, an
// error of severity 14 every 100 lines and one of severity 20 every 1,000), each measured once:
//   IconvLineSplit   the floor: the log read in 64 KB blocks, turned into UTF-8 by iconv and
//                    split into lines;
//   LiveParser       the live parser over the whole log from its header, the state file
//                    rewritten after every line (lines/s beside the floor's);
//   OnDemandScan     the time-window scan of an on-demand sample with no watch open (errors
//                    above 17, at most 50): log_bytes_read is what it reads of the log, as the
//                    kernel counts the process's reads.
// The log lies in $TMPDIR (else /tmp) and is removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "jsverror_parse.h"

namespace {

using namespace jsv::errorlog;

constexpr size_t kLogBytes = 100u << 20;

struct BenchLog {
  std::string dir;
  std::string path;
  std::string state;
  long lines = 0;
  BenchLog() {
    const char* tmp = getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/errorlog_bench." + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0700) != 0) abort();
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
    ErrorLogTimeParser(LineTime{}, 17, nullptr, log.path, 50, &counter, queue);
    read_bytes = bytes_read_by_process() - before;
    events = queue.Size();
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["log_bytes_read"] = static_cast<double>(read_bytes);
}
BENCHMARK(BM_OnDemandScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
