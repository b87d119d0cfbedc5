// The word scanner of the control files, with the small routines beside it: one table of
// statements and the words they give (text, flags, details of literals, position), the errors
// and their messages, the list-item scanner, add_window, pad_blanks and extract_parenthesized.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coll_keywords.h"
#include "ctl_scan.h"
#include "ctl_support.h"
#include "ctl_window.h"
#include "jmbutil.h"

namespace {

using coll_test::load_statement;

struct Word {
  std::string text;
  uint16_t flags;
  uint16_t num_flags;
  int pos;
  bool operator==(const Word&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Word& w) {
  return out << "{\"" << w.text << "\" flags " << w.flags << " num " << w.num_flags << " pos "
             << w.pos << "}";
}

struct Scan {
  std::vector<Word> words;
  std::string error;  // the syntax message when the scan failed
  int depth = 0;
};

// Scans a statement word by word as the parsers do.
Scan scan(const std::string& statement) {
  load_statement(statement);
  Scan result;
  for (;;) {
    int n = next_word(stmt_cursor, stmt_end);
    if (n < 0) {
      result.error = syntax_message;
      break;
    }
    if (n == 0) break;
    EXPECT_EQ(n, parse_word.len);
    result.words.push_back({std::string(parse_word.text, static_cast<size_t>(n)), parse_word.flags,
                            parse_word.num_flags, parse_word.pos});
    skip_word();
  }
  result.depth = paren_depth;
  return result;
}

constexpr uint16_t LIT = PW_LITERAL;
constexpr uint16_t NUM = PN_NUMBER;

struct ScanCase {
  const char* name;
  std::string statement;
  std::vector<Word> words;
  std::string error;
};

// Shown by its name when a case fails.
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

const ScanCase kScanCases[] = {
    {"MinusBeforeADigitBeginsANumber", "a-5", {{"a", 0, 0, 0}, {"-5", LIT, NUM, 1}}, ""},
    {"MinusBetweenBlanksIsArithmetic", "a - 5",
     {{"a", 0, 0, 0}, {"-", PW_ARITHMETIC, 0, 2}, {"5", LIT, NUM, 4}}, ""},
    {"PlusBeforeALetterIsArithmetic", "+x", {{"+", PW_ARITHMETIC, 0, 0}, {"x", 0, 0, 1}}, ""},
    {"UpperExponentJoinsTheNumber", "1E5", {{"1E5", LIT, NUM | PN_EXPONENT, 0}}, ""},
    {"ExponentAfterBlanksJoinsAndCountsThem", "1 E5", {{"1 E5", LIT, NUM | PN_EXPONENT, 0}}, ""},
    {"LowerExponentAfterABlankIsRewritten", "1 e5", {{"1 E5", LIT, NUM | PN_EXPONENT, 0}}, ""},
    {"LowerExponentWithoutABlankIsNoExponent", "1e5", {{"1e5", LIT, NUM, 0}}, ""},
    {"SignedExponentAfterUpperE", "2.5E-3 x",
     {{"2.5E-3", LIT, NUM | PN_DECIMAL_POINT | PN_EXPONENT, 0}, {"x", 0, 0, 7}}, ""},
    {"LowerEWithoutABlankStaysInTheNumberUpToItsSign", "2.5e-3",
     {{"2.5e", LIT, NUM | PN_DECIMAL_POINT, 0}, {"-3", LIT, NUM, 4}}, ""},
    // Two dashes begin a comment in SQL: no exponent takes them in.
    {"TwoDashesAfterAnExponentEndIt", "1E6--x",
     {{"1E6", LIT, NUM | PN_EXPONENT, 0}, {"-", PW_ARITHMETIC, 0, 3}, {"-", PW_ARITHMETIC, 0, 4},
      {"x", 0, 0, 5}}, ""},
    {"TwoDashesAfterTheExponentMarkAreNoExponent", "0xE--x",
     {{"0x", LIT, NUM, 0}, {"E", 0, 0, 2}, {"-", PW_ARITHMETIC, 0, 3}, {"-", PW_ARITHMETIC, 0, 4},
      {"x", 0, 0, 5}}, ""},
    {"LettersAfterDigitsStayInTheNumber", "12abc", {{"12abc", LIT, NUM, 0}}, ""},
    {"SecondPointEndsANumber", "1.5.3",
     {{"1.5", LIT, NUM | PN_DECIMAL_POINT, 0}, {".3", LIT, NUM | PN_DECIMAL_POINT, 3}}, ""},
    {"CommaEndsANumber", "5,6", {{"5", LIT, NUM, 0}, {",", PW_COMMA, 0, 1}, {"6", LIT, NUM, 2}}, ""},
    {"ParenthesesAreWordsOfTheirOwn", "(a)",
     {{"(", PW_PARENTHESIS, 0, 0}, {"a", 0, 0, 1}, {")", PW_PARENTHESIS, 0, 2}}, ""},
    {"QuotedTextWithABlankIsOneLiteral", "'a b' c",
     {{"'a b'", LIT, PN_APOSTROPHE, 0}, {"c", 0, 0, 6}}, ""},
    {"DoubleQuotedTextRunsOnAfterItsQuote", "x \"a,b\"c",
     {{"x", 0, 0, 0}, {"\"a,b\"c", LIT, PN_DOUBLE_QUOTE, 2}}, ""},
    {"ShiftOutStringIsOneLiteral", "\x0e" "a b\x0f", {{"\x0e" "a b\x0f", LIT, 0, 0}}, ""},
    {"HostVariableIsTheNameAfterTheColon", ":name", {{"name", PW_HOST_VARIABLE, 0, 0}}, ""},
    {"HostVariableMayHaveBlanksAfterTheColon", "x : name",
     {{"x", 0, 0, 0}, {"name", PW_HOST_VARIABLE, 0, 2}}, ""},
    {"HostVariableKeepsArithmeticAndParentheses", ":f(a+b)*2",
     {{"f(a+b)*2", PW_HOST_VARIABLE, 0, 0}}, ""},
    {"HostVariableOfAllColumns", ":t.*",
     {{"t.*", PW_HOST_VARIABLE | PW_QUALIFIED | PW_ALL_COLUMNS, 0, 0}}, ""},
    {"ComparisonOfTwoCharacters", "x<=y",
     {{"x", 0, 0, 0}, {"<=", PW_COMPARISON, 0, 1}, {"y", 0, 0, 3}}, ""},
    {"ConcatenationIsNoComparison", "a||b",
     {{"a", 0, 0, 0}, {"||", PW_CONCATENATION, 0, 1}, {"b", 0, 0, 3}}, ""},
    {"SingleBarHasNoFlag", "a|b", {{"a", 0, 0, 0}, {"|", 0, 0, 1}, {"b", 0, 0, 2}}, ""},
    {"FullStopQualifiesAWord", "owner.table", {{"owner.table", PW_QUALIFIED, 0, 0}}, ""},
    {"TabIsACharacterOfAWord", "a\tb c", {{"a\tb", 0, 0, 0}, {"c", 0, 0, 4}}, ""},
    {"SlashEndsAWordFromItsSecondCharacter", "sql*net 2026/12",
     {{"sql", 0, 0, 0},
      {"*", PW_ARITHMETIC, 0, 3},
      {"net", 0, 0, 4},
      {"2026", LIT, NUM, 8},
      {"/", PW_ARITHMETIC, 0, 12},
      {"12", LIT, NUM, 13}},
     ""},
    {"RightParenthesisAloneFailsWithoutPosition", ")", {},
     "Syntax error - Right parenthesis without preceeding Left parenthesis, Text = )"},
    {"RightParenthesisLaterFailsWithItsPosition", "a )", {{"a", 0, 0, 0}},
     "Syntax error - Position = 3 Right parenthesis without preceeding Left parenthesis, Text = )"},
    {"QuoteWithoutItsEndFails", "x 'a b", {{"x", 0, 0, 0}},
     "Syntax error - Position = 3 Missing an ending \" or ' within max word length, Text = 'a b    "},
    {"QuoteWithoutItsEndInTheFirstWordHasNoPosition", "'ab", {},
     "Syntax error - Missing an ending \" or ' within max word length, Text = 'ab    "},
    {"ShiftOutWithoutShiftInFails", "\x0e" "ab", {},
     "Syntax error - Missing an ending SHIFT_IN within max word length, Text = \x0e" "ab    "},
};

class ScannerTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScannerTable, WordsFlagsPositionsAndMessages) {
  const ScanCase& c = GetParam();
  Scan got = scan(c.statement);
  EXPECT_EQ(got.words, c.words) << c.statement;
  EXPECT_EQ(got.error, c.error) << c.statement;
  EXPECT_EQ(parse_error, c.error.empty() ? 0 : 1);
  if (c.error.empty()) {
    EXPECT_EQ(got.depth, 0) << "every ( is closed";
  }
}

INSTANTIATE_TEST_SUITE_P(Scanner, ScannerTable, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scanner, LowerExponentIsRewrittenInTheStatementItself) {
  load_statement("1 e5");
  ASSERT_EQ(next_word(stmt_cursor, stmt_end), 4);
  EXPECT_EQ(std::string(stmt_buffer, 4), "1 E5");
  EXPECT_EQ(parse_word.num_flags, NUM | PN_EXPONENT);
}

TEST(Scanner, HostVariableCursorStaysAtTheColon) {
  load_statement("x :  name y");
  next_word(stmt_cursor, stmt_end);
  skip_word();
  ASSERT_EQ(next_word(stmt_cursor, stmt_end), 4);
  EXPECT_EQ(stmt_cursor, stmt_buffer + 2) << "the cursor is where the word begins: the colon";
  EXPECT_EQ(parse_word.text, stmt_buffer + 5);
  EXPECT_EQ(parse_word.pos, 2);
}

TEST(Scanner, ColonAtTheEndGivesNoWord) {
  load_statement("x :");
  next_word(stmt_cursor, stmt_end);
  skip_word();
  EXPECT_EQ(next_word(stmt_cursor, stmt_end), 0);
  EXPECT_EQ(parse_word.flags, PW_HOST_VARIABLE);
}

TEST(Scanner, DepthCountsOpenParentheses) {
  Scan got = scan("(a (b)");
  EXPECT_TRUE(got.error.empty());
  EXPECT_EQ(got.depth, 1) << "a parser sees the parentheses do not balance";
}

TEST(Scanner, SyntaxMessageCutsItsTextAndCanHideIt) {
  std::string quoted = "x '" + std::string(400, 'p');
  Scan got = scan(quoted);
  std::string prefix = "Syntax error - Position = 3 Missing an ending \" or ' within max word length, Text = ";
  ASSERT_EQ(got.error.substr(0, prefix.size()), prefix);
  EXPECT_EQ(got.error.size(), prefix.size() + 255) << "the text is cut to 255 characters";
  EXPECT_EQ(std::string(syntax_message_hiding_text()), prefix + "********");
  syntax_error("Plain", nullptr, 0, 0);
  EXPECT_STREQ(syntax_message, "Syntax error - Plain");
  EXPECT_STREQ(syntax_message_hiding_text(), "Syntax error - Plain");
}

// next_script_word: the items of a parameter list, quoted ones with their quotes.
TEST(Scanner, ScriptWordsSplitAListAndKeepQuotedItemsWhole) {
  std::string list = "a, 'b c' ,\"d\"\tx y\t,e";
  std::vector<std::string> items;
  std::vector<uint16_t> flags;
  char* at = list.data();
  char* end = list.data() + list.size();
  for (int n; (n = next_script_word(at, end)) > 0; at = parse_word.text + n) {
    items.emplace_back(parse_word.text, static_cast<size_t>(n));
    flags.push_back(parse_word.flags);
  }
  EXPECT_EQ(items, (std::vector<std::string>{"a", "'b c'", "\"d\"", "\tx y\t", "e"}));
  EXPECT_EQ(flags, (std::vector<uint16_t>{0, PW_QUOTED_ITEM, PW_QUOTED_ITEM, PW_QUOTED_ITEM, 0}));
  std::string lone = "  '";
  EXPECT_EQ(next_script_word(lone.data(), lone.data() + lone.size()), 0)
      << "a quoted item shorter than two characters";
  std::string empty;
  EXPECT_EQ(next_script_word(empty.data(), empty.data()), 0);
}

TEST(Scanner, AddWindowRaisesAnEndBeforeItsStart) {
  time_window* list = nullptr;
  add_window(&list, 79200, 7200);
  add_window(&list, 3600, 7200);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->start, 79200);
  EXPECT_EQ(list->end, 93600);
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->end, 7200) << "appended at the end, unchanged";
  free_window_list(&list);
  EXPECT_EQ(list, nullptr);
}

TEST(Scanner, PadBlanksExtendsOnlyShorterTexts) {
  char text[8] = "ab";
  EXPECT_EQ(pad_blanks(text, 5), 3);
  EXPECT_EQ(std::string(text, 5), "ab   ");
  char longer[8] = "abcdef";
  EXPECT_EQ(pad_blanks(longer, 5), 0);
  EXPECT_STREQ(longer, "abcdef");
}

TEST(Scanner, ExtractParenthesizedCopiesTheFirstPart) {
  coll_test::LogMark log;
  EXPECT_EQ(extract_parenthesized("OBJID( a b ) (c)"), 5);
  EXPECT_STREQ(parenthesized_text, " a b ");
  EXPECT_EQ(extract_parenthesized("no part"), 0);
  EXPECT_EQ(extract_parenthesized("(open only"), 0);
  std::string far = std::string(3100, 'x') + "(y)";
  EXPECT_EQ(extract_parenthesized(far.c_str()), 0) << "no ( within 3100 characters";
  std::string wide = "(" + std::string(3100, 'x') + ")";
  EXPECT_EQ(extract_parenthesized(wide.c_str()), 3100) << "fills the buffer exactly";
  std::string wider = "(" + std::string(3101, 'x') + ")";
  EXPECT_EQ(extract_parenthesized(wider.c_str()), 0);
  std::string text = log.Text();
  EXPECT_EQ(coll_test::lines_with(text, "CAT1925E").size(), 2u) << text;
  EXPECT_EQ(coll_test::lines_with(text, "CAT1930E").size(), 2u) << text;
  EXPECT_NE(text.find("No opening parenthesis"), std::string::npos);
  EXPECT_NE(text.find("No ending parenthesis"), std::string::npos);
}

// collect_keyword: whole words of their own length, without regard to case.
TEST(Scanner, CollectKeywordMatchesWholeWordsInAnyCase) {
  struct Case {
    std::string word;
    int code;
  };
  const Case cases[] = {
      {"cursor", CK_CURSOR},
      {"CURSOR", CK_CURSOR},
      {"Cursor", CK_CURSOR},
      {"end", CK_END},
      {"endif", CK_ENDIF},
      {"if", CK_IF},
      {"insert", CK_INSERT},
      {"insert_select", CK_INSERT_SELECT},
      {"Conditional_Dummy_Last_Row", CK_CONDITIONAL_DUMMY},
      {"trace", CK_TRACE},
      {"trace_all", CK_TRACE_ALL},
      {"inser", 0},     // a prefix is no keyword
      {"cursors", 0},   // nor a longer word
      {"ends", 0},
      {"", 0},
      {std::string(80, 'x'), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(collect_keyword(c.word.c_str(), static_cast<int>(c.word.size())), c.code) << c.word;
  for (const auto& entry : collect_keywords)
    EXPECT_EQ(collect_keyword(entry.keyword, static_cast<int>(std::strlen(entry.keyword))),
              entry.code)
        << entry.keyword;
}

}  // namespace
