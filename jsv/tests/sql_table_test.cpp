// The SQL text table: the names and value texts of its filter trace, the process id it takes
// from the request's situation, and samples in this process against the collector peer, whose
// journal shows the parameters that reached it.
#include <gtest/gtest.h>

#include <memory>

#include "agent_fixture.h"
#include "peer_fixture.h"
#include "sql_table.h"

namespace {

using jsv_test::CollectorPeerTest;
using jsv_test::int_at;
using jsv_test::situation;
using jsv_test::TraceFile;

PRD1_FILTERINFO element(int data_type, short length, const void* value) {
  PRD1_FILTERINFO e{};
  e.colName = "PID";
  e.dataType = data_type;
  e.valLen = length;
  e.value = value;
  return e;
}

TEST(SqlFilterTrace, OperatorAndFunctionNames) {
  const char* operators[] = {"None", "EQ", "NE", "GE", "LE", "LT",
                             "GT",   "OR", "AND", "NOT", "LIKE"};
  for (int i = 0; i < 11; ++i) EXPECT_STREQ(jsv::operator_name(i), operators[i]);
  const char* functions[] = {"None",   "PARMA",   "MATCH", "FIRST",   "LAST",    "EVENT",
                             "STRSCAN", "SUBSTR", "MKTIME", "TRIM",   "TARGET",  "HISTORY",
                             "SEARCH", "REGE",    "REGESUB", "CHGRATE", "CHGPCT"};
  for (int i = 0; i < 17; ++i) EXPECT_STREQ(jsv::function_name(i), functions[i]);
  for (int outside : {11, 12, 32767, -1, -32768})
    EXPECT_STREQ(jsv::operator_name(outside), "illegal") << outside;
  for (int outside : {17, -1, -2147483647 - 1})
    EXPECT_STREQ(jsv::function_name(outside), "illegal") << outside;
}

// Values are read no further than their length; an integer needs four bytes to be read.
TEST(SqlFilterTrace, ValueTextsAndTheProcessId) {
  const int32_t pid = 52, negative = -7;
  struct Case {
    const char* what;
    PRD1_FILTERINFO e;
    const char* traced;
    const char* sent;  // null: no parameter
  } cases[] = {
      {"integer", element(FILTER_DATA_INTEGER, 4, &pid), "52", "52"},
      {"negative integer", element(FILTER_DATA_INTEGER, 4, &negative), "-7", "-7"},
      {"integer of 2 bytes", element(FILTER_DATA_INTEGER, 2, &pid), "", nullptr},
      {"integer without value", element(FILTER_DATA_INTEGER, 4, nullptr), "", nullptr},
      {"digits", element(FILTER_DATA_CHAR, 2, "52"), "52", "52"},
      {"digits to the length", element(FILTER_DATA_CHAR, 3, "1234"), "123", "123"},
      {"largest", element(FILTER_DATA_CHAR, 10, "2147483647"), "2147483647", "2147483647"},
      {"beyond 32 bits", element(FILTER_DATA_CHAR, 10, "2147483648"), "2147483648", nullptr},
      {"letters", element(FILTER_DATA_CHAR, 2, "ab"), "ab", nullptr},
      {"sign", element(FILTER_DATA_CHAR, 2, "-5"), "-5", nullptr},
      {"empty", element(FILTER_DATA_CHAR, 0, ""), "", nullptr},
      {"negative length", element(FILTER_DATA_CHAR, -3, "12"), "", nullptr},
      {"25 characters", element(FILTER_DATA_CHAR, 25, "abcdefghijklmnopqrstuvwxy"),
       "abcdefghijklmnopqrs", nullptr},
  };
  for (const Case& c : cases) {
    char traced[20];
    jsv::filter_value_text(c.e, traced);
    EXPECT_STREQ(traced, c.traced) << c.what;
    char sent[16];
    EXPECT_EQ(jsv::process_id_text(c.e, sent), c.sent != nullptr) << c.what;
    EXPECT_STREQ(sent, c.sent ? c.sent : "") << c.what;
  }
}

class SqlSampleTest : public CollectorPeerTest {
 protected:
  void SetUp() override {
    CollectorPeerTest::SetUp();
    StartPeer("JSVSQL rows=sql\n", {{"sql", "pid=52\ndbname=master\nsqltext=select 1\n\n"
                                            "pid=53\ndbname=master\nsqltext=select 2\n"}});
    trace_ = std::make_unique<TraceFile>(jmb_test::make_dir("sql-trace") + "/trace",
                                         "UNIT:jsvtable ROWS");
  }
  void TearDown() override {
    trace_.reset();
    CollectorPeerTest::TearDown();
  }

  // The parameters of each request that reached the collector, in order.
  std::vector<std::vector<std::string>> Parameters() {
    std::vector<std::vector<std::string>> all;
    jaf::Objects journal = jsv_test::json_lines(jmb_test::read_file(journal_));
    for (size_t i = 0; i < journal.size(); ++i) {
      jaf::Objects items;
      EXPECT_TRUE(items.read_array(journal[i].get("parms")->text, nullptr));
      std::vector<std::string> parms;
      for (size_t k = 0; k < items[0].size(); ++k) parms.emplace_back(items[0][k].text);
      all.push_back(parms);
    }
    return all;
  }

  jsv_jsvsql_manager manager_;
  std::unique_ptr<TraceFile> trace_;
};

TEST_F(SqlSampleTest, ProcessIdFromTheSituationReachesTheCollector) {
  auto with_pid = jsv_test::take_sample(
      manager_, {situation("DBNAME", INTF_OP_EQ, "master"), jsv_test::integer_situation("PID", 52)});
  ASSERT_EQ(with_pid->NumDataItems(), 1) << "the situation test keeps process 52's row";
  EXPECT_EQ(int_at(with_pid->Data(0), 248), 52);
  auto without = jsv_test::take_sample(manager_, {situation("DBNAME", INTF_OP_EQ, "master")});
  EXPECT_EQ(without->NumDataItems(), 2);
  EXPECT_EQ(Parameters(), (std::vector<std::vector<std::string>>{{"52", "", ""}, {"", ""}}));

  std::string text = trace_->Text();
  for (const char* line :
       {"Processing Filter\n",
        "filter element: logicalOp = None, compareOp = EQ, funcType=None, colName=DBNAME, "
        "dataType=452, valLen=6, value=master\n",
        "filter element: logicalOp = AND, compareOp = EQ, funcType=None, colName=PID, "
        "dataType=496, valLen=4, value=52\n",
        "Session ID is: <52>.  (jmbsampl)", "Session ID is: <>.  (jmbsampl)"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The filter is traced before the anchor is taken.
  EXPECT_LT(text.find("Processing Filter"), text.find("Entered JSVSQL TakeSample."));
}

// An element on PID with its compare operator, joined to those before it by `logical`.
jaf::SituationElement pid(_IntfOper op, int32_t value, short logical = INTF_OP_NONE) {
  jaf::SituationElement e = jsv_test::integer_situation("PID", value, logical);
  e.compare_op = op;
  return e;
}

jaf::SituationElement joined(jaf::SituationElement e, short logical) {
  e.logical_op = logical;
  return e;
}

// The process id is sent only when the situation can hold for that process alone; otherwise
// the collector answers every process (here 52 and 53) and the situation picks the rows.
TEST_F(SqlSampleTest, ProcessIdIsSentOnlyForAnEqualityNoOrJoins) {
  struct Case {
    const char* what;
    std::vector<jaf::SituationElement> situation;
    const char* sent;  // the first parameter, "" for none
    std::vector<int32_t> pids;
  } cases[] = {
      {"PID GT 50", {pid(INTF_OP_GT, 50)}, "", {52, 53}},
      {"PID NE 52", {pid(INTF_OP_NE, 52)}, "", {53}},
      {"PID EQ 52 OR PID EQ 53", {pid(INTF_OP_EQ, 52), pid(INTF_OP_EQ, 53, INTF_OP_OR)}, "",
       {52, 53}},
      {"DBNAME EQ tempdb OR PID EQ 52",
       {situation("DBNAME", INTF_OP_EQ, "tempdb"), pid(INTF_OP_EQ, 52, INTF_OP_OR)}, "", {52}},
      {"PID EQ 52", {pid(INTF_OP_EQ, 52)}, "52", {52}},
      {"PID EQ 52 AND DBNAME EQ master",
       {pid(INTF_OP_EQ, 52), joined(situation("DBNAME", INTF_OP_EQ, "master"), INTF_OP_AND)},
       "52", {52}},
      {"PID EQ 52 OR DBNAME EQ master AND PID EQ 53",
       {pid(INTF_OP_EQ, 52), joined(situation("DBNAME", INTF_OP_EQ, "master"), INTF_OP_OR),
        pid(INTF_OP_EQ, 53, INTF_OP_AND)},
       "53", {53}},
  };
  size_t asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sample = jsv_test::take_sample(manager_, c.situation);
    std::vector<int32_t> pids;
    for (int i = 0; i < sample->NumDataItems(); ++i) pids.push_back(int_at(sample->Data(i), 248));
    EXPECT_EQ(pids, c.pids);
    std::vector<std::vector<std::string>> parms = Parameters();
    ASSERT_EQ(parms.size(), ++asked);
    EXPECT_EQ(parms.back().empty() ? "" : parms.back()[0], c.sent);
  }
}

// Elements the framework's parser does not make, set in the table object before its sample.
TEST_F(SqlSampleTest, UnusualElementsAreTracedSafelyAndSendNothing) {
  RequestDetail detail;
  detail.table = "JSVSQL";
  detail.situation = {situation("DBNAME", static_cast<_IntfOper>(11), "x"),
                      situation("SQLTEXT", INTF_OP_EQ, "abcdefghijklmnopqrstuvwxy"),
                      situation("PID", INTF_OP_EQ, "ab"), jsv_test::integer_situation("PID", 7)};
  ContextInfo context;
  std::unique_ptr<avix> object(manager_.CreateInstance(&detail, &context));
  PRD1_FILTERINFO* e = nullptr;
  ASSERT_EQ(object->GetFilterInfo(&e), 0);
  e->funcType = -3;
  ASSERT_EQ(object->GetFilterInfo(&e), 0);
  // Exactly two bytes, so that a read past them is the sanitizer's to see.
  auto two = std::make_unique<char[]>(2);
  memcpy(two.get(), "ab", 2);
  ASSERT_EQ(object->GetFilterInfo(&e), 0);
  e->value = two.get();
  e->valLen = 2;
  object->ResetFilterIndex();
  object->TakeSample();
  EXPECT_EQ(Parameters(), (std::vector<std::vector<std::string>>{{"", ""}}))
      << "the first element on PID decides, and two letters are no process id";

  std::string text = trace_->Text();
  for (const char* line :
       {"logicalOp = None, compareOp = illegal, funcType=illegal, colName=DBNAME, dataType=452, "
        "valLen=1, value=x\n",
        "colName=SQLTEXT, dataType=452, valLen=25, value=abcdefghijklmnopqrs\n",
        "colName=PID, dataType=452, valLen=2, value=ab\n", "Session ID is: <>.  (jmbsampl)"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace
