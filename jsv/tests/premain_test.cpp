// The step ahead of main: what it puts into the environment and what it writes to its error
// file, for the command lines it meets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jut.h"
#include "premain_env.h"
#include "scratch.h"

namespace {

// Calls InitEnvFromCommandLine with made-up command lines and compares the environment and the
// error file with what is expected. Each row of the case table runs as a test of its own, in a
// scratch directory that becomes the working directory because the error file's name is relative
// to it. Two further tests cover a link lying under that name and the host name without
// COMPUTERNAME. Environment and working directory belong to the whole process, so set-up clears
// the variables the step puts and tear-down returns to the old directory.
struct PreMainCase {
  const char* name;
  std::vector<std::string> argv;
  std::optional<std::string> serverid, log_path, hostname;  // nullopt: not put
  std::optional<std::string> error_file;                     // nullopt: no file
};

// The server id is the text behind the key's last backslash, the log path the program's directory
// with LOGS added. The step stops at its first error: a bare program name has its server id put,
// fails at the log path and so gets no host name either.
const PreMainCase kCases[] = {
    {"FullPathAndKey", {"/opt/jsv/bin/jsvagent", "-Hkey", "JSV\\610\\INST1"},
     "INST1", "/opt/jsv/bin/LOGS", "TESTHOST", std::nullopt},
    {"QuotedKeyLosesItsQuotes", {"/opt/jsv/bin/jsvagent", "-Hkey", "\"JSV\\610\\INST1\""},
     "INST1", "/opt/jsv/bin/LOGS", "TESTHOST", std::nullopt},
    {"OneQuoteIsNoPair", {"/opt/jsv/bin/jsvagent", "-Hkey", "JSV\\610\\INST1\""},
     "INST1\"", "/opt/jsv/bin/LOGS", "TESTHOST", std::nullopt},
    {"KeyEndingInBackslashGivesAnEmptyServerId", {"/opt/jsv/bin/jsvagent", "-Hkey", "JSV\\610\\"},
     "", "/opt/jsv/bin/LOGS", "TESTHOST", std::nullopt},
    {"RelativeProgramPath", {"bin/jsvagent", "-Hkey", "JSV\\610\\INST1"},
     "INST1", "bin/LOGS", "TESTHOST", std::nullopt},
    {"BareProgramNameStopsAtTheLogPath", {"jsvagent", "-Hkey", "JSV\\610\\INST1"},
     "INST1", std::nullopt, std::nullopt,
     "\n Error in finding AVIX_LOG_PATH from s_exepath :jsvagent"},
    // Command lines of another form leave the step nothing to do and nothing to report.
    {"LowerCaseOptionIsNotTheKey", {"/opt/jsv/bin/jsvagent", "-hkey", "JSV\\610\\INST1"},
     std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"ConsoleFirstIsNotTheKey",
     {"/opt/jsv/bin/jsvagent", "-console", "-Hkey", "JSV\\610\\INST1"},
     std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"ProgramAlone", {"/opt/jsv/bin/jsvagent"}, std::nullopt, std::nullopt, std::nullopt,
     std::nullopt},
    {"KeyWithoutBackslash", {"/opt/jsv/bin/jsvagent", "-Hkey", "INST1"},
     std::nullopt, std::nullopt, std::nullopt,
     "\n Error in finding Server ID from s_hkeypart :INST1"},
    {"OptionWithoutKey", {"/opt/jsv/bin/jsvagent", "-Hkey"},
     std::nullopt, std::nullopt, std::nullopt, "\n Error in finding Server ID from s_hkeypart :"},
};

// googletest finds this function through the argument's namespace and shows the case's name in its
// messages instead of the bytes of the struct.
void PrintTo(const PreMainCase& c, std::ostream* os) { *os << c.name; }

class PreMain : public testing::TestWithParam<PreMainCase> {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    dir_ = jmb_test::make_dir(std::string("premain/") + GetParam().name);
    std::filesystem::current_path(dir_);
    // A value left by an earlier case would otherwise pass for one put by this case, and the
    // nullopt expectations would fail.
    for (const char* v : {"COLL_SERVERID", "AVIX_LOG_PATH", "COLL_HOSTNAME"}) jut::unset_env(v);
    jut::set_env("COMPUTERNAME", "TESTHOST");
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir_);
    jut::unset_env("COMPUTERNAME");
  }
  std::filesystem::path old_dir_;
  std::string dir_;
};

TEST_P(PreMain, PutsTheSettingsOrWritesTheFirstError) {
  const PreMainCase& c = GetParam();
  // The parameter is const and argv needs writable characters, so the words are copied. The vector
  // must not change once the pointers into it are taken.
  std::vector<std::string> words = c.argv;
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  // The closing null pointer is not part of the count passed on, as with main.
  argv.push_back(nullptr);
  InitEnvFromCommandLine(static_cast<int>(words.size()), argv.data());

  // An unset variable and one put with an empty value are different results here: the key that
  // ends in a backslash expects the second.
  EXPECT_EQ(jut::get_env("COLL_SERVERID"), c.serverid);
  EXPECT_EQ(jut::get_env("AVIX_LOG_PATH"), c.log_path);
  EXPECT_EQ(jut::get_env("COLL_HOSTNAME"), c.hostname);
  std::string file = dir_ + "/" + kPreMainErrorFile;
  if (c.error_file) {
    EXPECT_EQ(jmb_test::read_file(file), *c.error_file);
    struct stat st;
    // lstat looks at the name itself and not through a link. The mask 07777 drops the file type,
    // which leaves 0600: read and write for the owner alone.
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  } else {
    EXPECT_FALSE(std::filesystem::exists(file)) << jmb_test::read_file(file);
  }
}

// The name becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, PreMain, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whoever can write into the working directory cannot make the agent write through a link: a
// link under the file's name is replaced, its target left as it was, and no work file stays.
TEST(PreMainErrorFile, ALinkUnderTheNameIsReplacedNotFollowed) {
  std::filesystem::path old_dir = std::filesystem::current_path();
  std::string dir = jmb_test::make_dir("premain_link");
  std::string target = jmb_test::make_dir("premain_link_target") + "/precious";
  jmb_test::write_file(target, "keep me");
  std::filesystem::current_path(dir);
  std::filesystem::create_symlink(target, kPreMainErrorFile);
  // A key without a backslash makes the step fail at the server id, which is what gets the error
  // file written.
  char program[] = "/opt/jsv/bin/jsvagent", option[] = "-Hkey", key[] = "INST1";
  char* argv[] = {program, option, key, nullptr};
  InitEnvFromCommandLine(3, argv);
  std::filesystem::current_path(old_dir);
  EXPECT_EQ(jmb_test::read_file(target), "keep me");
  std::string file = dir + "/" + kPreMainErrorFile;
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(jmb_test::read_file(file), "\n Error in finding Server ID from s_hkeypart :INST1");
  int entries = 0;
  // The error file is the one entry allowed; a temporary file left beside it would make the count
  // 2.
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1) << "a work file was left";
}

TEST(PreMainHost, WithoutComputerNameTheShortHostName) {
  jut::unset_env("COMPUTERNAME");
  // Removed so that the value read at the end can come only from the step.
  jut::unset_env("COLL_HOSTNAME");
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string expected(host, strcspn(host, "."));
  char program[] = "/opt/jsv/bin/jsvagent", option[] = "-Hkey", key[] = "JSV\\610\\INST1";
  char* argv[] = {program, option, key, nullptr};
  InitEnvFromCommandLine(3, argv);
  EXPECT_EQ(jut::get_env("COLL_HOSTNAME"), expected);
}

}  // namespace
