// The start-up's waits for SQL Server, with every sleep recorded instead of slept: the service
// retries, and the readiness read from the error log standing for the event log.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "coll_startup.h"
#include "event_log.h"
#include "instance_fixture.h"
#include "jmbcoll.h"
#include "jmbsvc.h"
#include "jmbstr.h"
#include "jut.h"
#include "process_times.h"
#include "scratch.h"
#include "services.h"
#include "unit_support.h"
#include "winreg.h"

namespace {

using coll_test::Instance;

std::vector<int> g_sleeps;
void record_sleep(int seconds) { g_sleeps.push_back(seconds); }

class SleepRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sleeps.clear();
    coll_detail::set_sleep_seam(record_sleep);
  }
  void TearDown() override {
    coll_detail::set_sleep_seam(nullptr);
    coll_detail::set_clock_seam(nullptr);
    for (const char* name : {"COLL_MSSQL_RETRY_CNT", "COLL_MSSQL_RETRY_INTERVAL"})
      jut::unset_env(name);
  }
};

// A service entry that names its process by the value (PidFile, ProcessName).
void add_service_entry(const char* name, const char* value, const std::string& text) {
  HKEY key = nullptr;
  std::string path = std::string(win::kServicesKey) + "\\" + name;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

void add_service_with_pid_file(const char* name, const std::string& pid_file) {
  add_service_entry(name, "PidFile", pid_file);
}

// A service entry whose pid file names no process: a stopped SQL Server.
void add_stopped_sqlserver() {
  add_service_with_pid_file("MSSQLSERVER", jmb_test::scratch_dir() + "/no-such.pid");
}

using SleepWait = SleepRecorder;

TEST_F(SleepWait, StoppedServiceIsAskedAgainEveryIntervalUpToTheCount) {
  add_stopped_sqlserver();
  coll_test::LogMark log;
  jut::set_env("COLL_MSSQL_RETRY_CNT", "2");
  EXPECT_EQ(wait_for_sqlserver_service("MSSQLSERVER"), 0u);
  EXPECT_EQ(g_sleeps, (std::vector<int>{60, 60}));
  std::string text = log.Text();
  EXPECT_NE(text.find("waiting for 'MSSQLSERVER' service to start from '1' minutes....."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("waiting for 'MSSQLSERVER' service to start from '2' minutes....."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Sql Server Service 'MSSQLSERVER' is not running. Please contact "
                      "administrator."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("There is no service entry"), std::string::npos) << "it has one: " << text;
}

TEST_F(SleepWait, IntervalOfNoMinutesWaitsOneMinute) {
  add_stopped_sqlserver();
  for (const char* interval : {"0", "-3"}) {
    g_sleeps.clear();
    jut::set_env("COLL_MSSQL_RETRY_CNT", "1");
    jut::set_env("COLL_MSSQL_RETRY_INTERVAL", interval);
    EXPECT_EQ(wait_for_sqlserver_service("MSSQLSERVER"), 0u);
    EXPECT_EQ(g_sleeps, std::vector<int>{60}) << interval;
  }
}

// No entry at all, as an instance made with the dialogs has: the wait's lines stay as they are,
// and one line says what is missing, in which store and where it goes.
TEST_F(SleepWait, ServiceWithoutAnEntryIsExplainedOnceWithTheStore) {
  coll_test::LogMark log;
  jut::set_env("COLL_MSSQL_RETRY_CNT", "2");
  EXPECT_EQ(wait_for_sqlserver_service("MSSQLSERVER"), 0u);
  std::string text = log.Text();
  EXPECT_EQ(
      jmb_test::count_of(text, "Error in check_service_status:OpenServiceA() Error Code: 1060"), 3)
      << text;
  EXPECT_EQ(jmb_test::count_of(text, "waiting for 'MSSQLSERVER' service to start from '"), 2)
      << text;
  EXPECT_EQ(jmb_test::count_of(text, "There is no service entry 'MSSQLSERVER' in the settings "
                                     "store " + jmb_test::scratch_dir() + "/registry/registry.db"),
            1)
      << text;
  for (const char* where : {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER",
                            "JSV_SERVER_SERVICE", "OTHERHOSTS"})
    EXPECT_NE(text.find(where), std::string::npos) << where << ": " << text;
}

// An entry whose pid file cannot be read, as an OTHERHOSTS entry before its pid file is
// written: the wait's lines name no file, so the first look names it and why, once.
TEST_F(SleepWait, PidFileThatCannotBeReadIsNamedOnce) {
  add_stopped_sqlserver();
  coll_test::LogMark log;
  jut::set_env("COLL_MSSQL_RETRY_CNT", "2");
  EXPECT_EQ(wait_for_sqlserver_service("MSSQLSERVER"), 0u);
  std::string text = log.Text();
  EXPECT_EQ(jmb_test::count_of(text, "The service entry 'MSSQLSERVER' names the pid file " +
                                         jmb_test::scratch_dir() +
                                         "/no-such.pid, which cannot be read: No such file or "
                                         "directory"),
            1)
      << text;
  EXPECT_EQ(text.find("There is no service entry"), std::string::npos) << text;
}

// A hardened host's /proc (hidepid=2) hides the server, which runs under its own account, from
// the collector's account: the wait says once that it cannot see it and why. The collector's
// account here is root without the right to look at every process (CAP_SYS_PTRACE and root's
// group dropped), in a mount namespace of a child's own whose /proc is mounted so; the server
// is a process of uid 65534 whose name is the test's own. Without that mount the same
// collector finds it.
TEST_F(SleepWait, AProcMountThatHidesOtherAccountsIsSaidOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting /proc needs root";
  const std::string name = "jsvhid" + std::to_string(getpid() % 100000);
  // Where the server's account can reach its program.
  char place[] = "/tmp/jsvhidXXXXXX";
  ASSERT_NE(mkdtemp(place), nullptr);
  const std::string program = std::string(place) + "/" + name;
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{place};
  ASSERT_EQ(system(("chmod 0755 " + std::string(place) + " && cp /bin/sleep '" + program +
                    "' && chmod 0755 '" + program + "'").c_str()),
            0);
  pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(120);
    execl(program.c_str(), name.c_str(), "120", static_cast<char*>(nullptr));
    _exit(121);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{server};
  add_service_entry("HIDDENSQL", "ProcessName", name);
  // Seen as the host has /proc.
  for (int tries = 0; tries < 600 && check_service_status("HIDDENSQL") != server; ++tries)
    usleep(100000);
  ASSERT_EQ(check_service_status("HIDDENSQL"), server);

  coll_test::LogMark log;
  jut::set_env("COLL_MSSQL_RETRY_CNT", "2");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", 0, "hidepid=2") != 0)
      _exit(77);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (syscall(SYS_capget, &header, caps) != 0) _exit(78);
    caps[0].effective &= ~(1u << CAP_SYS_PTRACE);
    // Out of root's group too, which sees every process of a mount without gid=.
    if (setgroups(0, nullptr) != 0 || setgid(65533) != 0 ||
        syscall(SYS_capset, &header, caps) != 0)
      _exit(78);
    _exit(wait_for_sqlserver_service("HIDDENSQL") == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no /proc of its own can be mounted here";
  const std::string text = log.Text();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << text;
  EXPECT_EQ(jmb_test::count_of(text, "The collector cannot see the process of the service entry "
                                     "'HIDDENSQL' while it runs under another account: /proc is "
                                     "mounted with hidepid=invisible, and root, uid 0 may not see "
                                     "another account's processes: mount /proc with the option "
                                     "gid= of a group and give root, uid 0 that group"),
            1)
      << text;
}

// The entry made while the collector waits (the page's commands run after its start): the
// next look finds the process and the wait ends.
void add_running_sqlserver_on_sleep(int seconds) {
  record_sleep(seconds);
  std::string pid_file = jmb_test::scratch_dir() + "/running.pid";
  jmb_test::write_file(pid_file, std::to_string(getpid()) + "\n");
  add_service_with_pid_file("OTHERHOSTS", pid_file);
}

TEST_F(SleepWait, EntryMadeDuringTheWaitEndsIt) {
  coll_test::LogMark log;
  coll_detail::set_sleep_seam(add_running_sqlserver_on_sleep);
  EXPECT_EQ(wait_for_sqlserver_service("OTHERHOSTS"), static_cast<DWORD>(getpid()));
  std::string text = log.Text();
  EXPECT_EQ(g_sleeps, std::vector<int>{60});
  EXPECT_EQ(jmb_test::count_of(text, "There is no service entry 'OTHERHOSTS'"), 1) << text;
  EXPECT_NE(text.find(" 'OTHERHOSTS' service is running"), std::string::npos) << text;
}

void record_sleep_in_child(int seconds) { std::fprintf(stderr, "slept %d\n", seconds); }

void start_collector_with_two_retries() {
  coll_detail::set_sleep_seam(record_sleep_in_child);
  jut::set_env("COLL_MSSQL_RETRY_CNT", "2");
  jut::set_env("COLL_OUT", jmb_test::make_dir("death-out"));
  console_mode = 1;
  char program[] = "jsvcoll";
  char* argv[] = {program, nullptr};
  coll_main(1, argv);
}

TEST(SleepWaitDeathTest, StartUpEndsWithExitCodeOneWhenTheServiceNeverRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  add_stopped_sqlserver();
  EXPECT_EXIT(start_collector_with_two_retries(), ::testing::ExitedWithCode(1),
              "slept 60\n.*from '1' minutes.*slept 60\n.*from '2' minutes.*is not running");
}

// ---------------------------------------------------------------------------------------------
// Readiness

class Readiness : public SleepRecorder {
 protected:
  void SetUp() override {
    SleepRecorder::SetUp();
    start_ = static_cast<time_t>(win::process_start_time(static_cast<DWORD>(getpid())) / 10000000);
    path_ = jmb_test::scratch_dir() + "/ERRORLOG";
    win::bind_event_log("Application", path_);
  }
  void TearDown() override {
    win::bind_event_log("Application", "");
    SleepRecorder::TearDown();
  }
  std::string Line(time_t offset, const std::string& text) const {
    return Instance::ErrorLogLine(start_ + offset, text);
  }
  void Write(const std::vector<std::string>& lines, bool utf16) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    if (!utf16) {
      jmb_test::write_file(path_, text);
      return;
    }
    std::string wide = "\xFF\xFE";
    for (char c : text) wide += std::string{c, '\0'};
    jmb_test::write_file(path_, wide);
  }
  int Ready() {
    return wait_for_sqlserver_ready(nullptr, "Application", 1, static_cast<DWORD>(getpid()));
  }

  time_t start_ = 0;
  std::string path_;
};

constexpr const char* kReady =
    "SQL Server is now ready for client connections. This is an informational message; no user "
    "action is required.";

TEST_F(Readiness, ReadyLineSinceTheServerStartedCounts) {
  for (bool utf16 : {false, true}) {
    SCOPED_TRACE(utf16 ? "UTF-16LE" : "UTF-8");
    coll_test::LogMark log;
    Write({Line(-3600, kReady), Line(0, "Server      Microsoft SQL Server"), Line(1, kReady),
           "    a line without a time stamp", Line(2, "Login succeeded")},
          utf16);
    EXPECT_EQ(Ready(), 1);
    EXPECT_NE(log.Text().find("SQL Server is ready to accept client connection"),
              std::string::npos);
    EXPECT_TRUE(g_sleeps.empty());
  }
}

TEST_F(Readiness, ReadyLineOfAnEarlierRunNeverCounts) {
  for (bool utf16 : {false, true}) {
    SCOPED_TRACE(utf16 ? "UTF-16LE" : "UTF-8");
    coll_test::LogMark log;
    Write({Line(-60, kReady), Line(0, "Server      Microsoft SQL Server"),
           Line(1, "Starting up database 'master'.")},
          utf16);
    EXPECT_EQ(Ready(), 0);
    EXPECT_NE(log.Text().find("SQL Server is Not Ready to accept connection"), std::string::npos);
  }
}

TEST_F(Readiness, NoLogFileIsReadyAfterThirtySeconds) {
  win::bind_event_log("Application", path_ + ".missing");
  coll_test::LogMark log;
  EXPECT_EQ(Ready(), 1);
  EXPECT_EQ(g_sleeps, std::vector<int>{30});
  std::string text = log.Text();
  EXPECT_NE(text.find("Event log opened failed with Error Code: 2, Error Message: The system "
                      "cannot find the file specified."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Can't open event Log. Hence exiting"), std::string::npos) << text;
}

TEST_F(Readiness, RecordLongerThanTheBufferIsReadAfterDoubling) {
  std::string long_ready = Line(1, kReady) + " " + std::string(9000, 'x');
  Write({Line(0, "Server      Microsoft SQL Server"), long_ready}, false);
  EXPECT_EQ(Ready(), 1);
  // 4096, then 8192, then 16384 bytes: two doublings.
  EXPECT_EQ(coll_detail::last_event_buffer_size(), 16384u);
}

time_t g_clock = 0;
time_t fixed_clock() { return g_clock; }

TEST_F(Readiness, ServerUpForMoreThanHalfAnHourIsReadyUnread) {
  win::bind_event_log("Application", path_ + ".missing");
  g_clock = start_ + 1801;
  coll_detail::set_clock_seam(fixed_clock);
  coll_test::LogMark log;
  EXPECT_EQ(Ready(), 1);
  std::string text = log.Text();
  EXPECT_NE(text.find("Time exceed 30 minutes.Assuming SQL Server is ready to accept conenction"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Event log opened failed"), std::string::npos) << "the log is not opened";
  EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(Readiness, VanishedServerProcessIsTakenAsReadyAfterThirtySeconds) {
  pid_t child = jmb_test::ended_process_pid();
  ASSERT_GT(child, 0);
  coll_test::LogMark log;
  EXPECT_EQ(wait_for_sqlserver_ready(nullptr, "Application", 1, static_cast<DWORD>(child)), 1);
  EXPECT_EQ(g_sleeps, std::vector<int>{30});
  std::string text = log.Text();
  EXPECT_NE(text.find("Process opened failed with Error Code: 87,Error Message: The parameter is "
                      "incorrect."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Error in opeining process with ID:" + std::to_string(child)),
            std::string::npos)
      << text;
}

// The wait logs its minutes and asks again after each; here the server says it is ready
// during the first sleep.
std::string g_ready_log_path;
std::string g_ready_line;
void become_ready_while_sleeping(int seconds) {
  g_sleeps.push_back(seconds);
  jmb_test::write_file(g_ready_log_path, g_ready_line + "\r\n");
}

TEST_F(Readiness, WaitAsksAgainEveryMinute) {
  Write({Line(0, "Starting up database 'master'.")}, false);
  g_ready_log_path = path_;
  g_ready_line = Line(1, kReady);
  coll_detail::set_sleep_seam(become_ready_while_sleeping);
  coll_test::LogMark log;
  coll_test::SettingsGuard guard;
  env_vars.errorlog = str_dup(path_.c_str());
  wait_until_sqlserver_ready("MSSQLSERVER", static_cast<DWORD>(getpid()));
  EXPECT_EQ(g_sleeps, std::vector<int>{60});
  EXPECT_NE(log.Text().find("Waiting for 'MSSQLSERVER' to accept client connection from '1' "
                            "minutes....."),
            std::string::npos);
}

}  // namespace
