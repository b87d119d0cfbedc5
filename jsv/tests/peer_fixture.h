// Shared set-up of the in-process table tests: this process is the agent with an exchange
// instance of its own and a message file in the scratch directory; the collector is the
// exchange peer in a process of its own, playing a scenario.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "generic_tables.h"
#include "jmbchan.h"
#include "jmbcomm.h"
#include "jmbutil.h"
#include "jut.h"
#include "scratch.h"
#include "test_process.h"
#include "trace_file.h"

namespace jsv_test {

inline int32_t int_at(const char* row, int offset) {
  int32_t v;
  memcpy(&v, row + offset, sizeof v);
  return v;
}

inline std::string text_at(const char* row, int offset, int length) {
  return std::string(row + offset, static_cast<size_t>(length));
}

inline std::string padded(const std::string& text, size_t width) {
  return text + std::string(width - text.size(), ' ');
}

// An element of a request's situation on an attribute, as the framework builds it.
inline jaf::SituationElement situation(const char* column, _IntfOper op, const char* value) {
  jaf::SituationElement e;
  e.compare_op = op;
  e.column = column;
  e.text = value;
  return e;
}

// An element on an integer attribute as the framework's parser makes one, joined to the
// elements before it by `logical`.
inline jaf::SituationElement integer_situation(const char* column, int32_t value,
                                               short logical = INTF_OP_AND) {
  jaf::SituationElement e = situation(column, INTF_OP_EQ, std::to_string(value).c_str());
  e.logical_op = logical;
  e.data_type = FILTER_DATA_INTEGER;
  e.integer = value;
  return e;
}

// A sample of a new table object of the manager, as the framework takes one.
inline std::unique_ptr<avix> take_sample(TableManager& manager,
                                         std::vector<jaf::SituationElement> filter = {}) {
  RequestDetail detail;
  detail.table = manager.TableName();
  detail.application = manager.ApplicationName();
  detail.situation = std::move(filter);
  ContextInfo context;
  std::unique_ptr<avix> object(manager.CreateInstance(&detail, &context));
  if (object) object->TakeSample();
  return object;
}

class CollectorPeerTest : public testing::Test {
 protected:
  void SetUp() override {
    serverid_ = jmb_test::unique_id("TBL");
    jut::set_env("COLL_VERSION", "jsv");
    jut::set_env("COLL_SERVERID", serverid_);
    SetWaitTimeout("30");
    console_mode = 1;
    // The message file goes to the scratch directory; the settings block keeps what it has.
    static const std::string out_dir = jmb_test::make_dir("out");
    if (!env_vars.out) env_vars.out = out_dir.c_str();
    load_env_vars(&env_vars);
    env_vars.useshm = nullptr;
    prefix_ = exchange_prefix("jsv", serverid_.c_str());
    JMBCOMM("initsm");
    ASSERT_NE(open_output_file("agt.out"), nullptr);
  }

  void TearDown() override {
    StopPeer();
    env_vars.useshm = nullptr;
    JMBCOMM("shut", nullptr);
    win::remove_group(exchange_lock_name(prefix_), exchange_object_names(prefix_), true);
    close_output_file();
  }

  // The agent's wait for an answer, in seconds; read again by the next anchor.
  void SetWaitTimeout(const char* seconds) {
    jut::set_env("WAIT_TIMEOUT", seconds);
    detail::reset_exchange_timeout();
  }

  // Starts the collector with the scenario's lines; fixtures are written beside the scenario.
  void StartPeer(const std::string& scenario,
                 const std::map<std::string, std::string>& fixtures = {}) {
    StopPeer();
    std::string dir = jmb_test::make_dir("peer" + std::to_string(++peers_));
    for (const auto& [name, text] : fixtures) jmb_test::write_file(dir + "/" + name, text);
    jmb_test::write_file(dir + "/scenario", scenario);
    journal_ = dir + "/journal";
    peer_ = std::make_unique<TestProcess>(
        jmb_test::bin_path("exchange_peer"),
        std::vector<std::string>{"collector", "--scenario", dir + "/scenario", "--journal",
                                 journal_, "--idle-exit", "120"},
        dir + "/output");
    ASSERT_TRUE(peer_->started());
    ASSERT_TRUE(wait_joined(prefix_, peer_->pid())) << peer_->Output();
  }

  // Asks the collector to end and waits for it. The request may wait for the collector to
  // take one left by a test that gave up waiting: the wait is long again.
  void StopPeer() {
    if (!peer_) return;
    SetWaitTimeout("60");
    if (auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"))) {
      JMBCOMM("get", anchor, "SHUTDOWN");
      JMBCOMM("term", anchor);
    }
    EXPECT_EQ(peer_->WaitExit(60), 0) << peer_->Output();
    peer_.reset();
  }

  // The message file as written so far.
  std::string Log() {
    if (FILE* f = output_file()) fflush(f);
    return jmb_test::read_file(output_file_path());
  }

  std::string serverid_;
  std::string prefix_;
  std::string journal_;
  std::unique_ptr<TestProcess> peer_;
  int peers_ = 0;
};

}  // namespace jsv_test
