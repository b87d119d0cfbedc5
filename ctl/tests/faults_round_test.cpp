// The delivered control files when the server lets them down, end to end: a view the login
// may not read empties its table alone and an error line names its cursor; msdb's job history
// refused leaves the server statistics' failed jobs without data, their other figures answered;
// a server that was stopped gives the server statistics' status row, and rows again once it is
// back on its port.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "long_lists.h"
#include "recorded_run.h"
#include "scratch.h"

namespace {

using prod_run::block_of;
using prod_run::lines_with;

// The 2022 set with the lock table's view and msdb's job history refused to the login.
std::string faulty_answers() {
  std::string base = std::string(JMB_PROD_ANSWERS) + "/sql2022.tds";
  std::vector<std::string> lines = prod_run::prod_lines(JMB_PROD_ANSWERS);

  std::string text =
      "# source: hand-written for a test: the 2022 set, with the errors VIEW SERVER STATE's\n"
      "# absence gives (Database engine events and errors: 300, 297), and the one a login\n"
      "# without SELECT on msdb's job history gets (229)\n"
      "include " + base + "\n";
  text += "# source: sys.dm_exec_requests (Transact-SQL): requires VIEW SERVER STATE\n";
  for (const std::string& line : block_of(lines, "# JSVLOCK.")) {
    if (line.rfind("  columns", 0) == 0) break;
    text += line + "\n";
  }
  text += "  error 300 1 14 'VIEW SERVER STATE permission was denied on object ''server'', "
          "database ''master''.'\n"
          "  error 297 1 16 'The user does not have permission to perform this action.'\nend\n";
  text += "# source: dbo.sysjobhistory (Transact-SQL): SELECT on msdb's history\n";
  text += block_of(lines, "# Request 12, the first sample.").front() + "\n";
  text += "  error 229 5 14 'The SELECT permission was denied on the object ''sysjobhistory'', "
          "database ''msdb'', schema ''dbo''.'\nend\n";
  std::string path = jmb_test::make_dir("faulty") + "/faulty.tds";
  jmb_test::write_file(path, text);
  return path;
}

// The 2022 set with the session list ended after its first two sessions by a deadlock: the
// server sends the rows, then error 1205 and the statement's end with its error.
std::string victim_answers() {
  std::string base = std::string(JMB_PROD_ANSWERS) + "/sql2022.tds";
  std::vector<std::string> lines = prod_run::prod_lines(JMB_PROD_ANSWERS);
  std::string text =
      "# source: hand-written for a test: the 2022 set, with the session list's statement chosen\n"
      "# as a deadlock victim (Database engine events and errors: 1205, severity 13) after two\n"
      "# rows; MS-TDS: an error of a statement comes before its DONE, which has DONE_ERROR\n"
      "include " + base + "\n";
  int rows = 0;
  for (const std::string& line : block_of(lines, "# JSVPRCD.")) {
    if (line == "end") break;
    if (line.rfind("  row", 0) == 0 && ++rows > 2) continue;
    text += line + "\n";
  }
  text += "  error 1205 51 13 'Transaction (Process ID 52) was deadlocked on lock resources with "
          "another process and has been chosen as the deadlock victim. Rerun the transaction.'\n"
          "end\n";
  std::string path = jmb_test::make_dir("victim") + "/victim.tds";
  jmb_test::write_file(path, text);
  return path;
}

// Asks until the rows pass the test, at most 240 seconds (a collector that lost its server
// starts itself again first); the last answer.
template <typename Test>
prod_run::Answer ask_until(const prod_run::RecordedRun& run, const std::string& table, Test done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  prod_run::Answer answer = run.Ask(table);
  while (!done(answer) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    answer = run.Ask(table);
  }
  return answer;
}

TEST(RecordedFaults, RefusedViewAndAServerThatCameBack) {
  prod_run::RecordedRun run({faulty_answers(), "16.0", 0, {}, {}, {}, -1, {}, nullptr, {}});
  ASSERT_EQ(run.failure(), "") << run.CollectorLog();

  // The refused view: its table alone is empty, and an error line names its cursor.
  EXPECT_EQ(run.Ask("JSVLOCK").Rows().size(), 0u);
  static const std::regex kLockError("(^|\\n)[A-Za-z]{3}[0-9]{4}E [^\\n]*JSVLOCK");
  EXPECT_TRUE(std::regex_search(run.CollectorLog(), kLockError)) << run.CollectorLog();
  for (const char* table : {"JSVPRCD", "JSVLOCKS", "JSVSCFG", "JSVDBD"})
    EXPECT_FALSE(run.Ask(table).Rows().empty()) << table;

  // The refused job history: the server statistics answer, their failed jobs no data (never
  // "no failed jobs"), the figures beside them as the server gives them.
  prod_run::Answer stats = run.Ask("JSVSRVS");
  ASSERT_EQ(stats.Rows().size(), 1u) << stats.json << stats.errors << run.CollectorLog();
  EXPECT_EQ(stats.Rows()[0]["sqlfailj"], "-1") << stats.json;
  EXPECT_EQ(stats.Rows()[0]["cachhitr"], "9990") << stats.json;
  EXPECT_EQ(stats.Rows()[0]["collstatus"], "Active") << stats.json;

  // The server stopped: the server statistics give their one status row without asking the
  // collector, the server "Unknown" and the collector "Inactive" since this run's collector is
  // no registered service. Started again on its port: rows again (the collector, which lost
  // its connection, waits for the server's ready line and connects anew).
  run.StopServer();
  prod_run::Answer down = run.Ask("JSVSRVS");
  ASSERT_EQ(down.Rows().size(), 1u) << down.json << down.errors;
  EXPECT_EQ(down.Rows()[0]["srvstatus"], "Unknown") << down.json;
  EXPECT_EQ(down.Rows()[0]["collstatus"], "Inactive") << down.json;
  EXPECT_EQ(down.Rows()[0]["srvversn"], "16.0") << down.json;
  ASSERT_EQ(run.StartServerAgain(), "");
  prod_run::Answer back = ask_until(run, "JSVSRVS", [](const prod_run::Answer& a) {
    auto rows = a.Rows();
    return rows.size() == 1 && rows[0]["srvtype"] != "SQL Server";
  });
  ASSERT_EQ(back.Rows().size(), 1u) << back.json << back.errors << run.CollectorLog();
  EXPECT_EQ(back.Rows()[0]["srvversn"], "16") << back.json;
  EXPECT_EQ(lines_with(run.Journal(), "\"answer\":\"unmatched\""), std::vector<std::string>{});
}

// A list that the server's error ends after some rows is no list: the session detail does not
// answer its first two sessions of four as the server's sessions, its summary counts no
// sessions it did not read, and an error line names the cursor.
TEST(RecordedFaults, ASessionListEndedByADeadlockIsNoList) {
  prod_run::RecordedRun run({victim_answers(), "16.0", 0, {}, {}, {}, -1, {}, nullptr, {}});
  ASSERT_EQ(run.failure(), "") << run.CollectorLog();
  prod_run::Answer detail = run.Ask("JSVPRCD");
  EXPECT_EQ(detail.Rows().size(), 0u) << detail.json;
  static const std::regex kSessionsError("(^|\\n)[A-Za-z]{3}[0-9]{4}E [^\\n]*JSVPRCD");
  EXPECT_TRUE(std::regex_search(run.CollectorLog(), kSessionsError)) << run.CollectorLog();
  prod_run::Answer summary = run.Ask("JSVPRCS");
  for (const auto& row : summary.Rows())
    EXPECT_NE(row.at("numprocess"), "2") << summary.json;
  // The tables of other statements still answer.
  EXPECT_FALSE(run.Ask("JSVSCFG").Rows().empty());
}

}  // namespace
