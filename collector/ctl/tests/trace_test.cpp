// The trace file on hand-built cursors: which switches each statement sets, where the
// reading ends, and what "RETRACE" clears before the file is read again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coll_seams.h"
#include "ctl_support.h"
#include "jmbcoll.h"
#include "jmbutil.h"
#include "rows_support.h"
#include "trace_ctl.h"
#include "unit_support.h"

namespace {

using coll_test::hand_cursor;

// The switches of one cursor as a text: t traced m show_row show_cursor, e.g. "t..r.".
std::string switches(const curs* c) {
  std::string s;
  s += c->trace ? 't' : '.';
  s += c->traced ? 'd' : '.';
  s += c->tracem ? 'm' : '.';
  s += c->show_row ? 'r' : '.';
  s += c->show_cursor ? 'c' : '.';
  return s;
}

class TraceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    verbose_env = 0;
    option_echo = 0;
    for (const char* name : {"A", "B", "X1", "LONGNAME"}) cursors_.push_back(hand_cursor(name, {{"C", 1, 1}}));
  }
  std::string All() const {
    std::string s;
    for (const curs* c : cursors_) s += switches(c) + " ";
    return s;
  }

  coll_test::CtlFiles files_;
  coll_test::CursorListGuard guard_;
  std::vector<curs*> cursors_;
};

TEST_F(TraceFileTest, StatementsSetTheirSwitchesOnTheNamedCursors) {
  struct Case {
    const char* name;
    const char* file;  // null: no trace file
    int result;
    const char* switches;  // A B X1 LONGNAME
    bool trace_switch;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"NoFileIsNoError", nullptr, 0, "..... ..... ..... ..... ", false, {"Could not find a jsvtrac.ctl file"}},
      {"MixedCaseKeywordEndsTheReading", "trace A;\nTrace B;\ntrace X1;\n", 1,
       "t.... ..... ..... ..... ", false, {"Unknown keyword (Trace)", "Trace Parsing ended with errors"}},
      {"UnknownNameBetweenTwoIsReportedTheOthersSet", "trace A, NOPE, B;\nend;\n", 1,
       "t.... t.... ..... ..... ", false, {"Cursor to trace (NOPE) not found"}},
      {"EachKeywordItsSwitch", "TRACEM A;\ntraced B;\nshow_row X1;\nSHOW_CURSOR LONGNAME;\nend;\n", 0,
       "..m.. .d... ...r. ....c ", false, {"Trace Parsing ended ok"}},
      {"ShowCursorNotFoundNamesTheCursor", "show_cursor Z;\n", 1, "..... ..... ..... ..... ", false,
       {"Cursor on which to show_cursor (Z) not found"}},
      {"TraceAllSetsEveryCursor", "trace_all;\n", 0, "t..rc t..rc t..rc t..rc ", true, {}},
      {"TraceallToo", "TRACEALL;\n", 0, "t..rc t..rc t..rc t..rc ", true, {}},
      {"NameOfTenEndsItsStatement", "trace ABCDEFGHIJ, A;\ntraced B;\n", 1,
       "..... .d... ..... ..... ", false, {"Trace cursor name too long : ABCDEFGHIJ"}},
      {"NameIsExactAndCaseCounts", "trace a, LONGNAM, LONGNAME;\n", 1, "..... ..... ..... t.... ",
       false, {"Cursor to trace (a) not found", "Cursor to trace (LONGNAM) not found"}},
      {"NothingReadAfterEnd", "trace A;\nend;\ntrace B;\n", 0, "t.... ..... ..... ..... ", false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (curs* c : cursors_) c->trace = c->traced = c->tracem = c->show_row = c->show_cursor = 0;
    verbose_env = 0;
    option_echo = 0;
    std::remove((files_.dir() + "/jsvtrac.ctl").c_str());
    if (k.file != nullptr) files_.Write("trac", k.file);
    coll_test::LogMark log;
    EXPECT_EQ(parse_trace_ctl(), k.result) << log.Text();
    EXPECT_EQ(All(), k.switches);
    EXPECT_EQ(verbose_env != 0, k.trace_switch);
    for (const std::string& line : k.log) EXPECT_NE(log.Text().find(line), std::string::npos) << line << "\n" << log.Text();
  }
}

TEST_F(TraceFileTest, SwitchesReachEveryVersionOfTheRing) {
  curs* slot = cursors_[0];
  curs* other = new_cursor();
  // A ring of two versions: the slot's home and another record.
  slot->vers_list = other;
  other->vers_list = slot;
  other->home = slot;
  files_.Write("trac", "traced A;\n");
  EXPECT_EQ(parse_trace_ctl(), 0);
  EXPECT_EQ(slot->traced, 1);
  EXPECT_EQ(other->traced, 1);
  EXPECT_NE(option_echo.load(), 0) << "a cursor's switch turns the echo on";
  slot->vers_list = slot;
  make_single_version(other);
  free_cursor(other);
}

TEST_F(TraceFileTest, RetraceClearsTraceSwitchesKeepsShowRowAndRereads) {
  files_.Write("trac", "trace A, B;\ntraced A;\ntracem B;\nshow_row B;\n");
  ASSERT_EQ(parse_trace_ctl(), 0);
  verbose_switch = 1;
  verbose_env = 1;
  EXPECT_EQ(All(), "td... t.mr. ..... ..... ");
  // B is no longer named by the file.
  files_.Write("trac", "trace A;\n");
  retrace();
  EXPECT_EQ(All(), "t.... ...r. ..... ..... ");
  EXPECT_EQ(verbose_switch, 0);
  EXPECT_EQ(verbose_env, 0);
}

}  // namespace
