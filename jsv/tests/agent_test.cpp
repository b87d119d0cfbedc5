// The tables end to end: the agent in the foreground and the collector peer as processes of
// their own, asked by jafq as a person would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "agent_fixture.h"
#include "client.h"
#include "jmbchan.h"
#include "reader.h"
#include "scratch.h"
#include "table_defs.h"
#include "test_process.h"

namespace {

using jsv_test::json_lines;
using jsv_test::TestProcess;

class AgentEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    serverid_ = "E" + std::to_string(getpid());
    dir_ = jmb_test::make_dir("e2e");
    jmb_test::write_file(dir_ + "/scfg",
                         "serverid=SRV1\nconfigname=max memory\nconfigval=2048\n\n"
                         "serverid=SRV1\nconfigname=min memory\nconfigval=16\n\n"
                         "serverid=SRV1\nconfigname=locks\nrunvalue=0\n");
    jmb_test::write_file(dir_ + "/lserr", "agttype=1\nserverid=SRV1\ndbname=sales\ndbid=7\n");
    jmb_test::write_file(dir_ + "/prcd",
                         "processid=10\nstatus=sleeping\n\nprocessid=51\nstatus=runnable\n\n"
                         "processid=52\nstatus=suspended\n");
    jmb_test::write_file(dir_ + "/scenario",
                         "JSVSCFG rows=scfg\nJSVLSERR rows=lserr\nJSVPRCD rows=prcd\n");
    settings_ = {"COLL_VERSION=jsv", "COLL_SERVERID=" + serverid_, "COLL_HOSTNAME=agenthost",
                 "COLL_OUT=" + jmb_test::make_dir("e2e/out"), "WAIT_TIMEOUT=30",
                 "JAF_SOCKET=" + dir_ + "/agent.sock"};
  }

  void TearDown() override {
    // The collector first: the agent, last to leave the exchange, then removes its objects.
    peer_.reset();
    if (agent_) {
      agent_->Signal(SIGTERM);
      EXPECT_EQ(agent_->WaitExit(30), 0) << agent_->Output();
      agent_.reset();
    }
    std::string prefix = exchange_prefix("jsv", serverid_.c_str());
    win::remove_group(exchange_lock_name(prefix), exchange_object_names(prefix), true);
  }

  void Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> settings = settings_;
    settings.insert(settings.end(), extra.begin(), extra.end());
    peer_ = std::make_unique<TestProcess>(
        jmb_test::bin_path("exchange_peer"),
        std::vector<std::string>{"collector", "--scenario", dir_ + "/scenario", "--journal",
                                 dir_ + "/journal", "--idle-exit", "120"},
        dir_ + "/peer.out", settings);
    agent_ = std::make_unique<TestProcess>(jmb_test::bin_path("jsvagent"),
                                           std::vector<std::string>{"-console"},
                                           dir_ + "/agent.out", settings, dir_);
    ASSERT_TRUE(peer_->started() && agent_->started());
    std::string socket = dir_ + "/agent.sock";
    ASSERT_TRUE(jsv_test::wait_until([&] {
      jaf::Client c;
      std::string error;
      return c.connect(socket, &error);
    })) << agent_->Output();
  }

  // jafq's rows of a sample as JSON objects.
  jaf::Objects Sample(const std::string& table, const std::string& where = "") {
    int status = -1;
    std::string err = dir_ + "/jafq.err";
    std::string out = jmb_test::run_command(
        jmb_test::bin_path("jafq") + " --socket " + dir_ + "/agent.sock sample " + table +
            (where.empty() ? "" : " --where '" + where + "'") + " --format json 2>" + err,
        &status);
    EXPECT_EQ(status, 0) << table << ": " << jmb_test::read_file(err);
    return json_lines(out);
  }

  std::string MessageFile() {
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/out"))
      if (e.path().string().ends_with("agt.out")) return jmb_test::read_file(e.path());
    return "";
  }

  std::string serverid_, dir_;
  std::vector<std::string> settings_;
  std::unique_ptr<TestProcess> peer_, agent_;
};

TEST_F(AgentEndToEnd, SampleGivesTheCollectorsRowsBehindTheHeader) {
  Start();
  auto rows = Sample("JSVSCFG");
  ASSERT_EQ(rows.size(), 3u);
  const char* names[] = {"max memory", "min memory", "locks"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].get("rowno")->integer(), i + 1);
    EXPECT_EQ(rows[i].get("sampleno")->integer(), 1);
    EXPECT_EQ(rows[i].get("originnode")->text, serverid_ + ":agenthost:MSS");
    EXPECT_EQ(rows[i].get("timestamp")->text.size(), 16u);
    EXPECT_EQ(rows[i].get("serverid")->text, "SRV1");
    EXPECT_EQ(rows[i].get("configname")->text, names[i]);
  }
  EXPECT_EQ(rows[0].get("configval")->text, "2048");
  EXPECT_EQ(rows[2].get("runvalue")->text, "0");

  auto lserr = Sample("JSVLSERR");
  ASSERT_EQ(lserr.size(), 1u);
  EXPECT_FALSE(lserr[0].get("sampleno")) << "the short header has no sample number";
  EXPECT_FALSE(lserr[0].get("rowno"));
  EXPECT_EQ(lserr[0].get("agttype")->integer(), 1);
  EXPECT_EQ(lserr[0].get("dbname")->text, "sales");
  EXPECT_EQ(lserr[0].get("dbid")->integer(), 7);
}

TEST_F(AgentEndToEnd, SituationKeepsOnlyTheRowsThatPass) {
  Start();
  auto rows = Sample("JSVPRCD", "PROCESSID GT 51");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get("processid")->integer(), 52);
  EXPECT_EQ(rows[0].get("rowno")->integer(), 3);
  EXPECT_EQ(rows[0].get("status")->text, "suspended");
}

TEST_F(AgentEndToEnd, EveryTableAsksForItsOwnCursorOnce) {
  Start();
  std::set<std::string> asked;
  for (const jsv::TableDef* t : jsv::kGenericTables) {
    Sample(t->id);
    asked.insert(t->id);
  }
  std::map<std::string, int> seen;
  jaf::Objects journal = json_lines(jmb_test::read_file(dir_ + "/journal"));
  for (size_t i = 0; i < journal.size(); ++i) {
    std::string name(journal[i].get("name")->text);
    ++seen[name];
    std::optional<jaf::Field> parms = journal[i].get("parms");
    ASSERT_TRUE(parms);
    jaf::Objects items;
    ASSERT_TRUE(items.read_array(parms->text, nullptr)) << parms->text;
    ASSERT_EQ(items[0].size(), 2u) << name << ": the collector's two empty parameters";
    EXPECT_EQ(items[0][0].text, "");
    EXPECT_EQ(items[0][1].text, "");
  }
  EXPECT_EQ(seen.size(), asked.size());
  for (const auto& id : asked) EXPECT_EQ(seen[id], 1) << id;
}

TEST_F(AgentEndToEnd, ExchangeSwitchedOffGivesNoRowsAndSaysWhy) {
  Start({"COLL_USESHM=0"});
  EXPECT_TRUE(Sample("JSVDBD").empty());
  EXPECT_TRUE(Sample("JSVLRTS").empty());
  std::string log = MessageFile();
  EXPECT_EQ(jsv_test::occurrences(log, "Error Initting IPC anchor \n"), 2) << log;
  EXPECT_EQ(jmb_test::read_file(dir_ + "/journal"), "");
}

}  // namespace
