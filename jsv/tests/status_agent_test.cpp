// The server tables and the SQL text table end to end: the agent program and the collector
// peer as processes of their own, asked by jafq. SQL Server's service is an entry whose pid
// file names a child of the test while the server is meant to run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "end_to_end_fixture.h"
#include "service_entry.h"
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
  ExpectIntegers(d[0], jsv::JSVSRVD, 0);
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

}  // namespace
