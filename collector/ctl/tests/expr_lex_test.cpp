// The expression lexer: texts and the lexemes they give, or the message that refuses them, and
// the sharing of terms in a term memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jmblex.h"
#include "unit_support.h"

namespace {

using coll_test::LogMark;

// A term memory of its own for each test, freed afterwards.
struct LexTest : ::testing::Test {
  TERM_TABLE* memory = nullptr;
  void SetUp() override { activate_term_memory(nullptr); }
  void TearDown() override {
    memory = put_aside_term_memory();
    free_term_memory(&memory);
  }

  // The lexemes as words ("(", "NOT", "n:A", "c:CUR.COL", "s:text", "i:1", "f:1.5", "END"),
  // or the failure with the log since the run.
  std::string Lex(const std::string& text, int* count_out = nullptr) {
    LogMark mark;
    const char* pos = text.c_str();
    int count = -1;
    Lexeme* lexemes = run_lexer(char_class, outer_actions, outer_matrix, &pos, &count);
    if (lexemes == nullptr) return "FAIL " + mark.Text();
    if (count_out != nullptr) *count_out = count;
    std::string out;
    for (int i = 0; i < count; ++i) {
      if (!out.empty()) out += ' ';
      Lexeme l = lexemes[i];
      if (l == nullptr) {
        out += "END";
      } else if (lexeme_code(l) == LEXEME_OPERATOR) {
        out += lexeme_operator(l)->name;
      } else {
        const TERM_TABLE* t = lexeme_term(l);
        const char* kinds = "?snc";
        if (t->term_type == TERM_NUMBER) out += t->data_type == DATA_FLOAT ? "f:" : "i:";
        else out += std::string(1, kinds[t->term_type == TERM_NAME ? 2 : t->term_type == TERM_COLUMN ? 3 : 1]) + ":";
        if (t->term_type == TERM_COLUMN) out += std::string(t->cursor_name) + ".";
        out += t->text;
      }
    }
    free_lexemes(lexemes);
    return out;
  }
};

TEST_F(LexTest, TextsGiveTheirLexemesOrTheFailingMessage) {
  struct Case {
    const char* text;
    const char* lexemes;  // or the id that must be in the log
  };
  const Case cases[] = {
      {"(NOT A)", "( NOT n:A ) END"},
      {"NOT A", "LEX0090"},
      {"(-1)", "( - i:1 ) END"},
      {"A - 1", "n:A - i:1 END"},
      {"A=-1", "LEX0090"},
      {"func3 (1, 2, 3)", "func3 ( i:1 , i:2 , i:3 ) END"},
      {"CUR .COL", "c:CUR.COL END"},
      {"CUR. COL.X1 = 2", "c:CUR.COL.X1 = i:2 END"},
      {"CURSORXYZ.C", "LEX0180"},
      {"'disk_%'", "s:disk_% END"},
      {"\"it's\" < 'say \"x\"'", "s:it's < s:say \"x\" END"},
      {"'a#b'", "LEX0380"},
      {"'ab", "LEX0410"},
      {"'a;b'", "LEX0410"},
      {"''", "s:  END"},
      {"1.2.3", "LEX0345"},
      {"1.5 > .5", "f:1.5 > f:.5 END"},
      {"(.)", "LEX0350"},
      {")", "LEX0130"},
      {"A +", "LEX0130"},
      {"(A", "LEX0110"},
      {"A)", "LEX0045"},
      {"", ""},
      {"   ", "LEX0130"},
      {"A AND b or %rowno ^= 3; rest", "n:A AND n:b OR n:%rowno ^= i:3 END"},
      {"X LIKE 'a' OR (NOT func1(Y))", "n:X LIKE s:a OR ( NOT func1 ( n:Y ) ) END"},
      {"nosuch(1)", "LEX0260"},
      {"func1()", "LEX0300"},
      {"A # 1", "LEX0150"},
      {"A \xc3\xa9", "LEX0150"},
      {"1e5", "LEX0090"},
      {"A @", "LEX0150"},
      {"(A) @", "LEX0020"},
      {"A,Q", "n:A , n:Q END"},
  };
  for (const Case& c : cases) {
    std::string got = Lex(c.text);
    if (std::string(c.lexemes).rfind("LEX", 0) == 0)
      EXPECT_NE(got.find(std::string(c.lexemes) + "E"), std::string::npos)
          << c.text << " -> " << got;
    else
      EXPECT_EQ(got, c.lexemes) << c.text;
  }
}

TEST_F(LexTest, TheEmptyStringIsOneBlankWithAWarning) {
  LogMark mark;
  EXPECT_EQ(Lex("''"), "s:  END");
  EXPECT_NE(mark.Text().find("LEX0390"), std::string::npos);
}

TEST_F(LexTest, TwoThousandLexemesWithTheEndMarkerAreTheLimit) {
  std::string fits = "A";
  for (int i = 0; i < 999; ++i) fits += "+A";
  int count = 0;
  EXPECT_EQ(Lex(fits, &count).rfind("FAIL", 0), std::string::npos);
  EXPECT_EQ(count, 2000);

  std::string over = "(-A)";
  for (int i = 0; i < 998; ++i) over += "+A";
  std::string got = Lex(over);
  EXPECT_NE(got.find("LEX0120E"), std::string::npos) << got.substr(0, 80);
  EXPECT_NE(got.find("Expression is too long"), std::string::npos);
}

TEST_F(LexTest, ALongTermIsRefusedWholeNeverCut) {
  const std::string fifty(50, 'N');
  EXPECT_EQ(Lex(fifty), "n:" + fifty + " END");
  std::string got = Lex(fifty + "X = 1");
  EXPECT_NE(got.find("LEX0065E"), std::string::npos);
  EXPECT_NE(got.find(fifty), std::string::npos);
  EXPECT_NE(got.find("LEX0060E"), std::string::npos);
  EXPECT_NE(Lex("'" + fifty + "x'").find("LEX0060E"), std::string::npos);
  EXPECT_NE(Lex(std::string(51, '1')).find("LEX0060E"), std::string::npos);
}

TEST_F(LexTest, EqualTextsInOneMemoryAreOneTerm) {
  EXPECT_EQ(Lex("X + x + 5 + 5 + 5.0 + 'X' + C.X + c.x"),
            "n:X + n:X + i:5 + i:5 + f:5.0 + s:X + c:C.X + c:C.X END");
  int terms = 0;
  for (TERM_TABLE* t = active_term_memory(); t != nullptr; t = t->next) ++terms;
  EXPECT_EQ(terms, 5);  // X, 5, 5.0, 'X', C.X
}

TEST(CharClass, BytesAboveAsciiAreUnknown) {
  for (int c = 0x80; c <= 0xff; ++c) {
    char text[2] = {static_cast<char>(c), 0};
    EXPECT_EQ(char_class(text), 0) << c;
  }
  EXPECT_EQ(char_class(";"), 9);
  EXPECT_EQ(char_class("\t"), 7);
  EXPECT_EQ(char_class("#"), 0);
  EXPECT_EQ(char_class("^"), 8);
}

TEST_F(LexTest, DropTermUnlinksAndRefusesUnknownTerms) {
  Lex("A + B");
  TERM_TABLE* a = active_term_memory();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(drop_term(a), 0);
  EXPECT_STREQ(active_term_memory()->text, "B");
  LogMark mark;
  EXPECT_EQ(drop_term(nullptr), 1);
  TERM_TABLE stray{};
  EXPECT_EQ(drop_term(&stray), 1);
  EXPECT_NE(mark.Text().find("LEX0230"), std::string::npos);
  EXPECT_NE(mark.Text().find("LEX0240"), std::string::npos);
}

}  // namespace

namespace {

// The postfix order of a text as words, or "FAIL".
std::string postfix_of(const char* text) {
  const char* pos = text;
  Lexeme* postfix = parse_condition(&pos);
  if (postfix == nullptr) return "FAIL";
  std::string out;
  for (int i = 0; postfix[i] != nullptr; ++i) {
    if (!out.empty()) out += ' ';
    out += lexeme_code(postfix[i]) == LEXEME_OPERATOR ? lexeme_operator(postfix[i])->name
                                                     : lexeme_term(postfix[i])->text;
  }
  free_lexemes(postfix);
  return out;
}

TEST_F(LexTest, PostfixOrderFollowsPrecedenceLeftToRight) {
  const std::pair<const char*, const char*> cases[] = {
      {"A + B * C", "A B C * +"},
      {"A - B - C", "A B - C -"},
      {"(A + B) * C", "A B + C *"},
      {"A = 1 OR B > 2 AND C < 3", "A 1 = B 2 > C 3 < AND OR"},
      {"(NOT A = 1)", "A 1 = NOT"},
      {"func3(1, A + 2, 3) * 2", "1 A 2 + 3 func3 2 *"},
      {"(-A) + 1", "A - 1 +"},
      {"", ""},
      {"A +", "FAIL"},
  };
  for (const auto& [text, postfix] : cases) EXPECT_EQ(postfix_of(text), postfix) << text;
  LogMark mark;
  postfix_of("(A");
  EXPECT_NE(mark.Text().find("LEX0005E"), std::string::npos);
}

}  // namespace
