// Code 6 of the SQL request library on a large server, its counters read from SQL Server's
// counter view, in-process against the recorded-answer server through FreeTDS:
//   BM_Code6Pass/N/1   one pass of code 6 over N databases, the counters from the view (its
//                      databases object holds 50 counters of each database, N x 50 rows);
//   BM_Code6Pass/N/0   the same pass with the same counters from a fixture file: what the
//                      pass costs without the view; with the rows of the database list that
//                      the pass read (the list, and each database's own entry after its
//                      statements), and the time per database;
//   BM_CounterPass/N   the counter reading of that pass alone, the title file made before:
//                      "-dbspaceusage" of the N databases, the getter code 6 calls for each;
//   BM_WholeView/N     one whole read of the view (its names and both objects, in slices), as
//                      the counter reader reads it.
// N is 200 (a view of 10,000 rows) to 4,000 (200,000 rows) for the pass, 200 and 2,000 for the
// others. Counters per call: statements, statements over the view and the rows they answered,
// reads of the database list and the list rows they answered, milliseconds per database, and
// the process's peak resident set. The counter reader keeps its own connection for the life of the
// process: one N a process (the first one run; the others are skipped), and one benchmark a
// process for its own peak. The request's message lines go to standard error.
//   sqlreq_dbview_bench --benchmark_filter=BM_Code6Pass/2000/1 [benchmark flags]
//   for n in 500 1000 2000 4000; do sqlreq_dbview_bench --benchmark_filter=BM_Code6Pass/$n/0; done
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_recorded.h"
#include "disk.h"
#include "jmbntreg.h"
#include "jmbutil.h"
#include "jut.h"
#include "perf_view_sql.h"
#include "recorded_server.h"
#include "sqlreq.h"

namespace {

constexpr const char* kPassword = "Bench-Pw-8";
constexpr int kSlice = 10000;  // the access layer's row cap, the reader's slice

// Fifty counters of the databases object as the published list names them, the eight of code 6
// among them, in the view's order.
const std::vector<std::string>& counter_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {
        "Active Transactions", "Data File(s) Size (KB)", "Log Bytes Flushed/sec",
        "Log File(s) Size (KB)", "Log Growths", "Percent Log Used", "Transactions/sec",
        "Write Transactions/sec", "Backup/Restore Throughput/sec", "Bulk Copy Rows/sec",
        "Bulk Copy Throughput/sec", "Commit table entries", "DBCC Logical Scan Bytes/sec",
        "Group Commit Time/sec", "Log Cache Hit Ratio", "Log Cache Hit Ratio Base",
        "Log Cache Reads/sec", "Log File(s) Used Size (KB)", "Log Flush Wait Time",
        "Log Flush Waits/sec", "Log Flush Write Time (ms)", "Log Flushes/sec",
        "Log Pool Cache Misses/sec", "Log Pool Disk Reads/sec", "Log Pool Hash Deletes/sec",
        "Log Pool Hash Inserts/sec", "Log Pool Invalid Hash Entry/sec",
        "Log Pool Log Scan Pushes/sec", "Log Pool LogWriter Pushes/sec",
        "Log Pool Push Empty FreePool/sec", "Log Pool Push Low Memory/sec",
        "Log Pool Push No Free Buffer/sec", "Log Pool Req. Behind Trunc/sec",
        "Log Pool Requests Old VLF/sec", "Log Pool Requests/sec", "Log Pool Total Active Log Size",
        "Log Pool Total Shared Pool Size", "Log Shrinks", "Log Truncations",
        "Avg Dist From EOL/LP Request", "Repl. Pending Xacts", "Repl. Trans. Rate",
        "Shrink Data Movement Bytes/sec", "Tracked transactions/sec", "Log Pool Requests Base",
        "XTP Controller DLC Latency/Fetch", "XTP Controller DLC Peak Latency",
        "XTP Controller Log Processed/sec", "XTP Memory Used (KB)", "Active parallel redo threads"};
    std::sort(n.begin(), n.end(), [](const std::string& a, const std::string& b) {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return n;
  }();
  return names;
}

std::string database_name(int i) {
  char name[16];
  snprintf(name, sizeof name, "db%05d", i);
  return name;
}

// A counter's value of a database: code 6's eight counters as a server of that size has them.
long long value_of(const std::string& counter, int db) {
  if (counter == "Data File(s) Size (KB)") return 10240LL * db;
  if (counter == "Log File(s) Size (KB)") return 2048;
  if (counter == "Percent Log Used") return 25;
  if (counter == "Active Transactions") return db % 7;
  return 1000LL * db + static_cast<long long>(counter.size());
}

// A counter's type as the view gives it: a count since the start for ".../sec", a ratio and
// its base, an average and otherwise the value as it stands.
const char* type_of(const std::string& counter) {
  auto ends = [&](const char* tail) {
    size_t n = strlen(tail);
    return counter.size() >= n && counter.compare(counter.size() - n, n, tail) == 0;
  };
  if (ends(" Base")) return "1073939712";
  if (ends("Hit Ratio")) return "537003264";
  if (ends("Latency/Fetch")) return "1073874176";
  if (ends("/sec")) return "272696576";
  return "65792";
}

std::string q(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

struct ViewRow {
  std::string counter, instance;
  long long value;
};

// One server of N databases: its answer file, the rows of each view and list answer by the
// answer's line, and the recorded-answer server on it.
struct Server {
  int databases = 0;
  std::string dir;
  std::map<int, long> answer_rows;  // answer line: rows
  std::unique_ptr<tds_recorded::RecordedServer> server;
};

class AnswerWriter {
 public:
  void Line(const std::string& text) {
    text_ += text + "\n";
    ++line_;
  }
  int next_line() const { return line_ + 1; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  int line_ = 0;
};

const char* const kObjectColumns =
    "  columns object_name nchar(128) not null, counter_name nchar(128) not null, instance_name "
    "nchar(128), cntr_value bigint not null, cntr_type int not null";
const char* const kSelect =
    "SELECT TOP (10000) object_name, counter_name, instance_name, cntr_value, cntr_type FROM "
    "sys.dm_os_performance_counters WHERE object_name = N'SQLServer:Databases'";

// The databases object in slices as the reader asks for them, keyed on the last row of the
// slice before: after it (">") and from it on (">=", the slice beginning with that row again),
// so that either form of the reader finds its answers.
void databases_object(const std::vector<ViewRow>& rows, AnswerWriter* a, Server* s) {
  auto block = [&](const std::string& where, size_t from) {
    size_t to = std::min(rows.size(), from + kSlice);
    s->answer_rows[a->next_line()] = static_cast<long>(to - from);
    a->Line("answer sql " + q(std::string(kSelect) + where +
                              " ORDER BY counter_name, instance_name"));
    a->Line(kObjectColumns);
    for (size_t i = from; i < to; ++i) {
      a->Line("  row 'SQLServer:Databases', " + q(rows[i].counter) + ", " + q(rows[i].instance) +
              ", " + std::to_string(rows[i].value) + ", " + type_of(rows[i].counter));
    }
    a->Line("end");
    return to;
  };
  auto after = [&](const ViewRow& last, const char* op) {
    std::string c = "N" + q(last.counter);
    return " AND (counter_name > " + c + " OR (counter_name = " + c + " AND instance_name " + op +
           " N" + q(last.instance) + "))";
  };
  // The first slice, then the later ones of each form until a short one.
  size_t end = block("", 0);
  if (end < static_cast<size_t>(kSlice)) return;
  for (const char* op : {">", ">="}) {
    bool inclusive = op[1] == '=';
    size_t to = end;
    for (;;) {
      size_t from = inclusive ? to - 1 : to;
      size_t next = block(after(rows[to - 1], op), from);
      if (next - from < static_cast<size_t>(kSlice)) break;
      to = next;
    }
  }
}

std::string answers(Server* s) {
  AnswerWriter a;
  a.Line("# source: hand-written by sqlreq_dbview_bench from the published documentation of SQL "
         "Server 2022 16.0.4135 (sys.dm_os_performance_counters, its columns and the counters of "
         "the databases object; TDS 7.4)");
  a.Line("server version 16.0.4135");
  a.Line("login user sa");
  // The view's names, and the buffer manager that tells the counter index the instance
  // publishes its counters.
  s->answer_rows[a.next_line()] = 2 + static_cast<long>(counter_names().size());
  a.Line("answer sql 'SELECT DISTINCT TOP (10000) object_name, counter_name FROM "
         "sys.dm_os_performance_counters ORDER BY object_name, counter_name'");
  a.Line("  columns object_name nchar(128) not null, counter_name nchar(128) not null");
  a.Line("  row 'SQLServer:Buffer Manager', 'Buffer cache hit ratio'");
  a.Line("  row 'SQLServer:Buffer Manager', 'Buffer cache hit ratio base'");
  for (const std::string& c : counter_names()) a.Line("  row 'SQLServer:Databases', " + q(c));
  a.Line("end");
  s->answer_rows[a.next_line()] = 2;
  a.Line("answer sql 'SELECT TOP (10000) object_name, counter_name, instance_name, cntr_value, "
         "cntr_type FROM sys.dm_os_performance_counters WHERE object_name = N''SQLServer:Buffer "
         "Manager'' ORDER BY counter_name, instance_name'");
  a.Line(kObjectColumns);
  a.Line("  row 'SQLServer:Buffer Manager', 'Buffer cache hit ratio', NULL, 9990, 537003264");
  a.Line("  row 'SQLServer:Buffer Manager', 'Buffer cache hit ratio base', NULL, 10000, "
         "1073939712");
  a.Line("end");
  std::vector<ViewRow> rows;
  for (const std::string& c : counter_names())
    for (int i = 1; i <= s->databases; ++i) rows.push_back({c, database_name(i), value_of(c, i)});
  databases_object(rows, &a, s);

  // The list, and each database's own entry.
  const std::string list = "select name, dbid, chsuid=substring(suser_sname(sid),1,72), status "
                           "from master..sysdatabases";
  const char* const list_columns =
      "  columns name nvarchar(128), dbid smallint, chsuid nvarchar(72), status int";
  auto entry = [](int i) {
    return "  row " + q(database_name(i)) + ", " + std::to_string(i + 4) + ", 'sa', 12";
  };
  s->answer_rows[a.next_line()] = s->databases;
  a.Line("answer sql " + q(list));
  a.Line(list_columns);
  for (int i = 1; i <= s->databases; ++i) a.Line(entry(i));
  a.Line("end");
  for (int i = 1; i <= s->databases; ++i) {
    s->answer_rows[a.next_line()] = 1;
    a.Line("answer sql " + q(list + " where name = N" + q(database_name(i))));
    a.Line(list_columns);
    a.Line(entry(i));
    a.Line("end");
  }
  auto like = [&](const std::string& pattern, const std::vector<std::string>& body) {
    a.Line("answer like " + q(pattern));
    for (const std::string& l : body) a.Line(l);
    a.Line("end");
  };
  like("select is_read_only, state, state_desc, is_published, is_in_standby from sys.databases%",
       {"  columns is_read_only bit, state tinyint, state_desc nvarchar(60), is_published bit, "
        "is_in_standby bit",
        "  row 0, 0, 'ONLINE', 0, 0"});
  like("select access=has_dbaccess(%", {"  columns access int", "  row 1"});
  like("USE %", {});
  a.Line("answer sql " + q("(SELECT fileid, groupid, size, maxsize, growth, status, filename, "
                           "substring(filename,1,3) FROM sysfiles)"));
  a.Line("  columns fileid smallint, groupid smallint, size int, maxsize int, growth int, status "
         "int, filename nvarchar(260), root nvarchar(3)");
  a.Line("  row 1, 1, 1280, -1, 0, 2, '/sql/data/x.mdf', '/sq'");
  a.Line("  row 2, 0, 256, -1, 10, 66, '/sql/log/x.ldf', '/sq'");
  a.Line("end");
  like("select sum(convert(dec(15),size))%", {"  columns total decimal(38,0)", "  row 1280"});
  like("select low from master.dbo.spt_values%", {"  columns low int", "  row 8192"});
  like("select reservedpages%", {"  columns reservedpages bigint", "  row 640"});
  // No open transaction: the statement's informational messages alone, no result set.
  like("dbcc opentran (%", {"  info 7969 1 10 'No active open transactions.'",
                            "  info 2528 1 10 'DBCC execution completed. If DBCC printed error "
                            "messages, contact your system administrator.'"});
  like("select substring(convert(nvarchar(22),backup_finish_date,102)%",
       {"  columns y nvarchar(4), m nvarchar(2), d nvarchar(2)", "  row '2026', '12', '01'"});
  like("select filename, 'usage'%",
       {"  columns filename nvarchar(260), usage varchar(9)",
        "  row '/sql/data/x.mdf', 'data only'", "  row '/sql/log/x.ldf', 'log only'"});
  like("select count(*) from %", {"  columns n int", "  row 4"});
  like("select page_verify_option,recovery_model%",
       {"  columns page_verify_option tinyint, recovery_model tinyint", "  row 2, 1"});
  return a.text();
}

// The same counters as a fixture file of the performance data.
std::string counter_file(int databases) {
  std::string t =
      "service MSSQLSERVER 2000 2400\nservice SQLSERVERAGENT 20000 20100\n"
      "object 2000 \"SQLServer:Buffer Manager\"\n"
      "counter 2002 \"Buffer Cache Hit Ratio\" 0x20020400 4 97\n"
      "object 2100 \"SQLServer:Databases\" instances";
  for (int i = 1; i <= databases; ++i) t += " \"" + database_name(i) + "\"";
  t += "\n";
  int index = 2102;
  for (const std::string& c : counter_names()) {
    t += "counter " + std::to_string(index) + " \"" + c + "\" 0x10100 8";
    index += 2;
    for (int i = 1; i <= databases; ++i) t += " " + std::to_string(value_of(c, i));
    t += "\n";
  }
  return t;
}

std::map<int, std::unique_ptr<Server>> servers;
FILE* messages = nullptr;
std::string top_dir;

Server* serve(int databases) {
  auto& s = servers[databases];
  if (s) return s->server && s->server->ok() ? s.get() : nullptr;
  s = std::make_unique<Server>();
  s->databases = databases;
  s->dir = top_dir + "/" + std::to_string(databases);
  std::filesystem::create_directories(s->dir);
  std::ofstream(s->dir + "/answers.tds") << answers(s.get());
  std::ofstream(s->dir + "/counters.perf") << counter_file(databases);
  std::ofstream(s->dir + "/disks.txt") << "/sql/data 107374182400 53687091200 volume data\n"
                                          "/sql/log 107374182400 53687091200 volume log\n";
  s->server = std::make_unique<tds_recorded::RecordedServer>(
      tds_recorded::ServerOptions{s->dir + "/answers.tds", kPassword, 3600, {}});
  if (!s->server->ok()) {
    fprintf(stderr, "%s", s->server->Errors().c_str());
    return nullptr;
  }
  return s.get();
}

// Points the request library and the counter reader at the server of that many databases, the
// counters from the view or from the file.
Server* use(int databases, bool view) {
  static int first = databases;
  if (databases != first) return nullptr;
  Server* s = serve(databases);
  if (s == nullptr) return nullptr;
  sqlreq::release_connection();
  jut::set_env("COLL_PORT", std::to_string(s->server->port()));
  jut::set_env("COLL_OUT", s->dir);
  jut::set_env("JSV_DISK_SOURCE", "file:" + s->dir + "/disks.txt");
  jut::set_env("JSV_PERF_SOURCE", view ? std::string("sql") : "file:" + s->dir + "/counters.perf");
  win::detail::reset_disk_source();
  ntreg::detail::reset_provider();
  ntreg_cleanup(2);
  env_vars.out = s->dir.c_str();  // the title and index files
  env_vars.serverid = "127.0.0.1";
  env_vars.logon = "sa";
  env_vars.password = kPassword;
  return s;
}

// What the journal holds from line `first` on: statements, those over the view and their rows,
// those over the database list and theirs.
struct Sent {
  long statements = 0, view_statements = 0, view_rows = 0, list_reads = 0, list_rows = 0;
};

Sent sent_since(const Server& s, size_t first) {
  Sent out;
  std::vector<std::string> lines = s.server->Journal();
  for (size_t i = first; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.find("\"kind\":\"sql\"") == std::string::npos) continue;
    ++out.statements;
    bool list = l.find("from master..sysdatabases") != std::string::npos;
    bool view = l.find("sys.dm_os_performance_counters") != std::string::npos;
    out.list_reads += list;
    out.view_statements += view;
    size_t at = l.find("\"answer\":");
    if (at == std::string::npos) continue;
    auto rows = s.answer_rows.find(atoi(l.c_str() + at + 9));
    if (rows == s.answer_rows.end()) continue;
    if (list) out.list_rows += rows->second;
    if (view) out.view_rows += rows->second;
  }
  return out;
}

double max_rss_kb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss);
}

void report(benchmark::State& state, const Sent& sent) {
  double n = static_cast<double>(state.iterations());
  state.counters["statements"] = static_cast<double>(sent.statements) / n;
  state.counters["view_statements"] = static_cast<double>(sent.view_statements) / n;
  state.counters["view_rows"] = static_cast<double>(sent.view_rows) / n;
  state.counters["list_reads"] = static_cast<double>(sent.list_reads) / n;
  state.counters["list_rows"] = static_cast<double>(sent.list_rows) / n;
  state.counters["max_rss_kb"] = max_rss_kb();
}

void BM_Code6Pass(benchmark::State& state) {
  int databases = static_cast<int>(state.range(0));
  Server* s = use(databases, state.range(1) != 0);
  if (s == nullptr) {
    state.SkipWithError("no server (set-up failed, or another N ran first in this process)");
    return;
  }
  size_t first = s->server->Journal().size();
  std::string out = s->dir + "/request.out";
  double seconds = 0;
  for (auto _ : state) {
    char parms[] = "6";
    ftruncate(fileno(messages), 0);
    auto start = std::chrono::steady_clock::now();
    if (sqlreq::exec_request(parms, out.c_str(), messages) != 0) {
      state.SkipWithError("the request failed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, sent_since(*s, first));
  state.counters["ms_per_database"] =
      seconds * 1000 / static_cast<double>(state.iterations()) / databases;
  // Every database has its row and the counters it was given: the last one's data size (10240
  // KB a database number, in hundredths of a MB) in field 14.
  std::ifstream in(out);
  std::string line, last;
  int rows = 0;
  for (; std::getline(in, line); ++rows) last = line;
  state.counters["rows"] = rows;
  std::string want = "\t" + std::to_string(10240LL * databases * 100 / 1024) + "\t";
  if (rows != databases || last.find(want) == std::string::npos)
    state.SkipWithError(("the rows are not those of the counters: " + last).c_str());
}
BENCHMARK(BM_Code6Pass)
    ->ArgsProduct({{200, 500, 1000, 2000, 4000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_CounterPass(benchmark::State& state) {
  int databases = static_cast<int>(state.range(0));
  Server* s = use(databases, true);
  if (s == nullptr) {
    state.SkipWithError("no server (set-up failed, or another N ran first in this process)");
    return;
  }
  if (ntreg_command("-cintmptlfl", "default", nullptr) != 0) {
    state.SkipWithError("no title file");
    return;
  }
  std::vector<std::string> words = {"-dbspaceusage"};
  for (int i = 1; i <= databases; ++i) words.push_back(database_name(i));
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  size_t first = s->server->Journal().size();
  std::string out = s->dir + "/dbspaceusage.out";
  int rc = 0;
  for (auto _ : state) {
    // The rows go to standard output: into a file, counted below.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    FILE* file = fopen(out.c_str(), "w");
    dup2(fileno(file), STDOUT_FILENO);
    rc = ntreg_run_argv(static_cast<int>(argv.size()), argv.data());
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    fclose(file);
  }
  report(state, sent_since(*s, first));
  std::ifstream in(out);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) ++rows;
  state.counters["rows"] = rows;
  if (rc != 0 || rows != databases) state.SkipWithError("not a row per database");
}
BENCHMARK(BM_CounterPass)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WholeView(benchmark::State& state) {
  Server* s = use(static_cast<int>(state.range(0)), true);
  if (s == nullptr) {
    state.SkipWithError("no server (set-up failed, or another N ran first in this process)");
    return;
  }
  size_t first = s->server->Journal().size();
  size_t rows = 0;
  for (auto _ : state) {
    std::vector<PerfViewRow> got;
    if (!read_perf_view_names(&got) || !read_perf_view_object("SQLServer:Buffer Manager", &got) ||
        !read_perf_view_object("SQLServer:Databases", &got)) {
      state.SkipWithError("a read of the view failed");
      return;
    }
    rows = got.size();
  }
  report(state, sent_since(*s, first));
  state.counters["rows_read"] = static_cast<double>(rows);
}
BENCHMARK(BM_WholeView)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  char tmpl[] = "/tmp/dbviewbench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  top_dir = tmpl;
  bench::use_freetds(top_dir, kPassword);
  jut::set_env("COLL_DBVERSION", "16");
  messages = fopen((top_dir + "/messages.log").c_str(), "w");
  if (messages != nullptr) benchmark::RunSpecifiedBenchmarks();
  sqlreq::release_connection();
  servers.clear();
  if (messages != nullptr) fclose(messages);
  std::filesystem::remove_all(top_dir);
  return 0;
}
