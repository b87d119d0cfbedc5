// What every benchmark program does before it starts anything: "-h" and "--help" print its
// usage in one line and end it with 0. And what one that makes exchange objects or starts
// programs does so that SIGTERM or SIGINT leaves nothing behind: the objects are removed and
// the programs ended before it ends.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// "-h" or "--help" anywhere among the arguments: the usage line, naming the options the
// program takes beside Google Benchmark's, and the end with 0.
inline void answer_help(int argc, char** argv, const char* own_options = "") {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") != 0 && std::strcmp(argv[i], "--help") != 0) continue;
    const char* slash = std::strrchr(argv[0], '/');
    std::printf("usage: %s%s%s [--benchmark_filter=REGEX] [--benchmark_repetitions=N] "
                "[other Google Benchmark options]; the benchmarks are described in "
                "docs/development.md#benchmarks\n",
                slash ? slash + 1 : argv[0], *own_options ? " " : "", own_options);
    std::exit(0);
  }
}

// Google Benchmark's main with the usage answered first.
#define BENCH_MAIN()                                                      \
  int main(int argc, char** argv) {                                       \
    bench::answer_help(argc, argv);                                       \
    benchmark::Initialize(&argc, argv);                                   \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;     \
    benchmark::RunSpecifiedBenchmarks();                                  \
    benchmark::Shutdown();                                                \
    return 0;                                                             \
  }                                                                       \
  static_assert(true, "")

namespace detail {
// Filled before the handlers are installed and only read by them: fixed arrays, no allocation.
constexpr int kMaxPaths = 32;
constexpr int kMaxPids = 16;
inline char stop_paths[kMaxPaths][256];
inline std::atomic<int> stop_path_count{0};
inline std::atomic<pid_t> stop_pids[kMaxPids];
inline std::atomic<int> stop_pid_count{0};

inline void on_stop_signal(int sig) {
  for (int i = 0; i < stop_pid_count.load(); ++i) {
    pid_t pid = stop_pids[i].load();
    if (pid > 0) kill(pid, SIGTERM);
  }
  // Async-signal-safe: the shared-memory objects are files of the run directory.
  for (int i = 0; i < stop_path_count.load(); ++i) unlink(stop_paths[i]);
  _exit(128 + sig);
}

inline void install_stop_handlers() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}
}  // namespace detail

// The shared-memory objects (by their paths) that SIGTERM or SIGINT removes.
inline void remove_on_stop(const std::vector<std::string>& object_paths) {
  for (const std::string& name : object_paths) {
    char path[sizeof detail::stop_paths[0]];
    std::snprintf(path, sizeof path, "%s", name.c_str());
    int i = 0, count = detail::stop_path_count.load();
    while (i < count && std::strcmp(detail::stop_paths[i], path) != 0) ++i;
    if (i < count) continue;  // named already
    if (count >= detail::kMaxPaths) break;
    std::memcpy(detail::stop_paths[count], path, sizeof path);
    detail::stop_path_count.store(count + 1);
  }
  detail::install_stop_handlers();
}

// A program started by the benchmark that SIGTERM or SIGINT ends too (SIGTERM to it).
inline void end_on_stop(pid_t pid) {
  int count = detail::stop_pid_count.load();
  int i = 0;
  while (i < count && detail::stop_pids[i].load() != 0) ++i;  // a slot set free, or a new one
  if (i < detail::kMaxPids && pid > 0) {
    detail::stop_pids[i].store(pid);
    if (i == count) detail::stop_pid_count.store(count + 1);
  }
  detail::install_stop_handlers();
}

// A program of end_on_stop reaped: its pid, which another process may take, gets no signal.
inline void reaped(pid_t pid) {
  for (int i = 0; i < detail::stop_pid_count.load(); ++i) {
    pid_t held = pid;
    detail::stop_pids[i].compare_exchange_strong(held, 0);
  }
}

}  // namespace bench
