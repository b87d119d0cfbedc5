// The tables end to end: the agent in the foreground and the collector peer as processes of
// their own, asked by jafq as a person would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>

#include "end_to_end_fixture.h"
#include "table_defs.h"

namespace {

using jsv_test::json_lines;

class AgentEndToEnd : public jsv_test::EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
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
  }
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
