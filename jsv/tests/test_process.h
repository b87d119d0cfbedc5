// Programs that the table tests start beside themselves (the collector peer, the test agent):
// each with its output in a file and settings of its own on top of the test's environment,
// and ended and reaped when the test lets go of it, whatever its outcome.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jmbowner.h"
#include "scratch.h"

extern char** environ;

namespace jsv_test {

class TestProcess {
 public:
  // settings: NAME=value texts that replace or add to the environment; cwd: the directory it
  // starts in (the test's own when empty).
  TestProcess(const std::string& program, const std::vector<std::string>& args,
              const std::string& output, const std::vector<std::string>& settings = {},
              const std::string& cwd = "")
      : output_(output) {
    std::vector<std::string> env = settings;
    for (char** e = environ; *e; ++e) {
      const char* eq = strchr(*e, '=');
      bool replaced = false;
      for (const auto& s : settings)
        if (eq && s.compare(0, s.find('=') + 1, *e, static_cast<size_t>(eq - *e) + 1) == 0)
          replaced = true;
      if (!replaced) env.push_back(*e);
    }
    std::vector<std::string> words = args;
    words.insert(words.begin(), program);
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TestProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  // The exit code once the process has ended within the time; -1 when it has not (or was
  // ended by a signal).
  int WaitExit(int seconds) {
    for (int i = 0; i < seconds * 20 && pid_ > 0; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  std::string Output() const { return jmb_test::read_file(output_); }

 private:
  pid_t pid_ = -1;
  std::string output_;
};

// Polls the condition every 20 ms for at most ms milliseconds.
template <class Condition>
bool wait_until(Condition ready, int ms = 30000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

// Waits until the process uses the exchange of the prefix (its owner record names it): the
// agent answers a sample at once, without rows, while no collector has joined.
inline bool wait_joined(const std::string& prefix, pid_t pid, int ms = 60000) {
  return wait_until([&] {
    ExchangeOwner owner;
    return read_exchange_owner(prefix, &owner) &&
           std::find(owner.pids.begin(), owner.pids.end(), pid) != owner.pids.end();
  }, ms);
}

// Times each text occurs in the whole.
inline int occurrences(const std::string& whole, const std::string& text) {
  int n = 0;
  for (size_t at = whole.find(text); at != std::string::npos; at = whole.find(text, at + 1)) ++n;
  return n;
}

}  // namespace jsv_test
