// The process file: one table of files with their messages and result; the records a file
// gives; the windows of a process on a fixed week (2040-01-02 is a Monday); the image that
// "D-STATUS" sends; and the join of the settings with the collector process at start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "coll_time.h"
#include "ctl_support.h"
#include "distrib.h"
#include "jcore.h"
#include "jmbencry.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "jut.h"
#include "scratch.h"

namespace {

using coll_test::CtlFiles;

const std::string kCollector = "process collector;\ntype local;\ninterval 60;\n";

struct ProcCase {
  const char* name;
  std::string file;
  int result;
  std::vector<std::string> messages;      // each must be in the log
  std::vector<std::string> not_messages;  // none may be
};

// Shown by its name when a case fails.
void PrintTo(const ProcCase& c, std::ostream* out) { *out << c.name; }

const ProcCase kProcCases[] = {
    {"SmallestFile", kCollector + "end;\n", 0,
     {"PPC0745I", "-- Starting parse of PROCESS.CTL -- Time = ", "PPC1205I",
      "--  Process Parsing ended at "},
     {"E ("}},
    {"ClassOutOfRange", kCollector + "class 51;\nend;\n", 1,
     {"PPC1010E", "Class exceeds range", "PPC1210E", "Parsing ended with errors"}, {}},
    {"ClassTwiceWarns", kCollector + "class 3;\nclass 3;\nend;\n", 0,
     {"PPC1015W", "Warning - Class repeditively specified"}, {"E ("}},
    {"IntervalOfFiveCharacters", "process collector;\ntype local;\ninterval 12345;\nend;\n", 1,
     {"PPC1085E", "Invalid interval length (5)"}, {}},
    {"IntervalTwice", kCollector + "interval 5;\nend;\n", 1, {"PPC1080E", "Duplicate interval"}, {}},
    {"ContinuousOnlyAtTheCollector",
     kCollector + "process evx;\ninterval 1;\ncontinuous Y;\nend;\n", 1,
     {"PPC1160E", "Continuous is valid only at the collector"}, {}},
    {"ContinuousYesOrNo", kCollector + "continuous maybe;\nend;\n", 1,
     {"PPC1165E", "Continuous is not YES/NO"}, {}},
    {"LowerCaseSpellingIsUnknown", kCollector + "saturday_start 0800;\nend;\n", 1,
     {"PPC0780E", "Unknown keyword (saturday_start)", "Parsing ended with errors"}, {}},
    {"UpperCaseSpellingIsKnown", kCollector + "SATURDAY_START 0800;\nSATURDAY_END 0900;\nEND;\n", 0,
     {}, {"E ("}},
    {"FirstStatementMustBeProcess", "type local;\n" + kCollector + "end;\n", 1,
     {"PPC0890E", "First word must be 'process'"}, {}},
    {"DuplicateProcessNameAnswersAtOnce", kCollector + "process collector;\nend;\n", 1,
     {"PPC0950E", "Duplicate process name: collector"}, {"Process Parsing ended"}},
    {"NameOfTwentyFiveCharacters", "process " + std::string(25, 'p') + ";\n", 1,
     {"PPC0945E", "Process name exceeeds 24 characters"}, {}},
    {"ProcessWithoutName", "process;\n", 1, {"PPC0940E", "No Process name supplied"}, {}},
    {"NoInterval", "process collector;\ntype local;\nend;\n", 1,
     {"PPC0915E", "No Process interval specified"}, {}},
    {"CollectorWithoutType", "process collector;\ninterval 5;\nend;\n", 1,
     {"PPC0900E", "No Process type specified"}, {}},
    {"SqlNetIsOneValueAndNeedsAServer", "process collector;\ntype sql*net;\ninterval 5;\nend;\n", 1,
     {"PPC0920E", "Server_id required for sql*net"}, {"PPC0995E", "PPC1000E"}},
    {"SqlNetWithServer", "process collector;\ntype SQL*NET;\nserver_id srv;\ninterval 5;\nend;\n",
     0, {}, {"E ("}},
    {"UnrecognizedTypeNamesTheWord", "process collector;\ntype remote;\ninterval 5;\nend;\n", 1,
     {"PPC1000E", "Unrecognized type:remote\n"}, {}},
    {"TypeIsDecidedByItsFirstCharacters",
     "process collector;\ntype localhost;\ninterval 5;\nend;\n", 0, {}, {"E ("}},
    {"TypeTwice", kCollector + "type dial;\nend;\n", 1,
     {"PPC0995E", "Duplicate type specification"}, {}},
    {"PasswordWithABlankIsTwoValues", kCollector + "password ab cd;\nend;\n", 1,
     {"PPC1105E", "Duplicate password specification"}, {}},
    {"LogonTwice", kCollector + "logon_id a;\nlogon_id b;\nend;\n", 1,
     {"PPC1115E", "Duplicate logon_id specification"}, {}},
    {"LogonOf256IsTooLong", kCollector + "logon_id " + std::string(256, 'l') + ";\nend;\n", 1,
     {"PPC1120E", "Excessive length for logon_id"}, {}},
    {"LogonOf255Fits", kCollector + "logon_id " + std::string(255, 'l') + ";\nend;\n", 0, {},
     {"E ("}},
    {"PasswordOf101IsTooLong", kCollector + "password " + std::string(101, 'p') + ";\nend;\n", 1,
     {"PPC1110E", "Excessive length for password"}, {}},
    {"ServerOf256IsTooLong", kCollector + "server_id " + std::string(256, 's') + ";\nend;\n", 1,
     {"PPC1100E", "Excessive length for server_id"}, {}},
    {"MachineIdOf65", kCollector + "machine_id " + std::string(65, 'm') + ";\nend;\n", 1,
     {"PPC1125E", "Excessive length for Machine_id"}, {}},
    {"HolidayIsOneValue", kCollector + "holiday 2040/12/25 2041/01/01;\nend;\n", 0, {}, {"E ("}},
    {"HolidayInThePastWarns", kCollector + "holiday 2001/01/01;\nend;\n", 0,
     {"PPC0980W", "Comment: Holiday is in the past"}, {"E ("}},
    {"HolidayWithoutSlashes", kCollector + "holiday 20401225;\nend;\n", 1,
     {"PPC0970E", "Invalid holiday date format (YYYY/MM/DD) "}, {}},
    {"HolidayWithShortYear", kCollector + "holiday 40/12/2025;\nend;\n", 1,
     {"PPC0970E"}, {}},
    {"HolidayWhoseYearIsNotOneWordOfFour", kCollector + "holiday 20 0/12/25;\nend;\n", 1,
     {"PPC0975E", "Invalid holiday date length (10)"}, {}},
    {"SaturdayStartTwice", kCollector + "Saturday_start 0800;\nSaturday_start 0900;\nend;\n", 1,
     {"PPC1060E", "Duplicate saturday_start specification"}, {}},
    {"MonFriStartTwice", kCollector + "Mon_Fri_start 0800;\nMon_Fri_start 0900;\nend;\n", 1,
     {"PPC1020E", "Duplicate mon_fri_start specification"}, {}},
    {"SundayStartTwiceIsSilent",
     kCollector + "Sunday_start 0800;\nSunday_start 0900;\nSunday_end 1000;\nend;\n", 0, {},
     {"E ("}},
    {"SaturdayStartOfThreeCharacters", kCollector + "Saturday_start 800;\nend;\n", 1,
     {"PPC1065E", "Incorrect length for saturday_start (4)"}, {}},
    {"SaturdayEndOfFiveCharacters", kCollector + "Saturday_end 0900x;\nend;\n", 1,
     {"PPC1075E", "Incorrect length for saturday_end (4)"}, {}},
    {"SundayStartOfTwoCharacters", kCollector + "Sunday_start 12;\nend;\n", 1,
     {"PPC1045E", "Incorrect length for sunday_start (4)"}, {}},
    {"SundayEndOfOneCharacter", kCollector + "Sunday_end 1;\nend;\n", 1,
     {"PPC1055E", "Incorrect length for sunday_end (4)"}, {}},
    {"MonFriStartOfOneCharacter", kCollector + "Mon_Fri_start 1;\nend;\n", 1,
     {"PPC1025E", "Incorrect length for mon_fri_start (4)"}, {}},
    {"MonFriEndOfOneCharacter", kCollector + "Mon_Fri_end 1;\nend;\n", 1,
     {"PPC1035E", "Incorrect length for mon_fri_end (4)"}, {}},
    {"SleepOfFiveCharacters", kCollector + "sleep 12345;\nend;\n", 1,
     {"PPC1090E", "Invalid sleep length (5)"}, {}},
    {"HoldYesOrNo", kCollector + "hold maybe;\nend;\n", 1, {"PPC1155E", "Hold is not YES/NO"}, {}},
    {"SendFalseOnlyForTheEvaluator", kCollector + "send_false Y;\nend;\n", 1,
     {"PPC1170E", "Send_false is valid only for the evaluator"}, {}},
    {"SendFalseYesOrNo", kCollector + "process evaluator;\ninterval 5;\nsend_false X;\nend;\n", 1,
     {"PPC1175E", "Send_false is not YES/NO"}, {}},
    {"TimeOffsetTwice", kCollector + "time_offset +0100;\ntime_offset -0100;\nend;\n", 1,
     {"PPC0990E", "Duplicate time_offset"}, {}},
    {"CollectorWithATimeOffset", kCollector + "time_offset 0100;\nend;\n", 0,
     {"PPC1210W", "Caution! - collector has a time offset"}, {"E ("}},
    {"UnbalancedParentheses", kCollector + "logon_id (;\nend;\n", 1,
     {"PPC1180E", "Parentheses do not balance"}, {}},
    // A refused word is the statement's cause: what follows it says nothing more.
    {"ARefusedWordEndsTheStatement", kCollector + "class (3;\nend;\n", 1,
     {"PPC1242E", "Value ( of class", "PPC0776E"}, {"PPC1180E"}},
    {"ScanErrorInAKeyword", kCollector + ")class 3;\nend;\n", 1,
     {"PPC0775E", "Parsing failed : Syntax error - Right parenthesis"}, {}},
    {"ScanErrorInAValue", kCollector + "logon_id 'abc;\nend;\n", 1,
     {"PPC0955E", "Parsing failed : Syntax error - Position = 10 Missing an ending"}, {}},
    {"ScanErrorInAPasswordHidesIt", kCollector + "password ab'cdef;\nend;\n", 1,
     {"PPC0955E", "Text = ********", "PPC0776E",
      "The statement on line 4 of jsvproc.ctl is refused at the word ********"},
     {"cdef"}},
    {"AfterAValueErrorOnlyProcessAndEndCount",
     kCollector + "class 51;\ninterval 99999;\nhold maybe;\nend;\n", 1, {"PPC1010E"},
     {"PPC1080E", "PPC1085E", "PPC1155E"}},
    {"MissingEnd", kCollector, 1, {"PPC1185E", "Missing end statement"}, {}},
    {"AnythingAfterEndIsNotRead", kCollector + "end;\nbogus;\n", 0, {}, {"E ("}},
    {"NoCollectorProcess", "process evx;\ninterval 1;\nend;\n", 1,
     {"PPC1230E", "Must have a process named 'collector'"}, {}},
    // A value that stands for a time, a date or a count is what it says, or an error of the
    // file naming the line: a typo never moves a window, a holiday or the collector's rest.
    {"SleepOfZero", kCollector + "sleep 0;\nend;\n", 1,
     {"PPC1241E", "Value 0 of sleep on line 4 of jsvproc.ctl is refused: a number of seconds"},
     {}},
    {"NegativeSleep", kCollector + "sleep -5;\nend;\n", 1, {"PPC1241E", "Value -5 of sleep"}, {}},
    {"NegativeInterval", "process collector;\ntype local;\ninterval -1;\nend;\n", 1,
     {"PPC1241E", "Value -1 of interval on line 3"}, {}},
    {"IntervalWithALetter", "process collector;\ntype local;\ninterval 6o;\nend;\n", 1,
     {"PPC1241E", "Value 6o of interval"}, {}},
    {"WindowHourBeyond24", kCollector + "Mon_Fri_start 2599;\nMon_Fri_end 2600;\nend;\n", 1,
     {"PPC1240E", "Value 2599 of Mon_Fri_start on line 4 of jsvproc.ctl is refused"}, {}},
    {"WindowOfLetters", kCollector + "Mon_Fri_start ab00;\nend;\n", 1,
     {"PPC1240E", "Value ab00 of Mon_Fri_start"}, {}},
    {"WindowMinutesBeyond59", kCollector + "SUNDAY_END 0060;\nend;\n", 1,
     {"PPC1240E", "Value 0060 of Sunday_end"}, {}},
    {"WindowEndAt2400", kCollector + "Mon_Fri_start 2200;\nMon_Fri_end 2400;\nend;\n", 0, {},
     {"E ("}},
    {"HolidayThatDoesNotExist", kCollector + "holiday 2099/13/45;\nend;\n", 1,
     {"PPC1243E", "Value 2099/13/45 of holiday on line 4 of jsvproc.ctl is refused"}, {}},
    {"HolidayOfLetters", kCollector + "holiday abcd/ef/gh;\nend;\n", 1,
     {"PPC1243E", "Value abcd/ef/gh of holiday"}, {"PPC0980W"}},
    {"HolidayOnTheThirtiethOfFebruary", kCollector + "holiday 2096/02/30;\nend;\n", 1,
     {"PPC1243E"}, {}},
    {"HolidayOnALeapDay", kCollector + "holiday 2096/02/29;\nend;\n", 0, {}, {"E ("}},
    {"TimeOffsetOfNinetyNineHours", kCollector + "time_offset 9999;\nend;\n", 1,
     {"PPC1244E", "Value 9999 of time_offset on line 4"}, {}},
    {"TimeOffsetWithALetter", kCollector + "time_offset -01x0;\nend;\n", 1,
     {"PPC1244E", "Value -01x0 of time_offset"}, {}},
    // An offset is four digits HHMM after its sign: fewer would be read as other hours.
    {"TimeOffsetOfThreeDigits", kCollector + "time_offset -130;\nend;\n", 1,
     {"PPC1244E", "Value -130 of time_offset on line 4"}, {}},
    {"TimeOffsetOfOneDigit", kCollector + "time_offset 1;\nend;\n", 1,
     {"PPC1244E", "Value 1 of time_offset"}, {}},
    {"TimeOffsetOfFiveDigits", kCollector + "time_offset +00130;\nend;\n", 1,
     {"PPC1244E", "Value +00130 of time_offset"}, {}},
    {"ClassWithALetter", kCollector + "class 3x;\nend;\n", 1,
     {"PPC1242E", "Value 3x of class on line 4"}, {}},
    {"LongLineIsReadWhole",
     kCollector + std::string(300, ' ') + "logon_id " + std::string(200, 'l') + ";\nend;\n", 0, {},
     {"E ("}},
};

class ProcTable : public ::testing::TestWithParam<ProcCase> {
 protected:
  void TearDown() override { free_processes(); }
};

TEST_P(ProcTable, MessagesAndResult) {
  const ProcCase& c = GetParam();
  CtlFiles files;
  files.Write("proc", c.file);
  coll_test::LogMark log;
  EXPECT_EQ(parse_process_ctl(), c.result);
  std::string text = log.Text();
  for (const auto& m : c.messages) EXPECT_NE(text.find(m), std::string::npos) << m << "\n" << text;
  for (const auto& m : c.not_messages)
    EXPECT_EQ(text.find(m), std::string::npos) << m << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(ProcessFile, ProcTable, ::testing::ValuesIn(kProcCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

constexpr int64_t kDay = 86400;
// Day-number seconds of a date of the fixed week and a time of day.
int64_t at(const char* date, int hours, int minutes = 0) {
  return date_to_days(date) * kDay + hours * 3600 + minutes * 60;
}
constexpr const char* kMonday = "20400102";
constexpr const char* kTuesday = "20400103";
constexpr const char* kSaturday = "20400107";
constexpr const char* kSunday = "20400108";
constexpr const char* kNextMonday = "20400109";

struct Window {
  int64_t start;
  int64_t end;
  bool operator==(const Window&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Window& w) {
  char a[15], b[15];
  return out << seconds_to_timestamp(a, w.start) << "-" << seconds_to_timestamp(b, w.end);
}

class ProcTest : public ::testing::Test {
 protected:
  void TearDown() override { free_processes(); }

  // Parses a file whose first process is the collector; the process of that name.
  distrib* Parse(const std::string& file, const char* name = "collector") {
    files_.Write("proc", file);
    EXPECT_EQ(parse_process_ctl(), 0) << file;
    for (distrib* d = distrib_anchor; d != nullptr; d = d->next)
      if (std::strcmp(d->distrib_name, name) == 0) return d;
    ADD_FAILURE() << "no process " << name;
    return nullptr;
  }
  static Window WindowAt(distrib* d, int64_t moment) {
    next_process_window(d, moment);
    return {d->window_start, d->window_end};
  }

  CtlFiles files_;
};

TEST_F(ProcTest, SmallestFileGivesTheAllDayWindowEverywhere) {
  distrib* d = Parse(kCollector + "end;\n");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(collector_process, d);
  EXPECT_EQ(d->type, PROCESS_LOCAL);
  EXPECT_EQ(d->interval, 60);
  EXPECT_EQ(d->state, 1);
  EXPECT_EQ(d->classes[0], 1);
  for (time_window* list : {d->saturday_windows, d->sunday_windows, d->mon_fri_windows})
    EXPECT_EQ(list, all_day_window());
  EXPECT_EQ(all_day_window()->start, 0);
  EXPECT_EQ(all_day_window()->end, 86400);
  EXPECT_EQ(sleep_setting, 10);
  EXPECT_EQ(evaluator_exists(), 0);
  EXPECT_EQ(d->window_start % kDay, 0) << "the first window was computed for now";
}

TEST_F(ProcTest, WindowsOfTheWeek) {
  ASSERT_EQ(date_to_days(kMonday) % 7, 2) << "2040-01-02 is a Monday";
  distrib* d = Parse(kCollector +
                     "Mon_Fri_start 0800;\nMon_Fri_end 1200;\n"
                     "Mon_Fri_start 1300;\nMon_Fri_end 1700;\n"
                     "Saturday_start 2200;\nSaturday_end 0200;\n"
                     "Sunday_start 0000;\nSunday_end 0000;\n"
                     "end;\n");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(WindowAt(d, at(kMonday, 14)), (Window{at(kMonday, 13), at(kMonday, 17)}));
  EXPECT_EQ(WindowAt(d, at(kMonday, 18)), (Window{at(kTuesday, 8), at(kTuesday, 12)}));
  EXPECT_EQ(WindowAt(d, at(kMonday, 7)), (Window{at(kMonday, 8), at(kMonday, 12)}));
  EXPECT_EQ(WindowAt(d, at(kSaturday, 10)), (Window{at(kSaturday, 22), at(kSaturday, 26)}))
      << "Saturday 22:00 to Sunday 02:00";
  // Sunday is windowless, but Saturday's window runs into it: at 01:00 that window holds.
  EXPECT_EQ(WindowAt(d, at(kSunday, 1)), (Window{at(kSaturday, 22), at(kSaturday, 26)}));
  EXPECT_EQ(WindowAt(d, at(kSunday, 3)), (Window{at(kNextMonday, 8), at(kNextMonday, 12)}));
}

// A window past midnight computed after midnight (a start or a restart then): the day
// before's window is the current one, and a holiday's window is none.
TEST_F(ProcTest, WindowOfTheDayBeforeHoldsAfterMidnight) {
  distrib* d = Parse(kCollector + "Mon_Fri_start 2200;\nMon_Fri_end 0600;\n"
                                  "holiday 2040/01/03;\nend;\n");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(WindowAt(d, at(kTuesday, 2)), (Window{at(kMonday, 22), at(kMonday, 30)}));
  EXPECT_EQ(WindowAt(d, at(kTuesday, 6)), (Window{at("20400104", 22), at("20400104", 30)}))
      << "Tuesday is a holiday: its own window is none";
  EXPECT_EQ(WindowAt(d, at("20400104", 3)), (Window{at("20400104", 22), at("20400104", 30)}))
      << "the holiday's window does not run into Wednesday";
}

// The file read again after midnight (a start, or the restart after a lost connection):
// yesterday's holiday still keeps its window from running into today, as it did for a
// collector that read the file yesterday.
TEST_F(ProcTest, YesterdaysHolidayKeepsItsWindowAfterMidnightInAFileReadToday) {
  auto today = [] {
    char stamp[15];
    current_timestamp(stamp);
    return timestamp_to_seconds(stamp) / kDay;
  };
  int64_t day = today();
  char yesterday[15];
  seconds_to_timestamp(yesterday, (day - 1) * kDay);
  std::string holiday = std::string(yesterday, 4) + "/" + std::string(yesterday + 4, 2) + "/" +
                        std::string(yesterday + 6, 2);
  distrib* d = Parse(kCollector + "Saturday_start 2200;\nSaturday_end 0600;\n"
                                  "Sunday_start 2200;\nSunday_end 0600;\n"
                                  "Mon_Fri_start 2200;\nMon_Fri_end 0600;\n"
                                  "holiday " + holiday + ";\nend;\n");
  ASSERT_NE(d, nullptr);
  if (today() != day) GTEST_SKIP() << "midnight passed while the file was read";
  Window tonight{day * kDay + 22 * 3600, (day + 1) * kDay + 6 * 3600};
  EXPECT_EQ(WindowAt(d, day * kDay + 2 * 3600), tonight) << "holiday " << holiday;
}

TEST_F(ProcTest, WindowlessSaturdayAndAHoliday) {
  distrib* d = Parse(kCollector +
                     "Saturday_start 0000;\nSaturday_end 0000;\n"
                     "holiday 2040/01/02;\n"
                     "end;\n");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->holidays[0], date_to_days(kMonday));
  EXPECT_EQ(d->holidays[1], 0);
  EXPECT_EQ(WindowAt(d, at(kSaturday, 10)), (Window{at(kSunday, 0), at(kSunday, 24)}))
      << "no window on a windowless Saturday";
  EXPECT_EQ(WindowAt(d, at(kMonday, 10)), (Window{at(kTuesday, 0), at(kTuesday, 24)}))
      << "no window on a holiday";
}

TEST_F(ProcTest, TimeOffsetMovesTheWindowsEndedAfterIt) {
  distrib* d = Parse(kCollector +
                     "Sunday_start 0900;\n"
                     "time_offset -0130;\n"
                     "Mon_Fri_start 0900;\nMon_Fri_end 1000;\n"
                     "Sunday_end 1000;\n"
                     "end;\n");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->time_offset, -5400);
  ASSERT_NE(d->mon_fri_windows, nullptr);
  EXPECT_EQ(d->mon_fri_windows->start, 37800) << "10:30";
  EXPECT_EQ(d->mon_fri_windows->end, 41400) << "11:30";
  EXPECT_EQ(d->sunday_windows->start, 37800) << "the offset in force when the end is read";
  EXPECT_EQ(WindowAt(d, at(kMonday, 11)), (Window{at(kMonday, 10, 30), at(kMonday, 11, 30)}));
}

// A negative offset pushes a whole window past midnight: from midnight until it begins it is
// still the day before's next window, one day or, with an offset of a day, two days back.
TEST_F(ProcTest, WindowPushedPastMidnightIsFoundBeforeItBegins) {
  const char* kWednesday = "20400104";
  // Monday's 23:00 to 01:00 a day later: Tuesday 23:00 to Wednesday 01:00.
  const std::string kDayLate = "time_offset -2400;\nMon_Fri_start 2300;\nMon_Fri_end 0100;\n";
  struct Case {
    const char* name;
    std::string windows;
    int64_t moment;
    Window expected;
  };
  const Case cases[] = {
      {"OneWindow", "time_offset -0130;\nMon_Fri_start 2300;\nMon_Fri_end 2330;\n",
       at(kTuesday, 0, 10), {at(kMonday, 24, 30), at(kMonday, 25)}},
      {"SecondWindowWhenTheFirstEnds",
       "time_offset -0200;\nMon_Fri_start 0000;\nMon_Fri_end 2200;\n"
       "Mon_Fri_start 2300;\nMon_Fri_end 2330;\n",
       at(kTuesday, 0), {at(kMonday, 25), at(kMonday, 25, 30)}},
      {"OffsetOfADayNotBegun", kDayLate, at(kWednesday, 12), {at(kTuesday, 47), at(kTuesday, 49)}},
      {"OffsetOfADayTwoDaysBack", kDayLate, at(kWednesday, 0, 30),
       {at(kMonday, 47), at(kMonday, 49)}},
      {"BegunStillHolds", "time_offset -0130;\nMon_Fri_start 2300;\nMon_Fri_end 2330;\n",
       at(kTuesday, 0, 45), {at(kMonday, 24, 30), at(kMonday, 25)}},
      {"EndedGivesTheNextDays", "time_offset -0130;\nMon_Fri_start 2300;\nMon_Fri_end 2330;\n",
       at(kTuesday, 1), {at(kTuesday, 24, 30), at(kTuesday, 25)}},
      {"EndedOffsetOfADay", kDayLate, at(kWednesday, 1, 30), {at(kTuesday, 47), at(kTuesday, 49)}},
      // Friday's window pushed into Saturday has not begun, while Saturday, given no window,
      // has the all-day one, which holds the moment: the process runs from midnight.
      {"TodaysWindowThatHoldsComesBeforeOneNotBegun",
       "time_offset -0130;\nMon_Fri_start 2300;\nMon_Fri_end 2330;\n", at(kSaturday, 0, 10),
       {at(kSaturday, 0), at(kSunday, 0)}},
  };
  for (const Case& c : cases) {
    distrib* d = Parse(kCollector + c.windows + "end;\n");
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(WindowAt(d, c.moment), c.expected) << c.name;
    free_processes();
  }
}

TEST_F(ProcTest, WindowEndsWithoutAStartBeginAtMidnightAndASecondSundayStartReplaces) {
  distrib* d = Parse(kCollector +
                     "Mon_Fri_end 0600;\n"
                     "Sunday_start 0800;\nSunday_start 0900;\nSunday_end 1000;\n"
                     "end;\n");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mon_fri_windows->start, 0);
  EXPECT_EQ(d->mon_fri_windows->end, 21600);
  EXPECT_EQ(d->sunday_windows->start, 32400);
  EXPECT_EQ(d->sunday_windows->next, nullptr);
  EXPECT_EQ(d->saturday_windows, all_day_window());
}

TEST_F(ProcTest, ValuesOfTheRecord) {
  distrib* d = Parse(kCollector +
                     "logon_id monitor;\npassword s3cret;\nserver_id srv;\nhold N;\n"
                     "continuous YES;\nclass 3;\nclass 50;\nsleep 7;\nholiday 2040/12/25;\n"
                     "process evaluator_1;\ninterval 5;\n"
                     "process evaluator;\ninterval 5;\nsend_false Y;\nhold Y;\n"
                     "end;\n");
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->login.user, "monitor");
  EXPECT_STREQ(d->login.password, "s3cret");
  EXPECT_STREQ(d->login.server, "srv") << "kept as given; the image pads it";
  EXPECT_EQ(d->hold, 'N');
  EXPECT_EQ(d->continuous, 'Y');
  EXPECT_EQ(d->classes[3], 1);
  EXPECT_EQ(d->classes[50], 1);
  EXPECT_EQ(d->classes[4], 0);
  EXPECT_EQ(sleep_setting, 7);
  EXPECT_EQ(evaluator_exists(), 1);
  distrib* e = d->next->next;
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->distrib_name, "evaluator");
  EXPECT_EQ(e->send_false, 1);
  EXPECT_EQ(e->hold, 'Y');
  EXPECT_EQ(e->next, nullptr);
}

TEST_F(ProcTest, EchoWithTheTraceSwitchHidesThePassword) {
  verbose_env = 1;
  coll_test::LogMark log;
  Parse(kCollector + "password s3cret;\nend;\n");
  std::string text = log.Text();
  EXPECT_NE(text.find("PPC0770I"), std::string::npos) << text;
  EXPECT_NE(text.find("password ********"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

TEST_F(ProcTest, HundredHolidaysFitTheHundredAndFirstIsRefused) {
  std::string file = kCollector;
  char date[16];
  for (int i = 0; i < 101; ++i) {
    days_to_date(date_to_days("20400101") + i, date);
    file += "holiday " + std::string(date, 4) + "/" + std::string(date + 4, 2) + "/" +
            std::string(date + 6, 2) + ";\n";
  }
  files_.Write("proc", file + "end;\n");
  coll_test::LogMark log;
  EXPECT_EQ(parse_process_ctl(), 1);
  EXPECT_NE(log.Text().find("PPC0985E"), std::string::npos) << log.Text();
}

// ---------------------------------------------------------------------------------------------

uint32_t le(const std::vector<unsigned char>& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}
std::string text_at(const std::vector<unsigned char>& b, size_t at, size_t width) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), width);
}
bool zeros(const std::vector<unsigned char>& b, size_t at, size_t width) {
  for (size_t i = 0; i < width; ++i)
    if (b[at + i] != 0) return false;
  return true;
}

TEST_F(ProcTest, ImageOfTwoProcesses) {
  distrib* d = Parse(kCollector +
                     "logon_id monitor;\npassword s3cret;\nserver_id ab;\ntime_offset -0130;\n"
                     "holiday 2040/12/25;\nhold N;\ncontinuous Y;\nclass 3;\n"
                     "process evx;\ntype dial;\ninterval 1;\nserver_id SERVER0123;\n"
                     "end;\n");
  ASSERT_NE(d, nullptr);
  d->next_time = 123456789;
  std::strcpy(d->last_status, "GOOD");
  std::strcpy(d->last_run, "20400102140000");
  std::vector<unsigned char> image(2 * DISTRIB_IMAGE_SIZE + 100, 0xEE);
  ASSERT_EQ(distrib_images(image.data(), image.size()), 2464u);
  EXPECT_EQ(image[2464], 0xEE) << "nothing written past the images";
  EXPECT_EQ(distrib_images(image.data(), 2463), DISTRIB_IMAGE_SIZE) << "whole images only";
  ASSERT_EQ(distrib_images(image.data(), image.size()), 2464u);

  EXPECT_TRUE(zeros(image, 0, 4)) << "next";
  EXPECT_EQ(le(image, 4, 2), 1u) << "type local";
  EXPECT_EQ(text_at(image, 6, 10), std::string("collector\0", 10));
  EXPECT_TRUE(zeros(image, 16, 15));
  EXPECT_EQ(text_at(image, 31, 8), std::string("monitor\0", 8));
  EXPECT_TRUE(zeros(image, 39, 248));
  EXPECT_TRUE(zeros(image, 287, 100)) << "the password is never shown";
  EXPECT_EQ(text_at(image, 387, 9), std::string("ab      \0", 9)) << "blank-padded to 8";
  EXPECT_TRUE(zeros(image, 396, 247));
  EXPECT_TRUE(zeros(image, 643, 13));
  EXPECT_TRUE(zeros(image, 656, 12)) << "window lists are references";
  EXPECT_EQ(le(image, 668, 4), static_cast<uint32_t>(-5400));
  EXPECT_EQ(le(image, 672, 4), static_cast<uint32_t>(date_to_days("20401225")));
  EXPECT_TRUE(zeros(image, 676, 396));
  EXPECT_EQ(le(image, 1072, 4), 60u);
  EXPECT_EQ(image[1076], 'N');
  EXPECT_EQ(image[1077], 'Y');
  EXPECT_EQ(le(image, 1078, 2), 1u) << "class 0";
  EXPECT_EQ(le(image, 1078 + 2 * 3, 2), 1u) << "class 3";
  EXPECT_EQ(le(image, 1078 + 2 * 4, 2), 0u);
  EXPECT_EQ(le(image, 1180, 4), static_cast<uint32_t>(d->window_start));
  EXPECT_EQ(le(image, 1184, 4), static_cast<uint32_t>(d->window_end));
  EXPECT_NE(d->window_end, 0);
  EXPECT_EQ(le(image, 1188, 4), 123456789u);
  EXPECT_EQ(text_at(image, 1192, 5), std::string("GOOD\0", 5));
  EXPECT_EQ(text_at(image, 1197, 15), std::string("20400102140000\0", 15));
  EXPECT_EQ(le(image, 1212, 2), 1u) << "state";
  EXPECT_EQ(le(image, 1214, 2), 0u);
  EXPECT_TRUE(zeros(image, 1216, 16)) << "the connection is a reference";

  const size_t second = DISTRIB_IMAGE_SIZE;
  EXPECT_EQ(le(image, second + 4, 2), 3u) << "type dial";
  EXPECT_EQ(text_at(image, second + 6, 4), std::string("evx\0", 4));
  EXPECT_EQ(text_at(image, second + 387, 11), std::string("SERVER0123\0", 11))
      << "no padding past 8";
  EXPECT_EQ(le(image, second + 1072, 4), 1u);
}

// ---------------------------------------------------------------------------------------------

class JoinTest : public ProcTest {
 protected:
  void TearDown() override {
    jut::unset_env("KEYFILE_DIR");
    ProcTest::TearDown();
  }
  // Sets a setting to a copy of the value, freeing the copy this test set before (the
  // settings guard frees the last ones).
  void Set(const char* EnvVars::*field, const std::string& value) {
    const char* before = env_vars.*field;
    if (mine_.erase(before) > 0) mem_free(const_cast<char*>(before), __FILE__, __LINE__, "setting");
    env_vars.*field = str_dup(value.c_str());
    mine_.insert(env_vars.*field);
  }
  std::set<const char*> mine_;
};

TEST_F(JoinTest, SettingsWinAndTheProcessFileFillsWhatIsUnset) {
  distrib* d = Parse(kCollector + "logon_id fromfile;\npassword filepw;\nserver_id filesrv;\nend;\n");
  ASSERT_NE(d, nullptr);
  env_vars.logon = nullptr;
  Set(&EnvVars::password, "{AES256:keyfile:a}default:xyz");
  Set(&EnvVars::serverid, "SRV1");
  ASSERT_EQ(join_collector_process(), 0);
  EXPECT_STREQ(env_vars.logon, "fromfile");
  EXPECT_STREQ(d->login.user, "fromfile");
  EXPECT_STREQ(d->login.password, "{AES256:keyfile:a}default:xyz");
  size_t length = std::strlen(d->login.password);
  EXPECT_TRUE(std::all_of(d->login.password + length, std::end(d->login.password),
                          [](char c) { return c == '\0'; }))
      << "nothing of the file's password stays behind the setting";
  EXPECT_STREQ(d->login.server, "SRV1");
}

TEST_F(JoinTest, NeitherGivesAnEmptyLogonId) {
  distrib* d = Parse(kCollector + "end;\n");
  ASSERT_NE(d, nullptr);
  env_vars.logon = nullptr;
  Set(&EnvVars::password, "x");
  Set(&EnvVars::serverid, "SRV1");
  ASSERT_EQ(join_collector_process(), 0);
  ASSERT_NE(env_vars.logon, nullptr);
  EXPECT_STREQ(env_vars.logon, "");
}

TEST_F(JoinTest, EncryptedLongPasswordIsKeptWholeAndStillDecrypts) {
  // A password of 27 characters or more is longer than 100 characters once encrypted.
  std::string keys = jmb_test::make_dir("join-keys");
  ASSERT_EQ(CPH_CreateKeyFile(keys.c_str(), "default", "default", nullptr, 0), CPH_OK);
  jut::set_env("KEYFILE_DIR", keys);
  distrib* d = Parse(kCollector + "end;\n");
  ASSERT_NE(d, nullptr);
  std::string clear(149, '7');
  char* marked = encrypt_password(clear.c_str());
  ASSERT_NE(marked, nullptr);
  EXPECT_GT(std::strlen(marked), 100u);
  Set(&EnvVars::password, marked);
  CPH_Free(marked);
  Set(&EnvVars::logon, "monitor");
  Set(&EnvVars::serverid, "SRV1");
  ASSERT_EQ(join_collector_process(), 0);
  EXPECT_STREQ(d->login.password, env_vars.password);
  EXPECT_STREQ(decrypt_password(d->login.password), clear.c_str());
  std::vector<unsigned char> image(DISTRIB_IMAGE_SIZE);
  distrib_image(*d, image.data());
  EXPECT_TRUE(zeros(image, 287, 100));
}

TEST_F(JoinTest, SettingLongerThanItsFieldStopsTheJoinNamingIt) {
  struct Long {
    const char* EnvVars::*field;
    size_t length;
    const char* name;
  };
  for (const Long& l : {Long{&EnvVars::logon, 256, "COLL_LOGON"},
                        Long{&EnvVars::serverid, 256, "COLL_SERVERID"},
                        Long{&EnvVars::password, MAX_ENCRYPTED_PASSWORD + 1, "COLL_PASSWORD"}}) {
    distrib* d = Parse(kCollector + "end;\n");
    ASSERT_NE(d, nullptr);
    Set(&EnvVars::logon, "monitor");
    Set(&EnvVars::password, "pw");
    Set(&EnvVars::serverid, "SRV1");
    std::string value(l.length, 'v');
    Set(l.field, value);
    coll_test::LogMark log;
    EXPECT_EQ(join_collector_process(), 1) << l.name;
    EXPECT_NE(log.Text().find(std::string("The setting ") + l.name + " is longer than"),
              std::string::npos)
        << log.Text();
    EXPECT_EQ(log.Text().find(value), std::string::npos) << "the value itself is not written";
    Set(l.field, std::string(l.length - 1, 'v'));
    EXPECT_EQ(join_collector_process(), 0) << l.name;
  }
}

}  // namespace
