// The job and log-shipping requests and input mode against the recorded-answer server through
// FreeTDS, beside unixODBC's isql sending the same statements:
//   BM_Code14Jobs      request 14 over 200 jobs (601 statements), from libjsvsqld.so;
//   BM_IsqlCode14      isql sending those 601 statements;
//   BM_Code28Sessions  request 28 over 100 sessions (101 statements);
//   BM_IsqlCode28      isql sending those 101 statements;
//   BM_InputMode10k    jsvsqlctl I answering one statement of 10,000 rows;
//   BM_Isql10k         isql printing the same 10,000 rows;
//   BM_Code12History   request 12 over a failed-job history of 20,002 rows, past the access
//                      layer's row cap: the count and three slices (10,000, 10,000 and 2);
//   BM_IsqlCode12      isql sending those four statements.
// The counters seconds_per_statement and seconds_per_row give the wall time per statement or
// row (the server, and isql, are processes of their own).
//   sqlreq_stats_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_process.h"
#include "bench_programs.h"
#include "bench_sqlreq.h"

namespace {

// A password for the bench's own server only.
constexpr const char* kPassword = "Bench-Pw-3";
constexpr int kJobs = 200;
constexpr int kSessions = 100;
constexpr int kRows = 10000;
constexpr const char* kRowsQuery = "select n, name from bench_rows";

bench::SqlreqBench b;

// Quotes doubled for an answer file's quoted text.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string job_name(int j) { return "job" + std::to_string(j); }
std::string job_id(int j) { return std::string("J").append(std::to_string(j)); }

// The statements request 14 sends for the jobs after the job list, in order, each naming its job
// by id.
std::vector<std::string> job_statements() {
  std::vector<std::string> s;
  for (int j = 0; j < kJobs; ++j) {
    std::string id = job_id(j);
    s.push_back("select cat.category_id, cat.name from msdb..syscategories cat, msdb..sysjobs "
                "job where cat.category_id = job.category_id and job.job_id = '" + id + "'");
    s.push_back("select top 1 h.sql_message_id from msdb.dbo.sysjobhistory h where h.job_id = '" +
                id + "' and h.step_id != 0 order by h.instance_id asc");
    s.push_back("select top 1 h.run_duration,h.run_status from msdb.dbo.sysjobhistory h where "
                "h.job_id = '" + id + "' and h.step_id = 0 order by h.instance_id desc");
  }
  return s;
}

std::string agent_id(int i) {
  char id[40];
  snprintf(id, sizeof id, "6F9619FF-8B86-D011-B42D-%012d", i);
  return id;
}

const char kSessionsQuery[] =
    "select TOP 100 agent_type, session_id, database_name, session_status, "
    "substring(convert(nvarchar(22),log_time,102),1,4), "
    "substring(convert(nvarchar(22),log_time,102),6,2), "
    "substring(convert(nvarchar(22),log_time,102),9,2), "
    "substring(convert(nvarchar(22),log_time,108),1,2), "
    "substring(convert(nvarchar(22),log_time,108),4,2), message, db_id(database_name), agent_id "
    "from msdb..log_shipping_monitor_history_detail order by log_time_utc DESC ,agent_id, "
    "agent_type, session_id";

std::string agent_statement(int i) {
  return "select top(1) j.name from msdb..sysjobs j, msdb..sysjobhistory h where j.job_id = "
         "h.job_id and upper(h.message) like '%" + agent_id(i) + "%' ";
}

// Request 12's statements for the window (0, 0, 0): the count, then the history's slices, each
// after the last row of the one before; the rows of each slice and their first instance id.
constexpr int kHistoryRows = 20002;
const char kFailedCount[] =
    "select count(*) from msdb.dbo.sysjobhistory where step_id = 0 and run_status = 0 and "
    "((instance_id > 0 ) or (run_date > 0  and run_time > 0))";
std::string history_slice(long long after) {
  std::string more;
  if (after > 0) {
    std::string a = std::to_string(after);
    more = "and (h.instance_id > " + a + " or (h.instance_id = " + a + " and s.step_id > 1)) ";
  }
  return "select top 10000 t.job_id, t.name, s.subsystem, s.command, h.run_date, h.run_time, "
         "h.instance_id, h.message, s.step_id from msdb.dbo.sysjobhistory h, msdb.dbo.sysjobs t, "
         "msdb.dbo.sysjobsteps s where t.job_id = h.job_id and t.job_id = s.job_id and "
         "h.run_status = 0 and ((h.instance_id > 0 ) or (h.run_date > 0  and run_time > 0)) " +
         more + "order by h.instance_id, s.step_id";
}
struct HistorySlice {
  long long after;      // the instance id the slice follows (0: the first)
  int rows;
  const char* first;    // the instance ids as the answer file writes them, {i} counting
};
constexpr HistorySlice kHistory[] = {{0, 10000, "{i}"}, {10000, 10000, "1000{i}"},
                                     {100010000, 2, "20000000{i}"}};

std::string answers() {
  std::string a = "# source: hand-written by the benchmark after the public pages \"sp_help_job\", "
                  "\"log_shipping_monitor_history_detail\", \"dbo.sysjobs\", \"GETDATE\" and "
                  "\"GETUTCDATE\"\n"
                  "server version 16.0.4135\nlogin user sa\n\n";
  // The server's clock, which request 14 reads right before its job list.
  a += "answer sql 'select convert(char(19), getdate(), 120) as server_time, convert(char(19), "
       "getutcdate(), 120) as utc_time'\n  columns server_time char(19), utc_time char(19)\n"
       "  row '2024-02-29 10:00:00', '2024-02-29 10:00:00'\nend\n";
  a += "answer sql 'exec msdb..sp_help_job'\n  columns job_id nvarchar(36), originating_server "
       "nvarchar(128), name nvarchar(128), enabled tinyint";
  for (int c = 4; c < 32; ++c) a += ", c" + std::to_string(c) + " int";
  a += "\n";
  for (int j = 0; j < kJobs; ++j) {
    a += "  row '" + job_id(j) + "', 'SQL1', '" + job_name(j) + "', 1";
    for (int c = 4; c < 32; ++c) {
      int v = c == 19 ? 20240229 : c == 20 ? 93000 : c == 21 ? j % 2 : c == 22 ? 20240301 : 4;
      a += ", " + std::to_string(v);
    }
    a += "\n";
  }
  a += "end\n";
  std::vector<std::string> s = job_statements();
  for (size_t k = 0; k < s.size(); ++k) {
    a += "answer sql " + quoted(s[k]) + "\n";
    if (k % 3 == 0) a += "  columns id int, name nvarchar(128)\n  row 3, 'Maintenance'\n";
    if (k % 3 == 1) a += "  columns id int\n  row 50000\n";
    if (k % 3 == 2) a += "  columns d int, s int\n  row 13000, 1\n";
    a += "end\n";
  }
  a += "answer sql " + quoted(kSessionsQuery) + "\n  columns agent_type tinyint, session_id int, "
       "database_name nvarchar(128), session_status tinyint, y nvarchar(4), m nvarchar(2), d "
       "nvarchar(2), hh nvarchar(2), mi nvarchar(2), message nvarchar(400), dbid smallint, "
       "agent_id nvarchar(36)\n";
  for (int i = 0; i < kSessions; ++i) {
    a += "  row 0, " + std::to_string(i) + ", 'sales', 2, '2024', '02', '29', '09', '30', "
         "'Backup done', 5, '" + agent_id(i) + "'\n";
  }
  a += "end\n";
  for (int i = 0; i < kSessions; ++i) {
    a += "answer sql " + quoted(agent_statement(i)) +
         "\n  columns name nvarchar(128)\n  row 'LSBackup_sales'\nend\n";
  }
  a += "answer sql " + quoted(kRowsQuery) + "\n  columns n int, name nvarchar(40)\n  repeat " +
       std::to_string(kRows) + " row {i}, 'row name'\nend\n";
  a += "answer sql " + quoted(kFailedCount) + "\n  columns n int\n  row 10001\nend\n";
  for (const HistorySlice& h : kHistory) {
    a += "answer sql " + quoted(history_slice(h.after)) +
         "\n  columns job_id nvarchar(36), name nvarchar(128), subsystem nvarchar(40), command "
         "nvarchar(400), run_date int, run_time int, instance_id int, message nvarchar(400), "
         "step_id int\n  repeat " + std::to_string(h.rows) +
         " row 'J1', 'nightly', 'TSQL', 'exec x', 20240301, 10000, " + h.first +
         ", 'The job failed.', 1\nend\n";
  }
  return a;
}

std::string lines(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& l : list) text += l + "\n";
  return text;
}

bool set_up() {
  if (!bench::start_sqlreq_bench(b, "sqlreqstatsbench", answers(), kPassword)) return false;
  std::vector<std::string> jobs = {"exec msdb..sp_help_job"};
  for (const std::string& s : job_statements()) jobs.push_back(s);
  bench::put_file(b, "jobs.sql", lines(jobs));
  std::vector<std::string> sessions = {kSessionsQuery};
  for (int i = 0; i < kSessions; ++i) sessions.push_back(agent_statement(i));
  bench::put_file(b, "sessions.sql", lines(sessions));
  bench::put_file(b, "rows.sql", lines({kRowsQuery}));
  bench::put_file(b, "rows.in", lines({std::string("!S S ") + kRowsQuery, "!Z"}));
  std::vector<std::string> history = {kFailedCount};
  for (const HistorySlice& h : kHistory) history.push_back(history_slice(h.after));
  bench::put_file(b, "history.sql", lines(history));
  return true;
}

// Time per unit (statement or row) as a counter: the inverted rate of units.
void per_unit(benchmark::State& state, const char* name, int units) {
  state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()) * units,
                                            benchmark::Counter::kIsRate |
                                                benchmark::Counter::kInvert);
}

void library_request(benchmark::State& state, const char* text, const char* counter,
                     int units) {
  if (!b.exec_request) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    if (bench::run_sqlreq(b, text) != 0) {
      state.SkipWithError("the request failed");
      return;
    }
  }
  per_unit(state, counter, units);
}

std::string connection_text() {
  return "DRIVER={FreeTDS};SERVER=127.0.0.1;Port=" + std::to_string(b.server->port()) +
         ";UID=sa;PWD=" + kPassword + ";TDS_Version=7.4;Encryption=off";
}

void isql(benchmark::State& state, const char* file, const char* counter, int units) {
  if (!b.server || !b.server->ok()) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    bench::ChildRun run =
        bench::run_quiet_child({"isql", "-k", connection_text(), "-b"}, b.work_dir + "/" + file);
    if (!run.started || run.exit_code != 0) {
      state.SkipWithError("isql failed");
      return;
    }
  }
  per_unit(state, counter, units);
}

void BM_Code14Jobs(benchmark::State& state) {
  library_request(state, "14", "seconds_per_statement", 1 + 3 * kJobs);
}
BENCHMARK(BM_Code14Jobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IsqlCode14(benchmark::State& state) {
  isql(state, "jobs.sql", "seconds_per_statement", 1 + 3 * kJobs);
}
BENCHMARK(BM_IsqlCode14)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Code28Sessions(benchmark::State& state) {
  library_request(state, "28", "seconds_per_statement", 1 + kSessions);
}
BENCHMARK(BM_Code28Sessions)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IsqlCode28(benchmark::State& state) {
  isql(state, "sessions.sql", "seconds_per_statement", 1 + kSessions);
}
BENCHMARK(BM_IsqlCode28)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InputMode10k(benchmark::State& state) {
  if (!b.server || !b.server->ok()) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    bench::ChildRun run =
        bench::run_quiet_child({bench::program_dir() + "/jsvsqlctl", "I"}, b.work_dir + "/rows.in");
    // Input mode leaves the call's result at the set-up's 1.
    if (!run.started || run.exit_code != 1) {
      state.SkipWithError("jsvsqlctl I failed");
      return;
    }
  }
  per_unit(state, "seconds_per_row", kRows);
}
BENCHMARK(BM_InputMode10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Isql10k(benchmark::State& state) { isql(state, "rows.sql", "seconds_per_row", kRows); }
BENCHMARK(BM_Isql10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Code12History(benchmark::State& state) {
  library_request(state, "12 0 0 0", "seconds_per_row", kHistoryRows);
}
BENCHMARK(BM_Code12History)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IsqlCode12(benchmark::State& state) {
  isql(state, "history.sql", "seconds_per_row", kHistoryRows);
}
BENCHMARK(BM_IsqlCode12)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  if (!set_up()) fprintf(stderr, "sqlreq_stats_bench: set-up failed\n");
  benchmark::RunSpecifiedBenchmarks();
  bench::end_sqlreq_bench(b);
  return 0;
}
