// u_exec: the direct and the parameter-file forms, parameters that must never reach the
// command interpreter, reading the output file back, temporary files and their clean-up, and
// the SQL request command served in this process by the request library.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "dynload.h"
#include "runner_fixture.h"

namespace {

using runner_test::exists;
using runner_test::lines_of;
using runner_test::RunnerTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Prints a fixed line, then each argument, then a parameter file's contents.
constexpr const char* ARGS_SCRIPT =
    "echo 'hello   world'\n"
    "for a in \"$@\"; do echo \"arg:$a\"; done\n"
    "if [ \"$1\" = \"-filein\" ]; then printf 'file:'; cat \"$2\"; echo; fi\n";

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

void age_file(const std::string& path, int minutes) {
  jmb_test::write_file(path, "old");
  timeval now{};
  gettimeofday(&now, nullptr);
  timeval times[2] = {now, now};
  times[0].tv_sec -= minutes * 60;
  times[1].tv_sec -= minutes * 60;
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

TEST_F(RunnerTest, DirectFormKeepsOutputLinesWhole) {
  script("args.sh", ARGS_SCRIPT);
  EXPECT_THAT(lines_of(u_exec("args.sh", "one two")),
              ElementsAre("hello   world", "arg:one", "arg:two"));
}

// The outcome of the run beside its lines: the command's exit code as the interpreter gives
// it (128 and the signal for one a signal ended); the lines stay the caller's to judge.
TEST_F(RunnerTest, OutcomeIsTheCommandsExitCode) {
  script("ends.sh", "echo '->row'\nexit \"$1\"\n");
  script("killed.sh", "echo '->row'\nkill -9 $$\n");
  const struct {
    const char* command;
    const char* parms;
    int result;
  } cases[] = {{"ends.sh", "0", 0}, {"ends.sh", "3", 3}, {"killed.sh", "", 128 + 9}};
  for (const auto& c : cases) {
    int result = 99;
    std::vector<std::string> lines = lines_of(u_exec(c.command, c.parms, &result));
    ASSERT_FALSE(lines.empty()) << c.command;
    EXPECT_EQ(lines[0], "->row") << c.command << " " << c.parms;
    EXPECT_EQ(result, c.result) << c.command << " " << c.parms;
  }
}

TEST_F(RunnerTest, ParenthesisAndShellTextTravelInTheParameterFile) {
  script("args.sh", ARGS_SCRIPT);
  std::string marker = jmb_test::scratch_dir() + "/created";
  struct Case {
    std::string parms;
  };
  const Case cases[] = {
      {"a) b"},
      {"$(touch " + marker + ")"},
      {"x; touch " + marker},
      {"`touch " + marker + "`"},
      {"\"quoted word\" 13"},
      {"* ~root ^x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parms);
    auto lines = lines_of(u_exec("args.sh", c.parms.c_str()));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "arg:-filein");
    EXPECT_EQ(lines[3], "file:" + c.parms);
    EXPECT_FALSE(exists(marker));
  }
}

TEST_F(RunnerTest, LengthDecidesTheFormAndMidLengthsAreSqueezed) {
  std::string path = script("args.sh", ARGS_SCRIPT);
  // Without a bin directory the limit is 256 - 32 characters of parameters.
  free(const_cast<char*>(env_vars.bin_home));
  env_vars.bin_home = nullptr;
  std::string command = "@" + path;
  EXPECT_EQ(lines_of(u_exec(command.c_str(), std::string(224, 'a').c_str())).size(), 2u)
      << "224 characters stay on the command line";
  auto lines = lines_of(u_exec(command.c_str(), std::string(225, 'a').c_str()));
  ASSERT_EQ(lines.size(), 4u) << "225 characters go through the file";

  // A quote sends the text to the file, where the squeeze shows: runs of blanks and tabs
  // become one blank outside single quotes, for 225 to 567 characters only.
  auto words = [](int n) {
    std::string text = "'a   b'";
    for (int i = 0; i < n; ++i) text += i % 2 ? "  \tdd" : "   dd";
    return text;
  };
  auto squeezed = [](int n) {
    std::string text = "'a   b'";
    for (int i = 0; i < n; ++i) text += " dd";
    return text;
  };
  std::string mid = words(60);  // 307 characters
  lines = lines_of(u_exec(command.c_str(), mid.c_str()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "file:" + squeezed(60));
  std::string long_text = words(113);  // 572 characters
  lines = lines_of(u_exec(command.c_str(), long_text.c_str()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "file:" + long_text);
}

TEST_F(RunnerTest, ProgramPathIsOneWordForTheInterpreter) {
  int n = 0;
  for (const char* name : {"monitor tools", "it's mine", "$(no) `run`; x", "tab\there"}) {
    SCOPED_TRACE(name);
    std::string bin = jmb_test::make_dir("bins" + std::to_string(n++) + "/" + name + "/bin");
    jmb_test::write_file(bin + "/args.sh", std::string("#!/bin/sh\n") + ARGS_SCRIPT);
    chmod((bin + "/args.sh").c_str(), 0755);
    free(const_cast<char*>(env_vars.bin_home));
    env_vars.bin_home = strdup(bin.c_str());
    // The bin directory in front of the command, the command's own path, and the parameter
    // file form.
    EXPECT_THAT(lines_of(u_exec("args.sh", "one two")),
                ElementsAre("hello   world", "arg:one", "arg:two"));
    std::string own = "@" + bin + "/args.sh";
    EXPECT_THAT(lines_of(u_exec(own.c_str(), "one two")),
                ElementsAre("hello   world", "arg:one", "arg:two"));
    auto lines = lines_of(u_exec((bin + "/args.sh").c_str(), "a) b"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "arg:-filein");
    EXPECT_EQ(lines[3], "file:a) b");
  }
}

TEST_F(RunnerTest, OutputFileKeepsEmptyLinesTrimsAndEndsAtEndOfFileCharacter) {
  script("out.sh", "printf 'x\\n\\n  y  \\r\\nerr' >&2; printf ' line\\t\\n\\032z\\nq\\n'\n");
  EXPECT_THAT(lines_of(u_exec("out.sh", "")), ElementsAre("x", "", "  y", "err line"));
}

TEST_F(RunnerTest, OverlongLineIsCutWithAWarning) {
  script("long.sh", "head -c 70000 /dev/zero | tr '\\0' 'a'; echo; echo next\n");
  auto lines = lines_of(u_exec("long.sh", ""));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(EXEC_LINE_CAP, 'a'));
  EXPECT_EQ(lines[1], "next");
  EXPECT_THAT(log(), HasSubstr("cut to 65536 of 70000 characters"));
}

TEST_F(RunnerTest, CallerStreamsAreFlushedBeforeTheCommandRuns) {
  std::string shared = jmb_test::scratch_dir() + "/shared.txt";
  FILE* mine = fopen(shared.c_str(), "w");
  ASSERT_NE(mine, nullptr);
  fprintf(mine, "before\n");
  script("append.sh", "echo child >> \"$1\"\n");
  EXPECT_EQ(u_exec("append.sh", shared.c_str()), nullptr);
  fclose(mine);
  EXPECT_EQ(jmb_test::read_file(shared), "before\nchild\n");
}

TEST_F(RunnerTest, TemporaryFilesArePrivateUniqueAndNamedForTheCleanUp) {
  jut::set_env("COLL_TMPFILE_DEL_INTERVAL", "10");
  script("none.sh", "exit 0\n");
  EXPECT_EQ(u_exec("none.sh", ""), nullptr) << "no output gives no chain";
  EXPECT_EQ(u_exec("none.sh", ""), nullptr);
  std::string dir = tmp_dir();
  struct stat st{};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto names = names_in(dir);
  ASSERT_EQ(names.size(), 2u) << "two calls within a millisecond never share a name";
  std::string pid = "_" + std::to_string(getpid()) + "_";
  for (const auto& name : names) {
    EXPECT_EQ(name.rfind("jsv_", 0), 0u) << name;
    EXPECT_THAT(name, HasSubstr(pid));
    ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(RunnerTest, ConcurrentCallsKeepTheirOwnOutput) {
  // With the interval unset every call removes all older files of the version, also those of
  // a call still running on another thread.
  script("say.sh", "sleep 0.01; echo \"$1\"\n");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 10; ++i) {
        std::string word = "w" + std::to_string(t) + "_" + std::to_string(i);
        auto lines = lines_of(u_exec("say.sh", word.c_str()));
        if (lines.size() != 1 || lines[0] != word) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(RunnerTest, WithoutCollHomeTheSettingsHomeHoldsTheTemporaryFiles) {
  jut::unset_env("COLL_HOME");
  std::string own_home = jmb_test::make_dir("settings-home");
  env_vars.home = strdup(own_home.c_str());
  script("one.sh", "echo one\n");
  EXPECT_THAT(lines_of(u_exec("one.sh", "")), ElementsAre("one"));
  EXPECT_TRUE(exists(own_home + "/tmp/jsv/SRV1"));
  EXPECT_FALSE(exists(home_ + "/tmp"));
}

TEST_F(RunnerTest, PlantedLinkAtTheOutputNameIsNotFollowed) {
  // The name of the next file cannot be guessed, so the whole directory is made a link.
  std::string victim = jmb_test::make_dir("victim");
  std::filesystem::create_directories(home_ + "/tmp/jsv");
  ASSERT_EQ(symlink(victim.c_str(), tmp_dir().c_str()), 0);
  script("one.sh", "echo one\n");
  EXPECT_EQ(u_exec("one.sh", ""), nullptr);
  EXPECT_TRUE(names_in(victim).empty());
}

TEST_F(RunnerTest, CleanUpIntervals) {
  script("none.sh", "exit 0\n");
  struct Case {
    const char* name;
    const char* interval;  // null: unset
    const char* version;
    std::set<std::string> left;
    size_t own_left;  // the call's own output files still there
  };
  const std::set<std::string> all = {"jsv_old1", "jsv_old5", "jsv_old15", "other_old15"};
  const Case cases[] = {
      {"unset removes every older file of the version", nullptr, "jsv", {"other_old15"}, 0},
      {"empty counts as unset", "", "jsv", {"other_old15"}, 0},
      {"ten minutes", "10", "jsv", {"jsv_old1", "jsv_old5", "other_old15"}, 1},
      {"a letter gives two minutes", "x", "jsv", {"jsv_old1", "other_old15"}, 1},
      {"upper-case version cleans up too", "10", "JSV", {"JSV_old1", "JSV_old5", "other_old15"},
       1},
      {"another version removes only its own files", "10", "jmb",
       {"jmb_old1", "jmb_old5", "jmb_old15", "other_old15"}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string server = "C" + std::to_string(++n);
    jut::set_env("COLL_SERVERID", server);
    env_vars.version = c.version;
    if (c.interval)
      jut::set_env("COLL_TMPFILE_DEL_INTERVAL", c.interval);
    else
      jut::unset_env("COLL_TMPFILE_DEL_INTERVAL");
    std::string dir = tmp_dir(c.version, server.c_str());
    std::filesystem::create_directories(dir);
    std::string v = c.version;
    age_file(dir + "/" + v + "_old1", 1);
    age_file(dir + "/" + v + "_old5", 5);
    age_file(dir + "/" + v + "_old15", 15);
    age_file(dir + "/other_old15", 15);
    EXPECT_EQ(u_exec("none.sh", ""), nullptr);
    std::set<std::string> left, expected;
    size_t own = 0;
    for (const auto& name : names_in(dir)) {
      if (name.find("_old") != std::string::npos)
        left.insert(name);
      else
        ++own;
    }
    for (const auto& name : c.left) expected.insert(name);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(own, c.own_left);
  }
}

// The SQL request command in this process.
class InProcessTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    libdir_ = jmb_test::make_dir("libdir");
    win::detail::set_program_directory(libdir_);
  }
  void TearDown() override {
    win::detail::set_program_directory("");
    RunnerTest::TearDown();
  }
  // A new file put in place, as an installation does: a loaded library is never rewritten.
  void install(const char* kind) {
    std::string next = libdir_ + "/next.so";
    std::filesystem::copy_file(std::string(RUNNER_LIB_DIR) + "/" + kind + "/libjsvsqld.so", next,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(next, libdir_ + "/libjsvsqld.so");
  }
  std::string libdir_;
};

TEST_F(InProcessTest, RequestCommandCallsTheLibraryWithParametersAndDebugLevels) {
  install("full");
  debug_levels[1] = 2;
  debug_levels[4] = 7;
  auto lines = lines_of(u_exec("jsvsql", "13 \"my db\" x)"));
  debug_levels[1] = debug_levels[4] = 0;
  EXPECT_THAT(lines, ElementsAre("->parms=13 \"my db\" x)", "->debug=0,2,0,0,7,0,0,0,0,0"));
  EXPECT_THAT(log(), HasSubstr("fake request library ran '13 \"my db\" x)'"))
      << "the library writes to the caller's message file";
  env_vars.version = "JSV";
  EXPECT_THAT(lines_of(u_exec("@JSVSQL", "2")), ElementsAre("->parms=2", testing::_));
  EXPECT_TRUE(names_in(tmp_dir()).empty()) << "the output file is removed";
  std::string long_parms = "13 " + std::string(2000, 'p');
  EXPECT_THAT(lines_of(u_exec("jsvsql", long_parms.c_str())),
              ElementsAre("->parms=" + long_parms, testing::_))
      << "a long parameter text reaches the library whole";
}

TEST_F(InProcessTest, OnlyTheExactNamesAndVersionsStayInProcess) {
  install("full");
  script("JsvSql", "echo program JsvSql\n");
  script("jsvsql", "echo program jsvsql\n");
  struct Case {
    const char* version;
    const char* command;
    const char* first_line;
  };
  const Case cases[] = {
      {"jsv", "JsvSql", "program JsvSql"},
      {"jmb", "jsvsql", "program jsvsql"},
      {"Jsv", "jsvsql", "program jsvsql"},
      {"jsvx", "jsvsql", "program jsvsql"},
      {"jsv", "jsvsql", "->parms=9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.command);
    env_vars.version = c.version;
    auto lines = lines_of(u_exec(c.command, "9"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.first_line);
  }
}

TEST_F(InProcessTest, MissingLibraryFailsAndIsLoadedOnTheNextCall) {
  int result = 0;
  EXPECT_EQ(u_exec("jsvsql", "13", &result), nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_THAT(log(), HasSubstr("LoadLibray(jsvdbdll.dll) failed"));
  install("full");
  EXPECT_THAT(lines_of(u_exec("jsvsql", "13")), ElementsAre("->parms=13", testing::_));
}

// An installation keeps the library in lib/ beside the programs' bin/.
TEST_F(InProcessTest, LibraryOfAnInstallationIsFoundInLibBesideBin) {
  std::string root = jmb_test::make_dir("installed");
  std::filesystem::create_directories(root + "/bin");
  std::filesystem::create_directories(root + "/lib");
  std::filesystem::copy_file(std::string(RUNNER_LIB_DIR) + "/full/libjsvsqld.so",
                             root + "/lib/libjsvsqld.so");
  win::detail::set_program_directory(root + "/bin");
  EXPECT_THAT(lines_of(u_exec("jsvsql", "13")), ElementsAre("->parms=13", testing::_));
}

TEST_F(InProcessTest, FailedRequestIsLoggedAndItsRowsAreStillRead) {
  install("full");
  errno = 0;
  // A request that fails writes its no-data row; the caller gets that row back, and the
  // request's result, which tells that the row is no answer.
  int result = 0;
  EXPECT_THAT(lines_of(u_exec("jsvsql", "fail now", &result)),
              ElementsAre("->parms=fail now", testing::_));
  EXPECT_EQ(result, 4);
  EXPECT_THAT(log(), HasSubstr("DLL returned 4"));
  EXPECT_TRUE(names_in(tmp_dir()).empty());
  EXPECT_THAT(lines_of(u_exec("jsvsql", "13", &result)), ElementsAre("->parms=13", testing::_));
  EXPECT_EQ(result, 0);
}

TEST_F(InProcessTest, LibraryWithoutTheExportsStaysLoadedAndFails) {
  install("bare");
  EXPECT_EQ(u_exec("jsvsql", "13"), nullptr);
  EXPECT_THAT(log(), HasSubstr("DLL routines not found"));
  install("full");
  EXPECT_EQ(u_exec("jsvsql", "13"), nullptr) << "a loaded library is not looked at again";
  EXPECT_THAT(log(), Not(HasSubstr("LoadLibray")));
}

}  // namespace
