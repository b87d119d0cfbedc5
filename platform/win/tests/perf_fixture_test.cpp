// The fixture provider's file: what it refuses, named by file, line and word.
#include <gtest/gtest.h>

#include "perf_data.h"
#include "scratch.h"

namespace {

TEST(PerfFixture, BadLinesAreNamedByFileLineAndWord) {
  struct Case {
    const char* text;
    const char* error;  // after "PATH:"
  } cases[] = {
      {"object 2000 \"A\"\nfrobnicate 1\n", "2: bad word 'frobnicate'"},
      {"counter 2002 \"C\" 0 4 1\n", "1: bad word 'counter'"},
      {"object 2000 \"A\"\ncounter 2002 \"C\" 0 3 1\n", "2: bad word '3'"},
      {"object 2000 \"A\"\ncounter 2002 \"C\" 0 4 x1\n", "2: bad word 'x1'"},
      {"title 5 \"open\n", "1: quote not closed"},
      {"# fine\n\nset object 2000 Nothing 1\n", "3: bad word 'Nothing'"},
      {"set thing 2000 NumCounters 1\n", "1: bad word 'thing'"},
      {"object 0x1FFFFFFFF \"A\"\n", "1: bad word '0x1FFFFFFFF'"},
      {"service MSSQLSERVER 1\n", "1: bad word 'service'"},
  };
  for (const Case& c : cases) {
    std::string path = jmb_test::scratch_dir() + "/bad.perf";
    jmb_test::write_file(path, c.text);
    std::string error;
    EXPECT_EQ(perfdata::make_fixture_provider(path, &error), nullptr) << c.text;
    EXPECT_EQ(error, path + ":" + c.error) << c.text;
  }
  std::string error;
  EXPECT_EQ(perfdata::make_fixture_provider("/nonexistent.perf", &error), nullptr);
  EXPECT_EQ(error, "/nonexistent.perf: No such file or directory");
}

TEST(PerfFixture, ValuesMadeFromTheLists) {
  std::string path = jmb_test::scratch_dir() + "/good.perf";
  jmb_test::write_file(path,
                       "title 3 \"Caf\xC3\xA9\"\nhelp 4 \"h\"\nservice MSSQL$A 2000 2010\n"
                       "object 2000 \"O\"\n");
  std::string error;
  auto p = perfdata::make_fixture_provider(path, &error);
  ASSERT_NE(p, nullptr) << error;
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(p->QueryValue(perfdata::kPerflibEnglishKey, "counters", &type, &data), 0);
  EXPECT_EQ(type, 7u);
  std::u16string list(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
  EXPECT_EQ(list, std::u16string(u"3\0Caf\u00e9\0" u"2000\0O\0\0", 15));
  ASSERT_EQ(p->QueryValue(perfdata::kPerflibKey, "Last Counter", &type, &data), 0);
  EXPECT_EQ(data, std::string("\xD0\x07\0\0", 4));
  EXPECT_EQ(p->OpenKey("system\\currentcontrolset\\services\\mssql$a\\performance"), 0);
  EXPECT_EQ(p->OpenKey("SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER\\Performance"), 2);
  EXPECT_EQ(p->QueryValue(perfdata::kPerflibKey, "Nothing", &type, &data), 2);
  BYTE buf[16];
  DWORD size = sizeof buf;
  EXPECT_EQ(p->QueryBlock("2000", buf, &size), 234);
  EXPECT_GT(size, sizeof buf);
  EXPECT_EQ(p->QueryBlock("7", buf, &size), 2);
}

}  // namespace
