// The restart of a service collector after a lost link, run as systemd runs the installed unit
// jsvcoll@.service (unit_runner): its main process with the environment systemd gives one,
// every process it starts stopped when it ends (the unit's control group), its Restart=,
// RestartSec= and start limit as the installed unit's text says, and a systemctl on PATH that
// refuses the unit's account as systemd does. The server stops: the collector's unit starts it
// again; the new collector finds the server still away and waits for it without a further
// restart, and collects once it is back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "instance_fixture.h"
#include "jmbcomm.h"
#include "recorded_server.h"
#include "scratch.h"

namespace {

using namespace std::chrono_literals;
using coll_test::contains;
using coll_test::Instance;
using coll_test::InstanceOptions;
using coll_test::read_text_file;

// BEAT reads the server at every pass on the connection kept open, so that a lost link is met
// without a request; ALIVE answers the test as its agent.
const char kProcesses[] =
    "process collector;\ntype local;\ninterval 2;\ncontinuous YES;\nsleep 1;\n"
    "process evx;\ntype local;\ninterval 1;\nend;\n";
const char kCursors[] =
    "cursor BEAT;\nINSERT INTO beat (alive) VALUES (:INT!alive);\ninsert_select select 1 as alive;\n"
    "cursor ALIVE;\nINSERT INTO alive (alive) VALUES (:INT!alive);\n"
    "insert_select select 1 as alive;\ndemand;\nend;\n";

// systemctl as systemd answers an account without the right to manage units (polkit's
// org.freedesktop.systemd1.manage-units, which Debian's policy grants no service): units are
// read, a change of one refused. Each call is noted in `calls`.
std::string refusing_systemctl(const std::string& unit, const std::string& calls) {
  return "#!/bin/sh\necho \"$*\" >> '" + calls + "'\n"
         "case $1 in\n"
         "  cat) [ \"$2\" = '" + unit + "' ] && { echo '# /etc/systemd/system/jsvcoll@.service'; "
         "exit 0; }\n"
         "       echo \"No files found for $2.\" >&2; exit 1 ;;\n"
         // The unit's control group is the caller's own, as inside the unit.
         "  show) sed -n '1s/^[^:]*:[^:]*://p' /proc/$$/cgroup; exit 0 ;;\n"
         "esac\n"
         "verb= unit=\nfor word in \"$@\"; do\n"
         "  case $word in -*) ;; *) [ -z \"$verb\" ] && verb=$word || unit=$word ;; esac\ndone\n"
         "echo \"Failed to $verb $unit: Interactive authentication required.\" >&2\nexit 1\n";
}

// The record's lines that match, each one's first group.
std::vector<std::string> matches(const std::string& record, const std::string& pattern) {
  std::vector<std::string> found;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(record.begin(), record.end(), re);
       it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1].str());
  return found;
}

int32_t first_int(const curs_list* answer) {
  int32_t v = 0;
  if (answer != nullptr && answer->numrow > 0) std::memcpy(&v, answer->data, sizeof v);
  return v;
}

// The collector's unit as the installation writes it; "" when it could not be written.
std::string installed_unit() {
  static const std::string unit = [] {
    std::string prefix = jmb_test::make_dir("opt");
    int status = 0;
    std::string said = jmb_test::run_command(
        std::string("'") + JMB_CMAKE_COMMAND + "' -DJMB_UNITS_DIR='" + JMB_SOURCE_DIR +
            "/ctl/service' -DCMAKE_INSTALL_PREFIX='" + prefix + "' -P '" + JMB_SOURCE_DIR +
            "/cmake/install_units.cmake' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << said;
    return status == 0 ? prefix + "/lib/systemd/system/jsvcoll@.service" : "";
  }();
  return unit;
}

// The instance's collector run as its installed unit runs it, each step in the record; stopped
// as the unit is when the test ends, whatever happened.
class Unit {
 public:
  Unit(Instance& instance, const coll_test::Env& env, const std::string& record)
      : process_(instance.Start({"-hkey", instance.key_path()}, env,
                                {jmb_test::bin_path("unit_runner"), "--unit", installed_unit(),
                                 "--record", record, "--notify",
                                 jmb_test::socket_path("notify"), "--"})) {}
  ~Unit() {
    process_->Signal(SIGTERM);
    process_->WaitExit(120s);
  }
  coll_test::CollectorProcess* operator->() const { return process_.get(); }

 private:
  std::unique_ptr<coll_test::CollectorProcess> process_;
};

TEST(CollectorUnitRestart, ALostLinkEndsTheCollectorForItsUnitToStartItAgain) {
  ASSERT_NE(installed_unit(), "");
  InstanceOptions options;
  options.server_id = tds_recorded::own_loopback_address();
  Instance instance(options);
  auto serve = [&](int port) {
    std::vector<std::string> more = {"--address", options.server_id};
    if (port > 0) more.insert(more.end(), {"--port", std::to_string(port)});
    return std::make_unique<tds_recorded::RecordedServer>(tds_recorded::ServerOptions{
        std::string(JMB_TDS_FIXTURES) + "/faults.tds", options.password, 600, more});
  };
  auto server = serve(0);
  ASSERT_TRUE(server->ok()) << server->Errors();
  const int port = server->port();
  instance.SetSetting("COLL_PORT", std::to_string(port));
  instance.SetSetting("COLL_LOGON", "sa");
  instance.SetSetting("JSV_ODBC_DRIVER", "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so");
  instance.SetSetting("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
  instance.SetSetting("COLL_NUMOUTBAK", "2");
  instance.SetSetting("COLL_SERVICENUMBER", "1");
  instance.AddService("JSVCOLL1");
  std::string own = instance.home() + "/" + options.server_id + "_jsv";
  Instance::WriteFile(own + "proc.ctl", kProcesses);
  Instance::WriteFile(own + "coll.ctl", kCursors);
  std::string tools = jmb_test::make_dir("systemctl");
  std::string calls = tools + "/calls";
  jmb_test::write_file(tools + "/systemctl",
                       refusing_systemctl("jsvcoll@" + options.server_id + ".service", calls));
  ASSERT_EQ(chmod((tools + "/systemctl").c_str(), 0755), 0);
  std::string record = jmb_test::make_dir("unit") + "/record";
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

  Unit unit(instance, {{"PATH", tools + ":" + path}}, record);
  std::string log = instance.message_file();
  std::string backup = log.substr(0, log.size() - 1) + "1";
  auto all = [&] {
    return "--- record\n" + read_text_file(record) + "--- messages\n" + read_text_file(backup) +
           read_text_file(log) + "--- systemctl\n" + read_text_file(calls) + "--- output\n" +
           unit->Stderr();
  };
  ASSERT_TRUE(unit->WaitForText(log, "Start collecting.", coll_test::kStartBound)) << all();
  std::vector<std::string> mains = matches(read_text_file(record), "start [0-9]+ pid ([0-9]+)\n");
  ASSERT_EQ(mains.size(), 1u) << all();

  coll_test::AgentSide agent(options.server_id, 60);
  ASSERT_NE(agent.anchor(), nullptr);
  EXPECT_EQ(first_int(agent.Get("ALIVE")), 1) << agent.Error() << all();

  // The server stops: the collector's next read meets the lost link, and the collector ends
  // with a failure, for its unit to start it again after its pause.
  EXPECT_EQ(server->Stop(), 0);
  server.reset();
  ASSERT_TRUE(unit->WaitForText(record, "ended " + mains[0] + " ", coll_test::kStartBound))
      << all();
  ASSERT_TRUE(unit->WaitForText(record, "start 2 pid ", coll_test::kStartBound)) << all();
  std::string ran = read_text_file(record);
  EXPECT_TRUE(contains(ran, "ended " + mains[0] + " status 1\n")) << all();
  EXPECT_TRUE(contains(ran, "restart after ")) << all();
  // The new collector may not have moved the old one's messages to the backup yet.
  std::string said = read_text_file(backup) + read_text_file(log);
  EXPECT_TRUE(contains(said, "Restarting collector")) << all();
  EXPECT_TRUE(contains(said, "it ends with status 1, for its unit to start it again")) << all();
  mains = matches(ran, "start [0-9]+ pid ([0-9]+)\n");
  ASSERT_EQ(mains.size(), 2u) << all();

  // The new collector meets the server away and tries again at its passes; the server comes
  // back on its port, and the collector answers with its rows.
  auto deadline = std::chrono::steady_clock::now() + coll_test::kStartBound;
  auto tried = [&] {
    std::string text = read_text_file(log);
    return contains(text, "process " + mains[1] + ",") && contains(text, "MSU0425E");
  };
  while (!tried() && std::chrono::steady_clock::now() < deadline && !unit->exited())
    std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(tried()) << all();
  server = serve(port);
  ASSERT_TRUE(server->ok()) << server->Errors();
  int32_t alive = 0;
  deadline = std::chrono::steady_clock::now() + coll_test::kStartBound;
  while (alive != 1 && std::chrono::steady_clock::now() < deadline && !unit->exited()) {
    alive = first_int(agent.Get("ALIVE"));
    if (alive != 1) std::this_thread::sleep_for(1s);
  }
  EXPECT_EQ(alive, 1) << agent.Error() << all();
  // One restart for the whole outage, by the unit alone: nothing asked systemctl for one.
  EXPECT_EQ(matches(read_text_file(record), "start [0-9]+ pid ([0-9]+)\n").size(), 2u) << all();
  EXPECT_FALSE(contains(read_text_file(calls), "restart")) << all();
}

// A collector that fails at once (another collector of the instance holds its number) is
// started again after each pause until the unit's start limit, and then left failed.
TEST(CollectorUnitRestart, ACollectorThatFailsAtOnceIsLeftFailed) {
  ASSERT_NE(installed_unit(), "");
  std::smatch burst;
  std::string unit_text = read_text_file(installed_unit());
  ASSERT_TRUE(std::regex_search(unit_text, burst, std::regex("\nStartLimitBurst=([0-9]+)\n")))
      << unit_text;
  InstanceOptions options;
  options.server_id = jmb_test::unique_id("UNF");
  Instance instance(options);
  instance.SetSetting("COLL_SERVICENUMBER", "1");
  instance.AddService("JSVCOLL1");
  std::string own = instance.home() + "/" + options.server_id + "_jsv";
  Instance::WriteFile(own + "proc.ctl", "process collector;\ntype local;\ninterval 600;\nend;\n");
  Instance::WriteFile(own + "coll.ctl", kCursors);
  auto holder = instance.Start({"-hkey", instance.key_path()});
  ASSERT_TRUE(holder->WaitForText(instance.message_file(), "Start collecting.",
                                  coll_test::kStartBound))
      << read_text_file(instance.message_file()) << holder->Stderr();

  std::string record = jmb_test::make_dir("unit") + "/record";
  Unit unit(instance, {}, record);
  ASSERT_TRUE(unit->WaitForText(record, "done ", 300s)) << read_text_file(record);
  std::string ran = read_text_file(record);
  EXPECT_TRUE(contains(ran, "\ndone start-limit-hit\n")) << ran;
  EXPECT_EQ(std::to_string(matches(ran, "start [0-9]+ pid ([0-9]+)\n").size()), burst[1].str())
      << ran;
  EXPECT_EQ(matches(ran, "ended [0-9]+ (status [1-9][0-9]*)\n").size(),
            matches(ran, "start [0-9]+ pid ([0-9]+)\n").size())
      << ran;
  // Each said why, where the unit's output goes (the journal).
  EXPECT_EQ(std::to_string(jmb_test::count_of(unit->Stderr(), std::to_string(holder->pid()))),
            burst[1].str())
      << unit->Stderr();
  EXPECT_FALSE(holder->exited());
  holder->Signal(SIGTERM);
  EXPECT_TRUE(holder->WaitExit(coll_test::kEndBound));
}

}  // namespace
