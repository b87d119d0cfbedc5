// The delivered control files on servers that hold more rows than a small list would keep, end
// to end: a detail keeps every session and every database the server gives, and the summaries
// built on its loads count what the detail shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "long_lists.h"
#include "recorded_run.h"
#include "scratch.h"

namespace {

using Row = std::map<std::string, std::string>;
using Rows = std::vector<Row>;

int number(const Row& row, const std::string& field) {
  auto it = row.find(field);
  return it == row.end() ? -999999 : std::stoi(it->second);
}

int count_of(const Rows& rows, const std::string& field, const std::string& value) {
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [&](const Row& row) {
    return row.count(field) != 0 && row.at(field) == value;
  }));
}

// The smallest figure of the field over the rows that have one (-1: none has).
int least_figure(const Rows& rows, const std::string& field) {
  int least = -1;
  for (const Row& row : rows) {
    int v = number(row, field);
    if (v >= 0 && (least < 0 || v < least)) least = v;
  }
  return least;
}

TEST(RecordedLimits, ProcessDetailKeepsEverySessionAndItsSummariesCountThem) {
  // Past both the cursor's old limit and the 10,000 rows a result once held.
  constexpr int kSessions = 10010;
  prod_run::RunOptions options;
  options.answers = prod_run::write_answers(
      JMB_PROD_ANSWERS, jmb_test::make_dir("sessions"),
      "hand-written from sys.dm_exec_sessions and sys.dm_exec_requests (Transact-SQL), SQL "
      "Server 2022 (16.x): the 2022 set on a server of 10,010 sessions (session_id smallint)",
      prod_run::session_blocks(JMB_PROD_ANSWERS, kSessions));
  prod_run::RecordedRun run(options);
  ASSERT_EQ(run.failure(), "") << run.CollectorLog();

  prod_run::Answer detail = run.Ask("JSVPRCD");
  Rows sessions = detail.Rows();
  EXPECT_EQ(sessions.size(), static_cast<size_t>(kSessions)) << detail.errors;
  std::set<int> ids;
  for (const Row& row : sessions) ids.insert(number(row, "processid"));
  EXPECT_EQ(ids.size(), static_cast<size_t>(kSessions));
  EXPECT_EQ(*ids.begin(), 1) << "the server's own sessions are kept";
  EXPECT_EQ(ids.count(52), 1u) << "the blocking session is kept";
  int blocked = count_of(sessions, "blockid", "52");
  EXPECT_EQ(blocked, kSessions / 10);

  for (const char* table : {"JSVPRCS", "JSVSRVRE"}) {
    SCOPED_TRACE(table);
    prod_run::Answer summary = run.Ask(table);
    Rows rows = summary.Rows();
    ASSERT_EQ(rows.size(), 1u) << summary.json << summary.errors << run.CollectorLog();
    EXPECT_EQ(number(rows[0], "numprocess"), kSessions);
    EXPECT_EQ(number(rows[0], "numblock"), blocked);
    EXPECT_EQ(number(rows[0], "pctblock"), 10);
    if (std::string(table) != "JSVPRCS") continue;
    // The blocked sessions are those waiting for a lock here.
    EXPECT_EQ(number(rows[0], "numslplck"), blocked);
    EXPECT_EQ(number(rows[0], "numslpoth"), count_of(sessions, "status", "sleeping"));
  }
  EXPECT_EQ(run.CollectorLog().find("CRL4520W"), std::string::npos) << "nothing was cut";
}

// The statement list (limit 5,000) of a recorded server whose list block is given: its rows,
// the sessions they hold, the collector's message file.
struct StatementList {
  Rows rows;
  std::set<int> kept;
  std::string log;
};

StatementList statement_list(const char* dir, const std::string& server,
                             const std::string& block) {
  prod_run::RunOptions options;
  options.answers = prod_run::write_answers(
      JMB_PROD_ANSWERS, jmb_test::make_dir(dir),
      "hand-written from sys.dm_exec_sessions, sys.dm_exec_requests and "
      "sys.dm_exec_input_buffer (Transact-SQL), SQL Server 2022 (16.x): the 2022 set on a "
      "server of " + server + ", in the statement's order",
      block);
  prod_run::RecordedRun run(options);
  StatementList list;
  EXPECT_EQ(run.failure(), "") << run.CollectorLog();
  if (!run.failure().empty()) return list;
  prod_run::Answer answer = run.Ask("JSVSQL");
  list.rows = answer.Rows();
  EXPECT_EQ(list.rows.size(), 5000u) << answer.errors;
  for (const Row& row : list.rows) list.kept.insert(number(row, "pid"));
  list.log = run.CollectorLog();
  EXPECT_NE(list.log.find("CRL4520W"), std::string::npos) << "the cut is said";
  return list;
}

// A list that its limit cuts keeps the sessions that a watch on blocking looks for.
TEST(RecordedLimits, StatementListCutKeepsTheBlockedAndBlockingSessions) {
  constexpr int kSessions = 5060;
  StatementList list = statement_list("statements", "5,060 sessions",
                                      prod_run::statement_blocks(JMB_PROD_ANSWERS, kSessions));
  EXPECT_EQ(list.kept.count(prod_run::kBlockingSession), 1u) << "the blocking session is kept";
  int blocked = 0;
  for (int id = 1; id <= kSessions; ++id) {
    if (!prod_run::session_blocked(id)) continue;
    ++blocked;
    EXPECT_EQ(list.kept.count(id), 1u) << "blocked session " << id;
  }
  EXPECT_EQ(count_of(list.rows, "status", "suspended"), blocked);
}

// More sessions wait than the list keeps: the sessions that block them, the head of the chain
// and one that waits itself, are kept before any of those that only wait.
TEST(RecordedLimits, StatementListCutKeepsTheBlockersBeforeTheBlocked) {
  constexpr int kSessions = 5100;
  constexpr int kChained = 60;  // waits for 52, and every session above it waits for it
  StatementList list = statement_list(
      "blockers", "5,100 sessions, every one above 52 waiting",
      prod_run::statement_blocks(JMB_PROD_ANSWERS, kSessions, [](int id) {
        if (id == prod_run::kBlockingSession || id == kChained)
          return prod_run::SessionRole::blocking;
        return id > prod_run::kBlockingSession ? prod_run::SessionRole::blocked
                                               : prod_run::SessionRole::other;
      }));
  EXPECT_EQ(list.kept.count(prod_run::kBlockingSession), 1u) << "the head of the chain is kept";
  EXPECT_EQ(list.kept.count(kChained), 1u) << "a blocking session that waits itself is kept";
  EXPECT_EQ(list.kept.count(kSessions), 1u);
  EXPECT_EQ(list.kept.count(1), 0u) << "sessions that neither wait nor block go first";
}

TEST(RecordedLimits, DatabaseDetailKeepsEveryDatabaseAndItsSummaryCountsThem) {
  constexpr int kDatabases = 10010;
  std::string dir = jmb_test::make_dir("databases");
  jmb_test::write_file(dir + "/disks.txt", "fail /var/opt/mssql/data ENOENT\n");
  prod_run::RunOptions options;
  options.answers = prod_run::write_answers(
      JMB_PROD_ANSWERS, dir,
      "hand-written from sys.sysdatabases (Transact-SQL), SQL Server 2022 (16.x): the 2022 set "
      "on a server of 10,010 databases (dbid smallint; status 2048 dbo use only, 4096 single "
      "user), and HAS_DBACCESS (Transact-SQL): 0 for those the login has no user in",
      prod_run::database_blocks(JMB_PROD_ANSWERS, kDatabases, false));
  // The pass over the databases (five statements each) may outlast the 45 seconds a request
  // lives on a loaded machine: the instance lets its agent wait for it, as a server of this many
  // databases needs, and the collector then keeps the request and its rows as long.
  options.settings = {{"JSV_DISK_SOURCE", "file:" + dir + "/disks.txt"}, {"WAIT_TIMEOUT", "1000"}};
  prod_run::RecordedRun run(options);
  ASSERT_EQ(run.failure(), "") << run.CollectorLog();

  prod_run::Answer answer = run.Ask("JSVDBD", "", 1080);
  Rows detail = answer.Rows();
  EXPECT_EQ(detail.size(), static_cast<size_t>(kDatabases)) << answer.errors;
  ASSERT_GT(detail.size(), 1u) << answer.errors << run.CollectorLog();
  EXPECT_EQ(detail[0]["udbname"], "master");
  EXPECT_EQ(detail[1]["udbname"], "tempdb");
  int dbo_only = 0, single_user = 0;
  for (int id = prod_run::kFirstGeneratedDatabase;
       id < prod_run::kFirstGeneratedDatabase + kDatabases - 7; ++id) {
    dbo_only += prod_run::database_dbo_only(id);
    single_user += prod_run::database_single_user(id);
  }
  EXPECT_EQ(count_of(detail, "dboonly", "Yes"), dbo_only);
  EXPECT_EQ(count_of(detail, "singuser", "Yes"), single_user);

  prod_run::Answer summary = run.Ask("JSVDBS", "", 1080);
  Rows dbs = summary.Rows();
  ASSERT_EQ(dbs.size(), 1u) << summary.json << summary.errors << run.CollectorLog();
  EXPECT_EQ(number(dbs[0], "numdbs"), kDatabases);
  for (const auto& [count, field] : prod_run::database_option_counts())
    EXPECT_EQ(number(dbs[0], count), count_of(detail, field, "Yes")) << count;
  // The smallest free space comes from the detail's last row, which a long list keeps.
  EXPECT_EQ(number(dbs[0], "mindbfree"), least_figure(detail, "pctdbfree"));
  EXPECT_EQ(number(dbs[0], "minlogfree"), least_figure(detail, "pctlogfree"));
  EXPECT_NE(number(dbs[0], "minlogfree"), -1);
  EXPECT_EQ(run.CollectorLog().find("CRL4520W"), std::string::npos) << "nothing was cut";
}

}  // namespace
