// Shared set-up of the exchange tests: an instance of its own per test process, the channels
// made, and a collector that answers on a thread of this process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jmbchan.h"
#include "jmbcomm.h"
#include "jmbcomm2.h"
#include "jmbmem.h"
#include "jmbutil.h"
#include "jut.h"
#include "row_pattern.h"
#include "scratch.h"

namespace exchange_test {

inline long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - since)
      .count();
}

class ExchangeTest : public testing::Test {
 protected:
  void SetUp() override {
    serverid_ = jmb_test::unique_id("T");
    jut::set_env("COLL_VERSION", "jsv");
    jut::set_env("COLL_SERVERID", serverid_);
    jut::set_env("WAIT_TIMEOUT", wait_timeout_);
    console_mode = 1;
    // The settings block keeps what an earlier test of this process loaded: each test's
    // channels are named after its own server id and version.
    for (const char** field : {&env_vars.serverid, &env_vars.version}) {
      mem_free(const_cast<char*>(*field), __FILE__, __LINE__, "field");
      *field = nullptr;
    }
    load_env_vars(&env_vars);
    env_vars.useshm = nullptr;
    detail::reset_exchange_timeout();
    prefix_ = exchange_prefix("jsv", serverid_.c_str());
    JMBCOMM("initsm");
    ASSERT_TRUE(channels_open());
    // The first anchor fixes the process's time-out: the agent's, as in the agent.
    JMBCOMM("term", JMBCOMM("init"));
  }
  void TearDown() override {
    JMBCOMM("shut", nullptr);
    win::remove_group(exchange_lock_name(prefix_), exchange_object_names(prefix_), true);
  }

  // One agent round trip through the entry point: parameters are the row count and length
  // the collector thread answers with.
  curs_list* AgentGet(ipc_anchor* anchor, const char* name, const char* numrow,
                      const char* lenrow) {
    anchor->parms[0] = const_cast<char*>(numrow);
    anchor->parms[1] = const_cast<char*>(lenrow);
    return static_cast<curs_list*>(JMBCOMM("get", anchor, name));
  }

  std::string serverid_;
  std::string prefix_;
  std::string wait_timeout_ = "10";
};

// The collector's side on a thread: takes requests as the collector's schedule loop does
// (past the entry point's busy word, which the agent's waiting call holds) and answers with
// the rows its parameters ask for.
class CollectorThread {
 public:
  // wait_for_name: start only once a request of that name lies in the request segment.
  // pause: called before each request is taken and before each answer is sent.
  explicit CollectorThread(int answers, std::string wait_for_name = "",
                           std::function<void()> pause = {}) {
    anchor_ = static_cast<ipc_anchor*>(JMBCOMM2("initc", nullptr, nullptr));
    thread_ = std::thread([this, answers, wait_for_name, pause] {
      while (!wait_for_name.empty() && !stop_ && detail::request_segment() &&
             wait_for_name != detail::request_segment()->name)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (int done = 0; done < answers && !stop_;) {
        if (pause) pause();
        auto* e = static_cast<curs_list*>(JMBCOMM2("get", anchor_, ""));
        if (!e) {
          if (!channels_open()) return;
          continue;
        }
        if (pause) pause();
        std::vector<std::string> parms;
        for (char* p : anchor_->parms) parms.push_back(p ? std::string(p) : "<none>");
        seen_parms_.push_back(parms);
        int32_t numrow = anchor_->parms[0] ? atoi(anchor_->parms[0]) : 0;
        int32_t lenrow = anchor_->parms[1] ? atoi(anchor_->parms[1]) : 0;
        auto rows = exchange_peer::make_rows(numrow, lenrow);
        e->numrow = numrow;
        e->lenrow = lenrow;
        if (!rows.empty()) {
          e->data = static_cast<char*>(MEM_ALLOC(rows.size()));
          memcpy(e->data, rows.data(), rows.size());
        }
        JMBCOMM2("put", anchor_, nullptr);
        put_errors_.push_back(anchor_->error);
        ++done;
      }
    });
  }
  ~CollectorThread() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    JMBCOMM2("term", anchor_, nullptr);
  }
  void Join() { thread_.join(); }
  std::vector<std::vector<std::string>> seen_parms_;
  std::vector<int32_t> put_errors_;  // the anchor's error after each "put"

 private:
  ipc_anchor* anchor_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace exchange_test
