// The interpreter: expressions evaluated against a cursor of three rows built by hand, their
// results or the message that fails them.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstring>
#include <string>

#include "jmbif.h"
#include "rows_support.h"
#include "unit_support.h"

namespace {

using coll_test::ColumnSpec;
using coll_test::CursorListGuard;
using coll_test::hand_cursor;
using coll_test::hand_row;
using coll_test::LogMark;

// Message ids are written in capitals.
std::string upper(std::string id) {
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

struct EvalTest : ::testing::Test {
  CursorListGuard guard;
  curs* cursor = nullptr;
  TERM_TABLE* memory = nullptr;

  void SetUp() override {
    cursor = hand_cursor("T", {{"X", 2, 6}, {"NAME", 1, 12}, {"C", 1, 4}, {"E", 1, 4},
                               {"NAN", 2, 4}});
    hand_row(cursor, {"1", "disk_a", "10", "", "nan"});
    hand_row(cursor, {"2", "mem", "2", "", "inf"});
    hand_row(cursor, {"3", "disk_b", "30", "", "1"});
    cursor->current_row = cursor->first_row;
    activate_term_memory(nullptr);
    set_current_cursor(cursor);
    proc_mode = 0;
  }
  void TearDown() override {
    set_current_cursor(nullptr);
    memory = put_aside_term_memory();
    free_term_memory(&memory);
    drop_free_result_terms();
  }

  // The result's value text (with "i:" or "f:" for a number), "NONE" for no result, or
  // "FAIL" and the log of the failure.
  std::string Eval(const std::string& text) {
    LogMark mark;
    const char* pos = text.c_str();
    Lexeme* postfix = parse_condition(&pos);
    if (postfix == nullptr) return "FAIL " + mark.Text();
    TERM_TABLE* result = interpret(postfix);
    free_lexemes(postfix);
    if (result == nullptr) {
      std::string log = mark.Text();
      return log.empty() ? "NONE" : "FAIL " + log;
    }
    std::string out = result->numeric_form == DATA_INTEGER ? "i:"
                      : result->numeric_form == DATA_FLOAT ? "f:"
                                                           : "";
    out += result->value;
    free_result_term(result);
    return out;
  }
};

TEST_F(EvalTest, ExpressionsGiveTheirResults) {
  const std::pair<const char*, const char*> cases[] = {
      {"7 / 2", "f:3.500000"},
      {"1 + 2.5", "f:3.500000"},
      {"2.5 + 1", "f:3.500000"},
      {"7 + 2", "i:9"},
      {"7 - 9 * 2", "i:-11"},
      {"(-7) + 2", "i:-5"},
      {"1 / 0", "FAIL Int0340"},
      {"2147483647 + 1", "i:2147483647"},
      {"0 - 2147483647 - 5", "i:-2147483648"},
      {"3000000000 + 0", "f:3000000000.000000"},
      {"'ABC' > 'B'", "i:1"},
      {"'A  ' = 'A'", "i:1"},
      {"'b' > 'a'", "i:1"},
      {"1.5 > 1.2", "i:1"},
      {"1.5 = 1.2", "i:0"},
      {"C > 9", "i:1"},
      {"X = 1 AND NAME = 'disk_a'", "i:1"},
      {"func3(1, 2, 3)", "i:3"},
      {"func2(1, 2)", "i:3"},
      {"func1(4)", "i:-4"},
      {"func3(1, 2)", "FAIL Int0056"},
      {"(NOT 'x')", "FAIL Int0170"},
      {"(NOT 1 = 2)", "i:1"},
      {"UNSET = 'UNSET'", "i:1"},
      {"X", "NONE"},
      {"'disk' LIKE 'disk_%'", "i:1"},
      {"'diskA' LIKE 'disk_'", "i:1"},
      {"'diskAB' LIKE 'disk_'", "i:0"},
      {"'ac' LIKE 'a_c'", "i:0"},
      {"'abc' LIKE '%b%'", "i:1"},
      {"'abc' LIKE 'a%_'", "i:1"},
      {"NAME LIKE 'disk_%'", "i:1"},
      {"W := 5", "i:1"},
      {"8 := 9", "FAIL Int0300"},
      {"'a' := 'b'", "FAIL Int0300"},
      {"8 = 8", "i:1"},
      {"SUM(NTAND^=c)", "i:1"},
      {"'x' + 1", "FAIL Int0315"},
      {"NOCUR.X = 1", "FAIL Int0500"},
      // A text that is no finite number is no number; a result beyond a double is none; a
      // comparison with either is never true.
      {"'nan' = 5", "FAIL Int0190"},
      {"'nan' = 0", "FAIL Int0190"},
      {"'inf' > 1", "FAIL Int0190"},
      {"'infinity' + 1", "FAIL Int0315"},
      {"'1e308' * '1e308'", "FAIL Int0345"},
      {"'1e308' + '1e308'", "FAIL Int0345"},
      {"'1e308' * 10 > 0", "FAIL Int0345"},
      {"1 / '1e-308' / '1e-10'", "FAIL Int0345"},
      {"NAN = 0", "FAIL Int0210"},
      {"NAN + 1", "FAIL Int0310"},
  };
  for (const auto& [text, want] : cases) {
    std::string got = Eval(text);
    if (std::strncmp(want, "FAIL ", 5) == 0)
      EXPECT_NE(got.find(upper(want + 5) + "E"), std::string::npos) << text << " -> " << got;
    else
      EXPECT_EQ(got, want) << text;
  }
}

// An integer result past 32 bits is held at its bound, and the trace says so once for each
// expression that holds one, however often it is evaluated.
TEST_F(EvalTest, AnIntegerHeldAtItsBoundIsSaidOncePerExpression) {
  LogMark mark;
  EXPECT_EQ(Eval("2147483600 + 100"), "i:2147483647");
  EXPECT_EQ(Eval("2147483600 + 100"), "i:2147483647");
  EXPECT_EQ(Eval("0 - 2147483600 - 100"), "i:-2147483648");
  EXPECT_EQ(Eval("7 + 3"), "i:10");
  const std::string log = mark.Text();
  EXPECT_EQ(coll_test::count_of(log, "INT0350T"), 2) << log;
  EXPECT_EQ(coll_test::count_of(log, "held at 2147483647"), 1) << log;
  EXPECT_EQ(coll_test::count_of(log, "held at -2147483648"), 1) << log;
}

TEST_F(EvalTest, AnEmptyColumnValueGivesTheSameResultWithTheTrace) {
  const std::string plain = Eval("E = ' '");
  debug_levels[8] = 1;
  const std::string traced = Eval("E = ' '");
  debug_levels[8] = 0;
  EXPECT_EQ(plain, traced);
  EXPECT_EQ(plain.rfind("i:", 0), 0u) << plain;
}

TEST_F(EvalTest, ConversionsLeaveTheLocaleAlone) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C.UTF-8");
  const std::string set = std::setlocale(LC_ALL, nullptr);
  EXPECT_EQ(Eval("C > 9"), "i:1");
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), set);
  std::setlocale(LC_ALL, before.c_str());
}

TEST_F(EvalTest, ABoundTextColumnIsReadAnewOnEveryRow) {
  const char* text = "C > 5";
  const char* pos = text;
  Lexeme* postfix = parse_condition(&pos);
  ASSERT_NE(postfix, nullptr);
  std::string results;
  for (cursor_row* row = cursor->first_row; row != nullptr; row = row->next) {
    cursor->current_row = row;
    TERM_TABLE* result = interpret(postfix);
    ASSERT_NE(result, nullptr);
    results += result->value;
    free_result_term(result);
  }
  free_lexemes(postfix);
  EXPECT_EQ(results, "101");
}

TEST_F(EvalTest, ABareNameBindsAnewUnderAnotherCursor) {
  curs* other = hand_cursor("U", {{"C", 1, 4}});
  hand_row(other, {"99"});
  other->current_row = other->first_row;
  const char* text = "C + 0";
  const char* pos = text;
  Lexeme* postfix = parse_condition(&pos);
  ASSERT_NE(postfix, nullptr);
  std::string results;
  for (curs* c : {cursor, other, cursor}) {
    set_current_cursor(c);
    TERM_TABLE* result = interpret(postfix);
    ASSERT_NE(result, nullptr);
    results += std::string(result->value) + ";";
    free_result_term(result);
  }
  free_lexemes(postfix);
  EXPECT_EQ(results, "10;99;10;");
}

TEST_F(EvalTest, ResultsLongerThanATermTextLiveWhole) {
  // 2 to the 150th, exact as a float, printed with six decimals is 53 characters.
  const std::string big = "1427247692705959881058285969449495136382746624";
  EXPECT_EQ(Eval("1.0 * " + big), "f:" + big + ".000000");
  EXPECT_EQ(Eval("V := 'y'"), "i:1");
  EXPECT_EQ(Eval("V = 'y'"), "i:1");
  EXPECT_EQ(Eval("V := " + big + " * 1.0"), "i:1");
  TERM_TABLE* v = active_term_memory();
  while (v != nullptr && std::strcmp(v->text, "V") != 0) v = v->next;
  ASSERT_NE(v, nullptr);
  int named_v = 0;
  for (TERM_TABLE* t = active_term_memory(); t != nullptr; t = t->next) named_v += t->text[0] == 'V';
  EXPECT_EQ(named_v, 1);
  EXPECT_EQ(std::string(v->value), big + ".000000");
  EXPECT_EQ(Eval("V = 1.0 * " + big), "i:1");
}

}  // namespace
