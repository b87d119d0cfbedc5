// jsvos as the collector runs it: this machine's figures checked against the system's own
// tools, fixtures for exact figures and damaged data, stub outside tools, and the memory
// reader against a real target process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_times.h"
#include "scratch.h"

namespace {

using jmb_test::make_dir;
using jmb_test::read_file;
using jmb_test::run_command;
using jmb_test::write_file;

// Runs jsvos with the settings and words (through the shell); standard output alone, or
// with standard error after it.
std::string jsvos(const std::string& settings, const std::string& words, int* status,
                  bool with_errors = false) {
  return run_command("env -u COLL_VERSION -u COLL_VERSION_HOME -u JSV_PERF_SOURCE -u "
                     "JSV_DISK_SOURCE " + settings + " " + jmb_test::bin_path("jsvos") + " " +
                         words + (with_errors ? " 2>&1" : " 2>/dev/null"),
                     status);
}

// The output without the family logger's message lines (the runner traces its commands).
std::string without_messages(const std::string& text) {
  static const std::regex message("^[A-Z]{3,4}[0-9]{4}[A-Z] .*\n?");
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string whole = line + (in.eof() ? "" : "\n");
    if (!std::regex_match(whole, message)) out += whole;
  }
  return out;
}

TEST(Jsvos, OptionsAndVersion) {
  int status = 0;
  std::string out = jsvos("", "", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.rfind("\n\nOptions:\n OSV\t = Get OS name and version number\n", 0), 0u) << out;
  utsname u{};
  uname(&u);
  int major = 0, minor = 0;
  sscanf(u.release, "%d.%d", &major, &minor);
  std::string expected = "Linux " + std::to_string(major) + "." + std::to_string(minor);
  EXPECT_EQ(jsvos("", "osv", &status), expected);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(jsvos("", "-DBTYPE jsv610 OSV", &status), expected);
  EXPECT_EQ(jsvos("", "nosuch", &status), "");
  EXPECT_EQ(status, 1);
}

TEST(Jsvos, FillLevelOfThisVolume) {
  std::string dir = make_dir("pct");
  int status = 0;
  std::istringstream st(run_command("stat -f -c '%b %f %S' " + dir));
  unsigned long long blocks = 0, free_blocks = 0, unit = 0;
  st >> blocks >> free_blocks >> unit;
  unsigned long size_kb = static_cast<unsigned long>(blocks * unit / 1024);
  unsigned long free_kb = static_cast<unsigned long>(free_blocks * unit / 1024);
  std::string out = jsvos("", "FSI " + dir, &status);
  EXPECT_EQ(status, 0);
  unsigned long got_size = 0, got_free = 0;
  char mount[256] = {};
  int used = 0, freep = 0;
  unsigned long got_used = 0;
  ASSERT_EQ(sscanf(out.c_str(), "->%d\t%d\t%lu\t%lu\t%lu\t%255s", &used, &freep, &got_size,
                   &got_used, &got_free, mount),
            6)
      << out;
  EXPECT_EQ(got_size, size_kb);
  // Other processes write to the volume meanwhile: the free figure is near, not equal.
  EXPECT_NEAR(static_cast<double>(got_free), static_cast<double>(free_kb), 1024.0 * 1024);
  EXPECT_EQ(used + freep, 10000);
  EXPECT_EQ(std::string(mount), run_command("stat -c %m " + dir + " | tr -d '\\n'"));
  EXPECT_EQ(jsvos("", "PCT", &status), "");
  EXPECT_EQ(status, 1);
}

TEST(Jsvos, FillLevelFromDiskFixture) {
  std::string dir = make_dir("disk");
  write_file(dir + "/disk.txt",
             "/data 4294967296 1073741824\n/empty 0 0\nfail /gone ENOENT\n");
  std::string settings = "JSV_DISK_SOURCE=file:" + dir + "/disk.txt";
  int status = 0;
  EXPECT_EQ(jsvos(settings, "PCT /data/x", &status), "->7500");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(jsvos(settings, "FSI /data/x", &status), "->7500\t2500\t4194304\t3145728\t1048576\t/data");
  for (const char* word : {"PCT /empty", "FSI /empty", "PCT /gone", "FSI /gone/y"}) {
    EXPECT_EQ(jsvos(settings, word, &status), "") << word;
    EXPECT_EQ(status, 99) << word;
  }
}

TEST(Jsvos, OutsideToolsThroughTheRunner) {
  std::string bin = make_dir("bin");
  std::string work = make_dir("work");
  write_file(bin + "/tnsping",
             "#!/bin/sh\necho 'Attempting to contact (DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)"
             "(PORT=1521))(CONNECT_DATA=(SERVICE_NAME=orcl)))'\necho 'OK (10 msec)'\n");
  write_file(bin + "/ntfsinfo",
             "#!/bin/sh\ncase \"$1\" in\n  /nope) echo \"Can't open\";;\n  *) echo 'Directory "
             "x'; echo \"$1 100 x 200\";;\nesac\n");
  chmod((bin + "/tnsping").c_str(), 0755);
  chmod((bin + "/ntfsinfo").c_str(), 0755);
  std::string settings = "COLL_BINPATH=" + bin + " COLL_HOME=" + work;
  int status = 0;
  EXPECT_EQ(without_messages(jsvos(settings, "TNS orcl", &status)), "->orcl\t1521\tTCP\tactive");
  EXPECT_EQ(status, 0);
  std::string marker = work + "/touched";
  jsvos(settings, "TNS '$(touch " + marker + ")'", &status);
  struct stat st;
  EXPECT_NE(stat(marker.c_str(), &st), 0) << "the alias ran as a command";
  EXPECT_EQ(without_messages(jsvos(settings, "DFK /u1/a.dbf /u1/b.dbf /nope/c.dbf NULL", &status)),
            "/u1\t200\t/u\t100\t2\t/u1/a.dbf\n/u1\t200\t/u\t100\t2\t/u1/b.dbf\n"
            "NULL\t0\tNULL\t0\t0\tNULL\nNULL\t0\tNULL\t0\t0\tNULL\n");
  EXPECT_EQ(without_messages(jsvos(settings, "DFK distinct_mountpoints /u1/a.dbf /u1/b.dbf", &status)),
            "/u1\t200\t/u\t100\t2\t/u1/a.dbf\n");
}

TEST(Jsvos, ProcessorAndProcessFigures) {
  int status = 0;
  std::string out = jsvos("", "CPU", &status);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, std::regex("^->[0-9]+ +([0-9]+)\\.[0-9]{2}$"))) << out;
  EXPECT_EQ(status, 0);
  EXPECT_LE(std::stol(m[1].str()), 10000);
  // This test program by its name has used processor time.
  std::string comm = read_file("/proc/self/comm");
  comm.erase(comm.find_last_not_of('\n') + 1);
  out = jsvos("", "PCPU " + comm, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(" - " + comm + "\n"), std::string::npos) << out;
  out = jsvos("", "PCPU no_such_process_x", &status);
  EXPECT_TRUE(std::regex_match(out, std::regex("^0 0 0 [0-9]+ - no_such_process_x\n$"))) << out;
  EXPECT_EQ(status, 99);
}

TEST(Jsvos, ProcessAndThreadStats) {
  std::atomic<long> tid{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    tid = syscall(SYS_gettid);
    while (!stop) usleep(1000);
  });
  while (tid == 0) usleep(1000);
  std::string pid = std::to_string(getpid());
  std::string thread = std::to_string(tid.load());
  int status = 0;
  std::string out = jsvos("", "-dbtype jsv610 PSS " + pid, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.rfind(pid + " ", 0), 0u) << out;
  EXPECT_NE(out.find(" " + pid + "\n"), std::string::npos) << out;
  out = jsvos("COLL_VERSION=jsv610", "PSS " + thread + " " + pid, &status);
  EXPECT_EQ(out.rfind(thread + " ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("/"), std::string::npos) << out;  // "<comm>/<index>"
  EXPECT_EQ(jsvos("COLL_VERSION=jsv610", "PSS \\'x", &status), "->0 0 0 0 - 0 N/A 0 N/A 0\n");
  EXPECT_EQ(jsvos("", "PSS " + pid, &status), "");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(jsvos("COLL_VERSION=abc", "PSS " + pid, &status), "");
  EXPECT_EQ(status, 1);
  stop = true;
  worker.join();
}

constexpr const char* kFixture = R"(title 999 "Other"
object 2 "Process" instances "Idle" "Foo" "bar"
counter 4 "% Processor Time" 0x20510500 8 100 50000000 0
counter 10 "Elapsed Time" 0x30240500 8 5 7 9
counter 6 "Working Set" 0x10100 8 0 1 2
counter 8 "Working Set Peak" 0x10100 8 0 1 2
counter 12 "ID Process" 0x10000 4 0 41 42
object 14 "Thread" instances "Foo/1"
counter 16 "ID Thread" 0x10000 4 43
)";

TEST(Jsvos, FixtureData) {
  std::string dir = make_dir("perf");
  std::string home = make_dir("home");
  write_file(dir + "/good.txt", kFixture);
  write_file(dir + "/more.txt", std::string(kFixture) + "moredata 300000\n");
  write_file(dir + "/untitled.txt", "object 2 \"Process\" instances \"Idle\"\n");
  write_file(dir + "/broken.txt", std::string(kFixture) +
                                      "set object 2 NumInstances 1000\nset instance 1 NameOffset "
                                      "60000\nset counter 4 CounterOffset 4000000\n");
  std::string log_settings = " COLL_HOME=" + home + " COLL_HOSTNAME=h COLL_SERVERID=s";
  int status = 0;
  // The fixture's times do not advance and its frequency is 0: failure, and one second.
  std::string cpu = jsvos("JSV_PERF_SOURCE=file:" + dir + "/good.txt", "CPU", &status);
  EXPECT_TRUE(std::regex_match(cpu, std::regex("^->[0-9]+ -100.00$"))) << cpu;
  EXPECT_EQ(status, 99);
  std::string out = jsvos("JSV_PERF_SOURCE=file:" + dir + "/good.txt", "PCPU foo", &status);
  EXPECT_TRUE(std::regex_match(out, std::regex("^50000 5 1 [0-9]+ - foo\n$"))) << out;
  EXPECT_EQ(status, 0);
  out = jsvos("JSV_PERF_SOURCE=file:" + dir + "/more.txt" + log_settings, "PCPU foo", &status);
  EXPECT_EQ(status, 0) << out;
  std::string log = read_file(home + "/h_sv_s_jsvos.out");
  EXPECT_NE(log.find("GetPerfData():line no. "), std::string::npos) << log;
  EXPECT_NE(log.find("Alloc 0004B000 for perf data"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(
      "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}   GetTitleIdx\\(\\):line no\\. [0-9]+           "
      "Title\\[2\\]=Process\n"))) << log;
  out = jsvos("JSV_PERF_SOURCE=file:" + dir + "/untitled.txt" + log_settings, "CPU", &status);
  EXPECT_EQ(out, "");
  EXPECT_EQ(status, 1);
  EXPECT_NE(read_file(home + "/h_sv_s_jsvos.out").find("jmbos cannot find index for % Processor Time"),
            std::string::npos);
  // Damaged fields are refused by the walkers: no row read past the block.
  jsvos("JSV_PERF_SOURCE=file:" + dir + "/broken.txt", "PCPU foo", &status);
  jsvos("JSV_PERF_SOURCE=file:" + dir + "/broken.txt COLL_VERSION=jsv", "PSS 41 43", &status);
  EXPECT_EQ(status, 0);
}

TEST(Jsvos, OwnLogStaysInTheHome) {
  std::string home = make_dir("loghome");
  int status = 0;
  jsvos("COLL_HOME=" + home + " COLL_HOSTNAME=h COLL_SERVERID=../x", "-d3 CPU", &status);
  EXPECT_EQ(run_command("find " + jmb_test::scratch_dir() + " -name '*jsvos.out' | wc -l"), "0\n");
}

// The memory reader's target: its pid and two block addresses; killed when the test ends.
class Target {
 public:
  Target() {
    int out = -1;
    pid_ = jmb_test::spawn_reading_output({jmb_test::bin_path("jsvos_target")}, &out);
    std::string said;
    pollfd p{out, POLLIN, 0};
    while (pid_ > 0 && said.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1) {
      char buf[128];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<size_t>(n));
    }
    if (out >= 0) close(out);
    std::istringstream words(said);
    words >> pid >> first >> second;
  }
  ~Target() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid_ = -1;
  std::string pid, first, second;
};

// Message lines of the family logger on standard output, without their headers.
int count_lines_with(const std::string& text, const std::string& part) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
  return n;
}

TEST(Jsvos, MemoryStatementReader) {
  Target t;
  ASSERT_FALSE(t.second.empty());
  int status = 0;
  EXPECT_EQ(jsvos("", "SSM " + t.pid + " " + t.first, &status),
            "01 \"SELECT name FROM sys.databases WHERE 'x' = 1\"\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(jsvos("", "-dbtype jsv SSM " + t.pid + " " + t.second + " -s", &status),
            "01 \"UPDATE t SET a = 1 WHERE b = 2\"\n");
  // Hex mode: 16 bytes a dump line, nothing else.
  std::string out = jsvos("", "SSM " + t.pid + " " + t.first + " -h", &status);
  EXPECT_EQ(count_lines_with(out, "UPX0100"), 64) << out;
  EXPECT_EQ(out.find("01 \""), std::string::npos);
  out = jsvos("", "SSM " + t.pid + " " + t.first + " -H 0x200", &status);
  EXPECT_EQ(count_lines_with(out, "UPX0100"), 32) << out;
  // A size word that is no whole number of at least 1 keeps 1024.
  for (const char* size : {"abc", "0", "-5"}) {
    out = jsvos("", "SSM " + t.pid + " " + t.first + " -h " + size, &status);
    EXPECT_EQ(count_lines_with(out, "UPX0100"), 64) << size;
  }
  out = jsvos("", "SSM " + t.pid + " " + t.first + " -d", &status);
  EXPECT_EQ(count_lines_with(out, ")argv["), 5) << out;
  EXPECT_NE(out.find("statement=1"), std::string::npos) << out;
  EXPECT_NE(out.find("\n01 \"SELECT"), std::string::npos) << out;
  for (const char* address : {"null", "'(null)'", "-1", "''"}) {
    EXPECT_EQ(jsvos("", "SSM " + t.pid + " " + address, &status), "") << address;
    EXPECT_EQ(status, 20) << address;
  }
  out = jsvos("", "SSM " + t.pid + " 16", &status, true);
  EXPECT_EQ(status, 12);
  EXPECT_NE(out.find("Error in ReadProcessMemory 299 "), std::string::npos) << out;
  out = jsvos("", "SSM " + std::to_string(jmb_test::ended_process_pid()) + " " + t.first, &status,
               true);
  EXPECT_EQ(status, 12);
  EXPECT_NE(out.find("Error in OpenProcess 87 The parameter is incorrect."), std::string::npos) << out;
  out = jsvos("", "SSM " + t.pid, &status, true);
  EXPECT_EQ(status, 12);
  EXPECT_NE(out.find("Invalid Number of Parameters"), std::string::npos) << out;
}

TEST(Jsvos, MemoryOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
  Target t;
  int status = 0;
  run_command("setpriv --reuid=65534 --regid=65534 --clear-groups " + jmb_test::bin_path("jsvos") +
                  " SSM " + t.pid + " " + t.first,
              &status);
  EXPECT_EQ(status, 12);
  // The number behind it, from the call itself (the family logger of a process run as nobody
  // may not reach the root-owned log objects).
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    PROCESS_HANDLE h = nullptr;
    _exit(OpenProcess(PROCESS_VM_READ, 1, static_cast<DWORD>(std::stoul(t.pid)), &h) ==
                  ERROR_ACCESS_DENIED
              ? 0
              : 1);
  }
  int child_status = 0;
  waitpid(child, &child_status, 0);
  EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0);
}

}  // namespace
