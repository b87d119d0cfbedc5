// The table detail end to end on the delivered control files while a nightly schedule is set:
// the sample answers the previous pass, whose rows carry the time of that pass, and only for
// the server that made it. Each sample reads the pass file again (every cursor's stale time 0),
// which the test writes as the worker would, the worker itself sleeping until a day ahead.
#include <gtest/gtest.h>

#include <string>

#include "instance_fixture.h"
#include "recorded_run.h"
#include "scratch.h"

namespace {

// The rows of a pass: the counts line (its first field the row count; the fields left out
// count 0) and one row of database Archive written at 2024-01-02 03:04:05.
std::string pass_file(const std::string& server_line) {
  return "0000000001 \n" + server_line +
         "# 00007 0000000000 0000001000 0000001000 0000000500 0000000500 0000000001 "
         "02-01-2024 03:04:05 02-01-2024 03:04:05\n"
         "010 ->\"Archive\"\t7\t\"Invoices\"\t1001\t90\t1000\t500\t\"PK_Invoices\"\t1\t"
         "\"1240102030405000\"\n";
}

TEST(RecordedTableDetail, ThePassIsAnsweredWithItsTimeForItsServerOnly) {
  prod_run::RunOptions options;
  options.answers = std::string(JMB_PROD_ANSWERS) + "/sql2022.tds";  // its server: SQLPROD1
  // Two days ahead: the worker starts with the first request and sleeps through the test.
  options.settings = {{"COLL_TBLD_DAILY_FREQUENCY", "2"}};
  options.stale_seconds = 0;
  prod_run::RecordedRun run(options);
  ASSERT_EQ(run.failure(), "") << run.CollectorLog();
  const std::string prev = run.instance().home() + "/tmp/JSV/" + run.address() + "/" +
                           run.address() + "_TBLD_PREV";

  struct Case {
    const char* name;
    std::string server_line;
    bool answered;
  };
  const Case cases[] = {
      {"a pass of another server at the address (a fail-over)", "#server SQLPROD2\n", false},
      {"a pass of this server", "#server sqlprod1\n", true},
      {"a pass of the release before, which names no server", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jmb_test::write_file(prev, pass_file(c.server_line));
    prod_run::Answer answer = run.Ask("JSVTBLD");
    auto rows = answer.Rows();
    ASSERT_EQ(rows.size(), 1u) << answer.json << answer.errors;
    if (c.answered) {
      EXPECT_EQ(rows[0]["udbname"], "Archive") << answer.json;
      EXPECT_EQ(rows[0]["pctfrag"], "1000");
      // The time of the pass, not of the sample.
      EXPECT_EQ(rows[0]["samptime"], "1240102030405000") << answer.json;
    } else {
      EXPECT_EQ(rows[0]["udbname"], "nodata") << answer.json;
      EXPECT_EQ(rows[0]["dbid"], "-1");
    }
  }
  EXPECT_NE(run.CollectorLog().find("Table detail pass of server 'SQLPROD2' not answered: the "
                                    "server reached is 'SQLPROD1'"),
            std::string::npos)
      << run.CollectorLog();
}

}  // namespace
