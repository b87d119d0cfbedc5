// Shared set-up of the agent program's whole-program tests: an instance key imported into the
// test's settings store with jmbreg, the collector played by exchange_peer on the demo's
// fixture rows, the agent started as a person starts it, and jafq to ask it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jmbchan.h"
#include "reader.h"
#include "scratch.h"
#include "services.h"
#include "test_process.h"

namespace jsv_test {

// The 33 tables in the loader's order.
inline const std::vector<std::string> kLoaderOrder = {
    "JSVSRVR",  "JSVSRVS",  "JSVSRVD",  "JSVDBS",   "JSVDBD",   "JSVDEVD",  "JSVLOCKS",
    "JSVLOCK",  "JSVPRCS",  "JSVPRCD",  "JSVPROBS", "JSVPROBD", "JSVSTATS", "JSVSTATD",
    "JSVSCFG",  "JSVSRVRE", "JSVSQL",   "JSVTBLD",  "JSVLOKSU", "JSVJOBD",  "JSVJOBS",
    "JSVSRVCD", "JSVFGRPD", "JSVLRTS",  "JSVWLGS",  "JSVRPOOL", "JSVDBMIR", "JSVMEMGR",
    "JSVLSDBD", "JSVLSERR", "JSVLSJBD", "JSVBTCHS", "JSVERROR"};

inline jaf::Objects json_lines(const std::string& text) {
  jaf::Objects out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string error;
    std::string line = text.substr(start, nl - start);
    EXPECT_TRUE(out.read(line, &error)) << line << ": " << error;
    start = nl + 1;
  }
  return out;
}

class AgentProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    instance_ = jmb_test::unique_id("INST");
    key_ = "JSV\\610\\" + instance_;
    dir_ = jmb_test::make_dir("agent-" + std::string(testing::UnitTest::GetInstance()
                                                          ->current_test_info()->name()));
    out_dir_ = jmb_test::make_dir(dir_.substr(jmb_test::scratch_dir().size() + 1) + "/out");
    import_instance(instance_, out_dir_, 3, "\"WAIT_TIMEOUT\"=REG_SZ:\"45\"\n");
  }

  // Imports an instance's key into the settings store (the process's own, or the directory
  // given): the product's version, the instance as its server id, host dbhost1, its message
  // files in out_dir, its service number and the extra lines of settings.
  void import_instance(const std::string& instance, const std::string& out_dir, int number,
                       const std::string& extra = "", const std::string& store = "") {
    const std::string file = dir_ + "/instance.reg";
    jmb_test::write_file(file,
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel\\JSV\\610\\Environment]\n"
                         "\"COLL_VERSION\"=REG_SZ:\"jsv\"\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel\\JSV\\610\\" + instance +
                         "\\Environment]\n"
                         "\"COLL_SERVERID\"=REG_SZ:\"" + instance + "\"\n"
                         "\"COLL_HOSTNAME\"=REG_SZ:\"dbhost1\"\n"
                         "\"COLL_OUT\"=REG_SZ:\"" + out_dir + "\"\n"
                         "\"COLL_SERVICENUMBER\"=REG_SZ:\"" + std::to_string(number) + "\"\n" +
                         extra);
    int status = -1;
    std::string out = jmb_test::run_command(
        (store.empty() ? "" : "JMB_REGISTRY_ROOT=" + store + " ") + jmb_test::bin_path("jmbreg") +
            " import " + file + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
  }

  void TearDown() override {
    if (agent_) {
      agent_->Signal(SIGTERM);
      EXPECT_EQ(agent_->WaitExit(60), 0) << agent_->Output();
      agent_.reset();
    }
    StopCollector();
  }

  // The collector on the scenario (the demo's by default).
  void StartCollector(const std::string& scenario = "") {
    std::string file = scenario.empty()
                           ? std::string(JSV_SOURCE_DIR) + "/tests/fixtures/demo/scenario"
                           : scenario;
    peer_ = std::make_unique<TestProcess>(
        jmb_test::bin_path("exchange_peer"),
        std::vector<std::string>{"collector", "--scenario", file, "--idle-exit", "300"},
        dir_ + "/collector.out", InstanceSettings());
    ASSERT_TRUE(peer_->started());
    ASSERT_TRUE(wait_joined(exchange_prefix("jsv", instance_.c_str()), peer_->pid()))
        << peer_->Output();
  }

  // Asks the collector to end as the exchange's last user would be asked, and waits for it.
  void StopCollector() {
    if (!peer_) return;
    std::vector<std::string> settings = InstanceSettings();
    settings.push_back("WAIT_TIMEOUT=20");
    TestProcess shutdown(jmb_test::bin_path("exchange_peer"), {"agent", "SHUTDOWN"},
                         dir_ + "/shutdown.out", settings);
    EXPECT_EQ(shutdown.WaitExit(60), 0) << shutdown.Output();
    EXPECT_EQ(peer_->WaitExit(60), 0) << peer_->Output();
    peer_.reset();
  }

  void StartAgent(const std::vector<std::string>& args,
                  const std::vector<std::string>& settings = {}) {
    agent_ = std::make_unique<TestProcess>(jmb_test::bin_path("jsvagent"), args,
                                           dir_ + "/agent.out", settings, dir_);
    ASSERT_TRUE(agent_->started());
  }

  // Waits until the agent answers; false when it did not within a minute.
  bool WaitAnswering() {
    return wait_until([&] {
      int status = -1;
      Jafq("tables", &status);
      return status == 0;
    }, 60000);
  }

  // jafq's standard output; its exit status to *status.
  std::string Jafq(const std::string& args, int* status = nullptr) {
    return jmb_test::run_command("env COLL_SERVERID=" + instance_ + " " +
                                     jmb_test::bin_path("jafq") + " " + args + " 2>>" + dir_ +
                                     "/jafq.err",
                                 status);
  }

  std::vector<std::string> InstanceSettings() const {
    return {"COLL_VERSION=jsv", "COLL_SERVERID=" + instance_};
  }

  // The exchange's objects of the instance in the run directory.
  std::vector<std::string> ShmObjects() const {
    std::string prefix = "JSV_" + instance_ + "JMB";
    std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(win::object_directory()))
      if (e.path().filename().string().rfind(prefix, 0) == 0)
        found.push_back(e.path().filename().string());
    return found;
  }

  // The state that the service's pid file holds, and the pid beside it.
  DWORD ServiceState(DWORD* pid = nullptr) const {
    DWORD state = 0, holder = 0;
    win::read_service_pid_file(win::service_pid_path("JSVAGENT3"), &state, &holder);
    if (pid) *pid = holder;
    return state;
  }

  std::string MessageFile() const {
    for (const auto& e : std::filesystem::directory_iterator(out_dir_))
      if (e.path().string().ends_with("agt.out")) return e.path().string();
    return "";
  }

  std::string instance_, key_, dir_, out_dir_;
  std::unique_ptr<TestProcess> peer_, agent_;
};

}  // namespace jsv_test
