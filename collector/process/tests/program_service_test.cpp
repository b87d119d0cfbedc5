// The collector as a service, whole, on the instance fixture: its state through the pid lock
// and the notify socket, pause and continue, the stop wherever its worker stands (and one that
// cannot end it), and a second collector of its number.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "instance_fixture.h"
#include "jmbchan.h"
#include "jmbsvc.h"
#include "notify_socket.h"
#include "services.h"
#include "shared_memory.h"

namespace {

using namespace std::chrono_literals;
using coll_test::contains;
using coll_test::Instance;
using coll_test::InstanceOptions;
using coll_test::process_server_id;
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

// The exchange objects of the instance that are left.
std::vector<win::SharedObjectInfo> objects_left(const Instance& instance) {
  std::string prefix = exchange_prefix("JSV", instance.options().server_id.c_str());
  return win::list_shared_objects(prefix, exchange_object_suffixes());
}

std::string names_of(const std::vector<win::SharedObjectInfo>& objects) {
  std::string names;
  for (const auto& o : objects) names += o.name + (o.in_use ? " (in use) " : " ");
  return names;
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
  // Its end is made for it: said, and the exchange left.
  EXPECT_TRUE(contains(read_text_file(instance.message_file()), "Collector ended"));
  auto left = objects_left(instance);
  EXPECT_TRUE(left.empty()) << names_of(left);

  std::string datagrams = notify.Received();
  for (const char* part :
       {"STATUS=start pending\nEXTEND_TIMEOUT_USEC=5000000\n|", "STATUS=running\nREADY=1\n|",
        "STATUS=paused\n|", "STATUS=stop pending\nSTOPPING=1\nEXTEND_TIMEOUT_USEC=15000000\n|",
        "STATUS=stopped\n|"}) {
    EXPECT_NE(datagrams.find(part), std::string::npos) << part << "\n" << datagrams;
  }
}

// The stop waits for the worker, wherever it stands: serving (inside the request wait of its
// own default length, or inside a wait for a request of five minutes: in the exchange, or
// between its waits there), waiting for SQL Server's service, or for the server to take
// connections. The worker ends the collector in order ("Collector ended") and the last user of
// the exchange takes its objects with it; nothing is removed here before the look.
TEST(CollectorService, StopsOnTermOnceItsWorkerEndedWhereverItStood) {
  struct Case {
    const char* what;
    bool sqlserver_running;
    bool server_ready;
    const char* request_wait;  // COLL_WAIT_TIMEOUT; null: the default
    const char* processes;     // the instance's process file; null: the shipped one
    const char* reached;  // the message file says so once the worker stands there
  } cases[] = {
      {"collecting, its request wait the default", true, true, nullptr, nullptr,
       "Start collecting."},
      {"in a wait of five minutes in the exchange", true, true, "300",
       "process collector;\ntype local;\ninterval 600;\nsleep 1;\n"
       "process evx;\ntype local;\ninterval 1;\nend;\n",
       "Start collecting."},
      {"in a wait of five minutes for a request between its waits in the exchange", true, true,
       "1",
       "process collector;\ntype local;\ninterval 600;\nsleep 300;\n"
       "process evx;\ntype local;\ninterval 300;\nend;\n",
       "Start collecting."},
      {"waiting for SQL Server's service", false, false, "1", nullptr,
       "Checking 'MSSQLSERVER' service status."},
      {"waiting for the server to take connections", true, false, "1", nullptr,
       "SQL Server is Not Ready to accept connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstanceOptions options;
    options.sqlserver_running = c.sqlserver_running;
    options.server_ready = c.server_ready;
    Instance instance(options);
    install_service_one(&instance);
    if (c.request_wait == nullptr)
      instance.RemoveSetting("COLL_WAIT_TIMEOUT");
    else
      instance.SetSetting("COLL_WAIT_TIMEOUT", c.request_wait);
    if (c.processes != nullptr)
      Instance::WriteFile(instance.home() + "/" + instance.options().server_id + "_jsvproc.ctl",
                          c.processes);
    auto collector = instance.Start({"-hkey", instance.key_path()});
    ASSERT_TRUE(collector->WaitForText(instance.message_file(), c.reached, kStartBound))
        << collector->Stderr();
    // Past the first pass's turn of the collector: the worker waits for a request.
    if (c.processes != nullptr) std::this_thread::sleep_for(3s);
    EXPECT_FALSE(objects_left(instance).empty()) << "the collector uses the exchange";
    collector->Signal(SIGTERM);
    ASSERT_TRUE(collector->WaitExit(kStateBound)) << read_text_file(instance.message_file());
    EXPECT_EQ(collector->exit_status(), 0);
    std::string log = read_text_file(instance.message_file());
    EXPECT_TRUE(contains(log, "Collector ended")) << log;
    EXPECT_FALSE(contains(log, "its work did not end")) << log;
    EXPECT_EQ(service_state("JSVCOLL1"), SERVICE_STOPPED);
    auto left = objects_left(instance);
    EXPECT_TRUE(left.empty()) << names_of(left);
  }
}

// A worker that the stop cannot end within its bound (inside a logon that the server never
// answers, its time-out longer than the bound): the stop says so, takes the exchange with it
// all the same, and ends with a failure.
TEST(CollectorService, AStopThatCannotEndItsWorkerSaysSoAndFails) {
  InstanceOptions options;
  // The server id names the server: an address of the loopback network of this process's own.
  unsigned pid = static_cast<unsigned>(getpid());
  options.server_id = "127." + std::to_string(1 + ((pid >> 16) & 0x7f)) + "." +
                      std::to_string((pid >> 8) & 0xff) + "." + std::to_string(pid & 0xff);
  Instance instance(options);
  install_service_one(&instance);
  // A server that takes the connection and never says a word.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, options.server_id.c_str(), &address.sin_addr);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // A cursor that the collector runs as it starts collecting, so logs on at once.
  std::string own = instance.home() + "/" + options.server_id + "_jsv";
  Instance::WriteFile(own + "proc.ctl",
                      "process collector;\ntype local;\ninterval 60;\nsleep 1;\nend;\n");
  Instance::WriteFile(own + "coll.ctl",
                      "cursor SILENT;\nINSERT INTO silent (C) VALUES (:C^1);\n"
                      "insert_select SELECT 'x' AS C;\nend;\n");
  instance.SetSetting("COLL_PORT", std::to_string(ntohs(address.sin_port)));
  instance.SetSetting("COLL_DB_TIMEOUT", "300");
  instance.SetSetting("JSV_ODBC_DRIVER", "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so");
  instance.SetSetting("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");

  auto collector = instance.Start({"-hkey", instance.key_path()});
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << collector->Stderr();
  // The worker is inside its logon once the server has the connection.
  sockaddr_in peer{};
  socklen_t peer_length = sizeof peer;
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 60000), 1) << read_text_file(instance.message_file());
  int connection = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length);
  ASSERT_GE(connection, 0);
  collector->Signal(SIGTERM);
  ASSERT_TRUE(collector->WaitExit(60s)) << read_text_file(instance.message_file());
  EXPECT_EQ(collector->exit_status(), 1);
  std::string log = read_text_file(instance.message_file());
  EXPECT_TRUE(contains(log, "Collector ended; its work did not end within 25 seconds of the stop"))
      << log;
  EXPECT_EQ(service_state("JSVCOLL1"), SERVICE_STOPPED);
  auto left = objects_left(instance);
  EXPECT_TRUE(left.empty()) << names_of(left);
  close(connection);
  close(listener);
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

// A second instance given the number of the first by mistake: its collector says that the
// number is taken and by which instance, not that a collector of its own instance runs; the
// line goes to its own message file, and the first runs on untouched.
TEST(CollectorService, ANumberTakenByAnotherInstanceNamesThatInstance) {
  Instance instance;
  install_service_one(&instance);
  auto first = start_service(&instance);
  InstanceOptions options;
  options.server_id = process_server_id() + "B";
  Instance other(options);
  other.SetSetting("COLL_SERVICENUMBER", "1");
  auto second = other.Start({"-hkey", other.key_path()});
  ASSERT_TRUE(second->WaitExit(kStartBound));
  EXPECT_EQ(second->exit_status(), 1);
  const std::string line = "JSVCOLL1 is taken by the instance " + instance.options().server_id +
                           ", whose collector runs as that service, pid " +
                           std::to_string(first->pid());
  EXPECT_TRUE(contains(second->Stderr(), line)) << second->Stderr();
  EXPECT_FALSE(contains(second->Stderr(), "another collector of this instance"));
  EXPECT_TRUE(contains(read_text_file(other.message_file()), line));
  EXPECT_FALSE(contains(read_text_file(instance.message_file()), line));
  EXPECT_FALSE(first->WaitExit(0ms));
  EXPECT_EQ(check_service_status("JSVCOLL1"), first->pid());
  first->Signal(SIGTERM);
  ASSERT_TRUE(first->WaitExit(kStateBound));
  EXPECT_EQ(first->exit_status(), 0);
}

}  // namespace
