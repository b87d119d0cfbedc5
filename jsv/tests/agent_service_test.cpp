// The agent program as a service under an init system: its states through the pid file and
// the notify socket, pause and continue, the stop with a sample waiting for the collector, and
// a second agent of the instance.
#include <sys/stat.h>

#include <fstream>

#include "agent_fixture.h"
#include "notify_socket.h"

namespace {

using jsv_test::AgentProgramTest;
using jsv_test::json_lines;
using jmb_test::NotifySocket;
using jsv_test::TestProcess;
using jsv_test::wait_until;

std::string notify_path(const char* name) { return jmb_test::scratch_dir() + "/" + name; }

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// No sanitizer report and no crash in the program's output.
void expect_quiet(const std::string& output) {
  EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
  EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
}

class AgentService : public AgentProgramTest {
 protected:
  // jafq sampling a table in a process of its own, its output in a file.
  std::unique_ptr<TestProcess> StartJafq(const std::string& table, const std::string& name) {
    auto p = std::make_unique<TestProcess>(
        jmb_test::bin_path("jafq"), std::vector<std::string>{"sample", table, "--format", "json"},
        dir_ + "/" + name, std::vector<std::string>{"COLL_SERVERID=" + instance_});
    EXPECT_TRUE(p->started());
    return p;
  }
  std::string Socket() const {
    return std::string(getenv("JMB_RUN_DIR")) + "/jaf-" + instance_ + "/agent.sock";
  }
};

TEST_F(AgentService, ReportsEachStatePausesRequestsAndStopsCleanly) {
  StartCollector();
  NotifySocket notify(notify_path("n1.sock"));
  StartAgent({"-Hkey", key_}, {"NOTIFY_SOCKET=" + notify.path()});
  ASSERT_TRUE(notify.WaitFor("READY=1")) << notify.Received() << agent_->Output();
  ASSERT_EQ(notify.datagrams().size(), 3u) << notify.Received();
  EXPECT_EQ(notify.datagrams()[0], "STATUS=start pending\nEXTEND_TIMEOUT_USEC=5000000\n");
  EXPECT_EQ(notify.datagrams()[1], "STATUS=start pending\nEXTEND_TIMEOUT_USEC=1000000\n");
  EXPECT_EQ(notify.datagrams()[2], "STATUS=running\nREADY=1\n");
  DWORD pid = 0;
  EXPECT_EQ(ServiceState(&pid), SERVICE_RUNNING);
  EXPECT_EQ(pid, static_cast<DWORD>(agent_->pid()));
  ASSERT_TRUE(WaitAnswering()) << agent_->Output();
  auto info = json_lines(Jafq("info --format json"));
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].get("node")->text, instance_ + ":dbhost1:MSS");

  agent_->Signal(SIGUSR1);
  ASSERT_TRUE(notify.WaitFor("STATUS=paused")) << notify.Received();
  EXPECT_EQ(notify.datagrams()[3], "STATUS=pause pending\nEXTEND_TIMEOUT_USEC=1000000\n");
  EXPECT_EQ(ServiceState(), SERVICE_PAUSED);
  auto held = StartJafq("JSVDBD", "held.out");
  agent_->Signal(SIGUSR1);  // pause while paused: nothing reported
  EXPECT_EQ(held->WaitExit(2), -1) << "answered while paused: " << held->Output();

  agent_->Signal(SIGUSR2);
  ASSERT_TRUE(notify.WaitFor("STATUS=running")) << notify.Received();
  EXPECT_EQ(notify.datagrams().size(), 7u) << notify.Received();
  EXPECT_EQ(notify.datagrams()[5], "STATUS=continue pending\nEXTEND_TIMEOUT_USEC=1000000\n");
  EXPECT_EQ(held->WaitExit(60), 0);
  EXPECT_EQ(json_lines(held->Output()).size(), 3u) << held->Output();
  agent_->Signal(SIGUSR2);  // continue while running: nothing reported

  agent_->Signal(SIGTERM);
  ASSERT_TRUE(notify.WaitFor("STATUS=stopped")) << notify.Received();
  EXPECT_EQ(agent_->WaitExit(15), 0) << agent_->Output();
  ASSERT_EQ(notify.datagrams().size(), 9u) << notify.Received();
  EXPECT_EQ(notify.datagrams()[7], "STATUS=stop pending\nSTOPPING=1\nEXTEND_TIMEOUT_USEC=15000000\n");
  EXPECT_EQ(notify.datagrams()[8], "STATUS=stopped\n");
  expect_quiet(agent_->Output());
  agent_.reset();
  std::string log = jmb_test::read_file(MessageFile());
  EXPECT_NE(log.rfind("AVQ5005I"), std::string::npos) << log;
  EXPECT_EQ(log.find('\n', log.rfind("AVQ5005I")), log.size() - 1) << "not the last line: " << log;
  EXPECT_FALSE(file_exists(Socket()));
  EXPECT_FALSE(file_exists(win::service_pid_path("JSVAGENT3")));
  EXPECT_EQ(ServiceState(), SERVICE_STOPPED);
  StopCollector();
  EXPECT_EQ(ShmObjects(), std::vector<std::string>{});
}

// A stop while a sample waits the whole WAIT_TIMEOUT for a collector that never answers.
struct StopCase {
  const char* name;
  bool service;
  bool paused;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopWithASampleWaiting : public AgentService,
                               public testing::WithParamInterface<StopCase> {};

TEST_P(StopWithASampleWaiting, EndsWithinTheStopHint) {
  const StopCase& c = GetParam();
  std::string scenario = dir_ + "/silent";
  jmb_test::write_file(scenario, "JSVDBD silent\n");
  StartCollector(scenario);
  NotifySocket notify(notify_path("n2.sock"));
  if (c.service)
    StartAgent({"-Hkey", key_}, {"NOTIFY_SOCKET=" + notify.path()});
  else
    StartAgent({"-console", "-hkey", key_});
  ASSERT_TRUE(WaitAnswering()) << agent_->Output();
  auto waiting = StartJafq("JSVDBD", "waiting.out");
  ASSERT_TRUE(wait_until([&] { return peer_->Output().find("silent JSVDBD") != std::string::npos; }))
      << peer_->Output();
  if (c.paused) {
    agent_->Signal(SIGUSR1);
    ASSERT_TRUE(notify.WaitFor("STATUS=paused")) << notify.Received();
  }
  auto start = std::chrono::steady_clock::now();
  agent_->Signal(SIGTERM);
  EXPECT_EQ(agent_->WaitExit(15), 0) << agent_->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  expect_quiet(agent_->Output());
  agent_.reset();
  EXPECT_EQ(waiting->WaitExit(30), 0) << "jafq got no end line: " << waiting->Output();
  EXPECT_EQ(waiting->Output(), "") << "the failed exchange gives no rows";
  std::string log = jmb_test::read_file(MessageFile());
  EXPECT_NE(log.rfind("AVQ5005I"), std::string::npos) << log;
}

const StopCase kStopCases[] = {
    {"Console", false, false},
    {"Service", true, false},
    {"ServicePaused", true, true},
};
INSTANTIATE_TEST_SUITE_P(Modes, StopWithASampleWaiting, testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A second agent of the service's number, of this instance or of another one given the same
// number, says who holds it, on standard error and in its message file; the first answers on.
TEST_F(AgentService, ASecondAgentOfTheServiceNumberIsRefusedAndTheFirstAnswersOn) {
  StartCollector();
  NotifySocket notify(notify_path("n3.sock"));
  // A "-console" after the key is not read: a service all the same.
  StartAgent({"-hkey", key_, "-console"}, {"NOTIFY_SOCKET=" + notify.path()});
  ASSERT_TRUE(notify.WaitFor("READY=1")) << notify.Received();
  ASSERT_TRUE(WaitAnswering()) << agent_->Output();
  const std::string other = instance_ + "B";
  import_instance(other, out_dir_, 3);
  const std::string pid = std::to_string(agent_->pid());
  const struct {
    std::string key, message_file, line;
  } cases[] = {
      {key_, out_dir_ + "/dbhost1_sv_" + instance_ + "_agt.out",
       "another agent of this instance runs, pid " + pid},
      {"JSV\\610\\" + other, out_dir_ + "/dbhost1_sv_" + other + "_agt.out",
       "JSVAGENT3 is taken by the instance " + instance_ +
           ", whose agent runs as that service, pid " + pid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    TestProcess second(jmb_test::bin_path("jsvagent"), {"-Hkey", c.key}, dir_ + "/second.out", {},
                       dir_);
    EXPECT_EQ(second.WaitExit(30), 1) << second.Output();
    EXPECT_NE(second.Output().find(c.line), std::string::npos) << second.Output();
    EXPECT_NE(jmb_test::read_file(c.message_file).find(c.line), std::string::npos)
        << jmb_test::read_file(c.message_file);
  }
  DWORD held = 0;
  EXPECT_EQ(ServiceState(&held), SERVICE_RUNNING);
  EXPECT_EQ(held, static_cast<DWORD>(agent_->pid()));
  EXPECT_EQ(json_lines(Jafq("sample JSVDBD --format json")).size(), 3u);
}

TEST_F(AgentService, AServiceWhoseSocketIsTakenReportsStoppedAndExitsNonZero) {
  StartCollector();
  StartAgent({"-console", "-hkey", key_});
  ASSERT_TRUE(WaitAnswering()) << agent_->Output();
  NotifySocket notify(notify_path("n4.sock"));
  // The service's pid lock is free (the first agent runs in the foreground); the instance's
  // socket is not.
  TestProcess service(jmb_test::bin_path("jsvagent"), {"-Hkey", key_}, dir_ + "/service.out",
                      {"NOTIFY_SOCKET=" + notify.path()}, dir_);
  ASSERT_TRUE(notify.WaitFor("STATUS=stopped")) << notify.Received() << service.Output();
  EXPECT_NE(notify.datagrams().back().find("exit code 1066, service code 1"), std::string::npos)
      << notify.Received();
  EXPECT_EQ(service.WaitExit(30), 1) << service.Output();
  EXPECT_FALSE(file_exists(win::service_pid_path("JSVAGENT3")));
  EXPECT_EQ(json_lines(Jafq("sample JSVDBD --format json")).size(), 3u);
}

}  // namespace
