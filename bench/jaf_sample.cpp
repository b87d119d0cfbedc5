// The cost of one SAMPLE of a 1,000-row table through the agent's socket: the framework's
// main loop runs in this process on a thread of its own, the client connects, sends the
// request and reads and parses every answer line, as jafq does. Beside it, in the same run and
// turn about with it, the floor: the same answer's bytes, taken from the agent once, sent by a
// plain thread over a Unix socket of this process to a client that only reads them.
// Counters: sample_us and socket_us (medians of the turns) and the median of the turns'
// ratios.
// Whole processes, turn about in the same way: jafq started afresh for a sample in one of its
// formats, beside the least client (jaf_plain_client) that reads the same answer and copies it
// out; both write to /dev/null. Counters: jafq_us and client_us, and the ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jaf_bench_agent.h"
#include "jaf_sample_table.h"

namespace {

std::string g_socket;

int connect_to(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The agent's whole answer to the line, as bytes, up to and with its end line.
std::string raw_answer(const std::string& line) {
  int fd = connect_to(g_socket);
  std::string text;
  if (fd < 0 || !send_all(fd, (line + "\n").data(), line.size() + 1)) return text;
  char buf[65536];
  while (text.find("{\"end\":") == std::string::npos || text.back() != '\n') {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// A thread that answers every request line on a Unix socket with the bytes taken for it.
class PlainSocket {
 public:
  PlainSocket() {
    char dir[] = "/tmp/jafplain.XXXXXX";
    if (!mkdtemp(dir)) abort();
    dir_ = dir;
    path_ = dir_ + "/plain.sock";
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    unlink(path_.c_str());
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 16) != 0)
      abort();
    thread_ = std::thread([this] { serve(); });
  }
  ~PlainSocket() {
    stop_ = true;
    close(connect_to(path_));
    thread_.join();
    close(listen_fd_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  void add(const std::string& line, std::string bytes) { answers_[line] = std::move(bytes); }
  const std::string& path() const { return path_; }

 private:
  void serve() {
    while (!stop_) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string line;
      char c;
      while (recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
      auto a = answers_.find(line);
      if (a != answers_.end()) send_all(fd, a->second.data(), a->second.size());
      close(fd);
    }
  }
  std::string dir_, path_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::map<std::string, std::string> answers_;
  std::thread thread_;
};

std::unique_ptr<PlainSocket> g_plain;

PlainSocket& plain_socket() {
  if (!g_plain) g_plain = std::make_unique<PlainSocket>();
  return *g_plain;
}

// The floor: connect, send the line, read the expected number of bytes.
bool plain_trip(const std::string& line, size_t expected) {
  int fd = connect_to(plain_socket().path());
  if (fd < 0 || !send_all(fd, (line + "\n").data(), line.size() + 1)) return false;
  static thread_local std::vector<char> buf(1 << 20);
  size_t got = 0;
  while (got < expected) {
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == expected;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void sample(benchmark::State& state, const std::string& line, long expected) {
  std::string bytes = raw_answer(line);
  size_t size = bytes.size();
  plain_socket().add(line, std::move(bytes));
  std::vector<double> ours, floor;
  long rows_read = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto start = clock::now();
    if (!plain_trip(line, size)) {
      state.SkipWithError("the plain socket's trip failed");
      break;
    }
    auto middle = clock::now();
    jaf::Client client;
    std::string error;
    jaf::Answer answer;
    if (!client.connect(g_socket, &error) || !jaf::request(client, line, &answer, &error, 30000) ||
        !answer.ok || answer.rows != expected) {
      state.SkipWithError(error.empty() ? answer.message.c_str() : error.c_str());
      break;
    }
    auto end = clock::now();
    rows_read += answer.rows;
    floor.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    ours.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
    state.SetIterationTime(ours.back() / 1e6);
  }
  state.SetItemsProcessed(rows_read);
  state.counters["answer_bytes"] = static_cast<double>(size);
  state.counters["sample_us"] = median(ours);
  state.counters["socket_us"] = median(floor);
  // Each turn's ratio: a turn's two trips meet the same load, however the load changes.
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.size(); ++i)
    if (floor[i] > 0) ratios.push_back(ours[i] / floor[i]);
  state.counters["ratio"] = median(ratios);
  state.counters["min_sample"] = *std::min_element(ours.begin(), ours.end());
  state.counters["min_socket"] = *std::min_element(floor.begin(), floor.end());
}

void BM_Sample1000Rows(benchmark::State& state) { sample(state, "SAMPLE BENCH1000", 1000); }
BENCHMARK(BM_Sample1000Rows)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Sample1000RowsFilteredToHalf(benchmark::State& state) {
  sample(state, "SAMPLE BENCH1000 WHERE PID GE 550 AND DBNAME LIKE 'database_*'", 500);
}
BENCHMARK(BM_Sample1000RowsFilteredToHalf)->UseManualTime()->Unit(benchmark::kMillisecond);

// The directory of this program, where jafq and jaf_plain_client are built too.
std::string program_dir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/') + 1);
}

// Starts the program with its output to /dev/null and waits for it: its time in microseconds,
// or a negative number when it could not start or did not end with 0.
double run_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int status = -1;
  bool ran = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
             waitpid(pid, &status, 0) == pid;
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::micro>(end - start).count();
}

void whole_process(benchmark::State& state, const std::string& table, const char* format) {
  std::string dir = program_dir();
  std::vector<std::string> jafq = {dir + "jafq", "--socket", g_socket, "sample", table,
                                   "--format", format};
  std::vector<std::string> least = {dir + "jaf_plain_client", g_socket, "SAMPLE " + table};
  std::vector<double> ours, floor, ratios;
  for (auto _ : state) {
    double client_us = run_process(least);
    double jafq_us = run_process(jafq);
    if (client_us < 0 || jafq_us < 0) {
      state.SkipWithError(client_us < 0 ? "jaf_plain_client failed" : "jafq failed");
      return;
    }
    floor.push_back(client_us);
    ours.push_back(jafq_us);
    ratios.push_back(jafq_us / client_us);
    state.SetIterationTime(jafq_us / 1e6);
  }
  state.counters["answer_bytes"] = static_cast<double>(raw_answer("SAMPLE " + table).size());
  state.counters["jafq_us"] = median(ours);
  state.counters["client_us"] = median(floor);
  state.counters["ratio"] = median(ratios);
}

void BM_JafqProcess(benchmark::State& state, const char* table, const char* format) {
  whole_process(state, table, format);
}
BENCHMARK_CAPTURE(BM_JafqProcess, json_1000, "BENCH1000", "json")
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JafqProcess, csv_1000, "BENCH1000", "csv")
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JafqProcess, table_1000, "BENCH1000", "table")
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JafqProcess, json_100000, "BENCH100000", "json")
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JafqProcess, table_100000, "BENCH100000", "table")
    ->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  jaf_sample_table::rows();  // made before the first request, not during it
  int rc = jaf_bench::run_with_agent(argc, argv, jaf_sample_table::loader, &g_socket);
  g_plain.reset();
  return rc;
}
