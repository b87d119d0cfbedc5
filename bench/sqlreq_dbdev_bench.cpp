// Codes 6 and 7 of the SQL request library, run in-process (the request entry itself, so that
// the disk stand-in's query count can be read) against the recorded-answer server:
//   BM_Code6/0, /1   code 6 over 50 databases, per-call and long-lived connection;
//   BM_Code7/0, /1   code 7 over 50 databases of 4 files (200 files, 50 of a fixed size);
//   BM_IsqlCode6, BM_IsqlCode7
//                    one isql process sending the statements one call of the request sent,
//                    one a line, over one connection.
// Counters per call: statements, logins and disk queries.
//   sqlreq_dbdev_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_process.h"
#include "bench_recorded.h"
#include "disk.h"
#include "jmbntreg.h"
#include "jmbutil.h"
#include "jut.h"
#include "recorded_server.h"
#include "sqlreq.h"

namespace {

// Handed to use_freetds, to the recorded server and to isql's connection string, which have to
// agree on it.
constexpr const char* kPassword = "Bench-Pw-6";
constexpr int kDatabases = 50;

// Empty until mkdtemp has succeeded. The clean-up in main tests this, so a failed set-up removes
// nothing.
std::string work_dir;
std::unique_ptr<tds_recorded::RecordedServer> server;
FILE* messages = nullptr;
// The statements one call of each code sent, for isql.
std::string statements6, statements7;

// Quotes a statement for the answers file, doubling the single quotes in it: N'x' becomes
// 'N''x'''.
std::string q(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Builds the answers both codes need. Statements with a fixed text are matched whole, those that
// vary by database or file by their beginning, so one answer can serve all 50 databases.
std::string answers() {
  std::string a =
      "# source: hand-written by sqlreq_dbdev_bench from the published TDS documentation (MS-TDS, "
      "TDS 7.4) for SQL Server 2022 16.0.4135\n"
      "server version 16.0.4135\nlogin user sa\n\n";
  a += "answer sql " +
       q("select name, dbid, chsuid=substring(suser_sname(sid),1,72), status from "
         "master..sysdatabases") +
       "\n  columns name nvarchar(128), dbid smallint, chsuid nvarchar(72), status int\n";
  // Ids start after SQL Server's four system databases: db1 has id 5 and db50 has id 54.
  for (int i = 1; i <= kDatabases; ++i)
    a += "  row 'db" + std::to_string(i) + "', " + std::to_string(i + 4) + ", 'sa', 12\n";
  a += "end\n";
  // The blanks before the comma and at the end belong to the statement as it is sent, so they stay
  // in the key.
  a += "answer sql " + q("select name , state from sys.databases ") +
       "\n  columns name nvarchar(128), state tinyint\n";
  for (int i = 1; i <= kDatabases; ++i) a += "  row 'db" + std::to_string(i) + "', 0\n";
  a += "end\n";
  // Adds one answer matched by pattern. The end line follows the body directly, so a body must
  // finish with a newline or be empty, as for USE, which returns no rows.
  auto like = [&](const std::string& pattern, const std::string& body) {
    a += "answer like " + q(pattern) + "\n" + body + "end\n";
  };
  like("select is_read_only, state, state_desc, is_published, is_in_standby from sys.databases%",
       "  columns is_read_only bit, state tinyint, state_desc nvarchar(60), is_published bit, "
       "is_in_standby bit\n  row 0, 0, 'ONLINE', 0, 0\n");
  like("select access=has_dbaccess(%", "  columns access int\n  row 1\n");
  like("USE %", "");
  // The file list without names. Sizes are in pages of 8 KB, so 1280 is 10 MB, and a maxsize of -1
  // sets no limit. The third file has a limit of 12800 pages, ten times its size.
  a += "answer sql " +
       q("(SELECT fileid, groupid, size, maxsize, growth, status, filename, "
         "substring(filename,1,3) FROM sysfiles)") +
       "\n  columns fileid smallint, groupid smallint, size int, maxsize int, growth int, status "
       "int, filename nvarchar(260), root nvarchar(3)\n"
       "  row 1, 1, 1280, -1, 0, 2, '/sql/data/x.mdf', '/sq'\n"
       "  row 2, 0, 256, -1, 10, 66, '/sql/log/x.ldf', '/sq'\n"
       "  row 3, 1, 1280, 12800, 10, 2, '/sql/data2/y.ndf', '/sq'\nend\n";
  // The list with names, four files for each database and so 200 in all. The last one is the file
  // of fixed size: growth 0 and a maxsize equal to its size of 256 pages.
  a += "answer sql " +
       q("(SELECT fileid, groupid, size, maxsize, growth, status, name, filename FROM sysfiles)") +
       "\n  columns fileid smallint, groupid smallint, size int, maxsize int, growth int, status "
       "int, name nvarchar(128), filename nvarchar(260)\n"
       "  row 1, 1, 1280, -1, 10, 2, 'd1', '/sql/data/d1.mdf'\n"
       "  row 2, 1, 1280, -1, 10, 2, 'd2', '/sql/data2/d2.ndf'\n"
       "  row 3, 1, 1280, 128000, 10, 2, 'd3', '/sql/big/d3.ndf'\n"
       "  row 4, 0, 256, 256, 0, 66, 'l1', '/sql/log/l1.ldf'\nend\n";
  like("select sum(convert(dec(15),size))%", "  columns total decimal(38,0)\n  row 1280\n");
  like("select low from master.dbo.spt_values%", "  columns low int\n  row 8192\n");
  like("select reservedpages%", "  columns reservedpages bigint\n  row 640\n");
  like("dbcc opentran (%",
       "  columns label nvarchar(30), value nvarchar(300)\n  row 'OLDACT_SPID', '52'\n");
  like("select substring(convert(nvarchar(22),backup_finish_date,102)%",
       "  columns y nvarchar(4), m nvarchar(2), d nvarchar(2)\n  row '2026', '12', '01'\n");
  like("select filename, 'usage'%",
       "  columns filename nvarchar(260), usage varchar(9)\n"
       "  row '/sql/data/x.mdf', 'data only'\n  row '/sql/log/x.ldf', 'log only'\n");
  like("select count(*) from %", "  columns n int\n  row 4\n");
  like("select page_verify_option,recovery_model%",
       "  columns page_verify_option tinyint, recovery_model tinyint\n  row 2, 1\n");
  like("select fileproperty(%", "  columns allocated int\n  row 128\n");
  return a;
}

// Builds the counter file that stands in for the performance source. Its instances carry the names
// db1 to db50, the same as the databases in the answers.
std::string counters() {
  // Titles and values are paired by position, so a change to one array needs the same change in
  // the other and in the loop's limit of 8.
  static const char* titles[] = {"Data File(s) Size (KB)", "Log File(s) Size (KB)",
                                 "Percent Log Used",       "Active Transactions",
                                 "Transactions/sec",       "Write Transactions/sec",
                                 "Log Growths",            "Log Bytes Flushed/sec"};
  static const int values[] = {10240, 2048, 25, 3, 40, 20, 1, 512};
  std::string t =
      "service MSSQLSERVER 2000 2400\nservice SQLSERVERAGENT 20000 20100\n"
      "object 2000 \"SQLServer:Buffer Manager\"\n"
      "counter 2002 \"Buffer Cache Hit Ratio\" 0x20020400 4 97\n"
      "object 2100 \"SQLServer:Databases\" instances";
  for (int i = 1; i <= kDatabases; ++i) t += " \"db" + std::to_string(i) + "\"";
  t += "\n";
  // For c = 2 this writes counter 2106, "Percent Log Used", followed by 25 fifty times. The values
  // follow the order of the instance names above, so there must be as many of them as names.
  for (int c = 0; c < 8; ++c) {
    t += "counter " + std::to_string(2102 + 2 * c) + " \"" + titles[c] + "\" 0x10000 4";
    for (int i = 0; i < kDatabases; ++i) t += " " + std::to_string(values[c]);
    t += "\n";
  }
  // The mirroring object is present but has no instances, so none of the databases has mirroring
  // figures.
  return t + "object 2200 \"SQLServer:Database Mirroring\" instances\n";
}

std::string disks() {
  std::string t;
  // The directories are those of the file paths in the answers, so each file finds its disk. The
  // sizes are 100 GiB and 50 GiB, and d + 5 skips "/sql/" to leave a label such as data2.
  for (const char* d : {"/sql/data", "/sql/data2", "/sql/log", "/sql/big"})
    t += std::string(d) + " 107374182400 53687091200 volume " + (d + 5) + "\n";
  return t;
}

bool set_up() {
  char tmpl[] = "/tmp/dbdevbench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  work_dir = tmpl;
  // Comes after work_dir is set, because it is given that directory to work in.
  bench::use_freetds(work_dir, kPassword);
  std::ofstream(work_dir + "/answers.tds") << answers();
  std::ofstream(work_dir + "/counters.perf") << counters();
  std::ofstream(work_dir + "/disks.txt") << disks();
  jut::set_env("COLL_DBVERSION", "16");
  jut::set_env("COLL_OUT", work_dir);
  // Both sources are files written just above, so the figures do not depend on the machine the
  // benchmark runs on.
  jut::set_env("JSV_PERF_SOURCE", "file:" + work_dir + "/counters.perf");
  jut::set_env("JSV_DISK_SOURCE", "file:" + work_dir + "/disks.txt");
  server = std::make_unique<tds_recorded::RecordedServer>(
      tds_recorded::ServerOptions{work_dir + "/answers.tds", kPassword, 3600, {}});
  if (!server->ok()) {
    fprintf(stderr, "%s", server->Errors().c_str());
    return false;
  }
  // Can only be set here: the port is known once the server is running.
  jut::set_env("COLL_PORT", std::to_string(server->port()));
  messages = fopen((work_dir + "/messages.log").c_str(), "w");
  return messages != nullptr;
}

int journal_count(const char* kind) { return bench::journal_count(*server, kind); }

// The statement texts of the journal's lines from the first on, one a line.
std::string statements_since(size_t first) {
  // Gives the statements in the form isql reads, one a line. Journal lines that are not SQL, or
  // have no text, are left out.
  std::vector<std::string> lines = server->Journal();
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    size_t at = lines[i].find("\"kind\":\"sql\"");
    if (at == std::string::npos) continue;
    at = lines[i].find("\"text\":\"");
    if (at == std::string::npos) continue;
    // 8 is the length of "text":" with its quotes, so p starts at the first character of the
    // statement.
    for (size_t p = at + 8; p < lines[i].size() && lines[i][p] != '"'; ++p) {
      if (lines[i][p] == '\\' && p + 1 < lines[i].size()) {
        char e = lines[i][++p];
        // An escaped newline turns into a blank, not a line break: a statement sent over several
        // lines must stay on one, or isql would take its parts as separate statements.
        out += e == 't' ? '\t' : e == 'n' ? ' ' : e;
      } else {
        out += lines[i][p];
      }
    }
    out += "\n";
  }
  return out;
}

int request(const char* text) {
  // The extra 1 copies the terminating zero as well. The entry takes a writable char*, so the
  // literal itself cannot be passed.
  std::vector<char> parms(text, text + strlen(text) + 1);
  ftruncate(fileno(messages), 0);
  int rc = sqlreq::exec_request(parms.data(), (work_dir + "/request.out").c_str(), messages);
  return rc;
}

// Body of the code 6 and code 7 benchmarks. Besides timing the calls it leaves the statements of
// one call in the string it is given, which the isql benchmarks replay later.
void code(benchmark::State& state, const char* text, std::string* statements) {
  if (!server || !server->ok()) {
    state.SkipWithError("set-up failed");
    return;
  }
  // The argument picks the connection: 0 connects per call, 1 keeps the connection. It is set in
  // both cases, since the environment keeps the value of the run before.
  jut::set_env("COLL_LONG_LIVE_CONNECT", state.range(0) != 0 ? "true" : "false");
  // The journal and the disk count run on through the whole process, so their values before the
  // loop are subtracted after it.
  int logins = journal_count("\"kind\":\"login\"");
  int sql = journal_count("\"kind\":\"sql\"");
  long disks = win::detail::disk_queries();
  size_t first = server->Journal().size();
  for (auto _ : state) {
    if (request(text) != 0) {
      state.SkipWithError("the request failed");
      return;
    }
    // Filled by the first call that succeeds and then left alone, also by later runs with the
    // other argument. At that moment the journal from first on holds the statements of one call,
    // which is what isql should send.
    if (statements->empty()) *statements = statements_since(first);
  }
  // Converted to double so that the divisions below keep fractions: one login over eight calls
  // gives 0.125, not 0.
  double n = static_cast<double>(state.iterations());
  state.counters["logins_per_call"] = (journal_count("\"kind\":\"login\"") - logins) / n;
  state.counters["statements_per_call"] = (journal_count("\"kind\":\"sql\"") - sql) / n;
  state.counters["disk_queries_per_call"] =
      static_cast<double>(win::detail::disk_queries() - disks) / n;
  // Reads the output left after the last call. The lines are counted outside the loop, so this
  // costs no measured time.
  std::ifstream out(work_dir + "/request.out");
  std::string line;
  int rows = 0;
  while (std::getline(out, line)) ++rows;
  state.counters["rows"] = rows;
}

void BM_Code6(benchmark::State& state) { code(state, "6", &statements6); }
// Argument 0 is registered first, so in a full run the statements kept for isql come from the
// per-call connection.
BENCHMARK(BM_Code6)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Code7(benchmark::State& state) { code(state, "7", &statements7); }
BENCHMARK(BM_Code7)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Replays the recorded statements through one isql process per iteration. It needs the matching
// code benchmark to have run before in this process; with an empty string it skips.
void isql(benchmark::State& state, const std::string& statements) {
  if (!server || !server->ok() || statements.empty()) {
    state.SkipWithError("no statements recorded (run the code's benchmark first)");
    return;
  }
  // The temporary stream closes the file at the end of this statement, before isql reads it.
  std::ofstream(work_dir + "/batch.sql") << statements;
  std::string connection = "DRIVER={FreeTDS};SERVER=127.0.0.1;Port=" +
                           std::to_string(server->port()) + ";UID=sa;PWD=" + kPassword +
                           ";TDS_Version=7.4;Encryption=off";
  for (auto _ : state) {
    if (bench::run_child({"isql", "-k", connection, "-b", "-d,"}, work_dir + "/batch.sql") != 0) {
      state.SkipWithError("isql failed");
      return;
    }
  }
  // Each recorded statement ends in one newline and contains no other, so counting newlines counts
  // statements.
  state.counters["statements"] =
      static_cast<double>(std::count(statements.begin(), statements.end(), '\n'));
}

void BM_IsqlCode6(benchmark::State& state) { isql(state, statements6); }
// Registered after the code benchmarks, because the library runs benchmarks in the order of
// registration and the strings must be filled by then.
BENCHMARK(BM_IsqlCode6)->Unit(benchmark::kMillisecond);

void BM_IsqlCode7(benchmark::State& state) { isql(state, statements7); }
BENCHMARK(BM_IsqlCode7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  // Set-up may fail without ending the run. The benchmarks test the server or the recorded
  // statements themselves, and the steps below cope with a null server, log or empty directory
  // name.
  if (!set_up()) fprintf(stderr, "sqlreq_dbdev_bench: set-up failed\n");
  benchmark::RunSpecifiedBenchmarks();
  // A long-lived connection may still be open after the last benchmark. It is given up while the
  // server is still there to be disconnected from, and only then is the server stopped.
  sqlreq::release_connection();
  server.reset();
  if (messages != nullptr) fclose(messages);
  // The counter index's title file joins the scratch files: the whole directory goes.
  if (!work_dir.empty()) std::filesystem::remove_all(work_dir);
  return 0;
}
