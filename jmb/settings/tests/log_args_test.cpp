// Command-line pre-pass and keyword options: included files, quotes, the limits that end the
// process, abbreviations, glued values and debug levels.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "jmbutil.h"
#include "scratch.h"

namespace {

// Runs expand_args on the words and returns the resulting list.
std::vector<std::string> expand(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  char** out = expand_args(static_cast<int>(words.size()), argv.data());
  std::vector<std::string> result;
  for (int i = 0; i < expanded_argc; ++i) result.push_back(out[i]);
  EXPECT_EQ(out[expanded_argc], nullptr);
  return result;
}

std::string scratch_file(const std::string& name, const std::string& text) {
  std::string path = jmb_test::scratch_dir() + "/" + name;
  jmb_test::write_file(path, text);
  return path;
}

using Words = std::vector<std::string>;

TEST(LogArgs, IncludedFilesReplaceTheirWordsWithQuoteRules) {
  std::string f = scratch_file("f", "x \"y z\"\n");
  EXPECT_EQ(expand({"a", "-filein", f, "b"}), (Words{"a", "x", "y z", "b"}));
  EXPECT_EQ(expand({"a", "-FILEIN", f}), (Words{"a", "x", "y z"}));
  std::string quotes = scratch_file("quotes", "\"\" 'it''s' \"two\nlines\"\t\r\nlast \"open to end\n");
  EXPECT_EQ(expand({"p", "@" + quotes}),
            (Words{"p", "", "it", "s", "two\nlines", "last", "open to end\n"}));
  // Nested files, and debug words inside them.
  std::string inner = scratch_file("inner", "-dddd inner");
  std::string outer = scratch_file("outer", "one @" + inner + " two");
  EXPECT_EQ(expand({"p", "@" + outer, "three"}), (Words{"p", "one", "inner", "two", "three"}));
  EXPECT_EQ(verbose_switch, 1);
  EXPECT_EQ(debug_levels[2], 1);
  EXPECT_EQ(debug_levels[3], 0);
  // Not a whole "-filein" word: left alone.
  EXPECT_EQ(expand({"p", "-fileinx", "y"}), (Words{"p", "-fileinx", "y"}));
  EXPECT_EQ(expand({"p", "-testI32Cap", "-TESTI64CAPx", "q"}), (Words{"p", "q"}));
  EXPECT_EQ(test_i32_cap, 1);
  EXPECT_EQ(test_i64_cap, 1);
}

TEST(LogArgs, TenFilesInOnePassAreAllowedTheEleventhEndsTheProcess) {
  // Chain f1 -> f2 -> ... -> fN: each file names the next one.
  auto chain = [](int n) {
    std::string next = "end";
    for (int i = n; i >= 1; --i)
      next = "@" + scratch_file("chain" + std::to_string(n) + "_" + std::to_string(i), next);
    return next;
  };
  EXPECT_EQ(expand({"p", chain(10)}), (Words{"p", "end"}));
  std::string eleven = chain(11);
  EXPECT_EXIT(expand({"p", eleven}), testing::ExitedWithCode(15),
              "UTF0015E .*Nested file .*chain11_11 exceded max of 10 files");
}

TEST(LogArgs, MissingOrUnreadableFileEndsTheProcessWith95) {
  EXPECT_EXIT(expand({"p", "a", "-filein"}), testing::ExitedWithCode(95),
              "UTF0010E .*Include file \"<unknown>\" errno=2 ");
  EXPECT_EXIT(expand({"p", "@/nonexistent/x"}), testing::ExitedWithCode(95),
              "Include file \"/nonexistent/x\" errno=2 No such file or directory");
}

// A file of words is read only when it is a regular file of a bounded size: a FIFO that
// nobody writes to, a device that never ends and a file past the bound each end the process at
// once, with the line that names the file, instead of waiting or reading without end. The
// child may take only a bounded amount of memory more, so that a read without end fails
// instead of filling the machine.
TEST(LogArgs, AFileOfWordsThatIsNoBoundedRegularFileEndsTheProcessAtOnce) {
  jmb_test::IdleFifo fifo(jmb_test::scratch_dir() + "/words.fifo", 10);
  const std::string large = jmb_test::scratch_dir() + "/words.large";
  jmb_test::write_file(large, "");
  ASSERT_EQ(truncate(large.c_str(), 8 << 20), 0);
  const std::string dir = jmb_test::make_dir("words.dir");
  auto bounded = [] {
    std::string status = jmb_test::read_file("/proc/self/status");
    size_t at = status.find("VmData:");
    unsigned long long kb = at == std::string::npos ? 0 : std::stoull(status.substr(at + 7));
    struct rlimit limit = {(kb << 10) + (256ull << 20), (kb << 10) + (256ull << 20)};
    if (kb != 0) setrlimit(RLIMIT_DATA, &limit);
  };
  for (const std::string& name : {fifo.path(), std::string("/dev/zero"), large, dir}) {
    SCOPED_TRACE(name);
    EXPECT_EXIT((bounded(), expand({"p", "@" + name})), testing::ExitedWithCode(95),
                "UTF0010E .*Include file \"" + name + "\" errno=");
  }
  EXPECT_FALSE(fifo.Released()) << "the pre-pass waited on the FIFO";
}

struct OptionCase {
  const char* name;
  Words words;
  int consumed;
  const char* EnvVars::*field;  // the field that must hold value (null: none checked)
  const char* value;
};

TEST(LogArgs, KeywordOptionsByMinimumAbbreviation) {
  const OptionCase cases[] = {
      {"logsdir at its minimum, any case", {"agent", "-LOGS", "dir"}, 3, &EnvVars::out, "dir"},
      {"-log is errlog", {"agent", "-log", "x"}, 3, &EnvVars::errorlog, "x"},
      {"-lo matches nothing", {"agent", "-lo", "x"}, 1, &EnvVars::errorlog, nullptr},
      {"-server is serverid", {"agent", "-server", "inst"}, 3, &EnvVars::serverid, "inst"},
      {"-rdbms is serverid", {"agent", "-rdbms", "inst"}, 3, &EnvVars::serverid, "inst"},
      {"-serv is below the minimum", {"agent", "-serv", "inst"}, 1, &EnvVars::serverid, nullptr},
      {"value glued to its keyword", {"agent", "-logonidsa"}, 2, &EnvVars::logon, "sa"},
      {"value that looks like an option is none",
       {"agent", "-logonid", "-password", "pw"}, 4, &EnvVars::password, "pw"},
      {"short program name: nothing read", {"abc", "-logonid", "sa"}, 0, &EnvVars::logon, nullptr},
      {"scan ends at a word without dash", {"agent", "word", "-logonid", "sa"}, 0, &EnvVars::logon,
       nullptr},
      {"program name starting with dash", {"-logonid", "sa"}, 2, &EnvVars::logon, "sa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_vars = {};
    std::vector<std::string> words = c.words;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    EXPECT_EQ(parse_options(static_cast<int>(words.size()), argv.data()), c.consumed);
    const char* got = env_vars.*c.field;
    if (c.value)
      EXPECT_STREQ(got, c.value);
    else
      EXPECT_EQ(got, nullptr);
  }
}

TEST(LogArgs, NumberSwitchAndDebugOptions) {
  std::string w[] = {"agent", "-maxread", "1000", "-console", "-d"};
  char* argv[] = {w[0].data(), w[1].data(), w[2].data(), w[3].data(), w[4].data(), nullptr};
  verbose_switch = 0;
  EXPECT_EQ(parse_options(5, argv), 5);
  EXPECT_EQ(env_vars.maxreadsz, 1000);
  EXPECT_EQ(console_switch, 1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(debug_levels[i], 23) << i;
  EXPECT_EQ(debug_levels[9], 0);
  EXPECT_EQ(verbose_switch, 0);
}

TEST(LogArgs, DebugLevelWords) {
  parse_debug_levels("-dddxyz");
  EXPECT_EQ(verbose_switch, 1);
  const uint16_t expected[10] = {1, 1, 21, 22, 23, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(debug_levels[i], expected[i]) << i;
  verbose_switch = 0;
  parse_debug_levels("xa9Z");
  EXPECT_EQ(verbose_switch, 0);
  EXPECT_EQ(debug_levels[0], 0);
  EXPECT_EQ(debug_levels[1], 0);
  EXPECT_EQ(debug_levels[2], 23);
}

TEST(LogArgs, AbbreviationAndKeywordLookups) {
  EXPECT_EQ(match_abbrev("LOGON", "logonid", 0, 5), 0);
  EXPECT_EQ(match_abbrev("logo", "logonid", 0, 5), 301);
  EXPECT_EQ(match_abbrev("logonidsa", "logonid", 0, 5), 0);
  EXPECT_EQ(match_abbrev("log", "logonid", 0, -1), 0);
  EXPECT_EQ(match_abbrev("logsdir", "logonid", 0, 0), 's' - 'o');
  EXPECT_EQ(match_abbrev("x", std::string(32, 'x').c_str(), 0, 1), 300);
  const char* table[] = {"add", "delete", "list", nullptr};
  EXPECT_EQ(lookup_keyword("LIST", table, 0, 0), 3);
  EXPECT_EQ(lookup_keyword("LIST", table, 0, 1), 0);
  EXPECT_EQ(lookup_keyword("lis", table, 0, 0), 0);
  EXPECT_EQ(lookup_keyword("delete", table, 0, 2), 2);
  EXPECT_EQ(lookup_keyword("list", table, 2, 0), 0);
}

TEST(LogArgs, HkeyArgumentLoadsTheSettingsEvenWithoutKey) {
  env_vars = {};
  std::string w[] = {"agent", "-HKEY"};
  char* argv[] = {w[0].data(), w[1].data(), nullptr};
  EXPECT_EQ(env_from_hkey_arg(2, argv), 2);
  EXPECT_NE(env_vars.version, nullptr);
  char* none[] = {w[0].data(), nullptr};
  EXPECT_EQ(env_from_hkey_arg(1, none), -1);
}

}  // namespace
