// The collector as a service, whole, on the instance fixture: its state through the pid lock
// and the notify socket, pause and continue, the stop, and a second collector of its number.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "instance_fixture.h"
#include "jmbsvc.h"
#include "notify_socket.h"
#include "services.h"

namespace {

using namespace std::chrono_literals;
using coll_test::Instance;
using coll_test::read_text_file;
using jmb_test::NotifySocket;

constexpr auto kStartBound = 90s;
constexpr auto kStateBound = 30s;

// The state that the pid lock of the service publishes.
DWORD service_state(const std::string& name) {
  DWORD state = 0;
  DWORD pid = 0;
  win::read_service_pid_file(win::service_pid_path(name), &state, &pid);
  return state;
}

bool wait_for_state(const std::string& name, DWORD state) {
  auto deadline = std::chrono::steady_clock::now() + kStateBound;
  while (service_state(name) != state) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The instance installed as the service JSVCOLL1.
void install_service_one(Instance* instance) {
  instance->SetSetting("COLL_SERVICENUMBER", "1");
  instance->AddService("JSVCOLL1");
}

// The service started by its init system, running once it starts collecting.
std::unique_ptr<coll_test::CollectorProcess> start_service(Instance* instance) {
  auto collector = instance->Start({"-hkey", instance->key_path()});
  EXPECT_TRUE(collector->WaitForText(instance->message_file(), "Start collecting.", kStartBound))
      << collector->Stderr();
  return collector;
}

TEST(CollectorService, PublishesItsStatesAndStopsOnTerm) {
  Instance instance;
  install_service_one(&instance);
  NotifySocket notify(instance.root() + "/notify.sock");
  // After "-hkey" the "-console" is not seen: a service.
  auto collector = instance.Start({"-hkey", instance.key_path(), "-console"},
                                  {{"NOTIFY_SOCKET", instance.root() + "/notify.sock"}});
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << collector->Stderr();
  EXPECT_EQ(check_service_status("JSVCOLL1"), collector->pid());

  notify.Received();  // the socket is read as the init system reads it, as it goes
  collector->Signal(SIGUSR1);
  ASSERT_TRUE(wait_for_state("JSVCOLL1", SERVICE_PAUSED));
  notify.Received();
  collector->Signal(SIGUSR1);  // pause while paused: said again, nothing else
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(service_state("JSVCOLL1"), SERVICE_PAUSED);
  collector->Signal(SIGUSR2);
  ASSERT_TRUE(wait_for_state("JSVCOLL1", SERVICE_RUNNING));
  EXPECT_EQ(check_service_status("JSVCOLL1"), collector->pid());

  // A stop while paused: the held worker never runs again; the service stops all the same.
  notify.Received();
  collector->Signal(SIGUSR1);
  ASSERT_TRUE(wait_for_state("JSVCOLL1", SERVICE_PAUSED));
  notify.Received();
  auto stop_sent = std::chrono::steady_clock::now();
  collector->Signal(SIGTERM);
  ASSERT_TRUE(collector->WaitExit(kStateBound));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - stop_sent);
  EXPECT_EQ(collector->exit_status(), 0);
  EXPECT_LT(took, kStateBound);
  EXPECT_EQ(check_service_status("JSVCOLL1"), 0);
  EXPECT_NE(access(win::service_pid_path("JSVCOLL1").c_str(), F_OK), 0) << "the pid file is gone";

  std::string datagrams = notify.Received();
  for (const char* part :
       {"STATUS=start pending\nEXTEND_TIMEOUT_USEC=5000000\n|", "STATUS=running\nREADY=1\n|",
        "STATUS=paused\n|", "STATUS=stop pending\nSTOPPING=1\nEXTEND_TIMEOUT_USEC=15000000\n|",
        "STATUS=stopped\n|"}) {
    EXPECT_NE(datagrams.find(part), std::string::npos) << part << "\n" << datagrams;
  }
}

TEST(CollectorService, RunningStopsOnTermAfterItsWorkerEnded) {
  Instance instance;
  install_service_one(&instance);
  auto collector = start_service(&instance);
  collector->Signal(SIGTERM);
  ASSERT_TRUE(collector->WaitExit(kStateBound));
  EXPECT_EQ(collector->exit_status(), 0);
  EXPECT_TRUE(collector->WaitForText(instance.message_file(), "Collector ended", 0s))
      << read_text_file(instance.message_file());
  EXPECT_EQ(service_state("JSVCOLL1"), SERVICE_STOPPED);
}

// A second collector of the instance, as a service of its number or in the foreground, says
// who runs and ends; the running service and its message file go on.
TEST(CollectorService, SecondCollectorOfTheNumberIsRefused) {
  Instance instance;
  install_service_one(&instance);
  auto first = start_service(&instance);
  const std::string line =
      "another collector of this instance runs, pid " + std::to_string(first->pid());
  auto second = instance.Start({"-hkey", instance.key_path()});
  ASSERT_TRUE(second->WaitExit(kStartBound));
  EXPECT_EQ(second->exit_status(), 1);
  EXPECT_NE(second->Stderr().find(line), std::string::npos) << second->Stderr();
  auto console = instance.StartConsole();
  ASSERT_TRUE(console->WaitExit(kStartBound));
  EXPECT_EQ(console->exit_status(), 1);
  EXPECT_NE(console->Stderr().find(line), std::string::npos) << console->Stderr();
  std::string log = read_text_file(instance.message_file());
  EXPECT_NE(log.find("Start collecting."), std::string::npos) << log;
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_FALSE(first->WaitExit(0ms));
  EXPECT_EQ(check_service_status("JSVCOLL1"), first->pid());
  first->Signal(SIGTERM);
  ASSERT_TRUE(first->WaitExit(kStateBound));
  EXPECT_EQ(first->exit_status(), 0);
  // The running collector's own lines of its end come after the refusals, never over them.
  log = read_text_file(instance.message_file());
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_GT(log.find("Collector ended"), log.rfind(line)) << log;
}

}  // namespace
