// The service host: installed names, the state published through the pid lock and the notify
// socket, one service per name, and the control signals taken by the signal thread.
#include "service_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "jut.h"
#include "scratch.h"
#include "services.h"
#include "signal_thread.h"
#include "sync_event.h"

namespace {

TEST(ServiceHost, NumberedNameReadsTheServiceNumberAsADecimal) {
  const struct {
    const char* value;  // null: unset
    const char* expected;
  } cases[] = {
      {nullptr, "JSVCOLL0"}, {"", "JSVCOLL0"},   {"1", "JSVCOLL1"},  {" 12 ", "JSVCOLL12"},
      {"x1", "JSVCOLL0"},    {"1x", "JSVCOLL0"}, {"-1", "JSVCOLL0"}, {"99999999999", "JSVCOLL0"},
  };
  for (const auto& c : cases) {
    if (c.value == nullptr)
      jut::unset_env("COLL_SERVICENUMBER");
    else
      jut::set_env("COLL_SERVICENUMBER", c.value);
    EXPECT_EQ(win::numbered_service_name("JSVCOLL"), c.expected) << (c.value ? c.value : "unset");
  }
  jut::unset_env("COLL_SERVICENUMBER");
}

SERVICE_STATUS status_of(DWORD state, DWORD hint = 0, DWORD exit_code = 0, DWORD specific = 0) {
  return SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, state, 0, exit_code, specific, 0, hint};
}

TEST(ServiceHost, NotifyTextOfEachState) {
  const struct {
    SERVICE_STATUS status;
    const char* text;
  } cases[] = {
      {status_of(SERVICE_START_PENDING, 5000),
       "STATUS=start pending\nEXTEND_TIMEOUT_USEC=5000000\n"},
      {status_of(SERVICE_RUNNING), "STATUS=running\nREADY=1\n"},
      {status_of(SERVICE_PAUSE_PENDING, 1000),
       "STATUS=pause pending\nEXTEND_TIMEOUT_USEC=1000000\n"},
      {status_of(SERVICE_PAUSED), "STATUS=paused\n"},
      {status_of(SERVICE_STOP_PENDING, 15000),
       "STATUS=stop pending\nSTOPPING=1\nEXTEND_TIMEOUT_USEC=15000000\n"},
      {status_of(SERVICE_STOPPED), "STATUS=stopped\n"},
      {status_of(SERVICE_STOPPED, 0, 1056), "STATUS=stopped (exit code 1056)\n"},
      {status_of(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 1003),
       "STATUS=stopped (exit code 1066, service code 1003)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(win::service_notify_text(c.status), c.text);
}

// Only the process systemd started for the unit is its main process: the variables are
// inherited by every process below it.
TEST(ServiceHost, OnlyTheProcessSystemdStartedIsAUnitsMainProcess) {
  const std::string own = std::to_string(getpid());
  struct Case {
    const char* what;
    const char* invocation;  // nullptr: unset
    std::string main_pid;    // "-": unset
    bool main;
  } cases[] = {
      {"started by systemd", "0123456789abcdef0123456789abcdef", own, true},
      {"below the main process of a unit", "0123456789abcdef0123456789abcdef",
       std::to_string(getppid()), false},
      {"no unit's", nullptr, "-", false},
      {"a unit's pid without its invocation", nullptr, own, false},
      {"an empty invocation", "", own, false},
      {"a pid with more after it", "0123456789abcdef0123456789abcdef", own + "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.invocation != nullptr) jut::set_env("INVOCATION_ID", c.invocation);
    else jut::unset_env("INVOCATION_ID");
    if (c.main_pid != "-") jut::set_env("SYSTEMD_EXEC_PID", c.main_pid);
    else jut::unset_env("SYSTEMD_EXEC_PID");
    EXPECT_EQ(win::runs_as_unit_main_process(), c.main);
  }
  jut::unset_env("INVOCATION_ID");
  jut::unset_env("SYSTEMD_EXEC_PID");
}

void no_control(DWORD) {}

DWORD published_state(const std::string& name, DWORD* pid = nullptr) {
  DWORD state = 0;
  DWORD owner = 0;
  win::read_service_pid_file(win::service_pid_path(name), &state, &owner);
  if (pid != nullptr) *pid = owner;
  return state;
}

TEST(ServiceHost, RegistrationHoldsTheLockAndEveryReportIsPublished) {
  std::string socket_path = jmb_test::scratch_dir() + "/notify";
  int receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  jut::set_env("NOTIFY_SOCKET", socket_path);

  win::set_installed_service_name("jmbtestsrv", "JSVTEST7");
  SERVICE_STATUS_HANDLE handle = nullptr;
  ASSERT_EQ(RegisterServiceCtrlHandlerA("JMBTESTSRV", no_control, &handle), ERROR_SUCCESS);
  DWORD pid = 0;
  EXPECT_EQ(published_state("JSVTEST7"), SERVICE_START_PENDING);
  SERVICE_STATUS_HANDLE second = nullptr;
  EXPECT_EQ(RegisterServiceCtrlHandlerA("jmbtestsrv", no_control, &second),
            win::ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_EQ(second, nullptr);

  SERVICE_STATUS running = status_of(SERVICE_RUNNING);
  ASSERT_EQ(SetServiceStatus(handle, &running), ERROR_SUCCESS);
  EXPECT_EQ(published_state("JSVTEST7", &pid), SERVICE_RUNNING);
  EXPECT_EQ(pid, static_cast<DWORD>(getpid()));
  char datagram[256] = {};
  ASSERT_GT(recv(receiver, datagram, sizeof datagram - 1, MSG_DONTWAIT), 0);
  EXPECT_STREQ(datagram, "STATUS=running\nREADY=1\n");

  SERVICE_STATUS bad = status_of(9);
  EXPECT_EQ(SetServiceStatus(handle, &bad), ERROR_INVALID_PARAMETER);
  SERVICE_STATUS stopped = status_of(SERVICE_STOPPED);
  ASSERT_EQ(SetServiceStatus(handle, &stopped), ERROR_SUCCESS);
  EXPECT_EQ(published_state("JSVTEST7"), SERVICE_STOPPED);
  EXPECT_NE(access(win::service_pid_path("JSVTEST7").c_str(), F_OK), 0);
  EXPECT_EQ(SetServiceStatus(handle, &running), ERROR_INVALID_HANDLE) << "stopped is final";
  jut::unset_env("NOTIFY_SOCKET");
  close(receiver);
}

// Child processes of the death tests: the control signals are blocked and taken by the
// signal thread.
void handler_exits(int sig) { _exit(40 + sig % 10); }

void take_signal_then_wait(int sig, win::SignalHandler handler) {
  win::take_control_signals();
  if (handler != nullptr) win::thread_signal(sig, handler);
  kill(getpid(), sig);
  sleep(5);
  _exit(7);  // the signal did nothing
}

TEST(SignalThreadDeathTest, HandlerRunsOnTheSignalThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(take_signal_then_wait(SIGUSR1, handler_exits),
              ::testing::ExitedWithCode(40 + SIGUSR1 % 10), "");
}

TEST(SignalThreadDeathTest, WithoutAHandlerAnInterruptEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(take_signal_then_wait(SIGINT, nullptr), ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EXIT(take_signal_then_wait(SIGTERM, SIG_DFL), ::testing::KilledBySignal(SIGTERM), "");
}

TEST(SignalThreadDeathTest, ServiceControlsAreIgnoredWithoutAService) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(take_signal_then_wait(SIGUSR2, nullptr), ::testing::ExitedWithCode(7), "");
}

TEST(SignalThread, OnlyControlSignalsTakeHandlers) {
  EXPECT_EQ(win::thread_signal(SIGHUP, SIG_IGN), SIG_ERR);
  EXPECT_EQ(win::thread_signal(SIGUSR1, SIG_IGN), SIG_IGN);
}

TEST(SyncEvent, WaitsUntilSetOrTimedOut) {
  win::Event manual(true, false);
  EXPECT_EQ(manual.Wait(10), WAIT_TIMEOUT);
  manual.Set();
  EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(manual.Wait(INFINITE), WAIT_OBJECT_0) << "a manual event stays set";
  win::Event automatic(false, true);
  EXPECT_EQ(automatic.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(automatic.Wait(10), WAIT_TIMEOUT) << "an automatic event is cleared by a wait";
}

}  // namespace
