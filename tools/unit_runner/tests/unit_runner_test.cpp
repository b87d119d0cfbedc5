// The stand-in of systemd that the tests of the service units run them on, held to what
// systemd does: the main process gets systemd's environment, each process it leaves behind,
// however detached, ends with it, Restart= decides on its end as systemd's table does, the
// start limit ends the restarts, a stop ends them all, and a line of the unit that the
// stand-in would not apply refuses the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch.h"

namespace {

using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool lives(const std::string& pid) {
  std::string stat = jmb_test::read_file("/proc/" + pid + "/stat");
  size_t close = stat.rfind(") ");
  return close != std::string::npos && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct UnitRun {
  std::string dir, record;
  pid_t pid = -1;
};

// The runner on a unit of the given lines, its main process a shell that notes its environment
// in env, leaves a process in a session of its own (its pid in left) and then runs `end`.
UnitRun start(const std::string& name, const std::string& unit_lines, const std::string& end) {
  UnitRun run;
  run.dir = jmb_test::make_dir(name);
  run.record = run.dir + "/record";
  jmb_test::write_file(run.dir + "/unit.service", unit_lines);
  std::string main =
      "cd '" + run.dir + "' && echo \"$$ $SYSTEMD_EXEC_PID $INVOCATION_ID\" >> env && "
      "setsid sh -c 'sleep 300 < /dev/null > /dev/null 2>&1 & echo $! >> left' && " + end;
  std::vector<std::string> args = {jmb_test::bin_path("unit_runner"), "--unit",
                                   run.dir + "/unit.service", "--record", run.record,
                                   "--", "/bin/sh", "-c", main};
  run.pid = fork();
  if (run.pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return run;
}

// The runner's exit status once it ended, or -1 when it did not within the bound.
int wait_end(pid_t pid, std::chrono::seconds bound = 120s) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(50ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string unit(const std::string& restart) {
  return "[Unit]\nDescription=test\nStartLimitIntervalSec=60\nStartLimitBurst=2\n\n"
         "[Service]\nType=notify\nRestart=" + restart + "\nRestartSec=1\nTimeoutStopSec=20\n";
}

TEST(UnitRunner, RestartsAsTheUnitSaysAndEndsEveryProcessOfTheUnitWithItsMainOne) {
  struct Case {
    const char* what;
    const char* restart;
    const char* end;  // how the main process ends
    size_t starts;
    const char* done;
    int status;  // the runner's: 1 when the unit ends failed
  } cases[] = {
      {"a failure is restarted until the start limit", "on-failure", "exit 1", 2,
       "done start-limit-hit", 1},
      {"a clean end is not restarted", "on-failure", "exit 0", 1, "done not restarted", 0},
      {"the stop's signal is a clean end", "on-failure", "kill -TERM $$", 1, "done not restarted",
       0},
      {"another signal is a failure", "on-failure", "kill -KILL $$", 2, "done start-limit-hit", 1},
      {"always restarts a clean end", "always", "exit 0", 2, "done start-limit-hit", 1},
      {"no restarts nothing", "no", "exit 1", 1, "done not restarted", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitRun run = start("unit" + std::to_string(++n), unit(c.restart), c.end);
    ASSERT_EQ(wait_end(run.pid), c.status) << jmb_test::read_file(run.record);
    std::string record = jmb_test::read_file(run.record);
    std::vector<std::string> lines = lines_of(record);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.done) << record;
    size_t starts = 0;
    for (const std::string& line : lines) starts += line.rfind("start ", 0) == 0;
    EXPECT_EQ(starts, c.starts) << record;
    // A run the limit ends was followed by its pause, as every run that was restarted.
    bool limited = std::string(c.done) == "done start-limit-hit";
    EXPECT_EQ(static_cast<size_t>(jmb_test::count_of(record, "restart after 1000 ms")),
              limited ? c.starts : c.starts - 1)
        << record;
    // The main process is the one systemd started: SYSTEMD_EXEC_PID names it, and each start
    // has an invocation id of its own.
    std::vector<std::string> env = lines_of(jmb_test::read_file(run.dir + "/env"));
    ASSERT_EQ(env.size(), c.starts);
    for (size_t i = 0; i < env.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(env[i], m, std::regex("([0-9]+) ([0-9]+) ([0-9a-f]{32})")))
          << env[i];
      EXPECT_EQ(m[1], m[2]) << env[i];
      EXPECT_TRUE(contains(record, "start " + std::to_string(i + 1) + " pid " + m[1].str() + "\n"))
          << record;
      if (i > 0) {
        EXPECT_NE(env[i].substr(env[i].rfind(' ')), env[i - 1].substr(env[i - 1].rfind(' ')));
      }
    }
    // What the main process left in a session of its own was stopped with it, each time.
    std::vector<std::string> left = lines_of(jmb_test::read_file(run.dir + "/left"));
    EXPECT_EQ(left.size(), c.starts);
    for (const std::string& pid : left) {
      EXPECT_FALSE(lives(pid)) << pid;
      EXPECT_TRUE(contains(record, "stopped " + pid + "\n")) << record;
    }
  }
}

TEST(UnitRunner, AStopEndsTheMainProcessAndTheRestWithoutARestart) {
  UnitRun run = start("stop", unit("always"), "exec sleep 300");
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (jmb_test::read_file(run.dir + "/left").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  std::string left = lines_of(jmb_test::read_file(run.dir + "/left")).at(0);
  kill(run.pid, SIGTERM);
  ASSERT_EQ(wait_end(run.pid), 0) << jmb_test::read_file(run.record);
  std::string record = jmb_test::read_file(run.record);
  EXPECT_TRUE(std::regex_search(record, std::regex("ended [0-9]+ signal 15\n"))) << record;
  EXPECT_TRUE(contains(record, "stopped " + left + "\n")) << record;
  EXPECT_FALSE(lives(left));
  EXPECT_EQ(lines_of(record).back(), "done stopped") << record;
}

TEST(UnitRunner, ALineItWouldNotApplyRefusesTheRun) {
  UnitRun run = start("refused", unit("on-failure") + "RestartPreventExitStatus=3\n", "exit 3");
  EXPECT_EQ(wait_end(run.pid), 2);
  EXPECT_EQ(jmb_test::read_file(run.record), "");
}

}  // namespace
