// Service status over the service stand-in, and the small system services.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "jmbsvc.h"
#include "jmbutil.h"
#include "jut.h"
#include "scratch.h"
#include "service_entry.h"
#include "service_lock.h"
#include "services.h"
#include "winreg.h"

namespace {

// A service entry in the settings store, with optional text values.
void add_service(const std::string& name, const std::string& process_name = "",
                 const std::string& pid_file = "", const std::string& image = "") {
  jmb_test::add_service_entry(name, pid_file, process_name, image);
}

// A child process, killed and reaped at the end of the test.
class Child {
 public:
  // Starts argv; with wait_ready, waits for the line "ready" on its standard output.
  Child(std::vector<std::string> args, bool wait_ready) {
    int out = -1;
    pid_ = jmb_test::spawn_reading_output(std::move(args), &out);
    EXPECT_GT(pid_, 0);
    if (out < 0) return;
    if (wait_ready) {
      FILE* in = fdopen(out, "r");
      char line[64] = {};
      EXPECT_NE(std::fgets(line, sizeof line, in), nullptr);
      EXPECT_STREQ(line, "ready\n");
      std::fclose(in);
    } else {
      close(out);
    }
  }
  ~Child() { Kill(); }
  pid_t pid() const { return pid_; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Waits (at most 5 s) until the process shows the name in /proc, as exec takes a moment.
void wait_for_name(pid_t pid, const std::string& name) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!win::process_alive(static_cast<DWORD>(pid), name) &&
         std::chrono::steady_clock::now() < until) {
    usleep(10000);
  }
}

std::string unique(const std::string& base) { return base + std::to_string(getpid()); }

TEST(ServiceStatus, OwnServiceRunsWhileItHoldsItsPidFile) {
  std::string name = unique("JSVCOLL");
  add_service(name);
  EXPECT_EQ(check_service_status(name.c_str()), 0);
  {
    Child holder({jmb_test::bin_path("jmb_svc_holder"), name}, true);
    EXPECT_EQ(check_service_status(name.c_str()), holder.pid());
    // A second process cannot become the same service.
    win::ServicePidLock second(name);
    EXPECT_EQ(second.Acquire(), win::ERROR_SERVICE_ALREADY_RUNNING);
    holder.Kill();
  }
  // The crashed service left its pid file behind; unlocked, it reads as stopped.
  struct stat st{};
  EXPECT_EQ(stat(win::service_pid_path(name).c_str(), &st), 0);
  EXPECT_EQ(check_service_status(name.c_str()), 0);
}

TEST(ServiceStatus, UnlockedPidFileOfALiveProcessIsStopped) {
  std::string name = unique("JSVAGENT");
  add_service(name);
  Child other({"/bin/sleep", "30"}, false);
  mkdir(win::service_run_dir().c_str(), 0755);
  jmb_test::write_file(win::service_pid_path(name), std::to_string(other.pid()) + "\n4\n");
  EXPECT_EQ(check_service_status(name.c_str()), 0);
}

TEST(ServiceStatus, PausedAndRestartedInProcess) {
  std::string name = unique("JSVPAUSE");
  add_service(name);
  win::ServicePidLock lock(name);
  ASSERT_EQ(lock.Acquire(), ERROR_SUCCESS);
  EXPECT_EQ(check_service_status(name.c_str()), getpid());
  ASSERT_EQ(lock.SetState(SERVICE_PAUSED), ERROR_SUCCESS);
  verbose_switch = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(check_service_status(name.c_str()), 0);
  std::string err = testing::internal::GetCapturedStderr();
  verbose_switch = 0;
  EXPECT_NE(err.find("QueryServiceStatusEx() returned service_status: 7"), std::string::npos) << err;
  lock.Release();
  struct stat st{};
  EXPECT_NE(stat(win::service_pid_path(name).c_str(), &st), 0);
  ASSERT_EQ(lock.Acquire(), ERROR_SUCCESS);
  EXPECT_EQ(check_service_status(name.c_str()), getpid());
}

TEST(ServiceStatus, UnknownServiceLogsOpenServiceError) {
  const struct {
    std::string name;
  } cases[] = {{unique("NOSUCHSVC")}, {"../../etc/passwd"}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_service_status(c.name.c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error in check_service_status:OpenServiceA() Error Code: 1060"),
              std::string::npos)
        << err;
  }
}

TEST(ServiceStatus, StoppedServiceIsQuietUnlessVerbose) {
  std::string name = unique("JSVSTOP");
  add_service(name);
  testing::internal::CaptureStderr();
  EXPECT_EQ(check_service_status(name.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  verbose_switch = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(check_service_status(name.c_str()), 0);
  std::string err = testing::internal::GetCapturedStderr();
  verbose_switch = 0;
  EXPECT_NE(err.find("QueryServiceStatusEx() returned service_status: 1"), std::string::npos);
}

TEST(ServiceStatus, ForeignServiceByProcessNameOrPidFile) {
  // A copy of sleep under a name no other process carries stands in for the server.
  std::string dir = jmb_test::make_dir("foreign");
  std::string program = "sqsv" + std::to_string(getpid() % 100000);
  std::string copy = dir + "/" + program;
  ASSERT_EQ(system(("cp /bin/sleep " + copy).c_str()), 0);
  std::string by_name = unique("MSSQLNAME");
  std::string by_file = unique("MSSQLFILE");
  std::string pid_file = dir + "/server.pid";
  add_service(by_name, program, "", copy);
  add_service(by_file, program, pid_file, copy);
  EXPECT_EQ(check_service_status(by_name.c_str()), 0);
  EXPECT_EQ(check_service_status(by_file.c_str()), 0);
  {
    Child server({copy, "30"}, false);
    wait_for_name(server.pid(), program);
    jmb_test::write_file(pid_file, std::to_string(server.pid()) + "\n");
    EXPECT_EQ(check_service_status(by_name.c_str()), server.pid());
    EXPECT_EQ(check_service_status(by_file.c_str()), server.pid());
    // A pid file naming a process of another name (a reused pid) does not count.
    jmb_test::write_file(pid_file, std::to_string(getpid()) + "\n");
    EXPECT_EQ(check_service_status(by_file.c_str()), 0);
  }
  EXPECT_EQ(check_service_status(by_name.c_str()), 0);
  // Nor does a process of the same name that runs another program, found by its name or named
  // by the pid file.
  std::string impostor = jmb_test::make_dir("impostor") + "/" + program;
  ASSERT_EQ(system(("cp /bin/sleep " + impostor).c_str()), 0);
  Child other({impostor, "30"}, false);
  wait_for_name(other.pid(), program);
  jmb_test::write_file(pid_file, std::to_string(other.pid()) + "\n");
  EXPECT_EQ(check_service_status(by_name.c_str()), 0);
  EXPECT_EQ(check_service_status(by_file.c_str()), 0);
}

// The pid file is a name given by hand: one that is a FIFO nobody writes to is no pid file,
// said at once (the collector asks for the status while it waits for the server), with or
// without a process name.
TEST(ServiceStatus, APidFileThatIsAFifoIsNotWaitedOn) {
  jmb_test::IdleFifo fifo(jmb_test::make_dir("fifo_pid") + "/server.pid");
  const std::string plain = unique("MSSQLFIFO");
  const std::string named = unique("MSSQLFIFONAMED");
  add_service(plain, "", fifo.path());
  add_service(named, "sqlservr", fifo.path(), "/opt/mssql/bin/sqlservr");
  EXPECT_EQ(check_service_status(plain.c_str()), 0);
  EXPECT_EQ(check_service_status(named.c_str()), 0);
  EXPECT_FALSE(fifo.Released()) << "the pid file's FIFO was opened and waited on";
}

// An entry made by hand for an earlier build names the server's process alone, so that any
// local user's process of that name passes for the server: the check says so once per entry,
// in a W line that names the entry and what it lacks. An entry with the program or the account
// says nothing.
TEST(ServiceStatus, AnEntryThatComparesTheProcessNameAloneIsSaidOnce) {
  const std::string bare = unique("MSSQLBARE");
  const std::string full = unique("MSSQLFULL");
  add_service(bare, "sqsvbare");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(win::kServicesKey) + "\\" + bare).c_str(),
                          0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueA(key, "ImagePath"), ERROR_SUCCESS);  // as an earlier build made it
  RegCloseKey(key);
  add_service(full, "sqsvbare", "", "/opt/mssql/bin/sqlservr");
  const std::string dir = jmb_test::make_dir("name_alone");
  env_vars.out = dir.c_str();
  ASSERT_NE(open_output_file("svc.out"), nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(check_service_status(bare.c_str()), 0);
    EXPECT_EQ(check_service_status(full.c_str()), 0);
  }
  fflush(output_file());
  const std::string said = jmb_test::read_file(output_file_path());
  close_output_file();
  env_vars.out = nullptr;
  EXPECT_EQ(jmb_test::count_of(said, "CML1531W"), 1) << said;
  EXPECT_NE(said.find("Service <" + bare + "> is found by its process name sqsvbare alone"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find(full), std::string::npos) << said;
}

TEST(ServiceManager, RemoteMachineIsRefused) {
  SC_HANDLE scm = nullptr;
  EXPECT_EQ(OpenSCManagerA("\\\\elsewhere-host", nullptr, SC_MANAGER_CONNECT, &scm),
            ERROR_BAD_NETPATH);
  EXPECT_EQ(scm, nullptr);
  EXPECT_EQ(OpenSCManagerA("", nullptr, SC_MANAGER_CONNECT, &scm), ERROR_SUCCESS);
  CloseServiceHandle(scm);
}

TEST(SmallServices, DumpTextLines) {
  const struct {
    std::string data;
    std::string out;
    int count;
  } cases[] = {
      {std::string(200, 'a'),
       std::string(78, 'a') + "|\n" + std::string(78, 'a') + "|\n" + std::string(44, 'a') + "|\n",
       200},
      {std::string("a\0b\nc\t\t d\x01\x02\0e", 13), "a~b\\c  d.e|\n", 10},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    int n = dump_text(c.data.data(), static_cast<int>(c.data.size()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(n, c.count);
  }
}

TEST(SmallServices, ShellCaptureJoinsLines) {
  std::string dir = jmb_test::make_dir("shell");
  std::string saved = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  char* out = run_shell_capture("printf 'one  \\n\\n  two\\t\\nthree'; echo err >&2");
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "one   two three");
  mem_free(out, __FILE__, __LINE__, "out");
  out = run_shell_capture("seq 1 3000");
  ASSERT_NE(out, nullptr);
  std::string text = out;
  mem_free(out, __FILE__, __LINE__, "out");
  EXPECT_TRUE(text.rfind("1 2 3 ", 0) == 0);
  EXPECT_TRUE(text.size() < 4094 && text.substr(text.size() - 4) == " 500") << text.size();
  EXPECT_EQ(jmb_test::run_command("ls -A " + dir), "");

  // A service blocks its control signals in every thread: the command must not inherit that.
  sigset_t control, before;
  sigemptyset(&control);
  sigaddset(&control, SIGTERM);
  sigaddset(&control, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &control, &before);
  out = run_shell_capture("grep SigBlk /proc/self/status");
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "SigBlk:\t0000000000000000");
  mem_free(out, __FILE__, __LINE__, "out");
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

TEST(SmallServices, RegistryLookUps) {
  std::string key = "SOFTWARE\\Ostrel\\Test" + std::to_string(getpid());
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &h, nullptr),
            ERROR_SUCCESS);
  auto set = [h](const char* name, const std::string& text) {
    RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
  };
  set("Home", "/opt/jmb");
  set("Version", "jsv");
  DWORD number = 42;
  RegSetValueExA(h, "Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
  for (const char* sub : {"90", "120", "abc"}) {
    HKEY s = nullptr;
    RegCreateKeyExA(h, ("Instances\\" + std::string(sub)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &s, nullptr);
    RegCloseKey(s);
  }
  HKEY empty = nullptr;
  RegCreateKeyExA(h, "Empty", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &empty, nullptr);
  RegCloseKey(empty);
  RegCloseKey(h);

  char buf[8];
  EXPECT_EQ(reg_find_value(key.c_str(), "HOME", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/opt/jm");
  std::string text;
  EXPECT_EQ(reg_find_value(key.c_str(), "port", &text), 0);
  EXPECT_EQ(text, "42");
  testing::internal::CaptureStderr();
  EXPECT_EQ(reg_find_value("SOFTWARE\\Nowhere", "x", buf, sizeof buf), -1);
  EXPECT_EQ(reg_max_subkey_number("SOFTWARE\\Nowhere", "x"), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error open key: SOFTWARE\\Nowhere"), std::string::npos);

  // Names given as literals are compared without being written to.
  char version[16] = "unset";
  RegValueEntry entries[] = {{"home", nullptr, 0, 0},
                             {"Version", version, 0, sizeof version},
                             {"Missing", nullptr, 0, 0}};
  EXPECT_EQ(reg_find_values(key.c_str(), entries, 3), 2);
  EXPECT_STREQ(entries[0].name, "home");
  ASSERT_NE(entries[0].text, nullptr);
  EXPECT_STREQ(entries[0].text, "/opt/jmb");
  mem_free(entries[0].text, __FILE__, __LINE__, "text");
  EXPECT_STREQ(version, "jsv");
  EXPECT_EQ(entries[2].found, 0);

  EXPECT_EQ(reg_max_subkey_number(key.c_str(), "Instances"), 120);
  EXPECT_EQ(reg_max_subkey_number(key.c_str(), "Empty"), 100);
}

TEST(SmallServices, BuiltInChecks) {
  EXPECT_EQ(block_matches_table(nullptr), 1);
  EXPECT_EQ(block_matches_table(builtin_table()), 0);
  unsigned char copy[256];
  std::memcpy(copy, builtin_table(), 256);
  copy[255] ^= 1;
  EXPECT_NE(block_matches_table(copy), 0);

  jut::unset_env("cv");
  EXPECT_EQ(check_cv_token(1), 1);
  jut::set_env("cv", "other");
  EXPECT_EQ(check_cv_token(1), 2);
  EXPECT_EQ(check_cv_token(0), 0);
  EXPECT_EQ(std::string(builtin_cv_token()).size(), 96u);
  EXPECT_EQ(check_cv_token(1), 0);
  EXPECT_EQ(jut::get_env("cv").value_or("x"), "");
}

TEST(SmallServices, SleepsWait) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sleep_ms(120), 0);
  EXPECT_EQ(sleep_seconds(0), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
}

}  // namespace
