// The statistics end to end beside an instance's own control files of each landed state
// (landed/): its dictionary beside the delivered collection file, its collection file beside
// the delivered dictionary, and both. The state's files keep the previous sample's start under
// the name they delivered (in seconds, or in milliseconds), so each pair must load, answer the
// table and give its rates per second over the time that really passed between two samples.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>

#include "landed_files.h"
#include "recorded_run.h"

namespace {

using Row = std::map<std::string, std::string>;

class LandedFilesRound : public ::testing::TestWithParam<prod_test::OwnFiles> {};

// The recorded statistics grow by as much at each run of their statement: 3000 reads, 1500
// writes, 6000 packets received, 4500 sent and 600 log-ons. The second sample comes once the
// first is stale (30 s, counted in whole seconds of the clock), so its rate per second lies
// within the growth over one second more or less than the interval says, whether its file
// counts the time in whole seconds of the clock or in milliseconds: a time counted in the wrong
// unit, or not kept, is a thousand times off or no data.
TEST_P(LandedFilesRound, StatisticsRowsAndRatesBesideTheOtherFileDelivered) {
  prod_run::RunOptions options;
  options.answers = std::string(JMB_PROD_ANSWERS) + "/sql2022.tds";
  options.own_files = GetParam().Texts();
  prod_run::RecordedRun run(options);
  ASSERT_EQ(run.failure(), "") << run.CollectorLog();

  prod_run::Answer first = run.Ask("JSVSTATS");
  ASSERT_EQ(first.Rows().size(), 1u) << first.json << first.errors << run.CollectorLog();
  Row before = first.Rows()[0];
  EXPECT_EQ(before["diskio"], "52637907") << "the first run";
  const std::pair<const char*, double> rates[] = {{"phyrdpsec", 3000}, {"phywrpsec", 1500},
                                                  {"ntwkrdrate", 6000}, {"ntwkwrrate", 4500},
                                                  {"logonpsec", 600}};
  for (const auto& [rate, growth] : rates) EXPECT_EQ(before[rate], "-1") << rate;

  Row after;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    prod_run::Answer next = run.Ask("JSVSTATS");
    ASSERT_EQ(next.Rows().size(), 1u) << next.json << next.errors << run.CollectorLog();
    if (next.Rows()[0]["diskio"] != before["diskio"]) {
      after = next.Rows()[0];
      break;
    }
  }
  ASSERT_EQ(after["diskio"], "52642407") << "the second run" << run.CollectorLog();
  double interval = std::stod(after["currintl"]);
  ASSERT_GE(interval, 20);
  for (const auto& [rate, growth] : rates) {
    SCOPED_TRACE(std::string(rate) + ": a growth of " + std::to_string(growth) + " in " +
                 after["currintl"] + " s");
    ASSERT_FALSE(after[rate].empty());
    double value = std::stod(after[rate]);
    EXPECT_GE(value, std::floor(growth / (interval + 1)));
    EXPECT_LE(value, std::ceil(growth / (interval - 1)));
  }
}

INSTANTIATE_TEST_SUITE_P(RecordedLandedFiles, LandedFilesRound,
                         ::testing::ValuesIn(prod_test::landed_own_files()),
                         [](const auto& info) { return info.param.Name(); });

}  // namespace
