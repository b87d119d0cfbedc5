// What slow clients cost the agent: the framework's main loop runs in this process; 16 clients
// ask for a sample of 100,000 rows and read none of it, 16 more send a tab and no line end.
// Each iteration asks INFO on a new connection, as `jafq info` does. Counters: the worst
// answer time, and the growth of the process's resident and peak memory while they hang on.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "jaf_bench_agent.h"

namespace {

const AttributeInfo kAttributes[] = {
    {"name", 0, 16, ATTR_CHARACTER}, {"num", 16, 4, ATTR_INTEGER},
    {"text", 20, 36, ATTR_UTF8},     {"label", 56, 8, ATTR_CHARACTER},
};
constexpr unsigned long kRowSize = 64;
constexpr int kRows = 100000;
constexpr int kClients = 16;

int loader() {
  TableManager::RegisterWithManager(new jaf_bench::ListedManager(
      "BIG", {std::begin(kAttributes), std::end(kAttributes)}, kRowSize, 1000, [](avix& t) {
        std::string row(kRowSize, ' ');
        for (int i = 0; i < kRows; ++i) {
          std::string name = "row" + std::to_string(i), text = "text of row " + std::to_string(i);
          row.replace(0, name.size(), name);
          memcpy(&row[16], &i, 4);
          row.replace(20, text.size(), text);
          if (t.CheckForException(row.data())) t.AddData(row.data(), 1);
        }
      }));
  return 0;
}

std::string g_socket;

long memory_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(strlen(field) + 1));
  return 0;
}

int raw_connect() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, g_socket.c_str());
  return connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? fd : -1;
}

void BM_InfoWhileClientsHang(benchmark::State& state) {
  long rss_before = memory_kb("VmRSS:"), hwm_before = memory_kb("VmHWM:");
  std::vector<int> silent, half;
  for (int i = 0; i < kClients; ++i) {
    silent.push_back(raw_connect());
    if (send(silent.back(), "SAMPLE BIG\n", 11, MSG_NOSIGNAL) != 11) state.SkipWithError("send");
  }
  // Until every silent client has its answer coming (its socket holds unread bytes).
  for (int waited = 0; waited < 60000; waited += 20) {
    int ready = 0;
    for (int fd : silent) {
      int n = 0;
      ioctl(fd, FIONREAD, &n);
      ready += n > 0;
    }
    if (ready == kClients) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i = 0; i < kClients; ++i) {
    half.push_back(raw_connect());
    if (send(half.back(), "\t", 1, MSG_NOSIGNAL) != 1) state.SkipWithError("send");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double worst_ms = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    jaf::Client client;
    std::string error;
    jaf::Answer answer;
    if (!client.connect(g_socket, &error) || !jaf::request(client, "INFO", &answer, &error, 60000) ||
        !answer.ok) {
      state.SkipWithError(error.empty() ? answer.message.c_str() : error.c_str());
      break;
    }
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    worst_ms = std::max(worst_ms, took.count());
  }
  state.counters["worst_ms"] = worst_ms;
  state.counters["rss_growth_MB"] = (memory_kb("VmRSS:") - rss_before) / 1024.0;
  state.counters["peak_growth_MB"] = (memory_kb("VmHWM:") - hwm_before) / 1024.0;
  for (int fd : silent) close(fd);
  for (int fd : half) close(fd);
}
BENCHMARK(BM_InfoWhileClientsHang)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  // The silent clients hang on for the whole run.
  return jaf_bench::run_with_agent(argc, argv, loader, &g_socket, {{"JAF_CLIENT_TIMEOUT", "600"}});
}
