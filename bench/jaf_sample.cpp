// The cost of one SAMPLE of a 1,000-row table through the agent's socket: the framework's
// main loop runs in this process on a thread of its own, the client connects, sends the
// request and reads and parses every answer line, as jafq does.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "jaf_bench_agent.h"

namespace {

// A row shaped like the agent's: the row header, a name, a number and a UTF-8 text.
const AttributeInfo kAttributes[] = {
    {"originnode", 0, 64, ATTR_CHARACTER}, {"sampleno", 64, 4, ATTR_INTEGER},
    {"rowno", 68, 4, ATTR_INTEGER},        {"timestamp", 72, 16, ATTR_CHARACTER},
    {"dbname", 88, 30, ATTR_CHARACTER},    {"pid", 120, 4, ATTR_INTEGER},
    {"status", 124, 12, ATTR_CHARACTER},   {"usqltext", 136, 256, ATTR_UTF8},
};
constexpr unsigned long kRowSize = 392;
constexpr int kRows = 1000;

std::vector<std::string>& rows() {
  static std::vector<std::string> r = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kRows; ++i) {
      std::string row(kRowSize, ' ');
      row.replace(0, 15, "SRV1:bench:MSS");
      int one = 1, no = i + 1, pid = 50 + i;
      memcpy(&row[64], &one, 4);
      memcpy(&row[68], &no, 4);
      row.replace(72, 16, "1261214053000000");
      std::string db = "database_" + std::to_string(i % 17);
      row.replace(88, db.size(), db);
      memcpy(&row[120], &pid, 4);
      row.replace(124, 8, "runnable");
      std::string text = "SELECT name, state_desc FROM sys.databases WHERE database_id = " +
                         std::to_string(i) + " -- r\xC3\xA9sum\xC3\xA9";
      row.replace(136, text.size(), text);
      out.push_back(row);
    }
    return out;
  }();
  return r;
}

int loader() {
  TableManager::RegisterWithManager(new jaf_bench::ListedManager(
      "BENCH1000", {std::begin(kAttributes), std::end(kAttributes)}, kRowSize, 1, [](avix& t) {
        for (const auto& row : rows())
          if (t.CheckForException(row.data())) t.AddData(row.data(), 1);
      }));
  return 0;
}

std::string g_socket;

void sample(benchmark::State& state, const std::string& line, long expected) {
  long rows_read = 0;
  for (auto _ : state) {
    jaf::Client client;
    std::string error;
    jaf::Answer answer;
    if (!client.connect(g_socket, &error) || !jaf::request(client, line, &answer, &error, 30000) ||
        !answer.ok || answer.rows != expected) {
      state.SkipWithError(error.empty() ? answer.message.c_str() : error.c_str());
      break;
    }
    rows_read += answer.rows;
  }
  state.SetItemsProcessed(rows_read);
}

void BM_Sample1000Rows(benchmark::State& state) { sample(state, "SAMPLE BENCH1000", kRows); }
BENCHMARK(BM_Sample1000Rows)->Unit(benchmark::kMillisecond);

void BM_Sample1000RowsFilteredToHalf(benchmark::State& state) {
  sample(state, "SAMPLE BENCH1000 WHERE PID GE 550 AND DBNAME LIKE 'database_*'", kRows / 2);
}
BENCHMARK(BM_Sample1000RowsFilteredToHalf)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return jaf_bench::run_with_agent(argc, argv, loader, &g_socket); }
