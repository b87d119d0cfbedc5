// Refreshing the title map against fixture performance data, and loading title files: the two
// service ranges, the early stop, missing Perflib and service keys, the forms of a title line
// and the limits of a title file.
#include <gtest/gtest.h>

#include "jmbutil.h"
#include "ntreg_support.h"

using ntreg_test::entry;
using ntreg_test::log_text;
using ntreg_test::narrow;
using ntreg_test::use_fixture;
using ntreg_test::wide;
using ntreg_test::write_scratch;

namespace {

constexpr char kPerflib[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";

class Refresh : public testing::Test {
 protected:
  void SetUp() override { ntreg_test::open_log(); }
  void TearDown() override {
    for (auto& level : debug_levels) level = 0;
  }
  // Loads a title file written from the text; the number of entries.
  DWORD LoadText(const std::string& text) {
    file_ = write_scratch("titles.txt", text);
    return load_title_map(wide(file_).c_str());
  }
  std::string file_;
};

TEST_F(Refresh, BuiltinMapMatchesBothServiceRangesOnly) {
  use_fixture(ntreg_test::sql_server_fixture() +
              "object 2 \"System\"\ncounter 4 \"System Up Time\" 0 4 9\n");
  load_title_map(nullptr);
  EXPECT_EQ(RefreshPerfData(), 0);
  struct Case {
    const char16_t* key;
    DWORD object, counter;
  } cases[] = {
      {u"SQLSRVR_BFR_MNGR\\", 2000, 2000},
      {u"SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT", 2000, 2002},
      {u"SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT_BS", 2000, 2004},
      {u"SQLSRVR_BFR_MNGR\\LZY_WRTS_SC", 2000, 2006},
      {u"SQLSRVR_LCKS\\", 2010, 2010},
      {u"SQLSRVR_LCKS\\LCK_RQSTS_SC", 2010, 2012},
      {u"SQLAGNT_JBS\\", 20000, 20000},
      {u"SQLAGNT_JBS\\ACTV_JBS", 20000, 20002},
      // the operating system's objects lie outside both ranges
      {u"SYSTM\\", 0, 0},
      {u"SYSTM\\SYSTM_UP_TM", 0, 0},
      {u"SQLSRVR_LCKS\\LCK_TMTS_SC", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry(c.key).dwObjectIndex, c.object) << narrow(c.key);
    EXPECT_EQ(entry(c.key).dwCounterIndex, c.counter) << narrow(c.key);
  }
  EXPECT_EQ(gsT2N.dwTitleLastIdx, 8u);
  EXPECT_EQ(GetCounterValue(u"SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT"), 97);
  EXPECT_EQ(GetCounterValue(u"SQLSRVR_BFR_MNGR\\LZY_WRTS_SC"), 1234);
}

TEST_F(Refresh, ObjectsOutsideTheRangesKeepNoIndex) {
  std::string fixture = ntreg_test::sql_server_fixture();
  fixture.replace(fixture.find("MSSQLSERVER 2000 2100"), 21, "MSSQLSERVER 2000 2005");
  use_fixture(fixture);
  load_title_map(nullptr);
  EXPECT_EQ(RefreshPerfData(), 0);
  EXPECT_EQ(entry(u"SQLSRVR_BFR_MNGR\\").dwObjectIndex, 2000u);
  EXPECT_EQ(entry(u"SQLSRVR_LCKS\\").dwObjectIndex, 0u);
  EXPECT_EQ(entry(u"SQLAGNT_JBS\\").dwObjectIndex, 20000u);
}

TEST_F(Refresh, StopsOnceAsManyWereFoundAsTheMapHas) {
  debug_levels[4] = 1;
  use_fixture(
      "service MSSQLSERVER 2000 2100\n"
      "object 2000 \"Foo\"\ncounter 2001 \"Bar\" 0 4 1\n"
      "object 2002 \"Foo\"\ncounter 2003 \"Bar\" 0 4 2\n"
      "object 2004 \"Foo\"\ncounter 2005 \"Bar\" 0 4 3\n");
  // One keyed entry and the empty one that ends a file's map.
  ASSERT_EQ(LoadText("F\\ Foo;\n"), 2u);
  EXPECT_EQ(RefreshPerfData(), 0);
  // Without the stop the third object would have taken the entry.
  EXPECT_EQ(entry(u"F\\").dwObjectIndex, 2002u);
  EXPECT_EQ(gsT2N.dwTitleLastIdx, 2u);
  EXPECT_NE(log_text().find("Counters found limit 2 reached"), std::string::npos) << log_text();
}

TEST_F(Refresh, MissingKeysAndValues) {
  debug_levels[5] = 1;
  struct Case {
    const char* fixture;
    LONG result;
    const char* message;  // a line the log must hold
    DWORD buffer_manager;
    DWORD jobs;
  } cases[] = {
      {"drop \"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\"", 2,
       "EOS2200E NTREG_REFRESH(", 0, 0},
      {"drop \"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\" \"Last Counter\"", 2,
       "RegQueryValueEx 'Last Counter' failure 2 (2)", 0, 0},
      {"drop \"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009\"", 0,
       "Registry key 'SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009' failure; "
       "using counter 'Counter 009'",
       2000, 20000},
      {"drop \"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009\"\n"
       "drop \"\" \"Counter 009\"",
       2, "RegQueryValueEx 'Counter 009' failure 2 (2)", 0, 0},
      {"drop \"SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER\\Performance\"", 2,
       "RegOpenKeyEx 'SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER\\Performance' failure 2 "
       "(2)",
       0, 20000},
      {"drop \"SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER\\Performance\" \"Last Counter\"",
       2, "RegQueryValueEx 'Last Counter' failure 2 (2)", 0, 20000},
      {"drop \"SYSTEM\\CurrentControlSet\\Services\\SQLSERVERAGENT\\Performance\"", 0,
       "failure 2 (2) Agent Service might be not installed", 2000, 0},
      // a title count no machine has: the work arrays are not even tried
      {"value \"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\" \"Last Counter\" "
       "0xFFFFFFFF",
       8, "RegQueryValueEx 'Last Counter' gives 4294967295, beyond 1048575", 0, 0},
  };
  for (const Case& c : cases) {
    use_fixture(ntreg_test::sql_server_fixture() + c.fixture + "\n");
    load_title_map(nullptr);
    EXPECT_EQ(RefreshPerfData(), c.result) << c.fixture;
    EXPECT_NE(log_text().find(c.message), std::string::npos) << c.fixture << "\n" << log_text();
    EXPECT_EQ(entry(u"SQLSRVR_BFR_MNGR\\").dwObjectIndex, c.buffer_manager) << c.fixture;
    EXPECT_EQ(entry(u"SQLAGNT_JBS\\").dwObjectIndex, c.jobs) << c.fixture;
    if (c.result != 0) {
      EXPECT_NE(log_text().find("failure, RC=" + std::to_string(c.result) + ", see winerror.h"),
                std::string::npos);
    }
  }
}

TEST_F(Refresh, FailedRefreshLeavesTheMapToBeLoadedAgain) {
  use_fixture(std::string("drop \"") + kPerflib + "\"\n");
  EXPECT_EQ(ntreg_init_indexes(), -1);
  EXPECT_EQ(gsT2N.dwTitleLastIdx, 0u);
  EXPECT_NE(log_text().find("Unable to retrieve counter indexes, ERROR -> 0x2"), std::string::npos);
  use_fixture(ntreg_test::sql_server_fixture());
  EXPECT_EQ(ntreg_init_indexes(), 0);
  EXPECT_EQ(gsT2N.dwTitleLastIdx, 8u);
  EXPECT_EQ(entry(u"SQLSRVR_BFR_MNGR\\").dwObjectIndex, 2000u);
  // Loaded and refreshed: kept while dwTitleLastIdx is not 0.
  use_fixture(std::string("drop \"") + kPerflib + "\"\n");
  EXPECT_EQ(ntreg_init_indexes(), 0);
  ntreg_cleanup(1);
  EXPECT_EQ(gsT2N.e, nullptr);
  EXPECT_EQ(gsT2N.dwMyLastIdx, 0u);
  EXPECT_EQ(ntreg_init_indexes(), -1);
  // Without SQL Server's range the Agent's objects still match, yet every user is told.
  use_fixture(ntreg_test::sql_server_fixture() +
              "drop \"SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER\\Performance\"\n");
  EXPECT_EQ(ntreg_init_indexes(), -1);
  EXPECT_EQ(entry(u"SQLAGNT_JBS\\").dwObjectIndex, 20000u);
  EXPECT_EQ(ntreg_init_indexes(), -1);
}

TEST_F(Refresh, TitleLineForms) {
  ASSERT_EQ(LoadText("; a comment\n"
                     "   ; an indented comment\n"
                     "(0049,0051)\tSQLSRVR_LCKS\\LCK_RQSTS_SC\tLock Requests/sec;\n"
                     "SQLSRVR_LCKS\\LCK_RQSTS_SC\tLock Requests/sec;\n"
                     "EMPTY\\\t;\n"
                     "\n"
                     "   \t  \n"
                     "QUOTED\\ 'a;b' ;\n"
                     "DOUBLE\\ \"x y\";\n"
                     "  ( 7 , 8 )  SPACED\\   Title with blanks   ;\r\n"
                     "OPEN\\ 'no end\n"
                     "BARE\\ to the end   \n"
                     "(1,x) BAD\\ Bad;\n"
                     "(1,99999999999) HUGE\\ Huge;\n"),
            8u);
  struct Case {
    DWORD object, counter;
    const char* key;
    const char* title;
  } cases[] = {
      {49, 51, "SQLSRVR_LCKS\\LCK_RQSTS_SC", "Lock Requests/sec"},
      {0, 0, "SQLSRVR_LCKS\\LCK_RQSTS_SC", "Lock Requests/sec"},
      {0, 0, "QUOTED\\", "a;b"},
      {0, 0, "DOUBLE\\", "x y"},
      {7, 8, "SPACED\\", "Title with blanks   "},
      {0, 0, "OPEN\\", "no end"},
      {0, 0, "BARE\\", "to the end"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const tdsTitle2NameEntry& e = gsT2N.e[i];
    EXPECT_EQ(e.dwObjectIndex, cases[i].object) << i;
    EXPECT_EQ(e.dwCounterIndex, cases[i].counter) << i;
    EXPECT_EQ(narrow(e.szTitleName), cases[i].key) << i;
    EXPECT_EQ(narrow(e.szTitle), cases[i].title) << i;
  }
  EXPECT_EQ(gsT2N.e[7].szTitleName, nullptr);
  EXPECT_NE(log_text().find("line 13: bad index prefix"), std::string::npos) << log_text();
  EXPECT_NE(log_text().find("line 14: bad index prefix"), std::string::npos) << log_text();
  // the first key wins
  EXPECT_EQ(&entry(u"SQLSRVR_LCKS\\LCK_RQSTS_SC"), &gsT2N.e[0]);
}

TEST_F(Refresh, FileWithIndexesIsUsedUnrefreshedOneWithoutIsRefreshed) {
  debug_levels[4] = 1;
  // Perflib is not there: a refresh would fail.
  use_fixture(std::string("drop \"") + kPerflib + "\"\n");
  LoadText("(2000,2000)\tSQLSRVR_BFR_MNGR\\\tSQLServer:Buffer Manager;\n");
  EXPECT_EQ(RefreshPerfData(), 0);
  EXPECT_NE(log_text().find("Already have title names and indexes)"), std::string::npos);
  EXPECT_EQ(gsT2N.dwTitleLastIdx, 0u);

  use_fixture(ntreg_test::sql_server_fixture());
  LoadText("(0000,0000)\tSYSTM\\\tSystem;\n"
           "(1234,1234)\tSQLSRVR_BFR_MNGR\\\tSQLServer:Buffer Manager;\n");
  EXPECT_EQ(RefreshPerfData(), 0);
  EXPECT_EQ(entry(u"SQLSRVR_BFR_MNGR\\").dwObjectIndex, 2000u);
}

TEST_F(Refresh, TitleFileLimits) {
  // A file beyond the title store: the W line names file and line, the map stays whole.
  std::string text;
  std::string title(600, 't');
  for (int i = 0; i < 33; ++i) text += "K" + std::to_string(i) + "\\ " + title + ";\n";
  ASSERT_GT(text.size(), 20000u);
  EXPECT_EQ(LoadText(text), 25u);
  EXPECT_EQ(narrow(gsT2N.e[23].szTitleName), "K23\\");
  EXPECT_EQ(narrow(gsT2N.e[23].szTitle), title);
  EXPECT_EQ(gsT2N.e[24].szTitleName, nullptr);
  EXPECT_NE(log_text().find("Title file " + file_ + " line 25: the store"), std::string::npos)
      << log_text();

  // A line is read to 1021 characters; its tail is not a line of its own.
  EXPECT_EQ(LoadText("LONG\\ " + std::string(1495, 'x') + ";\nNEXT\\ Next;\n"), 3u);
  EXPECT_EQ(narrow(gsT2N.e[0].szTitle), std::string(1015, 'x'));
  EXPECT_EQ(narrow(gsT2N.e[1].szTitleName), "NEXT\\");

  text.clear();
  for (int i = 0; i < 500; ++i) text += "E" + std::to_string(i) + "\\ e;\n";
  EXPECT_EQ(LoadText(text), 481u);

  text = std::string(995 * 2, ';');
  for (size_t i = 1; i < text.size(); i += 2) text[i] = '\n';
  for (int i = 0; i < 10; ++i) text += "L" + std::to_string(i) + "\\ l;\n";
  EXPECT_EQ(LoadText(text), 6u);

  // a line that begins with a zero byte is empty; the third in a row ends the file
  EXPECT_EQ(LoadText(std::string("\0\n\0\nA\\ a;\n", 9)), 2u);
  EXPECT_EQ(LoadText(std::string("\0\n\0\n\0\nA\\ a;\n", 11)), 1u);

  // A file that cannot be opened leaves an empty map.
  EXPECT_EQ(load_title_map(u"/nonexistent/titles.txt"), 0u);
  EXPECT_EQ(find_title_key(u"A\\"), nullptr);
  EXPECT_NE(log_text().find("fopen error (2 No such file or directory), file=/nonexistent/titles.txt"),
            std::string::npos);
}

TEST_F(Refresh, HelpTextsGoToTheEntryOfTheirIndexOrTheOneBefore) {
  std::string helps =
      "help 1 \"Help of the first title\"\n"
      "help 2001 \"Buffer manager help\"\n"
      "help 2003 \"Hit ratio help\"\n"
      "help 2012 \"Lock requests help\"\n";
  use_fixture(ntreg_test::sql_server_fixture() + helps +
              "value \"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\" "
              "\"Last Help\" 2011\n");
  load_title_map(nullptr);
  ASSERT_EQ(RefreshPerfData(), 0);
  EXPECT_EQ(load_help_texts(), 0);
  EXPECT_EQ(narrow(entry(u"SQLSRVR_BFR_MNGR\\").szHelp), "Buffer manager help");
  EXPECT_EQ(narrow(entry(u"SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT").szHelp), "Hit ratio help");
  // beyond "Last Help"
  EXPECT_EQ(entry(u"SQLSRVR_LCKS\\LCK_RQSTS_SC").szHelp, nullptr);
  // an entry without an index has no help of its own
  EXPECT_EQ(gsT2N.e[0].szHelp, nullptr);
  EXPECT_EQ(ntreg_entry_of_help_index(1), nullptr);
  EXPECT_EQ(narrow(ntreg_title_of_index(2002)), "Buffer Cache Hit Ratio");
  EXPECT_EQ(narrow(ntreg_key_of_index(2002)), "SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT");

  // read once: a second call reads nothing
  use_fixture("drop \"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\"\n");
  EXPECT_EQ(load_help_texts(), 0);
  ntreg_cleanup(1);
  load_title_map(nullptr);
  EXPECT_EQ(load_help_texts(), 2);
  EXPECT_NE(log_text().find("EOS1111E"), std::string::npos) << log_text();
}

TEST_F(Refresh, TracesOfEveryDebugLevel) {
  for (auto& level : debug_levels) level = 9;
  verbose_switch = 1;
  use_fixture(ntreg_test::sql_server_fixture() + "help 2001 \"h\"\ntitle 2050 \"Not ours\"\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(init_temp_title_file(u"default"), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(load_help_texts(), 0);
  EXPECT_EQ(GetCounterValue(u"SQLSRVR_BFR_MNGR\\LZY_WRTS_SC"), 1234);
  ntreg_cleanup(2);
  verbose_switch = 0;
  std::string log = log_text();
  for (const char* line :
       {"Dump of _PERF_DATA_BLOCK (", "FirstObject: Dump of _PERF_OBJECT_TYPE (",
        "FirstCounter: Dump of _PERF_COUNTER_DEFINITION (", "FindObject: find index=2000",
        "Total Titles 20002  Titles in our set 158", "Services key : SYSTEM\\CurrentControlSet",
        "First Counter : 2000, Last Counter : 2100", "Clearing didit[2000] for Title: ",
        "we dont need this counter 'Not ours' ",
        "Total Counter in our set 8  Total titles 20002", "write_title_list() title line: (2000,",
        "init_temp_title_file creating file '", "#1 [2001] Name=SQLSRVR_BFR_MNGR\\.",
        "ntreg_cleanup: free perflib counter file name buffer ", "ntreg_cleanup: done!"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// Lists as a provider may hand them out: the last text without its terminator.
class UnendedLists : public perfdata::Provider {
 public:
  LONG QueryBlock(const std::string&, BYTE*, DWORD*) override { return ERROR_FILE_NOT_FOUND; }
  LONG OpenKey(const std::string&) override { return 0; }
  LONG QueryValue(const std::string& key, const std::string& name, DWORD* type,
                  std::string* data) override {
    *type = name == "Counters" || name == "Help" ? REG_MULTI_SZ : REG_DWORD;
    if (name == "Counters" || name == "Help") {
      std::u16string list(u"2000\0SQLServer:Buffer Manager\0" u"2001\0Unended", 37);
      *data = std::string(reinterpret_cast<const char*>(list.data()), list.size() * 2);
    } else if (name == "First Counter") {
      *data = std::string("\xD0\x07\0\0", 4);
    } else {
      *data = std::string("\xD1\x07\0\0", 4);
    }
    (void)key;
    return 0;
  }
};

TEST_F(Refresh, ListsWithoutTheirLastTerminatorEndInsideTheirStore) {
  ntreg::detail::use_provider(std::make_unique<UnendedLists>());
  load_title_map(nullptr);
  EXPECT_EQ(RefreshPerfData(), 0);
  EXPECT_EQ(narrow(gsT2N.szTitleBuff + 5), "SQLServer:Buffer Manager");
  EXPECT_EQ(load_help_texts(), 0);
  ntreg::detail::reset_provider();
}

}  // namespace
