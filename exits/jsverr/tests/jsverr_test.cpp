// jsverr on error logs written by the test, timed from now, in UTC (or, where midnight counts,
// a fixed zone whose midnight is half a day away): the rows of a window and
// the summary row byte for byte, UTF-16 logs with and without a byte-order mark and 8-bit
// logs, the interval stamp's forms, the severity floor, the row cap, and words too long for
// any field.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "exit_run.h"
#include "jut.h"
#include "scratch.h"
#include "server_zones.h"

namespace {

using exits_test::run_exit;

enum class Encoding { utf16_mark, utf16, eight_bit };

// A line of the log; one without a source is the continuation of the entry before it, written
// as its text alone.
struct Line {
  int minutes_ago;
  std::string source;
  std::string text;
};

std::string utc(time_t t, const char* layout) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char text[64];
  strftime(text, sizeof text, layout, &tm);
  return text;
}

std::string agent(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  return std::to_string((tm.tm_year + 1900) / 100 - 19) + utc(t, "%y%m%d%H%M%S") + "000";
}

// The n-th blank-separated word of a row ("->" is word 0).
std::string field(const std::string& row, int n) {
  size_t at = 0;
  for (int i = 0; i < n && at != std::string::npos; ++i) {
    at = row.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return "";
  return row.substr(at, row.find(' ', at) - at);
}

// The data rows as "error id/severity", newest first; the summary row of none is left out.
std::vector<std::string> error_rows(const exits_test::Run& run) {
  std::vector<std::string> rows;
  for (const auto& row : run.marked)
    if (field(row, 1) != "0000000000000001") rows.push_back(field(row, 3) + "/" + field(row, 4));
  return rows;
}

std::string padded(std::string source) {
  source.resize(std::max<size_t>(source.size() + 1, 12), ' ');
  return source;
}

class Jsverr : public testing::Test {
 protected:
  void SetUp() override {
    now_ = time(nullptr);
    dir_ = jmb_test::make_dir("errlog");
    path_ = dir_ + "/errorlog";
    jut::set_env("TZ", "UTC");
    jut::set_env("COLL_ERRORLOG", path_);
    jut::set_env("COLL_DBVERSION", "16");
    jut::unset_env("COLL_ALERT_SEV");
    jut::unset_env("MAXREADSZ_ERRORLOG");
    jut::unset_env("COLL_VERSION");
  }

  time_t At(int minutes_ago) const { return now_ - minutes_ago * 60; }

  // The clock of the host and of the log's stamps: a fixed offset east of UTC that puts the
  // day's start half a day away from the set-up, so that a test whose rows or summary row
  // depend on midnight reads the same midnight as jsverr, however late in the UTC day it runs
  // and however long it takes.
  void FarFromMidnight() {
    const long hour_of_day = static_cast<long>(now_ % 86400) / 3600;
    offset_ = (12 - hour_of_day) * 3600;
    const long hours = offset_ / 3600;
    // POSIX counts west of UTC as positive.
    jut::set_env("TZ", "<ZZZ>" + std::to_string(-hours));
  }

  // An instant as the host's and the log's clock shows it, read by utc() and agent().
  time_t Shown(time_t t) const { return t + offset_; }

  // The start of the day of the set-up on that clock.
  time_t Midnight() const { return now_ - (Shown(now_) % 86400); }

  // Writes the log; returns its size in bytes.
  long Write(const std::vector<Line>& lines, Encoding encoding = Encoding::utf16_mark) {
    std::string text;
    for (const Line& l : lines) {
      if (!l.source.empty())
        text += utc(Shown(At(l.minutes_ago)), "%Y-%m-%d %H:%M:%S.00 ") + padded(l.source);
      text += l.text + "\r\n";
    }
    std::string bytes;
    if (encoding == Encoding::eight_bit) {
      bytes = text;
    } else {
      if (encoding == Encoding::utf16_mark) bytes = "\xFF\xFE";
      for (char c : text) bytes += std::string(1, c) + '\0';
    }
    jmb_test::write_file(path_, bytes);
    return static_cast<long>(bytes.size());
  }

  // A log of a start, a severity-20 error before the stamp, a severity-16 error after it and a
  // symptom dump.
  std::vector<Line> Typical() const {
    return {
        {120, "Server", "Logging SQL Server messages in file '/var/opt/mssql/log/errorlog'."},
        {30, "spid51", "Error: 18456, Severity: 20, State: 8."},
        {30, "spid51", "Login failed for user 'sa'."},
        {20, "spid52", "Error: 50000, Severity: 16, State: 1."},
        {20, "spid52", "a low one"},
        {10, "spid53", "create symptom dump file SQLDump0001.txt"},
    };
  }

  std::string Stamp(int minutes_ago) const {
    return utc(Shown(At(minutes_ago)), "%Y%m%d%H%M%S00");
  }

  exits_test::Run Scan(const std::string& window, const std::string& stamp) {
    return run_exit("jsverr", {"a", "b", "c", "d", window, stamp});
  }

  // The log's text written in UTF-16 after its mark or in 8 bits, scanned since an hour ago
  // with COLL_VERSION and COLL_ALERT_SEV as given ("" for none).
  exits_test::Run ScanText(const std::string& text, bool utf16, const char* version,
                           const char* least = "") {
    std::string bytes = utf16 ? "\xFF\xFE" : "";
    for (char ch : text) bytes += utf16 ? std::string(1, ch) + '\0' : std::string(1, ch);
    jmb_test::write_file(path_, bytes);
    if (version[0]) jut::set_env("COLL_VERSION", version);
    if (least[0]) jut::set_env("COLL_ALERT_SEV", least);
    auto run = Scan("0", Stamp(60));
    jut::unset_env("COLL_ALERT_SEV");
    jut::unset_env("COLL_VERSION");
    return run;
  }

  time_t now_ = 0;
  long offset_ = 0;  // seconds east of UTC of the host's zone (TZ) and the log's stamps
  std::string dir_, path_;
};

TEST_F(Jsverr, RowsOfTheWindowByteForByte) {
  for (Encoding e : {Encoding::utf16_mark, Encoding::utf16, Encoding::eight_bit}) {
    long size = Write(Typical(), e);
    auto run = Scan("0", Stamp(25));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::string start = utc(At(120), "%Y/%m/%d %H:%M:%S");
    std::string newest = utc(At(20), "%Y-%m-%d %H:%M:%S.00");
    std::string tail = " '" + start + "' " + std::to_string(size) + " 3 ";
    std::string figures = " \"" + newest + "\" 16 20 '" + agent(At(30)) + "' ";
    EXPECT_EQ(run.marked,
              (std::vector<std::string>{
                  "-> " + agent(At(10)) + " 10 DUMP 17 17 0 spid53 'create symptom dump file "
                  "SQLDump0001.txt'" + tail + "0 1 1" + figures + "53 10",
                  "-> " + agent(At(30)) + " 30 18456 20 20 8 spid51 'Login failed for user "
                  "\"sa\".'" + tail + "1 1 1" + figures + "51 10",
              }))
        << static_cast<int>(e) << run.out << run.err;
  }
}

TEST_F(Jsverr, WindowsAndTheSummaryRow) {
  FarFromMidnight();
  const time_t midnight = Midnight();
  int before_midnight = static_cast<int>((now_ - midnight) / 60) + 60;
  int after_midnight = static_cast<int>((now_ - midnight) / 120);
  std::vector<Line> lines = {
      {before_midnight + 300, "Server", "Logging SQL Server messages in file 'errorlog'."},
      {before_midnight, "spid61", "Error: 1, Severity: 18, State: 1."},
      {before_midnight, "spid61", "yesterday"},
      {after_midnight, "spid62", "Error: 2, Severity: 18, State: 1."},
      {after_midnight, "spid62", "today"},
  };
  Write(lines);
  struct Case {
    const char* window;
    std::vector<std::string> errors;
  } cases[] = {{"0", {"2", "1"}}, {"-24", {"2"}}, {"", {"2", "1"}}};
  for (const Case& c : cases) {
    auto run = c.window[0] ? Scan(c.window, Stamp(0)) : run_exit("jsverr", {});
    std::vector<std::string> errors;
    for (const auto& row : run.marked) errors.push_back(field(row, 3));
    EXPECT_EQ(errors, c.errors) << c.window << run.out;
  }
  // A window of 3 hours: one older than it, one within.
  Write({{300, "Server", "Logging SQL Server messages in file 'errorlog'."},
         {240, "spid61", "Error: 1, Severity: 18, State: 1."}, {240, "spid61", "old"},
         {60, "spid62", "Error: 2, Severity: 18, State: 1."}, {60, "spid62", "new"}});
  auto run = Scan("3", Stamp(0));
  ASSERT_EQ(run.marked.size(), 1u) << run.out;
  EXPECT_NE(run.marked[0].find(" 60 2 18 18 1 spid62 'new' "), std::string::npos) << run.marked[0];

  // A log of its ready line alone: the summary row, since midnight, with the log's size.
  long ready_size = Write({{5, "Server", "SQL Server is now ready for client connections."}});
  run = Scan("0", Stamp(60));
  EXPECT_NE((run.out + run.err).find("EER0205E"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.marked, std::vector<std::string>{
                            "-> 0000000000000001 0  \" \"  0  0  0  jsverr ' ' '" +
                            utc(Shown(midnight), "%Y/%m/%d %H:%M:%S") + "' " +
                            std::to_string(ready_size) + " 0  0 0 0 \"" +
                            utc(Shown(At(60)), "%Y-%m-%d %H:%M:%S.00") +
                            "\" 0 0 '0000000000000003' ' '"})
      << run.out;

  // Nothing at or above the floor: the summary row.
  long size = Write({{100, "Server", "Logging SQL Server messages in file 'errorlog'."},
                     {50, "spid70", "Error: 3, Severity: 10, State: 2."},
                     {50, "spid70", "informational"}});
  run = Scan("0", Stamp(60));
  EXPECT_EQ(run.marked, std::vector<std::string>{
                            "-> 0000000000000001 0  \" \"  0  0  0  jsverr ' ' '" +
                            utc(Shown(At(100)), "%Y/%m/%d %H:%M:%S") + "' " +
                            std::to_string(size) + " 1  0 1 1 \"" +
                            utc(Shown(At(50)), "%Y-%m-%d %H:%M:%S.00") + "\" 10 10 '" +
                            agent(Shown(At(50))) + "' ' '"})
      << run.out;
}

TEST_F(Jsverr, StampFormsAndTheSeverityFloor) {
  Write(Typical());
  struct Case {
    std::string stamp;
    const char* message;
  } cases[] = {
      {Stamp(25).substr(0, 15), "EER0008W"},
      {Stamp(25) + "0", "Invalid timestamp format"},
  };
  for (const Case& c : cases) {
    auto run = Scan("0", c.stamp);
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("using '2000-12-31 23:59:00.00'"), std::string::npos) << run.out;
    // Every error is after 2000: the newest one is the latest of them.
    ASSERT_EQ(run.marked.size(), 2u);
    EXPECT_NE(run.marked[0].find(" 1 2 \"" + utc(At(20), "%Y-%m-%d %H:%M:%S.00") + "\" 20 20 "),
              std::string::npos)
        << run.marked[0];
  }
  auto run = run_exit("jsverr", {"a", "b", "c", "d", "0"});
  EXPECT_NE(run.out.find("EER0010W"), std::string::npos) << run.out;

  // The floor: 17 when unset or negative, else the setting.
  for (const char* floor : {"-3", "10"}) {
    jut::set_env("COLL_ALERT_SEV", floor);
    run = Scan("0", Stamp(25));
    EXPECT_EQ(run.marked.size(), std::string(floor) == "10" ? 3u : 2u) << floor << run.out;
  }
  jut::unset_env("COLL_ALERT_SEV");
}

TEST_F(Jsverr, EdgesOfTheLines) {
  std::string long_word(5000, 'w');
  std::vector<Line> lines = {
      {90, "Server", "Logging SQL Server messages in file 'errorlog'."},
      {60, "spid", "Error: 7, Severity: 19, State: 3."},
      {60, "spid", "third word of four"},
      {50, long_word, "Error: " + std::string(40, 'e') + ", Severity: 19, State: 4."},
      {50, "spid90", "long"},
  };
  Write(lines, Encoding::eight_bit);
  auto run = Scan("0", Stamp(100));
  ASSERT_EQ(run.marked.size(), 2u) << run.out.substr(0, 2000);
  // Each word cut to its field; the line still read to its state.
  EXPECT_NE(run.marked[0].find(" " + std::string(31, 'e') + " 19 19 4 " +
                               long_word.substr(0, 63) + " '"),
            std::string::npos)
      << run.marked[0].substr(0, 300);
  // A third word of four characters gives no process digits: the field is written ' ', as
  // the summary row writes it, so the age behind it stays the twentieth field.
  EXPECT_EQ(run.marked[1].substr(run.marked[1].size() - 8), "' ' ' 50") << run.marked[1];

  // A log whose start line lies before the part read: since midnight, said once. (The line
  // cut by the part's start is no error line, whatever its rest holds.)
  Write({{90, "Server", "Logging SQL Server messages in file 'errorlog'."},
         {60, "spid70", std::string(600, 'f')},
         {50, "spid71", "Error: 8, Severity: 19, State: 1."},
         {50, "spid71", "tail"}},
        Encoding::eight_bit);
  jut::set_env("MAXREADSZ_ERRORLOG", "400");
  run = Scan("0", Stamp(100));
  jut::unset_env("MAXREADSZ_ERRORLOG");
  EXPECT_NE(run.out.find("EER0220W"), std::string::npos) << run.out.substr(0, 2000);

  // 8-bit with version 15, and no log name at all.
  Write(Typical(), Encoding::eight_bit);
  jut::set_env("COLL_DBVERSION", "15");
  EXPECT_EQ(Scan("0", Stamp(25)).marked.size(), 2u);
  jut::unset_env("COLL_ERRORLOG");
  run = Scan("0", Stamp(25));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("EER0020S"), std::string::npos) << run.err;
}

// A line stamped in the far future (found by fuzzing) has an age beyond an int: it is held at
// the bound, not converted out of range.
TEST_F(Jsverr, AgeOfAFarFutureLineIsHeldAtItsBound) {
  jmb_test::write_file(path_,
                       "9402-05-01 11:30:15.00 spid53      Error: 18456, Severity: 20, State: 8.\r\n"
                       "9402-05-01 11:30:15.00 spid53      Login failed for user 'sa'.\r\n");
  auto run = Scan("0", Stamp(100));
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.marked.size(), 1u) << run.out;
  EXPECT_NE(run.marked[0].find(" -2147483648 18456 "), std::string::npos) << run.marked[0];
}

TEST_F(Jsverr, OwnLogPicksTheMessageLineByTimeAndSource) {
  // The message of spid51's error was written before it; another process wrote after it.
  Write({{120, "Server", "Logging SQL Server messages in file 'errorlog'."},
         {30, "spid51", "Login failed before."},
         {30, "spid51", "Error: 18456, Severity: 20, State: 8."},
         {30, "spid60", "Other work."}});
  struct Case {
    const char* version;  // COLL_VERSION, null: unset
    const char* message;
  } cases[] = {{nullptr, "'Other work.'"}, {"jsv", "'Login failed before.'"}};
  for (const Case& c : cases) {
    if (c.version) jut::set_env("COLL_VERSION", c.version);
    auto run = Scan("0", Stamp(60));
    jut::unset_env("COLL_VERSION");
    ASSERT_EQ(run.marked.size(), 1u) << run.out;
    EXPECT_NE(run.marked[0].find(std::string(" spid51 ") + c.message), std::string::npos)
        << (c.version ? c.version : "unset") << ": " << run.marked[0];
  }
}

TEST_F(Jsverr, LogSizeBeyondThirtyTwoBits) {
  // A sparse log of more than 4 GiB: its lines at the end after a line end, so the start line
  // is read whole from the tail (else the window falls back to midnight), the hole never read.
  // A file system or a file-size limit that cannot hold such a file skips the case.
  Write(Typical(), Encoding::eight_bit);
  const std::string head = "x\n";
  const std::string lines = "\n" + jmb_test::read_file(path_);
  const off_t hole = off_t{5} << 30;
  const off_t size = hole + static_cast<off_t>(lines.size());
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<off_t>(limit.rlim_cur) < size)
    GTEST_SKIP() << "file size limit " << limit.rlim_cur << " below " << size;
  int fd = open(path_.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0) << path_;
  bool held = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
              ftruncate(fd, hole) == 0 &&
              pwrite(fd, lines.data(), lines.size(), hole) == static_cast<ssize_t>(lines.size());
  int error = errno;
  struct stat st;
  bool sparse = fstat(fd, &st) == 0 && st.st_size == size && st.st_blocks < (off_t{1} << 21);
  close(fd);
  if (!held || !sparse) {
    unlink(path_.c_str());
    GTEST_SKIP() << "no sparse file of " << size << " bytes here: " << strerror(error);
  }
  jut::set_env("MAXREADSZ_ERRORLOG", "4096");
  auto run = Scan("0", Stamp(25));
  jut::unset_env("MAXREADSZ_ERRORLOG");
  unlink(path_.c_str());
  ASSERT_EQ(run.marked.size(), 2u) << run.out << run.err;
  EXPECT_NE(run.marked[0].find("' " + std::to_string(size) + " 3 0 "), std::string::npos)
      << run.marked[0];
}

// SQL Server writes the user name of every failed log-on into its log, and a client's
// RAISERROR ... WITH LOG the whole of an error's message line: a name that looks like an error
// line, a dump or the server's start, or a message that opens like one, makes no row, counts
// in no figure, ends no reading and hides no line next to it. A dump or a start is one only
// where its words open a line's text.
TEST_F(Jsverr, TextsOfClientsMakeNoRowAndHideNoLine) {
  const std::string forged = "Error: 9 x y, Severity: 25, State: 1.";
  const struct {
    const char* name;
    std::vector<Line> lines;
    std::vector<std::string> rows;  // error id / severity, newest first
    std::string counts;             // log size, then total, row 0, below the floor, after stamp
    std::string highest;            // the highest severity twice and its time
  } cases[] = {
      {"error lines in log-on names",
       {{120, "Server", "Logging SQL Server messages in file 'errorlog'."},
        {40, "spid51", "Error: 9002, Severity: 20, State: 2."},
        {40, "spid51", "The transaction log is full."},
        {30, "Logon", "Error: 18456, Severity: 14, State: 8."},
        {30, "Logon", "Login failed for user '" + forged + "'. [CLIENT: 10.1.1.1]"},
        {30, "Logon", "Login failed for user 'x'. Reason: " + forged},
        {20, "spid52", "Error: 823, Severity: 24, State: 2."},
        {20, "spid52", "I/O error."}},
       {"823/24", "9002/20"},
       " 3 0 1 3 ",
       " 24 24 '" + agent(At(20)) + "' "},
      {"dumps, starts and errors in names and messages",
       {{120, "Server", "Logging SQL Server messages in file 'errorlog'."},
        {50, "Logon", "Error: 18456, Severity: 14, State: 8."},
        {50, "Logon", "Login failed for user 'create symptom dump severity=25'. Reason: Password "
                      "did not match that for the login provided. [CLIENT: 10.1.1.1]"},
        {50, "spid51", "Error: 9001, Severity: 20, State: 1."},
        {50, "spid51", "first real"},
        {50, "spid52", "Error: 9002, Severity: 21, State: 1."},
        {50, "spid52", "second real"},
        {45, "Logon", "Login succeeded for user 'create symptom dump'."},
        {44, "Logon", "Login succeeded for user 'Logging SQL Server messages in file'."},
        {40, "spid53", "Error: 50000, Severity: 16, State: 1."},
        {40, "spid53", "create symptom dump severity=25"},
        {35, "spid54", "Error: 50000, Severity: 16, State: 1."},
        {35, "spid54", "Error: 9999, Severity: 25, State: 1."},
        {30, "spid55", "create symptom dump severity=24 of a real one"}},
       {"DUMP/17", "9002/21", "9001/20"},
       " 6 0 3 5 ",
       " 21 21 '" + agent(At(50)) + "' "},
  };
  for (const auto& c : cases) {
    for (const char* version : {"", "jsv"}) {
      for (Encoding e : {Encoding::utf16_mark, Encoding::eight_bit}) {
        SCOPED_TRACE(std::string(c.name) + ", COLL_VERSION '" + version + "', encoding " +
                     std::to_string(static_cast<int>(e)));
        if (version[0]) jut::set_env("COLL_VERSION", version);
        long size = Write(c.lines, e);
        auto run = Scan("0", Stamp(60));
        jut::unset_env("COLL_VERSION");
        EXPECT_EQ(error_rows(run), c.rows) << run.out;
        ASSERT_FALSE(run.marked.empty());
        // The real start, the counts, and the highest severity a real error's.
        EXPECT_NE(run.marked[0].find("'" + utc(At(120), "%Y/%m/%d %H:%M:%S") + "' " +
                                     std::to_string(size) + c.counts),
                  std::string::npos)
            << run.marked[0];
        EXPECT_NE(run.marked[0].find(c.highest), std::string::npos) << run.marked[0];
      }
    }
  }
}

// A full volume cuts a line without its line end, and the server writes its next line right
// behind the part it wrote: a stamp of the log's line shape inside a line begins a new entry,
// so that only the cut line is lost, and that entry is an error line only when it is one whole
// to the line's end (a log-on's name may hold a stamp).
TEST_F(Jsverr, ALineCutByAFullVolumeLosesOnlyItself) {
  auto at = [&](int minutes_ago, const std::string& source) {
    return utc(At(minutes_ago), "%Y-%m-%d %H:%M:%S.00 ") + padded(source);
  };
  const std::string start = at(120, "Server") + "Logging SQL Server messages in file 'x'.\r\n";
  const std::string error_50003 = at(20, "spid51") + "Error: 50003, Severity: 22, State: 1.\r\n" +
                                  at(20, "spid51") + "text of 50003\r\n";
  const std::string real = at(10, "spid52") + "Error: 9001, Severity: 20, State: 1.\r\n" +
                           at(10, "spid52") + "first real\r\n";
  const std::string stamped_name = "x" + at(20, "spid51") + "Error: 9999, Severity: 25, State: 1.";
  const struct {
    const char* name;
    std::string body;  // after the start line
    std::vector<std::string> rows;
  } cases[] = {
      {"a plain line cut", at(30, "spid9") + "Starting up database 'sal" + error_50003 + real,
       {"9001/20", "50003/22"}},
      {"an error line cut",
       at(30, "Logon") + "Error: 18456, Severity: 20, Sta" + error_50003 + real,
       {"9001/20", "50003/22"}},
      {"an error's message line cut",
       at(30, "spid53") + "Error: 9005, Severity: 20, State: 1.\r\n" + at(30, "spid53") +
           "Login fa" + error_50003 + real,
       {"9001/20", "50003/22", "9005/20"}},
      {"a stamp in a failed log-on's name",
       at(30, "Logon") + "Error: 18456, Severity: 14, State: 8.\r\n" + at(30, "Logon") +
           "Login failed for user '" + stamped_name + "'. Reason: x.\r\n" + real,
       {"9001/20"}},
      {"a client's message that ends with a stamped error line",
       at(30, "spid53") + "Error: 50000, Severity: 16, State: 1.\r\n" + at(30, "spid53") +
           stamped_name + "\r\n" + real,
       {"9001/20"}},
  };
  for (const auto& c : cases) {
    for (const char* version : {"", "jsv"}) {
      for (bool utf16 : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + ", COLL_VERSION '" + version + "', " +
                     (utf16 ? "UTF-16" : "8-bit"));
        auto run = ScanText(start + c.body, utf16, version);
        EXPECT_EQ(error_rows(run), c.rows)
            << "status " << run.status << ": " << run.out << run.err;
        for (const auto& row : run.marked) {
          if (field(row, 3) != "50003") continue;
          EXPECT_EQ(field(row, 6), "1") << row;
          EXPECT_NE(row.find("'text of 50003'"), std::string::npos) << row;
        }
      }
    }
  }
  // The part read (MAXREADSZ_ERRORLOG) begins right at the error line inside the cut line, or a
  // few characters in front of it: the error is read all the same.
  const std::string tail = error_50003 + real;
  for (bool utf16 : {true, false}) {
    for (long before : {0L, 3L}) {
      SCOPED_TRACE(std::to_string(before) + " characters of the cut line read, " +
                   (utf16 ? "UTF-16" : "8-bit"));
      const std::string text = start + at(30, "spid9") + "Starting up database 'sal" + tail;
      std::string bytes = utf16 ? "\xFF\xFE" : "";
      for (char ch : text) bytes += utf16 ? std::string(1, ch) + '\0' : std::string(1, ch);
      jmb_test::write_file(path_, bytes);
      const long part = (static_cast<long>(tail.size()) + before) * (utf16 ? 2 : 1);
      jut::set_env("MAXREADSZ_ERRORLOG", std::to_string(part));
      // The start line lies before the part: a window of hours, not since midnight.
      auto run = Scan("3", Stamp(60));
      jut::unset_env("MAXREADSZ_ERRORLOG");
      EXPECT_EQ(error_rows(run), (std::vector<std::string>{"9001/20", "50003/22"})) << run.out;
    }
  }
}

// Text of the look of a stamp inside a line the server wrote whole (a failed log-on's name, a
// client's RAISERROR text, the CHECKDB line's date) cuts no message, and a real error right
// behind a client's text that ends with an error line stays an error with its own message.
TEST_F(Jsverr, StampLikeTextKeepsTheLineWhole) {
  auto at = [&](int minutes_ago, const std::string& source) {
    return utc(At(minutes_ago), "%Y-%m-%d %H:%M:%S.00 ") + padded(source);
  };
  auto pair = [&](int minutes_ago, const std::string& source, const std::string& error,
                  const std::string& message) {
    return at(minutes_ago, source) + "Error: " + error + ".\r\n" + at(minutes_ago, source) +
           message + "\r\n";
  };
  const std::string start = at(120, "Server") + "Logging SQL Server messages in file 'x'.\r\n";
  const std::string real = pair(10, "spid52", "9001, Severity: 20, State: 1", "first real");
  const std::string reason =
      "'. Reason: Password did not match that for the login provided. [CLIENT: 10.0.0.9]";
  const std::string name_with_stamp = "x " + utc(At(20), "%Y-%m-%d %H:%M:%S.00") + " spid9s y";
  const std::string name_as_error_line = at(20, "Logon") + "Error: 18456, Severity: 14, State: 5.";
  const std::string checkdb =
      "CHECKDB for database 'Sales' finished without errors on " +
      utc(At(31), "%Y-%m-%d %H:%M:%S.347") +
      " (local time). This is an informational message only; no user action is required.";
  const std::string raiserror = "forged " + at(20, "spid53") + "Error: 9999, Severity: 25, State: 1.";
  const std::string log_full = "The transaction log for database Sales is full.";
  const struct {
    const char* name;
    std::string body;  // after the start line
    std::vector<std::string> rows;
    std::string message;  // of the row of the first error
  } cases[] = {
      {"a failed log-on's name holding a stamp",
       pair(30, "Logon", "18456, Severity: 14, State: 8",
            "Login failed for user '" + name_with_stamp + reason) + real,
       {"9001/20", "18456/14"}, "Login failed for user '" + name_with_stamp + reason},
      {"a failed log-on's name that is a whole error line",
       pair(30, "Logon", "18456, Severity: 14, State: 5",
            "Login failed for user '" + name_as_error_line + reason) + real,
       {"9001/20", "18456/14"}, "Login failed for user '" + name_as_error_line + reason},
      {"the CHECKDB line as a message",
       pair(30, "spid53", "50000, Severity: 16, State: 1", checkdb) + real,
       {"9001/20", "50000/16"}, checkdb},
      {"a client's text ending with an error line, a real error of its stamp behind it",
       pair(30, "spid53", "50000, Severity: 16, State: 1", raiserror) +
           pair(20, "spid53", "9002, Severity: 17, State: 2", log_full) + real,
       {"9001/20", "9002/17", "50000/16"}, raiserror},
      // Nothing behind the client's text: no message makes its end an error.
      {"a client's text ending with an error line, the log's last line",
       pair(30, "spid53", "50000, Severity: 16, State: 1", raiserror), {"50000/16"}, raiserror},
  };
  for (const auto& c : cases) {
    for (const char* version : {"", "jsv"}) {
      for (bool utf16 : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + ", COLL_VERSION '" + version + "', " +
                     (utf16 ? "UTF-16" : "8-bit"));
        // Failed log-ons are of severity 14.
        auto run = ScanText(start + c.body, utf16, version, "10");
        EXPECT_EQ(error_rows(run), c.rows) << run.out;
        ASSERT_FALSE(run.marked.empty());
        // The row's field keeps the message whole, its single quotes made double.
        std::string field_text = c.message;
        std::replace(field_text.begin(), field_text.end(), '\'', '"');
        EXPECT_NE(run.marked.back().find("'" + field_text + "'"), std::string::npos)
            << run.marked.back();
        for (const auto& row : run.marked) {
          if (field(row, 3) == "9002") {
            EXPECT_NE(row.find("'" + log_full + "'"), std::string::npos) << row;
          }
        }
      }
    }
  }
}

// The part read (MAXREADSZ_ERRORLOG) may begin at an error's message line, or inside the error
// line in front of it: the message is still no line of its own, whatever opens it.
TEST_F(Jsverr, AMessageAtTheStartOfThePartReadMakesNoRow) {
  // A message like a dump, and one like an error line (then the run of error-like lines that
  // the part's start cuts is told by reading further back).
  for (const char* message :
       {"create symptom dump severity=25", "Error: 9999, Severity: 25, State: 1."}) {
    const std::vector<Line> tail = {
        {40, "spid53", message},
        {30, "spid51", "Error: 9001, Severity: 20, State: 1."},
        {30, "spid51", "first real"},
    };
    std::vector<Line> lines = {
        {120, "Server", "Logging SQL Server messages in file 'errorlog'."},
        {40, "spid53", "Error: 50000, Severity: 16, State: 1."},
    };
    lines.insert(lines.end(), tail.begin(), tail.end());
    for (Encoding e : {Encoding::utf16_mark, Encoding::eight_bit}) {
      const long from_message =
          Write(tail, Encoding::eight_bit) * (e == Encoding::eight_bit ? 1 : 2);
      Write(lines, e);
      for (long into_error_line : {0, 20}) {
        SCOPED_TRACE(std::string(message) + ", encoding " + std::to_string(static_cast<int>(e)) +
                     ", " + std::to_string(into_error_line) + " bytes of the error line read");
        jut::set_env("MAXREADSZ_ERRORLOG", std::to_string(from_message + into_error_line));
        // The start line lies before the part: a window of hours, not since midnight.
        auto run = Scan("3", Stamp(60));
        jut::unset_env("MAXREADSZ_ERRORLOG");
        EXPECT_EQ(error_rows(run), std::vector<std::string>{"9001/20"}) << run.out.substr(0, 3000);
      }
    }
  }
  // The part begins inside a message that holds the look of a whole line (a dump's, an error
  // line's): the piece it cuts is no line of its own. A part that begins right at a real error
  // line still reads it.
  for (const char* looks_like :
       {"create symptom dump severity=25", "Error: 9999, Severity: 25, State: 1."}) {
    const std::string inner =
        utc(At(40), "%Y-%m-%d %H:%M:%S.00 ") + padded("spid53") + looks_like;
    const std::vector<Line> lines = {
        {120, "Server", "Logging SQL Server messages in file 'errorlog'."},
        {40, "spid53", "Error: 50000, Severity: 16, State: 1."},
        {40, "spid53", "padding " + inner},
        {30, "spid51", "Error: 9001, Severity: 20, State: 1."},
        {30, "spid51", "first real"},
    };
    const long from_inner = Write(lines, Encoding::eight_bit) -
                            static_cast<long>(jmb_test::read_file(path_).find(inner));
    const long from_real = Write({lines[3], lines[4]}, Encoding::eight_bit);
    for (Encoding e : {Encoding::utf16_mark, Encoding::eight_bit}) {
      Write(lines, e);
      for (long from : {from_inner, from_real}) {
        SCOPED_TRACE(std::string("a part of ") + std::to_string(from) +
                     " characters, a message like '" + looks_like + "', encoding " +
                     std::to_string(static_cast<int>(e)));
        jut::set_env("MAXREADSZ_ERRORLOG",
                     std::to_string(from * (e == Encoding::eight_bit ? 1 : 2)));
        auto run = Scan("3", Stamp(60));
        jut::unset_env("MAXREADSZ_ERRORLOG");
        EXPECT_EQ(error_rows(run), std::vector<std::string>{"9001/20"}) << run.out.substr(0, 3000);
      }
    }
  }
}

// The part read may begin anywhere around an error line of a UTF-16 log, on the second byte of
// the line end in front of it too (an odd MAXREADSZ_ERRORLOG): the part begins at the character
// that holds its first byte, every error line that lies wholly inside it has its row, and no
// message is read as an error of its own. So too while the server is writing a line and the
// log ends with one byte of it (a size of odd bytes).
TEST_F(Jsverr, EveryErrorWhollyInsideThePartHasItsRow) {
  std::vector<Line> lines = {{120, "Server", "Logging SQL Server messages in file 'errorlog'."}};
  for (int i = 0; i < 5; ++i) {
    lines.push_back({100 - i, "spid5" + std::to_string(i),
                     "Error: " + std::to_string(50000 + i) + ", Severity: 20, State: 1."});
    lines.push_back({100 - i, "spid5" + std::to_string(i),
                     i % 2 ? "Error: 9999, Severity: 25, State: 1." : "a message"});
  }
  const long whole = Write(lines, Encoding::utf16_mark);
  // Where each error line begins: after the mark, two bytes a character.
  std::vector<long> starts;
  for (int i = 0; i < 5; ++i) {
    const std::vector<Line> tail(lines.begin() + 1 + 2 * i, lines.end());
    starts.push_back(whole - 2 * (Write(tail, Encoding::eight_bit)));
  }
  for (bool writing : {false, true}) {
    Write(lines, Encoding::utf16_mark);
    // The first byte of the next line's first character.
    if (writing) jmb_test::write_file(path_, jmb_test::read_file(path_) + "2");
    const long size = whole + (writing ? 1 : 0);
    // While a line is written: an error after a message and one after a message that reads
    // like an error line.
    for (int i = 1; i < (writing ? 3 : 5); ++i) {
      for (long shift = -2; shift <= 4; ++shift) {
        const long part_start = starts[i] + shift;
        SCOPED_TRACE(std::string(writing ? "a line being written, " : "") + "the part begins " +
                     std::to_string(shift) + " bytes from error " + std::to_string(50000 + i));
        // Characters begin at even places, after the mark.
        const long character = part_start - part_start % 2;
        std::vector<std::string> expected;
        for (int j = 4; j >= 0; --j)
          if (starts[j] >= character) expected.push_back(std::to_string(50000 + j) + "/20");
        jut::set_env("MAXREADSZ_ERRORLOG", std::to_string(size - part_start));
        // The start line lies before the part: a window of hours, not since midnight.
        auto run = Scan("3", Stamp(150));
        jut::unset_env("MAXREADSZ_ERRORLOG");
        EXPECT_EQ(error_rows(run), expected) << run.out.substr(0, 3000);
        // The byte of the line being written is no character yet (it is said once).
        EXPECT_EQ(jmb_test::count_of(run.out, "URB0062W"),
                  jmb_test::count_of(run.out, " skipped at " + std::to_string(size - 1) + "."))
            << "no stray bytes were skipped: " << run.out.substr(0, 3000);
      }
    }
  }
}

// A roll-over whose old log ends with an error line: the server wrote that error's message as
// the new log's first line after its header, here a client's text that reads like an error line.
// It makes no row and hides neither the real error nor the start line after it; a real error
// or the start line there is still one. The headers are real servers' (Windows, Linux).
TEST_F(Jsverr, AnErrorsMessageOpeningTheLogMakesNoRowAndHidesNone) {
  path_ = jmb_test::make_dir("errlog_rolled") + "/errorlog";
  jut::set_env("COLL_ERRORLOG", path_);
  bool windows = true;
  // The five entries a server opens a log with: the version entry over four lines (on Windows
  // an empty line after them), then four of one line.
  auto header = [&windows](int minutes_ago) {
    std::vector<Line> h;
    if (windows) {
      h = {{minutes_ago, "Server", "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) "},
           {0, "", "\tSep 24 2019 13:48:23 "},
           {0, "", "\tCopyright (C) 2019 Microsoft Corporation"},
           {0, "", "\tDeveloper Edition (64-bit) on Windows Server 2019 Standard 10.0 <X64> "
                   "(Build 17763: ) (Hypervisor)"},
           {0, "", ""}};
    } else {
      h = {{minutes_ago, "Server",
            "Microsoft SQL Server 2019 (RTM-CU15) (KB5008996) - 15.0.4198.2 (X64) "},
           {0, "", "\tJan 12 2022 22:30:08 "},
           {0, "", "\tCopyright (C) 2019 Microsoft Corporation"},
           {0, "", "\tDeveloper Edition (64-bit) on Linux (Ubuntu 20.04.3 LTS) <X64>"}};
    }
    for (const char* text : {"UTC adjustment: 0:00", "(c) Microsoft Corporation.",
                             "All rights reserved.", "Server process ID is 4152."})
      h.push_back({minutes_ago, "Server", text});
    return h;
  };
  // What the server writes next at its start, the start line last.
  auto started = [&windows](int minutes_ago) {
    std::vector<Line> lines;
    if (windows) {
      lines = {{minutes_ago, "Server",
                "System Manufacturer: 'VMware, Inc.', System Model: 'VMware7,1'."},
               {minutes_ago, "Server", "Authentication mode is MIXED."},
               {minutes_ago, "Server",
                "Logging SQL Server messages in file 'C:\\Program Files\\Microsoft SQL "
                "Server\\MSSQL15.MSSQLSERVER\\MSSQL\\Log\\ERRORLOG'."}};
    } else {
      lines = {{minutes_ago, "Server",
                "Logging SQL Server messages in file '/var/opt/mssql/log/errorlog'."}};
    }
    return lines;
  };
  const Line ending = {90, "spid53", "Error: 50001, Severity: 20, State: 1."};
  const Line error_50010 = {100, "spid51", "Error: 50010, Severity: 20, State: 1."};
  const Line text_50010 = {100, "spid51", "text of 50010"};
  // The message of the old log's last error line, a client's text that reads like an error line.
  const Line forged = {85, "spid53", "Error: 50099, Severity: 25, State: 1."};
  const struct {
    const char* name;
    std::vector<Line> older_end;  // after the older log's header
    std::vector<Line> opening;    // the new log's lines after its header
    bool started;  // the start-up lines come right after the header, else after the opening
    std::vector<std::string> rows;
    const char* highest;
    std::vector<Line> oldest_end = {};  // after the header of the log before the older one
  } cases[] = {
      {"the old log ends with an error line", {error_50010, text_50010, ending}, {forged}, false,
       {"50060/20"}, " 20 20 "},
      {"the old log ends with an error's message",
       {error_50010, text_50010, ending, {90, "spid53", "its message"}},
       {{80, "spid55", "Error: 50070, Severity: 21, State: 1."}, {80, "spid55", "real"}}, true,
       {"50060/20", "50070/21"}, " 21 21 "},
      // The old log opens with the message of the log before it, right in front of its last
      // error line.
      {"two roll-overs in a row",
       {{95, "spid52", "Error: 50098, Severity: 25, State: 1."}, ending},
       {forged},
       false,
       {"50060/20"},
       " 20 20 ",
       {error_50010, text_50010, {100, "spid52", "Error: 50002, Severity: 20, State: 1."}}},
  };
  for (bool on_windows : {true, false}) {
    windows = on_windows;
    for (const auto& c : cases) {
      for (const char* version : {"", "jsv"}) {
        for (Encoding e : {Encoding::utf16_mark, Encoding::eight_bit}) {
          SCOPED_TRACE(std::string(windows ? "Windows" : "Linux") + ", " + c.name +
                       ", COLL_VERSION '" + version + "', encoding " +
                       std::to_string(static_cast<int>(e)));
          unlink((path_ + ".2").c_str());
          if (!c.oldest_end.empty()) {
            std::vector<Line> oldest = header(130);
            oldest.insert(oldest.end(), c.oldest_end.begin(), c.oldest_end.end());
            Write(oldest, e);
            ASSERT_EQ(rename(path_.c_str(), (path_ + ".2").c_str()), 0);
          }
          std::vector<Line> older = header(120);
          older.insert(older.end(), c.older_end.begin(), c.older_end.end());
          Write(older, e);
          ASSERT_EQ(rename(path_.c_str(), (path_ + ".1").c_str()), 0);
          std::vector<Line> current = header(85);
          const std::vector<Line> start = started(85);
          for (const auto* lines : c.started ? std::vector{&start, &c.opening}
                                             : std::vector{&c.opening, &start})
            current.insert(current.end(), lines->begin(), lines->end());
          current.push_back({70, "spid54", "Error: 50060, Severity: 20, State: 1."});
          current.push_back({70, "spid54", "text of 50060"});
          Write(current, e);
          if (version[0]) jut::set_env("COLL_VERSION", version);
          auto run = Scan("0", Stamp(150));
          jut::unset_env("COLL_VERSION");
          EXPECT_EQ(error_rows(run), c.rows) << run.out;
          ASSERT_FALSE(run.marked.empty());
          EXPECT_NE(run.marked[0].find(c.highest), std::string::npos) << run.marked[0];
          EXPECT_NE(run.marked[0].find(" '" + utc(At(85), "%Y/%m/%d %H:%M:%S") + "' "),
                    std::string::npos)
              << "the server's start: " << run.marked[0];
        }
      }
    }
  }
}

// A line's time is its second as written: the hundredths are cut, not rounded, so that a line
// gets the one time the agent's event table gives it.
TEST_F(Jsverr, HundredthsOfASecondAreCut) {
  const time_t at = At(30) - At(30) % 60 + 11;  // hh:mm:11
  const std::string when = utc(at, "%Y-%m-%d %H:%M:%S");
  jmb_test::write_file(path_, when + ".86 spid51      Error: 9002, Severity: 20, State: 2.\r\n" +
                                  when + ".86 spid51      The transaction log is full.\r\n");
  auto run = Scan("3", Stamp(60));
  ASSERT_EQ(run.marked.size(), 1u) << run.out;
  EXPECT_EQ(field(run.marked[0], 1), agent(at)) << run.marked[0];
}

// Stray bytes in a UTF-16 log (a line written in 8 bits, a torn write of one byte) put the
// lines after them out of step: the reader finds its step again at the next CR LF and loses
// at most the line that holds them, saying so.
TEST_F(Jsverr, StrayBytesInAUtf16LogLoseOnlyTheirLine) {
  auto utf16 = [](const std::string& text) {
    std::string out;
    for (char c : text) out += std::string(1, c) + '\0';
    return out;
  };
  auto lines_of = [&](int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
      std::string when = utc(At(200 - i), "%Y-%m-%d %H:%M:%S.00 ");
      text += when + "spid51      Error: " + std::to_string(i) + ", Severity: 20, State: 1.\r\n" +
              when + "spid51      Message " + std::to_string(i) + ".\r\n";
    }
    return text;
  };
  const std::string start = utc(At(300), "%Y-%m-%d %H:%M:%S.00 ") +
                            "Server      Logging SQL Server messages in file 'x'.\r\n";
  const struct {
    const char* name;
    std::string stray;
    size_t errors;  // found of the 80
  } cases[] = {
      {"one byte", "\x41", 80},
      {"a line of odd length in 8 bits",
       "2011-05-26 14:30:05.12 spid9       written in 8 bits.\r\n", 80},
      // A line cut off one byte into a character: the line after it, its stamp inside what is
      // read as one line, begins an entry of its own.
      {"a torn write", utf16("2011-05-26 14:30:05.12 spid9       cut sh") + "o", 80},
  };
  for (const auto& c : cases) {
    for (const char* mark : {"\xFF\xFE", ""}) {
      SCOPED_TRACE(std::string(c.name) + (mark[0] ? " after a mark" : " without a mark"));
      // 40 errors on either side: the log spans many of the reader's blocks.
      jmb_test::write_file(path_, mark + utf16(start + lines_of(0, 40)) + c.stray +
                                      utf16(lines_of(40, 40)));
      auto run = Scan("0", Stamp(400));
      std::set<std::string> errors;
      for (const auto& row : run.marked) errors.insert(field(row, 3));
      EXPECT_EQ(errors.size(), c.errors) << run.out.substr(0, 3000);
      EXPECT_EQ(errors.count("41") + errors.count("79") + errors.count("0"), 3u);
      EXPECT_NE(run.out.find("URB0062W"), std::string::npos) << run.out.substr(0, 3000);
    }
  }
}

// Without LANG or LC_ALL (a host that sets none runs the exit under the C locale, whose page
// is ASCII) a message keeps every character after a name the client chose: a UTF-16 log's
// text is UTF-8 already and kept whole; an 8-bit one has the characters the locale cannot read
// as U+FFFD.
TEST_F(Jsverr, AMessageIsNeverCutAtACharacterOutsideTheLocale) {
  std::vector<std::string> saved;
  for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"}) {
    auto value = jut::get_env(name);
    saved.push_back(value ? std::string(name) + "=" + *value : "");
    jut::unset_env(name);
  }
  const std::string message = "Login failed for user 'Jos\xC3\xA9'. Reason: Password did not match "
                              "that for the login provided. [CLIENT: 10.1.1.1]";
  std::vector<Line> lines = Typical();
  lines[2].text = message;
  const struct {
    Encoding encoding;
    const char* name;
  } cases[] = {{Encoding::utf16_mark, "Jos\xC3\xA9"}, {Encoding::eight_bit, "Jos\xEF\xBF\xBD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.encoding));
    if (c.encoding == Encoding::eight_bit) {
      Write(lines, c.encoding);
    } else {
      // The name's character as one UTF-16 unit, the rest as the writer makes it.
      std::string bytes = "\xFF\xFE";
      for (const Line& l : lines) {
        std::string text = utc(At(l.minutes_ago), "%Y-%m-%d %H:%M:%S.00 ") + padded(l.source) +
                           l.text + "\r\n";
        for (size_t i = 0; i < text.size(); ++i) {
          if (text.compare(i, 2, "\xC3\xA9") == 0) {
            bytes += std::string("\xE9\0", 2);
            ++i;
          } else {
            bytes += std::string(1, text[i]) + '\0';
          }
        }
      }
      jmb_test::write_file(path_, bytes);
    }
    auto run = Scan("0", Stamp(25));
    ASSERT_EQ(run.marked.size(), 2u) << run.out << run.err;
    const std::string& row = run.marked[1];
    EXPECT_NE(row.find(std::string("'Login failed for user \"") + c.name), std::string::npos)
        << row;
    EXPECT_NE(row.find("provided. [CLIENT: 10.1.1.1]' '"), std::string::npos) << row;
  }
  for (const std::string& s : saved)
    if (!s.empty()) jut::set_env(s.substr(0, s.find('=')), s.substr(s.find('=') + 1));
}

// A line of 2047 characters in a UTF-16 log is longer than a block of the reader (2048
// characters with its line end): the error before it and the server's start are still found,
// as in an 8-bit log.
TEST_F(Jsverr, ALineLongerThanABlockEndsNoReading) {
  // Date, time and the source's field: 35 characters in front of each text. The lines after
  // the long one hold 2047 characters with their line ends, so that a block begins where the
  // long line does.
  const std::vector<Line> lines = {
      {120, "Server", "Logging SQL Server messages in file 'errorlog'."},
      {50, "spid51", "Error: 9002, Severity: 21, State: 2."},
      {50, "spid51", "The transaction log is full."},
      {40, "spid52", "Error: 50000, Severity: 16, State: 1."},
      {40, "spid52", std::string(2047 - 35, 'm')},
      {30, "spid53", std::string(2047 - 35 - 2, 'x')},
  };
  for (Encoding e : {Encoding::utf16_mark, Encoding::eight_bit}) {
    SCOPED_TRACE(static_cast<int>(e));
    Write(lines, e);
    auto run = Scan("0", Stamp(60));
    ASSERT_EQ(run.marked.size(), 1u) << run.out.substr(0, 2000) << run.err;
    EXPECT_NE(run.marked[0].find(" 9002 21 21 2 spid51 'The transaction log is full.' '" +
                                 utc(At(120), "%Y/%m/%d %H:%M:%S") + "' "),
              std::string::npos)
        << run.marked[0];
  }
}

// A message longer than the reader reads whole (64 KB of the file) is passed over, said so,
// and still counts as one line: the message of the error in front of it, as far as it is read,
// never the error line after it, whose row it hides not.
TEST_F(Jsverr, AMessageLongerThanALineReadWholeIsStillOneLine) {
  const std::vector<Line> lines = {
      {120, "Server", "Logging SQL Server messages in file 'errorlog'."},
      {50, "spid51", "Error: 50001, Severity: 20, State: 1."},
      {50, "spid51", std::string(70 * 1024, 'm')},
      {40, "spid52", "Error: 50002, Severity: 20, State: 1."},
      {40, "spid52", "its message"},
  };
  for (const char* version : {"", "jsv"}) {
    for (Encoding e : {Encoding::utf16_mark, Encoding::eight_bit}) {
      SCOPED_TRACE(std::string("COLL_VERSION '") + version + "', encoding " +
                   std::to_string(static_cast<int>(e)));
      Write(lines, e);
      if (version[0]) jut::set_env("COLL_VERSION", version);
      auto run = Scan("0", Stamp(60));
      jut::unset_env("COLL_VERSION");
      ASSERT_EQ(error_rows(run), (std::vector<std::string>{"50002/20", "50001/20"}))
          << run.out.substr(0, 2000);
      EXPECT_GE(jmb_test::count_of(run.out, "URB0060W"), 1) << run.out.substr(0, 2000);
      EXPECT_NE(run.marked[0].find(" spid52 'its message' "), std::string::npos)
          << run.marked[0];
      EXPECT_NE(run.marked[1].find(" spid51 'mmmmmmmm"), std::string::npos)
          << run.marked[1].substr(0, 200);
    }
  }
}

TEST_F(Jsverr, AtMostTwoHundredRows) {
  std::vector<Line> lines = {{300, "Server", "Logging SQL Server messages in file 'errorlog'."}};
  for (int i = 0; i < 201; ++i) {
    lines.push_back({250 - i, "spid80", "Error: " + std::to_string(i) + ", Severity: 21, State: 1."});
    lines.push_back({250 - i, "spid80", "message " + std::to_string(i)});
  }
  Write(lines);
  auto run = Scan("0", Stamp(0));
  ASSERT_EQ(run.marked.size(), 200u);
  // Total counts every line; the oldest line is the one left out.
  EXPECT_NE(run.marked[199].find(" 201 199 "), std::string::npos) << run.marked[199];
  EXPECT_NE(run.marked[199].find("'message 1'"), std::string::npos) << run.marked[199];
}

// An error log named by hand that is a FIFO nobody writes to, a device or a directory is no
// log: the summary row is that of a missing log, at once (a FIFO is never waited on).
TEST_F(Jsverr, ALogThatIsNoRegularFileReadsAsAMissingOne) {
  // The summary rows of the runs, each since its own midnight, are alike on one day only.
  FarFromMidnight();
  jut::set_env("COLL_ERRORLOG", dir_ + "/missing");
  auto missing = Scan("0", Stamp(0));
  ASSERT_EQ(missing.marked.size(), 1u) << missing.out << missing.err;
  EXPECT_NE(missing.marked[0].find("' -1 "), std::string::npos) << missing.marked[0];
  jmb_test::IdleFifo fifo(dir_ + "/fifo");
  // An older generation that ends with an error line makes jsverr look for that error's message
  // at the log's first line after its header: the log is still not opened.
  Write({{120, "Server", "Logging SQL Server messages in file 'errorlog'."},
         {30, "spid51", "Error: 9001, Severity: 20, State: 1."}},
        Encoding::eight_bit);
  ASSERT_EQ(rename(path_.c_str(), (fifo.path() + ".1").c_str()), 0);
  for (const std::string& path : {fifo.path(), std::string("/dev/null"), dir_}) {
    SCOPED_TRACE(path);
    jut::set_env("COLL_ERRORLOG", path);
    auto run = Scan("0", Stamp(0));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.marked, missing.marked) << run.err;
  }
  EXPECT_FALSE(fifo.Released()) << "the error log's FIFO was opened and waited on";
}

// A log as a server in a zone of a fixed offset writes it: its header naming the zone
// ("UTC adjustment"), then the lines, each stamped minutes ago by the server's clock.
std::string zoned_log(time_t now, const zone_test::ServerZone& zone,
                      const std::vector<Line>& lines) {
  auto stamp = [&](int minutes_ago) {
    return zone_test::digits_in(now - minutes_ago * 60, zone.offset, "%Y-%m-%d %H:%M:%S.00 ");
  };
  const int start = lines.empty() ? 0 : lines.front().minutes_ago;
  std::string text =
      stamp(start) + padded("Server") +
      "Microsoft SQL Server 2019 (RTM-CU15) - 15.0.4198.2 (X64) \r\n" +
      "\tJan 12 2022 22:30:08 \r\n\tCopyright (C) 2019 Microsoft Corporation\r\n"
      "\tDeveloper Edition (64-bit) on Linux (Ubuntu 20.04.3 LTS) <X64>\r\n";
  for (const char* entry : {"UTC adjustment: ", "(c) Microsoft Corporation.",
                            "All rights reserved.", "Server process ID is 4152."})
    text += stamp(start) + padded("Server") + entry +
            (entry[0] == 'U' ? std::string(zone.header) : "") + "\r\n";
  for (const Line& l : lines) text += stamp(l.minutes_ago) + padded(l.source) + l.text + "\r\n";
  return text;
}

// The log's bytes in UTF-16LE after its mark, as a server on Windows or Linux writes it.
std::string utf16_with_mark(const std::string& text) {
  std::string bytes = "\xFF\xFE";
  for (char c : text) bytes += std::string(1, c) + '\0';
  return bytes;
}

// A server's log read on a host of another zone (a container keeps UTC whatever its host's
// zone; a server on another host keeps its own): the stamps are the server's clock in the zone
// the log's header names. An error of a minute ago is a minute old, lies in the last hour's
// window, is new to the sample after the one two minutes ago and to no later one, and its time
// and the server's start keep the server's digits.
TEST_F(Jsverr, StampsAreReadInTheZoneTheLogsHeaderNames) {
  for (const char* host : zone_test::kHostZones) {
    for (const zone_test::ServerZone& server : zone_test::kServerZones) {
      SCOPED_TRACE(std::string("host in ") + host + ", log of UTC adjustment " + server.header);
      zone_test::ZoneGuard zone(host);
      now_ = time(nullptr);
      jmb_test::write_file(
          path_, utf16_with_mark(zoned_log(now_, server,
                                           {{30, "Server",
                                             "Logging SQL Server messages in file 'errorlog'."},
                                            {1, "spid51", "Error: 50000, Severity: 20, State: 1."},
                                            {1, "spid51", "boom"}})));
      // The collector stamps its samples with the host's local time.
      auto sample = Scan("1", zone_test::local_digits(At(2), "%Y%m%d%H%M%S00"));
      ASSERT_EQ(error_rows(sample), std::vector<std::string>{"50000/20"}) << sample.out;
      const std::string& row = sample.marked[0];
      EXPECT_EQ(field(row, 2), "1") << "its age in minutes: " << row;
      EXPECT_EQ(field(row, 15), "1") << "new since the previous sample: " << row;
      EXPECT_EQ(field(row, 1), "1" + zone_test::digits_in(At(1), server.offset, "%y%m%d%H%M%S000"))
          << "its time as the server's clock shows it: " << row;
      EXPECT_EQ(field(row, 9) + " " + field(row, 10),
                "'" + zone_test::digits_in(At(30), server.offset, "%Y/%m/%d %H:%M:%S") + "'")
          << "the server's start as its clock shows it: " << row;
      auto next = Scan("1", zone_test::local_digits(now_, "%Y%m%d%H%M%S00"));
      ASSERT_EQ(next.marked.size(), 1u) << next.out;
      EXPECT_EQ(field(next.marked[0], 15), "0")
          << "new to the next sample again: " << next.marked[0];
    }
  }
}

// Host and server in one zone whose clock fell back an hour 30 minutes ago (a zone compiled
// now): the previous sample was 10 minutes before the change, two errors came in the hour
// before the change and two after it, in the repeated hour. Each error is as old as it is,
// new once: to the sample after the change and to no later one.
TEST_F(Jsverr, ErrorsAcrossAFallBackAreNewOnce) {
  now_ = time(nullptr);
  const time_t change = now_ - 30 * 60;
  zone_test::ZoneGuard zone(zone_test::fall_back_zone(-4 * 3600, change));
  auto wall = [](time_t t) { return zone_test::local_digits(t, "%Y-%m-%d %H:%M:%S.00 "); };
  auto error = [&](time_t t, int id) {
    return wall(t) + padded("spid51") + "Error: " + std::to_string(id) +
           ", Severity: 20, State: 1.\r\n" + wall(t) + padded("spid51") + "text\r\n";
  };
  // The header names the offset of the log's start, before the change.
  std::string text = zoned_log(change - 90 * 60, {"-4:00", -4 * 3600},
                               {{0, "Server", "Logging SQL Server messages in file 'errorlog'."}});
  text += error(change - 20 * 60, 1) + error(change - 5 * 60, 2) + error(change + 5 * 60, 3) +
          error(now_ - 60, 4);
  jmb_test::write_file(path_, utf16_with_mark(text));
  auto sample = Scan("0", zone_test::local_digits(change - 10 * 60, "%Y%m%d%H%M%S00"));
  ASSERT_EQ(error_rows(sample),
            (std::vector<std::string>{"4/20", "3/20", "2/20", "1/20"}))
      << sample.out;
  std::vector<std::string> ages;
  for (const auto& row : sample.marked) ages.push_back(field(row, 2));
  EXPECT_EQ(ages, (std::vector<std::string>{"1", "25", "35", "50"})) << sample.out;
  EXPECT_EQ(field(sample.marked[0], 15), "3") << "the three errors since the previous sample";
  auto next = Scan("0", zone_test::local_digits(now_, "%Y%m%d%H%M%S00"));
  ASSERT_FALSE(next.marked.empty()) << next.out;
  EXPECT_EQ(field(next.marked[0], 15), "0") << "none new to the sample after: " << next.marked[0];
}

// The suite's set-up (tds_state_clean) empties the build's state directory, also while a test
// program runs by hand beside it; a run's rows reach the test all the same, its output never
// read back from there. Here the output's folder there is a file.
TEST_F(Jsverr, ARunsRowsReachTheTestWhateverTheStateDirectoryHolds) {
  const std::string state = jmb_test::make_dir("taken_state");
  jmb_test::write_file(state + "/exits-output", "");
  const auto saved = jut::get_env("JMB_TDS_STATE");
  jut::set_env("JMB_TDS_STATE", state);
  Write(Typical());
  auto run = Scan("0", Stamp(25));
  if (saved)
    jut::set_env("JMB_TDS_STATE", *saved);
  else
    jut::unset_env("JMB_TDS_STATE");
  EXPECT_EQ(error_rows(run), (std::vector<std::string>{"DUMP/17", "18456/20"}))
      << "status " << run.status << ": " << run.out << run.err;
}

// Asked for its usage it reads no log: one line, exit 0.
TEST_F(Jsverr, HelpPrintsTheUsageAndReadsNothing) {
  Write(Typical());
  for (const char* word : {"--help", "-h"}) {
    auto run = run_exit("jsverr", {word});
    EXPECT_EQ(run.status, 0) << word;
    EXPECT_EQ(run.out.rfind("usage: jsverr W2 W3 W4 W5 WINDOW STAMP", 0), 0u) << word << run.out;
    EXPECT_TRUE(run.marked.empty()) << word << run.out;
  }
}

}  // namespace
