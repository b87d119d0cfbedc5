// The filegroup table end to end on the delivered control files where jsvfgrp finds no database
// to report: the name filter names one dropped since it was written. Its no-data row reaches
// the table with each figure -1 (no data), not 0 MB nor the figure read as unsigned.
#include <gtest/gtest.h>

#include <string>

#include "long_lists.h"
#include "recorded_run.h"
#include "scratch.h"

namespace {

TEST(RecordedFilegroups, NoDataRowKeepsItsFiguresAtMinusOne) {
  prod_run::RunOptions options;
  options.answers = prod_run::write_answers(
      JMB_PROD_ANSWERS, jmb_test::make_dir("filegroups"),
      "hand-written from sys.sysdatabases (Transact-SQL), SQL Server 2022 (16.x): the 2022 set, "
      "whose database list names no database of the name filter's",
      "answer sql 'select name,status from master.dbo.sysdatabases where( name in (N''gone'') ) '\n"
      "  columns name nvarchar(128) not null, status int\n"
      "end\n");
  options.settings = {{"COLL_INCLUDE_DBNAMES", "|gone|"}};
  prod_run::RecordedRun run(options);
  ASSERT_EQ(run.failure(), "") << run.CollectorLog();

  prod_run::Answer answer = run.Ask("JSVFGRPD");
  auto rows = answer.Rows();
  ASSERT_EQ(rows.size(), 1u) << answer.json << answer.errors << run.CollectorLog();
  EXPECT_EQ(rows[0]["udbname"], "No Data");
  EXPECT_EQ(rows[0]["fgname"], "No Data");
  for (const char* figure : {"fgsize", "fgpctuse", "fgmaxsize"})
    EXPECT_EQ(rows[0][figure], "-1") << figure << "\n" << answer.json;
}

}  // namespace
