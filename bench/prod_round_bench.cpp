// A full round of the agent's tables on the production control files: jsvcoll on ctl/ and
// jsvagent, SQL Server played by tds_recorded on tests/fixtures/tds/prod/sql2022.tds through
// FreeTDS, and this process asking the agent as jafq does (one connection and one SAMPLE per
// table, every table the agent lists).
//   BM_RoundCold    the first round after the collector's start: every demand cursor runs
//   BM_RoundWarm    rounds right after it, while the cursors' answers are within "stale"
//     statements       the journal's batches and calls during the round
//     isql_ms          the same statements, in order, replayed in the same run by isql
//                      (unixODBC) through FreeTDS on one connection: the floor of the round's
//                      SQL alone (isql prepares each: sp_prepexec, then sp_unprepare)
//     isql_statements  the statements the server saw from isql (the journal again)
//   BM_RoundMemory  ROUNDS rounds (default 100), then as many again: VmHWM and VmRSS of
//                   jsvcoll and jsvagent at both points (goals: jsvcoll at most 30 MB,
//                   jsvagent at most 20 MB, no growth over the second half)
//   BM_Requests     samples as they come, after the cold round: the 33 tables one after another by
//                   one client (tables_ms, goal within 2 s), then 8 clients at once, each
//                   sampling 12 tables in turn (median_ms goal under 100 ms, p95_ms, max_ms);
//                   the collector's next interval run, read from its process record
//                   ("D-STATUS") before and after, moves only by whole intervals
//                   (interval_drift_s 0: the requests leave its times alone)
//   BM_LongList/T/N one sample of a detail on a server of N sessions (T 0: JSVPRCD) or N
//                   databases (T 1: JSVDBD), the cursor's first run, on a fresh stack: rows,
//                   sample_ms, and the peak memory of jsvcoll and jsvagent before and after it
//                   (coll_hwm_kb, agent_hwm_kb, *_grown_kb), each also per 1,000 rows (goal:
//                   the figures per 1,000 rows at 32,767 within 1.5 times those at 5,000)
// Build without sanitizers (the run build); the figures are the processes' own, from /proc.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "bench_process.h"
#include "bench_programs.h"
#include "client.h"
#include "instance_fixture.h"
#include "jmbcomm.h"
#include "jmbutil.h"
#include "long_lists.h"
#include "recorded_server.h"
#include "winreg.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kPassword[] = "Bench-Round-Pw-5";
constexpr const char* kExits[] = {"jsvfgrp", "jsvserv", "jsvtxt", "jsverr", "jsvsrvc", "jsvos"};
const char kFreeTds[] = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";

// A JSON string's text from its opening quote on (the journal writes \" \\ \n \r \t \uXXXX).
std::string json_string_at(const std::string& line, size_t quote) {
  std::string out;
  for (size_t i = quote + 1; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      out += line[i];
      continue;
    }
    char c = line[++i];
    if (c == 'u' && i + 4 < line.size()) {
      unsigned code = static_cast<unsigned>(std::stoul(line.substr(i + 1, 4), nullptr, 16));
      i += 4;
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
    } else {
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
  }
  return out;
}

// The batch texts of journal lines [from, to): what the clients sent, in order.
std::vector<std::string> statements(const std::vector<std::string>& journal, size_t from,
                                    size_t to) {
  std::vector<std::string> texts;
  for (size_t i = from; i < to && i < journal.size(); ++i) {
    const std::string& line = journal[i];
    // A prepared statement's release (isql prepares each statement) is no statement.
    if ((line.find("\"kind\":\"sql\"") == std::string::npos &&
         line.find("\"kind\":\"rpc\"") == std::string::npos) ||
        line.find("\"answer\":\"housekeeping\"") != std::string::npos)
      continue;
    size_t at = line.find("\"text\":\"");
    texts.push_back(at == std::string::npos ? "" : json_string_at(line, at + 7));
  }
  return texts;
}

// The whole stack of one measurement, stopped again by its destructor.
class Stack {
 public:
  // On the 2022 set, or on the answers given; the agent waits wait_seconds for a sample.
  explicit Stack(const std::string& answers = std::string(JMB_PROD_ANSWERS) + "/sql2022.tds",
                 int wait_seconds = 60) {
    server_ = std::make_unique<tds_recorded::RecordedServer>(
        tds_recorded::ServerOptions{answers, kPassword, 86400, {}});
    if (!server_->ok()) {
      error_ = "the recorded server did not start: " + server_->Errors();
      return;
    }
    coll_test::InstanceOptions options;
    options.server_id = "localhost";  // the host the connection names; COLL_PORT its port
    options.host = "BENCHHOST";
    options.password = kPassword;
    instance_ = std::make_unique<coll_test::Instance>(options);
    coll_test::Instance& instance = *instance_;
    odbc_ = instance.root() + "/odbc";
    fs::create_directories(odbc_);
    std::ofstream(odbc_ + "/odbcinst.ini") << "[FreeTDS]\nDriver=" << kFreeTds << "\n";
    std::ofstream(odbc_ + "/freetds.conf") << "[global]\n";
    const std::pair<const char*, std::string> settings[] = {
        {"COLL_LOGON", "sa"},
        {"COLL_PORT", std::to_string(server_->port())},
        {"COLL_DBVERSION", "16.0"},
        {"JSV_ODBC_DRIVER", "FreeTDS"},
        {"JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off"},
        {"COLL_TBLD_DAILY_FREQUENCY", "1"},
        {"COLL_TBLD_CTIME_HRS", "2"},
        {"COLL_TBLD_CTIME_MINS", "0"},
        {"WAIT_TIMEOUT", std::to_string(wait_seconds)},
    };
    for (const auto& [name, value] : settings) instance.SetSetting(name, value);
    // The collector's own wait for a request, as an installation has it.
    instance.RemoveSetting("COLL_WAIT_TIMEOUT");
    std::string bin = bench::program_dir();
    for (const char* exit : kExits)
      fs::create_symlink(bin + "/" + exit, instance.bin_dir() + "/" + exit);
    fs::create_directories(instance.home() + "/tmp/JSV/localhost");
    // What the exits look for on a Linux host: the error log's own name in its first lines
    // (jsverr), SQL Server Agent's service entry (jsvsrvc), the setup key's SQLPath (jsvserv).
    instance.WriteErrorLog({coll_test::Instance::ErrorLogLine(
                                instance.sqlserver_start(),
                                "Server      Logging SQL Server messages in file '" +
                                    instance.errorlog() + "'."),
                            instance.ReadyLine()});
    instance.AddService("SQLSERVERAGENT");
    HKEY setup = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\MSSQLServer\\Setup", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &setup, nullptr) == ERROR_SUCCESS) {
      const char path[] = "/opt/mssql";
      RegSetValueExA(setup, "SQLPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
      RegCloseKey(setup);
    }

    coll_test::Env env = {{"ODBCSYSINI", odbc_}, {"FREETDSCONF", odbc_ + "/freetds.conf"}};
    collector_ = instance.Start({"-hkey", instance.key_path()}, env);
    if (!collector_->WaitForText(instance.message_file(), "Start collecting.", 120s)) {
      error_ = "the collector did not start collecting: " +
               coll_test::read_text_file(instance.message_file());
      return;
    }
    socket_ = instance.root() + "/agent.sock";
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    setenv("JAF_SOCKET", socket_.c_str(), 1);
    agent_ = bench::spawn({bin + "/jsvagent", "-console", "-hkey", instance.key_path()},
                          instance.root() + "/agent.out", instance.home());
    jaf::Answer tables;
    auto until = Clock::now() + 60s;
    while (!Ask("TABLES", &tables, &error_) && Clock::now() < until)
      std::this_thread::sleep_for(50ms);
    if (!tables.ok) {
      error_ = "the agent did not answer: " + error_;
      return;
    }
    for (size_t i = 0; i < tables.items.size(); ++i)
      tables_.emplace_back(tables.items[i].get("id")->text);
    error_.clear();
  }

  ~Stack() {
    if (anchor_ != nullptr) {
      JMBCOMM("term", anchor_);
      JMBCOMM("shut", nullptr);
    }
    if (agent_ > 0) {
      kill(agent_, SIGTERM);
      waitpid(agent_, nullptr, 0);
    }
    if (collector_) {
      collector_->Signal(SIGINT);
      collector_->WaitExit(30s);
    }
  }

  const std::string& error() const { return error_; }
  pid_t collector_pid() const { return collector_->pid(); }
  pid_t agent_pid() const { return agent_; }
  size_t tables() const { return tables_.size(); }

  // One SAMPLE of every table; its wall time in ms and the journal lines it added.
  bool Round(double* ms, size_t* journal_from, size_t* journal_to, std::string* error) {
    *journal_from = server_->Journal().size();
    auto start = Clock::now();
    table_ms_.clear();
    for (const std::string& table : tables_) {
      jaf::Answer answer;
      auto asked = Clock::now();
      if (!Ask("SAMPLE " + table, &answer, error)) {
        *error = table + ": " + *error;
        return false;
      }
      table_ms_.emplace_back(table,
                             std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
    *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The journal line of a batch is written before its answer ends: all are there now.
    *journal_to = server_->Journal().size();
    return true;
  }

  // One SAMPLE of the table as jafq makes it; its time in ms, or -1 with *error; its rows.
  double Sample(const std::string& table, std::string* error, size_t* rows = nullptr) const {
    jaf::Answer answer;
    auto asked = Clock::now();
    if (!Ask("SAMPLE " + table, &answer, error)) return -1;
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    if (rows != nullptr) *rows = answer.items.size();
    return ms;
  }
  const std::vector<std::string>& table_ids() const { return tables_; }

  // The collector's next interval run and its interval (day-number seconds), from its process
  // record, asked over the exchange as a second agent would; false when it does not answer.
  bool CollectorSchedule(int32_t* next_time, int32_t* interval) {
    if (anchor_ == nullptr) {
      setenv("COLL_VERSION", "JSV", 1);
      setenv("COLL_SERVERID", "localhost", 1);
      setenv("WAIT_TIMEOUT", "60", 1);
      load_env_vars(&env_vars);
      JMBCOMM("initsm");
      anchor_ = static_cast<ipc_anchor*>(JMBCOMM("init"));
      if (anchor_ == nullptr) return false;
    }
    auto* answer = static_cast<curs_list*>(JMBCOMM("get", anchor_, "D-STATUS"));
    if (answer == nullptr || answer->numrow < 1 || answer->lenrow < 1192) return false;
    std::memcpy(interval, row_at(answer, 0) + 1072, sizeof *interval);
    std::memcpy(next_time, row_at(answer, 0) + 1188, sizeof *next_time);
    return true;
  }

  std::vector<std::string> Journal() const { return server_->Journal(); }
  // Each table's sample time in the last round.
  const std::vector<std::pair<std::string, double>>& table_ms() const { return table_ms_; }

  // The statements replayed by isql on one connection through FreeTDS; the wall time in ms.
  double Replay(const std::vector<std::string>& texts, size_t* answered) {
    std::string file = instance_->root() + "/replay.sql";
    {
      std::ofstream out(file);
      for (std::string text : texts) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::replace(text.begin(), text.end(), '\r', ' ');
        out << text << "\n";
      }
    }
    size_t before = server_->Journal().size();
    std::string command = "ODBCSYSINI='" + odbc_ + "' FREETDSCONF='" + odbc_ +
                          "/freetds.conf' isql -b -k 'DRIVER={FreeTDS};SERVER=localhost," +
                          std::to_string(server_->port()) + ";UID=sa;PWD=" + kPassword +
                          ";TDS_Version=7.4;Encryption=off' < '" + file + "' > '" +
                          instance_->root() + "/replay.out' 2>&1";
    auto start = Clock::now();
    // Statements without a recorded answer fail in isql as they did for the collector.
    (void)std::system(command.c_str());
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::vector<std::string> after = server_->Journal();
    *answered = statements(after, before, after.size()).size();
    return ms;
  }

 private:
  bool Ask(const std::string& line, jaf::Answer* answer, std::string* error) const {
    jaf::Client client;
    return client.connect(socket_, error) && jaf::request(client, line, answer, error, 1200000) &&
           answer->ok;
  }

  std::unique_ptr<tds_recorded::RecordedServer> server_;
  std::unique_ptr<coll_test::Instance> instance_;
  std::unique_ptr<coll_test::CollectorProcess> collector_;
  std::string odbc_;
  std::string socket_;
  pid_t agent_ = -1;
  ipc_anchor* anchor_ = nullptr;
  std::vector<std::string> tables_;
  std::vector<std::pair<std::string, double>> table_ms_;
  std::string error_;
};

// The slowest samples of a round, printed after the figures.
std::string g_slowest;

void note_slowest(const char* round, std::vector<std::pair<std::string, double>> times) {
  std::sort(times.begin(), times.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  char line[256];
  std::snprintf(line, sizeof line, "%s round, slowest samples:", round);
  g_slowest += line;
  for (size_t i = 0; i < times.size() && i < 5; ++i) {
    std::snprintf(line, sizeof line, " %s %.0f ms", times[i].first.c_str(), times[i].second);
    g_slowest += line;
  }
  g_slowest += "\n";
}

int env_number(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// Whether the stack came up and, with `cold_round`, its first round (the cold one) ran; if not,
// the benchmark is skipped with the reason.
bool stack_ready(benchmark::State& state, Stack* stack, bool cold_round) {
  std::string error = stack->error();
  double ms = 0;
  size_t from = 0, to = 0;
  if (error.empty() && cold_round) stack->Round(&ms, &from, &to, &error);
  if (error.empty()) return true;
  state.SkipWithError(error.c_str());
  return false;
}

// The cold round and, on the same stack, warm rounds right after it.
void BM_Round(benchmark::State& state, bool warm) {
  Stack stack;
  if (!stack_ready(state, &stack, warm)) return;
  std::string error;
  double ms = 0;
  size_t from = 0, to = 0;
  std::vector<double> rounds, counts, replays;
  for (auto _ : state) {
    if (!stack.Round(&ms, &from, &to, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(ms / 1000);
    rounds.push_back(ms);
    if (rounds.size() == 1) note_slowest(warm ? "warm" : "cold", stack.table_ms());
    state.PauseTiming();
    std::vector<std::string> texts = statements(stack.Journal(), from, to);
    counts.push_back(static_cast<double>(texts.size()));
    size_t answered = 0;
    replays.push_back(stack.Replay(texts, &answered));
    state.counters["isql_statements"] = static_cast<double>(answered);
    state.ResumeTiming();
  }
  state.counters["round_ms"] = bench::median(rounds);
  state.counters["statements"] = bench::median(counts);
  state.counters["isql_ms"] = bench::median(replays);
  state.counters["tables"] = static_cast<double>(stack.tables());
}

void BM_RoundMemory(benchmark::State& state) {
  int rounds = env_number("ROUNDS", 100);
  for (auto _ : state) {
    Stack stack;
    if (!stack_ready(state, &stack, false)) return;
    std::string error;
    for (int half : {1, 2}) {
      double ms = 0;
      size_t from = 0, to = 0;
      std::vector<double> times;
      for (int i = 0; i < rounds; ++i) {
        if (!stack.Round(&ms, &from, &to, &error)) {
          state.SkipWithError(error.c_str());
          return;
        }
        times.push_back(ms);
      }
      std::string at = "_" + std::to_string(half * rounds);
      const std::pair<const char*, pid_t> programs[] = {{"coll", stack.collector_pid()},
                                                        {"agent", stack.agent_pid()}};
      for (const auto& [name, pid] : programs) {
        state.counters[name + std::string("_hwm_kb") + at] =
            static_cast<double>(bench::status_kb(pid, "VmHWM:"));
        state.counters[name + std::string("_rss_kb") + at] =
            static_cast<double>(bench::status_kb(pid, "VmRSS:"));
      }
      state.counters["round_ms" + at] = bench::median(times);
    }
  }
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_Requests(benchmark::State& state) {
  constexpr int kClients = 8;
  constexpr int kPerClient = 12;
  for (auto _ : state) {
    // The cold round first, so that every demand cursor has run once and the samples below
    // meet a warm stack.
    Stack stack;
    if (!stack_ready(state, &stack, true)) return;
    std::string error;
    int32_t due_before = 0, due_after = 0, interval = 0;
    if (!stack.CollectorSchedule(&due_before, &interval)) {
      state.SkipWithError("no process record from the collector");
      return;
    }
    auto start = Clock::now();
    for (const std::string& table : stack.table_ids()) {
      if (stack.Sample(table, &error) < 0) {
        state.SkipWithError((table + ": " + error).c_str());
        return;
      }
    }
    state.counters["tables_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    const std::vector<std::string>& tables = stack.table_ids();
    std::vector<double> times;
    std::string failures;
    std::mutex mutex;
    std::vector<std::thread> clients;
    start = Clock::now();
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int i = 0; i < kPerClient; ++i) {
          const std::string& table = tables[(static_cast<size_t>(c) * 4 + i) % tables.size()];
          std::string why;
          double t = stack.Sample(table, &why);
          std::lock_guard<std::mutex> lock(mutex);
          if (t < 0)
            failures += table + ": " + why + "; ";
          else
            times.push_back(t);
        }
      });
    }
    for (std::thread& t : clients) t.join();
    state.counters["clients_wall_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!failures.empty()) {
      state.SkipWithError(failures.c_str());
      return;
    }
    state.counters["samples"] = static_cast<double>(times.size());
    state.counters["median_ms"] = bench::median(times);
    state.counters["p95_ms"] = percentile(times, 0.95);
    state.counters["max_ms"] = percentile(times, 1.0);
    if (!stack.CollectorSchedule(&due_after, &interval) || interval <= 0) {
      state.SkipWithError("no process record from the collector");
      return;
    }
    state.counters["interval_runs"] = (due_after - due_before) / interval;
    state.counters["interval_drift_s"] = (due_after - due_before) % interval;
  }
}

// One sample of a detail on a server of `rows` sessions or databases, the first run of its
// cursor, with the peak memory of both programs before and after it.
void BM_LongList(benchmark::State& state) {
  bool databases = state.range(0) == 1;
  int asked_rows = static_cast<int>(state.range(1));
  const char* table = databases ? "JSVDBD" : "JSVPRCD";
  for (auto _ : state) {
    std::string dir = fs::temp_directory_path().string() + "/prod_round_bench_list." +
                      std::to_string(getpid());
    fs::create_directories(dir);
    std::string own = databases ? prod_run::database_blocks(JMB_PROD_ANSWERS, asked_rows, true)
                                : prod_run::session_blocks(JMB_PROD_ANSWERS, asked_rows);
    std::string answers = prod_run::write_answers(
        JMB_PROD_ANSWERS, dir,
        "hand-written for a benchmark from sys.dm_exec_sessions and sys.sysdatabases "
        "(Transact-SQL), SQL Server 2022 (16.x): the 2022 set on a large server",
        own);
    {
      // A pass over tens of thousands of databases takes minutes: the agent waits for it.
      Stack stack(answers, 1200);
      fs::remove_all(dir);
      if (!stack_ready(state, &stack, false)) return;
      const std::pair<const char*, pid_t> programs[] = {{"coll", stack.collector_pid()},
                                                        {"agent", stack.agent_pid()}};
      long before[2] = {bench::status_kb(programs[0].second, "VmHWM:"),
                        bench::status_kb(programs[1].second, "VmHWM:")};
      std::string error;
      size_t rows = 0;
      double ms = stack.Sample(table, &error, &rows);
      if (ms < 0 || rows == 0) {
        if (ms >= 0) error = "no rows; the collector's message file says why";
        state.SkipWithError((std::string(table) + ": " + error).c_str());
        return;
      }
      state.SetIterationTime(ms / 1000);
      double per_k = 1000.0 / static_cast<double>(rows);
      state.counters["rows"] = static_cast<double>(rows);
      state.counters["sample_ms"] = ms;
      state.counters["sample_ms_per_1k"] = ms * per_k;
      for (int i = 0; i < 2; ++i) {
        long after = bench::status_kb(programs[i].second, "VmHWM:");
        std::string name = programs[i].first;
        state.counters[name + "_hwm_kb"] = static_cast<double>(after);
        state.counters[name + "_grown_kb"] = static_cast<double>(after - before[i]);
        state.counters[name + "_grown_kb_per_1k"] = static_cast<double>(after - before[i]) * per_k;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_RoundCold", BM_Round, false)
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_RoundWarm", BM_Round, true)
      ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Requests", BM_Requests)
      ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_RoundMemory", BM_RoundMemory)
      ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_LongList", BM_LongList)
      ->ArgsProduct({{0, 1}, {5000, 10000, 32767}})
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("%s", g_slowest.c_str());
  bench::print_load_average();
  return 0;
}
