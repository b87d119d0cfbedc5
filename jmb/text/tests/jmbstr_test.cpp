// Fixed-width fields, comparison, copies, words, quoting and filters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "jmbstr.h"
#include "jmbutil.h"

namespace {

TEST(StrPad, FillsTheWidthWithBlanksAndNeverTerminates) {
  struct Case {
    const char* text;
    int width;
    const char* field;
  } cases[] = {{"abc", 6, "abc   "}, {nullptr, 6, "      "}, {"", 3, "   "}, {"abcdef", 4, "abcd"}};
  for (const Case& c : cases) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    str_pad(buf, c.text, c.width);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(c.width)), c.field);
    EXPECT_EQ(buf[c.width], '#') << "wrote past the width for " << (c.text ? c.text : "null");
  }
}

TEST(CopyTrim, CopiesAndCutsTrailingBlanks) {
  char dest[8];
  EXPECT_STREQ(copy_trim(dest, "ab  ", 4), "ab");
  EXPECT_STREQ(copy_trim(dest, "abcdefgh", 3), "abc");
  // In place the text is a field: the cut stays inside it and the next field is untouched.
  char row[] = {'a', 'b', ' ', ' ', 'X', 'Y', '\0'};
  copy_trim(row, row, 4);
  EXPECT_STREQ(row, "ab");
  EXPECT_EQ(row[4], 'X');
  char full[] = {'a', 'b', 'c', 'd', 'X', '\0'};
  copy_trim(full, full, 4);
  EXPECT_STREQ(full, "abcdX") << "a field without trailing blanks must not be touched";
}

TEST(StrTrim, SidesAndSets) {
  char a[] = "  x  ";
  EXPECT_STREQ(str_trim(a, 'B', nullptr), "x");
  char b[] = "  x  ";
  char* left = str_trim(b, 'l', nullptr);
  EXPECT_EQ(left, b + 2);
  EXPECT_STREQ(left, "x  ");
  char c[] = "  x  ";
  EXPECT_STREQ(str_trim(c, 0, nullptr), "  x") << "the default side is the end";
  char d[] = "' name '";
  EXPECT_STREQ(str_trim(d, "B", " '"), "name");
  // Only the first 19 characters of a set count.
  char e[] = "zxz";
  EXPECT_STREQ(str_trim(e, 'B', "abcdefghijklmnopqrsz"), "zxz");
  char f[] = "  ab ";
  EXPECT_STREQ(trim_to_start(f, 'B', nullptr), "ab");
  EXPECT_EQ(f[0], 'a');
  char g[] = "ab \t\n";
  EXPECT_STREQ(str_rtrim(g), "ab");
}

TEST(RightAlign, MovesTextToTheEnd) {
  char field[] = {'a', 'b', ' ', '\0', '#'};
  EXPECT_EQ(right_align(field, 4), 2);
  EXPECT_EQ(std::string(field, 4), "  ab");
  EXPECT_EQ(field[4], '#');
}

TEST(Utf8Boundary, NeverInsideACharacter) {
  // "a" + euro sign (3 bytes) + "b" + grinning face (4 bytes) + "c", 10 bytes.
  const std::string t = "a\xe2\x82\xac" "b\xf0\x9f\x98\x80" "c";
  struct Case {
    std::string text;
    size_t at;
    size_t back, forward;
  };
  const Case cases[] = {
      {t, 0, 0, 0},   {t, 1, 1, 1},   {t, 2, 1, 4},   {t, 3, 1, 4},    {t, 4, 4, 4},
      {t, 6, 5, 9},   {t, 8, 5, 9},   {t, 9, 9, 9},   {t, 10, 10, 10},
      // The text's end cuts the character already: it ends there.
      {t.substr(0, 7), 6, 5, 7},
      // No UTF-8: a continuation byte without its lead, a lead without its continuation.
      {"ab\xa9\xa9" "cd", 3, 3, 3},
      {"a\xe2" "bc", 2, 2, 2},
      {"a\xe2\x82" "c", 2, 2, 2},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(utf8_boundary(k.text.data(), k.text.size(), k.at, false), k.back) << k.at;
    EXPECT_EQ(utf8_boundary(k.text.data(), k.text.size(), k.at, true), k.forward) << k.at;
  }
}

TEST(SmallRoutines, CaseFillHexIntText) {
  char t[] = "aB1";
  EXPECT_STREQ(str_upper(t), "AB1");
  EXPECT_STREQ(str_lower(t), "ab1");
  EXPECT_STREQ(str_fill(t, '*'), "***");
  EXPECT_EQ(str_upper(nullptr), nullptr);
  EXPECT_EQ(hex_value(" \t\"1aFz"), 0x1afu);
  EXPECT_EQ(hex_value("g1"), 0u);
  EXPECT_EQ(int_text(0), nullptr);
  EXPECT_EQ(int_text(-3), nullptr);
  EXPECT_STREQ(int_text(42), "42");
  EXPECT_EQ(int_mod(7, 3), 1);
  EXPECT_EQ(int_mod(7, 0), 0);
}

TEST(Compare, NullsAndCase) {
  struct Case {
    const char* a;
    const char* b;
    int n;  // 0: str_casecmp
    bool equal;
  } cases[] = {
      {nullptr, nullptr, 0, true}, {"a", nullptr, 0, false}, {nullptr, "a", 0, false},
      {"MSSQL", "mssql", 0, true}, {"abc", "abd", 0, false}, {"abc", "ab", 0, false},
      {"ABCx", "abcy", 3, true},   {"ab", "abc", 5, false},  {nullptr, nullptr, 2, true},
  };
  for (const Case& c : cases) {
    int r = c.n ? str_ncasecmp(c.a, c.b, c.n) : str_casecmp(c.a, c.b);
    EXPECT_EQ(r == 0, c.equal) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
  }
  EXPECT_EQ(str_casecmp("a", nullptr), 1);
  EXPECT_LT(str_casecmp("ABC", "abd"), 0);
  EXPECT_EQ(str_prefix("jsvagent", "jsv"), 0);
  EXPECT_NE(str_prefix("JSVagent", "jsv"), 0);
  EXPECT_EQ(str_caseprefix("JSVagent", "jsv"), 0);
  EXPECT_EQ(str_prefix("jsv", "jsv"), 0);
  EXPECT_NE(str_prefix("js", "jsv"), 0);
}

TEST(Search, FindAnyAndLenMax) {
  const char* t = "a/b-c/d";
  EXPECT_EQ(str_find_any(t, "/-"), t + 1);
  EXPECT_EQ(str_find_last_any(t, "-/"), t + 5);
  EXPECT_EQ(str_find_any(t, "x"), nullptr);
  EXPECT_EQ(str_len_max("abcdef", 4), 4);
  EXPECT_EQ(str_len_max("ab", 4), 2);
  EXPECT_EQ(str_len_max(nullptr, 4), 0);
}

TEST(Copies, AllocatedWithTheWrapper) {
  char* d = str_dup("abc");
  EXPECT_STREQ(d, "abc");
  mem_free(d, __FILE__, __LINE__, "d");
  EXPECT_EQ(str_dup(nullptr), nullptr);

  char* s = str_substr("abcdef", 2, 3);
  EXPECT_STREQ(s, "cde");
  mem_free(s, __FILE__, __LINE__, "s");
  s = str_substr("abcdef", 4, 10);
  EXPECT_STREQ(s, "ef");
  mem_free(s, __FILE__, __LINE__, "s");
  EXPECT_EQ(str_substr("abc", 3, 1), nullptr);
  EXPECT_EQ(str_substr("abc", -1, 1), nullptr);

  char* r = str_reverse_dup("abc");
  EXPECT_STREQ(r, "cba");
  mem_free(r, __FILE__, __LINE__, "r");

  char* b = blank_text(3);
  EXPECT_STREQ(b, "   ");
  mem_free(b, __FILE__, __LINE__, "b");
  EXPECT_EQ(blank_text(-1), nullptr);

  char* now = agettime();
  long long secs = std::atoll(now);
  EXPECT_NEAR(static_cast<double>(secs), static_cast<double>(std::time(nullptr)), 5.0);
  mem_free(now, __FILE__, __LINE__, "now");
}

TEST(FatalError, EndsTheProcessWithCodeOne) {
  EXPECT_EXIT(fatal_error("boom", 1), testing::ExitedWithCode(1), "");
}

std::vector<std::string> tokens(const char* text, const char* seps, int slots = 16) {
  std::vector<char> buf(text, text + std::strlen(text) + 1);
  std::vector<char*> slot(static_cast<size_t>(slots), reinterpret_cast<char*>(1));
  int n = next_token(slot.data(), slots, buf.data(), seps);
  std::vector<std::string> words;
  for (int i = 0; i < n; ++i) words.emplace_back(slot[static_cast<size_t>(i)]);
  EXPECT_EQ(slot[static_cast<size_t>(n)], nullptr) << "the entry after the last word";
  return words;
}

using Words = std::vector<std::string>;

TEST(NextToken, GroupsSeparatorsAndSlotBound) {
  EXPECT_EQ(tokens("a \"b c\" d", nullptr), (Words{"a", "b c", "d"}));
  EXPECT_EQ(tokens("  one\ttwo\nthree  ", nullptr), (Words{"one", "two", "three"}));
  EXPECT_EQ(tokens("-x 'it is' \"\"", nullptr), (Words{"-x", "it is", ""}));
  EXPECT_EQ(tokens("f (a b) <c d> e", " (<"), (Words{"f", "a b", "c d", "e"}));
  EXPECT_EQ(tokens("ab\"cd ef", nullptr), (Words{"ab\"cd", "ef"})) << "a quote inside a word";
  EXPECT_EQ(tokens("\"open group", nullptr), (Words{"open group"}));
  // A separator standing between blanks gives an empty word.
  EXPECT_EQ(tokens("a , b", " ,"), (Words{"a", "", "b"}));
  EXPECT_EQ(tokens("a,,b", ","), (Words{"a", "", "b"}));
  EXPECT_EQ(tokens(",b", ","), (Words{"", "b"}));
  EXPECT_EQ(tokens("", nullptr), Words{});
  // Three slots hold two words: the second keeps the rest of the text.
  EXPECT_EQ(tokens("a b c d", nullptr, 3), (Words{"a", "b c d"}));
  EXPECT_EQ(tokens("a \"b c\"", nullptr, 3), (Words{"a", "b c"})) << "exact fit is split normally";
  EXPECT_EQ(tokens("a b", nullptr, 1), Words{});
}

TEST(SplitInto, CopiesCutsAndClearsTheRest) {
  char text[] = "alpha,,b,c,d";
  char w0[4], w2[8];
  char* bufs[4] = {w0, nullptr, w2, w2};
  EXPECT_EQ(split_into(bufs, 4, text, ",", 4), 4);
  EXPECT_STREQ(w0, "alp") << "a word longer than its buffer is cut";
  EXPECT_STREQ(w2, "d");
  char text2[] = "x y";
  char v0[4], v1[4], v2[4];
  char* bufs2[3] = {v0, v1, v2};
  EXPECT_EQ(split_into(bufs2, 4, text2, " ", 3), 2);
  EXPECT_STREQ(v1, "y");
  EXPECT_EQ(bufs2[2], nullptr);
}

TEST(CompactWords, OneGapBetweenWordsQuotedKept) {
  char out[64];
  EXPECT_STREQ(compact_words(out, sizeof out, "  a   'b   c'  \t d ", 1, '\'', ' '),
               "a 'b   c' d");
  EXPECT_STREQ(compact_words(out, sizeof out, "a b", 3, '"', '.'), "a...b");
  char small[5];
  std::memset(small, '#', sizeof small);
  EXPECT_STREQ(compact_words(small, 4, "ab cd", 2, '\'', ' '), "ab") << "no gap kept at the cut";
  EXPECT_EQ(small[4], '#');
}

TEST(QuoteText, FlagsAndCutOff) {
  EXPECT_STREQ(quote_text("abc", 0, 0, QUOTE_QUOTED | QUOTE_LENGTH), "'abc'(3)");
  EXPECT_STREQ(quote_text(" \tabc\r\n", 0, 0, 0), "abc");
  EXPECT_STREQ(quote_text("abc", 0, 0, QUOTE_QUOTED), "'abc'");
  EXPECT_STREQ(quote_text("abc", 0, 0, QUOTE_LENGTH), "abc (3)");
  EXPECT_STREQ(quote_text("abcdef", 0, 2, QUOTE_QUOTED), "'ab'");
  EXPECT_STREQ(quote_text("abcdef", 0, 3, QUOTE_RAW), "abc");
  const char* first = quote_text("one", 0, 0, 0);
  const char* second = quote_text("two", 0, 0, QUOTE_SECOND);
  EXPECT_STREQ(first, "one") << "the second buffer must not overwrite the first";
  EXPECT_STREQ(second, "two");
  // A long value keeps its quote and length within the 208-byte buffer.
  std::string big(500, 'x');
  const char* q = quote_text(big.c_str(), 0, 0, QUOTE_QUOTED | QUOTE_LENGTH);
  EXPECT_LE(std::strlen(q), 207u);
  EXPECT_EQ(std::string(q).substr(std::strlen(q) - 6), "'(500)");
  std::string binary(600, '\x01');
  EXPECT_LE(std::strlen(quote_text(binary.data(), 600, 0, QUOTE_PRINTABLE | QUOTE_QUOTED)), 207u);
}

TEST(FilterChars, ClassesAndActions) {
  struct Case {
    const char* text;
    const char* actions;
    const char* classes;
    const char* result;
  } cases[] = {
      {"Ab1", "-", "#", "Ab"},
      {"aB1", nullptr, nullptr, "AB1"},
      {"a\r\nb\t\"c\"", "   '", "\r\n\t\"", "a  b 'c'"},
      {"Ab 1", "<=_", "@#^", "ab_1"},
      {"x\x01y", "?", ".", "x?y"},
      {"abc", "", "b", "ac"},
      {"a-b", ">", "=", "A-B"},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    EXPECT_STREQ(filter_chars(t.data(), c.actions, c.classes), c.result) << c.text;
  }
  char ch = 'q';
  EXPECT_EQ(apply_char_action(&ch, '-'), 0);
  EXPECT_EQ(apply_char_action(&ch, '>'), 1);
  EXPECT_EQ(ch, 'Q');
}

}  // namespace
