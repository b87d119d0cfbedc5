// Translation between code pages and the locale's code page.
#include <gtest/gtest.h>

#include <string>

#include "jlocal.h"

namespace {

struct Result {
  std::string out;
  int consumed;
  int error;
};

Result translate(int target, int source, const std::string& in, int options = 0,
                 int out_len = 256) {
  std::string out(out_len, '\0');
  Result r{};
  int n = LCL2_TranslateString(target, out.data(), out_len, source, in.data(),
                               static_cast<int>(in.size()), &r.consumed, options, &r.error);
  r.out = out.substr(0, n);
  return r;
}

std::string u16(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

TEST(Jlocal, TranslatesBetweenPages) {
  struct Case {
    const char* name;
    int target, source;
    std::string in, out;
  } cases[] = {
      {"utf8 to utf16 with a pair", LCL2_CP_UTF16, LCL2_CP_UTF8, "a\xC3\xA9\xF0\x9F\x98\x80",
       u16(u"a\u00E9\U0001F600")},
      {"utf16 back to utf8", LCL2_CP_UTF8, LCL2_CP_UTF16, u16(u"a\u00E9\U0001F600"),
       "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"big-endian utf16", LCL2_CP_UTF8, LCL2_CP_UTF16BE, std::string("\x00\x41\x00\xE9", 4),
       "A\xC3\xA9"},
      {"latin1 to utf8", LCL2_CP_UTF8, LCL2_CP_LATIN1, "caf\xE9", "caf\xC3\xA9"},
      {"utf8 to latin1", LCL2_CP_LATIN1, LCL2_CP_UTF8, "caf\xC3\xA9", "caf\xE9"},
  };
  for (const auto& c : cases) {
    Result r = translate(c.target, c.source, c.in);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.error, LCL2_OK) << c.name;
    EXPECT_EQ(r.consumed, static_cast<int>(c.in.size())) << c.name;
  }
}

TEST(Jlocal, BadInputStopsOrIsSubstituted) {
  Result stop = translate(LCL2_CP_UTF16, LCL2_CP_UTF8, "ab\xFF" "cd");
  EXPECT_EQ(stop.error, LCL2_E_ILLEGAL);
  EXPECT_EQ(stop.out, u16(u"ab"));
  EXPECT_EQ(stop.consumed, 2);

  Result sub = translate(LCL2_CP_UTF8, LCL2_CP_UTF8, "ab\xFF" "cd", LCL2_OPT_SUBSTITUTE);
  EXPECT_EQ(sub.error, LCL2_OK);
  EXPECT_EQ(sub.out, "ab\xEF\xBF\xBD" "cd");

  // A lone low surrogate is one bad character; a high surrogate cut off at the end is left
  // for the caller to complete.
  std::u16string lone = u"x";
  lone += char16_t(0xDC00);
  lone += u"y";
  lone += char16_t(0xD83D);
  Result pair = translate(LCL2_CP_UTF8, LCL2_CP_UTF16, u16(lone), LCL2_OPT_SUBSTITUTE);
  EXPECT_EQ(pair.out, "x\xEF\xBF\xBDy");
  EXPECT_EQ(pair.error, LCL2_E_INCOMPLETE);
  EXPECT_EQ(pair.consumed, 6);

  Result ascii = translate(LCL2_CP_ASCII, LCL2_CP_UTF8, "\xC3\xA9t\xC3\xA9", LCL2_OPT_SUBSTITUTE);
  EXPECT_EQ(ascii.out, "?t?");
}

TEST(Jlocal, FullOutputAndEmptyInput) {
  Result full = translate(LCL2_CP_UTF8, LCL2_CP_LATIN1, "\xE9\xE9\xE9", 0, 5);
  EXPECT_EQ(full.error, LCL2_E_OUTPUT_FULL);
  EXPECT_EQ(full.out, "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(full.consumed, 2);

  Result empty = translate(LCL2_CP_UTF8, LCL2_CP_UTF16, "");
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.error, LCL2_OK);

  Result unknown = translate(4242, LCL2_CP_UTF8, "x");
  EXPECT_EQ(unknown.error, LCL2_E_CODEPAGE);
}

TEST(Jlocal, LocaleCodePage) {
  int status = -1;
  LCL2_LOCALE utf8 = LCL2_GetLocale("C.UTF-8", 0, 0, &status);
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(LCL2_GetLocaleNumInfo(utf8, LCL2_ITEM_CODEPAGE, &status), LCL2_CP_UTF8);
  EXPECT_EQ(LCL2_GetLocaleNumInfo(utf8, 3, &status), 0);
  EXPECT_EQ(status, LCL2_E_ITEM);
  LCL2_ReleaseLocale(utf8);

  LCL2_LOCALE c = LCL2_GetLocale("C", 0, 0, &status);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(LCL2_GetLocaleNumInfo(c, LCL2_ITEM_CODEPAGE, &status), LCL2_CP_ASCII);
  LCL2_ReleaseLocale(c);

  EXPECT_EQ(LCL2_GetLocale("xx_NOWHERE.nothing", 0, 0, &status), nullptr);
  EXPECT_EQ(status, LCL2_E_LOCALE);

  char name[16];
  EXPECT_EQ(LCL2_GetCodepageName(LCL2_CP_UTF8, name, sizeof name), 5);
  EXPECT_STREQ(name, "UTF-8");
  EXPECT_EQ(LCL2_GetCodepageName(LCL2_CP_UTF8, name, 5), 0);
  EXPECT_EQ(LCL2_CodepageOfName("iso_8859-1"), LCL2_CP_LATIN1);
}

}  // namespace
