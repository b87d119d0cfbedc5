// The select over collected rows: sums, plain values and groups over cursors built by hand, the
// answers for no rows, the cached parsed forms, and the stop outside a session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "coll_time.h"
#include "jmbcoll.h"
#include "jmbexout.h"
#include "jmbif.h"
#include "jmbsqlz.h"
#include "expr_support.h"
#include "rows_support.h"
#include "unit_support.h"

namespace {

using coll_test::CursorListGuard;
using coll_test::hand_cursor;
using coll_test::hand_row;
using coll_test::LogMark;

struct SelectTest : ::testing::Test {
  CursorListGuard guard;
  coll_test::SelectSession session;
  curs* cursor = nullptr;

  void SetUp() override {
    cursor = hand_cursor("T", {{"X", 2, 6}, {"NAME", 1, 12}, {"C", 1, 4}});
    const char* rows[][3] = {{"1", "disk_a", "10"}, {"2", "mem", "2"}, {"3", "disk_b", "30"},
                             {"4", "disk_c", "1"}};
    for (auto& r : rows) hand_row(cursor, {r[0], r[1], r[2]});
    cursor->current_row = cursor->last_row;
  }
};

TEST_F(SelectTest, SumOverQualifyingRows) {
  int32_t sum = 0;
  EXPECT_EQ(sel_execute("SUM(X)", "T", &sum, "X < 4", SEL_TARGET_INTEGER), 0);
  EXPECT_EQ(sum, 6);
  EXPECT_EQ(sel_execute("SUM(C)", "T", &sum, "C > 5", SEL_TARGET_INTEGER), 0);
  EXPECT_EQ(sum, 40);
  float real = 0;
  EXPECT_EQ(sel_execute("SUM(X)", "T", &real, "NAME LIKE 'disk_%'", SEL_TARGET_FLOAT), 0);
  EXPECT_EQ(real, 8.0f);
}

TEST_F(SelectTest, PlainValuesGiveTheLastQualifyingRow) {
  const char* text = nullptr;
  EXPECT_EQ(sel_execute("NAME", "T", &text, "X < 4", SEL_TARGET_TEXT), 0);
  EXPECT_STREQ(text, "disk_b");
  LogMark mark;
  EXPECT_EQ(sel_execute("NAME, X", "T", &text, "X < 3", SEL_TARGET_TEXT), 0);
  EXPECT_STREQ(text, "mem");
  EXPECT_NE(mark.Text().find("SEL0610"), std::string::npos);
  EXPECT_EQ(cursor->current_row, cursor->last_row);
  EXPECT_EQ(cursor->layout_set, 0);
}

// The members of the row list that operations computed outlive the evaluation: the stored
// value is read from them after it.
TEST_F(SelectTest, AComputedMemberIsStored) {
  int32_t value = 0;
  EXPECT_EQ(sel_execute("X * 10, NAME", "T", &value, "X < 3", SEL_TARGET_INTEGER), 0);
  EXPECT_EQ(value, 20);
  EXPECT_EQ(sel_execute("X > 2", "T", &value, nullptr, SEL_TARGET_INTEGER), 0);
  EXPECT_EQ(value, 1);
}

TEST_F(SelectTest, NothingQualifiesOrNoRows) {
  int32_t value = 7;
  EXPECT_EQ(sel_execute("SUM(X)", "T", &value, "X > 100", SEL_TARGET_INTEGER), 100);
  EXPECT_EQ(value, 7);
  hand_cursor("EMPTY", {{"X", 2, 6}});
  LogMark mark;
  EXPECT_EQ(sel_execute("SUM(X)", "EMPTY", &value, nullptr, SEL_TARGET_INTEGER), 100);
  EXPECT_NE(mark.Text().find("SEL0010"), std::string::npos);
  EXPECT_EQ(sel_execute("SUM(X)", "NOSUCH", &value, nullptr, SEL_TARGET_INTEGER), 1);
  EXPECT_EQ(sel_execute("SUM(X) +", "T", &value, nullptr, SEL_TARGET_INTEGER), 1);
}

// A text "nan" or "inf" is no number: no condition over it holds, the row is passed over, and
// a value that reads as one is stored as no number.
TEST_F(SelectTest, RowsWhoseTextIsNoFiniteNumberNeverQualify) {
  curs* odd = hand_cursor("ODD", {{"X", 2, 6}, {"C", 1, 8}});
  hand_row(odd, {"1", "nan"});
  hand_row(odd, {"2", "inf"});
  hand_row(odd, {"4", "5"});
  int32_t sum = 0;
  LogMark mark;
  EXPECT_EQ(sel_execute("SUM(X)", "ODD", &sum, "C = 0", SEL_TARGET_INTEGER), 100);
  EXPECT_EQ(sel_execute("SUM(X)", "ODD", &sum, "C > 1", SEL_TARGET_INTEGER), 0);
  EXPECT_EQ(sum, 4);
  EXPECT_EQ(coll_test::count_of(mark.Text(), "SEL0320W"), 4) << mark.Text();
  float real = 0;
  EXPECT_EQ(sel_execute("C", "ODD", &real, "X = 1", SEL_TARGET_FLOAT), 1);
  EXPECT_NE(mark.Text().find("SEL0650E"), std::string::npos) << mark.Text();
}

TEST_F(SelectTest, ARepeatedSelectDoesNotLexAgain) {
  int32_t sum = 0;
  ASSERT_EQ(sel_execute("SUM(X)", "T", &sum, "X < 4", SEL_TARGET_INTEGER), 0);
  const int64_t parsed = sel_detail::parse_count();
  ASSERT_EQ(sel_execute("SUM(X)", "T", &sum, "X < 4", SEL_TARGET_INTEGER), 0);
  EXPECT_EQ(sel_detail::parse_count(), parsed);
  EXPECT_EQ(sum, 6);
}

TEST_F(SelectTest, OneTextOverTwoCursorsGivesEachItsOwnSum) {
  curs* other = hand_cursor("U", {{"X", 2, 6}});
  hand_row(other, {"100"});
  other->current_row = other->last_row;
  hand_row(other, {"200"});
  int32_t t_sum = 0;
  int32_t u_sum = 0;
  EXPECT_EQ(sel_execute("SUM(X)", "T", &t_sum, nullptr, SEL_TARGET_INTEGER), 0);
  EXPECT_EQ(sel_execute("SUM(X)", "U", &u_sum, nullptr, SEL_TARGET_INTEGER), 0);
  EXPECT_EQ(t_sum, 10);
  EXPECT_EQ(u_sum, 300);
  EXPECT_EQ(sel_execute("SUM(X)", "T", &t_sum, nullptr, SEL_TARGET_INTEGER), 0);
  EXPECT_EQ(t_sum, 10);
}

TEST_F(SelectTest, DeclaredVariablesAreReadByName) {
  const int32_t limit = 2;
  ASSERT_EQ(sel_declare_variable("LIMIT", 2, &limit), 0);
  int32_t sum = 0;
  EXPECT_EQ(sel_execute("SUM(X)", "T", &sum, "X > LIMIT", SEL_TARGET_INTEGER), 0);
  EXPECT_EQ(sum, 7);
}

TEST_F(SelectTest, ColumnValuesWithoutAVariable) {
  int32_t integer = 0;
  float real = 0;
  EXPECT_EQ(sel_column_value("X", "T", &integer, SEL_TARGET_INTEGER, nullptr, nullptr), 0);
  EXPECT_EQ(integer, 4);
  EXPECT_EQ(sel_column_value("C", "T", &real, SEL_TARGET_FLOAT, nullptr, nullptr), 0);
  EXPECT_EQ(real, 1.0f);
  const struct {
    const char* column;
    const char* cursor;
    int type;
    const char* id;
  } failures[] = {{"NAME", "T", SEL_TARGET_TEXT, "SEL0860"},
                  {"NOSUCH", "T", SEL_TARGET_INTEGER, "SEL0850"},
                  {"X", "NOSUCH", SEL_TARGET_INTEGER, "SEL0810"},
                  {"X", "T", 4, "SEL0870"}};
  for (const auto& f : failures) {
    LogMark mark;
    EXPECT_EQ(sel_column_value(f.column, f.cursor, &integer, f.type, nullptr, nullptr), 1);
    EXPECT_NE(mark.Text().find(f.id), std::string::npos) << f.id;
  }
}

// A variable filled from a column is read by name in a later select of the same memory; a
// value longer than a term's text is read whole.
TEST_F(SelectTest, ColumnValuesIntoVariables) {
  const std::string long_value(70, 'v');
  curs* wide = hand_cursor("WIDE", {{"L", 1, 80}});
  hand_row(wide, {long_value});
  wide->current_row = wide->last_row;
  TERM_TABLE* cached = nullptr;
  const char* text = nullptr;
  ASSERT_EQ(sel_column_value("L", "WIDE", &text, SEL_TARGET_TEXT, "LONGV", &cached), 0);
  EXPECT_EQ(text, long_value);
  ASSERT_NE(cached, nullptr);

  ASSERT_EQ(sel_column_value("NAME", "T", &text, SEL_TARGET_TEXT, "V", nullptr), 0);
  EXPECT_STREQ(text, "disk_c");
  int32_t sum = 0;
  EXPECT_EQ(sel_execute("SUM(X)", "T", &sum, "NAME = V", SEL_TARGET_INTEGER), 0);
  EXPECT_EQ(sum, 4);
  // The same variable asked for another column takes that one.
  int32_t number = 0;
  ASSERT_EQ(sel_column_value("C", "T", &number, SEL_TARGET_INTEGER, "V", nullptr), 0);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(sel_execute("SUM(X)", "T", &sum, "X > V", SEL_TARGET_INTEGER), 0);
  EXPECT_EQ(sum, 9);
  LogMark mark;
  EXPECT_EQ(sel_column_value("X", "T", &number, 4, "W", nullptr), 1);
  EXPECT_NE(mark.Text().find("SEL0825"), std::string::npos);
}

// A cached term keeps its column while the cursor's version stamp is set and older than the
// current collection cycle; otherwise the column is looked up again (here: not found).
TEST_F(SelectTest, ACachedBindingHoldsWhileTheVersionIsOlderThanTheCycle) {
  std::strcpy(collection_time, "20260102000000");
  const struct {
    const char* version;
    int answer;
  } cases[] = {{"20260101000000", 0}, {"", 1}, {"20260102000000", 1}, {"20260103000000", 1}};
  for (const auto& c : cases) {
    std::strcpy(cursor->version_time, c.version);
    TERM_TABLE* cached = nullptr;
    int32_t value = 0;
    ASSERT_EQ(sel_column_value("X", "T", &value, SEL_TARGET_INTEGER, "BOUND", &cached), 0);
    EXPECT_EQ(sel_column_value("GONE", "T", &value, SEL_TARGET_INTEGER, nullptr, &cached),
              c.answer)
        << c.version;
  }
  // A binding made for one cursor is not taken for another.
  std::strcpy(cursor->version_time, "20260101000000");
  curs* other = hand_cursor("U", {{"X", 2, 6}});
  hand_row(other, {"100"});
  other->current_row = other->last_row;
  std::strcpy(other->version_time, "20260101000000");
  TERM_TABLE* cached = nullptr;
  int32_t value = 0;
  ASSERT_EQ(sel_column_value("X", "T", &value, SEL_TARGET_INTEGER, "BOUND", &cached), 0);
  ASSERT_EQ(sel_column_value("X", "U", &value, SEL_TARGET_INTEGER, nullptr, &cached), 0);
  EXPECT_EQ(value, 100);
  collection_time[0] = '\0';
  cursor->version_time[0] = '\0';
}

TEST_F(SelectTest, OutsideASessionTheCollectorStops) {
  sel_end(&session.memory);
  console_mode = 1;
  coll_detail::set_stop_throws(true);
  coll_detail::reset_stop();
  int32_t sum = 0;
  EXPECT_THROW(sel_execute("SUM(X)", "T", &sum, nullptr, SEL_TARGET_INTEGER),
               coll_detail::StopThrown);
  coll_detail::set_stop_throws(false);
  coll_detail::reset_stop();
  console_mode = 0;
  sel_begin(session.memory);
}

// A new memory's first term is registered as long as the memory lives; a second registration
// of it is refused.
TEST(Registration, TheFirstTermOfAMemoryIsRegistered) {
  activate_term_memory(nullptr);
  TERM_TABLE* first = share_name("A");
  share_name("B");
  EXPECT_EQ(register_memory(first, 124), 2);
  EXPECT_EQ(register_memory(first->next, -1), 0);
  EXPECT_EQ(register_memory(first->next, -1), 2);
  EXPECT_EQ(unregister_memory(first->next), 0);
  EXPECT_EQ(register_memory(nullptr, 5), 1);
  TERM_TABLE* memory = put_aside_term_memory();
  free_term_memory(&memory);
  EXPECT_EQ(unregister_memory(first), 1);
}

TEST(ExecLines, LinesAreAppendedWithTheirLength) {
  r_exec_chain* chain = nullptr;
  add_exec_line("first", &chain);
  add_exec_line("", &chain);
  ASSERT_NE(chain, nullptr);
  EXPECT_STREQ(chain->text, "first");
  EXPECT_EQ(chain->length, 5);
  ASSERT_NE(chain->next, nullptr);
  EXPECT_EQ(chain->next->length, 0);
  while (chain != nullptr) {
    r_exec_chain* next = chain->next;
    MEM_FREE(chain);
    chain = next;
  }
}

}  // namespace
