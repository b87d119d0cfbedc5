// Database and device detail against FreeTDS and the recorded-answer server, with counters and
// disks from fixture files: the growth routines called on their own, and codes 6 and 7 as
// jsvsqlctl runs them (in-process where the counters change between two calls, or where the
// process takes a host's locale).
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <ostream>
#include <map>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "disk.h"
#include "jmbntreg.h"
#include "jmbutil.h"
#include "jut.h"
#include "qsql_dbdev.h"
#include "qsql_dbrow.h"
#include "scratch.h"
#include "sqlreq.h"
#include "sqlreq_recorded_support.h"
#include "sqlreq_test_support.h"

namespace {

using sqlreq_test::kRecordedPassword;

constexpr long long kGB = 1LL << 30;
constexpr long long kMB = 1LL << 20;

// The disks: total, free [avail] and volume of each directory, a drive root and a lost one.
std::string disks() {
  auto line = [](const char* dir, long long total, long long free, const char* volume) {
    return std::string(dir) + " " + std::to_string(total) + " " + std::to_string(free) +
           " volume " + volume + "\n";
  };
  return line("/sql/data", 100 * kGB, 50 * kGB, "datavol") +
         line("/sql/data2", 100 * kGB, 50 * kGB, "datavol") +
         line("/sql/other", 20 * kGB, 10 * kGB, "othervol") +
         line("/sql/log", 10 * kGB, 5 * kGB, "logvol") +
         line("/sql/small", 1 * kGB, 500 * kMB, "smallvol") +
         line("/sql/big", 10 * kGB, 5000 * kMB, "bigvol") + line("C:\\", 100 * kGB, 1 * kGB, "c") +
         line("/sql/vast", 50 * 1024 * kGB, 45 * 1024 * kGB, "vastvol") +
         "fail /sql/gone ENOENT\n";
}

// One database's eight counters, in the getter's order.
struct Counters {
  std::string name;
  std::vector<long long> values;  // D, L, P, active, tps, write tps, log growths, flushed
};

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string perf_fixture(const std::vector<Counters>& databases,
                         const std::vector<std::string>& mirrored) {
  static const char* titles[] = {"Data File(s) Size (KB)", "Log File(s) Size (KB)",
                                 "Percent Log Used",       "Active Transactions",
                                 "Transactions/sec",       "Write Transactions/sec",
                                 "Log Growths",            "Log Bytes Flushed/sec"};
  // The buffer manager tells the counter index that the instance publishes its counters.
  std::string text =
      "service MSSQLSERVER 2000 2400\nservice SQLSERVERAGENT 20000 20100\n"
      "object 2000 \"SQLServer:Buffer Manager\"\n"
      "counter 2002 \"Buffer Cache Hit Ratio\" 0x20020400 4 97\n";
  text += "object 2100 \"SQLServer:Databases\" instances";
  for (const Counters& d : databases) text += " " + quoted(d.name);
  text += "\n";
  for (int c = 0; c < 8; ++c) {
    // 64-bit raw counts, as the server publishes its database figures.
    text += "counter " + std::to_string(2102 + 2 * c) + " " + quoted(titles[c]) + " 0x10100 8";
    for (const Counters& d : databases) text += " " + std::to_string(d.values[c]);
    text += "\n";
  }
  text += "object 2200 \"SQLServer:Database Mirroring\" instances";
  for (const std::string& m : mirrored) text += " " + quoted(m);
  text += "\ncounter 2202 \"Bytes Sent/sec\" 0x10000 4";
  for (size_t i = 0; i < mirrored.size(); ++i) text += " 0";
  return text + "\n";
}

std::vector<Counters> detail_counters(long long full_data_kb = 10240) {
  auto c = [](const char* name, long long D, long long P) {
    return Counters{name, {D, 2048, P, 3, 40, 20, 1, 512}};
  };
  return {c("full", full_data_kb, 25), c("usefail", 10240, 80), c("suspect", 10240, 25),
          c("offline", 10240, 25),     c("noaccess", 10240, 25), c("O'Brien", 10240, 50),
          c("a\"b", 102400, 10),       c("old", 10240, 25),      c("shrinks", 10240, 25)};
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// The rows of an output, each as its fields without the "->".
std::vector<std::vector<std::string>> rows_of(const std::string& output) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : split(output, '\n')) {
    if (line.empty()) continue;
    EXPECT_EQ(line.substr(0, 2), "->") << line;
    rows.push_back(split(line.substr(2), '\t'));
  }
  return rows;
}

using sqlreq_test::Ctl;

class DbdevRecorded : public sqlreq_test::RecordedRequests {
 protected:
  void SetUp() override {
    SetUpRecorded("dbdev", {"COLL_LONG_LIVE_CONNECT", "JSV_NAMED_INSTANCE", "COLL_DEBUG",
                            "COLL_JSVDBDFMT", "COLL_JSVDDEVD", "COLL_DBCC_NO_LOCK",
                            "COLL_INCLUDE_DBNAMES", "COLL_WINAUTHENTICATION"});
    jut::set_env("COLL_OUT", dir_);
    jut::set_env("COLL_DBVERSION", "16");
    jmb_test::write_file(dir_ + "/disks.txt", disks());
    jut::set_env("JSV_DISK_SOURCE", "file:" + dir_ + "/disks.txt");
    win::detail::reset_disk_source();
    UseCounters(detail_counters(), {"mirrored"});
  }

  void UseCounters(const std::vector<Counters>& databases, const std::vector<std::string>& mirrored,
                   const std::string& file = "counters.perf") {
    jmb_test::write_file(dir_ + "/" + file, perf_fixture(databases, mirrored));
    jut::set_env("JSV_PERF_SOURCE", "file:" + dir_ + "/" + file);
    ntreg::detail::reset_provider();
  }
};

// The growth routines over one database's file lists, each call reading the next list.
// The disks keep reserves that no file of the server can take: the log's ext4 its 512 MB, the
// small volume 50 MB.
TEST_F(DbdevRecorded, RecordedGrowthRoutines) {
  std::string text = disks();
  for (const char* line : {"/sql/log 10737418240 5368709120 4831838208 volume logvol",
                           "/sql/small 1073741824 524288000 471859200 volume smallvol"}) {
    std::string dir = std::string(line).substr(0, std::string(line).find(' ') + 1);
    size_t at = text.find(dir);
    text.replace(at, text.find('\n', at) - at, line);
  }
  jmb_test::write_file(dir_ + "/disks.txt", text);
  win::detail::reset_disk_source();
  Serve("dbdev_growth.tds");
  ASSERT_EQ(sqlreq::qsql_connect("127.0.0.1", "sa", kRecordedPassword), 0);
  struct DataCase {
    const char* what;
    int code, files;
    double room, unalloc;
  } data[] = {
      {"all fixed: the room is the unallocated space", 99, 2, 5120, 5120},
      {"fixed before growable: the per-volume sum", 0, 2, 92160, 5120},
      {"unlimited on two volumes, a limit capped by its disk", 0, 4,
       52428800.0 + 10485760 + 460800, 5120},
      {"a drive letter's file counts, a relative name adds nothing", 0, 2, 92160, 5120},
      {"an unlimited file on a directory that cannot be asked", -1, 0, 0, 0},
  };
  for (const DataCase& c : data) {
    int files = -5;
    double room = -5, unalloc = -5;
    EXPECT_EQ(sqlreq::data_files_growth("growth", &files, &room, &unalloc), c.code) << c.what;
    EXPECT_EQ(files, c.files) << c.what;
    EXPECT_EQ(room, c.room) << c.what;
    EXPECT_EQ(unalloc, c.unalloc) << c.what;
  }
  struct LogCase {
    const char* what;
    double log_kb, percent;
    int code;
    double room;
  } logs[] = {
      {"maxsize 268435456 is unlimited: the disk's free space", 1024, 50, 0, 4718592},
      {"a fixed log beside an unlimited one: its free part and the disk's", 2048, 25, 0,
       1536 + 4718592},
      // The fixed log's free part is not known without its percentage, nor is the sum.
      {"the same without a percentage: no room known", 2048, -1, 0, -1},
      {"a fixed log: its free part", 2048, 25, 99, 1536},
      {"a fixed log without a percentage", 2048, -1, 99, -1},
      {"a full fixed log", 2048, 100, 99, 0},
  };
  for (const LogCase& c : logs) {
    double room = -5;
    EXPECT_EQ(sqlreq::log_files_growth("growth", &room, c.log_kb, c.percent), c.code) << c.what;
    EXPECT_EQ(room, c.room) << c.what;
  }
  sqlreq::release_connection();
}

// Fields (1-based) of a row by name.
std::string field(const std::vector<std::string>& row, int n) {
  return static_cast<size_t>(n) <= row.size() ? row[static_cast<size_t>(n - 1)] : "<none>";
}

TEST_F(DbdevRecorded, RecordedDatabaseDetailEveryVariant) {
  Serve("dbdetail.tds");
  Ctl c = Run("6");
  EXPECT_EQ(c.status, 0) << c.err;
  auto rows = rows_of(c.out);
  ASSERT_EQ(rows.size(), 8u) << c.out;
  std::map<std::string, std::vector<std::string>> by_name;
  for (const auto& row : rows) {
    EXPECT_EQ(row.size(), 50u) << field(row, 3);
    by_name[field(row, 3)] = row;
  }
  // The full row: sizes, room, growth, counters, backup, transaction, replication.
  const auto& full = by_name["\"full\""];
  std::vector<std::string> want = {"1000", "200", "9000", "150", "9000", "7500", "2"};
  std::vector<std::string> got = {field(full, 14), field(full, 15), field(full, 16),
                                  field(full, 17), field(full, 18), field(full, 19),
                                  field(full, 20)};
  EXPECT_EQ(got, want);
  EXPECT_EQ(field(full, 6), "No");
  EXPECT_EQ(field(full, 10), "Yes");  // status bit 4
  EXPECT_EQ(field(full, 11), "20261201");
  EXPECT_EQ(field(full, 12), "Yes");  // status bit 8
  EXPECT_EQ(field(full, 24), "42");
  EXPECT_EQ(field(full, 39), "2520");
  EXPECT_EQ(field(full, 38), "52");
  EXPECT_EQ(field(full, 40), "\"user_transaction\"");
  EXPECT_EQ(field(full, 26), "1250");
  EXPECT_EQ(field(full, 27), "100");
  EXPECT_EQ(field(full, 28), "250");
  EXPECT_EQ(field(full, 29), "512200");
  EXPECT_EQ(field(full, 30), "10000");
  EXPECT_EQ(field(full, 32), "0.000000");
  EXPECT_EQ(field(full, 41), "ONLINE");  // unquoted in the full row only
  EXPECT_EQ(field(full, 42), "4");
  EXPECT_EQ(field(full, 46), "500");
  EXPECT_EQ(field(full, 47), "9500");
  EXPECT_EQ(field(full, 48), "9500");
  EXPECT_EQ(field(full, 49), "2");
  EXPECT_EQ(field(full, 50), "1");
  // Ten long names fit the 840 characters, the next two are dropped, the short one joins.
  std::string names = field(full, 36);
  EXPECT_EQ(names.size(), 2u + 816u) << names;
  EXPECT_EQ(names.substr(names.size() - 8), ";/s.ndf\"");
  EXPECT_EQ(names.find("f10f10"), std::string::npos);
  EXPECT_EQ(field(full, 35), "\"/sql/log/full.ldf\"");

  const auto& usefail = by_name["\"usefail\""];
  EXPECT_EQ(field(usefail, 43), "1");
  EXPECT_EQ(field(usefail, 16), "-1");
  EXPECT_EQ(field(usefail, 35), "\"n/a\"");
  EXPECT_EQ(field(usefail, 41), "\"ONLINE\"");
  // A row without figures of its own carries the minima of the rows before it: data of full,
  // log of full and usefail.
  const auto& nocount = by_name["\"nocount\""];
  EXPECT_EQ(field(nocount, 1), "9000");
  EXPECT_EQ(field(nocount, 2), "2000");
  EXPECT_EQ(field(nocount, 5), "\"n/a\"");
  EXPECT_EQ(field(nocount, 14), "-1");
  EXPECT_EQ(field(nocount, 20), "2");
  EXPECT_EQ(field(nocount, 36), "\"/sql/data/x.mdf;/sql/data/y.ndf\"");
  for (const char* name : {"\"suspect\"", "\"offline\"", "\"noaccess\""}) {
    const auto& row = by_name[name];
    EXPECT_EQ(field(row, 22), std::string(name) == "\"noaccess\"" ? "0" : "1") << name;
    EXPECT_EQ(field(row, 35), "\"n/a\"") << name;
    EXPECT_EQ(field(row, 40), "\"nodata\"") << name;
    EXPECT_EQ(field(row, 14), "-1") << name;
    EXPECT_EQ(field(row, 1), "9000") << name;
  }
  EXPECT_EQ(field(by_name["\"suspect\""], 25), "0");
  EXPECT_EQ(field(by_name["\"offline\""], 41), "\"OFFLINE\"");
  // Names with quotes: the statements carry them escaped, the rows keep them readable.
  const auto& obrien = by_name["\"O'Brien\""];
  EXPECT_EQ(field(obrien, 24), "7");
  EXPECT_EQ(field(obrien, 40).size(), 2u + 255u);
  EXPECT_EQ(field(obrien, 26), "333");
  EXPECT_EQ(field(obrien, 28), "1500");
  EXPECT_GE(Count("where name = N'O''Brien'"), 2);
  EXPECT_EQ(Count("select DATEDIFF (minute, 'it''s', getdate())"), 1);
  EXPECT_GE(Count("\\\"a\\\"\\\"b\\\"..sysobjects"), 1);
  EXPECT_NE(c.err.find("Record for 'a\"b' publish database not found"), std::string::npos);
  // Three published databases, one replication statement.
  EXPECT_EQ(Count("sp_replcounters"), 1);
  // The list is read once; after its statements each database reads its own entry again.
  EXPECT_EQ(Count("from master..sysdatabases\","), 1);
  EXPECT_EQ(Count("from master..sysdatabases where name = N'"), 8);
  // The last row holds the minima: data of the full rows, log of the full and use-failed.
  const auto& last = rows.back();
  EXPECT_EQ(field(last, 3), "\"a'b\"");
  EXPECT_EQ(field(last, 1), "4736");
  EXPECT_EQ(field(last, 2), "2000");
  EXPECT_EQ(Count("with (nolock)"), 0);
  // No transaction open: the server answers DBCC OPENTRAN with informational messages alone,
  // no result set. That is "none open" (0 minutes, no session, no name), not a refusal.
  EXPECT_EQ((std::vector<std::string>{field(last, 24), field(last, 38), field(last, 39),
                                      field(last, 40)}),
            (std::vector<std::string>{"0", "0", "0", "\"nodata\""}));
  EXPECT_EQ(c.err.find("DBCC OPENTRAN failed"), std::string::npos) << c.err;
}

// A published database without an open transaction: DBCC OPENTRAN answers its replication
// rows, then "No active open transactions.". That is none open, as in a database without
// replication, not a refusal said by a W line.
TEST_F(DbdevRecorded, RecordedDatabaseDetailReplicationRowsWithoutAnOpenTransaction) {
  Serve("dbdetail_repl_idle.tds");
  Ctl c = Run("6");
  EXPECT_EQ(c.status, 0) << c.err;
  auto rows = rows_of(c.out);
  ASSERT_FALSE(rows.empty()) << c.out;
  const auto& last = rows.back();
  ASSERT_EQ(field(last, 3), "\"a'b\"") << c.out;
  EXPECT_EQ((std::vector<std::string>{field(last, 24), field(last, 38), field(last, 39),
                                      field(last, 40)}),
            (std::vector<std::string>{"0", "0", "0", "\"nodata\""}));
  EXPECT_EQ(c.err.find("DBCC OPENTRAN failed"), std::string::npos) << c.err;
  // The journal writes the statement's quotes escaped.
  EXPECT_EQ(Count("dbcc opentran (\\\"a\\\"\\\"b\\\")"), 1);
}

// A counter of the eight that the server lacks is no data (-1; in a "%lu" field 4294967295),
// and so is every figure built from it: a size's percentages, maximum and growth, a log's free
// space; the free space and room of the files stay. The minima take only the databases that
// have their figure, -1 while none has.
TEST_F(DbdevRecorded, RecordedDatabaseDetailFiguresOfACounterTheServerLacks) {
  Serve("dbdetail.tds");
  const std::string none = "4294967295";
  struct Case {
    const char* counter;  // the title left out of the databases object
    std::vector<std::pair<int, std::string>> full, usefail, last;
  } cases[] = {
      {"Percent Log Used",
       {{2, none}, {17, "-1"}, {19, "-1"}, {23, "-1"}, {14, "1000"}, {18, "9000"}},
       {{2, "-1"}, {17, "-1"}, {19, "-1"}, {23, "-1"}},
       {{1, "4736"}, {2, none}}},
      {"Data File(s) Size (KB)",
       {{1, none}, {14, none}, {18, none}, {21, none}, {30, none}, {31, none}, {32, "-1.000000"},
        {48, "-1"}, {16, "9000"}, {46, "500"}, {47, "9500"}, {15, "200"}, {19, "7500"}},
       {{14, "-1"}, {31, "-1"}, {2, "2000"}},
       {{1, none}, {2, "2000"}}},
      {"Log File(s) Size (KB)",
       {{15, none}, {17, "-1"}, {29, none}, {19, "7500"}, {23, "2500"}, {14, "1000"}},
       {{15, "-1"}, {17, "-1"}, {19, "2000"}},
       {{1, "4736"}, {2, "2000"}}},
  };
  for (const Case& c : cases) {
    std::string text = perf_fixture(detail_counters(), {});
    size_t at = text.find(quoted(c.counter));
    ASSERT_NE(at, std::string::npos) << c.counter;
    at = text.rfind('\n', at) + 1;
    text.erase(at, text.find('\n', at) + 1 - at);
    jmb_test::write_file(dir_ + "/lacking.perf", text);
    jut::set_env("JSV_PERF_SOURCE", "file:" + dir_ + "/lacking.perf");
    ntreg::detail::reset_provider();
    Ctl run = Run("6");
    EXPECT_EQ(run.status, 0) << run.err;
    auto rows = rows_of(run.out);
    ASSERT_EQ(rows.size(), 8u) << run.out;
    std::map<std::string, std::vector<std::string>> by_name;
    for (const auto& row : rows) by_name[field(row, 3)] = row;
    auto check = [&](const char* name, const std::vector<std::string>& row,
                     const std::vector<std::pair<int, std::string>>& want) {
      for (const auto& [n, value] : want)
        EXPECT_EQ(field(row, n), value) << c.counter << ": " << name << " field " << n;
    };
    check("full", by_name["\"full\""], c.full);
    check("usefail", by_name["\"usefail\""], c.usefail);
    check("the last row", rows.back(), c.last);
  }
}

// A database named in letters that the server's code page lacks (Cyrillic on the default Latin
// collation) has its state, access, backup and options: a name asked for as a literal without
// the N prefix names no database there.
TEST_F(DbdevRecorded, RecordedDatabaseDetailNamedInAnyScript) {
  UseCounters({{"склад", {10240, 2048, 25, 3, 40, 20, 1, 512}}}, {});
  Serve("dbdetail_scripts.tds");
  Ctl c = Run("6");
  EXPECT_EQ(c.status, 0) << c.err;
  auto rows = rows_of(c.out);
  ASSERT_EQ(rows.size(), 1u) << c.out;
  const std::pair<int, const char*> want[] = {
      {3, "\"склад\""}, {9, "Yes"}, {11, "20261202"}, {14, "1000"}, {41, "ONLINE"},
      {43, "0"},        {49, "2"},  {50, "3"},
  };
  for (const auto& [n, value] : want) EXPECT_EQ(field(rows[0], n), value) << "field " << n;
}

TEST_F(DbdevRecorded, RecordedDatabaseDetailGrowthOnTheSecondCall) {
  Serve("dbdetail.tds");
  jut::set_env("COLL_INCLUDE_DBNAMES", ",full,shrinks");
  sqlreq_test::Call first = sqlreq_test::run_request("6", dir_);
  // The list loses its second entry at the re-read: the pass ends there.
  auto rows = rows_of(first.output);
  ASSERT_EQ(rows.size(), 1u) << first.output;
  EXPECT_EQ(field(rows[0], 32), "0.000000");
  UseCounters(detail_counters(11264), {}, "grown.perf");
  sqlreq_test::Call second = sqlreq_test::run_request("6", dir_);
  rows = rows_of(second.output);
  ASSERT_FALSE(rows.empty()) << second.output;
  EXPECT_EQ(field(rows[0], 32), "1000.000000");
  UseCounters(detail_counters(5632), {}, "shrunk.perf");
  sqlreq_test::Call third = sqlreq_test::run_request("6", dir_);
  rows = rows_of(third.output);
  ASSERT_FALSE(rows.empty()) << third.output;
  EXPECT_EQ(field(rows[0], 32), "-5000.000000");
}

// The counters from SQL Server's counter view on a server of 4,285 databases, whose databases
// object is read in four slices (perf_odd_names.tds): one pass reads the object once, and each
// database of the list keeps its own figures, two that differ only in case among them.
TEST_F(DbdevRecorded, RecordedDatabaseDetailReadsTheCounterViewOncePerPass) {
  Serve("dbdetail_view.tds");
  const std::string settings =
      "JSV_PERF_SOURCE=sql 'COLL_INCLUDE_DBNAMES=|[archive]|[db] |O'\\''Neil|O'\\''NEIL|zeta|"
      "udb1424|'";
  Ctl c = Run("6", settings);
  EXPECT_EQ(c.status, 0) << c.err;
  auto rows = rows_of(c.out);
  ASSERT_EQ(rows.size(), 6u) << c.out << c.err;
  // Per database: data size, log percent used, active transactions, transactions, write
  // transactions, log growths and log bytes flushed (fields 14, 23, 33, 34, 37, 44, 45).
  const int fields[] = {14, 23, 33, 34, 37, 44, 45};
  auto odd = [](long long k) {
    std::vector<std::string> v;
    for (long long n : {k * 1000 * 100 / 1024, (k + 20) * 100, k - 10, k * 10000 + 6,
                        k * 1000 + 7, k - 10, k * 1000000})
      v.push_back(std::to_string(n));
    return v;
  };
  const std::map<std::string, std::vector<std::string>> want = {
      {"\"[archive]\"", odd(11)},
      {"\"[db] \"", odd(12)},
      {"\"O'Neil\"", odd(14)},
      {"\"O'NEIL\"", odd(15)},
      {"\"udb1424\"", {"59984", "5000", "0", "614246", "614247", "0", "61424000"}},
      // It came while the object was read: only its write transactions were there. No data is
      // -1, in a "%lu" field 4294967295; its data size is the figures' test's.
      {"\"zeta\"", {"", "-1", "4294967295", "4294967295", "17007", "-1", "-1"}},
  };
  for (const auto& row : rows) {
    auto it = want.find(field(row, 3));
    ASSERT_NE(it, want.end()) << field(row, 3);
    for (size_t i = 0; i < std::size(fields); ++i) {
      if (it->second[i].empty()) continue;
      EXPECT_EQ(field(row, fields[i]), it->second[i]) << it->first << " field " << fields[i];
    }
  }
  // The pass read the databases object once: its four slices.
  EXPECT_EQ(Count("WHERE object_name = N'SQLServer:Databases'"), 4);
  // What a pass kept ends with it: each later pass of a process reads the object anew, once.
  c = Run("--repeat 2 6", settings);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(Count("WHERE object_name = N'SQLServer:Databases'"), 4 + 2 * 4) << c.out << c.err;
}

// Figures past 32 bits: a database of 45 TB (request 6), files on a disk of 50 TB, one limited
// to 8 TB (request 7), each written whole. The transactions, write transactions and log bytes
// flushed count since the server's start: past 2^31 they wrap modulo 2^31 (five billion is
// 705032704), while the active transactions, a gauge, stay whole.
TEST_F(DbdevRecorded, RecordedFiguresPast32Bits) {
  std::vector<Counters> counters = detail_counters(45 * 1024 * kGB / 1024);
  counters[0].values[3] = 3000000000;
  counters[0].values[4] = 3000000000;
  counters[0].values[5] = 5000000000;
  counters[0].values[7] = 10000000000;
  UseCounters(counters, {});
  Serve("dbdetail.tds");
  Ctl c = Run("6", "COLL_INCLUDE_DBNAMES=,full");
  EXPECT_EQ(c.status, 0) << c.err;
  auto rows = rows_of(c.out);
  ASSERT_EQ(rows.size(), 1u) << c.out;
  EXPECT_EQ(field(rows[0], 14), "4718592000");
  EXPECT_EQ(field(rows[0], 31), "4718592000");
  EXPECT_EQ(field(rows[0], 33), "3000000000");
  EXPECT_EQ(field(rows[0], 34), "852516352");
  EXPECT_EQ(field(rows[0], 37), "705032704");
  EXPECT_EQ(field(rows[0], 45), "1410065408");

  Serve("devdetail_vast.tds");
  c = Run("7 vast");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out,
            "->\"vast\"\t\"vast_data\"\t5242880000\t4718592000\t9000\t\"2\"\t"
            "\"/sql/vast/v.mdf\"\t\"N/A\"\n"
            "->\"vast\"\t\"vast_8tb\"\t838860800\t838850800\t9999\t\"2\"\t"
            "\"/sql/vast/v8.ndf\"\t\"N/A\"\n");
}

// Code 6's no-data row: no database had a free space, so neither minimum is a figure.
const char* const kDatabaseNoData =
    "->-1\t-1\t\"nodata\"\t0\t\" \"\t\" \"\t\" \"\t\" \"\t\" \"\t\" \"\t\"nodata\"\t\" \"\t\" "
    "\"\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t1\t-1\t0\t0\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t\" "
    "\"\t\" \"\t-1\t-1\t-1\t\"nodata\"\t\"nodata\"\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\n";

TEST_F(DbdevRecorded, RecordedDatabaseDetailLists) {
  Serve("dbdetail.tds");
  const std::string no_data = kDatabaseNoData;
  // A filter that names no database of the server is an answer (no database to report), no
  // failure: the collector would otherwise leave every table built on the database detail
  // (the database and server summaries) without an answer. A list that cannot be read fails.
  Ctl c = Run("6", "COLL_INCLUDE_DBNAMES=,none");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, no_data);
  // Said by a W line that names the setting, no E line: nothing failed.
  EXPECT_FALSE(sqlreq_test::request_error_says(c.err, {})) << c.err;
  EXPECT_NE(c.err.find("MSS0520W "), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("COLL_INCLUDE_DBNAMES names no database of the server"), std::string::npos)
      << c.err;
  server_->Stop();
  Serve("login_refused.tds");
  c = Run("6", "COLL_INCLUDE_DBNAMES=,none");
  EXPECT_EQ(c.status, 255) << c.err;
  EXPECT_EQ(c.out, no_data);
  server_->Stop();
  Serve("dbdetail.tds");
  // One database without access, last of its list, and no full row: -1 minima.
  c = Run("6", "COLL_INCLUDE_DBNAMES=,noaccess");
  EXPECT_EQ(c.status, 0) << c.err;
  auto rows = rows_of(c.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(field(rows[0], 1), "-1");
  EXPECT_EQ(field(rows[0], 2), "-1");
  EXPECT_EQ(field(rows[0], 36), "\"n/a\"");
}

// A hosting server drops databases all day: one dropped while the pass runs (the list names it,
// then the server has no state, no access figure and no entry for it) is passed over, and the
// databases after it keep their own entries. Only when none was left is the answer the no-data
// row, with -1 minima as for a filter that names none.
TEST_F(DbdevRecorded, RecordedDatabaseDetailDatabaseDroppedDuringThePass) {
  Serve("dbdetail.tds");
  struct Case {
    const char* filter;
    std::vector<std::string> rows;  // name, id, owner, minimum data, minimum log
  } cases[] = {
      {",full,gone,nocount",
       {"\"full\" 5 \"sa\" 9000 7500", "\"nocount\" 7 \"n/a\" 9000 7500"}},
      // The last row written is that of the last database read: no full row, no minima.
      {",noaccess,gone", {"\"noaccess\" 10 \"sa\" -1 -1"}},
      {",gone", {"\"nodata\" 0 \" \" -1 -1"}},
  };
  for (const Case& k : cases) {
    Ctl c = Run("6", std::string("COLL_INCLUDE_DBNAMES=") + k.filter);
    EXPECT_EQ(c.status, 0) << k.filter << "\n" << c.err;
    std::vector<std::string> got;
    for (const auto& row : rows_of(c.out)) {
      got.push_back(field(row, 3) + " " + field(row, 4) + " " + field(row, 5) + " " +
                    field(row, 1) + " " + field(row, 2));
    }
    EXPECT_EQ(got, k.rows) << k.filter << "\n" << c.out;
  }
}

// Every row carries the running minima of data and log percent free over the databases read so
// far, so that the last one holds them over the server whatever it is: a database without a
// user for the login (the newest, created after the set-up, comes last) never makes the
// summaries read 100 % free. -1 only while no database had the figure.
TEST_F(DbdevRecorded, RecordedDatabaseDetailMinimaOnEveryRow) {
  Serve("dbdetail.tds");
  struct Case {
    const char* filter;
    std::vector<std::string> rows;  // name, minimum data, minimum log
  } cases[] = {
      {",full,noaccess", {"\"full\" 9000 7500", "\"noaccess\" 9000 7500"}},
      {",noaccess,full", {"\"noaccess\" -1 -1", "\"full\" 9000 7500"}},
      // A database whose USE is refused has its log figures but not its data figures.
      {",noaccess,usefail", {"\"noaccess\" -1 -1", "\"usefail\" -1 2000"}},
  };
  for (const Case& k : cases) {
    Ctl c = Run("6", std::string("COLL_INCLUDE_DBNAMES=") + k.filter);
    EXPECT_EQ(c.status, 0) << k.filter << "\n" << c.err;
    std::vector<std::string> got;
    for (const auto& row : rows_of(c.out)) {
      got.push_back(field(row, 3) + " " + field(row, 1) + " " + field(row, 2));
    }
    EXPECT_EQ(got, k.rows) << k.filter << "\n" << c.out;
  }
}

// DBCC OPENTRAN and sp_replcounters need sysadmin or db_owner, which the login the production
// page sets up lacks: what they do not read is no data (an oldest transaction of 0 minutes,
// replication of 0 would hide a log held by an old transaction or a stalled publication), and
// one W line a pass names each refusal.
TEST_F(DbdevRecorded, RecordedDatabaseDetailStatementsRefusedToTheLogin) {
  Serve("dbdetail_refused.tds");
  Ctl c = Run("6");
  EXPECT_EQ(c.status, 0) << c.err;
  const std::string none = "4294967295";
  std::map<std::string, std::vector<std::string>> by_name;
  for (const auto& row : rows_of(c.out)) by_name[field(row, 3)] = row;
  for (const char* name : {"\"full\"", "\"O'Brien\""}) {
    const auto& row = by_name[name];
    // Age in minutes, session, age in seconds, name; replication rate, count, latency.
    std::vector<std::string> got = {field(row, 24), field(row, 38), field(row, 39),
                                    field(row, 40), field(row, 26), field(row, 27),
                                    field(row, 28)};
    std::vector<std::string> want = {none, "-1", none, "\"nodata\"", none, none, "-1"};
    EXPECT_EQ(got, want) << name;
  }
  // The figures the login may read stay answered.
  EXPECT_EQ(field(by_name["\"full\""], 14), "1000");
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = c.err.find(text); at != std::string::npos; at = c.err.find(text, at + 1)) ++n;
    return n;
  };
  // Said for the first database only (each line reaches standard error once per sink).
  int opentran = count("DBCC OPENTRAN failed in database 'full' (error 2571: User 'monitor' does "
                       "not have permission to run DBCC OPENTRAN.)");
  EXPECT_GE(opentran, 1) << c.err;
  EXPECT_EQ(count("DBCC OPENTRAN failed"), opentran) << c.err;
  int replication = count("sp_replcounters failed in database 'full' (error 15247: User does not "
                          "have permission to perform this action.)");
  EXPECT_GE(replication, 1) << c.err;
  EXPECT_EQ(count("sp_replcounters failed in"), replication) << c.err;
}

// A database whose state the server refused to show: whether it is published is not known,
// so its replication figures are no data, never the 0 of a database that is not published.
TEST_F(DbdevRecorded, RecordedDatabaseDetailStateRefusedLeavesReplicationUnknown) {
  Serve("dbdetail_state_refused.tds");
  Ctl c = Run("6", "COLL_INCLUDE_DBNAMES=,full");
  EXPECT_EQ(c.status, 0) << c.err;
  auto rows = rows_of(c.out);
  ASSERT_EQ(rows.size(), 1u) << c.out << c.err;
  EXPECT_EQ((std::vector<std::string>{field(rows[0], 26), field(rows[0], 27), field(rows[0], 28)}),
            (std::vector<std::string>{"4294967295", "4294967295", "-1"}));
  EXPECT_NE(c.err.find("The state of database 'full' could not be read (error 229"),
            std::string::npos)
      << c.err;
}

// A link that breaks inside the pass (a fail-over, a network break) ends it as a failure: the
// rows before it are no answer for this sample, and an E line says where it ended. No database
// read at all gives the no-data row as well. The last database of the list has no next one to
// meet the broken link: its own later statements (the user tables, its `use`) must not make it
// a database the login cannot use, and a break at its very last statement still fails the pass.
TEST_F(DbdevRecorded, RecordedDatabaseDetailLinkLostInsideThePass) {
  struct Case {
    const char* answers;
    const char* settings;
    std::vector<std::string> names;  // the rows written
    const char* ended_at;
  } cases[] = {
      {"dbdetail_lost.tds", "", {"\"full\"", "\"usefail\"", "\"nocount\""}, "suspect"},
      {"dbdetail_lost.tds", "COLL_INCLUDE_DBNAMES=,suspect", {"\"nodata\""}, "suspect"},
      // The link breaks at the user tables of 'full', the last (and the only) database.
      {"dbdetail_lost_last.tds", "COLL_INCLUDE_DBNAMES=,full", {"\"nodata\""}, "full"},
      {"dbdetail_lost_last.tds", "COLL_INCLUDE_DBNAMES=,noaccess,full", {"\"noaccess\""}, "full"},
      // At the last statement of the last database: no statement follows to find it broken.
      {"dbdetail_lost_options.tds", "COLL_INCLUDE_DBNAMES=,noaccess,full", {"\"noaccess\""},
       "full"},
  };
  for (const Case& k : cases) {
    Serve(k.answers);
    Ctl c = Run("6", k.settings);
    EXPECT_EQ(c.status, 255) << k.settings << "\n" << c.err;
    std::vector<std::string> names;
    for (const auto& row : rows_of(c.out)) names.push_back(field(row, 3));
    EXPECT_EQ(names, k.names) << k.settings << "\n" << c.out;
    EXPECT_NE(c.err.find(std::string("The pass over the databases ended at '") + k.ended_at + "'"),
              std::string::npos)
        << k.settings << "\n" << c.err;
  }
}

// The last database's last statement refused for the login's rights leaves the link whole:
// the database keeps its row, and the pass is no failure.
TEST_F(DbdevRecorded, RecordedDatabaseDetailLastStatementRefusedIsNoBrokenLink) {
  Serve("dbdetail_refused_options.tds");
  Ctl c = Run("6", "COLL_INCLUDE_DBNAMES=,noaccess,full");
  EXPECT_EQ(c.status, 0) << c.err;
  std::vector<std::string> names;
  for (const auto& row : rows_of(c.out)) names.push_back(field(row, 3));
  EXPECT_EQ(names, (std::vector<std::string>{"\"noaccess\"", "\"full\""})) << c.out;
  EXPECT_EQ(c.err.find("The pass over the databases ended at"), std::string::npos) << c.err;
}

TEST_F(DbdevRecorded, RecordedDatabaseDetailVersion8AndNoLock) {
  Serve("dbdetail.tds");
  Ctl c = Run("6", "COLL_INCLUDE_DBNAMES=,old COLL_DBVERSION=8");
  EXPECT_EQ(c.status, 0) << c.err;
  auto rows = rows_of(c.out);
  ASSERT_EQ(rows.size(), 1u) << c.out;
  EXPECT_EQ(field(rows[0], 41), "nodata");
  EXPECT_EQ(field(rows[0], 49), "-1");
  EXPECT_EQ(field(rows[0], 50), "-1");
  EXPECT_EQ(Count("from sys.databases"), 0);
  EXPECT_EQ(Count("sp_replcounters"), 0);
  EXPECT_EQ(Count("from sysindexes"), 1);
  // "0" names no hint; "1" puts it after each table that has one.
  Run("6", "COLL_INCLUDE_DBNAMES=,old COLL_DBCC_NO_LOCK=0");
  EXPECT_EQ(Count("with (nolock)"), 0);
  Run("6", "COLL_INCLUDE_DBNAMES=,old COLL_DBCC_NO_LOCK=1");
  for (const char* hinted :
       {"from sys.databases with (nolock) where name = N'old'", "msdb..backupset with (nolock)",
        "..sysobjects with (nolock) where", "master.sys.databases with (nolock) where",
        "sys.allocation_units a with (nolock)"}) {
    EXPECT_EQ(Count(hinted), 1) << hinted;
  }
}

TEST_F(DbdevRecorded, RecordedDatabaseDetailFormatSetting) {
  Serve("dbdetail.tds");
  // The fixed format with "|" between the fields: taken, and kept for the process.
  std::string piped = sqlreq::dbrow::fixed_full_format();
  std::replace(piped.begin(), piped.end(), '\t', '|');
  jut::set_env("COLL_INCLUDE_DBNAMES", ",full");
  jut::set_env("COLL_JSVDBDFMT", piped);
  sqlreq_test::Call first = sqlreq_test::run_request("6", dir_);
  EXPECT_EQ(first.result, 0) << first.log;
  EXPECT_EQ(std::count(first.output.begin(), first.output.end(), '|'), 49) << first.output;
  jut::set_env("COLL_JSVDBDFMT", "->%n");
  sqlreq_test::Call second = sqlreq_test::run_request("6", dir_);
  EXPECT_EQ(std::count(second.output.begin(), second.output.end(), '|'), 49) << second.output;
}

// The device rows of the three online databases: growable files at once, fixed-size ones last.
const char* const kDeviceRows =
    "->\"alpha\"\t\"alpha_data\"\t10240000\t5120000\t5000\t\"2\"\t\"/sql/data/alpha.mdf\"\t"
    "\"N/A\"\n"
    "->\"alpha\"\t\"alpha_data2\"\t10240000\t5120000\t5000\t\"2\"\t\"/sql/data2/alpha2.ndf\"\t"
    "\"N/A\"\n"
    "->\"beta\"\t\"beta_small\"\t102400\t50000\t4882\t\"2\"\t\"/sql/small/b.ndf\"\t\"N/A\"\n"
    "->\"beta\"\t\"beta_big\"\t100000\t90000\t9000\t\"2\"\t\"/sql/big/b.ndf\"\t\"N/A\"\n"
    "->\"mirrored\"\t\"m_data\"\t2048000\t1024000\t5000\t\"2\"\t\"/sql/other/m.mdf\"\t\"m_data\"\n"
    "->\"alpha\"\t\"alpha_log\"\t200\t100\t5000\t\"1\"\t\"/sql/log/alpha.ldf\"\t\"N/A\"\n"
    "->\"beta\"\t\"beta_fixed\"\t1000\t4294967295\t4294967295\t\"2\"\t\"/sql/gone/f.ndf\"\t"
    "\"N/A\"\n"
    "->\"beta\"\t\"beta_odd\"\t500\t450\t9000\t\"2\"\t\"/sql/data/odd.ndf\"\t\"N/A\"\n";

const char* const kDeviceNoData =
    "->\"nodata\"\t\"\" \"\"\t4294967295\t4294967295\t4294967295\t\"\" \"\"\t\"\" "
    "\"\"\t\"\" \"\"\n";

TEST_F(DbdevRecorded, RecordedDeviceDetail) {
  Serve("devdetail.tds");
  Ctl c = Run("7");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, kDeviceRows);
  // A disk that cannot be asked, and a fixed file whose usage cannot be read.
  EXPECT_NE(c.err.find("MS err(3)"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("Unable to obtain disk space information."), std::string::npos);
  // One login for the files, one more for each fixed-size file.
  EXPECT_EQ(Count("\"kind\":\"login\""), 4);
  EXPECT_EQ(Count("fileproperty(N'beta_fixed'"), 1);
}

// A file measured against a disk that cannot be asked (its directory on another host) has no
// figures: the no-data value, never 0 free of a disk of size 0, which reads as a full disk.
// Lists of 10,001 rows are read whole: the database list of the device detail gives every
// database, and the newest of that many backups is the database detail's last backup.
TEST_F(DbdevRecorded, RecordedListsPastTheRowCap) {
  ExpectPastTheCap({"the device detail's databases", "devdetail_many.tds", "7", 0, 3,
                    "->\"alpha\"\t\"alpha_data\"\t10240000\t5120000\t5000\t\"2\"\t"
                    "\"/sql/data/alpha.mdf\"\t\"N/A\"",
                    "->\"alpha\"\t\"alpha_log\"\t200\t100\t5000\t\"1\"\t\"/sql/log/alpha.ldf\"\t"
                    "\"N/A\"",
                    "jsvsqlctl: call 1 result 0"});
  Serve("dbdetail_backups.tds");
  Ctl c = Run("6");
  EXPECT_EQ(c.status, 0) << c.err;
  bool found = false;
  for (const auto& row : rows_of(c.out)) {
    if (field(row, 3) != "\"full\"") continue;
    found = true;
    EXPECT_EQ(field(row, 11), "20261201");
  }
  EXPECT_TRUE(found) << c.out;
  EXPECT_EQ(c.err.find("More than"), std::string::npos) << c.err;
}

TEST_F(DbdevRecorded, RecordedDeviceDetailFileOnADiskThatCannotBeAsked) {
  std::string text = disks();
  for (const char* dir : {"/sql/data ", "/sql/small "}) {
    size_t at = text.find(dir);
    text.replace(at, text.find('\n', at) - at, std::string("fail ") + dir + "EACCES");
  }
  jmb_test::write_file(dir_ + "/disks.txt", text);
  win::detail::reset_disk_source();
  Serve("devdetail.tds");
  Ctl c = Run("7");
  EXPECT_EQ(c.status, 0) << c.err;
  auto rows = rows_of(c.out);
  ASSERT_EQ(rows.size(), 8u) << c.out;
  struct Case {
    size_t row;
    const char* what;
    const char* size;
    const char* free;
    const char* percent;
  } cases[] = {
      {0, "unlimited growth on the lost disk", "4294967295", "4294967295", "4294967295"},
      {1, "unlimited growth on a disk that answers", "10240000", "5120000", "5000"},
      {2, "a limit whose room the lost disk decides", "4294967295", "4294967295", "4294967295"},
      {3, "a limit below the free space of a disk that answers", "100000", "90000", "9000"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(field(rows[k.row], 3), k.size) << k.what << "\n" << c.out;
    EXPECT_EQ(field(rows[k.row], 4), k.free) << k.what << "\n" << c.out;
    EXPECT_EQ(field(rows[k.row], 5), k.percent) << k.what << "\n" << c.out;
  }
}

// Disk readings (total, free, available) through a file's row: free is what an account without
// privileges can write (the server's own account), and the percentage df's, of the space used
// and available, a reserve for the administrator counted in neither.
TEST_F(DbdevRecorded, RecordedDeviceDetailFreeIsWhatAWriteCanTake) {
  struct Case {
    const char* what;
    const char* line;  // the disk's fixture line, in place of the one disks() gives
    size_t row;
    const char* size;
    const char* free;
    const char* percent;
  } cases[] = {
      {"unlimited growth, available the whole free space",
       "/sql/data 107374182400 53687091200 volume datavol", 0, "10240000", "5120000", "5000"},
      {"unlimited growth on ext4 keeping its 5 GB reserve",
       "/sql/data 107374182400 53687091200 48318382080 volume datavol", 0, "10240000", "4608000",
       "4736"},
      {"unlimited growth on btrfs with free space no write can use",
       "/sql/data 107374182400 32212254720 0 volume datavol", 0, "10240000", "0", "0"},
      // Limited to 1000 MB with 5000 MB free but 500 MB for a write: the disk decides.
      {"a limit above what a write can take",
       "/sql/big 10737418240 5242880000 524288000 volume bigvol", 3, "1024000", "50000", "871"},
  };
  for (const Case& k : cases) {
    std::string text = disks();
    std::string dir = std::string(k.line).substr(0, std::string(k.line).find(' ') + 1);
    size_t at = text.find(dir);
    text.replace(at, text.find('\n', at) - at, k.line);
    jmb_test::write_file(dir_ + "/disks.txt", text);
    // The recorded answers are those of one request: a server of its own for each case.
    if (server_) server_->Stop();
    Serve("devdetail.tds");
    Ctl c = Run("7");
    EXPECT_EQ(c.status, 0) << k.what << "\n" << c.err;
    auto rows = rows_of(c.out);
    ASSERT_EQ(rows.size(), 8u) << k.what << "\n" << c.out;
    EXPECT_EQ(field(rows[k.row], 3), k.size) << k.what << "\n" << c.out;
    EXPECT_EQ(field(rows[k.row], 4), k.free) << k.what << "\n" << c.out;
    EXPECT_EQ(field(rows[k.row], 5), k.percent) << k.what << "\n" << c.out;
  }
}

// A server whose files lie on another host fails the disk query for them at every sample:
// each directory's failure is said once until its answer changes, in the library's one process.
TEST_F(DbdevRecorded, RecordedDeviceDetailSaysADiskFailureOnceUntilItChanges) {
  const std::string gone_failure = "failed for /sql/gone/";
  const std::string readable = "Disk space information of /sql/gone/ is readable again";
  struct Step {
    const char* what;
    const char* gone_line;  // how the fixture answers for /sql/gone ("": as disks() says)
    int failures, unable, again;
  } steps[] = {
      {"the first failure is said", "", 1, 1, 0},
      {"the same failure again is not", "", 0, 0, 0},
      {"another failure is said", "fail /sql/gone EACCES\n", 1, 1, 0},
      {"an answer after the failure says so once", "/sql/gone 1000 500 volume gonevol\n", 0, 0, 1},
      {"the answer again says nothing", "/sql/gone 1000 500 volume gonevol\n", 0, 0, 0},
      {"a failure after the answer is said", "", 1, 1, 0},
  };
  for (const Step& s : steps) {
    std::string text = disks();
    if (*s.gone_line != '\0') {
      text.erase(text.find("fail /sql/gone ENOENT\n"));
      text += s.gone_line;
    }
    jmb_test::write_file(dir_ + "/disks.txt", text);
    win::detail::reset_disk_source();
    // The recorded answers are those of one request: each step has a server of its own, on a
    // port of its own that the process takes afresh.
    if (server_) server_->Stop();
    Serve("devdetail.tds");
    dbaccess::detail::reset_settings();
    sqlreq_test::Call call = sqlreq_test::run_request("7", dir_);
    EXPECT_EQ(jmb_test::count_of(call.log, gone_failure), s.failures)
        << s.what << "\n" << call.log;
    EXPECT_EQ(jmb_test::count_of(call.log, "Unable to obtain disk space information."), s.unable)
        << s.what << "\n" << call.log;
    EXPECT_EQ(jmb_test::count_of(call.log, readable), s.again) << s.what << "\n" << call.log;
    EXPECT_EQ(rows_of(call.output).size(), 8u) << s.what << "\n" << call.output;
  }
}

TEST_F(DbdevRecorded, RecordedDeviceDetailLongLived) {
  Serve("devdetail.tds");
  Ctl c = Run("7", "COLL_LONG_LIVE_CONNECT=true");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, kDeviceRows);
  EXPECT_EQ(Count("\"kind\":\"login\""), 1);
}

TEST_F(DbdevRecorded, RecordedDeviceDetailNamedDatabases) {
  Serve("devdetail.tds");
  // Named databases are taken as they are, the offline one too, without the server's list.
  Ctl c = Run("7 alpha down", "COLL_INCLUDE_DBNAMES=,beta");
  EXPECT_EQ(c.status, 0) << c.err;
  auto rows = rows_of(c.out);
  ASSERT_EQ(rows.size(), 7u) << c.out;
  EXPECT_EQ(field(rows[2], 1), "\"down\"");
  EXPECT_EQ(Count("from sys.databases"), 0);
}

TEST_F(DbdevRecorded, RecordedDeviceDetailNothingToReport) {
  Serve("devdetail.tds");
  // A filter that names no usable database of the server (only an offline one, or none the
  // server has) leaves nothing to report: the no-data row is the answer, no failure, so that
  // the tables built on the request still answer.
  struct NoDatabase {
    const char* filter;
    const char* message;
    const char* more = "";
  } none[] = {
      {"COLL_INCLUDE_DBNAMES=,down", "MS SQL Server not running"},
      // Said by a W line that names the setting: nothing failed.
      {"'COLL_INCLUDE_DBNAMES=|gone|'",
       "MSS0520W ", "No rows in result set: COLL_INCLUDE_DBNAMES names no database"},
  };
  Ctl c;
  for (const NoDatabase& n : none) {
    c = Run("7", n.filter);
    EXPECT_EQ(c.status, 0) << n.filter << "\n" << c.err;
    EXPECT_EQ(c.out, kDeviceNoData) << n.filter;
    EXPECT_NE(c.err.find(n.message), std::string::npos) << n.filter << "\n" << c.err;
    EXPECT_NE(c.err.find(n.more), std::string::npos) << n.filter << "\n" << c.err;
  }
  // No database could be switched to: the last step's 0 is no success.
  c = Run("7 nosuchdb");
  EXPECT_EQ(c.status, 255) << c.err;
  EXPECT_EQ(c.out, kDeviceNoData);
  EXPECT_NE(c.err.find("could not use database nosuchdb."), std::string::npos) << c.err;
  server_->Stop();
  Serve("login_refused.tds");
  c = Run("7");
  EXPECT_EQ(c.status, 255) << c.err;
  EXPECT_EQ(c.out, kDeviceNoData);
}

// A database filter that names a database in letters the server's code page lacks (Cyrillic on
// the default Latin collation), by its name or by a pattern, finds it: its terms are Unicode
// literals, which the server does not take into its code page.
TEST_F(DbdevRecorded, RecordedDeviceDetailFilterNamesInAnyScript) {
  Serve("devdetail_scripts.tds");
  for (const char* filter : {"COLL_INCLUDE_DBNAMES=,склад", "COLL_INCLUDE_DBNAMES=,,скл%"}) {
    Ctl c = Run("7", filter);
    EXPECT_EQ(c.status, 0) << filter << "\n" << c.err;
    EXPECT_EQ(c.out,
              "->\"склад\"\t\"склад_data\"\t10240000\t5120000\t5000\t\"2\"\t"
              "\"/sql/data/sklad.mdf\"\t\"N/A\"\n")
        << filter;
  }
}

// A link that breaks inside the pass (at the switch to the second online database) ends it as a
// failure, with an E line naming where: the files before it are no answer for the whole server.
// A database dropped after the list named it is passed over, as one that is not online; when it
// was the only one, nothing is left to report and the no-data row is the answer.
TEST_F(DbdevRecorded, RecordedDeviceDetailLinkLostOrDatabaseDroppedInsideThePass) {
  struct Case {
    const char* settings;
    int status;
    const char* first_row;  // the output's first line, up to its first TAB
    const char* said;       // a line of the log
    size_t rows;            // the rows of an answer (status 0)
  } cases[] = {
      {"", 255, "->\"alpha\"", "The pass over the databases ended at 'beta', database 2 of 3", 0},
      {"COLL_INCLUDE_DBNAMES=,alpha,dropped", 0, "->\"alpha\"",
       "Database 'dropped' is no longer on the server: passed over", 3},
      {"COLL_INCLUDE_DBNAMES=,dropped", 0, "->\"nodata\"",
       "Database 'dropped' is no longer on the server: passed over", 1},
  };
  for (const Case& k : cases) {
    // Each case on a server of its own: the file lists answer in turn.
    Serve("devdetail_lost.tds");
    Ctl c = Run("7", k.settings);
    EXPECT_EQ(c.status, k.status) << k.settings << "\n" << c.err;
    EXPECT_EQ(c.out.substr(0, c.out.find('\t')), k.first_row) << k.settings << "\n" << c.out;
    EXPECT_NE(c.err.find(k.said), std::string::npos) << k.settings << "\n" << c.err;
    if (k.status == 0) {
      EXPECT_EQ(rows_of(c.out).size(), k.rows) << k.settings << "\n" << c.out;
    }
  }
}

// Names of up to 128 and 260 characters take more bytes in UTF-8: a fixed-size file's row shows
// them whole, and its used space is asked for under the whole names, the logical one as a
// Unicode literal, which a database of a Latin collation does not take into its code page.
TEST_F(DbdevRecorded, RecordedDeviceDetailNamesInCharacters) {
  Serve("devdetail_long_names.tds");
  auto times = [](const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  const std::string database = times("склад", 14);
  const std::string logical = times("данные_", 18) + "фа";
  const std::string physical = "/sql/data/x" + times("ж", 245) + ".mdf";
  Ctl c = Run("7 " + database);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "->\"" + database + "\"\t\"" + logical + "\"\t1000\t950\t9500\t\"2\"\t\"" +
                       physical + "\"\t\"N/A\"\n");
  EXPECT_EQ(Count("fileproperty(N'" + logical + "'"), 1);
}

TEST_F(DbdevRecorded, RecordedDeviceDetailFormatSetting) {
  Serve("devdetail.tds");
  jut::set_env("COLL_JSVDDEVD", "%s|%s|%lu|%lu|%lu|%s|%s|%s%s");
  sqlreq_test::Call rows = sqlreq_test::run_request("7", dir_);
  EXPECT_EQ(rows.result, 0) << rows.log;
  EXPECT_EQ(split(rows.output, '\n').size(), 9u) << rows.output;
  EXPECT_EQ(rows.output.substr(0, 62),
            "alpha|alpha_data|10240000|5120000|5000|2|/sql/data/alpha.mdf|N");
  EXPECT_NE(rows.log.find("Override for COLL_JSVDDEVD='%s|%s|"), std::string::npos) << rows.log;
  jut::set_env("COLL_INCLUDE_DBNAMES", ",down");
  sqlreq_test::Call none = sqlreq_test::run_request("7", dir_);
  EXPECT_EQ(none.output, "nodata|\" \"|4294967295|4294967295|4294967295|\" \"|\" \"|\" \"\n");
  EXPECT_EQ(none.log.find("Override"), std::string::npos) << none.log;
}

// A host of the library that took the locale of its shell or unit: the environment's
// settings (beside LOCPATH) and what setlocale makes of them.
struct HostLocale {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;  // a null value unsets the name
};

void PrintTo(const HostLocale& host, std::ostream* out) { *out << host.name; }

class LibraryInHostLocale : public DbdevRecorded, public testing::WithParamInterface<HostLocale> {
 protected:
  void SetUp() override {
    DbdevRecorded::SetUp();
    std::string error;
    std::string locales = jmb_test::comma_locale_dir(&error);
    ASSERT_FALSE(locales.empty()) << error;
    jut::set_env("LOCPATH", locales);
    for (const auto& [name, value] : GetParam().env) {
      if (value != nullptr) {
        jut::set_env(name, value);
      } else {
        jut::unset_env(name);
      }
    }
    std::setlocale(LC_ALL, "");
  }
  void TearDown() override {
    for (const char* name : {"LC_NUMERIC", "LANG", "LOCPATH"}) jut::unset_env(name);
    jut::set_env("LC_ALL", "C.UTF-8");
    std::setlocale(LC_ALL, "");
    DbdevRecorded::TearDown();
  }
};

// The collector takes the locale of its shell or unit and runs the library inside it: in a
// host of a comma locale the library writes its figures with a decimal point, as the rows'
// readers split them, and reads the decimals the server hands as text (and those the driver
// writes from floats) whole. Its requests called in this process give what they give in the C
// locale: code 6's 50 fields with the growth "0.000000", then "1000.000000" on the next call,
// its replication rates 12.5 and 3.333 a second and latencies 0.25 and 1.5 s; table detail's
// sizes of sum(used)/128.0 pages and, on an old server, its scan density 87.50 % read from the
// server's message.
TEST_P(LibraryInHostLocale, RecordedRequestsWriteAndReadNumbersAsInTheCLocale) {
  Serve("dbdetail.tds");
  auto rows = rows_of(sqlreq_test::run_request("6", dir_).output);
  ASSERT_EQ(rows.size(), 8u);
  std::map<std::string, std::vector<std::string>> by_name;
  for (const auto& row : rows) {
    EXPECT_EQ(row.size(), 50u) << field(row, 3);
    by_name[field(row, 3)] = row;
  }
  const auto& full = by_name["\"full\""];
  EXPECT_EQ((std::vector<std::string>{field(full, 26), field(full, 28), field(full, 32),
                                      field(full, 41), field(full, 50)}),
            (std::vector<std::string>{"1250", "250", "0.000000", "ONLINE", "1"}));
  const auto& obrien = by_name["\"O'Brien\""];
  EXPECT_EQ((std::vector<std::string>{field(obrien, 26), field(obrien, 28)}),
            (std::vector<std::string>{"333", "1500"}));
  UseCounters(detail_counters(11264), {}, "grown.perf");
  rows = rows_of(sqlreq_test::run_request("6", dir_).output);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(field(rows[0], 32), "1000.000000");
  EXPECT_EQ(rows[0].size(), 50u);
  server_->Stop();

  Serve("sqlreq_tbld.tds");
  dbaccess::detail::reset_settings();  // the new server's port
  sqlreq_test::Call detail = sqlreq_test::run_request("65549", dir_);
  EXPECT_EQ(detail.output.rfind("->\"sales\"\t5\t\"orders\"\t101\t30\t10000\t1250\t\"pk_orders\"\t1\t", 0), 0u)
      << detail.output << detail.log;
  server_->Stop();

  Serve("sqlreq_tbld_old.tds");
  dbaccess::detail::reset_settings();
  // The settings are read once for the process: the old server's version goes in for this call.
  const char* version = env_vars.dbversion;
  env_vars.dbversion = "8";
  sqlreq_test::Call old = sqlreq_test::run_request("98", dir_);
  env_vars.dbversion = version;
  EXPECT_EQ(old.output.substr(0, old.output.find('\n') + 1),
            "->\"old\"\t5\t\"orders\"\t101\t120\t1250\t1250\t\"pk_orders\"\t1\n")
      << old.output << old.log;
}

INSTANTIATE_TEST_SUITE_P(
    Recorded, LibraryInHostLocale,
    testing::Values(HostLocale{"CUtf8", {{"LC_ALL", "C.UTF-8"}}},
                    HostLocale{"CommaLcAll", {{"LC_ALL", jmb_test::kCommaLocale}}},
                    HostLocale{"CommaLcNumericAlone",
                               {{"LC_ALL", nullptr},
                                {"LANG", "C.UTF-8"},
                                {"LC_NUMERIC", jmb_test::kCommaLocale}}}),
    [](const testing::TestParamInfo<HostLocale>& info) { return std::string(info.param.name); });

}  // namespace
