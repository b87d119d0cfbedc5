// The computed parts of a merged row: math answers, the column functions, and decodes with
// their replacements, schedules and hold and release commands, each on a row text built by
// hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "coll_clauses.h"
#include "coll_compute.h"
#include "coll_compute_run.h"
#include "coll_decode.h"
#include "coll_decode_run.h"
#include "coll_edit.h"
#include "coll_fetch.h"
#include "coll_script.h"
#include "coll_percent.h"
#include "jmbstr.h"
#include "jmbcoll.h"
#include "eval_entry.h"
#include "rows_support.h"
// After the system's own Win32 types: the ODBC headers define some of them as macros.
#include "jmbjsv.h"
#include "unit_support.h"

namespace {

using coll_test::column_at;
using coll_test::ColumnSpec;
using coll_test::hand_cursor;
using coll_test::LogMark;

// The row text of the cursor from the values, each blank padded to its column.
std::string row_of(curs* c, const std::vector<std::string>& values) {
  std::string row(c->length, ' ');
  int i = 0;
  for (columns* col = c->column_list; col != nullptr && i < static_cast<int>(values.size());
       col = col->next, ++i)
    row.replace(static_cast<size_t>(col->offset), values[static_cast<size_t>(i)].size(),
                values[static_cast<size_t>(i)]);
  return row;
}

std::string field_of(const curs* c, const std::string& row, int index) {
  const columns* col = column_at(const_cast<curs*>(c), index);
  return row.substr(static_cast<size_t>(col->offset), static_cast<size_t>(col->col_length));
}

struct MathCase {
  const char* text;
  int length;  // of the answer column
  const char* a;
  const char* answer;
  const char* warning;
};

TEST(MathColumns, AnswersAsTheirFieldsShowThem) {
  const MathCase cases[] = {
      {"R 1 + 2 * 3", 8, "", "    7.00", nullptr},
      {"decimal 0 R ( 1 + 2 ) * 3", 8, "", "       9", nullptr},
      {"decimal 0 R ( 2 * ( 3 + 4 ) )", 8, "", "      14", nullptr},
      {"decimal 0 R 5 / 2", 8, "", "       3", nullptr},
      {"noround decimal 0 R 5 / 2", 8, "", "       2", nullptr},
      {"R 1 - 2.005", 8, "", "   -1.01", nullptr},
      {"R 1 + A / 0", 8, "7", "    0.00", nullptr},
      {"decimal 0 R 123456", 4, "", "3456", "RZA3580W"},
      {"decimal 1 R A * 2", 8, "  2.25", "     4.5", nullptr},
      // A leading operator has 0 on its left.
      {"decimal 0 R - 3 + 5", 8, "", "       2", nullptr},
      {"decimal 0 R - 3 * 5", 8, "", "     -15", nullptr},
      // A field or a step that is no finite number gives no figure: 0, and an error line.
      {"R A + 1", 8, "nan", "    0.00", "RZA3570E"},
      {"R A * 2", 8, "-inf", "    0.00", "RZA3570E"},
      {"R A - 1", 8, "1e999", "    0.00", "RZA3570E"},
      {"R A * A * 10", 8, "1e300", "    0.00", "RZA3675E"},
      {"R ( A * A ) / A", 8, "1e300", "    0.00", "RZA3675E"},
      // So does a constant beyond a double's range that no step takes up.
      {"R 1E999", 8, "", "    0.00", "RZA3675E"},
  };
  for (const MathCase& t : cases) {
    coll_test::CursorListGuard guard;
    curs* c = hand_cursor("M", {{"A", 2, 6}, {"R", 2, t.length, 0, t.length}});
    ASSERT_EQ(parse_math(c, t.text), 0) << t.text;
    ASSERT_EQ(edit_maths(), 0) << t.text;
    LogMark log;
    std::string row = row_of(c, {t.a});
    ASSERT_EQ(do_math(c, column_at(c, 1), row.data()), 0);
    EXPECT_EQ(field_of(c, row, 1), t.answer) << t.text;
    if (t.warning != nullptr) {
      EXPECT_NE(log.Text().find(t.warning), std::string::npos) << t.text;
    }
  }
}

TEST(MathColumns, HighKeepsTheLargestAnswerAcrossRows) {
  coll_test::CursorListGuard guard;
  curs* c = hand_cursor("M", {{"A", 2, 4}, {"R", 2, 6, 0, 6}});
  ASSERT_EQ(parse_math(c, "high decimal 0 R A"), 0);
  ASSERT_EQ(edit_maths(), 0);
  std::vector<std::string> shown;
  for (const char* a : {"5", "9", "3"}) {
    std::string row = row_of(c, {a});
    do_math(c, column_at(c, 1), row.data());
    shown.push_back(field_of(c, row, 1));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"     5", "     9", "     9"}));
}

// An answer that is no figure leaves the mark as it stands: the field shows the mark, or 0
// before there is one.
TEST(MathColumns, HighAndLowMarksIgnoreAnswersThatAreNoFigure) {
  struct Case {
    const char* math;
    std::vector<std::string> fields;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"high decimal 0 R A",
       {"nan", "5", "inf", "3", "9"},
       {"     0", "     5", "     5", "     5", "     9"}},
      {"low decimal 0 R A",
       {"-inf", "5", "nan", "7", "2"},
       {"     0", "     5", "     5", "     5", "     2"}},
      {"high decimal 0 R A * A", {"4", "1e300", "3"}, {"    16", "    16", "    16"}},
  };
  for (const Case& k : cases) {
    coll_test::CursorListGuard guard;
    curs* c = hand_cursor("M", {{"A", 2, 6}, {"R", 2, 6, 0, 6}});
    ASSERT_EQ(parse_math(c, k.math), 0) << k.math;
    ASSERT_EQ(edit_maths(), 0);
    std::vector<std::string> shown;
    for (const std::string& a : k.fields) {
      std::string row = row_of(c, {a});
      do_math(c, column_at(c, 1), row.data());
      shown.push_back(field_of(c, row, 1));
    }
    EXPECT_EQ(shown, k.shown) << k.math;
  }
}

TEST(MathColumns, OtherCursorWithoutRowsGivesZero) {
  coll_test::CursorListGuard guard;
  hand_cursor("SRC", {{"V", 2, 4}});
  curs* c = hand_cursor("M", {{"R", 2, 6, 0, 6}});
  ASSERT_EQ(parse_math(c, "R SRC.V + 1"), 0);
  ASSERT_EQ(edit_maths(), 0);
  LogMark log;
  std::string row = row_of(c, {});
  do_math(c, column_at(c, 0), row.data());
  EXPECT_EQ(field_of(c, row, 0), "  0.00");
  EXPECT_NE(log.Text().find("RZA3530E"), std::string::npos);
}

struct ExitCase {
  const char* exit;
  ColumnSpec column;
  const char* value;
  const char* now;  // the row's time stamp
  const char* shown;
  int result;
};

TEST(ColumnFunctions, FieldsAsTheChainLeavesThem) {
  const ExitCase cases[] = {
      {"C MINUTES", {"C", 1, 16}, "01/15/2011 10:30", "20110115110029", "              30", 0},
      {"C MINUTES", {"C", 1, 16}, "01/15/2011 10:30", "20110115110031", "              31", 0},
      {"C MINUTES", {"C", 1, 16}, "01/15/2011 12:30", "20110115110031", "               0", 0},
      {"C MINUTES", {"C", 1, 10}, "01/15/2011", "20110115110031", "01/15/2011", 1},
      {"C SUBSTR ( 3 , 4 )", {"C", 1, 8}, "ABCDEFGH", "", "CDEF    ", 0},
      {"C SUBSTR ( 9 , 1 )", {"C", 1, 8}, "ABCDEFGH", "", "ABCDEFGH", 1},
      {"C SUBSTR ( 6 , 4 )", {"C", 1, 8}, "ABCDEFGH", "", "FG      ", 0},
      // A substring never begins or ends inside a UTF-8 character: its cut bytes are dropped.
      {"C SUBSTR ( 1 , 4 )", {"C", 1, 8}, "ab\xe2\x82\xac" "cde", "", "ab      ", 0},
      {"C SUBSTR ( 4 , 3 )", {"C", 1, 8}, "ab\xe2\x82\xac" "cde", "", "c       ", 0},
      {"C SUBSTR ( 3 , 3 )", {"C", 1, 8}, "ab\xe2\x82\xac" "cde", "", "\xe2\x82\xac     ", 0},
      {"C L_JUSTIFY", {"C", 1, 6}, "  AB  ", "", "AB    ", 0},
      {"C R_JUSTIFY", {"C", 1, 6}, " AB   ", "", "    AB", 0},
      {"C R_JUSTIFY", {"C", 1, 6}, "      ", "", "      ", 0},
      {"C CONCAT D", {"C", 1, 6}, "AB", "", "ABCD  ", 0},
      {"C CONCAT D", {"C", 2, 6}, "  12", "", "  12CD", 0},
  };
  for (const ExitCase& t : cases) {
    coll_test::CursorListGuard guard;
    curs* c = hand_cursor("X", {t.column, {"D", 1, 4}});
    ASSERT_EQ(parse_column_exit(t.exit, c), 0) << t.exit;
    ASSERT_EQ(edit_column_exits(), 0) << t.exit;
    if (t.now[0] != '\0') std::memcpy(percent_storage("%now_time"), t.now, 14);
    std::string row = row_of(c, {t.value, "  CD"});
    columns* col = column_at(c, 0);
    EXPECT_EQ(run_column_exits(c, col, row.data(), col->exits), t.result) << t.exit;
    EXPECT_EQ(field_of(c, row, 0), t.shown) << t.exit << " on " << t.value;
  }
}

TEST(ColumnFunctions, UnixTimesBecomeTimestampsAndMinutes) {
  coll_test::CursorListGuard guard;
  curs* c = hand_cursor("X", {{"T", 1, 16}, {"M", 1, 16}});
  ASSERT_EQ(parse_column_exit("T TIMESTAMP", c), 0);
  ASSERT_EQ(parse_column_exit("M MINUTES2", c), 0);
  ASSERT_EQ(edit_column_exits(), 0);
  time_t then = 1700000000;
  tm local{};
  localtime_r(&then, &local);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y%m%d%H%M%S00", &local);
  std::string row(32, '\0');
  auto seconds = static_cast<int32_t>(then);
  std::memcpy(row.data(), &seconds, 4);
  std::memcpy(row.data() + 16, &seconds, 4);
  // The row's time stamp is 90 minutes later.
  time_t later = then + 90 * 60;
  localtime_r(&later, &local);
  char now[32];
  std::strftime(now, sizeof now, "%Y%m%d%H%M%S", &local);
  std::memcpy(percent_storage("%now_time"), now, 14);
  EXPECT_EQ(run_column_exits(c, column_at(c, 0), row.data(), column_at(c, 0)->exits), 0);
  EXPECT_EQ(run_column_exits(c, column_at(c, 1), row.data(), column_at(c, 1)->exits), 0);
  EXPECT_EQ(field_of(c, row, 0), expected);
  EXPECT_EQ(field_of(c, row, 1), "              90");
  EXPECT_EQ(column_at(c, 1)->data_type, 2);
}

struct DecodeCase {
  std::vector<const char*> rules;
  ColumnSpec column;
  const char* value;
  int null_indicator;
  const char* shown;
};

TEST(Decodes, ValuesAsTheFirstHoldingRuleLeavesThem) {
  const std::vector<const char*> up_down = {"C = 1 , 'UP'", "C DEFAULT 'DOWN'"};
  const DecodeCase cases[] = {
      {up_down, {"C", 2, 4}, "   1", 0, "UP  "},
      {up_down, {"C", 2, 4}, "   2", 0, "DOWN"},
      // Without a NULL rule a null value is compared like any other.
      {up_down, {"C", 2, 4}, "   1", -1, "UP  "},
      {{"C = 1 , 'UP'", "C NULL 'NONE'"}, {"C", 2, 4}, "   1", -1, "NONE"},
      {{"C DEFAULT 'D1'", "C DEFAULT 'D2'", "C = 1 , 'ONE'"}, {"C", 2, 4}, "   5", 0, "D2  "},
      {{"C search 'full' , 'FULL'"}, {"C", 1, 10}, "disk full ", 0, "FULL      "},
      {{"C & 4 , 'SET'"}, {"C", 2, 4}, "   6", 0, "SET "},
      {{"C & 4 , 'SET'"}, {"C", 2, 4}, "   3", 0, "   3"},
      {{"C > 10 and < 20 , 'MID'"}, {"C", 2, 4}, "  15", 0, "MID "},
      {{"C > 10 and < 20 , 'MID'"}, {"C", 2, 4}, "  25", 0, "  25"},
      {{"C = 'A1' , 'X'"}, {"C", 1, 3}, "A10", 0, "A10"},
      {{"C = 'A1' , 'X'"}, {"C", 1, 3}, "A1 ", 0, "X  "},
      {{"C = 7 , 12345"}, {"C", 2, 4}, "   7", 0, "2345"},
      // A replacement column: right-aligned into a number column, left into a text.
      {{"C = 1 , D"}, {"C", 2, 6}, "     1", 0, "  ABCD"},
      {{"C = 'x' , D"}, {"C", 1, 6}, "x     ", 0, "ABCD  "},
      {{"C = D , 'SAME'"}, {"C", 1, 4}, "ABCD", 0, "SAME"},
      // A number column whose text is no finite number compares with nothing.
      {{"C = 0 , 'ZERO'"}, {"C", 2, 4}, " nan", 0, " nan"},
      {{"C ~= 5 , 'NE'"}, {"C", 2, 4}, " inf", 0, " inf"},
      {{"C < 5 , 'LOW'", "C DEFAULT 'DFLT'"}, {"C", 2, 4}, "-inf", 0, "DFLT"},
  };
  for (const DecodeCase& t : cases) {
    coll_test::CursorListGuard guard;
    curs* c = hand_cursor("X", {t.column, {"D", 1, 4}});
    for (const char* rule : t.rules) ASSERT_EQ(parse_decode(c, rule), 0) << rule;
    ASSERT_EQ(edit_decodes(), 0) << t.rules[0];
    std::string row = row_of(c, {t.value, "ABCD"});
    columns* col = column_at(c, 0);
    EXPECT_EQ(apply_decode(col, row.data() + col->offset, row.data(), t.null_indicator, c), 0);
    EXPECT_EQ(field_of(c, row, 0), t.shown) << t.rules[0] << " on '" << t.value << "'";
  }
}

// A traced cursor lists a decode's rules at its first use and shows each comparison.
TEST(Decodes, TracedCursorListsTheRulesOnceAndShowsTheComparisons) {
  coll_test::CursorListGuard guard;
  curs* c = hand_cursor("X", {{"C", 1, 4}, {"D", 1, 4}});
  c->traced = 1;
  for (const char* rule : {"C = 'ab' , D", "C > 'a' and < 'z' , 'MID'", "C = D , 'SAME'",
                           "C & 6 , 'SIX'", "C DEFAULT 'DOWN'"})
    ASSERT_EQ(parse_decode(c, rule), 0) << rule;
  ASSERT_EQ(edit_decodes(), 0);
  columns* col = column_at(c, 0);
  LogMark log;
  std::string row = row_of(c, {"ab", "ABCD"});
  apply_decode(col, row.data() + col->offset, row.data(), 0, c);
  // Each line as "ID message", without the process and thread numbers.
  const std::regex numbers(" \\(\\d+\\) \\(\\d+\\)");
  const std::string first = std::regex_replace(log.Text(), numbers, " ");
  for (const char* line : {
           "CDE4230T Decodes for column C(0,4)",
           "CDE4235T if \"C\"  Is equal to 'ab  '",
           "CDE4270T  Replace it with  column D (4,4)",
           "CDE4235T if \"C\"  Is greater than 'a   '",
           "CDE4250T  and  Is less than 'z   '",
           "CDE4260T  Replace it with 'MID '",
           "CDE4235T if \"C\"  Is equal to \"D\"",
           "CDE4235T if \"C\"  Anded with 6",
           "CDE4235T if \"C\"  Is none of the above ",
           "CDE4260T  Replace it with 'DOWN'",
           "CDE4370T For decode, Compared left_value ab   with decode_op->operand ab   on len:4",
       })
    EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << first;
  EXPECT_EQ(field_of(c, row, 0), "ABCD");

  row = row_of(c, {"zz", "zz"});
  apply_decode(col, row.data() + col->offset, row.data(), 0, c);
  const std::string all = std::regex_replace(log.Text(), numbers, " ");
  const std::string second = all.substr(first.size());
  EXPECT_EQ(second.find("CDE4230T"), std::string::npos) << "listed once: " << second;
  EXPECT_NE(second.find("CDE4345T Decoding for column C(0,4)"), std::string::npos) << second;
  EXPECT_NE(second.find("CDE4370T For decode, right column D has value zz  "), std::string::npos)
      << second;
  EXPECT_EQ(field_of(c, row, 0), "SAME");
}

TEST(Decodes, InListMatchesWholeValuesOnly) {
  coll_test::CursorListGuard guard;
  curs* c = hand_cursor("X", {{"C", 1, 3}});
  ASSERT_EQ(parse_in_list(c, "C using LST"), 0);
  MEM_FREE(c->in_lists->text);
  c->in_lists->text = str_dup("( 'A1' , 'B' )");
  c->in_lists->text_len = static_cast<int32_t>(std::strlen(c->in_lists->text));
  c->in_lists->placeholder = false;
  ASSERT_EQ(parse_decode(c, "C in X.LST , 'IN'"), 0);
  ASSERT_EQ(edit_decodes(), 0);
  std::vector<std::string> shown;
  for (const char* value : {"A10", "A1 ", "B  ", "A1\0"}) {
    std::string row(value, 3);
    apply_decode(column_at(c, 0), row.data(), row.data(), 0, c);
    shown.push_back(row);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"A10", "IN ", "IN ", "IN "}));
}

// A text equals its operand only when the whole column-wide values do, whatever length the
// driver gave the value (the row fetched last for a load or iterate_where): a value that is a
// prefix of the operand, or the operand of the value, is another value. An exit's value ends in
// zero bytes instead of blanks.
TEST(Decodes, TextComparesTheWholeColumnWideValue) {
  const struct {
    const char* rule;
    std::string value;  // 17 characters
    int db_length;
    const char* shown;  // first 4 characters
  } cases[] = {
      {"C = 'OFFLINE_SECONDARY' , '9'", "OFFLINE          ", 7, "OFFL"},
      {"C = 'OFFLINE_SECONDARY' , '9'", "OFFLINE_SECONDARY", 7, "9   "},
      {"C = 'OFFLINE' , '9'", "OFFLINE_SECONDARY", 7, "OFFL"},
      {"C = 'OFFLINE' , '9'", "OFFLINE          ", 1, "9   "},
      {"C = 'OFFLINE' , '9'", std::string("OFFLINE\0\0\0\0\0\0\0\0\0\0", 17), 7, "9   "},
      {"C ~= 'OFFLINE_SECONDARY' , '9'", "OFFLINE          ", 7, "9   "},
      {"C < 'OFFLINE_SECONDARY' , '9'", "OFFLINE          ", 7, "9   "},
      {"C >= 'OFFLINE_SECONDARY' , '9'", "OFFLINE          ", 7, "OFFL"},
  };
  for (const auto& t : cases) {
    coll_test::CursorListGuard guard;
    curs* c = hand_cursor("X", {{"C", 1, 17}});
    ASSERT_EQ(parse_decode(c, t.rule), 0) << t.rule;
    ASSERT_EQ(edit_decodes(), 0) << t.rule;
    columns* col = column_at(c, 0);
    col->db_length = static_cast<int16_t>(t.db_length);
    std::string row = t.value;
    apply_decode(col, row.data(), row.data(), 0, c);
    EXPECT_EQ(row.substr(0, 4), t.shown) << t.rule << " on '" << t.value.c_str() << "', length "
                                         << t.db_length;
  }
}

// IN looks for the value among the items of the list as its builder writes them (quotes
// doubled): a value holding quotes and commas is one item, never a piece of the list.
TEST(Decodes, InListItemsAreNeverForgedByAValue) {
  const struct {
    ColumnSpec column;
    const char* list;
    std::string value;
    bool in;
  } cases[] = {
      {{"C", 1, 12}, "( 'ab' , 'cd' )", "ab' , 'cd   ", false},
      {{"C", 1, 12}, "( 'ab' , 'cd' )", "cd          ", true},
      {{"C", 1, 12}, "( 'ab''c' )", "ab          ", false},
      {{"C", 1, 12}, "( 'ab''c' )", "ab'c        ", true},
      {{"C", 1, 12}, "( 'o''brien' , 'x' )", "o'brien     ", true},
      {{"C", 1, 12}, "( 'a'' ' )", "a'          ", true},
      {{"C", 1, 12}, "( ' ' )", "            ", true},
      {{"C", 1, 12}, "( 'a 5 b' )", "a 5         ", false},
      {{"C", 2, 6}, "(     1 ,    22 )", "    22", true},
      {{"C", 2, 6}, "(     1 ,    22 )", "     2", false},
      {{"C", 2, 6}, "( 'a 5 b' )", "     5", false},
      {{"C", 2, 6}, "(     0 )", "      ", true},
  };
  for (const auto& t : cases) {
    coll_test::CursorListGuard guard;
    curs* c = hand_cursor("X", {t.column});
    ASSERT_EQ(parse_in_list(c, "C using LST"), 0);
    MEM_FREE(c->in_lists->text);
    c->in_lists->text = str_dup(t.list);
    c->in_lists->text_len = static_cast<int32_t>(std::strlen(t.list));
    c->in_lists->placeholder = false;
    ASSERT_EQ(parse_decode(c, "C in X.LST , 'IN'"), 0);
    ASSERT_EQ(edit_decodes(), 0);
    std::string row = t.value;
    apply_decode(column_at(c, 0), row.data(), row.data(), 0, c);
    const std::string in = "IN" + std::string(static_cast<size_t>(t.column.length) - 2, ' ');
    EXPECT_EQ(row == in, t.in) << "'" << t.value << "' in " << t.list << ": " << row;
  }
}

// Three cursors in list order; the first decodes its column C into a command.
class HoldCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = hand_cursor("A", {{"C", 1, 100}});
    b_ = hand_cursor("B", {{"V", 1, 2}});
    c_ = hand_cursor("CC", {{"V", 1, 2}});
    coll_test::hand_row(b_, {"b1"});
    coll_test::hand_row(c_, {"c1"});
    decode_held_below = 0;
  }
  void TearDown() override { decode_held_below = 0; }
  // Applies "C = 'x' , '<command>'" to the value x: the field afterwards.
  std::string Run(const std::string& command) {
    std::string rule = "C = 'x' , '" + command + "'";
    EXPECT_EQ(parse_decode(a_, rule.c_str()), 0);
    EXPECT_EQ(edit_decodes(), 0);
    std::string row = row_of(a_, {"x"});
    apply_decode(column_at(a_, 0), row.data(), row.data(), 0, a_);
    return row.substr(0, 1) + (row.find_first_not_of(' ', 1) == std::string::npos ? "" : "+");
  }
  coll_test::CursorListGuard guard_;
  curs* a_ = nullptr;
  curs* b_ = nullptr;
  curs* c_ = nullptr;
};

TEST_F(HoldCommand, DeleteActsOnLaterOptionsOnly) {
  EXPECT_EQ(Run("hold next delete"), "x");
  EXPECT_EQ(b_->hold, 'Y');
  EXPECT_EQ(b_->held_by_decode, 1);
  EXPECT_EQ(b_->row_count, 1);
}

TEST_F(HoldCommand, DeleteBeforeNextEmptiesIt) {
  EXPECT_EQ(Run("hold delete next"), "x");
  EXPECT_EQ(b_->hold, 'Y');
  EXPECT_EQ(b_->row_count, 0);
  EXPECT_EQ(c_->row_count, 1);
}

TEST_F(HoldCommand, NamedCursorAndReleaseBelow) {
  EXPECT_EQ(Run("hold delete cc"), "x");
  EXPECT_EQ(c_->hold, 'Y');
  EXPECT_EQ(c_->row_count, 0);
  EXPECT_EQ(b_->hold, 'N');
}

TEST_F(HoldCommand, ReleaseBelowWithoutHoldIsStillACommand) {
  b_->hold = 'Y';
  EXPECT_EQ(Run("release below"), "x");
  EXPECT_EQ(b_->hold, 'Y');
}

TEST_F(HoldCommand, HoldBelowThenReleaseBelow) {
  EXPECT_EQ(Run("hold below"), "x");
  EXPECT_EQ(b_->hold, 'Y');
  EXPECT_EQ(c_->hold, 'Y');
  EXPECT_EQ(decode_held_below, 1);
  EXPECT_EQ(decode_hold_release(13, a_, "release below"), 1);
  EXPECT_EQ(b_->hold, 'N');
  EXPECT_EQ(c_->held_below, 0);
  EXPECT_EQ(decode_held_below, 0);
}

TEST_F(HoldCommand, OverlongCommandIsRefusedWhole) {
  std::string command = "hold";
  for (int i = 0; i < 39; ++i) command += " b";
  LogMark log;
  EXPECT_EQ(Run(command), "x");
  EXPECT_EQ(b_->hold, 'N');
  EXPECT_NE(log.Text().find("cursor A"), std::string::npos) << log.Text();
}

TEST_F(HoldCommand, ShortFieldsAndOtherWordsAreValues) {
  EXPECT_EQ(decode_hold_release(7, a_, "hold me"), 0);
  EXPECT_EQ(decode_hold_release(9, a_, "holding b"), 0);
  EXPECT_EQ(Run("HOLD,ME"), "x");
  EXPECT_EQ(a_->hold, 'Y');
}

TEST_F(HoldCommand, ResetdbDropsTheConnection) {
  conn_state = 0;
  EXPECT_EQ(Run("hold resetdb"), "x");
  EXPECT_EQ(conn_state, 2);
  conn_state = 1;
}

TEST_F(HoldCommand, RunSchedulesOncePerRow) {
  ASSERT_EQ(parse_decode(a_, "C = 'x' run B"), 0);
  ASSERT_EQ(edit_decodes(), 0);
  std::string row = row_of(a_, {"x"});
  for (int32_t seq : {1, 1, 4}) {
    a_->row_seq = seq;
    apply_decode(column_at(a_, 0), row.data(), row.data(), 0, a_);
  }
  EXPECT_EQ(row.substr(0, 1), "x");
  std::vector<std::pair<std::string, int>> scheduled;
  for (auto* e = static_cast<scheduled_cursor*>(a_->scheduled); e != nullptr; e = e->next)
    scheduled.emplace_back(e->cursor->cur_name, e->row_no);
  EXPECT_EQ(scheduled, (std::vector<std::pair<std::string, int>>{{"B", 2}, {"B", 5}}));
}

struct CompareCase {
  const char* name;
  ColumnSpec column;
  const char* value;
  int form;
  const char* constant;
  int less, equal, greater;
  int accepted;
};

TEST(EvalCompare, RelationSelectsTheAcceptingFlag) {
  const CompareCase cases[] = {
      {"number equal", {"C", 2, 5}, "   12", EV_NUMBER, "12", 0, 1, 0, 1},
      {"number greater only", {"C", 2, 5}, "   12", EV_NUMBER, "12", 0, 0, 1, 0},
      {"number read as double", {"C", 2, 5}, "  9.5", EV_NUMBER, "10", 1, 0, 0, 1},
      // A number constant against a text column compares texts: "10" is less than "9".
      {"number on text", {"C", 1, 2}, "10", EV_NUMBER, "9", 1, 0, 0, 1},
      {"text padded", {"C", 1, 5}, "ABC  ", EV_TEXT, "ABC", 0, 1, 0, 1},
      {"text unsigned", {"C", 1, 3}, "\xC3" "BC", EV_TEXT, "ABC", 0, 0, 1, 1},
      // No relation holds with a value that is no finite number.
      {"nan accepts nothing", {"C", 2, 5}, "  nan", EV_NUMBER, "0", 1, 1, 1, 0},
      {"infinity accepts nothing", {"C", 2, 8}, "infinity", EV_NUMBER, "5", 1, 1, 1, 0},
  };
  for (const CompareCase& t : cases) {
    coll_test::CursorListGuard guard;
    curs* c = hand_cursor("E", {t.column});
    eval_entry e{};
    e.value_form = t.form;
    e.value_number = std::strtod(t.constant, nullptr);
    e.value_text = const_cast<char*>(t.constant);
    e.value_length = static_cast<int16_t>(std::strlen(t.constant));
    e.less = t.less;
    e.equal = t.equal;
    e.greater = t.greater;
    EXPECT_EQ(eval_compare(column_at(c, 0), t.value, &e), t.accepted) << t.name;
  }
}

TEST(EvalCompare, HighWaterColumnComparesItsKeptValue) {
  coll_test::CursorListGuard guard;
  curs* c = hand_cursor("E", {{"C", 2, 4}});
  columns* col = column_at(c, 0);
  col->col_function = 7;
  struct {
    int16_t set;
    char value[5];
  } water{1, "  99"};
  col->water_ptr = &water;
  eval_entry e{};
  e.value_form = EV_NUMBER;
  e.value_number = 50;
  e.greater = 1;
  EXPECT_EQ(eval_compare(col, "  10", &e), 1);
  water.set = 0;
  EXPECT_EQ(eval_compare(col, "  10", &e), 0);
  col->water_ptr = nullptr;
}

// A descriptor of two entries as a script exit fills it.
class DescriptorMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (work_buff == nullptr) work_buff = static_cast<char*>(MEM_ALLOC(sizeof_work_buff));
    d_.count = 2;
    d_.values = values_;
    d_.lengths = lengths_;
    d_.types = types16_;
    d_.indicators = indicators_;
    d_.names = names_;
    d_.name_lengths = name_lengths_;
  }
  void Line(const char* a, const char* b, int16_t a_indicator) {
    std::memcpy(a_, a, 3);
    std::memcpy(b_, b, 2);
    a_indicator_ = a_indicator;
  }
  coll_test::CursorListGuard guard_;
  char a_[4] = {};
  char b_[3] = {};
  int16_t a_indicator_ = 0;
  int16_t b_indicator_ = 0;
  char* values_[2] = {a_, b_};
  int32_t lengths_[2] = {3, 2};
  int16_t types16_[2] = {1, 1};
  int16_t* indicators_[2] = {&a_indicator_, &b_indicator_};
  char name_a_[2] = "A";
  char name_b_[2] = "b";
  char* names_[2] = {name_a_, name_b_};
  int32_t name_lengths_[2] = {1, 1};
  int32_t types_[2] = {1, 2};
  xda d_{};
};

TEST_F(DescriptorMerge, ColumnsEndInANulAndNullsAreThisLinesOwn) {
  curs* c = hand_cursor("S", {{"A", 1, 1}, {"b", 1, 1}});
  column_at(c, 1)->col_function = 7;
  std::vector<std::string> rows;
  for (auto [a, b, ind] : {std::tuple{"abc", "20", int16_t{0}}, std::tuple{"def", "10", int16_t{-1}},
                           std::tuple{"ghi", "30", int16_t{0}}}) {
    Line(a, b, ind);
    int length = merge_sqlda_row(work_buff, &d_, c, types_, "20261214120000");
    ASSERT_EQ(length, 6);
    rows.emplace_back(c->last_row->text, 6);
  }
  using namespace std::string_literals;
  // The second column is a number by the caller's types, its high water kept.
  EXPECT_EQ(rows, (std::vector<std::string>{"abc\0" "20"s, "NUL\0" "20"s, "ghi\0" "30"s}));
  EXPECT_EQ(column_at(c, 1)->data_type, 2);
  EXPECT_EQ(column_at(c, 1)->offset, 4);
  EXPECT_EQ(column_at(c, 0)->occurrence, 0);
}

TEST_F(DescriptorMerge, NamesAreLookedUpWithTheirCase) {
  curs* c = hand_cursor("S", {{"a", 1, 1}});
  Line("abc", "20", 0);
  LogMark log;
  EXPECT_EQ(merge_sqlda_row(work_buff, &d_, c, types_, "20261214120000"), 0);
  EXPECT_NE(log.Text().find("No sqlda entry found for S.a"), std::string::npos) << log.Text();
}

}  // namespace
