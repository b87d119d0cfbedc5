// What the delivered collection file takes from the previous sample: the words the failed-jobs
// request starts from, and the growths and rates the server statistics build from two samples,
// run as a request runs them, their readings from SQLite tables through the real driver; and a
// figure built from two readings of one sample that may be no data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "production_files.h"
// The Win32 types before the ODBC headers, which define BOOL as a macro.
#include "sqlite_support.h"
#include "unit_support.h"

#include "coll_rows.h"
#include "coll_serve.h"
#include "curs.h"
#include "dict_ctl.h"
#include "jmbfext.h"
#include "jmbutil.h"
#include "row_block.h"

namespace {

// The command and the parameters that the exit's command line gets from the cursor's script,
// as the command line splits them: a value goes in double quotes over its column's width.
std::vector<std::string> script_words(curs* cursor) {
  auto run = std::make_unique<feg>();
  run->cursor = cursor;
  if (substitute_script_vars(run.get()) != 0) return {};
  std::vector<std::string> words{run->command};
  std::istringstream in(run->parameters);
  for (std::string word; in >> std::ws && !in.eof();) {
    if (in.peek() == '"') {
      in >> std::quoted(word);
    } else {
      in >> word;
    }
    words.push_back(word);
  }
  return words;
}

// Request 12 takes the previous sample's instance id, run date and run time from a virtual
// cursor: before any run the first sample's words, which the request knows by the date 9999
// (each read as a decimal number, blanks before it skipped).
TEST(ProductionScripts, FailedJobsRequestStartsFromTheFirstSampleWords) {
  ProductionFiles files;
  ASSERT_EQ(files.Load(), 0);
  curs* failed = find_cursor("FAILJOB");
  ASSERT_NE(failed, nullptr);
  std::vector<std::string> words = script_words(failed);
  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[0] + " " + words[1], "jsvsql 12");
  EXPECT_EQ(std::stoul(words[2]), 0u);
  EXPECT_EQ(std::stoul(words[3]), 9999u);
  EXPECT_EQ(std::stoul(words[4]), 0u);
}

using Readings = std::map<std::string, std::string>;  // column to SQL literal

// The server statistics tables of the delivered files, each cursor of a sample reading one row
// of a table of its own: the exits' cursors (jsvserv, requests 8, 11, 12, 15, 16, 19, 21) read
// their result columns, the tables' own cursors the columns of their statements.
class ProductionFigures : public coll_test::SqliteCollectorTest {
 protected:
  void SetUp() override {
    SetUpDatabase("figures.db");
    files_ = std::make_unique<ProductionFiles>();
    ASSERT_EQ(files_->Load(), 0);
    collector_process = &process_;  // the test's connection, not the process file's
    for (const char* name : {"JSVSRVS", "JSVSTATS"}) Adapt(name, false);
    for (const char* name : {"SRVVER", "BUFCACH", "FAILJOB", "REPLLAT", "SERVSTAT", "PROCCACH",
                             "LOGONS", "LOGOUTS"})
      Adapt(name, true);
  }
  void TearDown() override {
    for (auto& [cursor, exit] : exits_) cursor->fetch_exit = exit;
    files_.reset();
    SqliteCollectorTest::TearDown();
  }

  // The cursor reads SQLite table r_NAME, whose columns are those it takes from its statement
  // (or exit), every value 0 or a blank until a sample gives it.
  void Adapt(const char* name, bool exit) {
    curs* c = find_cursor(name);
    ASSERT_NE(c, nullptr) << name;
    exits_.emplace_back(c, c->fetch_exit);
    c->fetch_exit = nullptr;
    c->has_pieces = 0;
    c->process = collector_process;
    std::string declared;
    for (const columns* col = c->column_list; col != nullptr; col = col->next) {
      if (col->math != nullptr || col->col_name[0] == '%' ||
          std::strchr(col->col_name, '.') != nullptr ||
          std::find(names_[name].begin(), names_[name].end(), col->col_name) != names_[name].end())
        continue;
      const dict_entry* entry = find_dict_entry(col->col_name);
      bool text = exit ? entry == nullptr || entry->numeric != DICT_NUMERIC : col->send_type == 0;
      declared += std::string(declared.empty() ? "" : ", ") + col->col_name +
                 (text ? " varchar(64) default ' '" : " integer default 0");
      names_[name].push_back(col->col_name);
    }
    Exec(std::string("create table r_") + name + " (" + declared + ")");
    Exec(std::string("insert into r_") + name + " default values");
    std::string select = "SELECT ";
    for (const std::string& n : names_[name]) select += (select.size() > 7 ? ", " : "") + n;
    statements_[name] = select + " FROM r_" + name;
    SetStatement(c, statements_[name]);
  }

  static void SetStatement(curs* c, const std::string& text) {
    MEM_FREE(c->s_ptr);
    auto* s = static_cast<select_text*>(MEM_ALLOC(sizeof(select_text) + text.size()));
    s->length = static_cast<int16_t>(text.size());
    std::memcpy(s->text, text.c_str(), text.size() + 1);
    c->s_ptr = s;
  }

  // What the cursor reads from now on.
  void Read(const char* name, const Readings& readings) {
    for (const auto& [column, value] : readings)
      Exec(std::string("update r_") + name + " set " + column + " = " + value);
  }
  // The cursor's statement fails, or runs again.
  void Refuse(const char* name, bool refused) {
    SetStatement(find_cursor(name), refused ? "SELECT * FROM gone" : statements_[name]);
  }

  // That much time passes on the collector's steady clock, which the time between two runs
  // is taken from; the test's own time passes not on it.
  static void Pass(int64_t milliseconds) { steady_ms_ += milliseconds; }

  // A sample of the table as the agent asks for it: its row's fields by column, trimmed; empty
  // when the sample failed.
  static std::map<std::string, std::string> Ask(const char* table) {
    curs* c = find_cursor(table);
    c->stale_until = 0;
    row_block* block = get_cursor_rows(c);
    std::map<std::string, std::string> fields;
    if (block == nullptr) return fields;
    release_row_block(block);
    for (const columns* col = c->column_list; col != nullptr; col = col->next) {
      std::string value(c->last_row->text + col->offset, static_cast<size_t>(col->col_length));
      size_t first = value.find_first_not_of(' ');
      fields[col->col_name] =
          first == std::string::npos ? "" : value.substr(first, value.find_last_not_of(' ') - first + 1);
    }
    return fields;
  }

 private:
  static inline int64_t steady_ms_ = 3456000000;  // 40 days since the machine started: past 32 bits
  coll_test::SteadyClockSeam steady_{[] { return steady_ms_; }};
  std::unique_ptr<ProductionFiles> files_;
  std::vector<std::pair<curs*, fetch_ex*>> exits_;
  std::map<std::string, std::vector<std::string>> names_;
  std::map<std::string, std::string> statements_;
};

// The growths of the server statistics since the previous sample: none (-1) at the first
// sample after the collector's start, none from or after a reading that is no data (jsvserv
// writes -1 for a statement refused), none from a count of milliseconds that went down (the
// server started again); the stolen pages are a level, whose growth may be below 0.
TEST_F(ProductionFigures, ServerStatisticsGrowthsSinceThePreviousSample) {
  struct Sample {
    const char* what;
    const char* idle;
    const char* busy;
    const char* stolen;
    const char* idle_growth;
    const char* busy_growth;
    const char* stolen_growth;
  };
  const Sample samples[] = {
      {"the first sample since the start", "2500000000", "93750", "150000", "-1", "-1", "-1"},
      {"stolen memory refused", "2500060000", "99750", "-1", "60000", "6000", "-1"},
      {"after the refused reading", "2500120000", "105750", "162500", "60000", "6000", "-1"},
      {"the server started again", "1000", "50", "160000", "-1", "-1", "-2500"},
      {"a sample after the new start", "61000", "6050", "160000", "60000", "6000", "0"},
      {"stolen memory refused", "121000", "12050", "-1", "60000", "6000", "-1"},
      {"and refused again", "181000", "18050", "-1", "60000", "6000", "-1"},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.what);
    Read("JSVSRVS", {{"IDLEMSALL", s.idle}, {"BUSYMSALL", s.busy}});
    Read("SERVSTAT", {{"SVSTOLEN", s.stolen}});
    auto row = Ask("JSVSRVS");
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row["SERVSTAT.SVSTOLEN"], s.stolen);
    EXPECT_EQ(row["CPUIDLEDLT"], s.idle_growth);
    EXPECT_EQ(row["CPUUSAGDLT"], s.busy_growth);
    EXPECT_EQ(row["STOLENPGGR"], s.stolen_growth);
  }
}

// The rates of the statistics per second since the previous sample: none (-1) at the first
// sample after the collector's start, none from or after a count that is no data (request 16
// refused, the logins' counter not read), none from a count that went down (the server started
// again); after a sample whose statement failed, the rate is taken over the time since the
// sample that kept its counts.
TEST_F(ProductionFigures, StatisticsRatesSinceThePreviousSample) {
  struct Sample {
    const char* what;
    int seconds;  // since the sample before (0: the first)
    bool fails;   // the statement is refused
    std::vector<const char*> counts;  // reads, writes, received, sent, log-ons, log-outs
    std::vector<const char*> rates;
  };
  const char* const kCounts[] = {"TOTREAD", "TOTWRITE", "PACKRECV", "PACKSENT", "LOGONTOT"};
  const char* const kRates[] = {"PHYRDPSEC",  "PHYWRPSEC", "NTWKRDRATE",
                                "NTWKWRRATE", "LOGONPSEC", "LOGOUTPSEC"};
  const Sample samples[] = {
      {"the first sample since the start", 0, false,
       {"1000", "500", "10000", "9000", "3000000000", "2999999950"},
       {"-1", "-1", "-1", "-1", "-1", "-1"}},
      {"the logouts refused", 3600, false,
       {"37000", "7700", "370000", "117000", "3000072000", "-1"},
       {"10", "2", "100", "30", "20", "-1"}},
      {"after the refused logouts; the logins not read", 3600, false,
       {"73000", "14900", "730000", "225000", "-1", "3000000010"},
       {"10", "2", "100", "30", "-1", "-1"}},
      {"the server started again: fewer reads", 3600, false,
       {"100", "22100", "1090000", "333000", "3000144000", "3000072010"},
       {"-1", "2", "100", "30", "-1", "20"}},
      {"the statement refused", 3600, true, {}, {}},
      {"two hours after the sample that kept its counts", 3600, false,
       {"72100", "36500", "1810000", "549000", "3000288000", "3000216010"},
       {"10", "2", "100", "30", "20", "20"}},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.what);
    Pass(1000LL * s.seconds);
    if (s.fails) {
      Refuse("JSVSTATS", true);
      EXPECT_TRUE(Ask("JSVSTATS").empty());
      Refuse("JSVSTATS", false);
      continue;
    }
    Readings counts;
    for (size_t i = 0; i < std::size(kCounts); ++i) counts[kCounts[i]] = s.counts[i];
    Read("JSVSTATS", counts);
    Read("LOGOUTS", {{"LOGOUTS", s.counts[5]}});
    auto row = Ask("JSVSTATS");
    ASSERT_FALSE(row.empty());
    for (size_t i = 0; i < std::size(kRates); ++i) EXPECT_EQ(row[kRates[i]], s.rates[i]) << kRates[i];
  }
}

// The rates per second and the interval across the local clock's daylight-saving changes, in
// a zone set by the test and on a clock of its own: a minute of real time is a minute whether
// the clock steps forward an hour in spring or back an hour in autumn, while the sample's time
// stamp stays the local time.
class ClockChangeFigures : public ProductionFigures {
 protected:
  void SetUp() override {
    wall_ = utc(3, 28, 12);
    ProductionFigures::SetUp();
  }
  static time_t wall_clock() { return wall_; }
  static time_t utc(int month, int day, int hour) {
    struct tm tm {};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    return timegm(&tm);
  }
  static inline time_t wall_ = 0;
  // Central European time: 02:00 becomes 03:00 on the last Sunday of March, 03:00 becomes
  // 02:00 on the last Sunday of October.
  coll_test::ZoneClock zone_{"CET-1CEST,M3.5.0,M10.5.0/3", wall_clock};
};

TEST_F(ClockChangeFigures, RatesAndIntervalOverRealSecondsAcrossEitherChange) {
  struct Change {
    const char* name;
    time_t at;  // the change, in real time
    const char* stamps[4];  // local times of the samples 90 and 30 s before it, 30 and 90 after
  };
  const Change changes[] = {
      {"spring", utc(3, 29, 1), {"20260329015830", "20260329015930", "20260329030030",
                                 "20260329030130"}},
      {"autumn", utc(10, 25, 1), {"20261025025830", "20261025025930", "20261025020030",
                                  "20261025020130"}},
  };
  long reads = 1000;
  long writes = 500;
  long received = 10000;
  for (const Change& change : changes) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(std::string(change.name) + " sample " + std::to_string(i));
      wall_ = change.at - 90 + 60 * i;
      Pass(60000);
      reads += 6000;
      writes += 1500;
      received += 120;
      Read("JSVSTATS", {{"TOTREAD", std::to_string(reads)},
                        {"TOTWRITE", std::to_string(writes)},
                        {"PACKRECV", std::to_string(received)}});
      auto row = Ask("JSVSTATS");
      ASSERT_FALSE(row.empty());
      EXPECT_EQ(row["%now_time"].substr(0, 14), change.stamps[i]);
      // The first sample of each change follows one of the day before or months before.
      if (i == 0) continue;
      EXPECT_EQ(row["%current_interval"], "60");  // CURRINTL
      EXPECT_EQ(row["PHYRDPSEC"], "100");
      EXPECT_EQ(row["PHYWRPSEC"], "25");
      EXPECT_EQ(row["NTWKRDRATE"], "2");
    }
  }
}

// Samples close together, as requests that come one after another take them: the rates are
// taken over the milliseconds that passed on the steady clock, never 0 for a growth, and the
// interval is at least a second: two samples within one second, 10 ms apart, at a second's
// edge, in the same millisecond (counted as one).
TEST_F(ClockChangeFigures, RatesOfSamplesWithinOneSecondAreOverTheMillisecondsThatPassed) {
  const struct {
    const char* what;
    time_t wall;     // seconds on the system clock since the sample before
    int64_t steady;  // milliseconds that passed on the steady clock
    long growth[3];  // reads, writes, packets received
    const char* interval;
    const char* rates[3];
  } samples[] = {
      {"a minute", 60, 60000, {6000, 1500, 120}, "60", {"100", "25", "2"}},
      {"within one second", 0, 400, {40, 10, 4}, "1", {"100", "25", "10"}},
      {"10 ms apart", 0, 10, {1, 2, 3}, "1", {"100", "200", "300"}},
      {"10 ms apart across a second's edge", 1, 10, {5, 1, 0}, "1", {"500", "100", "0"}},
      {"a second to the millisecond", 1, 1000, {7, 0, 1}, "1", {"7", "0", "1"}},
      {"1.6 seconds", 2, 1600, {16, 8, 32}, "2", {"10", "5", "20"}},
      {"in the same millisecond", 0, 0, {2, 0, 0}, "1", {"2000", "0", "0"}},
  };
  const char* const kCounts[] = {"TOTREAD", "TOTWRITE", "PACKRECV"};
  const char* const kRates[] = {"PHYRDPSEC", "PHYWRPSEC", "NTWKRDRATE"};
  long counts[] = {1000, 500, 10000};
  wall_ = utc(6, 1, 12);
  auto read = [&] {
    Readings readings;
    for (size_t i = 0; i < std::size(kCounts); ++i) readings[kCounts[i]] = std::to_string(counts[i]);
    Read("JSVSTATS", readings);
  };
  read();
  ASSERT_FALSE(Ask("JSVSTATS").empty());
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.what);
    wall_ += sample.wall;
    Pass(sample.steady);
    for (size_t i = 0; i < std::size(counts); ++i) counts[i] += sample.growth[i];
    read();
    auto row = Ask("JSVSTATS");
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row["%current_interval"], sample.interval);  // CURRINTL
    for (size_t i = 0; i < std::size(kRates); ++i) EXPECT_EQ(row[kRates[i]], sample.rates[i]) << kRates[i];
  }
}

// The CPU, I/O and idle shares of the tables that take them from @@CPU_BUSY, @@IO_BUSY and
// @@IDLE: past about 49 days of cumulative CPU time those counts overflow and go negative, and
// a share below 0 or above 100, or a count of milliseconds below 0, is no data (-1).
TEST_F(ProductionFigures, CpuSharesOfTicksPastTheirRange) {
  for (const char* name : {"JSVPRCD", "JSVPRCS", "JSVSRVRE"}) Adapt(name, false);
  for (const char* name : {"JSVDBD", "JSVPROBD", "LOCKTBL"}) Adapt(name, true);
  struct Table {
    const char* name;
    std::vector<const char*> shares;  // CPU, I/O, CPU and I/O, idle: those it has ("" none)
    const char* idle_ms;              // its idle milliseconds' column, if it has one
  };
  const Table tables[] = {
      {"JSVSRVS", {"PCTCPU", "PCTCPUIO", "PCTOSCPU", "PCTCPUIDLE"}, "CPUIDLEMS"},
      {"JSVSTATS", {"PCTCPU", "PCTIO", "", ""}, nullptr},
      {"JSVPRCS", {"SRVCPUPCT", "", "", ""}, nullptr},
      {"JSVPRCS", {"APPCPUPCT", "", "", ""}, nullptr},
      {"JSVSRVRE", {"PCTCPU", "", "PCTOSCPU", ""}, nullptr},
      {"JSVSRVRE", {"SRVCPUPCT", "", "", ""}, nullptr},
      {"JSVSRVRE", {"APPCPUPCT", "", "", ""}, nullptr},
  };
  struct Sample {
    const char* what;
    const char* busy;
    const char* io;
    const char* idle;
    const char* idle_ms;
    std::vector<const char*> shares;
  };
  const Sample samples[] = {
      {"counts in range", "3000", "1000", "36000", "1125000", {"8", "3", "10", "90"}},
      {"the idle count gone negative", "3000", "1000", "-5000", "-156250",
       {"-1", "-1", "-1", "-1"}},
      {"the busy count gone negative", "-2000", "1000", "36000", "1125000",
       {"-1", "3", "-1", "-1"}},
  };
  for (const Table& t : tables) {
    for (const Sample& s : samples) {
      SCOPED_TRACE(std::string(t.name) + ": " + s.what);
      Read(t.name, {{"CPUBUSY", s.busy}, {"IOBUSY", s.io}, {"IDLE", s.idle}});
      if (t.idle_ms != nullptr) Read(t.name, {{t.idle_ms, s.idle_ms}});
      auto row = Ask(t.name);
      ASSERT_FALSE(row.empty());
      for (size_t i = 0; i < t.shares.size(); ++i) {
        if (*t.shares[i] != '\0') {
          EXPECT_EQ(row[t.shares[i]], s.shares[i]) << t.shares[i];
        }
      }
      if (t.idle_ms != nullptr) {
        EXPECT_EQ(row[t.idle_ms], std::stoll(s.idle_ms) < 0 ? "-1" : s.idle_ms);
      }
    }
  }
  // The statistics detail's row of such a count: its reading and average are no data too.
  Adapt("JSVSTATD", false);
  for (const char* busy : {"3000", "-2000"}) {
    SCOPED_TRACE(std::string("JSVSTATD, CPU busy ticks ") + busy);
    std::string average = std::to_string(std::stoll(busy) / 720);
    Read("JSVSTATD", {{"STATNAME", "'CPU busy ticks'"}, {"STATCURR", busy}, {"STATCUM", busy},
                      {"STATAVGS", average}});
    auto row = Ask("JSVSTATD");
    ASSERT_FALSE(row.empty());
    bool overflowed = *busy == '-';
    EXPECT_EQ(row["STATCURR"], overflowed ? "-1" : busy);
    EXPECT_EQ(row["STATCUM"], overflowed ? "-1" : busy);
    EXPECT_EQ(row["STATAVGS"], overflowed ? "-1" : average);
  }
}

// The average lock wait per lock type is the wait time over the requests that waited ("Average
// Wait Time (ms)" over its base), both counted whole since the server's start: no data (-1)
// while none waited, and when request 17 could not read them (it writes -1 for both), never
// the quotient 0 of a division by 0 or 1 of the two -1.
TEST_F(ProductionFigures, AverageLockWaitFromTheWholeFigures) {
  Adapt("JSVLRTS", true);
  struct Sample {
    const char* what;
    const char* waits;
    const char* wait;
    const char* average;
  };
  const Sample samples[] = {
      {"read", "40", "12500", "313"},
      {"as many milliseconds as waits", "7", "7", "1"},
      {"no waits yet", "0", "0", "-1"},
      {"not read", "-1", "-1", "-1"},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.what);
    Read("JSVLRTS", {{"LOCKRSCTYP", "'Key'"}, {"LCKREQALL", s.waits}, {"LCKWAITALL", s.wait}});
    auto row = Ask("JSVLRTS");
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row["AVGWAITTM"], s.average);
  }
}

}  // namespace
