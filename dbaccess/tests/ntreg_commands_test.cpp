// The command interface on fixture performance data: the lookup of command words, word lists
// with their results and output, the limit, the title file, the help text that stops a list
// and leaves the process running, the debug levels, the configuration listing, describe and
// the counter type printout.
#include <gtest/gtest.h>

#include "jmbutil.h"
#include "jut.h"
#include "ntreg_objects.h"
#include "ntreg_support.h"
#include "scratch.h"
#include "winreg.h"

using ntreg_test::builtin_fixture;
using ntreg_test::getter_objects;
using ntreg_test::log_text;
using ntreg_test::row_values;
using ntreg_test::use_fixture;

namespace {

std::string golden_help() { return jmb_test::read_file(JMB_NTREG_FIXTURES "/help.txt"); }

class Commands : public testing::Test {
 protected:
  void SetUp() override {
    ntreg_test::open_log();
    jut::unset_env("JSV_NAMED_INSTANCE");
    Use(builtin_fixture(getter_objects()));
  }
  void TearDown() override {
    for (auto& level : debug_levels) level = 0;
    verbose_switch = 0;
  }
  void Use(const std::string& fixture) {
    use_fixture(fixture);
    ntreg_cleanup(2);
    // The limit lasts for the process: each case starts from the first one.
    ASSERT_EQ(Run({"-limit", "1"}), 0);
  }
  // Runs the words through ntreg_run_argv, standard output into *out.
  int Run(std::vector<std::string> words, std::string* out = nullptr) {
    return Call(ntreg_run_argv, std::move(words), out);
  }
  // The same through the request library's entry, whose first word is the request's code.
  int Request(std::vector<std::string> words, std::string* out = nullptr) {
    words.insert(words.begin(), "ntregreq");
    return Call(ntreg_request, std::move(words), out);
  }

 private:
  static int Call(int (*entry)(int, char**), std::vector<std::string> words, std::string* out) {
    std::vector<char*> list;
    for (std::string& w : words) list.push_back(w.data());
    testing::internal::CaptureStdout();
    int rc = entry(static_cast<int>(list.size()), list.data());
    std::string printed = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = printed;
    return rc;
  }
};

TEST_F(Commands, LookupByMinimumAbbreviation) {
  struct Case {
    const char16_t* word;
    const char* command;  // none: no match
    int position;
  } cases[] = {
      {u"-dbsp", "dbspaceusage", 0}, {u"+DBSPACEUSAGE", "dbspaceusage", 0},
      {u"-dbs", nullptr, -1},        {u"-d", "debug", 15},
      {u"-de", "debug", 15},         {u"-des", "describe", 3},
      {u"-db", nullptr, -1},         {u"-getx", nullptr, -1},
      {u"-c", nullptr, -1},          {u"-get", "get", 1},
      {u"-ge", nullptr, -1},         {u"-GETI", "geti", 2},
      {u"-cleanup", "cleanup", 7},   {u"-clean", nullptr, -1},
      {u"-cleanupal", nullptr, -1},  {u"-cleanupall", "cleanupall", 8},
      {u"-CONF", "config", 12},      {u"-lim", "limit", 14},
      {u"-li", nullptr, -1},         {u"-h", "help", 16},
      {u"get", nullptr, -2},         {u"", nullptr, -2},
  };
  for (const Case& c : cases) {
    int at = ntreg_lookup_command(c.word);
    EXPECT_EQ(at, c.position) << ntreg_test::narrow(c.word);
    if (c.command != nullptr && at >= 0) {
      EXPECT_EQ(ntreg_test::narrow(ntreg_commands[at].name), c.command);
    }
  }
}

TEST_F(Commands, WordListsAndTheirResults) {
  const std::string master = "->\t" + std::string("491\t501\t511\t521\t581\t591\t561\t601") + "\n";
  struct Case {
    std::vector<std::string> words;
    int result;
    std::string out;
    std::string message;  // a line the log must hold, or none
  } cases[] = {
      {{"-limit", "200", "-bogus", "-cleanup"}, 0, "", "-- Invalid command '-bogus'"},
      // a mode-0 command takes its words whatever they begin with
      {{"-titles", "-cleanup"}, 4, "", ""},
      {{"-dbspaceusage", "master", "-cleanup"}, 0, master, ""},
      {{"-dbsp", "master", "nodb", "tempdb"},
       0,
       master + "->\t492\t502\t512\t522\t582\t592\t562\t602\n",
       ""},
      {{"-dbspaceusage", "-cleanup"}, 8, "", "Command dbspaceusage returned 8 -- quitting"},
      {{"-get", "SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT", "SQLSRVR_BFR_MNGR\\LZY_WRTS_SC", "-cleanup"},
       0,
       "->\"SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT\" 310 \"SQLSRVR_BFR_MNGR\\LZY_WRTS_SC\" 330 \n",
       ""},
      {{"-get", "SQLSRVR_LCKS\\LCK_RQSTS_SC"},
       8,
       "->\n",
       "This counter SQLSRVR_LCKS\\LCK_RQSTS_SC is for instances"},
      {{"-get", "NO_SUCH\\KEY"}, 8, "->\n", "Unknown perfomance counter NO_SUCH\\KEY"},
      {{"-get", "SQLSRVR_LCKS\\"},
       2,
       "->\n",
       "This object (SQLSRVR_LCKS\\) has no counter data [2082]"},
      {{"-geti", "SQLSRVR_LCKS\\LCK_RQSTS_SC", "*"},
       0,
       "->\"SQLSRVR_LCKS\\LCK_RQSTS_SC\" _Total 450\n"
       "->\"SQLSRVR_LCKS\\LCK_RQSTS_SC\" Page 451\n"
       "->\"SQLSRVR_LCKS\\LCK_RQSTS_SC\" Key 452\n",
       ""},
      {{"-geti", "SQLSRVR_LCKS\\LCK_TMTS_SC", "page", "key", "-cleanup"},
       0,
       "->\"SQLSRVR_LCKS\\LCK_TMTS_SC\" Page 461\n->\"SQLSRVR_LCKS\\LCK_TMTS_SC\" Key 462\n",
       ""},
      {{"-geti", "SQLSRVR_LCKS\\LCK_RQSTS_SC", "-cleanup"}, 8, "", ""},
      {{"-geti", "NO_SUCH\\KEY", "*"}, 12, "", "Unknown perfomance counter NO_SUCH\\KEY"},
      {{"-geti", "SQLSRVR_BFR_MNGR\\LZY_WRTS_SC", "*"},
       8,
       "",
       "This is not a counter (SQLSRVR_BFR_MNGR\\LZY_WRTS_SC) that has instances"},
      // a limit that is no number of the range is refused and 1 stays; a negative one is 0
      {{"-limit", "99999999999999999999", "-dbsp", "master", "-dbsp", "master"},
       0,
       master + master,
       "-- Limit '99999999999999999999' is not a number from 0 to 2147483647; the limit stays 1"},
      {{"-limit", "12x", "-dbspaceusage", "-cleanup"}, 8, "", "-- Limit '12x' is not a number"},
      {{"-limit", "-1", "-dbsp", "master", "-dbsp", "master"}, 0, master + master, ""},
      {{"-limit", "-1", "-dbspaceusage", "-dbsp", "master"}, 8, "", ""},
      // a machine that cannot be reached fails the list, and no figure of this host is read
      // in its place
      {{"-machine", "other", "-get", "SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT"},
       53,
       "",
       "Command machine returned 53 -- quitting"},
      {{"-limit", "200", "-rdbms", "other", "-get", "SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT"},
       0,
       "->\n",
       "Unable to set counter indexes"},
      // config needs no word: one that is no command is taken as its own
      {{"-config", "-cleanup"}, 0, "", ""},
      {{"-config", "anything", "-cleanup"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    Use(builtin_fixture(getter_objects()));
    size_t before = log_text().size();
    std::string out;
    EXPECT_EQ(Run(c.words, &out), c.result) << c.words[0] << " " << c.words[1];
    EXPECT_EQ(out, c.out) << c.words[0] << " " << c.words[1];
    if (!c.message.empty()) {
      EXPECT_NE(log_text().find(c.message, before), std::string::npos) << c.message << "\n"
                                                                       << log_text().substr(before);
    }
  }
  // -cleanup after -config ran: the map is gone.
  ASSERT_EQ(Run({"-dbsp", "master"}), 0);
  EXPECT_NE(gsT2N.dwTitleLastIdx, 0u);
  ASSERT_EQ(Run({"-config", "-cleanup"}), 0);
  EXPECT_EQ(gsT2N.dwTitleLastIdx, 0u);
}

TEST_F(Commands, LimitSetInOneRequestHoldsInTheNext) {
  EXPECT_EQ(Request({"-limit", "200"}), 0);
  EXPECT_EQ(Request({"-bogus", "-cleanup"}), 0);
  EXPECT_EQ(Request({"-dbspaceusage", "-cleanup"}), 0);
  EXPECT_EQ(Request({"-limit", "1", "-dbspaceusage", "-cleanup"}), 8);
}

TEST_F(Commands, ConditionalTitleFile) {
  const std::string file = jmb_test::scratch_dir() + "/regtitls.txt";
  EXPECT_EQ(ntreg_command("-cintmptlfl", "default", nullptr), 0);
  ASSERT_NE(jmb_test::read_file(file).find("SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT"), std::string::npos);
  // An existing file is neither read nor written.
  jmb_test::write_file(file, "; kept\n");
  EXPECT_EQ(ntreg_command("-cintmptlfl", "default", nullptr), 0);
  EXPECT_EQ(jmb_test::read_file(file), "; kept\n");
  // No file and a refresh that fails.
  remove(file.c_str());
  use_fixture("drop \"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\"\n");
  size_t before = log_text().size();
  EXPECT_EQ(ntreg_command("-cintmptlfl", "default", "-cleanup", nullptr), 8);
  EXPECT_NE(log_text().find("Command cintmptlfl returned 8 -- quitting", before),
            std::string::npos);
}

// The request library hosts the reader: a refused list prints the help text and returns the
// status a program would end with, and the process goes on.
TEST_F(Commands, RefusedListPrintsTheHelpAndTheProcessGoesOn) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"-bogus"}, "-- Invalid command '-bogus'"},
      {{"-dbsp", "master", "-bogus", "-cleanup"}, "-- Invalid command '-bogus'"},
      {{"-titles"}, "-- Command 'titles' needs 1 parms"},
      {{"-cleanup", "-titles"}, "-- Command 'titles' needs 1 parms"},
      {{"-limit", "200", "-geti"}, "-- Command 'geti' needs 1 parms"},
      {{"-help"}, ""},
  };
  for (const Case& c : cases) {
    Use(builtin_fixture(getter_objects()));
    size_t before = log_text().size();
    std::string out;
    EXPECT_EQ(Request(c.words, &out), 1) << c.words[0];
    // Whatever the list printed before it was refused, then the help text whole.
    ASSERT_GE(out.size(), golden_help().size()) << out;
    EXPECT_EQ(out.substr(out.size() - golden_help().size()), golden_help()) << c.words[0];
    EXPECT_NE(log_text().find(c.message, before), std::string::npos) << c.message;
  }
  EXPECT_EQ(ntreg_cmd_help(), 1);
  std::string out;
  EXPECT_EQ(Run({"-dbsp", "master"}, &out), 0);
  EXPECT_EQ(out, "->\t491\t501\t511\t521\t581\t591\t561\t601\n");
}

TEST_F(Commands, ModeZeroCommandAskingMoreThanFourWords) {
  static int calls = 0;
  const ntreg_command_entry table[] = {
      {u"five", 0, 5, 0, [](const ntreg_call&) { return ++calls; }, u"five words"},
      {u"four", 0, 4, 0, [](const ntreg_call& c) { return c.parm[3][0] == u'4' ? 0 : 9; }, u""},
      {nullptr, 0, 0, 0, nullptr, nullptr},
  };
  std::u16string w[] = {u"-four", u"1", u"2", u"3", u"4", u"-five", u"1", u"2", u"3", u"4", u"5"};
  std::vector<char16_t*> words;
  for (auto& s : w) words.push_back(s.data());
  EXPECT_EQ(ntreg::detail::do_cmds_with(table, static_cast<int>(words.size()), words.data()), 100);
  EXPECT_EQ(calls, 0);
  EXPECT_NE(log_text().find("Too many parms requested (5) -- quitting"), std::string::npos);
}

#define C10                                                                                       \
  "-cleanup", "-cleanup", "-cleanup", "-cleanup", "-cleanup", "-cleanup", "-cleanup", "-cleanup", \
      "-cleanup", "-cleanup"
#define C100 C10, C10, C10, C10, C10, C10, C10, C10, C10, C10

TEST_F(Commands, WordsBeyondThe199thAreLeftOutWithAWarning) {
  // 199 words run; the two refused words after them never reach the interpreter.
  EXPECT_EQ(ntreg_command(C100, C10, C10, C10, C10, C10, C10, C10, C10, C10, "-cleanup", "-cleanup",
                          "-cleanup", "-cleanup", "-cleanup", "-cleanup", "-cleanup", "-cleanup",
                          "-cleanup", "-bogus", "-bogus", nullptr),
            0);
  EXPECT_NE(log_text().find("ntreg_command: 2 words after the first 199 left out"),
            std::string::npos);
  EXPECT_EQ(ntreg_command(C100, C10, C10, C10, C10, C10, C10, C10, C10, C10, "-cleanup", "-cleanup",
                          "-cleanup", "-cleanup", "-cleanup", "-cleanup", "-cleanup", "-cleanup",
                          "-bogus", nullptr),
            1);
}

TEST_F(Commands, DebugLevels) {
  EXPECT_EQ(Run({"-debug", "-dddfz"}), 0);
  EXPECT_EQ(verbose_switch, 1);
  EXPECT_EQ((std::vector<int>(debug_levels, debug_levels + 5)), (std::vector<int>{1, 1, 3, 23, 0}));
  // A parameter that is no text: as three letters d.
  std::u16string w[] = {u"-d", u"-dx\xD800zz"};
  char16_t* words[] = {w[0].data(), w[1].data()};
  for (auto& level : debug_levels) level = 0;
  verbose_switch = 0;
  EXPECT_EQ(do_cmds(2, words), 0);
  EXPECT_EQ(verbose_switch, 1);
  EXPECT_EQ((std::vector<int>(debug_levels, debug_levels + 3)), (std::vector<int>{1, 1, 0}));
  EXPECT_NE(log_text().find("conversion error '-dx"), std::string::npos) << log_text();
  EXPECT_NE(log_text().find("MS err(1113):No mapping for the Unicode character"),
            std::string::npos);
}

void set_values(const char* key, const std::vector<std::pair<std::string, std::string>>& values) {
  HKEY k = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            &disposition),
            0);
  for (const auto& [name, value] : values) {
    ASSERT_EQ(
        RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1)),
        0);
  }
  DWORD build = 20348;
  ASSERT_EQ(
      RegSetValueExA(k, "Build", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&build), sizeof build),
      0);
  RegCloseKey(k);
}

TEST_F(Commands, ConfigurationListing) {
  const char nt[] = "Software\\Microsoft\\Windows NT\\CurrentVersion";
  const char ostrel[] = "Software\\Ostrel\\Common\\CurrentVersion\\Primary\\Configuration";
  // No keys: the first one is named and the listing ends.
  size_t before = log_text().size();
  EXPECT_EQ(Run({"-config"}), 0);
  std::string log = log_text().substr(before);
  EXPECT_NE(log.find("Could not open registry key " + std::string(nt)), std::string::npos) << log;
  EXPECT_NE(log.find("MS err(2):The system cannot find the file specified."), std::string::npos);
  EXPECT_EQ(log.find("Ostrel"), std::string::npos);

  set_values(nt, {{"ProductName", "Windows Server"},
                  {std::string(198, 'n'), "too long"},
                  {"After", "never listed"}});
  set_values(ostrel, {{"InstallDir", "/opt/jmb"}, {"DbPassword", "Secret-Pw-1"}});
  before = log_text().size();
  EXPECT_EQ(Run({"-con"}), 0);
  log = log_text().substr(before);
  EXPECT_NE(log.find(" NT: key= ProductName, value=Windows Server."), std::string::npos) << log;
  // A name longer than 197 characters ends that key's listing.
  EXPECT_EQ(log.find("too long"), std::string::npos);
  EXPECT_EQ(log.find("never listed"), std::string::npos);
  EXPECT_NE(log.find("Ostrel: key= InstallDir, value=/opt/jmb."), std::string::npos);
  EXPECT_NE(log.find("Ostrel: key= DbPassword, value=********."), std::string::npos);
  EXPECT_NE(log.find("Ostrel: key= Build, value=20348."), std::string::npos);
  EXPECT_EQ(log.find("Secret-Pw-1"), std::string::npos);
}

TEST_F(Commands, DescribeACounter) {
  ntreg_test::BuiltinObject buffers{u"SQLSRVR_BFR_MNGR", {}, false};
  buffers.type = 0x10410400;  // PERF_COUNTER_COUNTER
  buffers.size = 4;
  Use(builtin_fixture({buffers, {u"SQLSRVR_LCKS", {"_Total"}}}) +
      "help 2061 \"Statistics of the buffer pool\"\nhelp 2063 \"Hits in the cache\"\n");
  size_t before = log_text().size();
  std::string out;
  EXPECT_EQ(Run({"-describe", "SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT", "-cleanup"}, &out), 0);
  EXPECT_EQ(out,
            "   PERF_COUNTER_COUNTER\n"
            "   (PERF_SIZE_DWORD | PERF_TYPE_COUNTER | PERF_COUNTER_RATE | PERF_DELTA_COUNTER | "
            "PERF_DISPLAY_PER_SEC)\n");
  std::string log = log_text().substr(before);
  for (const char* line :
       {"Object Info: Object index 2060, Help index 2061.", "   Num Counters 7, Num Instances -1.",
        "   Help: Statistics of the buffer pool",
        " Counter Info: Counter Index 2062, Help index 2063.",
        "   Counter type 0x10410400,  size (in bytes) 4.", "   Help: Hits in the cache"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // A counter of an object with instances is described too; an unknown key stops the list.
  EXPECT_EQ(Run({"-des", "SQLSRVR_LCKS\\LCK_RQSTS_SC", "NO_SUCH\\KEY", "-cleanup"}, &out), 8);
  EXPECT_EQ(out,
            "   PERF_COUNTER_BULK_COUNT\n"
            "   (PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_RATE | PERF_DELTA_COUNTER "
            "| PERF_DISPLAY_PER_SEC)\n");
  EXPECT_EQ(Run({"-des", "SQLSRVR_LCKS\\", "-cleanup"}), 2);
}

TEST(CounterTypes, NameAndFields) {
  struct Case {
    DWORD type;
    const char* name;
    const char* fields;
  } cases[] = {
      {0x00000000, "PERF_COUNTER_RAWCOUNT_HEX",
       "PERF_SIZE_DWORD | PERF_TYPE_NUMBER | PERF_NUMBER_HEX | PERF_DISPLAY_NO_SUFFIX"},
      {0x00000100, "PERF_COUNTER_LARGE_RAWCOUNT_HEX",
       "PERF_SIZE_LARGE | PERF_TYPE_NUMBER | PERF_NUMBER_HEX | PERF_DISPLAY_NO_SUFFIX"},
      {0x00000B00, "PERF_COUNTER_TEXT",
       "PERF_SIZE_VARIABLE_LEN | PERF_TYPE_TEXT | PERF_TEXT_UNICODE | PERF_DISPLAY_NO_SUFFIX"},
      {0x00010000, "PERF_COUNTER_RAWCOUNT",
       "PERF_SIZE_DWORD | PERF_TYPE_NUMBER | PERF_NUMBER_DECIMAL | PERF_DISPLAY_NO_SUFFIX"},
      {0x00010100, "PERF_COUNTER_LARGE_RAWCOUNT",
       "PERF_SIZE_LARGE | PERF_TYPE_NUMBER | PERF_NUMBER_DECIMAL | PERF_DISPLAY_NO_SUFFIX"},
      {0x00410400, "PERF_SAMPLE_COUNTER",
       "PERF_SIZE_DWORD | PERF_TYPE_COUNTER | PERF_COUNTER_RATE | PERF_DELTA_COUNTER | "
       "PERF_DISPLAY_NO_SUFFIX"},
      {0x00450400, "PERF_COUNTER_QUEUELEN_TYPE",
       "PERF_SIZE_DWORD | PERF_TYPE_COUNTER | PERF_COUNTER_QUEUELEN | PERF_DELTA_COUNTER | "
       "PERF_DISPLAY_NO_SUFFIX"},
      {0x10410400, "PERF_COUNTER_COUNTER",
       "PERF_SIZE_DWORD | PERF_TYPE_COUNTER | PERF_COUNTER_RATE | PERF_DELTA_COUNTER | "
       "PERF_DISPLAY_PER_SEC"},
      {0x10410500, "PERF_COUNTER_BULK_COUNT",
       "PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_RATE | PERF_DELTA_COUNTER | "
       "PERF_DISPLAY_PER_SEC"},
      {0x20020400, "PERF_RAW_FRACTION",
       "PERF_SIZE_DWORD | PERF_TYPE_COUNTER | PERF_COUNTER_FRACTION | PERF_DISPLAY_PERCENT"},
      {0x20410500, "PERF_COUNTER_TIMER",
       "PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_RATE | PERF_DELTA_COUNTER | "
       "PERF_DISPLAY_PERCENT"},
      {0x20510500, "PERF_100NSEC_TIMER",
       "PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_RATE | PERF_TIMER_100NS | "
       "PERF_DELTA_COUNTER | PERF_DISPLAY_PERCENT"},
      {0x20C20400, "PERF_SAMPLE_FRACTION",
       "PERF_SIZE_DWORD | PERF_TYPE_COUNTER | PERF_COUNTER_FRACTION | PERF_DELTA_COUNTER | "
       "PERF_DELTA_BASE | PERF_DISPLAY_PERCENT"},
      {0x21410500, "PERF_COUNTER_TIMER_INV",
       "PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_RATE | PERF_DELTA_COUNTER | "
       "PERF_INVERSE_COUNTER | PERF_DISPLAY_PERCENT"},
      {0x21510500, "PERF_100NSEC_TIMER_INV",
       "PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_RATE | PERF_TIMER_100NS | "
       "PERF_DELTA_COUNTER | PERF_INVERSE_COUNTER | PERF_DISPLAY_PERCENT"},
      {0x22410500, "PERF_COUNTER_MULTI_TIMER",
       "PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_RATE | PERF_DELTA_COUNTER | "
       "PERF_MULTI_COUNTER | PERF_DISPLAY_PERCENT"},
      {0x22510500, "PERF_100NSEC_MULTI_TIMER",
       "PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_RATE | PERF_TIMER_100NS | "
       "PERF_DELTA_COUNTER | PERF_MULTI_COUNTER | PERF_DISPLAY_PERCENT"},
      {0x23410500, "PERF_COUNTER_MULTI_TIMER_INV",
       "PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_RATE | PERF_DELTA_COUNTER | "
       "PERF_INVERSE_COUNTER | PERF_MULTI_COUNTER | PERF_DISPLAY_PERCENT"},
      {0x23510500, "PERF_100NSEC_MULTI_TIMER_INV",
       "PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_RATE | PERF_TIMER_100NS | "
       "PERF_DELTA_COUNTER | PERF_INVERSE_COUNTER | PERF_MULTI_COUNTER | PERF_DISPLAY_PERCENT"},
      {0x30020400, "PERF_AVERAGE_TIMER",
       "PERF_SIZE_DWORD | PERF_TYPE_COUNTER | PERF_COUNTER_FRACTION | PERF_DISPLAY_SECONDS"},
      {0x30240500, "PERF_ELAPSED_TIME",
       "PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_ELAPSED | PERF_OBJECT_TIMER | "
       "PERF_DISPLAY_SECONDS"},
      {0x40000200, "PERF_COUNTER_NODATA",
       "PERF_SIZE_ZERO | PERF_TYPE_NUMBER | PERF_NUMBER_HEX | PERF_DISPLAY_NOSHOW"},
      {0x40020500, "PERF_AVERAGE_BULK",
       "PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_FRACTION | PERF_DISPLAY_NOSHOW"},
      {0x40030401, "PERF_SAMPLE_BASE",
       "PERF_SIZE_DWORD | PERF_TYPE_COUNTER | PERF_COUNTER_BASE | PERF_DISPLAY_NOSHOW"},
      {0x40030402, "PERF_AVERAGE_BASE",
       "PERF_SIZE_DWORD | PERF_TYPE_COUNTER | PERF_COUNTER_BASE | PERF_DISPLAY_NOSHOW"},
      {0x40030403, "PERF_RAW_BASE",
       "PERF_SIZE_DWORD | PERF_TYPE_COUNTER | PERF_COUNTER_BASE | PERF_DISPLAY_NOSHOW"},
      {0x42030500, "PERF_COUNTER_MULTI_BASE",
       "PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_BASE | PERF_MULTI_COUNTER | "
       "PERF_DISPLAY_NOSHOW"},
      {0x80000000, "PERF_COUNTER_HISTOGRAM_TYPE",
       "PERF_SIZE_DWORD | PERF_TYPE_NUMBER | PERF_NUMBER_HEX"},
      // a type without a name of its own
      {0x00450500, "",
       "PERF_SIZE_LARGE | PERF_TYPE_COUNTER | PERF_COUNTER_QUEUELEN | PERF_DELTA_COUNTER | "
       "PERF_DISPLAY_NO_SUFFIX"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    print_counter_type(c.type);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("   ") + c.name + "\n   (" + c.fields + ")\n")
        << std::hex << c.type;
  }
}

}  // namespace
