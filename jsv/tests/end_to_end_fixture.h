// Shared set-up of the tables' end-to-end tests: the agent in the foreground and the collector
// peer as processes of their own, with settings of the test, asked by jafq as a person would.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "client.h"
#include "jmbchan.h"
#include "reader.h"
#include "scratch.h"
#include "test_process.h"

namespace jsv_test {

class EndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    serverid_ = jmb_test::unique_id("E");
    std::string name = "e2e-" + std::string(testing::UnitTest::GetInstance()
                                                 ->current_test_info()->name());
    dir_ = jmb_test::make_dir(name);
    socket_ = jmb_test::socket_path(serverid_ + ".sock");
    settings_ = {"COLL_VERSION=jsv", "COLL_SERVERID=" + serverid_, "COLL_HOSTNAME=agenthost",
                 "COLL_OUT=" + jmb_test::make_dir(name + "/out"), "WAIT_TIMEOUT=30",
                 "JAF_SOCKET=" + socket_};
  }

  void TearDown() override {
    // The collector first: the agent, last to leave the exchange, then removes its objects.
    peer_.reset();
    if (agent_) {
      // A wrapper that runs the agent as its child (unshare) ends with it.
      pid_t agent = agent_wrapped_ ? child_of(agent_->pid()) : agent_->pid();
      if (agent > 0) kill(agent, SIGTERM);
      EXPECT_EQ(agent_->WaitExit(30), 0) << agent_->Output();
      agent_.reset();
    }
    std::string prefix = exchange_prefix("jsv", serverid_.c_str());
    win::remove_group(exchange_lock_name(prefix), exchange_object_names(prefix), true);
  }

  // The collector on the scenario in dir_/scenario, its journal in dir_/journal, and the agent
  // in the foreground; extra settings go to both, agent_extra to the agent only. A wrapper (a
  // program and its words) runs the agent as its one child.
  void Start(const std::vector<std::string>& extra = {},
             const std::vector<std::string>& agent_extra = {},
             const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> settings = with(settings_, extra);
    std::vector<std::string> agent_settings = with(settings, agent_extra);
    peer_ = std::make_unique<TestProcess>(
        jmb_test::bin_path("exchange_peer"),
        std::vector<std::string>{"collector", "--scenario", dir_ + "/scenario", "--journal",
                                 dir_ + "/journal", "--idle-exit", "120"},
        dir_ + "/peer.out", settings);
    std::vector<std::string> command = wrapper;
    command.push_back(jmb_test::bin_path("jsvagent"));
    command.push_back("-console");
    agent_wrapped_ = !wrapper.empty();
    agent_ = std::make_unique<TestProcess>(
        command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
        dir_ + "/agent.out", agent_settings, dir_);
    ASSERT_TRUE(peer_->started() && agent_->started());
    // With the exchange on, the samples wait for nothing once the collector has joined it.
    bool exchange_off = std::any_of(settings.begin(), settings.end(), [](const std::string& s) {
      return s.starts_with("COLL_USESHM=") && !s.starts_with("COLL_USESHM=1");
    });
    if (!exchange_off) {
      ASSERT_TRUE(
          jsv_test::wait_joined(exchange_prefix("jsv", serverid_.c_str()), peer_->pid()))
          << peer_->Output();
    }
    std::string socket = socket_;
    ASSERT_TRUE(jsv_test::wait_until([&] {
      jaf::Client c;
      std::string error;
      return c.connect(socket, &error);
    })) << agent_->Output();
  }

  // The settings with those of more: a name set in both takes more's value.
  static std::vector<std::string> with(std::vector<std::string> settings,
                                       const std::vector<std::string>& more) {
    for (const std::string& m : more) {
      std::string name = m.substr(0, m.find('=') + 1);
      std::erase_if(settings, [&](const std::string& s) { return s.starts_with(name); });
      settings.push_back(m);
    }
    return settings;
  }

  // jafq's rows of a sample as JSON objects; the situation is jafq's --where. Another agent's
  // socket may be given.
  jaf::Objects Sample(const std::string& table, const std::string& where = "",
                      const std::string& socket = "") {
    int status = -1;
    std::string err = dir_ + "/jafq.err";
    std::string out = jmb_test::run_command(
        jmb_test::bin_path("jafq") + " --socket " +
            (socket.empty() ? socket_ : socket) + " sample " + table +
            (where.empty() ? "" : " --where '" + where + "'") + " --format json 2>" + err,
        &status);
    EXPECT_EQ(status, 0) << table << ": " << jmb_test::read_file(err);
    return json_lines(out);
  }

  // The agent's message file as written so far; another agent's output directory may be given.
  std::string MessageFile(const std::string& out_dir = "") {
    for (const auto& e :
         std::filesystem::directory_iterator(out_dir.empty() ? dir_ + "/out" : out_dir))
      if (e.path().string().ends_with("agt.out")) return jmb_test::read_file(e.path());
    return "";
  }

  // The first child of a process (a wrapper's program), or 0.
  static pid_t child_of(pid_t pid) {
    std::string p = std::to_string(pid);
    return std::atoi(jmb_test::read_file("/proc/" + p + "/task/" + p + "/children").c_str());
  }

  // The agent's socket, in the process's short directory for sockets.
  std::string serverid_, dir_, socket_;
  std::vector<std::string> settings_;
  std::unique_ptr<TestProcess> peer_, agent_;
  bool agent_wrapped_ = false;
};

}  // namespace jsv_test
