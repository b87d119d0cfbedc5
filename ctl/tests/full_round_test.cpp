// Recorded, end to end: the delivered control files against the answers of SQL Server 16.0,
// through the collector, the agent and jafq, one full round shared by the cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_fixture.h"
#include "full_round.h"

namespace {

using prod_test::FullRound;
using prod_test::rows_of;

class RecordedFullRound : public testing::Test {
 protected:
  static void TearDownTestSuite() { FullRound::Get().Stop(); }
  void SetUp() override {
    ASSERT_EQ(round().failure(), "") << round().CollectorLog();
  }
  static FullRound& round() { return FullRound::Get(); }
};

TEST_F(RecordedFullRound, EveryTableGivesRows) {
  for (const std::string& table : jsv_test::kLoaderOrder) {
    const prod_test::Sample& sample = round().Rows(table);
    EXPECT_EQ(sample.status, 0) << table << ": " << sample.errors;
    EXPECT_FALSE(rows_of(sample.json).empty()) << table << ": " << sample.json << sample.errors;
  }
}

TEST_F(RecordedFullRound, TheRoundSendsNothingUnanswered) {
  for (const std::string& line : round().Journal())
    EXPECT_EQ(line.find("\"answer\":\"unmatched\""), std::string::npos) << line;
}

}  // namespace
