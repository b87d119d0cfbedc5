// The server tables and the SQL text table end to end: the agent program and the collector
// peer as processes of their own, asked by jafq. SQL Server's service is an entry whose pid
// file names a child of the test while the server is meant to run. The agent's look for the
// collector as processes beside it see it: from a pid namespace of its own, beside a second
// agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "end_to_end_fixture.h"
#include "jmbchan.h"
#include "service_entry.h"
#include "service_peer.h"
#include "table_defs.h"

namespace {

using jsv_test::json_lines;
using jsv_test::TestProcess;

class StatusEndToEnd : public jsv_test::EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    pid_file_ = dir_ + "/server.pid";
    jmb_test::add_service_entry("MSSQLSERVER", pid_file_);
  }
  void TearDown() override {
    EndToEndTest::TearDown();
    server_.reset();
  }
  void ServerUp() {
    server_ = std::make_unique<TestProcess>("/bin/sleep", std::vector<std::string>{"600"},
                                            dir_ + "/server.out");
    ASSERT_TRUE(server_->started());
    jmb_test::write_file(pid_file_, std::to_string(server_->pid()) + "\n");
  }
  void Scenario(const std::string& lines) { jmb_test::write_file(dir_ + "/scenario", lines); }
  std::vector<std::string> Asked() {
    std::vector<std::string> names;
    jaf::Objects journal = json_lines(jmb_test::read_file(dir_ + "/journal"));
    for (size_t i = 0; i < journal.size(); ++i) names.emplace_back(journal[i].get("name")->text);
    return names;
  }
  // Every integer attribute of the row behind the header holds the value.
  static void ExpectIntegers(const jaf::ObjectView& row, const jsv::TableDef& table,
                             int32_t value) {
    for (const jsv::Field& f : table.fields) {
      if (f.type == jsv::kInt && f.offset >= 88) {
        EXPECT_EQ(row.get(f.name)->integer(), value) << table.id << "." << f.name;
      }
    }
  }

  std::string pid_file_;
  std::unique_ptr<TestProcess> server_;
};

TEST_F(StatusEndToEnd, SilentCollectorGivesStatusRowsAndNoOthers) {
  ServerUp();
  Scenario("JSVSRVRE silent\nJSVSRVD silent\nJSVLOCK silent\n");
  Start({"WAIT_TIMEOUT=2"});
  auto re = Sample("JSVSRVRE");
  ASSERT_EQ(re.size(), 1u);
  ExpectIntegers(re[0], jsv::JSVSRVRE, -1);
  for (const char* marker : {"srvversn", "maxlock", "maxblock", "tbmxlock", "maxsevtime",
                             "umaxlock", "umaxblock", "utbmxlock", "sqlver"})
    EXPECT_EQ(re[0].get(marker)->text, "nodata") << marker;
  EXPECT_EQ(re[0].get("maxsev")->text, "no");
  EXPECT_EQ(re[0].get("srvstatus")->text, "Active");
  EXPECT_EQ(re[0].get("collstatus")->text, "Inactive");
  EXPECT_EQ(re[0].get("serverid")->text, serverid_);
  EXPECT_EQ(re[0].get("hostname")->text, "agenthost");
  auto d = Sample("JSVSRVD");
  ASSERT_EQ(d.size(), 1u);
  ExpectIntegers(d[0], jsv::JSVSRVD, -1);
  EXPECT_EQ(d[0].get("errlog")->text, "nodata");
  EXPECT_TRUE(Sample("JSVLOCK").empty()) << "a table of the generic routine gives nothing";
}

TEST_F(StatusEndToEnd, ExchangeOffGivesEveryServerTableItsRow) {
  Scenario("");
  Start({"COLL_USESHM=0"});
  for (const char* table : {"JSVSRVRE", "JSVSRVR", "JSVSRVS", "JSVSRVD"}) {
    auto rows = Sample(table);
    ASSERT_EQ(rows.size(), 1u) << table;
    EXPECT_EQ(rows[0].get("sampleno")->integer(), 1);
  }
  EXPECT_EQ(jsv_test::occurrences(MessageFile(), "Error Initting IPC anchor \n"), 4)
      << MessageFile();
}

TEST_F(StatusEndToEnd, ServerDownStatisticsAskNothing) {
  Scenario("JSVSRVS empty\nHART4 text=1 1\n");
  Start();
  auto rows = Sample("JSVSRVS");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get("srvstatus")->text, "Unknown") << "neither service runs";
  EXPECT_EQ(rows[0].get("collstatus")->text, "Inactive");
  ExpectIntegers(rows[0], jsv::JSVSRVS, -1);
  EXPECT_EQ(Asked(), std::vector<std::string>{});
}

// An empty answer of the statistics table asks for the heartbeat, whose rows decide.
TEST_F(StatusEndToEnd, HeartbeatWithARowGivesTheStatisticsRow) {
  ServerUp();
  Scenario("JSVSRVS empty\nHART4 text=1 1\n");
  Start();
  auto rows = Sample("JSVSRVS");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get("srvstatus")->text, "Active");
  EXPECT_EQ(rows[0].get("srvtype")->text, "SQL Server");
  EXPECT_EQ(Asked(), (std::vector<std::string>{"JSVSRVS", "HART4"}));
}

TEST_F(StatusEndToEnd, EmptyHeartbeatGivesNoRow) {
  ServerUp();
  Scenario("JSVSRVS empty\nHART4 empty\n");
  Start();
  EXPECT_TRUE(Sample("JSVSRVS").empty());
  EXPECT_EQ(Asked(), (std::vector<std::string>{"JSVSRVS", "HART4"}));
}

// The process id of the situation goes to the collector; the filter is traced as it came.
TEST_F(StatusEndToEnd, SqlTextAsksForTheProcessOfTheSituation) {
  Scenario("JSVSQL rows=sql\n");
  jmb_test::write_file(dir_ + "/sql", "pid=52\ndbname=master\nsqltext=select 1\n");
  std::string trace = dir_ + "/agent.trc";
  Start({}, {"JUT_TRC1=UNIT:jsvtable ROWS > " + trace});
  auto rows = Sample("JSVSQL", "DBNAME EQ master AND PID EQ 52");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get("sqltext")->text, "select 1");
  EXPECT_EQ(Sample("JSVSQL", "DBNAME EQ master").size(), 1u);

  jaf::Objects journal = json_lines(jmb_test::read_file(dir_ + "/journal"));
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].get("parms")->text, R"(["52","",""])");
  EXPECT_EQ(journal[1].get("parms")->text, R"(["",""])");
  std::string text = jmb_test::read_file(trace);
  for (const char* line :
       {"filter element: logicalOp = None, compareOp = EQ, funcType=None, colName=DBNAME, "
        "dataType=452, valLen=6, value=master\n",
        "filter element: logicalOp = AND, compareOp = EQ, funcType=None, colName=PID, "
        "dataType=496, valLen=4, value=52\n",
        "Session ID is: <52>.  (jmbsampl)", "Session ID is: <>.  (jmbsampl)"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// An agent in a pid namespace of its own (a container that shares /dev/shm and the run
// directory with a collector of the host) sees no process behind the collector's pid, in its
// lock, its service's lock or the exchange's owner record: the held locks alone say that the
// collector is there, and the agent asks it, its server tables calling it "Active". SQL
// Server's pid file names the init process, which lives in either namespace.
TEST_F(StatusEndToEnd, AnAgentInAPidNamespaceOfItsOwnAsksTheCollectorThatHoldsItsLock) {
  if (geteuid() != 0 || system("unshare --pid --fork --mount-proc true 2>/dev/null") != 0)
    GTEST_SKIP() << "no pid namespace can be made here (unshare refused)";
  Scenario("JSVDBD count=2\nJSVSRVS empty\nHART4 text=1 1\nJSVSRVRE silent\n");
  jmb_test::write_file(pid_file_, "1\n");
  jmb_test::add_service_entry("JSVCOLL0");
  jmb_test::ServicePeer service("JSVCOLL0");
  jmb_test::ServicePeer lock(collector_lock_name(exchange_prefix("jsv", serverid_.c_str())));
  ASSERT_TRUE(service.Ready() && lock.Ready());
  Start({"WAIT_TIMEOUT=3"}, {},
        {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child"});
  EXPECT_EQ(Sample("JSVDBD").size(), 2u) << MessageFile();
  for (const char* table : {"JSVSRVS", "JSVSRVRE"}) {
    auto rows = Sample(table);
    ASSERT_EQ(rows.size(), 1u) << table;
    EXPECT_EQ(rows[0].get("srvstatus")->text, "Active") << table;
    EXPECT_EQ(rows[0].get("collstatus")->text, "Active") << table;
  }
  // Nor does the agent take the collector's entry of the record for the slot of a gone one.
  ExchangeOwner owner;
  ASSERT_TRUE(read_exchange_owner(exchange_prefix("jsv", serverid_.c_str()), &owner));
  EXPECT_NE(std::find(owner.pids.begin(), owner.pids.end(), peer_->pid()), owner.pids.end());
  EXPECT_EQ(MessageFile().find("AIC0005"), std::string::npos) << MessageFile();
  EXPECT_EQ(Asked(), (std::vector<std::string>{"JSVDBD", "JSVSRVS", "HART4", "JSVSRVRE"}));
}

// A second agent of the instance, on a socket of its own, uses the exchange too, but it is no
// collector: with the collector killed, each agent answers its samples at once instead of
// waiting out its time-out for the other, and says once what it saw.
TEST_F(StatusEndToEnd, ASecondAgentIsNoCollector) {
  Scenario("JSVDBD count=2\n");
  Start({"WAIT_TIMEOUT=40"});
  std::string second_out = jmb_test::make_dir(serverid_ + "-second-out");
  std::string second_socket = jmb_test::socket_path(serverid_ + ".second.sock");
  TestProcess second(jmb_test::bin_path("jsvagent"), {"-console"}, dir_ + "/second.out",
                     with(settings_, {"WAIT_TIMEOUT=40", "JAF_SOCKET=" + second_socket,
                                      "COLL_OUT=" + second_out}),
                     dir_);
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(jsv_test::wait_until([&] {
    jaf::Client c;
    std::string error;
    return c.connect(second_socket, &error);
  })) << second.Output();
  struct Agent {
    const char* what;
    std::string socket, out_dir;
    pid_t other;
  } agents[] = {{"the first agent", socket_, dir_ + "/out", second.pid()},
                {"the second agent", second_socket, second_out, agent_->pid()}};
  for (const Agent& a : agents) EXPECT_EQ(Sample("JSVDBD", "", a.socket).size(), 2u) << a.what;

  peer_.reset();  // the collector, killed and reaped
  for (const Agent& a : agents) {
    SCOPED_TRACE(a.what);
    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(Sample("JSVDBD", "", a.socket).empty());
    EXPECT_TRUE(Sample("JSVDBD", "", a.socket).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20))
        << "a sample waited for the other agent";
    std::string messages = MessageFile(a.out_dir);
    EXPECT_EQ(jsv_test::occurrences(messages, "AIC0005W"), 1) << messages;
    EXPECT_NE(messages.find("(nobody holds its instance lock, and only another agent uses its "
                            "exchange (pid " +
                            std::to_string(a.other) + ")): samples are answered at once"),
              std::string::npos)
        << messages;
  }
  second.Signal(SIGTERM);
  EXPECT_EQ(second.WaitExit(30), 0) << second.Output();
}

}  // namespace
