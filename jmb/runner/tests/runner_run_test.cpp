// run_exec, start_exec and start_process: parameter channels, output pipes read while the
// child runs, the time limit ending the whole process group, the line dialogue and detached
// programs.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "runner_fixture.h"

namespace {

using runner_test::exists;
using runner_test::lines_of;
using runner_test::RunnerTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Prints its arguments, then what arrived on standard input ("--") or in a file ("@file").
constexpr const char* ARGS_SCRIPT =
    "for a in \"$@\"; do echo \"arg:$a\"; done\n"
    "case \"$1\" in\n"
    "  --) printf 'stdin:'; tr -d '\\000'; echo ;;\n"
    "  @*) printf 'file:'; cat \"${1#@}\"; echo ;;\n"
    "esac\n";

class RunExecTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    work_ = jmb_test::make_dir("work");
    env_vars.prefix_local = strdup(work_.c_str());
  }
  bool work_empty() {
    DIR* d = opendir(work_.c_str());
    bool empty = true;
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') empty = false;
    closedir(d);
    return empty;
  }
  std::string work_;
};

// Live (not zombie) processes whose command line is exactly these words.
int live_processes(const std::vector<std::string>& words) {
  std::string wanted;
  for (const auto& w : words) wanted += w + '\0';
  int count = 0;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string base = std::string("/proc/") + e->d_name;
    std::ifstream cmd(base + "/cmdline");
    std::stringstream text;
    text << cmd.rdbuf();
    if (text.str() != wanted) continue;
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z') ++count;
  }
  closedir(proc);
  return count;
}

TEST_F(RunExecTest, TimeLimitEndsTheWholeGroupAndKeepsWhatWasWritten) {
  // A duration of its own, so that the sleeps of this test can be told from any other.
  std::string duration = "30." + std::to_string(getpid());
  std::string parms = "-c \"echo a; sleep " + duration + " & sleep " + duration + "\"";
  exec_control ctl{};
  ctl.timeLimit = 1;
  auto start = std::chrono::steady_clock::now();
  auto lines = lines_of(run_exec("sh", parms.c_str(), 0, &ctl));
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(ctl.state, EXEC_TIMED_OUT);
  EXPECT_THAT(lines, ElementsAre("a"));
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(ctl.ccp, nullptr);
  int left = 0;
  for (int i = 0; i < 50; ++i) {
    left = live_processes({"sleep", duration});
    if (left == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(left, 0) << "a process of the child's group outlived the time limit";
}

// How the child ended, for the caller to tell an answer from output that is none: its exit
// code, or -1 when a signal or the time limit ended it.
TEST_F(RunExecTest, ExitCodeOfTheChild) {
  const struct {
    const char* parms;
    int32_t state, code;
  } cases[] = {
      {"-c \"echo a\"", EXEC_RAN, 0},
      {"-c \"echo a; exit 3\"", EXEC_RAN, 3},
      {"-c \"kill -9 $$\"", EXEC_RAN, -1},
      {"-c \"sleep 30\"", EXEC_TIMED_OUT, -1},
  };
  for (const auto& c : cases) {
    exec_control ctl{};
    ctl.timeLimit = 1;
    free_exec_chain(run_exec("sh", c.parms, 0, &ctl));
    EXPECT_EQ(ctl.state, c.state) << c.parms;
    EXPECT_EQ(ctl.exitCode, c.code) << c.parms;
  }
}

TEST_F(RunExecTest, TimeLimitHoldsWhileTheParametersAreWritten) {
  // 100 KB of parameters go down standard input: more than the pipe holds at once.
  const std::string parms(100 * 1024, 'p');
  // The second child writes 1 MB before it reads: its output must be read while its input is
  // written. Should the two ever wait on each other, the guard ends the child after 20 s.
  const std::string guard =
      "[ -n \"$GUARDED\" ] || GUARDED=1 exec timeout -s KILL 20 \"$0\" \"$@\"\n";
  std::vector<std::string> big(1048, std::string(1000, 'a'));
  big.push_back(std::string(576, 'a'));
  big.push_back(std::to_string(parms.size()));
  struct Case {
    const char* name;
    std::string body;
    int32_t limit;
    int32_t state;
    std::vector<std::string> lines;
    double most_seconds;
  };
  const Case cases[] = {
      {"a child that never reads is ended at the limit", "echo started; sleep 15\n", 2,
       EXEC_TIMED_OUT, {"started"}, 10.0},
      {"a child that writes before it reads gets all its input", guard +
       "head -c 1048576 /dev/zero | tr '\\000' a | fold -w 1000; echo\ntr -d '\\000' | wc -c\n", 60,
       EXEC_RAN, big, 50.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = script("stdin.sh", c.body);
    exec_control ctl{};
    ctl.timeLimit = c.limit;
    auto start = std::chrono::steady_clock::now();
    auto lines = lines_of(run_exec(path.c_str(), parms.c_str(), 0, &ctl));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ctl.state, c.state);
    EXPECT_LT(seconds, c.most_seconds);
    EXPECT_EQ(lines.size(), c.lines.size());
    EXPECT_TRUE(lines == c.lines) << "first line: " << (lines.empty() ? "" : lines[0]);
  }
}

TEST_F(RunExecTest, ProgramPathIsOneWordWhateverItHolds) {
  const std::string long_parms(300, 'y');
  std::string marker = jmb_test::scratch_dir() + "/started";
  int n = 0;
  for (const char* name : {"monitor tools", "it's mine", "two  blanks\tand a tab"}) {
    SCOPED_TRACE(name);
    std::string dir = jmb_test::make_dir("paths" + std::to_string(n++) + "/" + name);
    std::string program = dir + "/args.sh";
    jmb_test::write_file(program, std::string("#!/bin/sh\n") + ARGS_SCRIPT);
    chmod(program.c_str(), 0755);

    exec_control ctl{};
    EXPECT_THAT(lines_of(run_exec(program.c_str(), "one \"two three\"", 30, &ctl)),
                ElementsAre("arg:one", "arg:two three"));
    EXPECT_EQ(ctl.state, EXEC_RAN);
    ctl = {};
    EXPECT_THAT(lines_of(run_exec(program.c_str(), long_parms.c_str(), 30, &ctl)),
                ElementsAre("arg:--", "stdin:" + long_parms));

    // A detached program: its arguments are written where its first one says.
    std::string started = program + ".started";
    jmb_test::write_file(program + ".started.sh",
                         "#!/bin/sh\nprintf '%s|' \"$@\" > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n");
    chmod((program + ".started.sh").c_str(), 0755);
    std::string parms = marker + " x \"y z\"";
    ASSERT_GT(start_process((program + ".started.sh").c_str(), parms.c_str()), 0);
    for (int i = 0; i < 200 && !exists(marker); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(jmb_test::read_file(marker), marker + "|x|y z|");
    unlink(marker.c_str());
  }
}

TEST_F(RunExecTest, LargeOutputOnBothPipesNeverBlocksTheChild) {
  // 1 MB to standard error first: a pipe nobody reads would stop the child there.
  const char* parms =
      "-c \"yes E | head -c 1048576 >&2; yes $(printf %0175d 0) | head -n 30000\"";
  exec_control ctl{};
  ctl.timeLimit = 60;
  auto lines = lines_of(run_exec("sh", parms, 0, &ctl));
  EXPECT_EQ(ctl.state, EXEC_RAN);
  ASSERT_EQ(lines.size(), 30000u);
  const std::string expected(175, '0');
  for (const auto& line : lines) ASSERT_EQ(line, expected);
}

TEST_F(RunExecTest, LineLimitKeepsTheFirstLinesAndLetsTheChildFinish) {
  exec_control ctl{};
  ctl.lineLimit = 3;
  ctl.timeLimit = 60;
  EXPECT_THAT(lines_of(run_exec("seq", "1 200000", 0, &ctl)), ElementsAre("1", "2", "3"));
  EXPECT_EQ(ctl.state, EXEC_RAN);
}

TEST_F(RunExecTest, ParameterChannelsAndOutputForms) {
  std::string args = script("args.sh", ARGS_SCRIPT);
  std::string marker = jmb_test::scratch_dir() + "/created";
  std::string long_parms = "x) " + std::string(300, 'y');
  struct Case {
    const char* name;
    int32_t flags;  // 0: the defaults
    std::string parms;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"short parameters are words of the command line", 0, "one \"two three\"",
       {"arg:one", "arg:two three"}},
      {"interpreter characters are plain words", 0, "a > b | c & $(touch " + marker + ")",
       {"arg:a", "arg:>", "arg:b", "arg:|", "arg:c", "arg:&", "arg:$(touch", "arg:" + marker + ")"}},
      {"long parameters go on standard input", 0, long_parms,
       {"arg:--", "stdin:" + long_parms}},
      {"standard input when asked", EXEC_FLAGS_SET | EXEC_PARMS_STDIN | EXEC_PARMS_TELL, "p q",
       {"arg:--", "stdin:p q"}},
      {"parameter file when asked", EXEC_FLAGS_SET | EXEC_PARMS_FILE | EXEC_PARMS_TELL, "p q",
       {"arg:@", "file:p q"}},
      {"output through a file", EXEC_FLAGS_SET | EXEC_PARMS_CMDLINE | EXEC_OUT_FILE, "f g",
       {"arg:f", "arg:g"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec_control ctl{};
    ctl.flags = c.flags;
    ctl.timeLimit = 30;
    auto lines = lines_of(run_exec(args.c_str(), c.parms.c_str(), 0, &ctl));
    EXPECT_EQ(ctl.state, EXEC_RAN);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      if (c.lines[i] == "arg:@")
        EXPECT_EQ(lines[i].rfind("arg:@" + work_, 0), 0u) << lines[i];
      else
        EXPECT_EQ(lines[i], c.lines[i]);
    }
    EXPECT_FALSE(exists(marker));
    EXPECT_TRUE(work_empty()) << "work files are removed";
  }
}

TEST_F(RunExecTest, OutputLinesSplitAtEveryLineEndAndSkipEmptyOnes) {
  std::string out = script("out.sh", "printf 'a\\n\\n\\r\\nb\\000c\\r\\n'; echo err >&2\n");
  exec_control ctl{};
  EXPECT_THAT(lines_of(run_exec(out.c_str(), "", 30, &ctl)), ElementsAre("a", "b", "c"));
  ctl = {};
  ctl.flags = EXEC_FLAGS_SET | EXEC_STDERR_TO_OUT;
  EXPECT_THAT(lines_of(run_exec(out.c_str(), "", 30, &ctl)), ElementsAre("a", "b", "c", "err"));
}

TEST_F(RunExecTest, CommandLookup) {
  std::string marker = jmb_test::scratch_dir() + "/created";
  exec_control ctl{};
  EXPECT_EQ(run_exec("no-such-command-here", "", 30, &ctl), nullptr);
  EXPECT_EQ(ctl.state, EXEC_NOT_STARTED);
  EXPECT_THAT(log(), HasSubstr("Command not found: no-such-command-here."));

  // A word of the interpreter with no program of its name: the interpreter runs it with
  // the parameters as its arguments, never as its text.
  ctl = {};
  std::string parms = "sh $(touch " + marker + ")";
  auto lines = lines_of(run_exec("type", parms.c_str(), 30, &ctl));
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], HasSubstr("sh is "));
  EXPECT_FALSE(exists(marker));

  // A program of an exit's name in the directory the collector was started from is never
  // run: the bin directory's is, and one found nowhere else is not found.
  const std::string started_in = jmb_test::make_dir("started_in");
  for (const char* name : {"timed-exit", "planted-only"}) {
    jmb_test::write_file(started_in + "/" + name, "#!/bin/sh\necho planted\n");
    chmod((started_in + "/" + name).c_str(), 0755);
  }
  script("timed-exit", "echo from bin\n");
  char was[4096];
  ASSERT_NE(getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(chdir(started_in.c_str()), 0);
  ctl = {};
  std::vector<std::string> ran = lines_of(run_exec("timed-exit", "", 30, &ctl));
  ctl = {};
  r_exec_chain* planted = run_exec("planted-only", "", 30, &ctl);
  ASSERT_EQ(chdir(was), 0);
  EXPECT_THAT(ran, ElementsAre("from bin"));
  EXPECT_EQ(planted, nullptr);
  EXPECT_EQ(ctl.state, EXEC_NOT_STARTED);
  free_exec_chain(planted);
}

TEST_F(RunExecTest, LineDialogueWithAStartedChild) {
  std::string dialog = script("dialog.sh", "read l; echo \"!Z $l\"; read m; echo \"!A $m\"\n");
  exec_control ctl{};
  ASSERT_EQ(start_exec(dialog.c_str(), "", &ctl), 0);
  ASSERT_NE(ctl.ccp, nullptr);
  char buffer[3004];
  EXPECT_EQ(send_to_child(&ctl, "hello"), 0);
  EXPECT_EQ(read_child_record(&ctl, buffer), 'Z');
  EXPECT_STREQ(buffer, "!Z hello");
  EXPECT_EQ(send_to_child(&ctl, "bye"), 0);
  EXPECT_EQ(read_child_record(&ctl, buffer), 'A');
  EXPECT_STREQ(buffer, "!A bye");
  EXPECT_EQ(read_child_record(&ctl, buffer), 0) << "the end of the child's output";
  close_exec(&ctl);
  EXPECT_EQ(ctl.ccp, nullptr);
  EXPECT_EQ(send_to_child(&ctl, "x"), 10);
  EXPECT_EQ(read_child_record(&ctl, buffer), 0);
  EXPECT_EQ(buffer[1], 'Z');

  // A child that is never waited for is ended on request.
  std::string sleeper = script("sleeper.sh", "sleep 30\n");
  ASSERT_EQ(start_exec(sleeper.c_str(), "", &ctl), 0);
  pid_t pid = ctl.ccp->child.pid;
  kill_exec(&ctl);
  EXPECT_EQ(ctl.ccp, nullptr);
  EXPECT_NE(kill(pid, 0), 0) << "the killed child is reaped";
}

TEST_F(RunExecTest, DetachedProgramHasItsOwnSessionAndIsNoChildOfOurs) {
  std::string sleeper = script("sleeper.sh", "sleep 30\n");
  int pid = start_process(sleeper.c_str(), "");
  ASSERT_GT(pid, 0);
  EXPECT_NE(getsid(pid), getsid(0));
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  kill(pid, SIGKILL);
  EXPECT_EQ(start_process("no-such-command-here", ""), 0);
}

}  // namespace

namespace {

// Every trace of the runner on at once: nothing breaks, and a password given as a parameter
// never reaches the message file.
TEST_F(RunExecTest, FullTracingKeepsPasswordsOutOfTheLog) {
  std::string quiet = script("quiet.sh", "exit 0\n");
  for (auto& level : debug_levels) level = 9;
  verbose_switch = 1;
  EXPECT_EQ(u_exec("quiet.sh", "-password Secret1 x"), nullptr);
  EXPECT_EQ(u_exec("quiet.sh", "-password Secret1 (x)"), nullptr);
  exec_control ctl{};
  EXPECT_EQ(run_exec(quiet.c_str(), "-password Secret1 x", 30, &ctl), nullptr);
  ctl = {};
  ctl.flags = EXEC_FLAGS_SET | EXEC_PARMS_STDIN;
  EXPECT_EQ(run_exec(quiet.c_str(), "-password Secret1 x", 30, &ctl), nullptr);
  for (auto& level : debug_levels) level = 0;
  verbose_switch = 0;
  std::string text = log();
  EXPECT_THAT(text, HasSubstr("Cmd '"));
  EXPECT_THAT(text, HasSubstr("Time limit=30"));
  EXPECT_EQ(text.find("Secret1"), std::string::npos) << text;
}

}  // namespace
