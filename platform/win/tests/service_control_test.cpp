// The service calls that change services: a stop reaches only the process that holds the
// service's pid lock, and entries are made and removed whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "scratch.h"
#include "service_peer.h"
#include "services.h"
#include "winreg.h"

namespace {

class ServiceControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS, &manager), ERROR_SUCCESS);
  }
  void TearDown() override { CloseServiceHandle(manager); }

  // Makes the service's entry; extra text values name a service that is not ours.
  void make(const std::string& name, const char* value = nullptr, const std::string& text = "") {
    SC_HANDLE made = nullptr;
    ASSERT_EQ(CreateServiceA(manager, name.c_str(), ("The " + name).c_str(), SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                             "/opt/jmb/bin/jsvcoll -Hkey x", nullptr, nullptr, nullptr, nullptr,
                             nullptr, &made),
              ERROR_SUCCESS);
    CloseServiceHandle(made);
    if (value) {
      HKEY key = nullptr;
      ASSERT_EQ(
          RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(win::kServicesKey) + "\\" + name).c_str(),
                        0, KEY_ALL_ACCESS, &key),
          ERROR_SUCCESS);
      RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>(text.size() + 1));
      RegCloseKey(key);
    }
  }

  LONG stop(const std::string& name, SERVICE_STATUS* status) {
    SC_HANDLE service = nullptr;
    LONG rc = OpenServiceA(manager, name.c_str(), SERVICE_STOP, &service);
    if (rc != ERROR_SUCCESS) return rc;
    rc = ControlService(service, SERVICE_CONTROL_STOP, status);
    CloseServiceHandle(service);
    return rc;
  }

  SC_HANDLE manager = nullptr;
};

// A process of our own that is no service: it must never receive a stop.
class Bystander {
 public:
  Bystander() {
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ), 0);
  }
  ~Bystander() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool Alive() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST_F(ServiceControl, StopSignalsTheHolderOfThePidLock) {
  make("JSVCOLL7");
  jmb_test::ServicePeer peer("JSVCOLL7");
  ASSERT_TRUE(peer.Ready());
  SERVICE_STATUS status{};
  ASSERT_EQ(stop("JSVCOLL7", &status), ERROR_SUCCESS);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(status.dwCheckPoint, 0u);
  EXPECT_EQ(status.dwWaitHint, 0u);
  int signal = 0;
  ASSERT_TRUE(peer.Ended(30000, &signal));
  EXPECT_EQ(signal, SIGTERM);
  EXPECT_EQ(stop("JSVCOLL7", &status), win::ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
}

TEST_F(ServiceControl, APidFileWithoutItsLockIsNeverSignalled) {
  make("JSVAGENT7");
  Bystander other;
  mkdir(win::service_run_dir().c_str(), 0755);
  jmb_test::write_file(win::service_pid_path("JSVAGENT7"), std::to_string(other.Pid()) + "\n4\n");
  SERVICE_STATUS status{};
  EXPECT_EQ(stop("JSVAGENT7", &status), win::ERROR_SERVICE_NOT_ACTIVE);
  usleep(200000);
  EXPECT_TRUE(other.Alive());
}

TEST_F(ServiceControl, AServiceNotOursIsNotStopped) {
  Bystander other;
  std::string pid_file = jmb_test::scratch_dir() + "/other.pid";
  jmb_test::write_file(pid_file, std::to_string(other.Pid()) + "\n");
  make("SQLBYPID", "PidFile", pid_file);
  make("SQLBYNAME", "ProcessName", "sleep");
  SERVICE_STATUS status{};
  EXPECT_EQ(stop("SQLBYPID", &status), win::ERROR_INVALID_SERVICE_CONTROL);
  EXPECT_EQ(stop("SQLBYNAME", &status), win::ERROR_INVALID_SERVICE_CONTROL);
  usleep(200000);
  EXPECT_TRUE(other.Alive());
  // Nor is any control but stop offered.
  SC_HANDLE service = nullptr;
  ASSERT_EQ(OpenServiceA(manager, "SQLBYPID", SERVICE_STOP, &service), ERROR_SUCCESS);
  EXPECT_EQ(ControlService(service, 2, &status), win::ERROR_INVALID_SERVICE_CONTROL);
  CloseServiceHandle(service);
}

// A program replaced since the process started (an upgrade) is still the entry's program.
// Another user's program may be hidden from this account: then the entry's account decides,
// and without one the process is not taken for the service.
TEST(ForeignProcess, AProgramReplacedOrHiddenFromThisAccount) {
  const std::string dir = jmb_test::make_dir("replaced");
  const std::string name = "sqrp" + std::to_string(getpid() % 100000);
  const std::string program = dir + "/" + name;
  ASSERT_EQ(system(("cp /bin/sleep " + program).c_str()), 0);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
  pid_t server = -1;
  ASSERT_EQ(posix_spawn(&server, argv[0], nullptr, nullptr, argv, environ), 0);
  const DWORD pid = static_cast<DWORD>(server);
  for (int i = 0; i < 600 && !win::process_alive(pid, name); ++i) usleep(50000);
  EXPECT_TRUE(win::process_is(pid, {name, program, ""}));
  ASSERT_EQ(system(("cp /bin/sleep " + program + ".new && mv " + program + ".new " + program)
                       .c_str()),
            0);
  EXPECT_TRUE(win::process_is(pid, {name, program, ""})) << "an upgraded program";
  EXPECT_FALSE(win::process_is(pid, {name, "/bin/sleep", ""})) << "another file";
  if (geteuid() == 0) {
    // Looked at from another account, whose right does not reach the program.
    pid_t looker = fork();
    if (looker == 0) {
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(9);
      int code = (win::process_is(pid, {name, program, "root"}) ? 0 : 1) |
                 (win::process_is(pid, {name, program, ""}) ? 2 : 0);
      _exit(code);
    }
    int status = -1;
    ASSERT_EQ(waitpid(looker, &status, 0), looker);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the account did not decide; 2: a hidden program "
                                         "counted without an account";
  }
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

TEST_F(ServiceControl, CreateWritesTheEntryOnceAndDeleteRemovesItWhole) {
  make("JSVAGENT8");
  const std::string path = std::string(win::kServicesKey) + "\\JSVAGENT8";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (path + "\\Parameters").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  char text[128];
  DWORD size = sizeof text, type = 0;
  ASSERT_EQ(
      RegQueryValueExA(key, "ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
      ERROR_SUCCESS);
  EXPECT_STREQ(text, "/opt/jmb/bin/jsvcoll -Hkey x");
  size = sizeof text;
  ASSERT_EQ(
      RegQueryValueExA(key, "DisplayName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
      ERROR_SUCCESS);
  EXPECT_STREQ(text, "The JSVAGENT8");
  DWORD number = 0;
  size = sizeof number;
  ASSERT_EQ(RegQueryValueExA(key, "Start", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(number, SERVICE_DEMAND_START);
  size = sizeof number;
  ASSERT_EQ(RegQueryValueExA(key, "Type", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, SERVICE_WIN32_OWN_PROCESS);
  RegCloseKey(key);

  SC_HANDLE again = nullptr;
  EXPECT_EQ(CreateServiceA(manager, "JSVAGENT8", "Other", SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                           "/other", nullptr, nullptr, nullptr, nullptr, nullptr, &again),
            win::ERROR_SERVICE_EXISTS);
  EXPECT_EQ(again, nullptr);
  for (const char* bad : {"", "..", "a/b", "a\\b"})
    EXPECT_EQ(CreateServiceA(manager, bad, "x", 0, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                             SERVICE_ERROR_NORMAL, "/x", nullptr, nullptr, nullptr, nullptr,
                             nullptr, &again),
              win::ERROR_INVALID_NAME)
        << bad;
  EXPECT_EQ(
      CreateServiceA(manager, "JSVNOIMAGE", "x", 0, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                     SERVICE_ERROR_NORMAL, "", nullptr, nullptr, nullptr, nullptr, nullptr, &again),
      ERROR_INVALID_PARAMETER);

  SC_HANDLE service = nullptr;
  ASSERT_EQ(OpenServiceA(manager, "JSVAGENT8", SERVICE_DELETE, &service), ERROR_SUCCESS);
  EXPECT_EQ(DeleteService(service), ERROR_SUCCESS);
  EXPECT_EQ(DeleteService(service), ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(service);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenServiceA(manager, "JSVAGENT8", SERVICE_DELETE, &service),
            ERROR_SERVICE_DOES_NOT_EXIST);
}

}  // namespace
