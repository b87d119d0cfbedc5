// The service calls that change services: a stop reaches only the process that holds the
// service's pid lock, and entries are made and removed whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "planted.h"
#include "scratch.h"
#include "service_lock.h"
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

// A service's pid file and the lock beside it stand in the run directory, which the instance's
// second account may write: a link, a FIFO or a second name of another file at either name is
// never written through nor waited on, by the service that takes its lock or by a query of its
// state.
TEST_F(ServiceControl, NamesPlantedInTheRunDirectoryAreNeitherWrittenThroughNorWaitedOn) {
  const std::string name = "JSVPLANT" + std::to_string(getpid());
  make(name);
  ASSERT_EQ(system(("mkdir -p '" + win::service_run_dir() + "'").c_str()), 0);
  const std::string pid_file = win::service_pid_path(name);
  for (const std::string& at : {pid_file, win::service_run_dir() + "/" + name + ".lock"}) {
    for (const auto& kind : jmb_test::kPlantedKinds) {
      SCOPED_TRACE(at + " " + kind.what);
      jmb_test::PlantedName planted(at, kind.kind);
      SC_HANDLE service = nullptr;
      ASSERT_EQ(OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS, &service), ERROR_SUCCESS);
      SERVICE_STATUS_PROCESS status{};
      EXPECT_EQ(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, &status), ERROR_SUCCESS);
      EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
      {
        win::ServicePidLock lock(name);
        lock.Acquire();
        EXPECT_EQ(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, &status), ERROR_SUCCESS);
      }
      CloseServiceHandle(service);
      planted.ExpectOutsideKept();
    }
  }
}

// The services' directory itself, in a run directory that the instance's second account may
// write: a link there of another account is refused as one at the run directory is (it would
// choose where the locks go), and no directory a link leads to is given to the instance's
// group: a link to a directory of this account's would open it to the other account. The
// account's own link (root's here) is followed as it stands.
TEST_F(ServiceControl, ALinkAtTheServicesDirectoryNeverOpensWhatItLeadsTo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another account";
  const std::string svc = win::service_run_dir();
  const std::string name = "JSVLINKED" + std::to_string(getpid());
  ASSERT_EQ(setenv("COLL_SHARED_GROUP", "65530", 1), 0);
  struct Unset {
    ~Unset() { unsetenv("COLL_SHARED_GROUP"); }
  } unset;
  const struct {
    const char* what;
    uid_t owner;
    bool followed;
  } cases[] = {
      {"another account's link", 65534, false},
      {"the account's own link", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = jmb_test::make_dir("private" + std::to_string(&c - cases));
    ASSERT_EQ(chmod(target.c_str(), 0700), 0);
    ASSERT_EQ(system(("rm -rf '" + svc + "'").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), svc.c_str()), 0);
    ASSERT_EQ(lchown(svc.c_str(), c.owner, c.owner), 0);
    {
      win::ServicePidLock lock(name);
      LONG rc = lock.Acquire();
      EXPECT_EQ(rc == ERROR_SUCCESS, c.followed) << rc;
      if (!c.followed) {
        EXPECT_EQ(win::service_lock_problem(rc),
                  svc + " is a link of uid 65534, not of uid 0 or root");
      }
    }
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(access((target + "/" + name + ".lock").c_str(), F_OK) == 0, c.followed);
    unlink(svc.c_str());
  }
}

// A services' directory on a device that takes no pid lock (a small tmpfs over it, in a mount
// namespace of a child's own): filled, or mounted read-only. The lock is refused, and the reason
// given is the device's, not the account's rights.
TEST_F(ServiceControl, AServicesDirectoryOnADeviceThatTakesNothingIsSaidAsTheDeviceHasIt) {
  const std::string svc = win::service_run_dir();
  const std::string said = jmb_test::scratch_dir() + "/device_said";
  ASSERT_EQ(system(("mkdir -p '" + svc + "'").c_str()), 0);
  struct Case {
    const char* what;
    unsigned long flags;
    bool fill;
    std::string expected;
  };
  const Case cases[] = {
      {"full", 0, true,
       "8 the pid lock in " + svc + " cannot be made: No space left on device (error 8)"},
      {"read-only", MS_RDONLY, false, "31 " + svc + " cannot be written: Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", svc.c_str(), "tmpfs", c.flags, "size=16k,mode=0755") != 0)
        _exit(77);
      if (c.fill) {
        int fd = open((svc + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        char block[4096] = {};
        while (write(fd, block, sizeof block) == static_cast<ssize_t>(sizeof block)) {
        }
        close(fd);
      }
      win::ServicePidLock lock("JSVFULL" + std::to_string(getpid()));
      LONG rc = lock.Acquire();
      FILE* out = fopen(said.c_str(), "w");
      if (!out) _exit(3);
      fprintf(out, "%ld %s", static_cast<long>(rc), win::service_lock_problem(rc).c_str());
      fclose(out);
      _exit(rc == ERROR_SUCCESS ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
      GTEST_SKIP() << "no mount namespace of its own for this process";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << jmb_test::read_file(said);
    EXPECT_EQ(jmb_test::read_file(said), c.expected);
  }
}

// A process of our own that is no service: it must never receive a stop.
class Bystander {
 public:
  Bystander() {
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ), 0);
  }
  ~Bystander() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool Alive() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t Pid() const { return pid_; }
  // Waits at most `ms` for the process to end and reaps it: the signal that ended it, 0 for an
  // exit, -1 when it still runs.
  int EndedBy(int ms) {
    for (int waited = 0; pid_ > 0 && waited < ms; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      usleep(10000);
    }
    return -1;
  }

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

// A held pid lock whose pid counts in another pid namespace (a service of the host read from
// a container that shares the run directory, or the other way round), or whose process this
// namespace does not show, is a running service all the same, shown with the pid its holder
// wrote; a stop never signals that number here, whatever process of this namespace has it.
// Only a lock of this namespace whose process is gone (a child forked without exec of a
// service that ended) is a service that stops. A live holder of this namespace is stopped,
// whether it wrote its namespace or, of the build before, only its pid and state.
TEST_F(ServiceControl, AHeldLockWhosePidCountsElsewhereIsRunningAndNeverSignalled) {
  Bystander other;
  Bystander earlier_holder;
  Bystander holder;
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  struct stat ns{};
  ASSERT_EQ(stat("/proc/self/ns/pid", &ns), 0);
  const std::string here = std::to_string(ns.st_ino);
  const std::string elsewhere = std::to_string(ns.st_ino + 1);
  struct Case {
    const char* what;
    pid_t pid;
    std::string namespace_line;  // "" as the build before writes it
    DWORD state;
    Bystander* stopped;  // the process the stop ends; none: the stop is refused
  } cases[] = {
      {"a pid of another namespace that a process here has too", other.Pid(), elsewhere,
       SERVICE_RUNNING, nullptr},
      {"a pid of another namespace", gone, elsewhere, SERVICE_RUNNING, nullptr},
      {"a pid that no process here has, of a build that writes no namespace", gone, "",
       SERVICE_RUNNING, nullptr},
      {"a pid of this namespace whose process is gone", gone, here, SERVICE_STOP_PENDING,
       nullptr},
      {"a live holder of a build that writes no namespace", earlier_holder.Pid(), "",
       SERVICE_RUNNING, &earlier_holder},
      {"a live holder of this namespace", holder.Pid(), here, SERVICE_RUNNING, &holder},
  };
  mkdir(win::service_run_dir().c_str(), 0755);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "JSVCOLL" + std::to_string(70 + n++);
    make(name);
    const std::string path = win::service_pid_path(name);
    jmb_test::write_file(path, std::to_string(c.pid) + "\n4\n" +
                                   (c.namespace_line.empty() ? "" : c.namespace_line + "\n"));
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);

    SC_HANDLE service = nullptr;
    ASSERT_EQ(OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS, &service),
              ERROR_SUCCESS);
    SERVICE_STATUS_PROCESS status{};
    ASSERT_EQ(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, &status), ERROR_SUCCESS);
    CloseServiceHandle(service);
    EXPECT_EQ(status.dwCurrentState, c.state);
    EXPECT_EQ(status.dwProcessId, c.state == SERVICE_RUNNING ? static_cast<DWORD>(c.pid) : 0);
    SERVICE_STATUS stopped{};
    if (c.stopped != nullptr) {
      EXPECT_EQ(stop(name, &stopped), ERROR_SUCCESS);
      EXPECT_EQ(c.stopped->EndedBy(30000), SIGTERM);
    } else {
      EXPECT_EQ(stop(name, &stopped), win::ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    close(fd);
  }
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

// A process whose first thread ended while another runs on (ps: state Z, "Zsl") lives: it is
// alive, it is the entry's process by its name, program and account, and it is found by them;
// once its last thread ends it is gone.
TEST(ForeignProcess, AProcessLivesWhileAnyOfItsThreadsRuns) {
  const std::string name = "lead" + std::to_string(getpid() % 100000);
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, [](void*) -> void* { for (;;) pause(); }, nullptr) != 0)
      _exit(9);
    // The first thread alone ends, as the thread's exit call does: nothing of the test's
    // frames is unwound in the child.
    syscall(SYS_exit, 0);
  }
  ASSERT_GT(child, 0);
  const DWORD pid = static_cast<DWORD>(child);
  const std::string stat_path = "/proc/" + std::to_string(child) + "/stat";
  auto leader_state = [&] {
    std::string stat = jmb_test::read_file(stat_path);
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
  };
  for (int i = 0; i < 600 && leader_state() != 'Z'; ++i) usleep(50000);
  ASSERT_EQ(leader_state(), 'Z') << "the first thread did not end";
  EXPECT_TRUE(win::process_alive(pid, ""));
  EXPECT_TRUE(win::process_alive(pid, name));
  EXPECT_TRUE(win::process_is(pid, {name, self, account->pw_name}));
  EXPECT_EQ(win::find_process({name, self, account->pw_name}), pid);
  // Its other thread stopped (T): a stopped process lives all the same.
  kill(child, SIGSTOP);
  ASSERT_EQ(waitpid(child, nullptr, WUNTRACED), child);
  EXPECT_TRUE(win::process_alive(pid, name));
  // Every thread ended and the process not reaped yet: a zombie, gone.
  kill(child, SIGKILL);
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), nullptr, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(win::process_alive(pid, name));
  EXPECT_FALSE(win::process_is(pid, {name, self, account->pw_name}));
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(win::process_alive(pid, name));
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
