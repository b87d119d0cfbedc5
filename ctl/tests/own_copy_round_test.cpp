// An instance's own collection file whose table cursors no longer match the agent's tables,
// end to end on the recorded server: a width changed in the configuration cursor's INSERT, two
// widths changed in the session cursor's that keep the row's length, and the lock cursor
// removed. jafq gets no shifted figures and no rows from any of the three tables, the agent's
// message file names the table of the other length and both lengths once, the collector's
// names each changed INSERT with its first wrong field at start-up, the rows it holds back and
// the missing cursor once, and the tables the copy leaves alone answer as before.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "instance_fixture.h"
#include "recorded_run.h"

namespace {

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string edited(const std::string& delivered) {
  std::string text = delivered;
  size_t width = text.find(":CONFIGNAME^30");
  if (width != std::string::npos) text.replace(width, 14, ":CONFIGNAME^20");
  const std::string session = ":CLNTHOST^16, :CLNTPID^16, :INT!PID";
  size_t widths = text.find(session);
  if (widths != std::string::npos)
    text.replace(widths, session.size(), ":CLNTHOST^12, :CLNTPID^20, :INT!PID");
  // The lock cursor's block, from its comment to the next cursor's comment.
  size_t from = text.find("; Lock conflicts:");
  size_t to = text.find("; The process summary's counts");
  if (from != std::string::npos && to != std::string::npos) text.erase(from, to - from);
  return text;
}

TEST(RecordedOwnCopy, RowsOfAnotherWidthAndAMissingCursorAreSaidNotShown) {
  prod_run::RunOptions options;
  options.answers = std::string(JMB_PROD_ANSWERS) + "/sql2022.tds";
  options.own_collection = edited;
  prod_run::RecordedRun run(options);
  ASSERT_EQ(run.failure(), "") << run.CollectorLog();

  for (int round = 0; round < 2; ++round) {
    prod_run::Answer config = run.Ask("JSVSCFG");
    EXPECT_EQ(config.status, 0) << config.errors;
    EXPECT_EQ(config.Rows().size(), 0u) << config.json;
    EXPECT_EQ(run.Ask("JSVLOCK").Rows().size(), 0u);
    prod_run::Answer sessions = run.Ask("JSVSQL");
    EXPECT_EQ(sessions.Rows().size(), 0u) << sessions.json;
  }
  prod_run::Answer processes = run.Ask("JSVPRCD");
  EXPECT_FALSE(processes.Rows().empty()) << processes.json << processes.errors;

  std::string agent_file = std::regex_replace(run.instance().message_file(),
                                              std::regex("_col\\.out$"), "_agt.out");
  std::string agent = coll_test::read_text_file(agent_file);
  EXPECT_EQ(occurrences(agent, "The collector's rows for table JSVSCFG are 190 bytes long where "
                               "the table takes 200"),
            1)
      << agent;
  EXPECT_EQ(occurrences(run.CollectorLog(), "A request asks for cursor JSVLOCK, which jsvcoll.ctl "
                                            "does not define"),
            1)
      << run.CollectorLog();
  const std::string collector = run.CollectorLog();
  EXPECT_EQ(occurrences(collector, "jsvcoll.ctl does not give the layout of table JSVSCFG: field "
                                   "CONFIGNAME takes 30 bytes at offset 96, host variable "
                                   "CONFIGNAME gives 20"),
            1)
      << collector;
  EXPECT_EQ(occurrences(collector, "jsvcoll.ctl does not give the layout of table JSVSQL: field "
                                   "CLNTHOST takes 16 bytes at offset 126, host variable CLNTHOST "
                                   "gives 12"),
            1)
      << collector;
  EXPECT_EQ(occurrences(collector, "The rows of cursor JSVSQL are not given to the agent"), 1)
      << collector;
}

}  // namespace
