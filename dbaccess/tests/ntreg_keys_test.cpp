// Short keys and the built-in map: the abbreviation rules, the 158 rows and the fifteen that
// are not abbreviations, the named-instance rewrite, and the reader's text conversions.
#include <gtest/gtest.h>

#include <set>

#include "jmbutil.h"
#include "jut.h"
#include "ntreg_support.h"

using ntreg_test::narrow;

namespace {

TEST(CounterKeys, AbbreviationsOfTitles) {
  struct Case {
    const char16_t* object;
    const char16_t* counter;
    const char* key;
  } cases[] = {
      {u"SQLServer:Buffer Manager", nullptr, "SQLSRVR_BFR_MNGR\\"},
      {u"SQLServer:Locks", u"Lock Requests/sec", "SQLSRVR_LCKS\\LCK_RQSTS_SC"},
      {u"SQLServer:Replication Dist.", nullptr, "SQLSRVR_RPLCTN_DST_\\"},
      {u"X", u"Buffer Cache Hit Ratio", "X\\BFR_CH_HT_RT"},
      {u"X", u"Avg. Disk Bytes/Transfer", "X\\AVG_DSK_BYTS_TRNSFR"},
      {u"X", u"Data File(s) Size (KB)", "X\\DT_FLS_SZ_KB"},
      // a lower-case vowel goes, also at the start; an upper-case one stays
      {u"X", u"usage", "X\\SG"},
      {u"X", u"Active", "X\\ACTV"},
      // a trailing blank becomes an underscore: names must come trimmed
      {u"SQLServer:Locks ", nullptr, "SQLSRVR_LCKS_\\"},
      {u"MSSQL$Sales:Buffer Manager", nullptr, "MSQL$SLS_BFR_MNGR\\"},
      // doubled letters once, runs of blanks and separators as one underscore
      {u"Committed  Bytes", nullptr, "CMTD_BYTS\\"},
      {u"a:/b", nullptr, "B\\"},
      {u"% Total Processor Time", nullptr, "TL_PRCSR_TM\\"},
      {u"$#@x", nullptr, "X\\"},
      {u"x$$y", nullptr, "X$Y\\"},
      {u"\u00e9t\u00e9", nullptr, "\u00c9T\u00c9\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(narrow(make_counter_key(c.object, c.counter)), c.key) << narrow(c.object);
  }
  EXPECT_EQ(narrow(abbreviate_name(u"prod")), "PRD");
  EXPECT_EQ(narrow(abbreviate_name(u"inst1")), "NST1");
}

TEST(CounterKeys, LongTitlesStopAtTheBuffer) {
  std::u16string long_title(3000, u'B');
  for (size_t i = 0; i < long_title.size(); i += 2) long_title[i] = u'C';
  std::u16string key(make_counter_key(long_title.c_str(), long_title.c_str()));
  EXPECT_EQ(key.size(), static_cast<size_t>(NTREG_KEY_MAX));
  EXPECT_EQ(std::u16string(abbreviate_name(long_title.c_str())).size(),
            static_cast<size_t>(NTREG_NAME_ABBREV_MAX));
}

TEST(BuiltinMap, RowsAndTheFifteenThatAreNotAbbreviations) {
  std::set<int> expected_odd = {78, 79, 80, 82, 83, 84, 114, 115, 123, 125, 127, 128, 129, 130, 137};
  std::set<int> odd;
  std::u16string object_title;
  for (int i = 0; i < NTREG_BUILTIN_ROWS; ++i) {
    const ntreg_builtin_row& row = ntreg_builtin_titles[i];
    ASSERT_NE(row.key, nullptr) << i;
    ASSERT_NE(row.title, nullptr) << i;
    std::u16string key(row.key);
    bool object = key.back() == u'\\';
    if (object) object_title = row.title;
    std::u16string made(object ? make_counter_key(row.title, nullptr)
                               : make_counter_key(object_title.c_str(), row.title));
    if (made != key) odd.insert(i);
  }
  EXPECT_EQ(odd, expected_odd);
  EXPECT_EQ(narrow(ntreg_builtin_titles[NTREG_BUFFER_MANAGER_ROW].title), "SQLServer:Buffer Manager");
  EXPECT_EQ(load_title_map(nullptr), 158u);
  EXPECT_EQ(gsT2N.dwMyLastIdx, 158u);
  EXPECT_EQ(narrow(gsT2N.e[30].szTitleName), "SQLSRVR_BFR_MNGR\\");
  EXPECT_EQ(narrow(gsT2N.e[157].szTitle), "SQL Attention rate");
  EXPECT_EQ(gsT2N.e[157].dwObjectIndex, 0u);
}

// Nothing looks for a counter or object that no server from 2016 on has; the memory manager's
// free memory stands in for the buffer manager's free pages.
TEST(BuiltinMap, OnlyCountersOfCurrentServers) {
  const std::set<std::string> gone = {
      "Cache Size (pages)", "Free Buffers", "Free Pages", "Stolen Pages", "Stolen Page Count",
      "ExtendedMem Cache Hit Ratio", "ExtendedMem Cache Hit Ratio Base", "Checkpoint Writes/sec",
      "SQLServer:Cache Manager", "Cache Use Counts/sec"};
  bool free_memory = false;
  for (int i = 0; i < NTREG_BUILTIN_ROWS; ++i) {
    std::string title = narrow(ntreg_builtin_titles[i].title);
    EXPECT_EQ(gone.count(title), 0u) << title;
    free_memory |= narrow(ntreg_builtin_titles[i].key) == "SQLSRVR_MRY_MNGR\\FR_MRY_KB" &&
                   title == "Free Memory (KB)";
  }
  EXPECT_TRUE(free_memory);
}

TEST(BuiltinMap, NamedInstanceRewritesTheSqlServerAndAgentKeys) {
  jut::set_env("JSV_NAMED_INSTANCE", "1");
  jut::set_env("COLL_SERVERID", "prod");
  ASSERT_EQ(load_title_map(u"DEFAULT"), 158u);
  EXPECT_EQ(narrow(gsT2N.e[41].szTitleName), "MSQL$PRD_LCKS\\");
  EXPECT_EQ(narrow(gsT2N.e[42].szTitleName), "MSQL$PRD_LCKS\\NMBR_F_DLCKS_SC");
  EXPECT_EQ(narrow(gsT2N.e[142].szTitleName), "SQLAGNT$PRD_JBS\\");
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(std::u16string(gsT2N.e[i].szTitleName), ntreg_builtin_titles[i].key) << i;
  }
  jut::set_env("COLL_SERVERID", "PROD");
  load_title_map(nullptr);
  EXPECT_EQ(narrow(gsT2N.e[41].szTitleName), "MSQL$PROD_LCKS\\");
  // 0, unset or empty means the default instance
  jut::set_env("JSV_NAMED_INSTANCE", "0");
  load_title_map(nullptr);
  EXPECT_EQ(narrow(gsT2N.e[41].szTitleName), "SQLSRVR_LCKS\\");
  jut::unset_env("JSV_NAMED_INSTANCE");
  jut::unset_env("COLL_SERVERID");
}

TEST(ReaderText, UtfEightDecodedNotWidened) {
  const char* text = "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80";
  char16_t* w = ntreg_mb_to_wide(text);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::u16string(w), u"caf\u00e9 \u65e5 \U0001F600");
  char* back = ntreg_wide_to_mb(w);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back, text);
  char16_t* copy = ntreg_wide_dup(w);
  EXPECT_EQ(std::u16string(copy), std::u16string(w));
  EXPECT_NE(copy, w);
  mem_free(w, __FILE__, __LINE__, "w");
  mem_free(back, __FILE__, __LINE__, "back");
  mem_free(copy, __FILE__, __LINE__, "copy");
  EXPECT_EQ(ntreg_mb_to_wide(""), nullptr);
  EXPECT_EQ(ntreg_mb_to_wide(nullptr), nullptr);
  EXPECT_EQ(ntreg_wide_to_mb(u""), nullptr);
  EXPECT_EQ(ntreg_wide_dup(nullptr), nullptr);
  // bytes that are not UTF-8 become U+FFFD, never a widened byte
  char16_t* bad = ntreg_mb_to_wide("a\xFF" "b");
  EXPECT_EQ(std::u16string(bad), u"a\uFFFDb");
  mem_free(bad, __FILE__, __LINE__, "bad");
}

}  // namespace
