// jsvos as the collector runs it: this machine's figures checked against the system's own
// tools, fixtures for exact figures and damaged data, stub outside tools, and the memory
// reader against a real target process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "other_account.h"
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
  const std::string options =
      "\n\nOptions:\n OSV\t = Get OS name and version number\n CPU\t = Get CPU busy percentage "
      "(ticks)\n\t\t   ncpu busyticks totalticks (/4096)\n PCPU\t = Get process (name) CPU busy "
      "percentage\n PCT\t= Get file system percent full\n PSS\t = Get process/thread stats\n DFK\t "
      "= Get mount point stats\n\n";
  // Nothing to do is a usage error; the options asked for are an answer, from their title on.
  for (auto [words, expected] : {std::pair{"", 1}, {"--help", 0}, {"-h", 0}}) {
    int status = -1;
    EXPECT_EQ(jsvos("", words, &status), expected == 0 ? options.substr(2) : options) << words;
    EXPECT_EQ(status, expected) << words;
  }
  int status = 0;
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

// The free figure is the space this account can write, as df's Avail: on a volume that keeps a
// reserve for the administrator (ext4) the total free space is more.
TEST(Jsvos, FillLevelOfThisVolume) {
  std::string dir = make_dir("pct");
  int status = 0;
  std::istringstream st(run_command("stat -f -c '%b %f %a %S' " + dir));
  unsigned long long blocks = 0, free_blocks = 0, avail_blocks = 0, unit = 0;
  st >> blocks >> free_blocks >> avail_blocks >> unit;
  unsigned long size_kb = static_cast<unsigned long>(blocks * unit / 1024);
  unsigned long free_kb = static_cast<unsigned long>(avail_blocks * unit / 1024);
  unsigned long used_kb = static_cast<unsigned long>((blocks - free_blocks) * unit / 1024);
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
  EXPECT_NEAR(static_cast<double>(got_used), static_cast<double>(used_kb), 1024.0 * 1024);
  EXPECT_EQ(used + freep, 10000);
  // df's share: used over used and available, the reserve in neither.
  double df_used = 10000.0 * static_cast<double>(used_kb) / static_cast<double>(used_kb + free_kb);
  EXPECT_NEAR(used, df_used, 10.0 + 10000.0 * 1024 * 1024 / static_cast<double>(used_kb + free_kb))
      << out;
  EXPECT_EQ(std::string(mount), run_command("findmnt -n -o TARGET -T " + dir + " | tr -d '\\n'"));
  // "NUL": the current directory's volume.
  out = run_command("cd " + dir + " && env -u JSV_DISK_SOURCE " + jmb_test::bin_path("jsvos") +
                    " FSI NUL 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("\t" + std::to_string(size_kb) + "\t"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.rfind('\t') + 1), std::string(mount)) << out;
}

// Disk readings (total, free, available) through PCT and FSI: the free figure is what an account
// without privileges can write, the percentages df's (used over used and available).
TEST(Jsvos, FillLevelFromDiskFixture) {
  std::string dir = make_dir("disk");
  write_file(dir + "/disk.txt",
             "/data 4294967296 1073741824\n/empty 0 0\nfail /gone ENOENT\n"
             // 5 TiB with 3 TiB free, and 16 TiB full: past 4 TiB the KB pass 32 bits
             "/big 5497558138880 3298534883328\n/full 17592186044416 0\n"
             // ext4 of 64 MiB filled by an account until ENOSPC: 4,818 KB free, 232 KB for it
             "/ext4 57381888 4933632 237568\n"
             // ext4 of 100 GiB with its 5 % reserve, 40 GiB free
             "/ext4big 107374182400 42949672960 37580963840\n"
             // btrfs of 256 MiB filled until ENOSPC: 76,608 KB free, none a write can use
             "/btrfs 268435456 78446592 0\n");
  std::string settings = "JSV_DISK_SOURCE=file:" + dir + "/disk.txt";
  int status = 0;
  const std::pair<const char*, const char*> cases[] = {
      {"PCT /data/x", "->7500"},
      {"FSI /data/x", "->7500\t2500\t4194304\t3145728\t1048576\t/data"},
      {"PCT /big/x", "->4000"},
      {"FSI /big/x", "->4000\t6000\t5368709120\t2147483648\t3221225472\t/big"},
      {"PCT /full", "->10000"},
      {"FSI /full", "->10000\t0\t17179869184\t17179869184\t0\t/full"},
      {"PCT /ext4", "->9955"},
      {"FSI /ext4", "->9955\t45\t56037\t51219\t232\t/ext4"},
      {"PCT /ext4big/x", "->6316"},
      {"FSI /ext4big/x", "->6316\t3684\t104857600\t62914560\t36700160\t/ext4big"},
      {"PCT /btrfs", "->10000"},
      {"FSI /btrfs", "->10000\t0\t262144\t185536\t0\t/btrfs"},
  };
  for (const auto& [words, expected] : cases) {
    EXPECT_EQ(jsvos(settings, words, &status), expected) << words;
    EXPECT_EQ(status, 0) << words;
  }
  std::string home = make_dir("diskhome");
  for (const char* word : {"PCT /empty", "FSI /empty", "PCT /gone", "FSI /gone/y"}) {
    EXPECT_EQ(jsvos(settings + " COLL_HOME=" + home + " COLL_HOSTNAME=h COLL_SERVERID=s", word,
                    &status),
              "")
        << word;
    EXPECT_EQ(status, 99) << word;
    std::string log = read_file(home + "/h_sv_s_jsvos.out");
    EXPECT_TRUE(std::regex_search(log, std::regex("\\(\\):line no\\. [0-9]+ +pct\\(RC=[0-9]+\\) for /")))
        << word << "\n" << log;
    EXPECT_NE(log.find(" device_size=0,device_free=0"), std::string::npos) << word << "\n" << log;
  }
}

// FSI's drive text is the mount that holds the path, as /proc/self/mountinfo lists it: a bind
// mount of a directory of the same file system, a file system mounted inside itself, mount
// points with a blank and a letter beyond ASCII, and a mount that a later one on its parent
// covers (its mount point still leads the path, but the path lies on the later one). The
// mounts are made in a mount namespace of the test's own, gone with its last process.
TEST(Jsvos, DriveTextIsTheMountThatHoldsThePath) {
  char* real = realpath(make_dir("mounts").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  std::string dir = real;
  free(real);
  std::string fs = jmb_test::unique_id("jsvos");
  int status = 0;
  run_command("unshare -m mount -t tmpfs -o size=1m " + fs + " " + dir + " 2>/dev/null", &status);
  if (status != 0)
    GTEST_SKIP() << "this host lets the test make no mount in a namespace of its own (unshare -m, "
                    "as root)";
  std::string script = "set -e; cd '" + dir + "'\n"
      "mkdir -p src/sub bind own 'blank dir' caf\u00e9 cover/low\n"
      "mount --bind src/sub bind\n"
      "mount -t tmpfs -o size=1m " + fs + " own; mkdir own/a own/inner own/a/deep\n"
      "mount --bind own/a own/inner\n"
      "mount -t tmpfs -o size=1m " + fs + " 'blank dir'; mkdir 'blank dir/x'\n"
      "mount -t tmpfs -o size=1m " + fs + " caf\u00e9\n"
      "mount -t tmpfs -o size=1m " + fs + " cover/low\n"
      "mount -t tmpfs -o size=1m " + fs + " cover; mkdir cover/low\n"
      "for p in bind own/inner/deep 'blank dir/x' caf\u00e9 own/a cover/low; do\n"
      "  env -u JSV_DISK_SOURCE " + jmb_test::bin_path("jsvos") + " FSI \"$p\"; echo\n"
      "done\n";
  write_file(dir + "/script.sh", script);
  std::string out = run_command("unshare -m sh " + dir + "/script.sh 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> texts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    texts.push_back(line.substr(line.rfind('\t') + 1));
  const std::vector<std::string> expected = {dir + "/bind", dir + "/own/inner",
                                             dir + "/blank dir", dir + "/caf\u00e9", dir + "/own",
                                             dir + "/cover"};
  EXPECT_EQ(texts, expected) << out;
}

// Rows that cannot be written (a full disk: /dev/full refuses every write) are no answer: the
// exit ends with 4 and says so on standard error, whatever the sub-command.
TEST(Jsvos, RowsThatCannotBeWrittenAreAFailure) {
  std::string dir = make_dir("full");
  write_file(dir + "/disk.txt", "/data 4294967296 1073741824\n");
  for (const char* words : {"OSV", "PCT /data/x", "FSI /data/x"}) {
    int status = 0;
    std::string err = run_command("env -u COLL_VERSION -u JSV_PERF_SOURCE JSV_DISK_SOURCE=file:" +
                                      dir + "/disk.txt " + jmb_test::bin_path("jsvos") + " " +
                                      words + " 2>&1 >/dev/full",
                                  &status);
    EXPECT_EQ(status, 4) << words;
    EXPECT_NE(err.find("not written whole: No space left on device"), std::string::npos)
        << words << "\n" << err;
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
  // Values cut at 63, 15 and 63 characters.
  write_file(bin + "/tnsping", "#!/bin/sh\necho 'x (SERVICE_NAME=" + std::string(70, 's') +
                                   ")(PROTOCOL=" + std::string(20, 'p') + ")(PORT=" +
                                   std::string(70, '9') + ")'\n");
  EXPECT_EQ(without_messages(jsvos(settings, "TNS long", &status)),
            "->" + std::string(63, 's') + "\t" + std::string(63, '9') + "\t" + std::string(15, 'p') +
                "\tinactive");
  // Without an alias or a path nothing is run.
  write_file(bin + "/tnsping", "#!/bin/sh\ntouch " + work + "/ran\n");
  for (const char* word : {"TNS", "PCT", "FSI"}) {
    EXPECT_EQ(without_messages(jsvos(settings, word, &status)), "") << word;
    EXPECT_EQ(status, 1) << word;
  }
  struct stat ran;
  EXPECT_NE(stat((work + "/ran").c_str(), &ran), 0) << "a tool ran without its word";
  std::string marker = work + "/touched";
  jsvos(settings, "TNS '$(touch " + marker + ")'", &status);
  struct stat st;
  EXPECT_NE(stat(marker.c_str(), &st), 0) << "the alias ran as a command";
  EXPECT_EQ(without_messages(jsvos(settings, "DFK /u1/a.dbf /u1/b.dbf /nope/c.dbf NULL", &status)),
            "/u1\t200\t/u\t100\t2\t/u1/a.dbf\n/u1\t200\t/u\t100\t2\t/u1/b.dbf\n"
            "NULL\t0\tNULL\t0\t0\tNULL\nNULL\t0\tNULL\t0\t0\tNULL\n");
  EXPECT_EQ(without_messages(jsvos(settings, "DFK distinct_mountpoints /u1/a.dbf /u1/b.dbf", &status)),
            "/u1\t200\t/u\t100\t2\t/u1/a.dbf\n");
  // A word longer than a block's field is cut at 511 characters.
  std::string word = "/u1/" + std::string(600, 'w');
  EXPECT_EQ(without_messages(jsvos(settings, "DFK " + word, &status)),
            "/u1\t200\t/u\t100\t1\t" + word.substr(0, 511) + "\n");
}

// Settings whose bin directory holds the outside tool with the script (none when null), with
// a search path that holds no such tool.
std::string with_tool(const std::string& tool, const char* script) {
  std::string bin = make_dir(tool + "_bin");
  if (script) {
    write_file(bin + "/" + tool, script);
    chmod((bin + "/" + tool).c_str(), 0755);
  }
  return "COLL_BINPATH=" + bin + " COLL_HOME=" + make_dir(tool + "_work") + " PATH=/usr/bin:/bin";
}

// DFK takes figures only from a tool that ran and ended well, and only from its standard
// output: a tool that is not there or fails gives the word no figures, never a mount point
// made of an error text.
TEST(Jsvos, MountPointToolThatCannotRunOrFails) {
  const struct {
    const char* name;
    const char* tool;  // the script of ntfsinfo; null: none in the bin directory
    const char* rows;
  } cases[] = {
      {"no tool", nullptr, "NULL\t0\tNULL\t0\t0\tNULL\n"},
      {"the tool ends with 3",
       "#!/bin/sh\necho \"$1 100 x 200\"\necho 'device gone' >&2\nexit 3\n",
       "NULL\t0\tNULL\t0\t0\tNULL\n"},
      {"standard error is no output",
       "#!/bin/sh\necho 'sh: 1: warning' >&2\necho \"$1 100 x 200\"\n",
       "/u1\t200\t/u\t100\t1\t/u1/a.dbf\n"},
  };
  for (const auto& c : cases) {
    std::string settings = with_tool("ntfsinfo", c.tool);
    int status = -1;
    EXPECT_EQ(without_messages(jsvos(settings, "DFK /u1/a.dbf", &status)), c.rows) << c.name;
    EXPECT_EQ(status, 0) << c.name;
  }
}

// TNS answers from a tnsping that ran, whatever its exit code (1: no listener reached); one
// that could not run is said so, with no row and a failure, rather than a listener reported
// down.
TEST(Jsvos, ListenerToolThatCannotRunOrFindsNoListener) {
  const struct {
    const char* name;
    const char* tool;  // the script of tnsping; null: none in the bin directory
    const char* row;
    int status;
    bool said;  // the line that it could not run
  } cases[] = {
      {"no tool", nullptr, "", 99, true},
      {"a tool that cannot be run", "not a script\n", "", 99, true},
      {"a tool killed before its end", "#!/bin/sh\necho 'OK (10 msec)'\nkill -9 $$\n", "", 99,
       true},
      {"no listener reached",
       "#!/bin/sh\necho 'Attempting to contact (DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)"
       "(PORT=1521))(CONNECT_DATA=(SERVICE_NAME=orcl)))'\necho 'TNS-12541: no listener'\nexit 1\n",
       "->orcl\t1521\tTCP\tinactive", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string settings = with_tool("tnsping", c.tool);
    int status = -1;
    EXPECT_EQ(without_messages(jsvos(settings, "TNS orcl", &status)), c.row);
    EXPECT_EQ(status, c.status);
    std::string all = jsvos(settings, "TNS orcl", &status, true);
    EXPECT_EQ(std::regex_search(all, std::regex("JSW0051W .*do_tns: tnsping orcl could not run")),
              c.said)
        << all;
  }
}

// A helper program started for a test: the words of the first line it prints; killed when
// the test ends.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int out = -1;
    pid_ = jmb_test::spawn_reading_output(args, &out);
    std::string said;
    pollfd p{out, POLLIN, 0};
    while (pid_ > 0 && said.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1) {
      char buf[128];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<size_t>(n));
    }
    if (out >= 0) close(out);
    std::istringstream in(said);
    for (std::string w; in >> w;) words_.push_back(w);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string word(size_t i) const { return i < words_.size() ? words_[i] : ""; }

 private:
  pid_t pid_ = -1;
  std::vector<std::string> words_;
};

// Processor seconds a process has used so far, from its stat file; -1 when it is gone.
double cpu_seconds(const std::string& pid) {
  std::string stat = read_file("/proc/" + pid + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The busy child of two threads, named so that no other test's process shares the name; its
// pid and second thread once it has used at least a second of processor time.
class BusyChild : public Child {
 public:
  explicit BusyChild(const std::string& name = name_for_this_test())
      : Child({jmb_test::bin_path("jsvos_busy"), name}), name(name), pid(word(0)), thread(word(1)) {
    for (int i = 0; i < 1200 && !pid.empty() && cpu_seconds(pid) < 1.0; ++i) usleep(50000);
  }
  static std::string name_for_this_test() { return "busy" + std::to_string(getpid()); }
  std::string name;
  std::string pid, thread;
};

TEST(Jsvos, ProcessorAndProcessFigures) {
  int status = 0;
  std::string out = jsvos("", "CPU", &status);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, std::regex("^->[0-9]+ +([0-9]+)\\.[0-9]{2}$"))) << out;
  EXPECT_EQ(status, 0);
  EXPECT_LE(std::stol(m[1].str()), 10000);
  // A busy child by its name: its processor seconds lie between two readings around the run,
  // and the percentage is those seconds over its whole elapsed seconds.
  BusyChild busy;
  ASSERT_GE(cpu_seconds(busy.pid), 1.0);
  double before = cpu_seconds(busy.pid);
  out = jsvos("", "PCPU " + busy.name, &status);
  double after = cpu_seconds(busy.pid);
  EXPECT_EQ(status, 0) << out;
  ASSERT_TRUE(std::regex_match(out, m, std::regex("^([0-9]+) ([0-9]+) ([0-9]+) ([0-9]+) - " +
                                                  busy.name + "\n$")))
      << out;
  double percent = std::stod(m[1].str()), cpu = std::stod(m[2].str()), elapsed = std::stod(m[3].str());
  EXPECT_GE(cpu, std::floor(before) - 0.5) << out;
  EXPECT_LE(cpu, after + 0.5) << out;
  EXPECT_GE(elapsed, 1.0) << out;
  EXPECT_NEAR(percent / 10000.0 * elapsed, cpu, 0.5 + elapsed / 10000.0) << out;
  EXPECT_EQ(std::stoul(m[4].str()), static_cast<unsigned long>(sysconf(_SC_NPROCESSORS_ONLN)));
  out = jsvos("", "PCPU no_such_process_x", &status);
  EXPECT_TRUE(std::regex_match(out, std::regex("^0 0 0 [0-9]+ - no_such_process_x\n$"))) << out;
  EXPECT_EQ(status, 99);
}

// CPU needs the processors' idle time alone: it reads no process of /proc, whose walk would
// count as load (each file it touches is seen through strace, where it can trace).
TEST(Jsvos, ProcessorFiguresReadNoProcess) {
  std::string dir = make_dir("cputrace");
  int status = 0;
  run_command("strace -V >/dev/null 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "strace is not installed";
  // The leak checker of a sanitizer build cannot run under a tracer.
  std::string out = run_command("ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 env -u JSV_PERF_SOURCE "
                                "strace -f -qq -e trace=%file -o " + dir + "/trace " +
                                    jmb_test::bin_path("jsvos") + " CPU 2>/dev/null",
                                &status);
  std::string trace = read_file(dir + "/trace");
  if (trace.find("/proc/stat") == std::string::npos)
    GTEST_SKIP() << "strace cannot trace here: " << trace.substr(0, 500);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(std::regex_match(out, std::regex("^->[0-9]+ +[0-9]+\\.[0-9]{2}$"))) << out;
  std::regex process_file("\"/proc/[0-9]+(/|\")");
  std::istringstream lines(trace);
  int process_files = 0;
  std::string first;
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, process_file)) continue;
    if (process_files++ == 0) first = line;
  }
  EXPECT_EQ(process_files, 0) << first;
}

TEST(Jsvos, ProcessAndThreadStats) {
  BusyChild busy;
  ASSERT_FALSE(busy.thread.empty());
  int status = 0;
  // The process line: "%u %.0f %.0f %u - %.0f %s \"%s\" %u\n".
  std::string out = jsvos("", "-dbtype jsv610 PSS " + busy.pid, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::regex_match(out, std::regex("^" + busy.pid + " [0-9]+ [1-9][0-9]* 0 - [0-9]+ " +
                                               busy.name + " \"[0-9]{16}\" " + busy.pid + "\n$")))
      << out;
  // Its second thread and its pid: the thread alone, "<comm>/<index>".
  out = jsvos("COLL_VERSION=jsv610", "PSS " + busy.thread + " " + busy.pid, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::regex_match(out, std::regex("^" + busy.thread + " [0-9]+ [1-9][0-9]* 0  - [0-9]+ " +
                                               busy.name + "/1 \"[0-9]{16}\" " + busy.thread +
                                               "\n$")))
      << out;
  EXPECT_EQ(jsvos("COLL_VERSION=jsv610", "PSS \\'x", &status), "->0 0 0 0 - 0 N/A 0 N/A 0\n");
  EXPECT_EQ(jsvos("", "PSS " + busy.pid, &status), "");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(jsvos("COLL_VERSION=abc", "PSS " + busy.pid, &status), "");
  EXPECT_EQ(status, 1);
}

// A process's name is UTF-8, as ps shows it: PCPU finds the process by that name and PSS writes
// it so; a byte that is no part of a UTF-8 character (a name cut inside one too) reads as
// U+FFFD, never as a character of its own.
TEST(Jsvos, ProcessNamesAreReadAsUtf8) {
  const std::string pid = std::to_string(getpid() % 1000000);
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"\xC3\xA9t\xC3\xA9" + pid, "\xC3\xA9t\xC3\xA9" + pid},
      {"b\xFF" "d" + pid, "b\xEF\xBF\xBD" "d" + pid},
      {pid + "\xE6\x97", pid + "\xEF\xBF\xBD"},
      {"\xFF\xFE\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    BusyChild busy(c.name);
    ASSERT_FALSE(busy.pid.empty());
    ASSERT_EQ(read_file("/proc/" + busy.pid + "/comm"), c.name + "\n");
    int status = 0;
    std::string out = jsvos("", "-dbtype jsv610 PSS " + busy.pid, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find(" - "), std::string::npos) << out;
    EXPECT_NE(out.find(" " + c.shown + " \""), std::string::npos) << out;
    if (c.name != c.shown) continue;
    out = jsvos("", "PCPU '" + c.name + "'", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out.ends_with(" - " + c.name + "\n")) << out;
  }
}

constexpr std::string_view kFixture = R"(title 999 "Other"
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
  write_file(dir + "/good.txt", std::string(kFixture));
  write_file(dir + "/more.txt", std::string(kFixture) + "moredata 300000\n");
  write_file(dir + "/endless.txt", std::string(kFixture) + "moredata 100000000 1000\n");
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
  EXPECT_EQ(log.find("Could not find process elapse time"), std::string::npos) << log;
  EXPECT_NE(log.find("GetPerfData():line no. "), std::string::npos) << log;
  EXPECT_NE(log.find("Alloc 0004B000 for perf data"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(
      "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}   GetTitleIdx\\(\\):line no\\. [0-9]+           "
      "Title\\[2\\]=Process\n"))) << log;
  // A process without an elapsed time: one second, and the two lines that say so.
  std::string zero(kFixture);
  zero.replace(zero.find("8 5 7 9"), 7, "8 5 0 9");
  write_file(dir + "/zero.txt", zero);
  out = jsvos("JSV_PERF_SOURCE=file:" + dir + "/zero.txt" + log_settings, "PCPU foo", &status);
  EXPECT_TRUE(std::regex_match(out, std::regex("^50000 5 1 [0-9]+ - foo\n$"))) << out;
  log = read_file(home + "/h_sv_s_jsvos.out");
  EXPECT_TRUE(std::regex_search(log, std::regex(
      "GetPCPU\\(\\):line no\\. [0-9]+ +GetPCPU: Could not find process elapse time; using "
      "1\\.000000 secs\n[^\n]*GetPCPU\\(\\):line no\\. [0-9]+ +Could not find process "
      "elapse time; using 1\\.000000 secs\n\n"))) << log;
  // An unknown word looks the titles up first: without them it ends there.
  for (const char* word : {"CPU", "nosuch"}) {
    out = jsvos("JSV_PERF_SOURCE=file:" + dir + "/untitled.txt" + log_settings, word, &status);
    EXPECT_EQ(out, "");
    EXPECT_EQ(status, 1);
    log = read_file(home + "/h_sv_s_jsvos.out");
    EXPECT_NE(log.find("jmbos cannot find index for % Processor Time"), std::string::npos) << word;
    EXPECT_EQ(log.find("Invalid option passed"), std::string::npos) << word;
    EXPECT_EQ(log.find("GetPCPU"), std::string::npos) << "the own log is emptied by a new run";
  }
  jsvos("JSV_PERF_SOURCE=file:" + dir + "/good.txt" + log_settings, "nosuch", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(read_file(home + "/h_sv_s_jsvos.out").find("Invalid option passed: nosuch\n"),
            std::string::npos);
  // Data that keep asking for more than 64 MB: the buffer stops there, and the figures fail.
  out = jsvos("JSV_PERF_SOURCE=file:" + dir + "/endless.txt" + log_settings, "PCPU foo", &status);
  EXPECT_EQ(out, "");
  EXPECT_EQ(status, 99);
  log = read_file(home + "/h_sv_s_jsvos.out");
  EXPECT_NE(log.find("Alloc 04000000 for perf data"), std::string::npos) << log;
  EXPECT_EQ(log.find("Alloc 0400"), log.rfind("Alloc 0400")) << log;
  EXPECT_NE(log.find("Failure in RefreshPerfData"), std::string::npos) << log;
  // A name beyond ASCII is converted, not cut to bytes.
  write_file(dir + "/wide.txt", std::string(kFixture.substr(0, kFixture.find("object 14"))) +
                                    "object 14 \"Thread\" instances \"Caf\u00e9/1\"\n"
                                    "counter 16 \"ID Thread\" 0x10000 4 43\n");
  out = jsvos("JSV_PERF_SOURCE=file:" + dir + "/wide.txt COLL_VERSION=jsv", "PSS 43", &status);
  EXPECT_TRUE(std::regex_match(out, std::regex("^43 .* Caf\u00e9/1 \"[0-9]{16}\" 43\n$"))) << out;
  // Damaged fields are refused by the walkers: no row read past the block.
  jsvos("JSV_PERF_SOURCE=file:" + dir + "/broken.txt", "PCPU foo", &status);
  jsvos("JSV_PERF_SOURCE=file:" + dir + "/broken.txt COLL_VERSION=jsv", "PSS 41 43", &status);
  EXPECT_EQ(status, 0);
}

TEST(Jsvos, OwnLogStaysInTheHome) {
  std::string home = make_dir("loghome");
  std::string out_dir = make_dir("logout");
  int status = 0;
  // Debug level 3: the message file, and the tracing line in the own log.
  jsvos("COLL_HOME=" + home + " COLL_OUT=" + out_dir + " COLL_HOSTNAME=h COLL_SERVERID=s",
        "-ddddd OSV", &status);
  EXPECT_EQ(status, 0);
  std::string log = read_file(home + "/h_sv_s_jsvos.out");
  EXPECT_NE(log.find("main():line no. "), std::string::npos) << log;
  EXPECT_NE(log.find("Tracing turned on for "), std::string::npos) << log;
  EXPECT_EQ(run_command("find " + out_dir + " -name '*jmbos.out' | wc -l"), "1\n");
  // A link planted under the own log's name: its target is neither emptied nor written.
  const std::string victim = out_dir + "/victim.txt";
  write_file(victim, "kept\n");
  ASSERT_EQ(unlink((home + "/h_sv_s_jsvos.out").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (home + "/h_sv_s_jsvos.out").c_str()), 0);
  jsvos("COLL_HOME=" + home + " COLL_OUT=" + out_dir + " COLL_HOSTNAME=h COLL_SERVERID=s",
        "-ddddd OSV", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(victim), "kept\n");
  // Without a home the own log is written nowhere, not in the current directory either.
  std::string here = make_dir("loghere");
  run_command("cd " + here + " && env -u COLL_HOME -u JSV_DISK_SOURCE COLL_HOSTNAME=h "
              "COLL_SERVERID=s " + jmb_test::bin_path("jsvos") + " PCT . >/dev/null 2>&1",
              &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run_command("ls -A " + here), "");
  // A server id or host that would lead out of the home writes no own log anywhere.
  std::string other = make_dir("loghome2");
  make_dir("loghome2/sub/h_sv_");
  for (const char* settings :
       {"COLL_HOSTNAME=h COLL_SERVERID=/../../x", "COLL_HOSTNAME=../h COLL_SERVERID=s"}) {
    jsvos("COLL_HOME=" + other + "/sub " + settings, "-ddddd OSV", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run_command("find " + jmb_test::scratch_dir() + " -name '*jsvos.out' | wc -l"), "1\n")
        << settings;
  }
}

// The memory reader's target: its pid and two block addresses.
class Target : public Child {
 public:
  Target() : Child({jmb_test::bin_path("jsvos_target")}) {
    pid = word(0);
    first = word(1);
    second = word(2);
  }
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
  if (geteuid() != 0) GTEST_SKIP() << "runs the reader as user nobody, which needs root";
  std::string as_nobody;
  if (access("/usr/bin/setpriv", X_OK) == 0) {
    as_nobody = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  } else if (access("/usr/sbin/runuser", X_OK) == 0) {
    as_nobody = "/usr/sbin/runuser -u nobody -- ";
  } else {
    GTEST_SKIP() << "neither setpriv nor runuser is there to run the reader as user nobody";
  }
  jmb_test::ProgramsForAnotherAccount programs({"jsvos"});
  ASSERT_EQ(programs.error(), "");
  Target t;
  ASSERT_FALSE(t.first.empty());
  // A run directory that nobody may use, so that its message line is written.
  char run_template[] = "/tmp/jsvos_nobody.XXXXXX";
  ASSERT_NE(mkdtemp(run_template), nullptr);
  std::string run_dir = run_template;
  chmod(run_dir.c_str(), 0777);
  int status = 0;
  std::string out = run_command("env JMB_RUN_DIR=" + run_dir + " " + as_nobody +
                                    programs.path("jsvos") + " SSM " + t.pid + " " + t.first +
                                    " 2>&1",
                                &status);
  run_command("rm -rf " + run_dir);
  EXPECT_EQ(status, 12) << out;
  EXPECT_NE(out.find("Error in OpenProcess 5 Access is denied."), std::string::npos) << out;
  EXPECT_EQ(out.find("01 \""), std::string::npos) << out;
}

}  // namespace
