// The log across processes: the instance's mutex under load and when its holder is killed,
// and the message file's backups and wrapping.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "jmbutil.h"
#include "jut.h"
#include "scratch.h"

extern char** environ;

namespace {

std::string probe() { return jmb_test::bin_path("jmb_log_probe"); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The instance's settings for this test process alone.
void use_private_instance() {
  jut::set_env("COLL_SERVERID", "srv" + std::to_string(getpid()));
  jut::set_env("COLL_SERVICENUMBER", "7");
}

TEST(LogProcesses, TwoProcessesOfFourThreadsWriteWholeLines) {
  use_private_instance();
  std::string dir = jmb_test::make_dir("many");
  std::string out = dir + "/shared.out";
  std::string cmd = "cd " + dir + " && (" + probe() + " write 4 5000 A >>" + out + " 2>a.err & " +
                    probe() + " write 4 5000 B >>" + out + " 2>b.err & wait)";
  int status = -1;
  jmb_test::run_command(cmd, &status);
  ASSERT_EQ(status, 0);
  // A line may be dropped only when its 250 ms ran out on a crowded machine; every other
  // call wrote exactly one whole line, in its thread's order.
  int dropped = 0;
  for (const char* err : {"/a.err", "/b.err"}) {
    std::smatch m;
    std::string text = jmb_test::read_file(dir + err);
    ASSERT_TRUE(std::regex_match(text, m, std::regex("dropped (\\d+)\n"))) << text;
    dropped += std::stoi(m[1].str());
  }
  EXPECT_LE(dropped, 40);
  std::regex whole(R"(TST0001I \(\d{6}\) \(\d+\)([AB]) ([0-3]) (\d{5}) p{100})");
  std::map<std::string, int> last;  // per process and thread: the last sequence number
  auto lines = lines_of(jmb_test::read_file(out));
  EXPECT_EQ(lines.size(), 40000u - dropped);
  int bad = 0;
  for (const auto& line : lines) {
    std::smatch m;
    if (!std::regex_match(line, m, whole)) {
      if (++bad < 5) ADD_FAILURE() << "torn line: " << line;
      continue;
    }
    std::string key = m[1].str() + m[2].str();
    int seq = std::stoi(m[3].str());
    if (last.count(key)) {
      EXPECT_GT(seq, last[key]) << line;
    }
    last[key] = seq;
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(last.size(), 8u);
}

TEST(LogProcesses, HeldMutexDropsTheLineAndAKilledHolderFreesIt) {
  use_private_instance();
  std::string dir = jmb_test::make_dir("held");
  env_vars = {};
  env_vars.out = dir.c_str();
  ASSERT_NE(open_output_file("held.out"), nullptr);
  std::string path = output_file_path();
  ASSERT_GT(write_log('i', "tst0003", "before\n"), 0);

  std::string name = "LogMutex_srv" + std::to_string(getpid()) + "_7";
  int pipe_fd[2];
  ASSERT_EQ(pipe(pipe_fd), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
  std::string prog = probe();
  char* argv[] = {prog.data(), const_cast<char*>("hold"), name.data(), nullptr};
  pid_t holder = 0;
  ASSERT_EQ(posix_spawn(&holder, prog.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fd[1]);
  char buf[16] = "";
  ASSERT_GT(read(pipe_fd[0], buf, sizeof buf - 1), 0);
  close(pipe_fd[0]);
  ASSERT_STREQ(buf, "held\n");

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(write_log('i', "tst0003", "dropped\n"), -1);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(240));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
  EXPECT_EQ(write_log_at(nullptr, __FILE__, __LINE__, "e", "tst0003", "dropped too\n"), -1);

  kill(holder, SIGKILL);
  int status;
  waitpid(holder, &status, 0);
  start = std::chrono::steady_clock::now();
  EXPECT_GT(write_log('i', "tst0003", "after\n"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  close_output_file();
  std::string text = jmb_test::read_file(path);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("before"), std::string::npos);
  EXPECT_NE(text.find("after"), std::string::npos);
}

// Runs the probe with extra environment settings and returns its first output line.
std::string run_probe(const std::string& dir, const std::string& env, const std::string& args) {
  int status = -1;
  std::string out = jmb_test::run_command("cd " + dir + " && env -u COLL_NUMOUTBAK -u COLL_DEBUG " +
                                              env + " COLL_OUT=" + dir + " " + probe() + " " + args,
                                          &status);
  EXPECT_EQ(status, 0) << out;
  return lines_of(out).empty() ? "" : lines_of(out)[0];
}

std::string backup(const std::string& path, int k) {
  return path.substr(0, path.size() - 1) + std::to_string(k);
}

TEST(LogProcesses, WrappedFilesStartWithTheWrappedLine) {
  std::string dir = jmb_test::make_dir("wrap");
  std::string path = run_probe(dir, "COLL_WRAPLINES=2 COLL_NUMOUTBAK=3", "wrap 10");
  ASSERT_NE(path, "");
  EXPECT_EQ(path.substr(path.size() - 8), "_agt.out");
  std::regex wrapped(R"(CGN5000I JMBLOG\(\d+\) \(\d+\)       File wrapped -- .+)");
  auto content = [&](const std::string& p) {
    std::vector<std::string> out;
    for (const auto& l : lines_of(jmb_test::read_file(p)))
      out.push_back(std::regex_match(l, wrapped) ? "wrapped" : l.substr(l.rfind(')') + 1));
    return out;
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(content(backup(path, 3)), (L{"line 1", "line 2"}));
  EXPECT_EQ(content(backup(path, 2)), (L{"wrapped", "line 3", "line 4", "line 5"}));
  EXPECT_EQ(content(backup(path, 1)), (L{"wrapped", "line 6", "line 7", "line 8"}));
  EXPECT_EQ(content(path), (L{"wrapped", "line 9", "line 10"}));
  EXPECT_FALSE(std::filesystem::exists(backup(path, 4)));

  // The "File wrapped" line is itself a line of write_log_at: it counts in that writer's
  // files, so each new file holds the limit's number of lines.
  std::string at_dir = jmb_test::make_dir("wrapat");
  std::string at_path = run_probe(at_dir, "COLL_WRAPLINES=2 COLL_NUMOUTBAK=3", "wrapat 6");
  ASSERT_NE(at_path, "");
  EXPECT_EQ(content(backup(at_path, 2)), (L{"line 1", "line 2"}));
  EXPECT_EQ(content(backup(at_path, 1)), (L{"wrapped", "line 3", "line 4"}));
  EXPECT_EQ(content(at_path), (L{"wrapped", "line 5", "line 6"}));

  for (const char* never : {"0", "-5"}) {
    std::string d = jmb_test::make_dir(std::string("nowrap") + never);
    std::string p = run_probe(d, std::string("COLL_WRAPLINES=") + never, "wrap 10");
    EXPECT_EQ(lines_of(jmb_test::read_file(p)).size(), 10u) << never;
  }
}

// A directory that the probe's account owns and can reach. Root renames in a read-only
// directory all the same, so under root the probe runs as an unprivileged account, from a
// copy of itself in a directory of that account under /tmp.
struct ProbeHome {
  static constexpr uid_t UNPRIVILEGED = 65534;
  std::string base, log, run, program, runner;
  ProbeHome() {
    const bool root = geteuid() == 0;
    std::string templ = (root ? std::string("/tmp") : jmb_test::scratch_dir()) + "/logro.XXXXXX";
    if (!mkdtemp(templ.data())) return;
    base = templ;
    log = base + "/log";
    run = base + "/run";
    mkdir(log.c_str(), 0755);
    mkdir(run.c_str(), 0755);
    chmod(base.c_str(), 0755);
    program = probe();
    if (!root) return;
    program = base + "/probe";
    std::filesystem::copy_file(probe(), program);
    chmod(program.c_str(), 0755);
    for (const auto& p : {base, log, run, program})
      EXPECT_EQ(chown(p.c_str(), UNPRIVILEGED, UNPRIVILEGED), 0) << p;
    runner = "setpriv --reuid=" + std::to_string(UNPRIVILEGED) +
             " --regid=" + std::to_string(UNPRIVILEGED) + " --clear-groups ";
  }
  ~ProbeHome() {
    if (base.empty()) return;
    chmod(log.c_str(), 0755);
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
};

TEST(LogProcesses, ReadOnlyDirectoryKeepsEveryLineAndSaysSoOnce) {
  ProbeHome home;
  ASSERT_FALSE(home.base.empty());
  // 50 lines, 300 with the directory read-only, 30 after it is writable again; a wrap is due
  // every 21 lines.
  int status = -1;
  std::string out = jmb_test::run_command(
      "cd " + home.base + " && " + home.runner + "env -u COLL_DEBUG COLL_WRAPLINES=20 " +
          "COLL_NUMOUTBAK=9 COLL_OUT=" + home.log + " JMB_RUN_DIR=" + home.run + " " +
          home.program + " wrapro 50 300 30 " + home.log + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  std::string path = lines_of(out).at(0);

  std::map<int, int> seen;  // line number: how often it is found
  std::vector<std::string> failures;
  std::regex numbered(R"(TST0002I \(\d{6}\) \(\d+\)line (\d+))");
  int files = 0;
  for (int k = 9; k >= 0; --k) {
    std::string file = k ? backup(path, k) : path;
    if (!std::filesystem::exists(file)) continue;
    ++files;
    auto lines = lines_of(jmb_test::read_file(file));
    for (const auto& l : lines) {
      std::smatch m;
      if (std::regex_match(l, m, numbered)) ++seen[std::stoi(m[1].str())];
      if (l.rfind("CGN5001W ", 0) == 0) failures.push_back(l);
    }
    if (k == 0) {
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines[0].find("File wrapped"), std::string::npos)
          << "the file wraps again once the directory is writable";
    }
  }
  int lost = 0, doubled = 0;
  for (int n = 1; n <= 380; ++n) {
    if (seen[n] == 0) ++lost;
    if (seen[n] > 1) ++doubled;
  }
  EXPECT_EQ(lost, 0) << "lines lost out of 380 in " << files << " files";
  EXPECT_EQ(doubled, 0);
  ASSERT_EQ(failures.size(), 1u) << "the failed rotation is said once, not at each wrap";
  EXPECT_THAT(failures[0],
              testing::HasSubstr("File not wrapped -- cannot rename " + home.log + "/"));
  EXPECT_THAT(failures[0], testing::HasSubstr(strerror(EACCES)));
}

TEST(LogProcesses, BackupCountIsClamped) {
  struct Case {
    const char* env;
    int backups;
  } cases[] = {{"COLL_NUMOUTBAK=12", 9},  {"COLL_NUMOUTBAK=-3", 0},   {"COLL_NUMOUTBAK=-25", 25},
               {"COLL_NUMOUTBAK=", 1},    {"JMB_T=unset", 1},         {"COLL_DEBUG=-daaaad", 5},
               {"COLL_NUMOUTBAK=4", 4}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    std::string dir = jmb_test::make_dir("bak" + std::to_string(n++));
    std::string path = run_probe(dir, c.env, "reopen 30 x.out");
    ASSERT_NE(path, "");
    int found = 0;
    for (int k = 1; k <= 40; ++k) found += std::filesystem::exists(backup(path, k));
    EXPECT_EQ(found, c.backups);
    if (c.backups > 0) {
      EXPECT_TRUE(std::filesystem::exists(backup(path, c.backups)));
    }
  }
}

TEST(LogProcesses, UnopenableFileFallsBackToColxOnce) {
  jut::set_env("COLL_NUMOUTBAK", "0");
  env_vars = {};
  std::string dir = jmb_test::make_dir("colx");
  std::filesystem::create_directory(dir + "/agt.out");  // cannot be opened as a file
  env_vars.out = dir.c_str();
  testing::internal::CaptureStdout();
  FILE* f = open_output_file("agt.out");
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "CAT1995E - Can't open message ouput file: " + dir + "/agt.out\n");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(output_file_path()), dir + "/colx.out");
  close_output_file();
  // A later failure is not reported again and tries no other name.
  std::filesystem::remove(dir + "/colx.out");
  std::filesystem::create_directory(dir + "/colx.out");
  testing::internal::CaptureStdout();
  EXPECT_EQ(open_output_file(nullptr), nullptr);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
