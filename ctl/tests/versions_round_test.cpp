// The delivered control files against the answers of each server version, end to end: a full
// round reads sys.dm_os_windows_info on 13.0 and sys.dm_os_host_info from 14.0 on, from the
// first sample after the start, and sends nothing the recorded server has no answer for.
#include <gtest/gtest.h>

#include <string>

#include "agent_fixture.h"
#include "recorded_run.h"

namespace {

using prod_run::lines_with;

struct VersionSet {
  const char* answers;
  const char* dbversion;
  const char* view;    // the server detail's view on this version
  const char* other;   // the view it never reads there
  const char* os;      // the server detail's OS version
};

class RecordedVersions : public testing::TestWithParam<VersionSet> {};

TEST_P(RecordedVersions, FullRoundReadsTheViewsOfItsVersion) {
  const VersionSet& v = GetParam();
  prod_run::RecordedRun run(
      {std::string(JMB_PROD_ANSWERS) + "/" + v.answers, v.dbversion, 0, {}, {}, {}, -1, {}, nullptr, {}});
  ASSERT_EQ(run.failure(), "") << run.CollectorLog();
  // The detail's version is chosen once its pre-cursors, the version cursor among them, have
  // run: its first sample after the start, before any collection cycle, reads the view of the
  // server's version.
  prod_run::Answer detail;
  for (const std::string& table : jsv_test::kLoaderOrder) {
    prod_run::Answer answer = run.Ask(table);
    if (table == "JSVSRVD") detail = answer;
  }
  std::string views;
  for (const std::string& line : lines_with(run.Journal(), "sys.dm_os_")) views += line + "\n";
  ASSERT_EQ(detail.Rows().size(), 1u) << detail.json << detail.errors << views << run.CollectorLog();
  std::string version = v.dbversion;
  EXPECT_EQ(detail.Rows()[0]["sqlver"].rfind(version.substr(0, version.find('.') + 1), 0), 0u)
      << detail.json;
  // Windows gives its release, Linux (whose release column is empty) its distribution.
  EXPECT_EQ(detail.Rows()[0]["osversn"], v.os) << detail.json;

  std::vector<std::string> journal = run.Journal();
  std::vector<std::string> reads = lines_with(journal, v.view);
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(lines_with(reads, "\"answer\":\"unmatched\""), std::vector<std::string>{});
  EXPECT_EQ(lines_with(journal, v.other), std::vector<std::string>{});
  // Request 21 asked the version text the answers give.
  EXPECT_FALSE(lines_with(journal, "select ver = @@version").empty());
  EXPECT_EQ(lines_with(journal, "\"answer\":\"unmatched\""), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    EachVersion, RecordedVersions,
    testing::Values(
        VersionSet{"sql2016.tds", "13.0", "sys.dm_os_windows_info", "sys.dm_os_host_info",
                   "10.0"},
        VersionSet{"sql2017.tds", "14.0", "sys.dm_os_host_info", "sys.dm_os_windows_info",
                   "Ubuntu"},
        VersionSet{"sql2019.tds", "15.0", "sys.dm_os_host_info", "sys.dm_os_windows_info",
                   "Ubuntu"},
        VersionSet{"sql2022.tds", "16.0", "sys.dm_os_host_info", "sys.dm_os_windows_info",
                   "Ubuntu"}),
    [](const testing::TestParamInfo<VersionSet>& info) {
      std::string name = info.param.dbversion;
      return "V" + name.substr(0, name.find('.'));
    });

}  // namespace
