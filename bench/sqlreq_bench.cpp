// The SQL request library as the collector's runner calls it, from libjsvsqld.so beside this
// program, against the recorded-answer server through FreeTDS:
//   BM_Code3PerCall    code 3 over the counter view's 10,000 rows of 5 columns, connecting
//                      and releasing in each call;
//   BM_Code3LongLived  the same with COLL_LONG_LIVE_CONNECT=true;
//   BM_IsqlProcess     a whole process of unixODBC's isql on the same statement;
//   BM_Code4Locks      code 4 over 2,000 locks of 20 databases (5 tables each); the counter
//                      statements_per_call is read from the server's journal.
//   sqlreq_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_main.h"
#include "dynload.h"
#include "jmbuexe.h"
#include "jut.h"
#include "bench_process.h"
#include "bench_recorded.h"
#include "bench_sqlreq.h"
#include "recorded_server.h"

namespace {

// A password for the bench's own servers only.
constexpr const char* kPassword = "Bench-Pw-3";
// Both sides of the comparison use this text: code 3 receives it between double quotes, so it must
// contain none itself, and isql reads it from query.sql.
constexpr const char* kQuery =
    "select object_name, counter_name, instance_name, cntr_value, cntr_type "
    "from sys.dm_os_performance_counters";
constexpr int kDatabases = 20;
constexpr int kTablesPerDatabase = 5;
constexpr int kLocks = 2000;

// Filled by set_up and shared by the benchmarks. They run even when set_up failed, so each tests
// the part of it that it needs before the loop.
bench::SqlreqBench b;

// The answers of code 4, to follow the counter view's (the layer keeps its first port for the
// life of the library, so one server answers both requests): the lock statement's rows (page
// locks, each on a table's hobt), each database's USE, its hobts' tables and each table's name.
std::string lock_answers() {
  // The statement is the key of a quoted answer, so its own single quotes are written doubled. Its
  // wording has to stay in step with what the library sends for code 4.
  std::string lock_statement_key =
      "SELECT DISTINCT TOP (10001) PIDHOLD = request_session_id, DBID = resource_database_id, "
      "TBID = CASE resource_type WHEN ''OBJECT'' THEN resource_associated_entity_id ELSE 0 END, "
      "HOBTID = CASE WHEN resource_type IN (''PAGE'', ''KEY'', ''RID'', ''HOBT'') THEN "
      "resource_associated_entity_id ELSE 0 END, UDBNAME = DB_NAME(resource_database_id), "
      "LOCKTYPE = request_mode, LCKRSCTYPE = CASE resource_type WHEN ''DATABASE'' THEN 2 WHEN "
      "''FILE'' then 3 WHEN ''OBJECT'' THEN 5 WHEN ''PAGE'' then 6 WHEN ''KEY'' THEN 7 WHEN "
      "''EXTENT'' then 8 WHEN ''RID'' THEN 9 WHEN ''APPLICATION'' then 10 ELSE 1 END, LCKRQSTATE "
      "= CASE request_status WHEN ''GRANT'' THEN 1 WHEN ''CONVERT'' THEN 2 WHEN ''WAIT'' THEN 3 "
      "ELSE -1 END, PAGE = CASE resource_type WHEN ''PAGE'' THEN "
      "SUBSTRING(resource_description,CHARINDEX('':'',resource_description)+1,100) ELSE ''-1'' "
      "END FROM sys.dm_tran_locks ORDER BY resource_database_id";
  // Table 5003 becomes hobt 72057594000005003. The LL suffix keeps the sum in 64 bits.
  auto hobt = [](int table) { return std::to_string(72057594000000000LL + table); };
  std::string a = "\nanswer sql '" + lock_statement_key + "'\n";
  a += "  columns PIDHOLD int, DBID int, TBID bigint, HOBTID bigint, UDBNAME nvarchar(128), "
       "LOCKTYPE nvarchar(60), LCKRSCTYPE int, LCKRQSTATE int, PAGE nvarchar(100)\n";
  // 2000 / 20 gives 100 locks a database and 100 / 5 gives 20 locks a table. The divisions are
  // whole, so constants that do not divide evenly would upset the spread of locks over tables.
  int per_database = kLocks / kDatabases;
  int per_table = per_database / kTablesPerDatabase;
  for (int i = 0; i < kLocks; ++i) {
    // Lock 137 falls in database 137 / 100 + 5 = 6 and table 6000 + 37 / 20 = 6001, held by
    // process 50 + 17 = 67 on page 237. Numbers start at 5 because SQL Server's system databases
    // take 1 to 4.
    int db = i / per_database + 5;
    int table = db * 1000 + (i % per_database) / per_table;
    // TBID is written as 0, so the row names its table through the hobt alone, and the table's id
    // has to come from the partition answers below.
    a += "  row " + std::to_string(50 + i % 40) + ", " + std::to_string(db) + ", 0, " +
         hobt(table) + ", 'db" + std::to_string(db) + "', 'IS', 6, 1, '" +
         std::to_string(100 + i) + "'\n";
  }
  a += "end\n\n";
  for (int db = 5; db < 5 + kDatabases; ++db) {
    a += "answer sql 'USE \"db" + std::to_string(db) + "\"'\nend\n";
    a += "answer sql 'SELECT HOBTID = hobt_id, TBID = object_id FROM sys.partitions WHERE hobt_id "
         "IN (SELECT resource_associated_entity_id FROM sys.dm_tran_locks WHERE "
         "resource_database_id = " +
         std::to_string(db) +
         " AND resource_type IN (''PAGE'', ''KEY'', ''RID'', ''HOBT''))'\n"
         "  columns HOBTID bigint, TBID int\n";
    // These pairs repeat the numbering of the lock rows (database * 1000 + 0 to 4). If the two
    // differed, a lock's hobt would have no table here.
    for (int t = 0; t < kTablesPerDatabase; ++t) {
      int table = db * 1000 + t;
      a += "  row " + hobt(table) + ", " + std::to_string(table) + "\n";
    }
    a += "end\n";
    // One name answer per table, 20 * 5 = 100 in all, because the id is part of the statement text
    // and so of the key.
    for (int t = 0; t < kTablesPerDatabase; ++t) {
      std::string id = std::to_string(db * 1000 + t);
      a += "answer sql 'select TABLENAME = name from sysobjects with (nolock) where id = " + id +
           "'\n  columns TABLENAME nvarchar(128)\n  row 'table" + id + "'\nend\n";
    }
  }
  return a;
}

bool set_up() {
  if (!bench::start_sqlreq_bench(
          b, "sqlreqbench",
          bench::read_all(std::string(JMB_TDS_FIXTURES) + "/counters.tds") +
              "\nanswer sql 'USE \"master\"'\nend\n" + lock_answers(),
          kPassword)) {
    return false;
  }
  // isql takes a line as a statement, hence the newline at the end.
  bench::put_file(b, "query.sql", std::string(kQuery) + "\n");
  return true;
}

int request(const std::string& text) { return bench::run_sqlreq(b, text); }


// Body of both code 3 benchmarks, which differ in the connection setting alone. The logins counter
// shows whether the setting took effect.
void code3(benchmark::State& state, bool long_lived) {
  if (!b.exec_request) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Written in both cases, since the environment outlives a benchmark and would otherwise keep the
  // value of the one before.
  jut::set_env("COLL_LONG_LIVE_CONNECT", long_lived ? "true" : "false");
  std::string text = std::string("3 master \"") + kQuery + "\"";
  // The journal runs on over all benchmarks, so the logins before the loop are taken off
  // afterwards. One login over ten calls would show as 0.1 per call.
  int logins = bench::journal_count(*b.server, "\"kind\":\"login\"");
  for (auto _ : state) {
    if (request(text) != 0) {
      state.SkipWithError("the request failed");
      return;
    }
  }
  state.counters["logins_per_call"] =
      static_cast<double>(bench::journal_count(*b.server, "\"kind\":\"login\"") - logins) /
      static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_Code3PerCall(benchmark::State& state) { code3(state, false); }
BENCHMARK(BM_Code3PerCall)->Unit(benchmark::kMillisecond);

void BM_Code3LongLived(benchmark::State& state) { code3(state, true); }
BENCHMARK(BM_Code3LongLived)->Unit(benchmark::kMillisecond);

void BM_IsqlProcess(benchmark::State& state) {
  // The server is tested here, not the request entry, because isql does not go through the
  // library.
  if (!b.server || !b.server->ok()) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Names the driver and the address directly, so isql needs no configured data source. The port
  // is known only once the server runs.
  std::string connection = "DRIVER={FreeTDS};SERVER=127.0.0.1;Port=" +
                           std::to_string(b.server->port()) + ";UID=sa;PWD=" + kPassword +
                           ";TDS_Version=7.4;Encryption=off";
  for (auto _ : state) {
    // With -k isql takes a connection string in place of a data source name; -b leaves out its
    // prompts and -d, separates columns by commas. Starting the process and logging in are part of
    // the measured time.
    if (bench::run_child({"isql", "-k", connection, "-b", "-d,"}, b.work_dir + "/query.sql") !=
        0) {
      state.SkipWithError("isql failed");
      return;
    }
  }
}
BENCHMARK(BM_IsqlProcess)->Unit(benchmark::kMillisecond);

void BM_Code4Locks(benchmark::State& state) {
  if (!b.exec_request) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Set explicitly, so that the result does not depend on which code 3 benchmark ran before.
  jut::set_env("COLL_LONG_LIVE_CONNECT", "false");
  int statements = bench::journal_count(*b.server, "\"kind\":\"sql\"");
  for (auto _ : state) {
    if (request("4") != 0) {
      state.SkipWithError("the request failed");
      return;
    }
  }
  // The difference of two journal counts divided by the calls. It covers whatever statements the
  // request sent, including its USE and name lookups.
  state.counters["statements_per_call"] =
      static_cast<double>(bench::journal_count(*b.server, "\"kind\":\"sql\"") - statements) /
      static_cast<double>(state.iterations());
  std::string out = bench::read_all(b.work_dir + "/request.out");
  // Counted from the output file after the loop, outside the measured time; a line counts as a
  // row.
  state.counters["rows"] = static_cast<double>(std::count(out.begin(), out.end(), '\n'));
  state.SetItemsProcessed(state.iterations() * kLocks);
}
BENCHMARK(BM_Code4Locks)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  // A failed set-up is reported but does not end the run: the benchmarks then mark themselves as
  // skipped, and the clean-up below is still reached.
  if (!set_up()) fprintf(stderr, "sqlreq_bench: set-up failed\n");
  benchmark::RunSpecifiedBenchmarks();
  bench::end_sqlreq_bench(b);
  return 0;
}
