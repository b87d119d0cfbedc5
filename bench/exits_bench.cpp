// The exit programs as whole processes, each beside a tool doing the same work:
//   BM_JsvfgrpProcess  jsvfgrp against a recorded server of 200 databases of 4 files (401
//                      statements);
//   BM_IsqlSameStatements  unixODBC's isql sending the same 401 statements through FreeTDS;
//   BM_JsverrProcess   jsverr on a 200 MB UTF-16LE error log, the default 20,480,000 bytes read;
//   BM_TailIconvGrep   tail -c 20480000 | iconv -f UTF-16LE -t UTF-8 | grep -c "Error:".
// Each process runs under /usr/bin/time, which gives its peak resident memory (peak_MB).
//   exits_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "jut.h"
#include "recorded_server.h"

namespace {

// The server checks logins against it and both client programs get it, jsvfgrp through
// COLL_PASSWORD and isql inside a shell-quoted connection string, so it must hold no quotes or
// semicolons.
constexpr const char* kPassword = "Bench-Pw-3";
constexpr int kDatabases = 200;
constexpr int kFiles = 4;
// A floor, not an exact size: write_log stops at the first flush that reaches it.
constexpr long long kLogBytes = 200LL << 20;

// Stays empty until set_up has made the directory; main relies on that before removing anything.
std::string work_dir, bin_dir;
std::unique_ptr<tds_recorded::RecordedServer> server;

// A printf format whose one %s is the database name, so any other percent sign would need
// doubling. It holds no line break because isql reads one statement per line.
constexpr char kFileQuery[] =
    "select name, filename, sf.groupid, 'size' = ((convert(dec, size) * 8)/1024), "
    "'maxsize1' = (case maxsize when -1 then N'Unlimited' else convert(nvarchar(15), "
    "(convert(bigint, maxsize) * 8)/1024) end), growth, UPPER(substring(filename,1,3)),"
    "maxsize,groupname from \"%s\"..sysfiles sf, sysfilegroups sfg where sf.status & 0x40 != "
    "0x40 and sf.groupid = sfg.groupid ORDER BY sf.groupid, maxsize desc";

// Doubles inner quotes so that a statement fits in one quoted string of the answer file: 'size'
// inside the query becomes ''size''.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string file_query(const std::string& database) {
  char text[1024];
  snprintf(text, sizeof text, kFileQuery, database.c_str());
  return text;
}

// The answer file, and the same statements one per line for isql.
void write_server_files() {
  // Both streams are flushed and closed when this function returns, which is why set_up can start
  // the server on the answer file right afterwards.
  std::ofstream answers(work_dir + "/fgrp.tds");
  std::ofstream sql(work_dir + "/fgrp.sql");
  answers << "# source: hand-written (by a generator) from the published documentation of SQL Server 2022 "
             "16.0.4135's compatibility views sys.sysdatabases, sys.sysfiles and "
             "sys.sysfilegroups: 200 databases of 4 files\n"
             "server version 16.0.4135\nlogin user sa\n\n"
             "answer sql 'select name,status from master.dbo.sysdatabases'\n"
             "  columns name nvarchar(128) not null, status int\n";
  sql << "select name,status from master.dbo.sysdatabases\n";
  for (int i = 0; i < kDatabases; ++i) answers << "  row 'db" << i << "', 0\n";
  answers << "end\n\n";
  // Two statements per database after the one list query: 1 + 200 * 2 = 401. Both files take their
  // text from file_query, so what isql sends matches what the server has answers for.
  for (int i = 0; i < kDatabases; ++i) {
    std::string db = "db" + std::to_string(i);
    answers << "answer sql " << quoted("USE \"" + db + "\"") << "\nend\n\n";
    answers << "answer sql " << quoted(file_query(db)) << "\n"
            << "  columns name nvarchar(128), filename nvarchar(260), groupid smallint, size "
               "decimal(38,6), maxsize1 nvarchar(15), growth int, root nvarchar(3), maxsize "
               "int, groupname nvarchar(128)\n";
    for (int f = 0; f < kFiles; ++f) {
      // Files 0 and 1 fall in group 1, files 2 and 3 in group 2, which keeps the rows in the
      // groupid order the query asks for.
      answers << "  row 'f" << f << "', 'C:\\Data\\" << db << "_" << f << ".ndf', " << 1 + f / 2
              << ", 100.000000, 'Unlimited', 10, 'C:\\', -1, 'FG" << 1 + f / 2 << "'\n";
    }
    answers << "end\n\n";
    sql << "USE \"" << db << "\"\n" << file_query(db) << "\n";
  }
}

// 200 MB of UTF-16LE log lines after a byte-order mark; one error in fifty lines.
void write_log() {
  std::string path = work_dir + "/errorlog";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite("\xFF\xFE", 1, 2, f);
  std::string block;
  long long written = 2;
  // Widens ASCII to UTF-16LE by adding a zero high byte, so 'A' becomes 41 00. A character above
  // 0x7F would come out wrong.
  auto put = [&](const std::string& line) {
    for (char c : line) {
      block += c;
      block += '\0';
    }
  };
  put("2024-05-01 00:00:00.00 Server      Logging SQL Server messages in file 'errorlog'.\r\n");
  // written grows only when a block is flushed, so the loop ends just after a flush, about 1 MB
  // past the target at most.
  for (long i = 0; written < kLogBytes; ++i) {
    char stamp[32];
    // One second per step, wrapping after a day while the date stays put: i = 3661 gives 01:01:01.
    snprintf(stamp, sizeof stamp, "2024-05-01 %02ld:%02ld:%02ld.00 ", (i / 3600) % 24,
             (i / 60) % 60, i % 60);
    if (i % 50 == 0) {
      put(std::string(stamp) + "spid51      Error: 18456, Severity: 20, State: 8.\r\n");
      put(std::string(stamp) + "spid51      Login failed for user 'sa'.\r\n");
    } else {
      put(std::string(stamp) + "spid52      Starting up database 'db" + std::to_string(i % 200) +
          "'.\r\n");
    }
    if (block.size() > (1 << 20)) {
      written += static_cast<long long>(fwrite(block.data(), 1, block.size(), f));
      block.clear();
    }
  }
  fwrite(block.data(), 1, block.size(), f);
  fclose(f);
}

// Called by main and again by each benchmark; once the server object exists, later calls only
// report its state. The files and the environment come before any child process, since children
// inherit both.
bool set_up() {
  if (server) return server->ok();
  char tmpl[] = "/tmp/exitsbench.XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  work_dir = tmpl;
  // The measured programs are looked for beside this executable, whatever the current directory
  // is.
  bin_dir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  // The section name is the driver name that JSV_ODBC_DRIVER and isql's connection string refer
  // to. ODBCSYSINI names the directory holding this file, while FREETDSCONF names a file.
  std::ofstream(work_dir + "/odbcinst.ini")
      << "[FreeTDS]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n";
  std::ofstream(work_dir + "/freetds.conf") << "[global]\n";
  jut::set_env("ODBCSYSINI", work_dir);
  jut::set_env("FREETDSCONF", work_dir + "/freetds.conf");
  jut::set_env("LC_ALL", "C.UTF-8");
  jut::set_env("JMB_RUN_DIR", work_dir);
  jut::set_env("JMB_REGISTRY_ROOT", work_dir);
  write_server_files();
  write_log();
  server = std::make_unique<tds_recorded::RecordedServer>(tds_recorded::ServerOptions{
      work_dir + "/fgrp.tds", kPassword, 3600, {}});
  if (!server->ok()) {
    fprintf(stderr, "exits_bench: %s\n", server->Errors().c_str());
    return false;
  }
  jut::set_env("JSV_ODBC_DRIVER", "FreeTDS");
  jut::set_env("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
  // The port is known only once the server is up, so this cannot move above its construction.
  jut::set_env("COLL_PORT", std::to_string(server->port()));
  jut::set_env("COLL_SERVERID", "127.0.0.1");
  jut::set_env("COLL_LOGON", "sa");
  jut::set_env("COLL_PASSWORD", kPassword);
  jut::set_env("COLL_ERRORLOG", work_dir + "/errorlog");
  jut::set_env("COLL_DBVERSION", "16");
  // An inherited value would change how much jsverr reads and spoil the comparison with tail's
  // fixed 20,480,000 bytes.
  jut::unset_env("MAXREADSZ_ERRORLOG");
  return true;
}

// Runs a shell command line under /usr/bin/time; its peak resident memory in MB, or -1.
double run_timed(const std::string& command) {
  std::string times = work_dir + "/time.txt";
  // The inner sh lets time cover a whole pipeline; its figure is the largest single process, not
  // the sum. The command sits in single quotes, so it must contain none itself.
  std::string line = "/usr/bin/time -f %M -o " + times + " sh -c '" + command + "' >" + work_dir +
                     "/out.txt 2>&1";
  int rc = system(line.c_str());
  if (rc == -1 || !WIFEXITED(rc)) return -1;
  std::ifstream in(times);
  double kb = -1;
  in >> kb;
  return kb < 0 ? -1 : kb / 1024;
}

void run_bench(benchmark::State& state, const std::string& command) {
  if (!set_up()) {
    state.SkipWithError("set-up failed");
    return;
  }
  double peak = 0;
  // The journal spans all benchmarks, so run_bench counts before and after and reports the
  // difference: 401 before and 802 after gives 401.
  auto count = [](const char* kind) {
    long n = 0;
    for (const std::string& line : server->Journal())
      if (line.find(std::string("\"kind\":\"") + kind + "\"") != std::string::npos) ++n;
    return n;
  };
  long sql = count("sql"), rpc = count("rpc"), logins = count("login");
  // Set-up and journal scans stay outside the timed loop. peak keeps the last run's value, which
  // is the only one with Iterations(1).
  for (auto _ : state) peak = run_timed(command);
  state.counters["peak_MB"] = peak;
  state.counters["batches"] = static_cast<double>(count("sql") - sql);
  state.counters["calls"] = static_cast<double>(count("rpc") - rpc);
  state.counters["logins"] = static_cast<double>(count("login") - logins);
}

void BM_JsvfgrpProcess(benchmark::State& state) {
  run_bench(state, bin_dir + "/jsvfgrp");
}
BENCHMARK(BM_JsvfgrpProcess)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_IsqlSameStatements(benchmark::State& state) {
  // This string is built before run_bench calls set_up, so the port comes from main's earlier
  // call. The double quotes keep the shell from splitting at the semicolons.
  run_bench(state, "isql -k \"DRIVER={FreeTDS};SERVER=127.0.0.1;Port=" +
                       std::to_string(server ? server->port() : 0) + ";UID=sa;PWD=" + kPassword +
                       ";TDS_Version=7.4;Encryption=off\" -b < " + work_dir + "/fgrp.sql");
}
BENCHMARK(BM_IsqlSameStatements)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JsverrProcess(benchmark::State& state) {
  // The log's path is not an argument; set_up exports it as COLL_ERRORLOG.
  run_bench(state, bin_dir + "/jsverr a b c d 0 2024050100000000");
}
BENCHMARK(BM_JsverrProcess)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TailIconvGrep(benchmark::State& state) {
  // The log's size and the byte count are both even, so tail never cuts a UTF-16 unit in half.
  run_bench(state, "tail -c 20480000 " + work_dir +
                       "/errorlog | iconv -f UTF-16LE -t UTF-8 | grep -c Error:");
}
BENCHMARK(BM_TailIconvGrep)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  setlocale(LC_ALL, "C.UTF-8");
  // The result can be ignored here because run_bench asks again and marks the benchmark as skipped
  // on failure.
  set_up();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The server goes before the directory that holds its answer file.
  server.reset();
  if (!work_dir.empty()) std::filesystem::remove_all(work_dir);
  return 0;
}
