// Table detail and the lock counters of the SQL request library, against the recorded-answer
// server through FreeTDS:
//   BM_Code99PrevFile     code 99 over a previous-pass file of 50,000 rows (10,000 written);
//   BM_TailCutPrevFile    tail -n +2 | cut -c5- of the same file, as a whole process;
//   BM_WorkerPass         one worker pass into a working file over 2,000 recorded indexes of
//                         4 databases, connecting and releasing as the worker does;
//   BM_IsqlPassStatements isql running the statements the pass sent (from the journal);
//   BM_Code17Locks        code 17 over 50 lock instances read through the counter view; the
//                         counter statements_per_call comes from the journal.
//   sqlreq_ctrtbl_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_process.h"
#include "jmbutil.h"
#include "jut.h"
#include "qsql_tbld.h"
#include "qsql_tbld_pass.h"
#include "recorded_server.h"
#include "sqlreq.h"

namespace {

// The environment, the recorded server and isql's connection string all take the password from
// here, so that they agree.
constexpr const char* kPassword = "Bench-Pw-5";
constexpr int kPrevRows = 50000;
constexpr int kDatabases = 4;
constexpr int kIndexesPerDatabase = 500;
constexpr int kLockInstances = 50;
// Both the answer to the plain statement and the two filtered ones are built on this text, so it
// has to match the library's own statement down to the blanks.
constexpr const char* kView =
    "SELECT object_name, counter_name, instance_name, cntr_value, cntr_type FROM "
    "sys.dm_os_performance_counters";

// Set by main from set_up's result. Benchmarks run after a failed set-up too, and this flag is
// what keeps requests from using a missing server or log.
bool ready = false;
std::string work_dir;
std::string tbld_dir;
std::unique_ptr<tds_recorded::RecordedServer> server;
FILE* messages = nullptr;

// A file that cannot be opened gives an empty string, not an error, so the row counters would then
// show 0.
std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Quotes text for the answers file by doubling the single quotes inside it: it's becomes 'it''s'.
std::string literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The counter view: the buffer manager (which the title file needs) and 50 lock instances.
std::string view_answers() {
  // The three answers share this column line, since the filtered statements return the same shape
  // as the whole view.
  const char* columns =
      "  columns object_name nchar(128) not null, counter_name nchar(128) not null, "
      "instance_name nchar(128), cntr_value bigint not null, cntr_type int not null\n";
  std::string buffer;
  for (const char* name : {"Buffer cache hit ratio", "Buffer cache hit ratio base"})
    buffer += std::string("  row 'SQLServer:Buffer Manager', '") + name + "', NULL, 100, 65792\n";
  std::string locks;
  for (int i = 0; i < kLockInstances; ++i) {
    // Instance 0 is the total, followed by Resource1 to Resource49. With five counters each that
    // makes 250 lock rows.
    std::string instance = i == 0 ? "_Total" : "Resource" + std::to_string(i);
    for (const char* name : {"Lock Requests/sec", "Lock Timeouts/sec", "Lock Wait Time (ms)",
                             "Number of Deadlocks/sec", "Average Wait Time (ms)"}) {
      // The value depends on the instance and not on the counter: Resource3 has 1003 in all five
      // of its rows.
      locks += std::string("  row 'SQLServer:Locks', '") + name + "', '" + instance + "', " +
               std::to_string(1000 + i) + ", 272696576\n";
    }
  }
  std::string a = std::string("answer sql '") + kView + "'\n" + columns + buffer + locks + "end\n";
  // The three quotes at the end are two for the statement's own closing quote and one that closes
  // the key.
  a += std::string("answer sql '") + kView +
       " WHERE object_name = N''SQLServer:Buffer Manager'''\n" + columns + buffer + "end\n";
  a += std::string("answer sql '") + kView + " WHERE object_name = N''SQLServer:Locks'''\n" +
       columns + locks + "end\n";
  return a;
}

// One pass: four databases of 500 indexes, each index its own table.
std::string pass_answers() {
  // The statement asks for one database at a time, so the pass moves on by excluding the ids it
  // has done. The answers must therefore cover each step of that walk.
  const std::string databases =
      "select top(1) name, dbid from master..sysdatabases where (status & (32 | 64 | 128 | 256 "
      "| 512 | 32768) = 0)";
  // The worker's pass first asks the server's name.
  std::string a =
      "answer sql 'select CAST(SERVERPROPERTY(''ServerName'') AS nvarchar(128))'\n"
      "  columns c1 nvarchar(128)\n  row 'SQLNODE1'\nend\n";
  // Four databases need five answers. For k = 0 nothing is excluded and db5 comes back; for k = 2
  // the key excludes 5 to 6 and the row is db7; for k = 4 it excludes 5 to 8 and has no row, which
  // says that no database is left.
  for (int k = 0; k <= kDatabases; ++k) {
    std::string key =
        databases + (k == 0 ? "" : " and dbid not between 5 and " + std::to_string(4 + k));
    a += "answer sql " + literal(key) + "\n  columns name nvarchar(128), dbid smallint\n";
    if (k < kDatabases)
      a += "  row 'db" + std::to_string(5 + k) + "', " + std::to_string(5 + k) + "\n";
    a += "end\n";
    if (k < kDatabases) a += "answer sql 'use \"db" + std::to_string(5 + k) + "\"'\nend\n";
  }
  // The text names no database, so the same 500 rows serve all four, giving the 2,000 indexes of a
  // pass. In each row {i} stands for the repeat number.
  a += "answer sql 'select top(10000) st.name,st.object_id,si.indid, si.name from sys.tables "
       "st,sysindexes si where si.id = st.object_id and first != 0 order by st.object_id, "
       "si.indid'\n"
       "  columns name nvarchar(128), object_id int, indid smallint, name nvarchar(128)\n"
       "  repeat " +
       std::to_string(kIndexesPerDatabase) + " row 'table{i}', {i}, 1, 'pk{i}'\nend\n";
  // Matched by its beginning, because the rest of the statement varies. The row is constant, so
  // the figures are the same whichever index is asked for.
  a += "answer like 'select OBJECT_NAME(dmdb.object_id), dmdb.object_id, "
       "dmdb.avg_fragmentation_in_percent,%'\n"
       "  columns c1 nvarchar(128), object_id int, avg_fragmentation_in_percent float, c4 int\n"
       "  row 'table', 1, 37.5, 12\nend\n";
  a += "answer like 'select (sum(page_count)/128.0) from sys.dm_db_index_physical_stats(%'\n"
       "  columns c1 numeric(38,6)\n  row 2.5\nend\n";
  return a;
}

void write_prev_file() {
  // The fixed seed gives the same percentages on each run, which keeps results comparable.
  std::mt19937 random(11);
  std::vector<int> percents(kPrevRows);
  int histogram[sqlreq::TBLD_HISTOGRAM] = {};
  // All percentages are drawn before anything is written, because the counts line with the
  // histogram comes first in the file. The remainder keeps them, and so the histogram index,
  // within 0 to 99.
  for (int& p : percents) {
    p = static_cast<int>(random() % 100);
    ++histogram[p];
  }
  std::ofstream out(tbld_dir + "/127.0.0.1_TBLD_PREV");
  out << sqlreq::counts_line(kPrevRows, histogram);
  char prefix[8];
  for (int i = 0; i < kPrevRows; ++i) {
    // Three digits and a blank: 7 becomes "007 ". These four characters are what cut -c5- drops in
    // the shell benchmark, so the width must not change.
    snprintf(prefix, sizeof prefix, "%03d ", percents[i]);
    // Row 6 belongs to db2 with id 7. A percentage of 7 is written further on as 737, that is 7 *
    // 100 + 37.
    out << prefix << "->\"db" << i % 4 << "\"\t" << 5 + i % 4 << "\t\"table" << i << "\"\t" << i
        << "\t12\t" << percents[i] * 100 + 37 << "\t250\t\"pk" << i
        << "\"\t1\t\"1261214100000000\"\n";
  }
}

bool set_up() {
  // mkdtemp writes the final name over the X's, so this has to be an array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/ctrtblbench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  work_dir = tmpl;
  // The last part is the server id, which also begins the names of the files in it. It has to
  // equal COLL_SERVERID below.
  tbld_dir = work_dir + "/tmp/JSV/127.0.0.1";
  std::filesystem::create_directories(tbld_dir);
  // The stream is a temporary, so the file is closed and complete at the end of the statement. The
  // other small files rely on this too.
  std::ofstream(work_dir + "/odbcinst.ini")
      << "[FreeTDS]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n";
  std::ofstream(work_dir + "/freetds.conf") << "[global]\n";
  std::ofstream(work_dir + "/answers.tds")
      << "# source: hand-written by the benchmark from the documented columns of "
         "sys.dm_os_performance_counters, master..sysdatabases, sys.tables, sysindexes and "
         "sys.dm_db_index_physical_stats, and SERVERPROPERTY's ServerName (nvarchar(128)), of "
         "SQL Server 2022 16.0.4135\n"
         "server version 16.0.4135\nlogin user sa\n\n"
      << view_answers() << pass_answers();
  write_prev_file();
  // The environment is in place before the server starts and before the first request, so no part
  // of the library can read a setting too early.
  for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
           {"ODBCSYSINI", work_dir},
           {"FREETDSCONF", work_dir + "/freetds.conf"},
           {"LC_ALL", "C.UTF-8"},
           {"TZ", "UTC"},
           {"JSV_ODBC_DRIVER", "FreeTDS"},
           {"JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off"},
           {"JSV_PERF_SOURCE", "sql"},
           {"COLL_SERVERID", "127.0.0.1"},
           {"COLL_LOGON", "sa"},
           {"COLL_PASSWORD", kPassword},
           {"COLL_HOME", work_dir},
           {"COLL_OUT", work_dir},
           {"COLL_HOSTNAME", "bench"},
           {"COLL_VERSION", "JSV"},
           {"COLL_DBVERSION", "16"},
           // Far ahead: the worker that lets 99 read the file sleeps through the benchmark.
           {"COLL_TBLD_MONTHLY_FREQUENCY", "31"}}) {
    jut::set_env(name, value);
  }
  server = std::make_unique<tds_recorded::RecordedServer>(
      tds_recorded::ServerOptions{work_dir + "/answers.tds", kPassword, 3600, {}});
  if (!server->ok()) {
    fprintf(stderr, "%s", server->Errors().c_str());
    return false;
  }
  // Apart from the list above because the port is known only after the server has started.
  jut::set_env("COLL_PORT", std::to_string(server->port()));
  messages = fopen((work_dir + "/messages.log").c_str(), "w");
  return messages != nullptr;
}

// Runs one request in this process and returns its code. The entry takes a writable char*, hence
// the terminated copy; the rows go to request.out, which the benchmarks read afterwards.
int request(const std::string& text) {
  std::vector<char> parms(text.begin(), text.end());
  parms.push_back('\0');
  ftruncate(fileno(messages), 0);
  int rc = sqlreq::exec_request(parms.data(), (work_dir + "/request.out").c_str(), messages);
  if (rc != 0) fprintf(stderr, "%s", read_all(work_dir + "/messages.log").c_str());
  return rc;
}

// Returns the SQL texts from journal line first on, where first is normally the journal's size
// noted earlier. Lines of other kinds, such as logins, are passed over.
std::vector<std::string> journal_sql_since(size_t first) {
  std::vector<std::string> lines = server->Journal();
  std::vector<std::string> texts;
  const std::string marker = "\"kind\":\"sql\",\"text\":\"";
  for (size_t i = first; i < lines.size(); ++i) {
    size_t at = lines[i].find(marker);
    if (at == std::string::npos) continue;
    std::string text;
    // The text ends at the first quote that has no backslash before it. An escaped t or n becomes
    // a tab or a newline, and any other escaped character stands for itself, so \" inside a
    // statement does not end it.
    for (size_t p = at + marker.size(); p < lines[i].size() && lines[i][p] != '"'; ++p) {
      if (lines[i][p] == '\\' && p + 1 < lines[i].size()) {
        char c = lines[i][++p];
        text += c == 't' ? '\t' : c == 'n' ? '\n' : c;
      } else {
        text += lines[i][p];
      }
    }
    texts.push_back(text);
  }
  return texts;
}

void BM_Code99PrevFile(benchmark::State& state) {
  // The first request is not timed. It shows that the set-up works and takes the costs that fall
  // on a first call.
  if (!ready || request("99") != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) request("99");
  std::string out = read_all(work_dir + "/request.out");
  state.counters["rows"] = static_cast<double>(std::count(out.begin(), out.end(), '\n'));
  // Items are the 10,000 rows written, not the 50,000 in the file.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Code99PrevFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TailCutPrevFile(benchmark::State& state) {
  // tail leaves out the counts line and cut the four-character percentage prefix, which leaves the
  // rows themselves.
  std::string command = "tail -n +2 " + tbld_dir + "/127.0.0.1_TBLD_PREV | cut -c5-";
  // The work is done in child processes, whose processor time is not this thread's; the benchmark
  // is therefore registered with real time.
  for (auto _ : state) bench::run_quiet_child({"sh", "-c", command}, "");
  // The pipe handles the whole file, so its items are all 50,000 rows, against 10,000 for code 99.
  state.SetItemsProcessed(state.iterations() * kPrevRows);
}
BENCHMARK(BM_TailCutPrevFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Journal index at which the latest worker pass began. BM_WorkerPass leaves it here for
// BM_IsqlPassStatements.
size_t pass_journal_start = 0;
size_t pass_journal_end = 0;

void BM_WorkerPass(benchmark::State& state) {
  if (!ready) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Fills env_vars from the environment that set_up prepared. The connection below takes its
  // server, logon and password from there, so this must come first.
  load_env_vars(&env_vars);
  int rows = 0;
  for (auto _ : state) {
    // Noted before connecting, so that statements sent while the connection is made belong to the
    // pass as well.
    size_t before = server->Journal().size();
    FILE* f = fopen((tbld_dir + "/127.0.0.1_TBLD_TEMP").c_str(), "w");
    dbx* d = nullptr;
    // A file that did not open stops the test before a connection is tried. When the connection
    // fails, the file is open and has to be closed before returning.
    if (f == nullptr ||
        sqlreq::tbld_connect(env_vars.serverid, env_vars.logon, env_vars.password, &d) != 0) {
      state.SkipWithError("no connection");
      if (f != nullptr) fclose(f);
      return;
    }
    // The pass works on the file and the connection but is handed both from outside, so they are
    // released here, after Run has finished with them.
    sqlreq::TableDetailPass pass(f, true, d);
    pass.Run();
    sqlreq::tbld_release(&d);
    fclose(f);
    rows = pass.total();
    pass_journal_start = before;
    pass_journal_end = server->Journal().size();
  }
  state.counters["rows"] = rows;
  // The start index is that of the last iteration, so this is the count of a single pass and needs
  // no division.
  state.counters["statements"] = static_cast<double>(journal_sql_since(pass_journal_start).size());
  state.SetItemsProcessed(state.iterations() * kDatabases * kIndexesPerDatabase);
}
BENCHMARK(BM_WorkerPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IsqlPassStatements(benchmark::State& state) {
  // Depends on BM_WorkerPass having run earlier in the same process, which the order of
  // registration provides. A filter that selects this benchmark alone finds no statements and
  // skips it.
  std::vector<std::string> statements = journal_sql_since(pass_journal_start);
  if (statements.empty()) {
    state.SkipWithError("no pass ran before");
    return;
  }
  // One statement a line, as isql reads them. The temporary stream closes at the end of this
  // statement, before the first isql opens the file.
  std::ofstream(work_dir + "/pass.sql") << [&] {
    std::string text;
    for (const std::string& s : statements) text += s + "\n";
    return text;
  }();
  std::string connection =
      "DRIVER={FreeTDS};SERVER=127.0.0.1;Port=" + std::to_string(server->port()) +
      ";UID=sa;PWD=" + kPassword + ";TDS_Version=7.4;Encryption=off";
  for (auto _ : state) {
    bench::run_quiet_child({"isql", "-k", connection, "-b"}, work_dir + "/pass.sql");
  }
  state.counters["statements"] = static_cast<double>(statements.size());
}
BENCHMARK(BM_IsqlPassStatements)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Code17Locks(benchmark::State& state) {
  // The trial request comes before the journal's size is noted, so its statements are not counted
  // below.
  if (!ready || request("17") != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  size_t before = server->Journal().size();
  for (auto _ : state) request("17");
  // Statements since the loop began, divided by the calls. The journal is read once, after the
  // timing.
  state.counters["statements_per_call"] = static_cast<double>(journal_sql_since(before).size()) /
                                          static_cast<double>(state.iterations());
  std::string out = read_all(work_dir + "/request.out");
  state.counters["rows"] = static_cast<double>(std::count(out.begin(), out.end(), '\n'));
}
BENCHMARK(BM_Code17Locks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The locale and the command line come before set_up, and the server is stopped before the
// directory with its answers is removed.
int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  ready = set_up();
  // The run goes on after this message; the benchmarks that send requests skip themselves while
  // ready is false.
  if (!ready) fprintf(stderr, "sqlreq_ctrtbl_bench: set-up failed\n");
  benchmark::RunSpecifiedBenchmarks();
  server.reset();
  if (messages != nullptr) fclose(messages);
  // The worker sleeps on: the process ends without waiting for it.
  if (!work_dir.empty()) std::filesystem::remove_all(work_dir);
  return 0;
}
