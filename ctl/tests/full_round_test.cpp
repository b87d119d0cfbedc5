// Recorded, end to end: the delivered control files against the answers of SQL Server 16.0,
// through the collector, the agent and jafq, one full round shared by the cases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "full_round.h"

namespace {

using prod_test::FullRound;
using prod_run::rows_of;

class RecordedFullRound : public testing::Test {
 protected:
  static void TearDownTestSuite() { FullRound::Get().Stop(); }
  void SetUp() override {
    ASSERT_EQ(round().failure(), "") << round().CollectorLog();
  }
  static FullRound& round() { return FullRound::Get(); }
};

const std::string& round_rows(const std::string& table) { return FullRound::Get().Rows(table).json; }

TEST_F(RecordedFullRound, EveryTableGivesRows) {
  for (const std::string& table : jsv_test::kLoaderOrder) {
    const prod_run::Answer& sample = round().Rows(table);
    EXPECT_EQ(sample.status, 0) << table << ": " << sample.errors;
    EXPECT_FALSE(rows_of(sample.json).empty()) << table << ": " << sample.json << sample.errors;
  }
}

TEST_F(RecordedFullRound, TheRoundSendsNothingUnanswered) {
  std::vector<std::string> journal = round().Journal();
  ASSERT_FALSE(journal.empty());
  for (const std::string& line : journal) {
    EXPECT_EQ(line.find("\"answer\":\"unmatched\""), std::string::npos) << line;
    EXPECT_EQ(line.find(prod_run::kRecordedPassword), std::string::npos);
  }
  EXPECT_EQ(round().CollectorLog().find(prod_run::kRecordedPassword), std::string::npos);
}

// The rows of a sample whose field has the value.
std::vector<std::map<std::string, std::string>> rows_where(const std::string& table,
                                                           const std::string& field,
                                                           const std::string& value) {
  std::vector<std::map<std::string, std::string>> found;
  for (const auto& row : rows_of(round_rows(table)))
    if (row.count(field) != 0 && row.at(field) == value) found.push_back(row);
  return found;
}

// Two long texts alike; else their lengths and ends, in hex, instead of their whole bytes.
testing::AssertionResult same_text(const std::string& got, const std::string& wanted) {
  if (got == wanted) return testing::AssertionSuccess();
  auto end = [](const std::string& t) {
    std::string hex;
    char byte[4];
    for (size_t i = t.size() > 8 ? t.size() - 8 : 0; i < t.size(); ++i) {
      std::snprintf(byte, sizeof byte, "%02x ", static_cast<unsigned char>(t[i]));
      hex += byte;
    }
    return std::to_string(t.size()) + " bytes ending " + hex;
  };
  return testing::AssertionFailure() << end(got) << "instead of " << end(wanted);
}

const std::string kLongName =
    "SalesHistoryArchive_0123456789_0123456789_0123456789_0123456789_0123456789_0123456789_"
    "0123456789_0123456789_0123456789_012345678";

struct Golden {
  const char* what;
  const char* table;
  const char* key;    // the field and value that pick the row
  const char* value;
  const char* field;  // the field looked at, and what it holds
  std::string expected;
};

TEST_F(RecordedFullRound, GoldenFieldsAsTheAnswersHoldThem) {
  ASSERT_EQ(kLongName.size(), 128u);
  const Golden cases[] = {
      {"a quote in a name", "JSVLOCK", "processid", "58", "dbname", "O'Brien"},
      {"a quote in a name", "JSVDBD", "dbid", "7", "udbname", "O'Brien"},
      {"UTF-8 in the wide field", "JSVDBD", "dbid", "5", "udbname", "Caf\xc3\xa9"},
      {"UTF-8 in the wide field", "JSVPRCD", "processid", "52", "udbname", "Caf\xc3\xa9"},
      {"128 characters cut to 30", "JSVDBD", "dbid", "8", "dbname", kLongName.substr(0, 30)},
      {"128 characters whole", "JSVDBD", "dbid", "8", "udbname", kLongName},
      {"bigint above 2^31 in an integer field", "JSVPRCD", "processid", "52", "io",
       "2147483647"},
      {"NULL host name", "JSVPRCD", "processid", "1", "clnthost", "NULL"},
      // Session 61 is still logging in (login_time 1900-01-01): its duration is no data, and
      // the other sessions' rows still come.
      {"a session still logging in", "JSVPRCD", "processid", "61", "procdursec", "-1"},
      {"a session beside one still logging in", "JSVPRCD", "processid", "52", "procdursec",
       "300"},
      {"key lock", "JSVLOCKS", "utbname", "Invoices", "lckrsctype", "7"},
      // Session 58's update waits for 52's lock: one process sleeping on a lock, whatever the
      // session's own status (running, for it has a request).
      {"a request waiting for a lock", "JSVPRCS", "numinfect", "0", "numslplck", "1"},
      // A database of 5 TB and 10 MB (5368719360 KB): its size whole in hundredths of a MB. Its
      // five billion write transactions count since the server's start, so they wrap modulo
      // 2^31 in the table's 32-bit field: 705032704 is right for such a counter, whose
      // consumer takes the difference of two samples.
      {"a database above 4 TB", "JSVDBD", "dbid", "7", "dbsize", "524289000"},
      {"a database above 4 TB, its size again", "JSVDBD", "dbid", "7", "lastdbsize",
       "524289000"},
      {"a count since the start past 2^32 wraps modulo 2^31", "JSVDBD", "dbid", "7",
       "wrtransec", "705032704"},
      // One of 45 TB: 4718592000 hundredths of a MB, which the table's field cannot hold.
      {"a size past the field is no data", "JSVDBD", "dbid", "8", "dbsize", "-1"},
      {"a size past the field is no data, again", "JSVDBD", "dbid", "8", "lastdbsize", "-1"},
      // The figures of current servers: the buffer manager's free, stolen and total pages come
      // from the memory manager's kilobytes (800000, 1200000 and 49000000 KB, 8 KB a page); a
      // cumulative counter past 2^31 (3000000000 page reads) wraps modulo 2^31; jsvserv's
      // refused statement leaves its figure without data; SQL Server Agent's counters are not
      // in the server's counter view.
      {"hit ratio", "JSVSRVS", "collstatus", "Active", "cachhitr", "9990"},
      {"free pages from free memory", "JSVSRVS", "collstatus", "Active", "cachfreeb", "100000"},
      {"stolen pages from stolen memory", "JSVSRVS", "collstatus", "Active", "stolenpgs",
       "150000"},
      {"total pages from total memory", "JSVSRVS", "collstatus", "Active", "totpage", "6125000"},
      {"total memory", "JSVSRVS", "collstatus", "Active", "totsvrmem", "49000000"},
      {"data pages' memory", "JSVSRVS", "collstatus", "Active", "datachsz", "48992152"},
      {"cumulative counter past 2^31", "JSVSRVS", "collstatus", "Active", "pagerdssec",
       "852516352"},
      {"a refused statement's figure", "JSVSRVS", "collstatus", "Active", "mixpgalcps", "-1"},
      // The key locks' wait time (3000002400 ms) counts since the start and wraps modulo 2^31;
      // their average wait is over the 10000008 of their 1000000800 requests that waited.
      {"lock requests since the start", "JSVLRTS", "lockrsctyp", "7", "lckreqsec", "1000000800"},
      {"lock wait time past 2^31", "JSVLRTS", "lockrsctyp", "7", "lckwaittm", "852518752"},
      {"average wait over the waits", "JSVLRTS", "lockrsctyp", "7", "avgwaittm", "300"},
      // Memory sizes of 25 TB (26843545600 KB, 2684354560 as the requests scale them) cannot
      // be held by the tables' fields: no data, as the database and server sizes are; a size
      // beside them that fits stays whole.
      {"a memory size past the field is no data", "JSVMEMGR", "totmem", "4900000", "targmem",
       "-1"},
      {"a memory size that fits", "JSVMEMGR", "totmem", "4900000", "maxwmem", "3750000"},
      {"a pool's memory past the field", "JSVRPOOL", "rpname", "default", "maxmemkb", "-1"},
      {"a group's grant past the field", "JSVWLGS", "wlgname", "default", "maxreqmg", "-1"},
      {"a send queue past the field", "JSVDBMIR", "mirname", "O'Brien", "logsqkb", "-1"},
      // Counters whose short keys are not the abbreviation of their titles, found by title:
      // the server's figures, as the requests shape them (KB scaled; the CPU usage a
      // percentage of its base, 3000 of 12000).
      {"a group's CPU usage", "JSVWLGS", "wlgname", "default", "wgscpuper", "25"},
      {"a group's query optimizations", "JSVWLGS", "wlgname", "internal", "qopersec", "450"},
      {"a pool's CPU usage", "JSVRPOOL", "rpname", "default", "rpscpuper", "25"},
      {"a pool's CPU target", "JSVRPOOL", "rpname", "internal", "cputarget", "25"},
      {"a pool's active grant amount", "JSVRPOOL", "rpname", "default", "actmemga", "102"},
      {"no job counters: active jobs", "JSVJOBS", "failjobs", "-1", "actjobs", "-1"},
      {"no job counters: success rate", "JSVJOBS", "failjobs", "-1", "jobsucrate", "-1"},
      {"no job counters: successful jobs", "JSVJOBS", "failjobs", "-1", "succjobs", "-1"},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.table + " " + c.field);
    auto rows = rows_where(c.table, c.key, c.value);
    ASSERT_FALSE(rows.empty()) << round_rows(c.table);
    EXPECT_EQ(rows[0][c.field], c.expected);
  }
  // One resource type alike in the lock detail and the lock counters: the key locks.
  EXPECT_FALSE(rows_where("JSVLOCKS", "lckrsctype", "7").empty());
  EXPECT_EQ(rows_where("JSVLRTS", "lockrsctyp", "7").size(), 1u) << round_rows("JSVLRTS");
}

TEST_F(RecordedFullRound, StatementTextOfTheProcessAskedFor) {
  auto rows = rows_of(round_rows("JSVSQL"));
  ASSERT_EQ(rows.size(), 1u) << round_rows("JSVSQL");
  EXPECT_EQ(rows[0]["pid"], "52");
  EXPECT_EQ(rows[0]["usqltext"], "SELECT TOP 100 * FROM dbo.Orders WHERE CustomerId = 42");
  // One statement with 52 merged, one with nothing where the process id would stand.
  std::vector<std::string> statements;
  for (const std::string& line : round().Journal())
    if (line.find("CROSS JOIN (SELECT LTRIM(RTRIM(") != std::string::npos)
      statements.push_back(line);
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_NE(statements[0].find("RTRIM('52"), std::string::npos) << statements[0];
  EXPECT_NE(statements[1].find("RTRIM('')"), std::string::npos) << statements[1];
  // Asked without a process id, every session answers with the last statement it sent, read
  // in the cursor's one statement: none for the server's own session.
  std::vector<std::string> pids;
  std::map<std::string, std::string> texts, short_texts;
  for (auto& row : rows_of(round_rows("JSVSQL-"))) {
    pids.push_back(row["pid"]);
    texts[row["pid"]] = row["usqltext"];
    short_texts[row["pid"]] = row["sqltext"];
  }
  // In the statement's order: the others, the waiting 58, then 52 that blocks it.
  EXPECT_EQ(pids, (std::vector<std::string>{"1", "58", "52"})) << round_rows("JSVSQL-");
  EXPECT_EQ(texts["1"], "nodata");
  EXPECT_EQ(texts["52"], "SELECT TOP 100 * FROM dbo.Orders WHERE CustomerId = 42");
  EXPECT_EQ(short_texts["1"], texts["1"]);
  EXPECT_EQ(short_texts["52"], texts["52"]);
  // 58's update is longer than either field, and a euro sign (3 bytes) stands across the 255th
  // byte, the 2046th and the 2048th: each field ends at the last whole character that fits.
  const std::string update = "UPDATE dbo.Invoices  SET Note = N'" + std::string(219, 'x');
  auto euros = [](int n) {
    std::string e;
    for (int i = 0; i < n; ++i) e += "\xe2\x82\xac";
    return e;
  };
  EXPECT_TRUE(same_text(short_texts["58"], update));
  EXPECT_TRUE(same_text(texts["58"], update + euros(598)));
  // Asked for by its process id, 58 answers as the server gives its input buffer to jsvtxt,
  // whose text the collector cuts at 2046 bytes, again at a whole character.
  prod_run::Answer one = round().Ask("JSVSQL", "PID EQ 58");
  auto asked = one.Rows();
  ASSERT_EQ(asked.size(), 1u) << one.json << one.errors;
  EXPECT_EQ(asked[0]["pid"], "58");
  EXPECT_TRUE(same_text(asked[0]["sqltext"], update));
  EXPECT_TRUE(same_text(asked[0]["usqltext"], update + euros(597)));
  // Nor is it sent for a situation that other processes meet too: the situation picks them,
  // and the running session shows its text.
  pids.clear();
  for (auto& row : round().Ask("JSVSQL", "PID GT 50").Rows()) {
    pids.push_back(row["pid"]);
    if (row["status"] == "running") {
      EXPECT_EQ(row["usqltext"], "SELECT TOP 100 * FROM dbo.Orders WHERE CustomerId = 42");
    }
  }
  EXPECT_EQ(pids, (std::vector<std::string>{"58", "52"}));
  // A situation on the statement text holds for the session that sent it.
  pids.clear();
  for (auto& row : round().Ask("JSVSQL", "SQLTEXT LIKE *Orders* AND PID GT 50").Rows())
    pids.push_back(row["pid"]);
  EXPECT_EQ(pids, (std::vector<std::string>{"52"}));
  // Neither sample gives an error line that names the cursor.
  std::istringstream log(round().CollectorLog());
  for (std::string line; std::getline(log, line);) {
    size_t id_end = line.find(' ');
    bool error_line = id_end != std::string::npos && id_end > 0 && line[id_end - 1] == 'E';
    EXPECT_FALSE(error_line && line.find("JSVSQL") != std::string::npos) << line;
  }
}

// The table's sample whose field has the value, asked until it comes (the collector keeps a
// sample's rows for 30 seconds); empty when none came within 90 seconds. The samples without a
// row on the way are counted in *without_row when given.
std::map<std::string, std::string> sample_where(const std::string& table, const std::string& field,
                                                const std::string& value,
                                                int* without_row = nullptr) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < end) {
    auto rows = FullRound::Get().Ask(table).Rows();
    if (rows.empty() && without_row != nullptr) ++*without_row;
    if (!rows.empty() && rows[0][field] == value) return rows[0];
    sleep(1);
  }
  return {};
}

// The server statistics over three samples: the first since the collector's start, the second
// with jsvserv's stolen memory refused (jsvserv then reads none of its figures), the third
// answered. The cumulative figures wrap modulo 2^31 in their fields, so that the difference of
// two samples stays right: page reads past 2^31, lazy writes passing it, the idle milliseconds
// past it (their growth from the whole values). Every growth since the previous sample is no
// data (-1) at the first sample and from or after a reading of -1. The third sample's server
// has 3 TB of memory: its sizes in KB, past the 32-bit fields, are no data.
TEST_F(RecordedFullRound, ServerStatisticsOverThreeSamples) {
  auto rows = rows_of(round_rows("JSVSRVS"));
  ASSERT_EQ(rows.size(), 1u) << round_rows("JSVSRVS");
  std::map<std::string, std::string> first = rows[0];
  std::map<std::string, std::string> second = sample_where("JSVSRVS", "cpuidlems", "352576352");
  ASSERT_FALSE(second.empty()) << "no second sample of JSVSRVS";
  std::map<std::string, std::string> third = sample_where("JSVSRVS", "cpuidlems", "352636352");
  ASSERT_FALSE(third.empty()) << "no third sample of JSVSRVS";
  struct Field {
    const char* name;
    std::string first, second, third;
  };
  const Field fields[] = {
      {"lazywrtsec", "2147483000", "-1", "352"},
      {"pagerdssec", "852516352", "-1", "852517352"},
      {"mixpgalcps", "-1", "-1", "-1"},
      {"totsvrmem", "49000000", "-1", "-1"},
      {"datachsz", "48992152", "-1", "-1"},
      {"totpage", "6125000", "-1", "402653184"},
      {"stolenpgs", "150000", "-1", "162500"},
      {"stolenpggr", "-1", "-1", "-1"},
      {"cpuidlems", "352516352", "352576352", "352636352"},
      {"cpuidledlt", "-1", "60000", "60000"},
      {"cpuusagems", "93750", "99750", "105750"},
      {"cpuusagdlt", "-1", "6000", "6000"},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(first[f.name], f.first) << f.name;
    EXPECT_EQ(second[f.name], f.second) << f.name;
    EXPECT_EQ(third[f.name], f.third) << f.name;
  }
  const long long range = 1LL << 31;
  auto grew = [&](const char* field) {
    long long a = std::stoll(first[field]), b = std::stoll(third[field]);
    return ((b - a) % range + range) % range;
  };
  EXPECT_EQ(grew("lazywrtsec"), 1000);
  EXPECT_EQ(grew("pagerdssec"), 1000);
  EXPECT_EQ(grew("pagewrtsec"), 200);
}

// A rate over the milliseconds that passed between two samples, of which the interval (CURRINTL)
// says the whole seconds rounded, at least 1: between the rates of the longest and the shortest
// time that the interval stands for, however fast the round ran.
void expect_rate_over(const std::string& rate, double growth, double interval) {
  SCOPED_TRACE("a growth of " + std::to_string(growth) + " in " + std::to_string(interval) + " s");
  ASSERT_FALSE(rate.empty());
  double value = std::stod(rate);
  EXPECT_GE(value, std::floor(growth / (interval + 0.5)));
  EXPECT_LE(value, std::ceil(interval > 1 ? growth / (interval - 0.5) : growth * 1000));
  if (growth > 0) {
    EXPECT_GT(value, 0);
  }
}

// The statistics' rates per second: none (-1) at the first sample since the collector's start.
// The server summary runs the statistics for its own sample (a second run). The third run of
// request 16 is refused: the log-outs could not be read, which the request's W line says, and
// that sample has its row all the same, its log-outs no data (-1), never a count the request
// could not read; so are they at the sample after, whose previous count is no data. That
// sample and the one after read the view without the logins' counter: log-ons have no rate
// either. Each run's counts grow by as much: 3000 reads, 1500 writes, 6000 packets received and
// 4500 sent. Every sample of the statistics has its row. The server is a busy one: its reads
// and writes since the start are each within int but not their sum, so the disk I/O counts in
// bigint and wraps modulo 2^31 in its 32-bit field as the other counts since the start do
// (2200121555 is 52637907).
TEST_F(RecordedFullRound, StatisticsRatesAroundARefusedReading) {
  const char* const rates[] = {"phyrdpsec",  "phywrpsec", "ntwkrdrate",
                               "ntwkwrrate", "logonpsec", "logoutpsec"};
  const double growth[] = {3000, 1500, 6000, 4500};
  auto rows = rows_of(round_rows("JSVSTATS"));
  ASSERT_EQ(rows.size(), 1u) << round_rows("JSVSTATS");
  EXPECT_EQ(rows[0]["diskio"], "52637907") << "the first run";
  for (const char* rate : rates) EXPECT_EQ(rows[0][rate], "-1") << rate;
  // The summary's sample ran the statistics the second time: its reads and writes have rates.
  auto summary = rows_of(round_rows("JSVSRVRE"));
  ASSERT_EQ(summary.size(), 1u) << round_rows("JSVSRVRE");
  EXPECT_GT(std::stol(summary[0]["phyrdpsec"]), 0);
  EXPECT_GT(std::stol(summary[0]["phywrpsec"]), 0);
  int without_row = 0;
  for (const char* diskio : {"52646907", "52651407"}) {
    SCOPED_TRACE(std::string("the run of disk I/O ") + diskio);
    std::map<std::string, std::string> sample = sample_where("JSVSTATS", "diskio", diskio, &without_row);
    ASSERT_FALSE(sample.empty());
    double interval = std::stod(sample["currintl"]);
    ASSERT_GT(interval, 0);
    for (size_t i = 0; i < std::size(growth); ++i) expect_rate_over(sample[rates[i]], growth[i], interval);
    EXPECT_EQ(sample["logonpsec"], "-1");
    EXPECT_EQ(sample["logoutpsec"], "-1");
  }
  EXPECT_EQ(without_row, 0) << "samples of the statistics without their row";
  const std::string log = round().CollectorLog();
  EXPECT_NE(log.find("ntreg_get_gen_stat() failure; no data from the registry"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("cursor LOGOUTS"), std::string::npos) << log;
}

// The agent follows the log whichever form the server writes: the round's log is UTF-16LE,
// then the same log written anew in UTF-8 with a further error.
TEST_F(RecordedFullRound, ErrorLogTableReadsUtf16AndUtf8Logs) {
  EXPECT_EQ(rows_where("JSVERROR", "errorid", "823").size(), 1u) << round_rows("JSVERROR");
  EXPECT_TRUE(rows_where("JSVERROR", "errorid", "18456").empty()) << "severity 14";
  std::vector<prod_test::ErrorLogEntry> entries = prod_test::kErrorLogEntries;
  entries.push_back({4, "spid63", 824, 24, 2, "SQL Server detected a logical consistency-based I/O error."});
  round().WriteErrorLog(entries, false);
  prod_run::Answer sample = round().Ask("JSVERROR");
  ASSERT_EQ(sample.status, 0) << sample.errors;
  bool found = false;
  for (const auto& row : rows_of(sample.json))
    if (row.at("errorid") == "824") {
      found = true;
      EXPECT_EQ(row.at("umsgtext").rfind("SQL Server detected a logical consistency", 0), 0u);
    }
  EXPECT_TRUE(found) << sample.json;
}

}  // namespace
