// The time-window scan over generated logs whose lines all take 256 bytes, so that each
// 2048-byte chunk from the end holds known lines: with n lines, chunk j (from the end) reads
// lines n-7j to n-7j+6 after discarding the one in front, and the stretch in front of the
// last full chunk is read from the start of the file.
#include <gtest/gtest.h>

#include "errorlog_fixture.h"
#include "jsverror_parse.h"

namespace {

using namespace jsv::errorlog;
using errorlog_test::Form;

constexpr const char* kWhen = "2011-05-26 14:30:05.12";

// One line of exactly 256 bytes in the form (128 characters in UTF-16).
std::string fixed(Form form, const std::string& text, const std::string& when = kWhen,
                  const std::string& source = "spid12") {
  size_t chars = form == Form::utf8 ? 256 : 128;
  std::string l = when + " " + source + " " + text;
  return l + std::string(chars - 2 - l.size(), ' ') + "\r\n";
}

// What goes on each line of a log: header lines, fillers, error pairs, symptom dumps.
struct Entry {
  int line;             // the entry's first line
  // ForgedDump, ForgedError: a line whose text opens like a dump or an error line (a client's
  // message).
  enum { Error, ErrorLineOnly, Symptom, StackDump, Time, Undated, ForgedDump, ForgedError } kind;
  long id = 0;          // error number
  int severity = 20;
  std::string when = kWhen;
};

std::string build(Form form, int lines, const std::vector<Entry>& entries,
                  const std::string& filler_when = kWhen) {
  std::vector<std::string> out;
  for (int k = 0; k < lines; ++k)
    out.push_back(fixed(form, k < 5 ? "Header line" : "Filler " + std::to_string(k),
                        filler_when, k < 5 ? "Server" : "spid12"));
  for (const Entry& e : entries) {
    std::string id = std::to_string(e.id);
    switch (e.kind) {
      case Entry::Error:
        out[e.line + 1] = fixed(form, "Message of " + id, e.when);
        [[fallthrough]];
      case Entry::ErrorLineOnly:
        out[e.line] = fixed(form, "Error: " + id + ", Severity: " + std::to_string(e.severity) +
                                      ", State: 1.", e.when);
        break;
      case Entry::Symptom:
        out[e.line] = fixed(form, "create symptom dump severity=24 of " + id, e.when);
        break;
      case Entry::ForgedDump:
        out[e.line] = fixed(form, "create symptom dump severity=25", e.when);
        break;
      case Entry::ForgedError:
        out[e.line] = fixed(form, "Error: 9999, Severity: 25, State: 1.", e.when);
        break;
      case Entry::StackDump:
        out[e.line] = fixed(form, "**Stack Dump being sent to dump" + id, e.when, "spid99");
        break;
      case Entry::Time:
        out[e.line] = fixed(form, "Filler at a time", e.when);
        break;
      case Entry::Undated: {
        // A continuation line of a multi-line entry: a tab, no date and time.
        std::string l = "\tcontinued";
        size_t chars = form == Form::utf8 ? 256 : 128;
        out[e.line] = l + std::string(chars - 2 - l.size(), ' ') + "\r\n";
        break;
      }
    }
  }
  std::string text;
  for (const auto& l : out) text += l;
  return text;
}

Entry error_at(int line, long id, int severity = 20) { return {line, Entry::Error, id, severity}; }

// Eight errors: chunk 1 holds 7 and 8, chunk 2 5 and 6, chunk 3 4, chunk 4 2 and 3, chunk 5 1.
const std::vector<Entry> kEight = {error_at(6, 1),  error_at(13, 2), error_at(16, 3),
                                   error_at(20, 4), error_at(27, 5), error_at(30, 6),
                                   error_at(34, 7), error_at(37, 8)};

struct ScanCase {
  const char* name;
  int lines;
  std::vector<Entry> entries;
  int limit;
  int min_severity;
  std::string events;  // error numbers queued, in order
  int result;
  time_t earliest = kAnyTime;
};

TEST(ErrorLogTimeParser, WhichEventsInWhatOrder) {
  // These logs name no zone: their stamps are the host's local time.
  struct tm noon_digits {};
  noon_digits.tm_year = 111;
  noon_digits.tm_mon = 4;
  noon_digits.tm_mday = 26;
  noon_digits.tm_hour = 12;
  noon_digits.tm_isdst = -1;
  const time_t noon = mktime(&noon_digits);
  auto at = [](const char* time) { return std::string("2011-05-26 ") + time; };
  const ScanCase cases[] = {
      {"limit 5 of 8: newest chunks first, file order within a chunk", 40, kEight, 5, 17,
       "7 8 5 6 4", 0},
      {"limit 0 is never reached", 40, kEight, 0, 17, "7 8 5 6 4 2 3 1", 1},
      {"limit 1 counts nothing", 40, kEight, 1, 17, "7 8 5 6 4 2 3 1", 1},
      {"limit 8 reached at the last", 40, kEight, 8, 17, "7 8 5 6 4 2 3 1", 0},
      {"a severity equal to the minimum makes no event", 20,
       {error_at(6, 1, 17), error_at(9, 2, 18), error_at(12, 3, 16)}, 0, 17, "2", 1},
      {"an error line at a chunk's end takes its text from the next chunk", 40,
       {error_at(32, 9)}, 0, 17, "9", 1},
      {"an error's text line first in a chunk, opening like a dump, makes no event", 40,
       {Entry{32, Entry::ErrorLineOnly, 3, 16}, Entry{33, Entry::ForgedDump}}, 0, 17, "", 1},
      {"an error's text line first in a chunk, opening like an error line, makes no event", 40,
       {Entry{32, Entry::ErrorLineOnly, 3, 16}, Entry{33, Entry::ForgedError}}, 0, 17, "", 1},
      {"a log shorter than a chunk is scanned from its start", 7, {error_at(5, 3)}, 0, 17, "3",
       1},
      {"a header of a log shorter than a chunk is read as lines", 5, {}, 0, 17, "", 1},
      {"an error line ending the log makes no event and the older lines are still scanned", 40,
       {error_at(6, 1), Entry{39, Entry::ErrorLineOnly, 2}},
       0, 17, "1", 1},
      {"undated lines, first in a chunk, neither end the scan nor make events", 40,
       {error_at(6, 1), error_at(13, 2), error_at(27, 5), Entry{32, Entry::Undated},
        Entry{33, Entry::Undated}, Entry{34, Entry::Undated}, Entry{35, Entry::Undated},
        Entry{36, Entry::Undated}, Entry{37, Entry::Undated}, error_at(38, 9)},
       0, 17, "9 5 2 1", 1},
      {"lines not later than the earliest time end the scan after their chunk", 40,
       {{20, Entry::Error, 4, 20, at("11:59:00.00")}, {27, Entry::Error, 5, 20, at("12:00:00.00")},
        {30, Entry::Time, 0, 20, at("11:00:00.00")}, {31, Entry::Error, 6, 20, at("12:00:01.00")},
        {34, Entry::Error, 7, 20, at("13:00:00.00")}},
       0, 17, "7 6", 0, noon},
  };
  for (Form form : errorlog_test::kForms) {
    for (const ScanCase& c : cases) {
      SCOPED_TRACE(std::string(errorlog_test::form_name(form)) + ": " + c.name);
      std::string dir = jmb_test::make_dir("scan");
      errorlog_test::LogFile log(dir + "/errorlog", form);
      // Fillers are later than any earliest time but the one case's.
      log.Write(build(form, c.lines, c.entries, at("13:30:00.00")));
      EventQueue queue;
      int counter = 0;
      int result = ErrorLogTimeParser(c.earliest, c.min_severity, nullptr, log.path(), c.limit,
                                      &counter, queue);
      EXPECT_EQ(errorlog_test::ids(queue.Snapshot()), c.events);
      EXPECT_EQ(result, c.result);
    }
  }
}

TEST(ErrorLogTimeParser, EventsCarryTheTextLineAndTheErrorLinesTime) {
  std::string dir = jmb_test::make_dir("scan_text");
  errorlog_test::LogFile log(dir + "/errorlog", Form::utf16_mark);
  log.Write(errorlog_test::header() +
            errorlog_test::error_pair("2011-05-26 14:30:05.12", 18456, 20, 8, "Logon",
                                      "Login failed for user 'sa'."));
  EventQueue queue;
  int counter = 0;
  EXPECT_EQ(ErrorLogTimeParser(kAnyTime, 17, nullptr, log.path(), 0, &counter, queue), 1);
  auto events = queue.Snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::string(events[0].msgtime, 16), "1110526143005000");
  EXPECT_EQ(errorlog_test::text_of(events[0]), "Login failed for user 'sa'.\r\n");
  EXPECT_EQ(std::string(events[0].errspid, 5), "Logon");
  EXPECT_EQ(events[0].severity, 20);
  EXPECT_EQ(events[0].sqlstate, 8);
  EXPECT_EQ(counter, 1);
}

TEST(ErrorLogTimeParser, SymptomDumpsAreCompletedByTheirStackDumpLine) {
  using errorlog_test::line;
  for (Form form : errorlog_test::kForms) {
    SCOPED_TRACE(errorlog_test::form_name(form));
    std::string dir = jmb_test::make_dir("scan_dump");
    errorlog_test::LogFile log(dir + "/errorlog", form);
    log.Write(errorlog_test::header() + line(kWhen, "spid5", "create symptom dump severity=24") +
              line(kWhen, "spid5", "one") + line(kWhen, "spid5", "two") +
              line("2011-05-26 14:31:00.00", "spid99", "**Stack Dump being sent to dump1") +
              errorlog_test::error_pair(kWhen, 2, 20, 1, "spid6", "after the dump"));
    EventQueue queue;
    int counter = 0;
    EXPECT_EQ(ErrorLogTimeParser(kAnyTime, 17, nullptr, log.path(), 0, &counter, queue), 1);
    auto events = queue.Snapshot();
    ASSERT_EQ(errorlog_test::ids(events), "0 2") << "the line after the dump is read as usual";
    const ErrorLogEvent& dump = events[0];
    EXPECT_EQ(dump.severity, 24);
    EXPECT_EQ(dump.sqlstate, 0);
    EXPECT_EQ(std::string(dump.msgtime, 16), "1110526143005000") << "the symptom line's time";
    EXPECT_EQ(std::string(dump.errspid, 7), "spid99 ") << "the stack-dump line's source";
    EXPECT_EQ(errorlog_test::text_of(dump),
              "create symptom dump severity=24\r\n.**Stack Dump being sent to dump1\r\n");
    EXPECT_EQ(counter, 2);
  }
}

TEST(ErrorLogTimeParser, SymptomSeverityIsSeventeenWithoutOneOrForZero) {
  struct Case {
    const char* text;
    int severity;
  } cases[] = {{"create symptom dump severity=24", 24},
               {"create symptom dump severity=0", 17},
               {"create symptom dump", 17},
               {"create symptom dump severity=x", 17}};
  for (const Case& c : cases) {
    std::string dir = jmb_test::make_dir("scan_sev");
    errorlog_test::LogFile log(dir + "/errorlog", Form::utf8);
    log.Write(errorlog_test::header() + errorlog_test::line(kWhen, "spid5", c.text));
    EventQueue queue;
    int counter = 0;
    ErrorLogTimeParser(kAnyTime, 17, nullptr, log.path(), 0, &counter, queue);
    auto events = queue.Snapshot();
    ASSERT_EQ(events.size(), 1u) << c.text;
    EXPECT_EQ(events[0].severity, c.severity) << c.text;
  }
}

// The start-up scan's walk over the generations: the counter runs on, the result tells the
// caller whether to go on with the next older log.
TEST(ErrorLogTimeParser, ResultsAcrossGenerations) {
  std::string dir = jmb_test::make_dir("scan_gen");
  errorlog_test::LogFile current(dir + "/errorlog", Form::utf16_mark);
  errorlog_test::LogFile older(dir + "/errorlog.1", Form::utf16_mark);
  current.Write(build(Form::utf16_mark, 20, {error_at(6, 11), error_at(12, 12)}));
  // The older log's 23 lies in its last chunk, 21 and 22 in the one before.
  older.Write(build(Form::utf16_mark, 20, {error_at(6, 21), error_at(9, 22), error_at(14, 23)}));
  EventQueue queue;
  int counter = 0;
  EXPECT_EQ(ErrorLogTimeParser(kAnyTime, 17, nullptr, current.path(), 4, &counter, queue), 1);
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(ErrorLogTimeParser(kAnyTime, 17, nullptr, older.path(), 4, &counter, queue), 0);
  EXPECT_EQ(counter, 4);
  EXPECT_EQ(errorlog_test::ids(queue.Snapshot()), "11 12 23 21");
  EXPECT_EQ(ErrorLogTimeParser(kAnyTime, 17, nullptr, dir + "/errorlog.2", 4, &counter, queue),
            2);
}

// The older log ends with an error line: the first line after this log's header is its
// message (here one that reads like an error line), also where the next chunk's first line
// looks back at it, and the real error after it is read.
TEST(ErrorLogTimeParser, TheOlderLogsLastErrorsMessageOpensTheLog) {
  for (Form form : {Form::utf16_mark, Form::utf8}) {
    // 8 lines: one chunk; 20: the real error opens the chunk in front of the last one.
    for (int lines : {8, 20}) {
      SCOPED_TRACE(std::string(errorlog_test::form_name(form)) + ", " + std::to_string(lines) +
                   " lines");
      std::string dir = jmb_test::make_dir("scan_next");
      errorlog_test::LogFile older(dir + "/errorlog.1", form);
      older.Write(build(form, 8, {Entry{7, Entry::ErrorLineOnly, 1}}));
      errorlog_test::LogFile log(dir + "/errorlog", form);
      log.Write(build(form, lines, {Entry{5, Entry::ForgedError}, error_at(6, 60)}));
      EventQueue queue;
      int counter = 0;
      ErrorLogTimeParser(kAnyTime, 17, nullptr, log.path(), 0, &counter, queue, nullptr,
                         {older.path(), ""});
      EXPECT_EQ(errorlog_test::ids(queue.Snapshot()), "60");
    }
  }
}

TEST(ErrorLogTimeParser, StateFileGetsTheLastLinesTimeAndTheSize) {
  for (int lines : {20, 6}) {
    SCOPED_TRACE(lines < 8 ? "a log shorter than a chunk" : "a longer log");
    std::string dir = jmb_test::make_dir("scan_state");
    errorlog_test::LogFile log(dir + "/errorlog", Form::utf16_mark);
    log.Write(build(Form::utf16_mark, lines - 1, {}) +
              errorlog_test::line("2011-05-26 15:00:00.50", "spid7", "last"));
    std::string state = dir + "/state";
    EventQueue queue;
    int counter = 0;
    ErrorLogTimeParser(kAnyTime, 17, &state, log.path(), 0, &counter, queue);
    EXPECT_EQ(jmb_test::read_file(state),
              errorlog_test::state_bytes("2011-05-26 15:00:00.50 " + std::to_string(log.Size()) +
                                         errorlog_test::mark_of(log.path(), log.Size()) + "\n"));
  }
}

TEST(ErrorLogTimeParser, AMissingLogIsResultTwo) {
  EventQueue queue;
  int counter = 0;
  EXPECT_EQ(ErrorLogTimeParser(kAnyTime, 17, nullptr, jmb_test::scratch_dir() + "/none", 0,
                               &counter, queue),
            2);
}

TEST(ErrorLogTimeParser, ARollOverEndsTheScan) {
  std::string dir = jmb_test::make_dir("scan_halt");
  errorlog_test::LogFile log(dir + "/errorlog", Form::utf8);
  log.Write(build(Form::utf8, 40, kEight));
  ParserFlags flags;
  flags.rollover_in_progress.store(true);
  EventQueue queue;
  int counter = 0;
  EXPECT_EQ(ErrorLogTimeParser(kAnyTime, 17, nullptr, log.path(), 0, &counter, queue, &flags),
            1);
  EXPECT_EQ(queue.Size(), 0u);
}

}  // namespace
