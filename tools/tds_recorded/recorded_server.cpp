// Starting and stopping the recorded-answer server for tests.
#include "recorded_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tds_recorded {

std::string own_loopback_address() {
  unsigned pid = static_cast<unsigned>(getpid());
  return "127." + std::to_string(1 + ((pid >> 16) & 0x7f)) + "." +
         std::to_string((pid >> 8) & 0xff) + "." + std::to_string(pid & 0xff);
}

namespace {

// A large answer file is read and encoded whole before the port is written: under the
// sanitizers on a loaded machine that takes tens of seconds.
constexpr int kStartSeconds = 120;
constexpr int kStopSeconds = 30;

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A directory of its own per server: the process, a counter and the time keep names apart
// across test processes that run at once.
std::string new_dir() {
  static std::atomic<int> counter{0};
  std::string base = state_dir();
  std::filesystem::create_directories(base);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string dir = base + "/server-" + std::to_string(getpid()) + "-" +
                    std::to_string(++counter) + "-" +
                    std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

std::string state_dir() {
  const char* dir = getenv("JMB_TDS_STATE");
  if (dir != nullptr && *dir != '\0') return dir;
#ifdef JMB_TDS_STATE
  return JMB_TDS_STATE;
#else
  return "/tmp/tds-state";
#endif
}

std::string program_path() {
  const char* bin = getenv("JMB_BIN_DIR");
  if (bin != nullptr && *bin != '\0') return std::string(bin) + "/tds_recorded";
#ifdef TDS_RECORDED_PROGRAM
  return TDS_RECORDED_PROGRAM;
#else
  return "tds_recorded";
#endif
}

RecordedServer::RecordedServer(const ServerOptions& options, const std::string& program)
    : dir_(new_dir()) {
  std::string port_file = dir_ + "/port";
  std::vector<std::string> args = {program.empty() ? program_path() : program};
  if (!options.answers.empty()) args.insert(args.end(), {"--answers", options.answers});
  args.insert(args.end(), {"--port-file", port_file, "--journal", journal_path(), "--max-seconds",
                           std::to_string(options.max_seconds)});
  args.insert(args.end(), options.more.begin(), options.more.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The password goes into the child's environment only.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("TDS_RECORDED_PASSWORD=", 0) != 0) env.push_back(*e);
  }
  if (!options.password.empty()) env.push_back("TDS_RECORDED_PASSWORD=" + options.password);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path().c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  for (std::string& e : env) std::fill(e.begin(), e.end(), '\0');
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
  while (std::chrono::steady_clock::now() < until) {
    std::string text = read_whole(port_file);
    if (!text.empty()) {
      port_ = atoi(text.c_str());
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

RecordedServer::~RecordedServer() {
  if (pid_ > 0) Stop();
}

std::vector<std::string> RecordedServer::Journal() const {
  std::vector<std::string> lines;
  std::istringstream in(read_whole(journal_path()));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string RecordedServer::Errors() const { return read_whole(stderr_path()); }

int RecordedServer::Wait(int seconds) {
  if (pid_ <= 0) return status_;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      return status_;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int RecordedServer::Stop() {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  int status = Wait(kStopSeconds);
  if (pid_ > 0) {
    // It did not end: make sure no server outlives its test.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    status_ = -1;
  }
  return status;
}

}  // namespace tds_recorded
