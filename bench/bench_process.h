// Whole processes for the benchmarks: a program run with its output thrown away, timed from
// start to reaping, with the peak resident size the system accounts to it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct ChildRun {
  bool started;
  int exit_code;  // -1 when it did not end by itself
  double seconds;
  long peak_kb;
};

// A child's peak counts its parent's size when it starts: this lets it start from this
// process's present size rather than from its largest.
inline void forget_own_peak() {
  int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  (void)!write(fd, "5", 1);
  close(fd);
}

// Runs a program (looked up along PATH) with its input from a file ("": none) and its output
// thrown away.
inline ChildRun run_quiet_child(std::vector<std::string> args, const std::string& input) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  forget_own_peak();
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {false, -1, 0, 0};
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {true, WIFEXITED(status) ? WEXITSTATUS(status) : -1, took.count(), usage.ru_maxrss};
}

// Runs a program with its output thrown away; its exit status, or -1.
inline int run_child(std::vector<std::string> args, const std::string& input) {
  ChildRun r = run_quiet_child(std::move(args), input);
  return r.started ? r.exit_code : -1;
}

// A "Field:   1234 kB" line of a process's /proc status (field with its colon, "VmHWM:"), in
// kB; -1 when absent.
inline long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  return -1;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A closing line of the machine's load, which the figures above it depend on.
inline void print_load_average() {
  double loads[3] = {0, 0, 0};
  if (getloadavg(loads, 3) == 3)
    printf("load average %.2f %.2f %.2f, %ld processors\n", loads[0], loads[1], loads[2],
           sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace bench
