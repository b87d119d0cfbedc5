// Code 23, codes 22, 17, 24 and 25 through the counter view (its statements refused or cut
// short too), and table detail against FreeTDS and the recorded-answer server: requests
// through jsvsqlctl as the collector's runner makes them, and the worker's pass inside the
// test process with its clock and sleep step set by the test.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jmbstr.h"
#include "jmbutil.h"
#include "jut.h"
#include "ntreg_objects.h"
#include "odbc_env.h"
#include "qsql_tbld.h"
#include "qsql_tbld_pass.h"
#include "recorded_server.h"
#include "scratch.h"
#include "sqlreq_test_support.h"

namespace {

constexpr const char* kPassword = "Recorded-Pw-7";

std::string fixture(const char* name) { return std::string(JMB_TDS_FIXTURES) + "/" + name; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct Ctl {
  int status = -1;
  std::string out;
  std::string err;
};

class CtrTbl : public testing::Test {
 protected:
  void SetUp() override {
    odbc_test::use_private_drivers();
    dir_ = jmb_test::make_dir("ctrtbl" + std::to_string(counter_++));
    jut::set_env("TZ", "UTC");
    tzset();
    for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"JSV_ODBC_DRIVER", "FreeTDS"},
             {"JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off"},
             {"COLL_DB_TIMEOUT", "20"},
             {"COLL_SERVERID", "127.0.0.1"},
             {"COLL_LOGON", "sa"},
             {"COLL_PASSWORD", kPassword},
             {"COLL_HOME", dir_},
             {"COLL_OUT", dir_},
             {"COLL_HOSTNAME", "host"},
             {"COLL_VERSION", "JSV"},
             {"COLL_DBVERSION", "16"},
             {"TMPDIR", dir_}}) {
      jut::set_env(name, value);
    }
    for (const char* name :
         {"COLL_LONG_LIVE_CONNECT", "JSV_NAMED_INSTANCE", "COLL_DEBUG", "COLL_DISABLE_CURSORS",
          "COLL_TBLD_DAILY_FREQUENCY", "COLL_TBLD_WEEKLY_FREQUENCY", "COLL_TBLD_MONTHLY_FREQUENCY",
          "COLL_INCLUDE_DBNAMES", "COLL_DBCC_NO_LOCK", "WAIT_TIMEOUT"}) {
      jut::unset_env(name);
    }
    tbld_dir_ = dir_ + "/tmp/JSV/127.0.0.1";
    // The account's own directory, whatever the umask.
    jmb_test::run_command("mkdir -p -m 700 " + tbld_dir_);
  }

  void TearDown() override {
    if (server_) server_->Stop();
  }

  void Serve(const char* answers, std::vector<std::string> more = {}) {
    server_ = std::make_unique<tds_recorded::RecordedServer>(
        tds_recorded::ServerOptions{fixture(answers), kPassword, 300, std::move(more)});
    ASSERT_TRUE(server_->ok()) << server_->Errors();
    jut::set_env("COLL_PORT", std::to_string(server_->port()));
  }

  // A server whose fault each run plants anew (Plant), its statements counted from 1 again.
  void ServePlanted(const char* answers) {
    jmb_test::write_file(dir_ + "/fault", "start none\n");
    Serve(answers, {"--fail-file", dir_ + "/fault"});
  }
  void Plant(const std::string& fault) {
    jmb_test::write_file(dir_ + "/fault.new", "run" + std::to_string(++runs_) + " " + fault + "\n");
    ASSERT_EQ(rename((dir_ + "/fault.new").c_str(), (dir_ + "/fault").c_str()), 0);
  }

  // The server stopped and another started on the port it had (a restart, a fail-over).
  void ServeAgain(const char* answers) {
    const int port = server_->port();
    server_->Stop();
    server_ = std::make_unique<tds_recorded::RecordedServer>(tds_recorded::ServerOptions{
        fixture(answers), kPassword, 300, {"--port", std::to_string(port)}});
    ASSERT_TRUE(server_->ok()) << server_->Errors();
  }

  // Performance data of the buffer manager and the mirroring object with these databases
  // (every mirroring value the given one, when there is one).
  void Mirrored(const std::vector<std::string>& databases, const std::string& value = "") {
    std::string path = dir_ + "/perf" + std::to_string(perf_++) + ".txt";
    ntreg_test::BuiltinObject mirroring{u"SQLSRVR_DTBS_MRNG", databases};
    mirroring.value = value;
    jmb_test::write_file(path, ntreg_test::builtin_fixture({{u"SQLSRVR_BFR_MNGR", {}, false},
                                                            mirroring}));
    jut::set_env("JSV_PERF_SOURCE", "file:" + path);
  }

  Ctl Run(const std::string& args, const std::string& settings = "") {
    Ctl c;
    std::string command = (settings.empty() ? "" : "env " + settings + " ") + "timeout 120 " +
                          jmb_test::bin_path("jsvsqlctl") + " " + args + " 2> " + dir_ + "/err";
    c.out = jmb_test::run_command(command, &c.status);
    c.err = jmb_test::read_file(dir_ + "/err");
    EXPECT_EQ(c.out.find(kPassword), std::string::npos);
    EXPECT_EQ(c.err.find(kPassword), std::string::npos);
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error"}) {
      EXPECT_EQ(c.err.find(report), std::string::npos) << c.err;
    }
    return c;
  }

  int Count(const std::string& text) const {
    std::vector<std::string> lines = server_->Journal();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }

  // The number (from 1, as a planted fault counts them) of the last statement answered from
  // the answer file, among the journal's lines from `from` on, that holds the text.
  long LastStatement(size_t from, const std::string& text) const {
    std::vector<std::string> lines = server_->Journal();
    long n = 0;
    long found = 0;
    for (size_t i = from; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.find("\"kind\":\"sql\"") == std::string::npos ||
          l.find("\"answer\":\"") != std::string::npos) {
        continue;
      }
      ++n;
      if (l.find(text) != std::string::npos) found = n;
    }
    return found;
  }

  std::string Prev() const { return tbld_dir_ + "/127.0.0.1_TBLD_PREV"; }

  std::string dir_;
  std::string tbld_dir_;
  std::unique_ptr<tds_recorded::RecordedServer> server_;
  static inline int counter_ = 0;
  int perf_ = 0;
  int runs_ = 0;
};

// The 21 values of built-in mirroring rows 105 to 125 in instance i, as code 23 writes them.
std::string mirroring_values(int instance) {
  std::string text;
  int object = ntreg_test::builtin_row(u"SQLSRVR_DTBS_MRNG\\");
  for (int r = object + 1; r <= object + 21; ++r) {
    int position = r - object;
    long v = r * 10 + instance;
    bool scaled = position == 5 || position == 7 || position == 16 || position == 17;
    text.append("\t").append(std::to_string(scaled ? v / 10 : v));
  }
  return text;
}

TEST_F(CtrTbl, RecordedMirroringStatesAndRoles) {
  Serve("sqlreq_mirroring.tds");
  Mirrored({"_Total", "O'Brien", "norow", "mirror", "nulls", "synced"});
  Ctl c = Run("23");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "->\"O'Brien\"\t1\t4\t1" + mirroring_values(1) + "\n" +
                       // no row: mirrored, state 4, role 1
                       "->\"norow\"\t1\t4\t1" + mirroring_values(2) + "\n" +
                       // the mirror's role 2 is written as 0
                       "->\"mirror\"\t0\t2\t0" + mirroring_values(3) + "\n" +
                       "->\"nulls\"\t0\t0\t0" + mirroring_values(4) + "\n" +
                       // synchronized, failover potentially possible: mirrored as state 4 is
                       "->\"synced\"\t1\t6\t1" + mirroring_values(5) + "\n");
  EXPECT_EQ(Count("db_id(N'O''Brien')"), 1);
  EXPECT_EQ(Count("_Total"), 0);

  // A database named in Cyrillic is asked for by its name as a Unicode literal: a server of a
  // Latin collation takes a literal without the N prefix into its code page, where it names no
  // database, and "no row" would read as a synchronized principal.
  Mirrored({"зеркало"});
  c = Run("23");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "->\"зеркало\"\t0\t2\t0" + mirroring_values(0) + "\n");

  Mirrored({"mirror"});
  c = Run("23", "COLL_DBCC_NO_LOCK=1");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "->\"mirror\"\t1\t4\t0" + mirroring_values(0) + "\n");

  // Five billion in every counter: the ".../sec" counters count since the server's start and
  // wrap modulo 2^31 (705032704); the transaction delay and the times stay whole, the queues
  // (KB) are scaled.
  Mirrored({"mirror"}, "5000000000");
  c = Run("23", "COLL_DBCC_NO_LOCK=1");
  EXPECT_EQ(c.status, 0) << c.err;
  const std::string w = "\t705032704", whole = "\t5000000000", kb = "\t500000000";
  EXPECT_EQ(c.out, "->\"mirror\"\t1\t4\t0" + w + w + w + whole + kb + w + kb + w + w + w + w +
                       whole + w + w + w + kb + kb + w + w + whole + whole + "\n");
}

TEST_F(CtrTbl, RecordedMirroringFailures) {
  Serve("sqlreq_mirroring.tds");
  // The third database's query fails: no row at all, the query's result.
  Mirrored({"O'Brien", "norow", "broken", "nulls"});
  Ctl c = Run("23");
  EXPECT_EQ(c.status, 2) << c.err;
  EXPECT_EQ(c.out, "");
  EXPECT_NE(c.err.find("doSQL rc = 2"), std::string::npos) << c.err;
  EXPECT_EQ(Count("db_id(N'nulls')"), 0);

  // Without mirroring counters: the no-data row of 25 fields.
  Mirrored({});
  c = Run("23");
  EXPECT_EQ(c.status, 0) << c.err;
  std::string no_data = "->nodata";
  for (int i = 0; i < 24; ++i) no_data += "\t-1";
  EXPECT_EQ(c.out, no_data + "\n");

  server_->Stop();
  Serve("login_refused.tds");
  Mirrored({"O'Brien"});
  c = Run("23");
  EXPECT_EQ(c.status, 2) << c.err;
  EXPECT_EQ(c.out, "");
  EXPECT_NE(c.err.find("Could not connect to MS SQL Server"), std::string::npos) << c.err;
}

TEST_F(CtrTbl, RecordedMemoryManagerThroughTheCounterView) {
  Serve("sqlreq_memview.tds");
  jut::set_env("JSV_PERF_SOURCE", "sql");
  Ctl c = Run("22");
  EXPECT_EQ(c.status, 0) << c.err;
  // 50,000,000 KB of target memory scaled is 5,000,000.
  EXPECT_EQ(c.out,
            "->204\t0\t1234\t150000\t250000\t30000\t40000\t3750000\t0\t100\t160\t420\t5000000\t"
            "4900000\n");
  // The values came from the server's view, not from another source.
  EXPECT_GE(Count("WHERE object_name = N'SQLServer:Memory Manager'"), 1);
}

// A counter view the login may not read is said as the server refused it, not only as a counter
// index that could not be made.
TEST_F(CtrTbl, RecordedCounterViewRefused) {
  Serve("sqlreq_memview_refused.tds");
  jut::set_env("JSV_PERF_SOURCE", "sql");
  Ctl c = Run("22");
  EXPECT_NE(c.status, 0) << c.err;
  EXPECT_NE(c.err.find("Performance counter view could not be read (error 300: VIEW SERVER STATE "
                       "permission was denied on object 'server', database 'master'.)"),
            std::string::npos)
      << c.err;
}

// Pools, groups and mirrored databases whose counters could not be read (the view's names or
// the object's slice refused, cut short by an error or by a lost link) are a failure that an E
// line says, never "none" with success: a server always has its internal and default pools
// and groups, and the rows of the mirrored databases would go without a word.
TEST_F(CtrTbl, RecordedCounterListsNotReadAreAFailure) {
  jut::set_env("JSV_PERF_SOURCE", "sql");
  struct Code {
    const char* code;
    const char* what;
    const char* object;
    std::vector<std::string> rows;  // what the clean rows begin with
  } codes[] = {
      {"23", "Database Mirroring", "Database Mirroring", {"->\"O'Brien\"\t"}},
      {"24", "Resouce Pool", "Resource Pool Stats", {"->internal\t", "->default\t"}},
      {"25", "Workload Group", "Workload Group Stats", {"->internal\t", "->default\t"}},
  };
  // A view read whole that holds none of these objects is "none": the no-data row, with
  // success.
  Serve("sqlreq_memview.tds");
  for (const Code& k : codes) {
    Ctl c = Run(k.code);
    EXPECT_EQ(c.status, 0) << k.code << "\n" << c.err;
    EXPECT_EQ(c.out.rfind("->nodata\t-1\t", 0), 0u) << k.code << "\n" << c.out;
  }
  ServePlanted("prod/sql2022.tds");
  for (const Code& k : codes) {
    Plant("none");
    size_t from = server_->Journal().size();
    Ctl c = Run(k.code);
    EXPECT_EQ(c.status, 0) << c.err;
    std::vector<std::string> rows = lines_of(c.out);
    ASSERT_EQ(rows.size(), k.rows.size()) << c.out;
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].rfind(k.rows[i], 0), 0u) << c.out;
    // The view's names, then the object's slice that the getter reads.
    const std::string names = std::to_string(LastStatement(from, "SELECT DISTINCT"));
    const std::string slice = std::to_string(LastStatement(from, k.object));
    for (const std::string& fault : {names + ":refuse:229", names + ":error-after:1205:1",
                                     slice + ":refuse:2571", slice + ":error:8115:1",
                                     slice + ":drop:1"}) {
      SCOPED_TRACE(std::string(k.code) + " " + fault);
      Plant(fault);
      c = Run(k.code);
      EXPECT_EQ(c.status, 255) << c.err;
      EXPECT_EQ(c.out, "");
      EXPECT_NE(c.err.find(std::string("Could not get the ") + k.what +
                           " metrics.  Performance counters may not be enabled correctly"),
                std::string::npos)
          << c.err;
      EXPECT_NE(c.err.find("Performance counter view could not be read"), std::string::npos)
          << c.err;
    }
  }
}

// A lock type whose counters could not be read keeps the row the instance list gave it: -1 in
// each figure and a W line that names it, never a row that goes without a word.
TEST_F(CtrTbl, RecordedLockTypeNotReadKeepsItsRow) {
  jut::set_env("JSV_PERF_SOURCE", "sql");
  ServePlanted("prod/sql2022.tds");
  Plant("none");
  size_t from = server_->Journal().size();
  Ctl clean = Run("17");
  ASSERT_EQ(clean.status, 0) << clean.err;
  std::vector<std::string> rows = lines_of(clean.out);
  ASSERT_EQ(rows.size(), 14u) << clean.out;
  // The lock types are read one after another in the list's order, Xact last.
  ASSERT_EQ(rows.back().rfind("->\"Xact\"\t", 0), 0u) << clean.out;
  const std::string xact = std::to_string(LastStatement(from, "SQLServer:Locks"));
  for (const std::string& fault : {xact + ":refuse:2571", xact + ":error:1205:1"}) {
    SCOPED_TRACE(fault);
    Plant(fault);
    Ctl c = Run("17");
    EXPECT_EQ(c.status, 0) << c.err;
    std::vector<std::string> expected = rows;
    expected.back() = "->\"Xact\"\t-1\t-1\t-1\t-1\t\"Xact\"\t-1\t-1";
    EXPECT_EQ(lines_of(c.out), expected) << c.out;
    EXPECT_NE(c.err.find("MSS9559W"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("Lock instance 'Xact'"), std::string::npos) << c.err;
  }
}

TEST_F(CtrTbl, RecordedSyncRequestStopsAt2000Rows) {
  Serve("sqlreq_tbld98.tds");
  Ctl c = Run("98");
  EXPECT_EQ(c.status, 0) << c.err;
  std::vector<std::string> rows = lines_of(c.out);
  ASSERT_EQ(rows.size(), 2000u);
  EXPECT_EQ(rows[0], "->\"big\"\t5\t\"t1\"\t1\t5\t3325\t150\t\"ix1\"\t1");
  EXPECT_EQ(rows[1999], "->\"big\"\t5\t\"t2000\"\t2000\t5\t3325\t150\t\"ix2000\"\t1");
  // The offline database is passed over; the size is asked for every index.
  EXPECT_EQ(Count("use \\\"archive\\\""), 0);
  EXPECT_EQ(Count("dm_db_index_physical_stats(5, 2000, 1, NULL"), 1);
  EXPECT_EQ(Count("dm_db_index_physical_stats(5, 2001, 1, NULL"), 0);
  EXPECT_EQ(Count("'DETAILED'"), 2000);
}

TEST_F(CtrTbl, RecordedSyncRequestOnAnOldServer) {
  Serve("sqlreq_tbld_old.tds");
  Ctl c = Run("b", "COLL_DBVERSION=8");
  EXPECT_EQ(c.status, 0) << c.err;
  // (100 - 87.50) × 100 from message 7949, the name from message 7943; the failing DBCC on
  // the second index passes over the rest of the database, with a line that names it.
  // The name of 400 characters is cut to the 383 its buffer holds. A table named in Cyrillic
  // has its size: its name is asked for as a Unicode literal.
  EXPECT_EQ(c.out,
            "->\"old\"\t5\t\"orders\"\t101\t120\t1250\t1250\t\"pk_orders\"\t1\n"
            "->\"long\"\t6\t\"" +
                std::string(383, 'n') +
                "\"\t301\t0\t0\t50\t\"pk_long\"\t1\n"
                "->\"long\"\t6\t\"заказы\"\t302\t0\t5000\t250\t\"pk_заказы\"\t1\n");
  EXPECT_EQ(Count("o.name=N'" + std::string(383, 'n') + "'"), 1);
  EXPECT_EQ(Count("dbcc showcontig(102, 0)"), 0);
  EXPECT_NE(c.err.find("doSQL 'dbcc showcontig(101, 2)' failed"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("Database 'old': its indexes from object 101 index 2 on are left out"),
            std::string::npos)
      << c.err;
}

TEST_F(CtrTbl, RecordedTableDetailWithoutASchedule) {
  Serve("sqlreq_tbld.tds");
  // 65549 is 13 in 16 bits. No schedule: one synchronous pass, rows without the percent.
  Ctl c = Run("65549");
  EXPECT_EQ(c.status, 0) << c.err;
  std::vector<std::string> rows = lines_of(c.out);
  ASSERT_EQ(rows.size(), 4u) << c.out;
  EXPECT_EQ(
      rows[0].rfind("->\"sales\"\t5\t\"orders\"\t101\t30\t10000\t1250\t\"pk_orders\"\t1\t\"", 0),
      0u);
  // The line break of the name is a blank: the row stays on one line.
  EXPECT_EQ(rows[2].rfind("->\"sales\"\t5\t\"line break\"\t102\t15\t725\t25\t\" \"\t0\t\"", 0), 0u);
  EXPECT_EQ(rows[3].rfind("->\"hr\"\t6\t\"staff\"\t201\t60\t50\t300\t\"pk_staff\"\t1\t\"", 0), 0u);
  for (const std::string& row : rows) EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 9) << row;
  // No database left is the pass's normal end, no error.
  EXPECT_EQ(c.err.find("No rows in result set"), std::string::npos) << c.err;
  // 99 in a fresh process without a worker: the no-data row at once.
  c = Run("c");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out.rfind("->nodata\t-1\tnodata\t-1\t-1\t-1\t-1\t\"nodata\"\t-1\t\"", 0), 0u)
      << c.out;
  EXPECT_EQ(std::count(c.out.begin(), c.out.end(), '\t'), 9);
}

// A pass that a broken link ends (when the next database is chosen, at its use, at an index, at
// the last database's use) is a failure: the databases before the break do not stand for the
// server, and the E line names the database the link broke in.
TEST_F(CtrTbl, RecordedTableDetailLinkLostInsideThePass) {
  struct Case {
    const char* answers;
    const char* code;
    const char* line;
  } cases[] = {
      {"sqlreq_tbld_lost.tds", "13", "The table detail pass ended short after 3 rows"},
      {"sqlreq_tbld_lost_use.tds", "13", "The table detail pass ended short after 3 rows"},
      // Cut at an index's fragmentation: the driver tells the broken link at the next statement.
      {"sqlreq_tbld_lost_frag.tds", "13", "the link to the server broke in database 'sales'"},
      {"sqlreq_tbld98_lost.tds", "98", "The table detail pass ended at database 'hr'"},
      // The last database's use: no statement follows to find the link broken.
      {"sqlreq_tbld98_lost_last.tds", "98", "The table detail pass ended at database 'ops'"},
  };
  for (const Case& k : cases) {
    Serve(k.answers);
    Ctl c = Run(k.code);
    EXPECT_EQ(c.status, 255) << k.answers << "\n" << c.err;
    EXPECT_NE(c.err.find(k.line), std::string::npos) << k.answers << "\n" << c.err;
    server_->Stop();
  }
}

// The last database's `use` refused for the login's rights (916) leaves the link whole: the
// driver does not call it dead, the database is passed over by its W line and the pass stands.
TEST_F(CtrTbl, RecordedTableDetailLastUseRefusedIsNoBrokenLink) {
  Serve("sqlreq_tbld98_refused_last.tds");
  Ctl c = Run("98");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.out.find("->\"sales\""), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("->\"hr\""), std::string::npos) << c.out;
  EXPECT_EQ(c.out.find("->\"ops\""), std::string::npos) << c.out;
  EXPECT_NE(c.err.find("doSQL 'use \"ops\"' failed"), std::string::npos) << c.err;
  EXPECT_EQ(c.err.find("the link to the server is broken"), std::string::npos) << c.err;
}

// A COLL_INCLUDE_DBNAMES that names no database of the server leaves request 98 nothing to
// report: its no-data row with success, said by a W line that names the setting, no E line.
TEST_F(CtrTbl, RecordedTableDetailOfAFilterNamingNoDatabase) {
  Serve("sqlreq_tbld98_none.tds");
  Ctl c = Run("98", "COLL_INCLUDE_DBNAMES=,none");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "->nodata\t-1\tnodata\t-1\t-1\t-1\t-1\t\"nodata\"\t-1\n");
  EXPECT_EQ(c.err.find("MSS0520E"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("MSS0520W "), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("COLL_INCLUDE_DBNAMES names no database of the server"), std::string::npos)
      << c.err;
}

// A fragmentation or a table size the server refuses is no data in its own row (-1), said by a
// W line with the server's message: the index keeps its row, and no other index's figures
// stand in its place. An index without statistics (no row from the server) still has no row.
TEST_F(CtrTbl, RecordedTableDetailFiguresRefused) {
  const std::string said =
      "error 916: The server principal \"sa\" is not able to access the database \"sales\" under "
      "the current security context.";
  struct Case {
    const char* answers;
    const char* code;
    std::vector<std::string> rows;  // each row's beginning
  } cases[] = {
      {"sqlreq_tbld_refused.tds",
       "13",
       {"->\"sales\"\t5\t\"orders\"\t101\t-1\t-1\t1250\t\"pk_orders\"\t1\t\"",
        "->\"sales\"\t5\t\"orders\"\t101\t0\t4250\t1250\t\"ix_orders_date\"\t2\t\"",
        "->\"sales\"\t5\t\"line break\"\t102\t15\t725\t-1\t\" \"\t0\t\"",
        "->\"hr\"\t6\t\"staff\"\t201\t60\t50\t300\t\"pk_staff\"\t1\t\""}},
      {"sqlreq_tbld98_refused.tds",
       "98",
       {"->\"sales\"\t5\t\"orders\"\t101\t-1\t-1\t1250\t\"pk_orders\"\t1",
        "->\"sales\"\t5\t\"orders\"\t101\t0\t4250\t1250\t\"ix_orders_date\"\t2",
        "->\"sales\"\t5\t\"line break\"\t102\t15\t725\t-1\t\"\"\t0",
        "->\"hr\"\t6\t\"staff\"\t201\t60\t50\t300\t\"pk_staff\"\t1"}},
  };
  for (const Case& k : cases) {
    Serve(k.answers);
    Ctl c = Run(k.code);
    EXPECT_EQ(c.status, 0) << k.answers << "\n" << c.err;
    std::vector<std::string> rows = lines_of(c.out);
    EXPECT_EQ(rows.size(), k.rows.size()) << k.answers << "\n" << c.out << c.err;
    for (size_t r = 0; r < rows.size() && r < k.rows.size(); ++r)
      EXPECT_EQ(rows[r].rfind(k.rows[r], 0), 0u) << k.answers << "\n" << rows[r];
    EXPECT_NE(c.err.find("The fragmentation of index 1 of object 101 in database 5 could not be "
                         "read (" + said + ")"),
              std::string::npos)
        << k.answers << "\n" << c.err;
    EXPECT_NE(c.err.find(said + "): the size is no data"), std::string::npos)
        << k.answers << "\n" << c.err;
    server_->Stop();
  }
}

// A database whose `use` or table list the server does not answer has no rows: the line that
// passes over its tables names it. Statement 2 is the first database's `use` (its table list
// on an old server); for request 98 statement 3 is sales's table list.
TEST_F(CtrTbl, RecordedTablesOfADatabaseNotReadAreNamed) {
  struct Case {
    const char* answers;
    const char* code;
    const char* fault;
    const char* database;
    const char* said;
    const char* settings = "";
  } cases[] = {
      {"sqlreq_tbld.tds", "13", "2:refuse:916", "sales",
       "doSQL rc = 2; the tables of database 'sales' are left out of this pass"},
      {"sqlreq_tbld98_refused.tds", "98", "2:refuse:916", "sales", "doSQL 'use \"sales\"' failed"},
      {"sqlreq_tbld98_refused.tds", "98", "3:refuse:300", "sales",
       "Database 'sales': its table list could not be read (error 300: "},
      {"sqlreq_tbld98_refused.tds", "98", "3:drop:1", "sales",
       "Database 'sales': its table list could not be read ("},
      {"sqlreq_tbld98_refused.tds", "98", "3:error-after:8115:1", "sales",
       "Database 'sales': its table list could not be read ("},
      {"sqlreq_tbld_old.tds", "98", "2:error-after:8115:1", "old",
       "Database 'old': its table list could not be read (", "COLL_DBVERSION=8"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.code) + " " + k.fault);
    jut::set_env("TDS_RECORDED_FAIL", k.fault);
    Serve(k.answers);
    jut::unset_env("TDS_RECORDED_FAIL");
    Ctl c = Run(k.code, k.settings);
    EXPECT_EQ(c.out.find("->\"" + std::string(k.database) + "\""), std::string::npos) << c.out;
    EXPECT_NE(c.err.find(k.said), std::string::npos) << c.err;
    server_->Stop();
  }
}

// A deadlock victim (1205) in the table list's fetch, after its first row or after the set's
// end: the line that passes over the database gives the server's words, once.
TEST_F(CtrTbl, RecordedTableListEndedByADeadlockSaysTheServersWordsOnce) {
  const std::string said =
      "Database 'sales': its table list could not be read (error 1205: Transaction (Process ID "
      "52) was deadlocked on lock resources";
  for (const char* fault : {"3:error:1205:1", "3:error-after:1205:1"}) {
    SCOPED_TRACE(fault);
    jut::set_env("TDS_RECORDED_FAIL", fault);
    Serve("sqlreq_tbld98_refused.tds");
    jut::unset_env("TDS_RECORDED_FAIL");
    Ctl c = Run("98");
    // jsvsqlctl's standard error is the library's message stream; a pipe, it gets no second
    // copy of a line the library marks for the console.
    size_t count = 0;
    for (size_t at = c.err.find(said); at != std::string::npos; at = c.err.find(said, at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << c.err;
    EXPECT_EQ(c.err.find("no message from the server"), std::string::npos) << c.err;
    EXPECT_EQ(c.out.find("->\"sales\""), std::string::npos) << c.out;
    server_->Stop();
  }
}

// A database of 10,005 indexes, more than one result may hold: every index gives its row,
// the list read in two slices.
TEST_F(CtrTbl, RecordedTableDetailOfADatabasePastTheRowCap) {
  Serve("sqlreq_tbld_large.tds");
  Ctl c = Run("13");
  EXPECT_EQ(c.status, 0) << c.err;
  std::vector<std::string> rows = lines_of(c.out);
  ASSERT_EQ(rows.size(), 10005u) << c.out.substr(0, 500);
  const std::pair<size_t, std::string> heads[] = {
      {0, "\"orders1\"\t1001\t5\t3325\t150\t\"ix1_1\"\t1\t\""},
      {9999, "\"orders10\"\t1010\t5\t3325\t150\t\"ix10_1000\"\t1000\t\""},
      {10004, "\"orders11\"\t1011\t5\t3325\t150\t\"ix11_5\"\t5\t\""},
  };
  for (const auto& [row, head] : heads)
    EXPECT_EQ(rows[row].rfind("->\"big\"\t5\t" + head, 0), 0u) << rows[row];
  EXPECT_EQ(Count("order by st.object_id, si.indid"), 2);
}

// Previous passes of 12,000 rows in bands of fragmentation, mixed: the 10,000 rows of request
// 99 are the most fragmented, in file order, also when the bands above the last one taken add
// up to 10,000 exactly.
TEST_F(CtrTbl, PreviousPassOfTwelveThousandRows) {
  struct Band {
    int percent;
    int rows;
    int taken;
  };
  const std::vector<std::vector<Band>> cases = {
      {{99, 300, 300}, {98, 9800, 9700}, {50, 1900, 0}},
      {{99, 10000, 10000}, {98, 2000, 0}},
  };
  for (const std::vector<Band>& bands : cases) {
    std::vector<int> percents;
    int histogram[sqlreq::TBLD_HISTOGRAM] = {};
    std::map<int, int> quota;
    for (const Band& b : bands) {
      percents.insert(percents.end(), b.rows, b.percent);
      histogram[b.percent] = b.rows;
      quota[b.percent] = b.taken;
    }
    SCOPED_TRACE(std::to_string(bands[0].rows) + " rows at 99 percent");
    std::shuffle(percents.begin(), percents.end(), std::mt19937(7));
    std::string file = sqlreq::counts_line(12000, histogram);
    std::vector<std::string> expected;
    for (size_t i = 0; i < percents.size(); ++i) {
      if (i % 1000 == 0)
        file +=
            "# 00005 0000000000 0000000000 0000000000 0000000000 0000000000 0000000000 "
            "14-12-2026 10:00:00 14-12-2026 10:00:00\n";
      int p = percents[i];
      std::string row = "->\"db\"\t5\t\"t" + std::to_string(i) + "\"\t" + std::to_string(i) +
                        "\t0\t" + std::to_string(p * 100) + "\t0\t\"ix\"\t1\t\"1261214100000000\"";
      char prefix[8];
      snprintf(prefix, sizeof prefix, "%03d ", p);
      file += prefix + row + "\n";
      if (quota[p]-- > 0) expected.push_back(row);
    }
    jmb_test::write_file(Prev(), file);
    // A monthly schedule far ahead: the worker starts and sleeps, 99 reads the prepared file,
    // and the process ends while the worker sleeps.
    Ctl c = Run("99", "COLL_TBLD_MONTHLY_FREQUENCY=31 COLL_TBLD_CTIME_HRS=0");
    EXPECT_EQ(c.status, 0) << c.err;
    std::vector<std::string> rows = lines_of(c.out);
    ASSERT_EQ(rows.size(), 10000u);
    EXPECT_EQ(rows, expected);
    EXPECT_NE(c.err.find("Next Monthly shedule will execute approximately at"),
              std::string::npos);
  }
}

TEST_F(CtrTbl, PreviousPassLineTooLongIsPassedOverWhole) {
  int histogram[sqlreq::TBLD_HISTOGRAM] = {};
  std::string file = sqlreq::counts_line(3, histogram);
  file += "010 ->\"a\"\t1\n";
  file += "010 ->\"" + std::string(2000, 'x') + "\"\t2\n";
  file += "010 ->\"c\"\t3\n";
  jmb_test::write_file(Prev(), file);
  Ctl c = Run("99", "COLL_TBLD_WEEKLY_FREQUENCY=1");
  EXPECT_EQ(c.out, "->\"a\"\t1\n->\"c\"\t3\n");
  EXPECT_NE(c.err.find("Table detail line longer than 1534 characters passed over"),
            std::string::npos)
      << c.err;
}

// The worker's clock: half a minute past a whole minute, so the next minute is 30 s ahead.
time_t g_fixed = 0;
time_t fixed_clock() { return g_fixed; }
std::atomic<int> g_steps{0};
// Each pass waits one step: the steps the test allows return, the next one waits until the test
// allows it.
std::atomic<int> g_allowed{1};
void one_step() {
  int step = g_steps++;
  while (step >= g_allowed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class WorkerPass : public CtrTbl {
 protected:
  void StartWorker() {
    time_t now = time(nullptr);
    g_fixed = now - now % 60 + 30;
    time_t next = g_fixed + 30;
    struct tm tm {};
    localtime_r(&next, &tm);
    jut::set_env("COLL_TBLD_DAILY_FREQUENCY", "1");
    jut::set_env("COLL_TBLD_CTIME_HRS", std::to_string(tm.tm_hour));
    jut::set_env("COLL_TBLD_CTIME_MINS", std::to_string(tm.tm_min));
    sqlreq::detail::set_tbld_clock(fixed_clock);
    sqlreq::detail::set_tbld_sleep(one_step);
    sqlreq_test::Call first = sqlreq_test::run_request("99", dir_);
    EXPECT_EQ(first.result, 0) << first.log;
    EXPECT_TRUE(sqlreq::table_detail_worker_started());
  }
  // Waits (bounded) for the worker's move of its working file.
  std::string AwaitPrev() {
    for (int i = 0; i < 1200 && jmb_test::read_file(Prev()).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return jmb_test::read_file(Prev());
  }
  // The worker's first pass over the answers given, a previous pass in place: that pass stays
  // what requests 13 and 99 read, and the worker's lines hold each line given. They are caught
  // through a pipe, which a file-size limit does not touch, until the worker's next wait
  // begins; hold runs just before the pass is let go and release once it ended.
  void ExpectPreviousPassKept(const char* answers, const std::vector<std::string>& wanted,
                              const std::function<void()>& hold = [] {},
                              const std::function<void()>& release = [] {}) {
    Serve(answers);
    int histogram[sqlreq::TBLD_HISTOGRAM] = {};
    const std::string good = sqlreq::counts_line(1, histogram) + "010 ->\"kept\"\t1\n";
    jmb_test::write_file(Prev(), good);
    g_allowed = 0;
    StartWorker();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FILE* messages = fdopen(ends[1], "w");
    ASSERT_NE(messages, nullptr);
    std::string lines;
    std::thread reader([&] {
      char buffer[4096];
      for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        lines.append(buffer, static_cast<size_t>(got));
      close(ends[0]);
    });
    use_message_stream(messages);
    hold();
    g_allowed = 1;
    for (int i = 0; i < 1200 && g_steps.load() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release();
    use_message_stream(nullptr);
    fclose(messages);
    reader.join();
    EXPECT_GE(g_steps.load(), 2);
    EXPECT_EQ(jmb_test::read_file(Prev()), good);
    EXPECT_FALSE(std::filesystem::exists(tbld_dir_ + "/127.0.0.1_TBLD_TEMP"));
    for (const std::string& line : wanted) EXPECT_NE(lines.find(line), std::string::npos) << lines;
    sqlreq_test::Call read = sqlreq_test::run_request("13", dir_);
    EXPECT_EQ(read.output, "->\"kept\"\t1\n");
  }
  std::string Time() const {
    char text[AGENT_TIME_LEN + 1];
    jmb_detail::time_text_at(g_fixed, text, sizeof text, 4);
    return text;
  }
};

TEST_F(WorkerPass, RecordedOnePass) {
  Serve("sqlreq_tbld.tds");
  // A link planted as the working file: the pass makes a file of its own, the target stays.
  std::string target = dir_ + "/target";
  jmb_test::write_file(target, "precious\n");
  ASSERT_EQ(symlink(target.c_str(), (tbld_dir_ + "/127.0.0.1_TBLD_TEMP").c_str()), 0);
  StartWorker();
  std::string prev = AwaitPrev();
  EXPECT_EQ(jmb_test::read_file(target), "precious\n");
  struct stat st {};
  ASSERT_EQ(lstat(Prev().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(g_steps.load() >= 1, true);
  const std::string t = "\t\"" + Time() + "\"\n";
  const std::string rows[] = {
      "->\"sales\"\t5\t\"orders\"\t101\t30\t10000\t1250\t\"pk_orders\"\t1" + t,
      "->\"sales\"\t5\t\"orders\"\t101\t0\t4250\t1250\t\"ix_orders_date\"\t2" + t,
      "->\"sales\"\t5\t\"line break\"\t102\t15\t725\t25\t\" \"\t0" + t,
      "->\"hr\"\t6\t\"staff\"\t201\t60\t50\t300\t\"pk_staff\"\t1" + t,
  };
  int histogram[sqlreq::TBLD_HISTOGRAM] = {};
  histogram[99] = histogram[42] = histogram[7] = histogram[0] = 1;
  std::string stamp = sqlreq::tbld_header_time(g_fixed);
  // The server the pass was made on follows the counts line.
  std::string expected = sqlreq::counts_line(4, histogram) + "#server SQLNODE1\n";
  auto header = [&](int id, size_t end, const char* tail) {
    char line[200];
    snprintf(line, sizeof line, "# %05d %010zu %s %s %s\n", id, end, tail, stamp.c_str(),
             stamp.c_str());
    return std::string(line);
  };
  size_t header_length =
      header(0, 0, "0000000000 0000000000 0000000000 0000000000 0000000000").size();
  std::string sales = "099 " + rows[0] + "042 " + rows[1] + "007 " + rows[2];
  size_t sales_end = expected.size() + header_length + sales.size();
  expected +=
      header(5, sales_end, "0000000725 0000010000 0000000025 0000001250 0000000003") + sales;
  std::string hr = "000 " + rows[3];
  expected += header(6, sales_end + header_length + hr.size(),
                     "0000000050 0000000050 0000000300 0000000300 0000000001") +
              hr;
  EXPECT_EQ(prev, expected);
  // 99 now returns the pass's rows, without percents and headers.
  sqlreq_test::Call read = sqlreq_test::run_request("c", dir_);
  EXPECT_EQ(read.output, rows[0] + rows[1] + rows[2] + rows[3]);
}

// In the worker's file a row whose fragmentation was refused takes the lowest percent, and a
// figure not read counts in neither bound of its database's header.
TEST_F(WorkerPass, RecordedFiguresRefusedStayOutOfTheBounds) {
  Serve("sqlreq_tbld_refused.tds");
  StartWorker();
  std::string prev = AwaitPrev();
  EXPECT_NE(prev.find("\n000 ->\"sales\"\t5\t\"orders\"\t101\t-1\t-1\t1250\t\"pk_orders\"\t1\t\"" +
                      Time() + "\"\n"),
            std::string::npos)
      << prev;
  EXPECT_NE(prev.find("# 00005 "), std::string::npos) << prev;
  EXPECT_EQ(prev.substr(prev.find("# 00005 ") + 19, 54),
            "0000000725 0000004250 0000001250 0000001250 0000000003")
      << prev;
}

// A pass that a refused login or a broken link ends is no answer: the previous pass stays what
// requests 13 and 99 read, rather than the no-data row or one database of two for a day, and a
// line says why.
TEST_F(WorkerPass, RecordedRefusedLoginKeepsThePreviousPass) {
  ExpectPreviousPassKept("login_refused.tds",
                         {"Table detail pass not made, no connection to the server: the previous "
                          "pass stays"});
}

TEST_F(WorkerPass, RecordedPassEndedByABrokenLinkKeepsThePreviousPass) {
  ExpectPreviousPassKept("sqlreq_tbld_lost_use.tds",
                         {"Table detail pass ended short by the server: the previous pass stays"});
}

// A pass that the file cannot take whole (its size limit stands in for a full disk: the
// writes fail with EFBIG) is removed, and the previous pass stays what requests 13 and 99
// read. The worker's lines go through a pipe, which the limit does not touch.
TEST_F(WorkerPass, RecordedPassCutByAFullDiskKeepsThePreviousPass) {
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  void (*old_signal)(int) = nullptr;
  ExpectPreviousPassKept(
      "sqlreq_tbld.tds",
      {tbld_dir_ + "/127.0.0.1_TBLD_TEMP not written whole: File too large (errno 27)",
       "Table detail pass not written whole: the previous pass stays"},
      [&] {
        struct rlimit limit = before;
        // Room for the counts line (1,111 bytes), not for the first database's rows behind it.
        limit.rlim_cur = 1200;
        old_signal = signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
      },
      [&] {
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, old_signal);
      });
}

// A kept connection whose server went away between two passes is made anew: the second pass
// on the server started again on its port gives the same rows, not the no-data row.
TEST_F(WorkerPass, RecordedKeptConnectionRenewed) {
  jut::set_env("COLL_LONG_LIVE_CONNECT", "true");
  Serve("sqlreq_tbld.tds");
  StartWorker();
  std::string first = AwaitPrev();
  ASSERT_NE(first.find("pk_staff"), std::string::npos) << first;
  ASSERT_EQ(remove(Prev().c_str()), 0);
  ServeAgain("sqlreq_tbld.tds");
  g_allowed = 2;
  EXPECT_EQ(AwaitPrev(), first);
  EXPECT_EQ(Count("\"kind\":\"login\""), 1);
}

// The worker's own link drops (its session ended by the server) while the request thread's
// long-lived connection stays sound: once the worker has connected anew, the next request runs
// on its own connection, without a reconnect or a line saying its connection was lost. The
// first pass, ended by the drop when it asked for a further database, is no answer and leaves
// no file.
TEST_F(WorkerPass, RecordedWorkerReconnectLeavesTheRequestsConnection) {
  jut::set_env("COLL_LONG_LIVE_CONNECT", "true");
  Serve("sqlreq_tbld_drop.tds");
  StartWorker();
  for (int i = 0; i < 1200 && g_steps.load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GE(g_steps.load(), 2);
  EXPECT_FALSE(std::filesystem::exists(Prev()));
  g_allowed = 2;
  // The second pass reads on the renewed connection (the index lists answer in their turn).
  std::string second = AwaitPrev();
  EXPECT_NE(second.find("pk_staff"), std::string::npos) << second;
  // The request's connection and the worker's first and renewed ones.
  EXPECT_EQ(Count("\"kind\":\"login\""), 3);
  sqlreq_test::Call read = sqlreq_test::run_request("99", dir_);
  EXPECT_EQ(read.result, 0) << read.log;
  EXPECT_EQ(read.log.find("MSS0113W"), std::string::npos) << read.log;
  EXPECT_EQ(Count("\"kind\":\"login\""), 3);
}

// The server starts again under both long-lived links, and a request meets its dead link
// first: its statements fail until the layer marks the link broken. The worker's pass then sees
// the mark and connects anew; the request thread's link is still the dead one, so the next
// request must connect anew at once and read the server's version, not fail on it again.
TEST_F(WorkerPass, RecordedRestartRequestMeetsItFirst) {
  jut::set_env("COLL_LONG_LIVE_CONNECT", "true");
  Serve("sqlreq_tbld_version.tds");
  StartWorker();
  std::string first = AwaitPrev();
  ASSERT_NE(first.find("pk_staff"), std::string::npos) << first;
  ASSERT_EQ(remove(Prev().c_str()), 0);
  ServeAgain("sqlreq_tbld_version.tds");
  for (int i = 0; i < 3 && *dbx_status_word() != 2; ++i) {
    EXPECT_EQ(sqlreq_test::run_request("21", dir_).output, "->0\t0\t\n");
  }
  ASSERT_EQ(*dbx_status_word(), 2);
  g_allowed = 2;
  EXPECT_EQ(AwaitPrev(), first);
  sqlreq_test::Call version = sqlreq_test::run_request("21", dir_);
  EXPECT_EQ(version.result, 0) << version.log;
  EXPECT_EQ(version.output, "->16\t4135\n") << version.log;
}

// A fail-over to another server at the same address: the pass the worker made on the server
// before (its databases, not the new server's) is not answered as the new one's, with a line
// that names both; the server that made it, back at the address, is answered it again; while
// no server answers, whose server is reached cannot be told, and the connect failure is the
// request's result after the no-data row.
TEST_F(WorkerPass, RecordedPassOfAnotherServerIsNotAnswered) {
  Serve("sqlreq_tbld.tds");
  StartWorker();
  std::string prev = AwaitPrev();
  ASSERT_NE(prev.find("pk_staff"), std::string::npos) << prev;
  sqlreq_test::Call own = sqlreq_test::run_request("13", dir_);
  ASSERT_NE(own.output.find("pk_staff"), std::string::npos) << own.output << own.log;
  const std::string no_data = "->nodata\t-1\tnodata\t-1\t-1\t-1\t-1\t\"nodata\"\t-1\t\"";
  ServeAgain("sqlreq_tbld_other.tds");
  // Said once, not at every sample until the next pass.
  std::string said;
  for (const char* request : {"13", "99", "13"}) {
    SCOPED_TRACE(request);
    sqlreq_test::Call other = sqlreq_test::run_request(request, dir_);
    EXPECT_EQ(other.result, 0) << other.log;
    EXPECT_EQ(other.output.rfind(no_data, 0), 0u) << other.output;
    EXPECT_EQ(std::count(other.output.begin(), other.output.end(), '\n'), 1) << other.output;
    said += other.log;
  }
  const std::string line =
      "Table detail pass of server 'SQLNODE1' not answered: the server reached is 'SQLNODE2'";
  const size_t first = said.find(line);
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(line, first + 1), std::string::npos) << said;
  ServeAgain("sqlreq_tbld.tds");
  EXPECT_EQ(sqlreq_test::run_request("13", dir_).output, own.output);
  server_->Stop();
  sqlreq_test::Call none = sqlreq_test::run_request("13", dir_);
  EXPECT_EQ(none.result, 2) << none.log;
  EXPECT_EQ(none.output.rfind(no_data, 0), 0u) << none.output;
  EXPECT_NE(none.log.find("Table detail pass of server 'SQLNODE1' not answered: the server "
                          "reached could not be asked its name"),
            std::string::npos)
      << none.log;
  // The pass stays what it was: the worker's next pass is the server's own.
  EXPECT_EQ(jmb_test::read_file(Prev()), prev);
}

// A directory every account can write is refused: the worker makes no file there and ends.
TEST_F(WorkerPass, DirectoryOthersCanWriteIsRefused) {
  ASSERT_EQ(chmod(tbld_dir_.c_str(), 0777), 0);
  g_allowed = 0;
  StartWorker();
  std::string log = dir_ + "/worker.log";
  FILE* messages = fopen(log.c_str(), "w");
  ASSERT_NE(messages, nullptr);
  use_message_stream(messages);
  g_allowed = 1;
  for (int i = 0; i < 1200; ++i) {
    flush_message_stream();
    if (jmb_test::read_file(log).find("Could not open temp file") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  use_message_stream(nullptr);
  fclose(messages);
  EXPECT_NE(jmb_test::read_file(log).find("Table detail directory " + tbld_dir_ +
                                          " refused: writable by every account"),
            std::string::npos)
      << jmb_test::read_file(log);
  EXPECT_EQ(jmb_test::run_command("ls -A " + tbld_dir_), "");
  // Request 13 does not read a previous pass from there either.
  jmb_test::write_file(Prev(), "0000000001 \n000 ->\"planted\"\n");
  sqlreq_test::Call read = sqlreq_test::run_request("13", dir_);
  EXPECT_EQ(read.output.rfind("->nodata\t", 0), 0u) << read.output;
}

// Without COLL_HOME the files lie under the settings' home (here the current directory), never
// in a directory of the shared /tmp.
TEST_F(CtrTbl, PreviousPassUnderTheSettingsHome) {
  std::string home = dir_ + "/home";
  jmb_test::run_command("mkdir -p -m 700 " + home + "/tmp/JSV/127.0.0.1");
  int histogram[sqlreq::TBLD_HISTOGRAM] = {};
  jmb_test::write_file(home + "/tmp/JSV/127.0.0.1/127.0.0.1_TBLD_PREV",
                       sqlreq::counts_line(1, histogram) + "010 ->\"home\"\t1\n");
  Ctl c = Run("99", "-C " + home + " -u COLL_HOME COLL_TBLD_WEEKLY_FREQUENCY=1");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "->\"home\"\t1\n") << c.err;
}

// Requests 98 and 13 without a worker report a refused login as a failure, after their
// no-data rows.
TEST_F(CtrTbl, RecordedRefusedLoginIsAFailure) {
  Serve("login_refused.tds");
  Ctl c = Run("98");
  EXPECT_EQ(c.status, 2) << c.err;
  EXPECT_EQ(c.out, "->nodata\t-1\tnodata\t-1\t-1\t-1\t-1\t\"nodata\"\t-1\n");
  c = Run("13");
  EXPECT_EQ(c.status, 2) << c.err;
  EXPECT_EQ(c.out.rfind("->nodata\t-1\tnodata\t-1\t-1\t-1\t-1\t\"nodata\"\t-1\t\"", 0), 0u)
      << c.out;
}

// Database ids out of order end the pass at the first id that comes back; the line says how
// many databases were not taken.
TEST_F(CtrTbl, RecordedDatabaseIdsOutOfOrder) {
  Serve("sqlreq_tbld_order.tds");
  Ctl c = Run("13");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.err.find("Database 'sales' (id 5) was taken before in this pass: 2 databases left "
                       "for the next pass"),
            std::string::npos)
      << c.err;
  EXPECT_EQ(Count("use \\\"sales\\\""), 1);
  EXPECT_EQ(Count("use \\\"hr\\\""), 1);
}

// Half a second less than the agent's wait, read as the exchange reads it: a value that is
// not a whole number of seconds is the agent's 45 seconds here too, never a wait of nothing.
TEST_F(CtrTbl, MutexWait) {
  EXPECT_EQ(sqlreq::detail::tbld_mutex_wait_ms(), 44500);
  const struct {
    const char* value;
    long ms;
  } cases[] = {{"30", 29500}, {" 60 ", 59500}, {"abc", 44500}, {"0", 44500}, {"-5", 44500},
               {"10m", 44500}};
  for (const auto& c : cases) {
    jut::set_env("WAIT_TIMEOUT", c.value);
    EXPECT_EQ(sqlreq::detail::tbld_mutex_wait_ms(), c.ms) << c.value;
  }
}

}  // namespace

// Request 7 names a mirrored database's files by the mirroring counters' instances: counters
// that could not be read are no answer that no database is mirrored, which "N/A" in O'Brien's
// rows would say without a word of the request's own.
TEST_F(CtrTbl, RecordedDeviceMirrorsNotReadAreNoAnswer) {
  jut::set_env("JSV_PERF_SOURCE", "sql");
  ServePlanted("prod/sql2022.tds");
  Plant("none");
  // The first run makes the counter index file; the second sends what every later run sends.
  ASSERT_EQ(Run("7").status, 0);
  size_t from = server_->Journal().size();
  Ctl clean = Run("7");
  ASSERT_EQ(clean.status, 0) << clean.err;
  ASSERT_NE(clean.out.find("->\"O'Brien\"\t\"data\"\t"), std::string::npos) << clean.out;
  ASSERT_NE(clean.out.find("\"/var/opt/mssql/data/data.mdf\"\t\"data\"\n"), std::string::npos)
      << clean.out;
  const std::string slice = std::to_string(LastStatement(from, "SQLServer:Database Mirroring"));
  for (const std::string& fault : {slice + ":refuse:2571", slice + ":error:8115:1"}) {
    SCOPED_TRACE(fault);
    Plant(fault);
    Ctl c = Run("7");
    for (const std::string& row : lines_of(c.out)) {
      if (row.rfind("->\"O'Brien\"", 0) == 0) {
        EXPECT_EQ(row.find("\t\"N/A\""), std::string::npos) << row;
      }
    }
    EXPECT_NE(c.err.find("Database Mirroring counters could not be read"), std::string::npos)
        << c.err;
  }
}
