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
#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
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
// The log of this process uses the instance's settings from now on, its mutex among them,
// whatever earlier tests in the process logged under.
void use_private_instance() {
  jut::set_env("COLL_SERVERID", "srv" + std::to_string(getpid()));
  jut::set_env("COLL_SERVICENUMBER", "7");
  forget_log_state();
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
  // The gap is said in the first line written after it, before that line.
  auto lines = lines_of(text);
  ASSERT_GE(lines.size(), 3u) << text;
  EXPECT_THAT(lines[lines.size() - 2],
              testing::MatchesRegex(R"(CGN5004W \([0-9]{6}\) \([0-9]+\)       Lines lost -- 2 )"
                                    R"(lines could not be written before this one)"));
  EXPECT_THAT(lines.back(), testing::HasSubstr("after"));
}

// Another process may append a line to the message file (a second collector of the instance
// says why it ends): the owner's next lines go after it, never over it.
TEST(LogProcesses, LineAppendedByAnotherWriterStays) {
  use_private_instance();
  jut::set_env("COLL_NUMOUTBAK", "0");
  std::string dir = jmb_test::make_dir("appended");
  env_vars = {};
  env_vars.out = dir.c_str();
  ASSERT_NE(open_output_file("app.out"), nullptr);
  std::string path = output_file_path();
  ASSERT_GT(write_log('e', "tst0005", "first\n"), 0);
  flush_message_stream();
  FILE* other = std::fopen(path.c_str(), "a");
  ASSERT_NE(other, nullptr);
  std::fputs("TST0006E another writer's line\n", other);
  std::fclose(other);
  ASSERT_GT(write_log('e', "tst0005", "second\n"), 0);
  close_output_file();
  auto lines = lines_of(jmb_test::read_file(path));
  ASSERT_EQ(lines.size(), 3u) << jmb_test::read_file(path);
  EXPECT_THAT(lines[0], testing::HasSubstr("first"));
  EXPECT_EQ(lines[1], "TST0006E another writer's line");
  EXPECT_THAT(lines[2], testing::HasSubstr("second"));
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

// The lines of the probe's gap run (first, second, third lines; writing fails during the
// second): each line whole or not there at all, the lines not written one gap, said once in
// the file just before the first line after it and once on standard error, and each line not
// written copied to standard error with "+ " in front.
// `err` is the writer's standard error, or none when it ran with standard error closed.
void expect_gap_said_once(const std::vector<std::string>& lines, const std::string* err,
                          int first, int total) {
  std::regex numbered(R"(TST0002I \(\d{6}\) \(\d+\)line (\d+) p{100})");
  std::regex note(R"(CGN5004W \(\d{6}\) \(\d+\)       Lines lost -- (\d+) lines could not be )"
                  R"(written before this one)");
  std::vector<int> found;
  int notes = 0, said = -1, said_before = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_match(lines[i], m, numbered)) {
      found.push_back(std::stoi(m[1].str()));
    } else if (std::regex_match(lines[i], m, note)) {
      ++notes;
      said = std::stoi(m[1].str());
      if (i + 1 < lines.size() && std::regex_search(lines[i + 1], m, numbered))
        said_before = std::stoi(m[1].str());
    } else {
      ADD_FAILURE() << "torn or unknown line " << i + 1 << ": " << lines[i];
    }
  }
  ASSERT_EQ(notes, 1) << "the gap is said once in the file";
  // The lines written: 1 up to the gap's start, then from its end on, in order.
  ASSERT_FALSE(found.empty());
  size_t k = 0;
  while (k < found.size() && found[k] == static_cast<int>(k) + 1) ++k;
  ASSERT_LT(k, found.size()) << "no line after the gap";
  int gap_start = static_cast<int>(k) + 1, gap_end = found[k] - 1;
  EXPECT_GT(gap_start, first) << "lines before the failure are all there";
  EXPECT_GE(gap_end, gap_start) << "no line was lost";
  for (size_t j = k; j < found.size(); ++j) EXPECT_EQ(found[j], found[k] + static_cast<int>(j - k));
  EXPECT_EQ(found.back(), total);
  int lost = gap_end - gap_start + 1;
  EXPECT_EQ(said, lost) << "the count is that of the lines not written";
  EXPECT_EQ(said_before, gap_end + 1) << "said just before the first line after the gap";
  if (err == nullptr) return;
  // Standard error: the lines not written, and the gap once.
  const std::string& said_err = *err;
  EXPECT_EQ(jmb_test::count_of(said_err, "Lines lost -- " + std::to_string(lost) + " lines"), 1)
      << said_err;
  EXPECT_EQ(jmb_test::count_of(said_err, "Lines lost"), 1) << said_err;
  for (int n = gap_start; n <= gap_end; ++n)
    EXPECT_EQ(jmb_test::count_of(said_err, ")line " + std::to_string(n) + " p"), 1) << n;
  EXPECT_EQ(jmb_test::count_of(said_err, "\n+ TST0002I ") +
                (said_err.rfind("+ TST0002I ", 0) == 0),
            lost);
}

// A file-size limit makes the message file's writes fail, cutting the first line of the gap
// short; the limit is then lifted.
// Standard error is on the pipe, out of the limit's reach, or closed: a program started with it
// closed must not take its message file for standard error, whose copies of lost lines (and of
// E lines) would then go into the file itself.
TEST(LogProcesses, FileSizeLimitLeavesNoTornLineAndTheGapIsSaidOnce) {
  use_private_instance();
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "standard error closed" : "standard error on a pipe");
    std::string dir = jmb_test::make_dir(closed ? "fsize_closed" : "fsize");
    int status = -1;
    // The file's path in a file.
    std::string err = jmb_test::run_command(
        "cd " + dir + " && env -u COLL_DEBUG -u COLL_WRAPLINES COLL_NUMOUTBAK=0 COLL_OUT=" +
            dir + " " + probe() + " gap 30 20 10 fsize " + dir + (closed ? " 2>&-" : " 2>&1") +
            " >" + dir + "/path",
        &status);
    ASSERT_EQ(status, 0) << err;
    std::string path = lines_of(jmb_test::read_file(dir + "/path")).at(0);
    expect_gap_said_once(lines_of(jmb_test::read_file(path)), closed ? nullptr : &err, 30, 60);
  }
}

// The logs directory on a small file system that fills up and then has room again (a tmpfs of
// 64 KB in a mount namespace of the probe's own, gone with it).
TEST(LogProcesses, FullFileSystemLeavesNoTornLineAndTheGapIsSaidOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  std::string dir = jmb_test::make_dir("fullfs");
  std::string logs = dir + "/logs";
  std::filesystem::create_directory(logs);
  std::string mount = "mount -t tmpfs -o size=64k,mode=0755 jmbfull " + logs;
  int status = -1;
  std::string why = jmb_test::run_command("unshare -m sh -c '" + mount + "' 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no tmpfs can be mounted in a private mount namespace: " << why;
  std::string err = jmb_test::run_command(
      "cd " + dir + " && unshare -m sh -c '" + mount +
          " && env -u COLL_DEBUG -u COLL_WRAPLINES COLL_NUMOUTBAK=0 COLL_OUT=" + logs + " " +
          probe() + " gap 20 200 20 fill " + logs + " 2>" + dir + "/err >" + dir +
          "/path; rc=$?; cat \"$(cat " + dir + "/path)\" >" + dir + "/copy; exit $rc'",
      &status);
  ASSERT_EQ(status, 0) << err << jmb_test::read_file(dir + "/err");
  std::string said = jmb_test::read_file(dir + "/err");
  expect_gap_said_once(lines_of(jmb_test::read_file(dir + "/copy")), &said, 20, 240);
}

// A writer killed at once loses none of the lines its calls said were written.
TEST(LogProcesses, KilledWriterKeepsEveryLineItWrote) {
  std::string dir = jmb_test::make_dir("killed");
  int status = -1;
  std::string out = jmb_test::run_command(
      "cd " + dir + " && env -u COLL_DEBUG -u COLL_WRAPLINES COLL_NUMOUTBAK=0 COLL_OUT=" + dir +
          " " + probe() + " killed 50",
      &status);
  // Killed: the shell says 128 + 9, or was itself the killed process.
  ASSERT_TRUE(status == 128 + SIGKILL || status == -1) << status << out;
  auto lines = lines_of(jmb_test::read_file(lines_of(out).at(0)));
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_THAT(lines.back(), testing::EndsWith(")line 50"));
}

// Every line goes to the message file, which wraps; the copies on standard error are the
// console's. Where standard error is a file or a pipe, which nothing rotates (the output file
// of a program started without systemd), errors and start-up notes are copied, and a note the
// code marks for the console goes there only on a terminal or systemd's journal.
TEST(LogProcesses, NotesForTheConsoleAreCopiedOnlyToATerminalOrTheJournal) {
  struct Case {
    const char* where;
    std::string run;  // writes the probe's standard error into "err"
    bool note;
  };
  const std::string copies = probe() + " copies";
  const Case cases[] = {
      {"a file", copies + " 2> err", false},
      {"a pipe", copies + " 2>&1 > /dev/null | cat > err", false},
      {"the journal", ": > err && JOURNAL_STREAM=$(stat -c %d:%i err) " + copies + " 2>> err", true},
      {"a terminal", "script -qec '" + copies + "' /dev/null > err", true},
  };
  for (const Case& c : cases) {
    std::string dir = jmb_test::make_dir("copies");
    int status = -1;
    std::string out = jmb_test::run_command(
        "cd " + dir + " && export COLL_OUT=" + dir +
            " && unset COLL_DEBUG JOURNAL_STREAM && " + c.run,
        &status);
    ASSERT_EQ(status, 0) << c.where << out;
    std::string messages;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().string().ends_with("col.out"))
        messages += jmb_test::read_file(entry.path().string());
    std::string err = jmb_test::read_file(dir + "/err");
    for (const char* text : {"a note for the console", "a start-up note", "an error"})
      EXPECT_THAT(messages, testing::HasSubstr(text)) << c.where;
    EXPECT_THAT(err, testing::HasSubstr("TST0004I")) << c.where;
    EXPECT_THAT(err, testing::HasSubstr("TST0005E")) << c.where;
    EXPECT_EQ(err.find("a note for the console") != std::string::npos, c.note) << c.where << err;
  }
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
  // As in a process that has not opened a message file yet.
  forget_log_state();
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

// Where a second account may write in the logs directory, it could plant the message file's
// name as a link to a file the program may write, a FIFO, a second name of a file the program
// may write, or a file of its own: each is refused
// with one line on standard error, and left as it was (no line appended, nothing emptied); the
// lines go to the fallback file.
TEST(LogProcesses, MessageFileThatIsALinkOrNotOurRegularFileIsRefused) {
  jut::set_env("COLL_NUMOUTBAK", "0");  // started afresh: the old file is emptied
  const std::string dir = jmb_test::make_dir("planted");
  const std::string victim = dir + "/victim";
  const std::string name = dir + "/agt.out";
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link", [&] { ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0); }},
      {"a link to nothing", [&] { ASSERT_EQ(symlink((dir + "/none").c_str(), name.c_str()), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); }},
      // Of this account too: a second account may give a second name only to a file of its
      // own where the system protects hard links, and this check is the same either way.
      {"a second name of a file", [&] { ASSERT_EQ(link(victim.c_str(), name.c_str()), 0); }},
      {"another account's file",
       [&] {
         jmb_test::write_file(name, "theirs\n");
         ASSERT_EQ(chmod(name.c_str(), 0666), 0);
         ASSERT_EQ(chown(name.c_str(), geteuid() == 0 ? 65534 : 0, static_cast<gid_t>(-1)), 0)
             << "cannot give the file away: " << strerror(errno);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_log_state();
    env_vars = {};
    env_vars.out = dir.c_str();
    std::filesystem::remove(name);
    std::filesystem::remove(dir + "/colx.out");
    jmb_test::write_file(victim, "kept\n");
    c.plant();
    if (testing::Test::HasFatalFailure()) return;
    struct stat before{};
    lstat(name.c_str(), &before);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    FILE* f = open_output_file("agt.out");
    write_log('i', "tst0001", "a line\n");
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(f, nullptr) << out << err;
    EXPECT_EQ(std::string(output_file_path()), dir + "/colx.out");
    EXPECT_EQ(jmb_test::count_of(err, name), 1) << err;
    close_output_file();
    EXPECT_EQ(jmb_test::read_file(victim), "kept\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/none"));
    struct stat after{};
    ASSERT_EQ(lstat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_THAT(jmb_test::read_file(dir + "/colx.out"), ::testing::HasSubstr("a line"));
  }
  std::filesystem::remove(name);
}

// The probe writes five lines to its message file in the log directory, with the log mutex
// of instance `server` number 7 kept in run_dir. Its message file's lines and its standard
// error.
struct FiveLines {
  std::vector<std::string> lines;
  std::string err;
};

FiveLines write_five_lines(const std::string& program, const std::string& log_dir,
                           const std::string& run_dir, const std::string& server,
                           const std::string& env = "") {
  std::string err = log_dir + "/probe.err";
  int status = -1;
  std::string out = jmb_test::run_command(
      "cd " + log_dir + " && env -u COLL_NUMOUTBAK -u COLL_DEBUG -u COLL_WRAPLINES " +
          "COLL_SERVERID=" + server + " COLL_SERVICENUMBER=7 JMB_RUN_DIR=" + run_dir +
          " COLL_OUT=" + log_dir + " " + env + " " + program + " wrap 5 2>" + err,
      &status);
  EXPECT_EQ(status, 0) << out << jmb_test::read_file(err);
  FiveLines result;
  result.err = jmb_test::read_file(err);
  if (!lines_of(out).empty()) result.lines = lines_of(jmb_test::read_file(lines_of(out)[0]));
  return result;
}

// A process of the unprivileged account that holds the log mutex of the instance until it is
// killed.
class UnprivilegedHolder {
 public:
  UnprivilegedHolder(const std::string& program, const std::string& run_dir,
                     const std::string& name) {
    int out = -1;
    pid_ = jmb_test::spawn_reading_output(
        {"/usr/bin/env", "JMB_RUN_DIR=" + run_dir, "/usr/bin/setpriv",
         "--reuid=" + std::to_string(ProbeHome::UNPRIVILEGED),
         "--regid=" + std::to_string(ProbeHome::UNPRIVILEGED), "--clear-groups", program, "hold",
         name},
        &out);
    if (out < 0) return;
    char buf[16] = "";
    held_ = read(out, buf, sizeof buf - 1) > 0 && std::string(buf) == "held\n";
    close(out);
  }
  ~UnprivilegedHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Where every user may write, or in a lock file or directory of another user, someone may
// have made the log mutex first and hold it: no line of the instance would ever be written.
// Such a lock file is refused with one line on standard error, and the lines of the process
// are kept in order by a mutex of its own.
TEST(LogProcesses, LockFileThatAnotherUserMayHoldIsRefusedAndNoLineIsLost) {
  constexpr uid_t kOther = ProbeHome::UNPRIVILEGED;
  struct Case {
    const char* what;
    bool needs_root;
    uid_t dir_owner;
    mode_t dir_mode;
    bool file_of_other;     // made for the other account before it takes the mutex
    bool holder;            // the other account holds the mutex
    mode_t own_file_mode;   // 0: no file of this account's
    const char* refused;    // the lock file or its directory
    const char* reason;
  } cases[] = {
      {"a run directory every user may write", true, 0, 0777, false, true, 0, "dir",
       "may be written by every user"},
      {"a run directory of another user", true, kOther, 0755, false, true, 0, "dir",
       "belongs to uid 65534, not to uid 0 or root"},
      {"a lock file of another user", true, 0, 0755, true, true, 0, "file",
       "belongs to uid 65534, not to uid 0 or root"},
      {"a lock file every user may write", false, geteuid(), 0755, false, false, 0666, "file",
       "may be written by every user"},
  };
  ProbeHome home;
  ASSERT_FALSE(home.base.empty());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;  // no other account to play the squatter
    std::string server = "squat" + std::to_string(getpid()) + "n" + std::to_string(n);
    std::string dir = home.base + "/run" + std::to_string(n++);
    std::string file = dir + "/LogMutex_" + server + "_7.lock";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    if (c.file_of_other) {
      jmb_test::write_file(file, "");
      ASSERT_EQ(chown(file.c_str(), kOther, kOther), 0);
    }
    if (c.own_file_mode) {
      jmb_test::write_file(file, "");
      ASSERT_EQ(chmod(file.c_str(), c.own_file_mode), 0);
    }
    std::unique_ptr<UnprivilegedHolder> holder;
    if (c.holder) {
      // The other account makes the lock file in a directory it may write at that time.
      if (!c.file_of_other) {
        ASSERT_EQ(chown(dir.c_str(), kOther, kOther), 0);
      }
      holder = std::make_unique<UnprivilegedHolder>(home.program, dir,
                                                    "LogMutex_" + server + "_7");
      ASSERT_TRUE(holder->held());
    }
    ASSERT_EQ(chown(dir.c_str(), c.dir_owner, c.dir_owner), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);

    auto start = std::chrono::steady_clock::now();
    FiveLines run = write_five_lines(home.program, home.log, dir, server);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    int written = 0;
    for (const auto& l : run.lines) written += l.find(")line ") == std::string::npos ? 0 : 1;
    EXPECT_EQ(written, 5) << "lines lost";
    auto err = lines_of(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    EXPECT_THAT(err[0], testing::StartsWith("CGN5002E "));
    EXPECT_THAT(err[0], testing::HasSubstr(std::string(c.refused) == "dir" ? dir + " " : file));
    EXPECT_THAT(err[0], testing::HasSubstr(c.reason));
  }
}

// The probe, run from the account's home with the log mutex of `server` number 7 kept in
// run_dir, writes five lines to standard output (it opens no message file). How many it
// wrote, and the lines of its standard error but its own count of dropped lines. Both go
// through one pipe: a limit on the size of files must not stop them.
struct StdoutLines {
  int written = 0;
  std::vector<std::string> err;
};

StdoutLines write_five_to_stdout(const ProbeHome& home, bool unprivileged,
                                 const std::string& run_dir, const std::string& server,
                                 const std::string& before = "", const std::string& env = "") {
  int status = -1;
  std::string out = jmb_test::run_command(
      "cd " + home.base + " && " + (unprivileged ? home.runner : "") + "sh -c \"" + before +
          "exec env -u COLL_DEBUG -u COLL_SHARED_GROUP COLL_SERVERID=" + server +
          " COLL_SERVICENUMBER=7 JMB_RUN_DIR=" + run_dir + " " + env + " " + home.program +
          " write 1 5 A\" 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  StdoutLines result;
  for (const auto& l : lines_of(out)) {
    if (l.find(")A 0 ") != std::string::npos)
      ++result.written;
    else if (l.rfind("dropped ", 0) != 0)
      result.err.push_back(l);
  }
  return result;
}

// A lock file that cannot be opened or made, whatever the reason, is taken as a refused one:
// one line on standard error naming it and the error, and every line of the process written.
TEST(LogProcesses, LockFileThatCannotBeOpenedOrMadeIsTakenAsRefused) {
  struct Case {
    const char* what;
    bool unprivileged;       // run as the unprivileged account (needs root)
    bool file_of_root;       // a lock file of root's with the umask's mode 0640
    std::string server;      // empty: a name of its own
    std::string before;      // shell words run before the probe
    int error;
  } cases[] = {
      {"a lock file that root made with the umask's mode", true, true, "", "", EACCES},
      {"a run directory of root's that the account may not write", true, false, "", "",
       EACCES},
      {"a server id too long for a file name", false, false, std::string(250, 's'), "",
       ENAMETOOLONG},
      {"a file system that takes no more", false, false, "", "trap '' XFSZ; ulimit -f 0; ",
       EFBIG},
  };
  ProbeHome home;
  ASSERT_FALSE(home.base.empty());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unprivileged && geteuid() != 0) continue;  // no other account to run as
    std::string server =
        c.server.empty() ? "unopened" + std::to_string(getpid()) + "n" + std::to_string(n)
                         : c.server;
    std::string dir = home.base + "/unopened" + std::to_string(n++);
    // The mutex's name is cut to 255 characters.
    std::string file = dir + "/" + ("LogMutex_" + server + "_7").substr(0, 255) + ".lock";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    if (c.file_of_root) {
      jmb_test::write_file(file, "");
      ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    }
    StdoutLines run = write_five_to_stdout(home, c.unprivileged, dir, server, c.before);
    EXPECT_EQ(run.written, 5) << "lines lost";
    ASSERT_EQ(run.err.size(), 1u) << testing::PrintToString(run.err);
    EXPECT_THAT(run.err[0], testing::StartsWith("CGN5002E "));
    EXPECT_THAT(run.err[0], testing::HasSubstr("cannot use " + file + ": " + strerror(c.error)));
    // Where the directory is why, it is named with the account that may not write it.
    if (c.unprivileged && !c.file_of_root) {
      EXPECT_THAT(run.err[0], testing::HasSubstr(dir + " may not be written by "));
    }
  }
}

// The lock file gets the instance's mode whatever the umask: the running account's alone, or
// with a shared group set, that group's too, so that the instance's second account (here the
// unprivileged one, in that group) shares the mutex of a file that root made.
TEST(LogProcesses, LockFileIsMadeWithTheInstanceModeNotTheUmask) {
  const gid_t group = geteuid() == 0 ? ProbeHome::UNPRIVILEGED : getegid();
  struct Case {
    const char* umask;
    std::string env;
    mode_t mode;
    gid_t group;
  } cases[] = {
      {"000", "", 0600, getegid()},
      {"077", "COLL_SHARED_GROUP=" + std::to_string(group), 0660, group},
  };
  ProbeHome home;
  ASSERT_FALSE(home.base.empty());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("umask ") + c.umask + " " + c.env);
    std::string server = "moded" + std::to_string(getpid()) + "n" + std::to_string(n);
    std::string dir = home.base + "/moded" + std::to_string(n++);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    StdoutLines made =
        write_five_to_stdout(home, false, dir, server, std::string("umask ") + c.umask + "; ",
                             c.env);
    EXPECT_EQ(made.written, 5);
    EXPECT_TRUE(made.err.empty()) << testing::PrintToString(made.err);
    struct stat st;
    ASSERT_EQ(stat((dir + "/LogMutex_" + server + "_7.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(st.st_gid, c.group);
    if (c.mode == 0660 && geteuid() == 0) {
      StdoutLines second = write_five_to_stdout(home, true, dir, server);
      EXPECT_EQ(second.written, 5);
      EXPECT_TRUE(second.err.empty()) << "not shared: " << testing::PrintToString(second.err);
    }
  }
}

// The agent and the collector under two service accounts with their common group set: the
// lock file that the first account makes (mode 0660, that group) is the second one's mutex
// too, as their exchange objects are; so is a run directory that the first account makes.
// A file or directory of another group stays refused.
TEST(LogProcesses, TheTwoAccountsOfAnInstanceShareOneLogMutex) {
  if (geteuid() != 0) GTEST_SKIP() << "needs two other accounts";
  constexpr gid_t kGroup = 61061;
  const uid_t accounts[] = {ProbeHome::UNPRIVILEGED, ProbeHome::UNPRIVILEGED - 1};
  struct Case {
    const char* what;
    bool made_by_first;  // the run directory; else root's, open to the group
    gid_t first_group;   // the first account's COLL_SHARED_GROUP
    const char* refused;  // the second account's reason for its own mutex, or none
  } cases[] = {
      {"a run directory of root's, open to the group", false, kGroup, nullptr},
      {"a run directory that the first account makes", true, kGroup, nullptr},
      {"a lock file of another group", false, kGroup + 1,
       ".lock belongs to uid 65534, not to uid 65533 or root, nor to group "
       "61061"},
      {"a run directory of another group", true, kGroup + 1,
       "/run belongs to uid 65534, not to uid 65533 or root, nor to group 61061"},
  };
  ProbeHome home;
  ASSERT_FALSE(home.base.empty());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string server = "twoacc" + std::to_string(getpid()) + "n" + std::to_string(n);
    std::string dir = home.base + "/twoacc" + std::to_string(n++);
    ASSERT_EQ(mkdir(dir.c_str(), 0770), 0);
    ASSERT_EQ(chown(dir.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0770), 0);
    // Made by the first account in a directory the group may write, under its umask 077.
    if (c.made_by_first) dir += "/run";
    for (uid_t account : accounts) {
      SCOPED_TRACE("account " + std::to_string(account));
      gid_t group = account == accounts[0] ? c.first_group : kGroup;
      home.runner = "setpriv --reuid=" + std::to_string(account) + " --regid=" +
                    std::to_string(account) + " --groups=" + std::to_string(kGroup) + "," +
                    std::to_string(kGroup + 1) + " ";
      StdoutLines run = write_five_to_stdout(home, true, dir, server, "umask 077; ",
                                             "COLL_SHARED_GROUP=" + std::to_string(group));
      EXPECT_EQ(run.written, 5);
      if (c.refused && account == accounts[1]) {
        ASSERT_EQ(run.err.size(), 1u) << testing::PrintToString(run.err);
        EXPECT_THAT(run.err[0], testing::HasSubstr(c.refused));
      } else {
        EXPECT_TRUE(run.err.empty()) << "not shared: " << testing::PrintToString(run.err);
      }
    }
  }
}

// A lock file whose mutex no process can take: one that says its mutex is made, with bytes
// that are no usable mutex (damaged, or made by a build whose mutex differs), and one whose
// mutex a process holds that the system never saw die (a reboot or power cut with the run
// directory on a lasting file system, or the file restored from a copy). The mutex is made
// afresh and standard error says so once; no line is lost, and the next process finds it
// working.
TEST(LogProcesses, LockFileWhoseMutexNoProcessCanTakeIsMadeAfreshOnce) {
  std::string dir = jmb_test::make_dir("unusable");
  std::string run = dir + "/run";
  ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
  // The bytes of a file whose mutex a process held when it was copied.
  auto held_by_gone_process = [&](const std::string& name, std::string* why) {
    int out = -1;
    pid_t holder = jmb_test::spawn_reading_output(
        {"/usr/bin/env", "JMB_RUN_DIR=" + run, probe(), "hold", name}, &out);
    char buf[16] = "";
    EXPECT_GT(read(out, buf, sizeof buf - 1), 0);
    close(out);
    EXPECT_STREQ(buf, "held\n");
    std::string copy = jmb_test::read_file(run + "/" + name + ".lock");
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    *why = "held by thread " + std::to_string(holder) + ", which no longer exists";
    return copy;
  };
  // The marker of a made mutex (the first word), then bytes that are all `fill`.
  auto marked = [](char fill) {
    std::string content(4096, fill);
    const uint32_t ready = 0x4a4d4c31;
    memcpy(content.data(), &ready, sizeof ready);
    return content;
  };
  enum Kind { kDamaged, kHeldByGone, kZeroedHeldByGone, kHeldInAnEarlierBoot };
  struct Case {
    const char* what;
    Kind kind;
  } cases[] = {
      {"damaged", kDamaged},
      {"held by a process that is gone", kHeldByGone},
      // A mutex made afresh by a process killed part way (its bytes cleared, not yet made):
      // the next process takes it as a plain mutex of its own process, which no robust list
      // frees and whose lock word names no thread.
      {"cleared as by a remake cut short, then held by a process that is gone",
       kZeroedHeldByGone},
      // A service in a container whose run directory outlived a power cut: it comes back in
      // a new pid namespace, where the holder's thread id tells nothing.
      {"held by a process of an earlier boot, in another pid namespace", kHeldInAnEarlierBoot},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string server = "unusable" + std::to_string(getpid()) + "n" + std::to_string(n++);
    std::string name = "LogMutex_" + server + "_7";
    std::string content, why;
    if (c.kind == kDamaged) {
      content = marked('\xab');
      why = "held no usable mutex";
    } else if (c.kind == kHeldByGone) {
      content = held_by_gone_process(name, &why);
    } else if (c.kind == kHeldInAnEarlierBoot) {
      content = held_by_gone_process(name, &why);
      why = why.substr(0, why.find(',')) + " of an earlier boot";
      // The holder's record: at byte 8 its pid namespace (high half) and thread, at byte 16
      // the id of its boot, at byte 32 the record again.
      uint64_t record = 0;
      memcpy(&record, content.data() + 8, sizeof record);
      record += uint64_t{1} << 32;
      memcpy(content.data() + 8, &record, sizeof record);
      memcpy(content.data() + 32, &record, sizeof record);
      content[16] = static_cast<char>(content[16] ^ 0x5a);
    } else {
      jmb_test::write_file(run + "/" + name + ".lock", marked('\0'));
      content = held_by_gone_process(name, &why);
      why = "";  // any reason
    }
    jmb_test::write_file(run + "/" + name + ".lock", content);
    for (int process = 1; process <= 2; ++process) {
      SCOPED_TRACE("process " + std::to_string(process));
      std::string logs = jmb_test::make_dir(server + "p" + std::to_string(process));
      FiveLines lines = write_five_lines(probe(), logs, run, server);
      EXPECT_EQ(lines.lines.size(), 5u) << "lines lost";
      auto err = lines_of(lines.err);
      if (process == 1) {
        ASSERT_EQ(err.size(), 1u) << lines.err;
        EXPECT_THAT(err[0], testing::StartsWith("CGN5003W "));
        EXPECT_THAT(err[0], testing::HasSubstr("Log mutex made afresh -- " + run + "/" + name +
                                               ".lock " + why));
      } else {
        EXPECT_EQ(lines.err, "");
      }
    }
  }
}

// A holder that lives is waited for, however its thread is seen. A process in a pid
// namespace of its own (a container that shares the run directory) finds no entry in its
// /proc for the thread id that the lock word names, yet that thread lives and holds the
// mutex: taking the mutex for one held by a gone thread would let both write at once.
TEST(LogProcesses, AHolderSeenFromAnotherPidNamespaceIsStillWaitedFor) {
  if (geteuid() != 0 || system("unshare --pid --fork --mount-proc true 2>/dev/null") != 0)
    GTEST_SKIP() << "no pid namespace can be made here";
  std::string run = jmb_test::make_dir("pidns") + "/run";
  ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
  std::string server = "pidns" + std::to_string(getpid());
  int out = -1;
  pid_t holder = jmb_test::spawn_reading_output(
      {"/usr/bin/env", "JMB_RUN_DIR=" + run, probe(), "hold", "LogMutex_" + server + "_7"}, &out);
  char buf[16] = "";
  EXPECT_GT(read(out, buf, sizeof buf - 1), 0);
  close(out);
  ASSERT_STREQ(buf, "held\n");
  struct Writer {
    const char* what;
    const char* wrapper;
  } writers[] = {{"in a pid namespace of its own", "unshare --pid --fork --mount-proc "},
                 {"in the holder's pid namespace, afterwards", ""}};
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    int status = -1;
    std::string text = jmb_test::run_command(
        "env -u COLL_DEBUG -u COLL_SHARED_GROUP COLL_SERVERID=" + server +
            " COLL_SERVICENUMBER=7 JMB_RUN_DIR=" + run + " " + w.wrapper + probe() +
            " write 1 3 A 2>&1",
        &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("CGN5003W"), std::string::npos) << text;
    EXPECT_EQ(text.find(")A 0 "), std::string::npos) << "written while the holder holds it\n"
                                                     << text;
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// The lock file is named from the server id and the service number that are set; an unset
// one adds nothing, never "(null)".
TEST(LogProcesses, LockFileIsNamedFromWhatIsSet) {
  struct Case {
    const char* env;
    const char* file;
  } cases[] = {{"COLL_SERVERID=localhost COLL_SERVICENUMBER=3", "LogMutex_localhost_3.lock"},
               {"-u COLL_SERVICENUMBER COLL_SERVERID=localhost", "LogMutex_localhost.lock"},
               {"-u COLL_SERVERID COLL_SERVICENUMBER=3", "LogMutex_3.lock"},
               {"-u COLL_SERVERID -u COLL_SERVICENUMBER", "LogMutex.lock"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    std::string dir = jmb_test::make_dir("named" + std::to_string(n++));
    std::string run = dir + "/run";
    int status = -1;
    jmb_test::run_command("cd " + dir + " && env JMB_RUN_DIR=" + run + " COLL_OUT=" + dir +
                              " env " + c.env + " " + probe() + " wrap 1",
                          &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(run))
      files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{c.file});
  }
}

}  // namespace
