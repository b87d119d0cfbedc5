// The profile calls: reading a section into zero-separated entries and replacing or
// appending one.
#include "profile.h"

#include <gtest/gtest.h>

#include <string>

#include "scratch.h"

namespace {

// The buffer starts out full of 0x7f, so a zero byte found in it later was written by the call and
// was not there before. The whole buffer comes back, untouched tail included, and the call's own
// count goes out through `result`.
std::string read_section(const char* name, const std::string& path, DWORD size, DWORD* result) {
  std::string buf(size, '\x7f');
  *result = GetPrivateProfileSectionA(name, buf.data(), size, path.c_str());
  return buf;
}

// One file with the awkward cases together: padding around an entry, a line holding just a tab, a
// line ended by a bare \n and a last line with no end at all. Several tests compare exact bytes
// against it, so an edit here changes their expected texts too.
const char kFile[] =
    "; comment\r\n"
    "[First]\r\n"
    "a=1\r\n"
    "\r\n"
    "[Override Local Settings]\r\n"
    "  COLL_PORT=1433  \r\n"
    "\t\r\n"
    "X=%PATH%\n"
    "[Last]\r\n"
    "z=9";

TEST(GetPrivateProfileSection, TrimmedLinesEachEndedByZeroAndOneMore) {
  std::string path = jmb_test::make_dir("profile_get") + "/f.ini";
  jmb_test::write_file(path, kFile);
  DWORD n;
  std::string buf = read_section("override local SETTINGS", path, 100, &n);
  // The length is given because the text holds zero bytes. 14 characters and a zero, 8 and a zero,
  // then the closing zero make 25; the call's result leaves out that last one, hence 24.
  const std::string expected("COLL_PORT=1433\0X=%PATH%\0\0", 25);
  EXPECT_EQ(n, 24u);
  EXPECT_EQ(buf.substr(0, 25), expected);

  buf = read_section("last", path, 100, &n);
  EXPECT_EQ(n, 4u) << "the last line of a file without a line end counts";
  EXPECT_EQ(buf.substr(0, 5), std::string("z=9\0\0", 5));
}

TEST(GetPrivateProfileSection, NothingFromAMissingFileSectionOrEmptySection) {
  std::string dir = jmb_test::make_dir("profile_none");
  jmb_test::write_file(dir + "/f.ini", "[Empty]\r\n\r\n   \r\n[Other]\r\nk=v\r\n");
  const struct {
    const char* name;
    std::string path;
  } cases[] = {{"Empty", dir + "/f.ini"}, {"Absent", dir + "/f.ini"}, {"Other", dir + "/no.ini"}};
  for (const auto& c : cases) {
    DWORD n;
    std::string buf = read_section(c.name, c.path, 10, &n);
    EXPECT_EQ(n, 0u) << c.name;
    // Even with nothing to return, two zero bytes must be written, so a caller walking the entries
    // stops at once.
    EXPECT_EQ(buf.substr(0, 2), std::string("\0\0", 2)) << c.name;
  }
}

TEST(GetPrivateProfileSection, ASectionThatDoesNotFitGivesSizeMinusTwo) {
  std::string path = jmb_test::make_dir("profile_fit") + "/f.ini";
  jmb_test::write_file(path, "[S]\r\nabcdef\r\nghij\r\n");  // 12 characters of entries
  // When the entries do not fit, the last two bytes go to zeros and the text is cut wherever that
  // falls. With size 12, 10 characters stay: "abcdef", its zero and "ghi".
  const struct {
    DWORD size;
    DWORD result;
    std::string text;
  } cases[] = {
      {13, 12, std::string("abcdef\0ghij\0\0", 13)},  // fits with the final zero byte
      {12, 10, std::string("abcdef\0ghi\0\0", 12)},
      {5, 3, std::string("abc\0\0", 5)},
      {2, 0, std::string("\0\0", 2)},
  };
  for (const auto& c : cases) {
    DWORD n;
    std::string buf = read_section("S", path, c.size, &n);
    EXPECT_EQ(n, c.result) << c.size;
    // Both strings are `size` long, so this checks every byte of the buffer.
    EXPECT_EQ(buf, c.text) << c.size;
  }
}

TEST(WritePrivateProfileSection, ReplacesTheSectionAndKeepsTheRest) {
  std::string path = jmb_test::make_dir("profile_replace") + "/f.ini";
  jmb_test::write_file(path, kFile);
  // The literal's own terminator supplies the second zero that ends the list. The header keeps the
  // file's spelling, not the caller's.
  ASSERT_NE(WritePrivateProfileSectionA("OVERRIDE Local Settings", "k=v\0m=n\0", path.c_str()), 0);
  EXPECT_EQ(jmb_test::read_file(path),
            "; comment\r\n[First]\r\na=1\r\n\r\n"
            "[Override Local Settings]\r\nk=v\r\nm=n\r\n"
            "[Last]\r\nz=9");
}

TEST(WritePrivateProfileSection, AppendsANewSectionAtTheEnd) {
  std::string dir = jmb_test::make_dir("profile_append");
  // The second case has no line end after its last entry, so one must be added before the new
  // header.
  const struct {
    std::string before;
    std::string after;
  } cases[] = {
      {"[A]\r\nx=1\r\n", "[A]\r\nx=1\r\n[New]\r\nk=v\r\n"},
      {"[A]\r\nx=1", "[A]\r\nx=1\r\n[New]\r\nk=v\r\n"},
      {"", "[New]\r\nk=v\r\n"},
  };
  for (const auto& c : cases) {
    std::string path = dir + "/f.ini";
    jmb_test::write_file(path, c.before);
    ASSERT_NE(WritePrivateProfileSectionA("New", "k=v\0", path.c_str()), 0);
    EXPECT_EQ(jmb_test::read_file(path), c.after) << c.before;
  }
  // A file that does not exist yet is made.
  ASSERT_NE(WritePrivateProfileSectionA("New", "k=v\0", (dir + "/made.ini").c_str()), 0);
  EXPECT_EQ(jmb_test::read_file(dir + "/made.ini"), "[New]\r\nk=v\r\n");
}

TEST(WritePrivateProfileSection, RoundTripOfAReadSectionAndRemoval) {
  std::string dir = jmb_test::make_dir("profile_round");
  jmb_test::write_file(dir + "/old.ini", kFile);
  jmb_test::write_file(dir + "/new.ini", "[Local Settings]\r\nA=1\r\n");
  char buf[520];
  DWORD n = GetPrivateProfileSectionA("Override Local Settings", buf, sizeof buf,
                                      (dir + "/old.ini").c_str());
  ASSERT_GT(n, 0u);
  // The buffer goes from the read to the write unchanged: both use the same entry format.
  ASSERT_NE(WritePrivateProfileSectionA("Override Local Settings", buf, (dir + "/new.ini").c_str()),
            0);
  // The entry that ended in a bare \n is written with \r\n, and "[Local Settings]" is not taken
  // for the longer name.
  EXPECT_EQ(
      jmb_test::read_file(dir + "/new.ini"),
      "[Local Settings]\r\nA=1\r\n[Override Local Settings]\r\nCOLL_PORT=1433\r\nX=%PATH%\r\n");

  // A null entry list removes the section together with its header.
  ASSERT_NE(WritePrivateProfileSectionA("first", nullptr, (dir + "/old.ini").c_str()), 0);
  EXPECT_EQ(jmb_test::read_file(dir + "/old.ini").find("[First]"), std::string::npos);
  EXPECT_NE(jmb_test::read_file(dir + "/old.ini").find("\r\n\r\n[Override"), std::string::npos)
      << "the blank line that separated the sections stays";
  // The file may be missing, but not its directory: then the call returns 0.
  EXPECT_EQ(WritePrivateProfileSectionA("X", "a\0", (dir + "/no/such/dir.ini").c_str()), 0);
}

}  // namespace
