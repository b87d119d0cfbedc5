// The summary tables after a fresh start, end to end on the delivered control files: asked
// before, between and after their detail tables, they count what the details hold, the detail
// keeps one run's rows, and the tables whose cursors read cursors that have not run yet have
// their rows at the first sample. The data directory is not on this host, so its free space is
// no data; the error log holds only its ready line.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "instance_fixture.h"
#include "long_lists.h"
#include "recorded_run.h"
#include "scratch.h"

namespace {

using Rows = std::vector<std::map<std::string, std::string>>;

int number(const std::map<std::string, std::string>& row, const std::string& field) {
  auto it = row.find(field);
  return it == row.end() ? -999999 : std::stoi(it->second);
}

// How many detail rows hold "Yes" in the field.
int yes_count(const Rows& rows, const std::string& field) {
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [&](const auto& row) {
    return row.count(field) != 0 && row.at(field) == "Yes";
  }));
}

int smallest(const Rows& rows, const std::string& field) {
  int least = 0;
  for (size_t i = 0; i < rows.size(); ++i)
    least = i == 0 ? number(rows[i], field) : std::min(least, number(rows[i], field));
  return least;
}

TEST(RecordedSummaries, CountWhatTheirDetailsHoldFromTheFirstSample) {
  std::string dir = jmb_test::make_dir("summaries");
  jmb_test::write_file(dir + "/disks.txt", "fail /var/opt/mssql/data ENOENT\n");
  prod_run::RunOptions options;
  options.answers = std::string(JMB_PROD_ANSWERS) + "/sql2022.tds";
  options.error_log = [](coll_test::Instance& instance) {
    instance.WriteErrorLog({instance.ReadyLine()}, true);
  };
  options.settings = {{"JSV_DISK_SOURCE", "file:" + dir + "/disks.txt"}};
  prod_run::RecordedRun run(options);
  ASSERT_EQ(run.failure(), "") << run.CollectorLog();

  Rows detail;
  auto check_detail = [&](const char* when) {
    SCOPED_TRACE(when);
    prod_run::Answer answer = run.Ask("JSVDBD");
    detail = answer.Rows();
    ASSERT_EQ(detail.size(), 7u) << answer.json << answer.errors;
    for (size_t i = 0; i < detail.size(); ++i) {
      EXPECT_EQ(number(detail[i], "rowno"), static_cast<int>(i + 1));
      // The disk lookup of the data directory failed: no data, not a largest integer.
      for (const char* field : {"dbfree", "pctdbfree", "adbfree", "dbmaxgrsz"})
        EXPECT_EQ(number(detail[i], field), -1) << detail[i]["dbname"] << " " << field;
    }
  };
  check_detail("first detail");

  prod_run::Answer summary = run.Ask("JSVDBS");
  Rows dbs = summary.Rows();
  ASSERT_EQ(dbs.size(), 1u) << summary.json << summary.errors;
  EXPECT_EQ(number(dbs[0], "numdbs"), 7);
  for (const auto& [count, field] : prod_run::database_option_counts())
    EXPECT_EQ(number(dbs[0], count), yes_count(detail, field)) << count;
  EXPECT_EQ(number(dbs[0], "mindbfree"), -1);
  EXPECT_EQ(number(dbs[0], "minlogfree"), smallest(detail, "pctlogfree"));

  // Run again as the summary's pre-cursor, the detail still holds one run's rows.
  check_detail("detail after the summary");

  prod_run::Answer server = run.Ask("JSVSRVRE");
  Rows srvre = server.Rows();
  ASSERT_EQ(srvre.size(), 1u) << server.json << server.errors << run.CollectorLog();
  EXPECT_EQ(srvre[0]["collstatus"], "Active") << server.json;
  EXPECT_EQ(number(srvre[0], "numdbs"), 7);
  EXPECT_EQ(number(srvre[0], "mindbfree"), -1);
  EXPECT_EQ(number(srvre[0], "numprocess"), 4);
  EXPECT_EQ(number(srvre[0], "numblock"), 1);
  // The locks setting is 0 (dynamic): no share of it can be given.
  EXPECT_EQ(number(srvre[0], "pctlocks"), -1);

  prod_run::Answer stats = run.Ask("JSVSTATS");
  ASSERT_EQ(stats.Rows().size(), 1u) << stats.json << stats.errors << run.CollectorLog();
  EXPECT_EQ(number(stats.Rows()[0], "clntcnt"), 42);

  // The error log of a ready line alone still gives the detail its log figures.
  prod_run::Answer srvd = run.Ask("JSVSRVD");
  ASSERT_EQ(srvd.Rows().size(), 1u) << srvd.json << srvd.errors << run.CollectorLog();
  EXPECT_GT(number(srvd.Rows()[0], "errlogsz"), 0) << srvd.json;
  EXPECT_EQ(srvd.Rows()[0]["srvversn"], "16") << srvd.json;
  prod_run::Answer srvs = run.Ask("JSVSRVS");
  ASSERT_EQ(srvs.Rows().size(), 1u) << srvs.json << srvs.errors;
  EXPECT_EQ(number(srvs.Rows()[0], "locksrem"), -1);
  EXPECT_EQ(number(srvs.Rows()[0], "pctlocks"), -1);
}

// A database filter that names no database of the server (one dropped or renamed after the
// filter was written): the detail's no-data row carries no free space, so the summaries say
// no data, never 0 % free, and it is no database for their count.
TEST(RecordedSummaries, AFilterThatNamesNoDatabaseGivesNoFreeSpace) {
  std::string answers = jmb_test::make_dir("gone") + "/gone.tds";
  jmb_test::write_file(
      answers,
      "# source: hand-written for a test from sys.sysdatabases (Transact-SQL), SQL Server 2022\n"
      "# (16.x): the 2022 set, and no database of the filter's name, an empty result set\n"
      "include " + std::string(JMB_PROD_ANSWERS) + "/sql2022.tds\n"
      "answer sql 'select name, dbid, chsuid=substring(suser_sname(sid),1,72), status from "
      "master..sysdatabases where( name in (N''gone'') )'\n"
      "  columns name nvarchar(128) not null, dbid smallint, chsuid nvarchar(72), status int\n"
      "end\n");
  prod_run::RunOptions options;
  options.answers = answers;
  options.settings = {{"COLL_INCLUDE_DBNAMES", "|gone|"}};
  prod_run::RecordedRun run(options);
  ASSERT_EQ(run.failure(), "") << run.CollectorLog();
  for (const char* table : {"JSVDBS", "JSVSRVRE"}) {
    prod_run::Answer summary = run.Ask(table);
    Rows rows = summary.Rows();
    ASSERT_EQ(rows.size(), 1u) << table << summary.json << summary.errors << run.CollectorLog();
    EXPECT_EQ(number(rows[0], "mindbfree"), -1) << table << summary.json;
    EXPECT_EQ(number(rows[0], "minlogfree"), -1) << table << summary.json;
    EXPECT_EQ(number(rows[0], "numdbs"), 0) << table << summary.json;
  }
}

}  // namespace
