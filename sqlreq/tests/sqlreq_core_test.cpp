// The request library's own routines without a server: the word list, the request codes, the
// frame's refusals, the shared routines, the row-format check and the space line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Before the ODBC headers, which would make BOOL a macro of their own.
#include "win32_errors.h"

#include "jmbutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "scratch.h"
#include "sqlreq.h"
#include "sqlreq_test_support.h"

namespace {

using sqlreq_test::MemorySet;
using sqlreq_test::run_request;

// split_parameters writes its count of dropped words without testing the pointer, so a caller that
// doesn't want the count gets a local one here instead of a null.
std::vector<std::string> words(const char* text, int* dropped = nullptr) {
  int ignored = 0;
  return sqlreq::split_parameters(text, sqlreq::MAX_WORDS, dropped ? dropped : &ignored);
}

// The splitter loops only while a blank is left in the trimmed text; what remains then goes in as
// it stands, which is why quotes are stripped from a word in the middle but not from the last one.
// In "-x 5 7 a" the option is cut off, then "5" up to the next blank, and "7" becomes the first
// word. Runs of blanks yield empty words, which are skipped.
TEST(Words, CutAsTheCallerWritesThem) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"  14   job1  ", {"14", "job1"}},
      {"\t 14 job1\t", {"14", "job1"}},
      {"-x 5 7 a", {"7", "a"}},
      {"7 -x 5", {"7", "-x", "5"}},
      {"-x 5", {"5"}},  // an option's value that nothing follows stays
      {"3 \"select 1\" db", {"3", "select 1", "db"}},
      {"\"-1\" 7", {"7"}},  // a quoted option is still an option
      {"3 \"x\"", {"3", "\"x\""}},  // a quoted last word goes in unchanged
      {"3 a\tb c", {"3", "a\tb", "c"}},  // TABs inside do not separate
      {"3 ab\"c d", {"3", "ab\"c", "d"}},  // an inner quote is an ordinary character
      {"3 \"\" x", {"3", "x"}},  // an empty word never enters
      {"3 \"select 1 master", {"3", "select 1 master"}},  // unclosed: the rest of the text
      {"3 \"a b\"c d", {"3", "a b", "d"}},  // the rest goes on after the next blank
      {"", {}},
      {"   \t ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(words(c.text), c.want) << "[" << c.text << "]";
}

TEST(Words, PastTwoHundredFiftyAreCountedAndLeftOut) {
  std::string text = "3";
  // Counting from 1 makes word wN sit at index N, with the code "3" at index 0. That is 260 words
  // in all: indexes 0 to 249 are kept, so the last is w249, and 10 are dropped.
  for (int i = 1; i < 260; ++i) text += " w" + std::to_string(i);
  int dropped = 0;
  std::vector<std::string> list = words(text.c_str(), &dropped);
  ASSERT_EQ(list.size(), 250u);
  EXPECT_EQ(list.back(), "w249");
  EXPECT_EQ(dropped, 10);
}

// The number wraps modulo 65536 and is then read as signed: 65549 - 65536 = 13, and -65533 wraps
// to 3. A result of 0 falls back to the first character, so "0" gives 48 and "I7", which has no
// leading digits, gives the letter.
TEST(RequestCode, NumberCutToSixteenBitsElseFirstCharacter) {
  struct Case {
    const char* word;
    int code;
  } cases[] = {
      {"3", 3},       {"65549", 13},  {"0", '0'},       {"b", 98},         {"c", 99},
      {"G", 'G'},     {"I7", 'I'},    {"13abc", 13},    {"-65533", 3},     {"", 0},
      {"99999999999", static_cast<int16_t>(99999999999LL % 65536)},
      {"999999999999999999999999999999", static_cast<int16_t>(0xE3FFFFFF % 65536)},
  };
  for (const Case& c : cases) {
    if (strlen(c.word) > 20) {
      // A digit run far past 64 bits wraps as its last digits decide: 10^k grows by factors
      // of ten, so compute the wrapped value the slow way.
      uint16_t v = 0;
      // Thirty nines are 10^30 - 1, and 10^30 is a multiple of 2^16, so the loop ends at 65535,
      // which is -1 as a signed code.
      for (const char* p = c.word; *p; ++p) v = static_cast<uint16_t>(v * 10 + (*p - '0'));
      EXPECT_EQ(sqlreq::request_code(c.word), static_cast<int16_t>(v)) << c.word;
      continue;
    }
    EXPECT_EQ(sqlreq::request_code(c.word), c.code) << c.word;
  }
}

// Runs whole requests through the frame. The environment, debug levels and verbose switch belong
// to the process, so SetUp puts them back to a known state before each test instead of relying on
// what an earlier one left.
class Frame : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = jmb_test::make_dir("frame" + std::to_string(counter_++));
    jut::unset_env("COLL_LONG_LIVE_CONNECT");
    jut::unset_env("COLL_DISABLE_CURSORS");
    memset(debug_levels, 0, sizeof debug_levels);
    verbose_switch = 0;
  }
  std::string dir_;
  // Static because gtest builds a new fixture object for each test: a plain member would start at
  // 0 every time and give all tests the same directory name.
  static inline int counter_ = 0;
};

// The refusal names the first word as it was written, not the code it was cut to: 99999999999
// wraps to -6145, yet the message must show all eleven digits.
TEST_F(Frame, CodesWithoutAServer) {
  struct Case {
    const char* text;
    int result;
    const char* log;  // a text the message lines hold
  } cases[] = {
      {"5", 4, "MSS0150E"},
      {"0", 4, "Unknown function request 0"},
      {"99999999999 x", 4, "Unknown function request 99999999999"},
      {"", 4, "Unknown function request "},
      {"   ", 4, "MSS0150E"},
      {"200", 4, "Unknown function request 200"},
      {"g", 1, ""},  // set-up only: the settings' result
      {"G", 1, ""},
      {"3 norows", 0, ""},
  };
  for (const Case& c : cases) {
    sqlreq_test::Call call = run_request(c.text, dir_);
    EXPECT_EQ(call.result, c.result) << c.text << "\n" << call.log;
    // An empty expected text is found at position 0 of any log, so the rows with "" check only the
    // result and the empty output.
    EXPECT_NE(call.log.find(c.log), std::string::npos) << c.text << "\n" << call.log;
    EXPECT_EQ(call.output, "") << c.text;
  }
}

TEST_F(Frame, RefusedOutputFileRunsNoHandler) {
  std::vector<char> parms{'G', '\0'};
  std::string log = dir_ + "/log";
  FILE* messages = fopen(log.c_str(), "w");
  // The parent directory is not there, so opening the file for writing fails with the "No such
  // file or directory" error expected below.
  std::string missing = dir_ + "/no-such-dir/out";
  int rc = sqlreq::exec_request(parms.data(), missing.c_str(), messages);
  // Detached before the file is closed, so that no later message is written to a closed stream.
  use_message_stream(nullptr);
  fclose(messages);
  // A plain "G" returns 1 in CodesWithoutAServer; 3 therefore shows that the call ended at the
  // output file.
  EXPECT_EQ(rc, 3);
  std::string text = jmb_test::read_file(log);
  EXPECT_NE(text.find(missing), std::string::npos) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
}

TEST_F(Frame, WordsPastTheLimitGiveOneWarning) {
  std::string text = "G";
  // The code and 252 further words make 253, three more than MAX_WORDS. The result stays the 1 of
  // a plain "G", so the cut warns without failing the request.
  for (int i = 0; i < 252; ++i) text += " x";
  sqlreq_test::Call call = run_request(text, dir_);
  EXPECT_EQ(call.result, 1);
  EXPECT_NE(call.log.find("holds 3 words past the first 250"), std::string::npos) << call.log;
}

TEST_F(Frame, DebugLevelFourTracesTheWords) {
  debug_levels[4] = 1;
  sqlreq_test::Call call = run_request("3 norows", dir_);
  // Put back before the checks, since tests outside this fixture do not clear the levels.
  debug_levels[4] = 0;
  EXPECT_EQ(call.result, 0);
  EXPECT_NE(call.log.find("Parameter array element # 1 : Value : norows..."), std::string::npos)
      << call.log;
  EXPECT_NE(call.log.find("Caller requested norows"), std::string::npos);
}

TEST_F(Frame, CounterCommandsRefusedWordAndTheNextCall) {
  sqlreq_test::Call call = run_request("N -bogus", dir_);
  EXPECT_EQ(call.result, 1) << call.log;
  EXPECT_NE(call.log.find("ntreg() failure; rc = 1"), std::string::npos) << call.log;
  // Calls share one RequestState, so a good request straight after the refused one shows that
  // nothing of the failure carries over.
  EXPECT_EQ(run_request("3 norows", dir_).result, 0);
}

TEST_F(Frame, ServerListKeepsTheServerId) {
  odbc_test::use_private_drivers();
  jut::set_env("COLL_SERVERID", "keep-me");
  load_env_vars(&env_vars);
  const char* before = env_vars.serverid;
  char names[sqlreq::SERVER_NAMES_SIZE] = {};
  int count = 0;
  // The servers found depend on the machine, so the expected result is taken from a direct call
  // and not written down as a number.
  int direct = list_servers(names, sizeof names, &count);
  verbose_switch = 1;
  sqlreq_test::Call call = run_request("V", dir_);
  verbose_switch = 0;
  EXPECT_EQ(call.result, direct) << call.log;
  EXPECT_EQ(call.output, "");
  // Both sides are character pointers, so this compares addresses and not the text they point to.
  EXPECT_EQ(env_vars.serverid, before);
}

TEST(SharedRoutines, ServerTextOfANamedInstance) {
  struct Case {
    const char* named;    // JSV_NAMED_INSTANCE, null for unset
    const char* cluster;  // COLL_CLUSTERSERVER, null for unset
    const char* want;
  } cases[] = {
      {nullptr, "node1", "INST"}, {"0", "node1", "INST"}, {"", "node1", "INST"},
      {"1", "node1", "node1\\INST"}, {"2", nullptr, "\\INST"},  // an empty cluster part
  };
  for (const Case& c : cases) {
    // Each row sets or unsets both variables, because a value from the row before would otherwise
    // still be in the environment.
    if (c.named != nullptr) jut::set_env("JSV_NAMED_INSTANCE", c.named);
    else jut::unset_env("JSV_NAMED_INSTANCE");
    if (c.cluster != nullptr) jut::set_env("COLL_CLUSTERSERVER", c.cluster);
    else jut::unset_env("COLL_CLUSTERSERVER");
    EXPECT_EQ(sqlreq::detail::server_text("INST"), c.want) << (c.named ? c.named : "unset");
  }
  jut::unset_env("JSV_NAMED_INSTANCE");
  jut::unset_env("COLL_CLUSTERSERVER");
}

// The decimal digits are read in pairs from the right as seconds, minutes and hours: 235 is 2
// minutes 35 seconds, 155 in all. Hours may pass two digits: 1000000 is 100 hours, or 360000
// seconds.
TEST(SharedRoutines, HhmmssToSeconds) {
  struct Case {
    unsigned value;
    int seconds;
  } cases[] = {{235, 155}, {59, 59}, {10000, 3600}, {1000000, 360000}, {0, 0}, {13, 13}};
  for (const Case& c : cases) EXPECT_EQ(sqlreq::hhmmss_to_seconds(c.value), c.seconds) << c.value;
}

// In these rows count_quotes doubles every quote, while double_quotes adds one at each end when
// the text starts with a quote and leaves an inner quote alone. Both return the number of quotes
// in the original text, so "ab'c" comes back unchanged with 1.
TEST(SharedRoutines, QuoteRoutines) {
  struct Case {
    int (*routine)(char*);
    const char* name;
    const char* text;
    const char* want;
    int quotes;
  } cases[] = {
      {sqlreq::count_quotes, "count", "O'Brien", "O''Brien", 1},
      {sqlreq::count_quotes, "count", "abc", "abc", 0},
      {sqlreq::count_quotes, "count", "''", "''''", 2},
      {sqlreq::double_quotes, "double", "'abc'", "''abc''", 2},
      {sqlreq::double_quotes, "double", "ab'c", "ab'c", 1},
      {sqlreq::double_quotes, "double", "'ab", "''ab'", 1},
      {sqlreq::double_quotes, "double", "abc", "abc", 0},
  };
  for (const Case& c : cases) {
    // The routines lengthen the text in place, so they need a writable buffer with room to spare;
    // a string literal would not do.
    char buffer[64] = {};
    snprintf(buffer, sizeof buffer, "%s", c.text);
    EXPECT_EQ(c.routine(buffer), c.quotes) << c.name << " " << c.text;
    EXPECT_STREQ(buffer, c.want) << c.name << " " << c.text;
  }
}

TEST(SharedRoutines, Win32ErrorLine) {
  std::string dir = jmb_test::make_dir("win32");
  FILE* messages = fopen((dir + "/log").c_str(), "w");
  use_message_stream(messages);
  // Set right before the call, because opening the file or switching the stream could overwrite
  // the thread's last error.
  SetLastError(2);
  // The null third part adds nothing but keeps its separating blank, hence the two blanks between
  // "b" and "d" in the expected line.
  sqlreq::format_win32_error("a", "b", nullptr, "d", "e");
  use_message_stream(nullptr);
  fclose(messages);
  std::string log = jmb_test::read_file(dir + "/log");
  EXPECT_NE(log.find("MSS9005W"), std::string::npos) << log;
  EXPECT_NE(log.find("a b  d e MS err(2): The system cannot find the file specified."),
            std::string::npos)
      << log;
}

TEST(RowFormat, SettingsTakenOnlyWithTheSameConversions) {
  // Nine conversions, in the order s u s u s d u u s. A setting that replaces this format is given
  // the same arguments, so another count or type would make printf read the wrong ones. The nine
  // bare conversions take 18 characters, which is why the length rows pad with 1023 - 18 and 1024
  // - 18.
  const char* fixed = "->\"%s \"\t%u\t\"%s \"\t%u\t\"%s \"\t%d\t%u\t%u%s";
  struct Case {
    std::string setting;
    bool ok;
  } cases[] = {
      {fixed, true},
      {"->%-20s|%5u|%.10s|%08u|%s|%+d|%u|%u 100%%%s", true},
      {"->%s\t%u\t%s\t%u\t%s\t%d\t%u\t%u%s%d", false},  // one conversion too many
      {"->%s\t%u\t%s\t%u\t%s\t%d\t%u%s", false},        // one too few
      {"->%*s\t%u\t%s\t%u\t%s\t%d\t%u\t%u%s", false},   // "*" takes a value the row lacks
      {"->%s\t%n\t%s\t%u\t%s\t%d\t%u\t%u%s", false},    // "%n" writes to memory
      {"->%1$s\t%u\t%s\t%u\t%s\t%d\t%u\t%u%s", false},  // positions
      {"->%ls\t%u\t%s\t%u\t%s\t%d\t%u\t%u%s", false},   // another length modifier
      {"->%s\t%d\t%s\t%u\t%s\t%d\t%u\t%u%s", false},    // another letter
      {"->%s\t%u\t%s\t%u\t%s\t%d\t%u\t%u%s%", false},   // a lone "%" at the end
      {std::string(1023 - 18, 'x') + "%s%u%s%u%s%d%u%u%s", true},
      {std::string(1024 - 18, 'x') + "%s%u%s%u%s%d%u%u%s", false},  // 1024 characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sqlreq::row_format_ok(c.setting.c_str(), fixed), c.ok) << c.setting;
  }
}

// The routines that read the connection's result sets, on sets built in memory.
class ResultSets : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = jmb_test::make_dir("sets" + std::to_string(counter_++));
    log_ = fopen((dir_ + "/log").c_str(), "w");
    use_message_stream(log_);
    out_path_ = dir_ + "/out";
    sqlreq::state().out = fopen(out_path_.c_str(), "w");
    connection_ = dbx{};
    // The shared state only borrows the fixture's connection, so TearDown has to clear the pointer
    // before the fixture object goes away.
    sqlreq::state().connection = &connection_;
  }
  void TearDown() override {
    sqlreq::state().connection = nullptr;
    if (sqlreq::state().out != nullptr) fclose(sqlreq::state().out);
    sqlreq::state().out = nullptr;
    use_message_stream(nullptr);
    fclose(log_);
  }
  // Set 1 the database row, set 2 the file rows, both current.
  void Current(MemorySet* set1, MemorySet* set2) {
    // Only pointers are linked, so both sets must outlive the call under test. The link is written
    // even when there is no second set, which ends the chain after the first.
    set1->data()->nextSet = set2 != nullptr ? set2->data() : nullptr;
    connection_.current = connection_.dbList = set1->data();
  }
  std::string Output() {
    // The file is still open for writing, so buffered text has to be flushed before it can be read
    // back by path.
    fflush(sqlreq::state().out);
    return jmb_test::read_file(out_path_);
  }
  std::string Log() {
    flush_message_stream();
    return jmb_test::read_file(dir_ + "/log");
  }
  std::string dir_;
  std::string out_path_;
  FILE* log_ = nullptr;
  dbx connection_{};
  static inline int counter_ = 0;
};

TEST_F(ResultSets, ColumnOffsetByNameInAnyCase) {
  // Column lookup needs only the headings, so the set has no rows.
  MemorySet set({"Name", "Num Proc Buffs", "other"}, {});
  EXPECT_EQ(sqlreq::getColOffset(set.data(), "num proc buffs"), 1);
  EXPECT_EQ(sqlreq::getColOffset(set.data(), "missing"), -1);
  EXPECT_EQ(sqlreq::getColOffset(set.data(), nullptr), -1);
  std::string log = Log();
  EXPECT_NE(log.find("No 'missing' column in result set"), std::string::npos) << log;
  EXPECT_NE(log.find("No 'name' (null) column in result set"), std::string::npos) << log;
}

TEST_F(ResultSets, InvalidFormatType) {
  EXPECT_EQ(sqlreq::formatResults(5), 1);
  EXPECT_NE(Log().find("formatResults() Invalid format type 5"), std::string::npos);
  EXPECT_EQ(Output(), "");
}

const std::vector<std::string> kDbColumns = {"name", "created", "owner", "dbid"};
const std::vector<std::string> kFileColumns = {"fileid", "size", "usage"};
const std::vector<std::string> kLogColumns = {"DatabaseName", "LogSize", "LogSpaceUsed",
                                               "Status"};

// The line holds name, database number, log size, data size, free log, free data and a flag for
// file rows. In the first case 2 * 1024 = 2048 and 1000 * 1024 = 1024000; with 25 percent used the
// free log is 1536, and the free data is 1024000 - 100 - 50 = 1023850. The last case shows that
// the percentage applies to the total of the file rows and not to LogSize: half of 4294967296 is
// 2147483648.
TEST_F(ResultSets, SpaceLines) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> files;
    std::vector<std::vector<std::string>> log_space;  // none when empty
    int64_t free_kb, data_kb, index_kb;
    const char* want;
  } cases[] = {
      {"status 0, 25 percent used: log free from the percentage",
       {{"1", "1000", "data only"}, {"2", "2", "log only"}},
       {{"other", "9", "90", "0"}, {"alpha", "2.0", " 25.0 ", " 0 "}}, 10, 100, 50,
       "alpha 5 2048 1024000 1536 1023850 1\n"},
      {"status 1: both free values as given",
       {{"1", "1000", "data only"}, {"2", "2", "log only"}},
       {{"alpha", "2.0", "25.0", "1"}}, 10, 100, 50, "alpha 5 2048 1024000 10 10 1\n"},
      {"no log-space row of this name", {{"2", "2", "log only"}}, {{"beta", "2", "25", "0"}}, 7,
       0, 0, "alpha 5 2048 0 7 7 1\n"},
      {"no set-2 rows: flag 0", {}, {}, 3, 0, 0, "alpha 5 0 0 3 3 0\n"},
      {"a usage of both kinds adds to both", {{"1", "3", "data and log"}}, {}, 0, 0, 0,
       "alpha 5 3072 3072 0 0 1\n"},
      {"totals past 2 GB written whole",
       {{"1", "3145728", "data only"}, {"2", "4194304", "log only"}},
       {{"alpha", "4096", "50", "0"}}, 0, 1024, 512,
       "alpha 5 4294967296 3221225472 2147483648 3221223936 1\n"},
  };
  for (const Case& c : cases) {
    MemorySet db(kDbColumns, {{"alpha", "2026-01-01", "sa", "5"}});
    MemorySet files(kFileColumns, c.files);
    MemorySet logs(kLogColumns, c.log_space);
    Current(&db, &files);
    fclose(sqlreq::state().out);
    // Opening with "w" again empties the file, so each case is compared with its own line alone.
    sqlreq::state().out = fopen(out_path_.c_str(), "w");
    EXPECT_EQ(sqlreq::format_space_line(c.free_kb, c.data_kb, c.index_kb,
                                        c.log_space.empty() ? nullptr : logs.data()),
              0)
        << c.name;
    EXPECT_EQ(Output(), c.want) << c.name;
  }
}

TEST_F(ResultSets, SpaceLineMissingData) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    bool set2;
    const char* message;
  } cases[] = {
      {"no rows", kDbColumns, {}, true, "No output data"},
      {"three columns", {"name", "created", "dbid"}, {{"alpha", "x", "5"}}, true,
       "Not enough columns in result set #1"},
      {"no set 2", kDbColumns, {{"alpha", "x", "sa", "5"}}, false, "Set #2 not found"},
  };
  for (const Case& c : cases) {
    MemorySet db(c.columns, c.rows);
    MemorySet files(kFileColumns, {{"1", "1", "data"}});
    Current(&db, c.set2 ? &files : nullptr);
    EXPECT_EQ(sqlreq::format_space_line(0, 0, 0, nullptr), 1) << c.name;
    // The log grows over the cases and is searched whole, so each case needs a message that no
    // earlier one writes.
    EXPECT_NE(Log().find(c.message), std::string::npos) << c.name;
  }
  // Type 1 writes the same line from the first set of the connection.
  MemorySet db(kDbColumns, {{"alpha", "x", "sa", "70000"}});
  MemorySet files(kFileColumns, {{"1", "1", "data"}});
  Current(&db, &files);
  // With no current set, the row can be reached only through dbList.
  connection_.current = nullptr;
  // The database number 70000 comes out as 70000 - 65536 = 4464, and the single data file of size
  // 1 as 1024.
  EXPECT_EQ(sqlreq::formatResults(1), 0);
  // The database number is held in 16 bits.
  EXPECT_EQ(Output(), "alpha 4464 0 1024 0 0 1\n");
}

}  // namespace
