// The server-statistics, log-shipping, job, version, locked-table, latency and remote-server
// requests and input mode: their small routines on their own, and whole requests through
// jsvsqlctl and the collector's runner against FreeTDS and the recorded-answer server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dynload.h"
#include "jmbuexe.h"
#include "jmbutil.h"
#include "jut.h"
#include "qsql_input.h"
#include "qsql_dbdev.h"
#include "qsql_query.h"
#include "recorded_server.h"
#include "scratch.h"
#include "server_zones.h"
#include "sqlreq.h"
#include "sqlreq_recorded_support.h"
#include "sqlreq_test_support.h"

namespace {

// The stamp of the request's own time, the one field that differs from run to run.
std::string without_now(const std::string& rows) {
  return std::regex_replace(rows, std::regex("  \"1[0-9]{15}\" (?! )"), "  \"NOW\" ");
}

// ---------------------------------------------------------------------------------------------
// Routines on their own

TEST(StatsRoutines, JobStampAndDuration) {
  struct Case {
    uint32_t date, time;
    const char* stamp;
  } cases[] = {
      {20240229, 93000, "1240229093000000"},  // before 10:00 the time keeps its leading zero
      {19991231, 235959, "0991231235959000"},
      {21000101, 0, "2000101000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(sqlreq::job_stamp(c.date, c.time), c.stamp) << c.date;
  // Run durations are HHMMSS-coded: 1 h 30 min is 5400 seconds.
  EXPECT_EQ(sqlreq::hhmmss_to_seconds(13000), 5400);
}

TEST(StatsRoutines, ServerVersionText) {
  struct Case {
    const char* text;
    bool found;
    const char* major;
    const char* level;
  } cases[] = {
      {"Microsoft SQL Server 2005 - 9.00.3042.00 (Intel X86) \n\tFeb  9 2007", true, "9", "3042"},
      {"Microsoft SQL Server 2008 (SP1) - 10.0.2531.0 (X64) ", true, "10", "2531"},
      // The dash inside "(RTM-CU22)" is not the one before the version number.
      {"Microsoft SQL Server 2019 (RTM-CU22) (KB5027702) - 15.0.4322.2 (X64) \n\tJul 27 2023",
       true, "15", "4322"},
      {"Microsoft SQL Server 2000 - 8.00.2039 (Intel X86) \n\tMay  3 2005", true, "8", "2039"},
      {"Microsoft SQL Server vNext - 17 (X64)", true, "17", ""},
      {"Microsoft SQL Server - 12345678901234567890123.1.123456789012345678.0", true,
       "1234567890123456789", "123456789012345"},
      {"Microsoft SQL Server (no number)", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string major, level;
    EXPECT_EQ(sqlreq::parse_server_version(c.text, &major, &level), c.found) << c.text;
    if (!c.found) continue;
    EXPECT_EQ(major, c.major) << c.text;
    EXPECT_EQ(level, c.level) << c.text;
  }
}

TEST(StatsRoutines, FiguresAndTexts) {
  EXPECT_EQ(sqlreq::clamp32(-5), 0u);
  EXPECT_EQ(sqlreq::clamp32(5000000000LL), 4294967295u);
  EXPECT_EQ(sqlreq::text_integer(" 5000000000"), 5000000000LL);
  EXPECT_DOUBLE_EQ(sqlreq::text_real("98.7654"), 98.7654);
  EXPECT_EQ(sqlreq::sql_literal("O'Hare's"), "O''Hare''s");
  // A UTF-8 character is never split by a cut.
  EXPECT_EQ(sqlreq::cut_text("ab\xc3\xa9", 3), "ab");
  EXPECT_EQ(sqlreq::cut_text("abc", 3), "abc");
  // Limits in characters count a character of several bytes once.
  EXPECT_EQ(sqlreq::cut_characters("\xd0\xb6\xd0\xb6\xd0\xb6", 2), "\xd0\xb6\xd0\xb6");
  EXPECT_EQ(sqlreq::cut_characters("a\xe2\x9c\x93", 2), "a\xe2\x9c\x93");
  EXPECT_EQ(sqlreq::cut_characters("abc", 0), "");
  EXPECT_EQ(sqlreq::unquoted_name("a\tb\r\nc"), "a b  c");
  // A value's own "%" or "%s" stays text; the format's "%%" is one "%".
  EXPECT_EQ(sqlreq::fill_statement("like '%%%s%%' and '%s'", {"5%s", "x"}), "like '%5%s%' and 'x'");
}

// Row records of results that no server gives: columns whose values run past their width,
// zero bytes inside a value, a row limit.
TEST(StatsRoutines, InputRowsFromTheirColumns) {
  sqlreq_test::MemorySet set({"a", "b", "c"}, {{"abcdef", "x", std::string("p\0q", 3)},
                                               {"1", "", "2"},
                                               {"r3", "r3", "r3"}});
  int widths[] = {3, 2, 4};
  for (int c = 0; c < 3; ++c) set.data()->Acoldata[c].printSize = widths[c];
  set.data()->Acoldata[1].typeCode = 56;
  dbx fake{};
  fake.current = set.data();
  sqlreq::state().connection = &fake;
  FILE* records = tmpfile();
  ASSERT_NE(records, nullptr);
  sqlreq::detail::set_record_stream(records);
  sqlreq::send_input_results(true, 2);
  sqlreq::detail::set_record_stream(nullptr);
  sqlreq::state().connection = nullptr;
  rewind(records);
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, records) != nullptr) text += buffer;
  fclose(records);
  // "abcdef" runs over b's place and c's first; b's own "x" and c's own value cover theirs.
  EXPECT_EQ(text,
            "!I I 0003 0009\n!I P \n"
            "!C a                                C 0003\n"
            "!C b                                I 0002\n"
            "!C c                                C 0004\n"
            "!D abcxep q \n"
            "!D 1    2   \n");
}

// With no message file, message lines travel on standard output as M records among the
// answers.
TEST(StatsRoutines, InputModeMessagesAsRecords) {
  char lines[] = "!X Q\n!Z\n";
  FILE* input = fmemopen(lines, sizeof lines - 1, "r");
  ASSERT_NE(input, nullptr);
  sqlreq::detail::set_input_stream(input);
  sqlreq::detail::reset_input_mode();
  use_message_stream(nullptr);
  testing::internal::CaptureStdout();
  sqlreq::qsql_input_mode();
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  sqlreq::detail::set_input_stream(nullptr);
  fclose(input);
  write_log('@', "", "%s", "");
  EXPECT_EQ(out.rfind("!M SQI2050W", 0), 0u) << out;
  EXPECT_NE(out.find("Invalid argument: 'Q'\n!I S 0000 0000 00000000          Y\n!Z\n"),
            std::string::npos)
      << out;
}

// ---------------------------------------------------------------------------------------------
// Whole requests against the recorded-answer server

using sqlreq_test::Ctl;

class Stats : public sqlreq_test::RecordedRequests {
 protected:
  void SetUp() override {
    SetUpRecorded("stats", {"COLL_LONG_LIVE_CONNECT", "JSV_NAMED_INSTANCE", "COLL_DEBUG",
                            "COLL_DBVERSION", "COLL_WINAUTHENTICATION"});
  }
  // An answer file of these tests' own.
  void ServeStats(const std::string& name, const std::string& fault = "") {
    Serve(("sqlreq-stats/" + name).c_str(), fault);
  }
  // The statement was sent exactly as given.
  int Statement(const std::string& text) {
    return Count("\"text\":\"" + sqlreq_test::journal_text(text) + "\"");
  }
  // Runs the recorded cases of the request codes given, each against a server of its own.
  void RunCases(std::initializer_list<int> codes);
  void RunCase(const struct Case& c);
};

struct Case {
  const char* name;
  const char* answers;
  const char* settings;
  const char* words;
  std::string rows;
  int status;
  std::vector<std::string> statements;  // each sent exactly once, byte for byte
  const char* log = nullptr;            // a text the messages hold
};

// Statements of the cases below as the server must receive them.
const std::string kCountFirst =
    "select count(*) from msdb.dbo.sysjobhistory where step_id = 0 and run_status = 0 and "
    "((instance_id > 0 ) or (run_date > 0  and run_time > 0))";
const std::string kCountSince =
    "select count(*) from msdb.dbo.sysjobhistory where step_id = 0 and run_status = 0 and "
    "((instance_id > 100 ) or (run_date > 20240228  and run_time > 20000))";
// The statements of job 2 (O'Brien in jobs.tds), by its id.
const std::string kCategory =
    "select cat.category_id, cat.name from msdb..syscategories cat, msdb..sysjobs job where "
    "cat.category_id = job.category_id and job.job_id = '5A0B3F1C-0000-4000-8000-000000000002'";
const std::string kMessageId =
    "select top 1 h.sql_message_id from msdb.dbo.sysjobhistory h where h.job_id = "
    "'5A0B3F1C-0000-4000-8000-000000000002' and h.step_id != 0 order by h.instance_id asc";
const std::string kLastRun =
    "select top 1 h.run_duration,h.run_status from msdb.dbo.sysjobhistory h where h.job_id = "
    "'5A0B3F1C-0000-4000-8000-000000000002' and h.step_id = 0 order by h.instance_id desc";
const std::string kLatencyView =
    "select (case when sum(cntr_value) is not null then sum(cntr_value) else -1\tend) from "
    "sys.dm_os_performance_counters where counter_name = 'Conflicts/sec'";
const std::string kLatencyTable =
    "select (case when sum(cntr_value) is not null then sum(cntr_value) else -1\tend) from "
    "master..sysperfinfo where counter_name = 'Logreader:Delivery Latency'";
const std::string kHistoryOHare =
    "select top(2) substring(convert(nvarchar(22),log_time_utc,102),1,4), "
    "substring(convert(nvarchar(22),log_time_utc,102),6,2), "
    "substring(convert(nvarchar(22),log_time_utc,102),9,2), "
    "substring(convert(nvarchar(22),log_time_utc,108),1,2), "
    "substring(convert(nvarchar(22),log_time_utc,108),4,2), message from "
    "msdb..log_shipping_monitor_history_detail where database_name = N'O''Hare' and "
    "session_status = 2 order by log_time_utc desc";
const std::string kAgentWithQuote =
    "select top(1) j.name from msdb..sysjobs j, msdb..sysjobhistory h where j.job_id = h.job_id "
    "and upper(h.message) like '%AB''CD%' ";
// The failed-job history read in slices of the access layer's row cap, each after the last
// row of the one before.
std::string failed_slice(const std::string& window, const std::string& after = "") {
  return "select top 10000 t.job_id, t.name, s.subsystem, s.command, h.run_date, h.run_time, "
         "h.instance_id, h.message, s.step_id from msdb.dbo.sysjobhistory h, msdb.dbo.sysjobs t, "
         "msdb.dbo.sysjobsteps s where t.job_id = h.job_id and t.job_id = s.job_id and "
         "h.run_status = 0 and " + window + " " + after + "order by h.instance_id, s.step_id";
}
const std::string kWindowFirst =
    "((h.instance_id > 0 ) or (h.run_date > 0  and run_time > 0))";
const std::string kWindowFull =
    "((h.instance_id > 10002 ) or (h.run_date > 20240301  and run_time > 10000))";
// The job name of 128 characters cut to 127.
std::string job_name_127() {
  std::string name = "LSBackup_sales_";
  while (name.size() < 127) name += "0123456789";
  return name.substr(0, 127);
}

const std::vector<Case>& recorded_cases() {
  static const std::vector<Case> cases = {
      {"procedure cache of 1,000,000 buffers, products past 32 bits", "proccache.tds", "", "8",
       "->2500\t1000000\t5000\t1000\t1000000\t5000\n", 0, {"dbcc proccache"}},
      // Figures not read are no data, never a cache of 0 buffers; the row is still an answer,
      // so that the server statistics built on it answer their other figures.
      {"procedure cache without its last column: no data", "proccache_missing.tds", "", "8",
       "->-1\t-1\t-1\t-1\t-1\t-1\n", 0, {"dbcc proccache"}},
      {"procedure cache refused to the login: no data", "proccache_refused.tds", "", "8",
       "->-1\t-1\t-1\t-1\t-1\t-1\n", 0, {"dbcc proccache"}, "doSQL 'dbcc proccache' failed"},
      {"buffer cache", "lrustats.tds", "", "9", "->3\t9876\t12\t2048\n", 0,
       {"dbcc sqlperf(lrustats)"}},
      {"network", "netstats.tds", "", "10", "->1234\t5678\n", 0, {"dbcc sqlperf(netstats)"}},
      {"logons on per-seat licences", "logons.tds", "COLL_DBVERSION=16", "11",
       "->30\t7500\t7500\t50\n", 0,
       {"select serverproperty('NumLicenses')",
        "select isnull ((select value_in_use from sys.configurations where configuration_id = "
        "'103' and value_in_use > 0), (select @@max_connections))"}},
      {"more user processes than connections: none remain", "logons_over.tds",
       "COLL_DBVERSION=16", "11", "->12\t0\t0\t250\n", 0,
       {"select count(*) from sys.dm_exec_sessions where is_user_process = 1"}},
      // A figure not read is no data, and so is one computed from it: never 0 logons, 0 user
      // processes or 100 % of the connections left.
      {"logons, the link broken at the first statement", "logons_cut.tds", "COLL_DBVERSION=16",
       "11", "->-1\t-1\t-1\t-1\n", 0, {}},
      {"logons, the link broken at the session count", "logons_cut_sessions.tds",
       "COLL_DBVERSION=16", "11", "->12\t0\t-1\t-1\n", 0, {}},
      {"failed jobs without words: the first sample", "failed_jobs.tds", "", "12",
       "->0\t100\t20240228\t20000\n", 0, {kCountFirst}},
      {"failed jobs since the previous sample", "failed_jobs.tds", "", "12 100 20240228 20000",
       "->2\t102\t20240229\t93000\n", 0, {kCountSince}},
      {"words of 12 reach SQL only as numbers", "failed_jobs.tds", "",
       "12 '\"0;drop table x\"' 9999 0", "->0\t100\t20240228\t20000\n", 0, {kCountFirst}},
      {"jobs: a failure since the sample, O'Brien running and never run", "jobs.tds", "",
       "14 1240229000000000 3 1 0",
       "->\"5A0B3F1C-0000-4000-8000-000000000001\"  \"nightly\"  1  4  \"1240229093000000\"  0  "
       "\"1240301010000000\"  0  1  \"NOW\" 3 \"Database Maintenance\" 0 5400 50000 4 1 1\n"
       "->\"5A0B3F1C-0000-4000-8000-000000000002\"  \"O'Brien\"  1  1  \"0000000000000003\"  5  "
       "\"0000000000000002\"  1  1  \"NOW\" 0 \"[Uncategorized (Local)]\" 5 0 0 4 1 1\n",
       0, {kCategory, kMessageId, kLastRun}},
      {"jobs on the first sample: an earlier failure does not count", "jobs.tds", "", "14",
       "->\"5A0B3F1C-0000-4000-8000-000000000001\"  \"nightly\"  1  4  \"1240229093000000\"  0  "
       "\"1240301010000000\"  0  0  \"NOW\" 3 \"Database Maintenance\" 0 5400 50000 0 0 0\n"
       "->\"5A0B3F1C-0000-4000-8000-000000000002\"  \"O'Brien\"  1  1  \"0000000000000003\"  5  "
       "\"0000000000000002\"  1  0  \"NOW\" 0 \"[Uncategorized (Local)]\" 5 0 0 0 1 0\n",
       0, {}},
      // A latency is written whole; a counter of deliveries since the server's start modulo
      // 2^31, so that the differences of two samples stay right.
      {"latency from the counter view, sums past 32 bits", "latency_view.tds",
       "COLL_DBVERSION=16", "19", "->\t21\t22\t23\t5000000000\t852516364\t13\t-1\t31\t-1\n",
       0, {kLatencyView}},
      {"latency on version 8 from the counter table", "latency_table.tds", "COLL_DBVERSION=8",
       "19", "->\t21\t22\t23\t5000000000\t12\t13\t-1\t31\t-1\n", 0, {kLatencyTable}},
      {"locked tables on version 15 with build 2000: two arguments", "locks.tds",
       "COLL_DBVERSION=15", "20 2000", "->\torders line 1\n", 0,
       {"USE \"master\"",
        "select TOP 10001 object_name( rsc_objid, rsc_dbid ) from master..syslockinfo where "
        "rsc_type = 5"}},
      {"locked tables on version 9 with build 3041: one argument", "locks.tds",
       "COLL_DBVERSION=9", "20 3041", "->\tB\n", 0,
       {"select TOP 10001 object_name( rsc_objid ) from master..syslockinfo where rsc_type = 5"}},
      {"locked tables on version 8: one argument", "locks.tds", "COLL_DBVERSION=8", "20 9999",
       "->\tB\n", 0, {}},
      {"locked tables, a tie: the first name", "locks_tie.tds", "COLL_DBVERSION=8", "20",
       "->\tA\n", 0, {}},
      // A lock on an object the server cannot name (NULL) names no table.
      {"locked tables without a name: the no-data row", "locks_null.tds", "COLL_DBVERSION=8",
       "20", "-> \t\" \"\n", 0, {}},
      {"locked tables, the named one among unnamed", "locks_null.tds", "COLL_DBVERSION=15",
       "20 2000", "->\tA\n", 0, {}},
      {"version 9.00.3042.00", "version_2005.tds", "", "21", "->9\t3042\n", 0,
       {"select ver = @@version"}},
      {"version 10.0.2531.0", "version_2008.tds", "", "21", "->10\t2531\n", 0, {}},
      {"version text of 2019 on Linux", "version_2019.tds", "", "21", "->15\t4322\n", 0, {}},
      {"version number without dots", "version_nodots.tds", "", "21", "->17\t\n", 0, {}},
      {"version text without a number: no-data row", "version_nodash.tds", "", "21",
       "->0\t0\t\n", 0, {}},
      {"log-shipping errors", "logship.tds", "", "27",
       "->0\t\"sales\"\t5\t1\t\"2024/02/29 09:30\"\t\"Backup failed: disk 'E:' full\"\t"
       "\"Microsoft.SqlServer.Management.LogShipping\"\n"
       "->1\t\" \"\t0\t2\t\"2024/03/01 23:59\"\t\"no database\"\t\"LSRestore\"\n",
       0, {}},
      {"log-shipping sessions and their jobs", "logship.tds", "", "28",
       "->0\t5\t\"sales\"\t12\t2\t\"Backup done\"\t\"2024/02/29 09:30\"\t\"" + job_name_127() +
           "\"\n->1\t-1\t\" \"\t13\t4\t\"waiting\"\t\"2024/02/29 09:31\"\t\"nodata\"\n",
       0, {kAgentWithQuote},
       // The agent id with a quote finds no job: the look-up's own message says so.
       "LSJ0007E"},
      // A history the login may not read ("broken") gives no "threshold not exceeded": its
      // flag is no data, and so are its message and source, never "none" (no session).
      {"log-shipping databases", "logship.tds", "", "29",
       "->0\t\"sales\"\t5\t45\t1\t\"E:\\ls\\sales_20240229093000.trn\"\t\"2024/02/29 09:30\"\t"
       "\"Backup 'done'\"\t\"LSBackup\"\n"
       "->0\t\"O'Hare\"\t6\t45\t0\t\"none\"\t\"2024/02/28 10:00\"\t\"only one\"\t\"LSBackup\"\n"
       "->0\t\"broken\"\t7\t30\t-1\t\"x.trn\"\t\"2024/02/27 11:15\"\t\"nodata\"\t\"nodata\"\n"
       "->1\t\"sales_copy\"\t8\t90\t0\t\"F:\\ls\\sales_20240229093000.trn\"\t\"2024/02/29 "
       "09:45\"\t\"Restore done\"\t\"LSRestore\"\n",
       0,
       {kHistoryOHare, "select datediff(minute,'2024/02/29 08:30','2024/02/29 09:30')",
        "select datediff(minute,'2024/02/29 08:45','2024/02/29 09:45')"}},
      // Two backups 15 minutes apart across the server's spring-forward are 15 minutes apart,
      // within a threshold of 60: their gap is taken between their UTC times.
      {"log-shipping backups across a spring-forward", "logship_spring.tds", "", "29",
       "->0\t\"orders\"\t9\t60\t0\t\"E:\\ls\\orders_20240310071000.trn\"\t\"2024/03/10 03:10\"\t"
       "\"Backup done\"\t\"LSBackup\"\n",
       0, {}},
      // A monitor table the login may not read (or a link that breaks) is a failure: never "no
      // errors", "no sessions" or "no log-shipped databases".
      {"log-shipping errors refused", "logship_refused.tds", "", "27", "", 255, {}},
      {"log-shipping sessions refused", "logship_refused.tds", "", "28", "", 255, {}},
      {"log-shipping databases refused", "logship_refused.tds", "", "29", "", 255, {}},
      // A database named in Cyrillic is looked up in the history as a Unicode literal: a server
      // of a Latin collation takes a literal without the N prefix into its code page, where the
      // name matches no session.
      {"log-shipping database named in Cyrillic", "logship_scripts.tds", "", "29",
       "->0\t\"Продажи\"\t9\t45\t1\t\"E:\\ls\\prodazhi_20240229093000.trn\"\t\"2024/02/29 09:30\"\t"
       "\"Backup done\"\t\"LSBackup\"\n",
       0, {}},
      // Names holding a double quote, a line break and a TAB make no row and no field of their
      // own.
      {"log-shipping errors, names that would forge a row", "logship_names.tds", "", "27",
       "->0\t\"sa'les ->99 'fake\"\t5\t1\t\"2024/02/29 09:30\"\t\"failed\"\t\"LS ->x\"\n", 0,
       {}},
      {"log-shipping sessions, names that would forge a row", "logship_names.tds", "", "28",
       "->0\t5\t\"sa'les ->99 'fake\"\t12\t2\t\"done\"\t\"2024/02/29 09:30\"\t"
       "\"LSBackup ->1 'x\"\n",
       0, {}},
      {"log-shipping databases, names that would forge a row", "logship_names.tds", "", "29",
       "->0\t\"sa'les ->99 'fake\"\t5\t45\t0\t\"E:\\ls ->2 x.trn\"\t\"2024/02/29 09:30\"\t"
       "\"done\"\t\"LSBackup\"\n",
       0, {}},
      // A server without jobs answers the list without rows and the return code 0: the
      // no-data row, an answer.
      {"no jobs", "jobs_none.tds", "", "14",
       "->\" \"  \" \"  -1  -1  \"0000000000000003\"  -1  \"0000000000000003\"  -1  -1  "
       "\"NOW\" -1 \" \" -1 -1 -1 -1 -1 -1\n",
       0, {"exec msdb..sp_help_job"}},
      // A job list that cannot be read, or a job whose detail cannot, is a failure: never
      // "no jobs", nor success with fewer jobs than there are.
      {"jobs refused to the login", "jobs_refused.tds", "", "14",
       "->\" \"  \" \"  -1  -1  \"0000000000000003\"  -1  \"0000000000000003\"  -1  -1  "
       "\"NOW\" -1 \" \" -1 -1 -1 -1 -1 -1\n",
       255, {}, "doSQL 'exec msdb..sp_help_job' failed"},
      {"jobs, the second one's category refused", "jobs_step_refused.tds", "", "14",
       "->\"5A0B3F1C-0000-4000-8000-000000000001\"  \"nightly\"  1  4  \"1240229093000000\"  1  "
       "\"1240301010000000\"  0  0  \"NOW\" 3 \"Database Maintenance\" 1 5400 0 0 0 0\n",
       255, {}, "doSQL 'select cat.category_id, cat.name from msdb..sy"},
      // A job is asked for by its id, whatever script its name is in: a name compared as a
      // non-Unicode literal loses the letters that msdb's code page lacks and finds no job.
      {"jobs named in any script on a server of a Latin collation", "jobs_scripts.tds", "", "14",
       "->\"5A0B3F1C-0000-4000-8000-000000000001\"  \"nightly\"  1  4  \"1240229093000000\"  1  "
       "\"1240301010000000\"  0  0  \"NOW\" 3 \"Database Maintenance\" 1 5400 0 0 0 0\n"
       "->\"5A0B3F1C-0000-4000-8000-000000000002\"  \"Резервная копия\"  1  4  "
       "\"1240229020000000\"  1  \"1240301020000000\"  0  0  \"NOW\" 3 \"Database Maintenance\" 1 "
       "300 0 0 0 0\n"
       "->\"5A0B3F1C-0000-4000-8000-000000000003\"  \"日次バックアップ\"  1  4  "
       "\"1240229030000000\"  1  \"1240301030000000\"  0  0  \"NOW\" 3 \"Database Maintenance\" 1 "
       "3600 0 0 0 0\n"
       "->\"5A0B3F1C-0000-4000-8000-000000000004\"  \"zeta\"  1  4  \"0000000000000003\"  5  "
       "\"0000000000000002\"  0  0  \"NOW\" 0 \"[Uncategorized (Local)]\" 5 0 0 0 0 0\n",
       0, {kCategory, kMessageId, kLastRun}},
      // A job deleted after the list was read is written with its detail as no data, and the
      // jobs after it still are.
      {"jobs, one deleted while the request runs", "jobs_deleted.tds", "", "14",
       "->\"5A0B3F1C-0000-4000-8000-000000000001\"  \"weekly\"  1  4  \"1240225010000000\"  1  "
       "\"1240303010000000\"  0  0  \"NOW\" -1 \" \" -1 -1 -1 0 0 0\n"
       "->\"5A0B3F1C-0000-4000-8000-000000000002\"  \"nightly\"  1  4  \"1240229093000000\"  1  "
       "\"1240301010000000\"  0  0  \"NOW\" 3 \"Database Maintenance\" 1 5400 0 0 0 0\n",
       0, {}},
      {"jobs, names that would forge a row", "jobs_names.tds", "", "14",
       "->\"5A0B3F1C-0000-4000-8000-000000000001\"  \"night'ly ->1 'x\"  1  4  "
       "\"0000000000000003\"  5  \"0000000000000002\"  0  0  \"NOW\" 3 \"Maint ->2 'y\" 5 0 0 0 0 "
       "0\n",
       0, {}},
      {"remote servers, a TAB in a name", "servers.tds", "", "31",
       "->0\t1089\tSQL1\tSQL1\t1\n->1\t1248\tLINK ED\tremote.example.com\t1\n"
       "->2\t1248\tNONET\tnodata\t1\n",
       0,
       {"SELECT TOP 10001 ss.srvid,ss.srvstatus,ss.srvname,ss.srvnetname FROM master..sysservers "
        "ss;"}},
      // The local server is always in the list: a list cut short is a failure, never "no
      // servers".
      {"remote servers, the link broken after the first row", "servers_cut.tds", "", "31", "",
       255, {}, "SQL 'SELECT TOP 10001 ss.srvid,ss.srvstatus,"},
  };
  return cases;
}

void Stats::RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  ServeStats(c.answers);
  Ctl ctl = Run(c.words, c.settings);
  EXPECT_EQ(ctl.status, c.status) << ctl.err;
  EXPECT_EQ(without_now(ctl.out), c.rows) << ctl.err;
  for (const std::string& s : c.statements) EXPECT_EQ(Statement(s), 1) << s;
  if (c.log != nullptr) {
    EXPECT_NE(ctl.err.find(c.log), std::string::npos) << ctl.err;
  }
}

void Stats::RunCases(std::initializer_list<int> codes) {
  for (const Case& c : recorded_cases()) {
    if (std::find(codes.begin(), codes.end(), atoi(c.words)) != codes.end()) RunCase(c);
  }
}

TEST_F(Stats, RecordedServerStatistics) { RunCases({8, 9, 10, 11, 12}); }

// The buffer and network statistics not read (refused, a link cut, an answer without rows) are
// no data, never a cache or a network of 0.
TEST_F(Stats, RecordedSqlperfStatisticsNotReadAreNoData) {
  struct Fault {
    const char* answers;
    const char* words;
    const char* fault;  // planted at the statistics' statement
    const char* rows;
  } cases[] = {
      {"lrustats.tds", "9", "1:info", "->-1\t-1\t-1\t-1\n"},
      {"netstats.tds", "10", "1:refuse:297", "->-1\t-1\n"},
      {"netstats.tds", "10", "1:drop:0", "->-1\t-1\n"},
      {"netstats.tds", "10", "1:info", "->-1\t-1\n"},
  };
  for (const Fault& c : cases) {
    jut::set_env("TDS_RECORDED_FAIL", c.fault);
    ServeStats(c.answers);
    jut::unset_env("TDS_RECORDED_FAIL");
    EXPECT_EQ(Run(c.words).out, c.rows) << c.words << " " << c.fault;
  }
}

// A server without jobs answers sp_help_job's result set without rows ("no jobs"); an answer
// of informational messages alone, without that result set, is no list at all: a failure that
// its E line says, never "no jobs".
TEST_F(Stats, RecordedJobListWithoutAResultSetIsAFailure) {
  // The server's clock is the first statement, the job list the second.
  ServeStats("jobs.tds", "2:info");
  Ctl ctl = Run("14");
  EXPECT_EQ(ctl.status, 255) << ctl.err;
  EXPECT_EQ(without_now(ctl.out),
            "->\" \"  \" \"  -1  -1  \"0000000000000003\"  -1  \"0000000000000003\"  -1  -1  "
            "\"NOW\" -1 \" \" -1 -1 -1 -1 -1 -1\n");
  EXPECT_TRUE(sqlreq_test::request_error_says(ctl.err, {"exec msdb..sp_help_job"})) << ctl.err;
}

// Failed jobs past the access layer's row cap: the history read in slices, each of a recorded
// server of its own (10,000 rows make its start-up long).
TEST_F(Stats, RecordedFailedJobsPastTheRowCap) {
  const Case cases[] = {
      // Past the access layer's row cap: the count as counted, the window moved to the newest
      // failure of the last slice.
      {"failed jobs past the row cap", "failed_jobs_many.tds", "", "12 0 0 0",
       "->5001\t10002\t20240301\t10000\n", 0,
       {failed_slice(kWindowFirst),
        failed_slice(kWindowFirst,
                     "and (h.instance_id > 10000 or (h.instance_id = 10000 and s.step_id > 1)) ")}},
      {"failed jobs past the row cap on the first sample", "failed_jobs_many.tds", "", "12",
       "->0\t10002\t20240301\t10000\n", 0, {}},
      {"failed jobs of exactly one full slice", "failed_jobs_full.tds", "",
       "12 10002 20240301 10000", "->5000\t200010000\t20240302\t10000\n", 0,
       {failed_slice(kWindowFull, "and (h.instance_id > 200010000 or (h.instance_id = "
                                  "200010000 and s.step_id > 1)) ")}},
      // A history that cannot be read is no "no failed jobs": the count is the no-data value
      // and the row keeps the caller's window, the first sample's mark included, so that the
      // failures are counted when it can be read again; the row is an answer, so that the
      // server's other figures beside it still are.
      {"failed jobs whose count is refused", "failed_jobs_cut.tds", "", "12 7 20240301 10000",
       "->-1\t7\t20240301\t10000\n", 0, {}, "doSQL 'select count(*) from msdb.dbo.sysjobhistory"},
      {"failed jobs whose count is refused on the first sample", "failed_jobs_cut.tds", "",
       "12 0 9999 0", "->-1\t0\t9999\t0\n", 0, {}, "doSQL 'select count(*) from msdb.dbo.sysjobhistory"},
      {"failed jobs whose second slice is refused", "failed_jobs_cut.tds", "", "12 3 20240303 0",
       "->-1\t3\t20240303\t0\n", 0, {}, "past its first 10000 rows"},
      // The slices are asked with TOP and a number alone, which every server version takes.
      {"failed jobs on a version 8 server", "failed_jobs_v8.tds", "COLL_DBVERSION=8",
       "12 100 20240228 20000", "->2\t102\t20240229\t93000\n", 0, {}},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST_F(Stats, RecordedJobsAndServers) { RunCases({14, 31}); }
TEST_F(Stats, RecordedVersionLocksLatency) { RunCases({19, 20, 21}); }
TEST_F(Stats, RecordedLogShipping) { RunCases({27, 28, 29}); }

// An error list past the access layer's row cap (10,001 rows) is no "no errors": the rows
// the cap allows are written, and a W line says that more were left out.
TEST_F(Stats, RecordedLogShippingErrorsPastTheRowCap) {
  ServeStats("logship_many.tds");
  Ctl ctl = Run("27");
  EXPECT_EQ(ctl.status, 0) << ctl.err;
  auto row = [](int sequence) {
    return "->1\t\"sales\"\t5\t" + std::to_string(sequence) +
           "\t\"2024/03/01 23:59\"\t\"restore failed\"\t\"LSRestore\"\n";
  };
  EXPECT_EQ(std::count(ctl.out.begin(), ctl.out.end(), '\n'), 10000);
  EXPECT_EQ(ctl.out.substr(0, row(1).size()), row(1));
  EXPECT_GE(ctl.out.size(), row(10000).size());
  EXPECT_EQ(ctl.out.substr(ctl.out.size() - std::min(ctl.out.size(), row(10000).size())),
            row(10000));
  EXPECT_NE(ctl.err.find("More than 10000 rows from : select TOP 10001 agent_type"),
            std::string::npos)
      << ctl.err;
}

// Request 14 over samples: jobs whose last run the server gives as its clock shows it, and the
// server's clock itself, at each sample.
struct JobRun {
  time_t when = 0;  // 0: never run
  int outcome = 1;  // 0 failed, 1 succeeded
};
struct JobSample {
  time_t server_now;
  std::vector<JobRun> runs;  // each job's last run, job k+1 at k
};
using ServerDigits = std::function<std::string(time_t, const char*)>;

// The answer file of the samples, each answer in turn; `digits` shows an instant as the
// server's clock does, in a strftime layout.
std::string job_answers(const std::vector<JobSample>& samples, const ServerDigits& digits) {
  auto id = [](size_t k) { return "5A0B3F1C-0000-4000-8000-00000000000" + std::to_string(k + 1); };
  std::string a =
      "# source: hand-written from the public pages \"sp_help_job\", \"GETDATE (Transact-SQL)\", "
      "\"GETUTCDATE (Transact-SQL)\", \"CAST and CONVERT (Transact-SQL)\" (style 120) and "
      "\"dbo.sysjobhistory (Transact-SQL)\" (learn.microsoft.com, SQL Server 2022 16.0.4135): "
      "jobs whose last run fails between samples, the server's clock at each sample\n"
      "server version 16.0.4135\nlogin user sa\n\n";
  for (const JobSample& s : samples) {
    a += "answer sql 'select convert(char(19), getdate(), 120) as server_time, "
         "convert(char(19), getutcdate(), 120) as utc_time'\n"
         "  columns server_time char(19), utc_time char(19)\n  row '" +
         digits(s.server_now, "%Y-%m-%d %H:%M:%S") + "', '" +
         zone_test::digits_in(s.server_now, 0, "%Y-%m-%d %H:%M:%S") + "'\nend\n\n";
  }
  for (const JobSample& s : samples) {
    a += "answer sql 'exec msdb..sp_help_job'\n"
         "  columns job_id nvarchar(36), originating_server nvarchar(128), name nvarchar(128), "
         "enabled tinyint, description nvarchar(512), start_step_id int, category nvarchar(128), "
         "owner nvarchar(128), notify_level_eventlog int, notify_level_email int, "
         "notify_level_netsend int, notify_level_page int, notify_email_operator nvarchar(128), "
         "notify_netsend_operator nvarchar(128), notify_page_operator nvarchar(128), "
         "delete_level int, date_created datetime, date_modified datetime, version_number int, "
         "last_run_date int, last_run_time int, last_run_outcome int, next_run_date int, "
         "next_run_time int, next_run_schedule_id int, current_execution_status int, "
         "current_execution_step nvarchar(128), current_retry_attempt int, has_step int, "
         "has_schedule int, has_target int, type int\n";
    for (size_t k = 0; k < s.runs.size(); ++k) {
      const JobRun& r = s.runs[k];
      const std::string last =
          r.when == 0 ? "0, 0, 5"
                      : digits(r.when, "%Y%m%d") + ", " +
                            std::to_string(std::stoi(digits(r.when, "%H%M%S"))) + ", " +
                            std::to_string(r.outcome);
      a += "  row '" + id(k) + "', 'SQL1', 'job" + std::to_string(k + 1) +
           "', 1, '', 1, 'Maint', 'sa', 0, 0, 0, 0, '', '', '', 0, '2024-01-01 00:00:00.000', "
           "'2024-01-01 00:00:00.000', 1, " + last + ", 0, 0, 0, 4, '0 (unknown)', 0, 1, 0, 1, 1\n";
    }
    a += "  return 0\nend\n\n";
  }
  for (size_t k = 0; k < samples.front().runs.size(); ++k) {
    const std::string quoted = "''" + id(k) + "''";
    a += "answer sql 'select cat.category_id, cat.name from msdb..syscategories cat, "
         "msdb..sysjobs job where cat.category_id = job.category_id and job.job_id = " + quoted +
         "'\n  columns category_id int, name nvarchar(128)\n  row 3, 'Maint'\nend\n\n"
         "answer sql 'select top 1 h.sql_message_id from msdb.dbo.sysjobhistory h where "
         "h.job_id = " + quoted + " and h.step_id != 0 order by h.instance_id asc'\n"
         "  columns sql_message_id int\n  row 50000\nend\n\n"
         "answer sql 'select top 1 h.run_duration,h.run_status from msdb.dbo.sysjobhistory h "
         "where h.job_id = " + quoted + " and h.step_id = 0 order by h.instance_id desc'\n"
         "  columns run_duration int, run_status int\n  row 100, 0\nend\n\n";
  }
  return a;
}

// The figures of request 14's last row that the collector keeps for the next sample.
struct JobFigures {
  int failed = -1;  // failures in this sample
  std::string stamp, total, running_peak, failure_peak;
};
JobFigures job_figures(const std::string& out) {
  JobFigures f;
  const size_t end = out.size() > 1 ? out.rfind('\n', out.size() - 2) : std::string::npos;
  std::istringstream row(end == std::string::npos ? out : out.substr(end + 1));
  std::vector<std::string> w;
  for (std::string word; row >> word;) w.push_back(word);
  if (w.size() != 18) return f;
  f.failed = std::stoi(w[8]);
  f.stamp = w[9].substr(1, w[9].size() - 2);
  f.total = w[15];
  f.running_peak = w[16];
  f.failure_peak = w[17];
  return f;
}

class JobSamples : public Stats {
 protected:
  // Runs request 14 once per sample, as the collector does: the first without words, each
  // next with the stamp and figures of the one before. The failures of each sample.
  std::vector<int> FailuresPerSample(const std::vector<JobSample>& samples,
                                     const ServerDigits& digits, const std::string& host_zone) {
    const std::string file = dir_ + "/" + jmb_test::unique_id("jobs") + ".tds";
    jmb_test::write_file(file, job_answers(samples, digits));
    Serve(file.c_str());
    std::vector<int> failed;
    std::string words = "14";
    for (size_t n = 0; n < samples.size(); ++n) {
      Ctl ctl = Run(words, "TZ=" + host_zone);
      EXPECT_EQ(ctl.status, 0) << ctl.err;
      JobFigures f = job_figures(ctl.out);
      failed.push_back(f.failed);
      words = "14 " + f.stamp + " " + f.total + " " + f.running_peak + " " + f.failure_peak;
    }
    return failed;
  }
};

// A job of a server in another zone than its monitoring host's fails two minutes before a
// sample by the server's clock: that sample counts it, the one before and the one after do
// not (the first sample counts no failure from before it).
TEST_F(JobSamples, RecordedFailuresAreCountedOnceWhateverTheZones) {
  for (const char* host : zone_test::kHostZones) {
    for (const zone_test::ServerZone& server : zone_test::kServerZones) {
      SCOPED_TRACE(std::string("host in ") + host + ", server at UTC " + server.header);
      const time_t now = time(nullptr);
      auto digits = [&server](time_t t, const char* layout) {
        return zone_test::digits_in(t, server.offset, layout);
      };
      EXPECT_EQ(FailuresPerSample({{now - 180, {{now - 600, 0}}},
                                   {now, {{now - 120, 0}}},
                                   {now + 60, {{now - 120, 0}}}},
                                  digits, host),
                (std::vector<int>{0, 1, 0}));
    }
  }
}

// A server whose clock fell back an hour 30 minutes ago (a zone compiled now), on a host of
// that zone and on hosts of other zones, which read the server by its offset at the request
// (EST5 has the server's offset after the change only).
// Samples 45 and 10 minutes before the change and 20, 30 and 38 minutes after it; four jobs
// fail between them, 20 and 5 minutes before the change and 5 and 25 minutes after it, the
// last two in the repeated hour: each failure counts once, at the sample after it (the last
// sample comes before the clock shows the first failure's time a second time).
TEST_F(JobSamples, RecordedFailuresAcrossAFallBackAreCountedOnce) {
  const time_t now = time(nullptr);
  const time_t change = now - 30 * 60;
  const std::string zone = zone_test::fall_back_zone(-4 * 3600, change);
  zone_test::ZoneGuard guard(zone);
  auto digits = [](time_t t, const char* layout) { return zone_test::local_digits(t, layout); };
  const JobRun before{change - 7200, 1};
  const JobRun a{change - 20 * 60, 0}, b{change - 5 * 60, 0}, c{change + 5 * 60, 0},
      d{change + 25 * 60, 0};
  for (const std::string& host :
       {zone, std::string("UTC"), std::string("Asia/Kolkata"), std::string("EST5")}) {
    SCOPED_TRACE("host in " + host);
    EXPECT_EQ(FailuresPerSample({{change - 45 * 60, {before, before, before, before}},
                                 {change - 10 * 60, {a, before, before, before}},
                                 {change + 20 * 60, {a, b, c, before}},
                                 {change + 30 * 60, {a, b, c, d}},
                                 {change + 38 * 60, {a, b, c, d}}},
                                digits, host),
              (std::vector<int>{0, 1, 2, 1, 0}));
  }
}

// A procedure's answer cannot be read in slices: 10,001 jobs give the first 10,000. Three
// statements a job make this one long.
TEST_F(Stats, RecordedJobsPastTheRowCap) {
  auto job = [](int i) {
    return "->\"5A0B3F1C-0000-4000-8000-" + std::to_string(i) + "\"  \"job" + std::to_string(i) +
           "\"  1  4  \"1240229093000000\"  1  \"1240301010000000\"  0  0  \"NOW\" 3 "
           "\"Database Maintenance\" 1 5400 0 0 0 0";
  };
  ExpectPastTheCap({"jobs", "sqlreq-stats/jobs_many.tds", "14", 0, 10000, job(1), job(10000),
                    "More than 10000 jobs from exec msdb..sp_help_job; the first 10000 are written"},
                   without_now);
}

// The other lists these requests read: each past the cap, from a recorded server of its own.
TEST_F(Stats, RecordedListsPastTheRowCap) {
  auto database = [](int i) {
    return "->0\t\"db" + std::to_string(i) +
           "\"\t5\t45\t0\t\"x.trn\"\t\"2024/02/29 09:30\"\t\"Backup done\"\t\"LSBackup\"";
  };
  auto server = [](int i) {
    std::string n = std::to_string(i);
    return "->" + n + "\t1248\tLINK" + n + "\tremote" + n + "\t1";
  };
  const sqlreq_test::CapCase cases[] = {
      {"locked tables: the table of the first 10,000 table locks", "sqlreq-stats/locks_many.tds",
       "20", 0, 1,
       "->\torders", "->\torders", "More than 10000 table locks from select TOP 10001 object_name"},
      {"log-shipping databases", "sqlreq-stats/logship_dbs_many.tds", "29", 0, 10000, database(1),
       database(10000), "More than 10000 rows from : select TOP 10001 primary_id"},
      {"remote servers", "sqlreq-stats/servers_many.tds", "31", 0, 10000, server(1), server(10000),
       "More than 10000 rows from SELECT TOP 10001 ss.srvid"},
  };
  for (const sqlreq_test::CapCase& c : cases) ExpectPastTheCap(c);
}

// Requests 20, 27, 29 and 31 ask the server for one row past the 10,000 they keep (TOP 10001):
// a longer list is read no further than the row that shows the cut, which the request's W line
// alone says, never an E line of the access layer's guard beside it; a list of exactly 10,000
// rows is no cut.
TEST_F(Stats, RecordedBoundedListsAskOneRowPastTheBound) {
  const std::string errors =
      "select TOP 10001 agent_type, session_id, database_name, sequence_number, "
      "substring(convert(nvarchar(22),log_time,102),1,4), "
      "substring(convert(nvarchar(22),log_time,102),6,2), "
      "substring(convert(nvarchar(22),log_time,102),9,2), "
      "substring(convert(nvarchar(22),log_time,108),1,2), "
      "substring(convert(nvarchar(22),log_time,108),4,2), message, source, db_id(database_name) "
      "from msdb..log_shipping_monitor_error_detail order by agent_id, agent_type, log_time";
  const std::string locks =
      "select TOP 10001 object_name( rsc_objid ) from master..syslockinfo where rsc_type = 5";
  const std::string servers =
      "SELECT TOP 10001 ss.srvid,ss.srvstatus,ss.srvname,ss.srvnetname FROM master..sysservers ss;";
  const struct {
    const char* answers;
    const char* words;
    std::string statement;
    size_t rows;
    const char* cut;  // the W line of a cut list; none where the list is no longer than 10,000
  } cases[] = {
      {"locks_many.tds", "20", locks, 1, "More than 10000 table locks from select TOP 10001"},
      {"lists_bound.tds", "20", locks, 1, nullptr},
      {"logship_many.tds", "27", errors, 10000, "More than 10000 rows from : select TOP 10001"},
      {"lists_bound.tds", "27", errors, 10000, nullptr},
      {"logship_dbs_many.tds", "29",
       "select TOP 10001 primary_id, primary_server, primary_database, backup_threshold, "
       "last_backup_file, substring(convert(nvarchar(22),last_backup_date,102),1,4), "
       "substring(convert(nvarchar(22),last_backup_date,102),6,2), "
       "substring(convert(nvarchar(22),last_backup_date,102),9,2), "
       "substring(convert(nvarchar(22),last_backup_date,108),1,2), "
       "substring(convert(nvarchar(22),last_backup_date,108),4,2), db_id(primary_database) from "
       "msdb..log_shipping_monitor_primary order by primary_server",
       10000, "More than 10000 rows from : select TOP 10001 primary_id"},
      {"servers_many.tds", "31", servers, 10000, "More than 10000 rows from SELECT TOP 10001"},
      {"lists_bound.tds", "31", servers, 10000, nullptr},
  };
  const std::regex error_line("[A-Z]{3}[0-9]{4}E");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.answers) + " " + c.words);
    ServeStats(c.answers);
    Ctl ctl = Run(c.words);
    EXPECT_EQ(ctl.status, 0) << ctl.err.substr(0, 2000);
    EXPECT_EQ(static_cast<size_t>(std::count(ctl.out.begin(), ctl.out.end(), '\n')), c.rows);
    EXPECT_EQ(Statement(c.statement), 1);
    EXPECT_FALSE(std::regex_search(ctl.err, error_line)) << ctl.err.substr(0, 2000);
    if (c.cut != nullptr) {
      EXPECT_NE(ctl.err.find(c.cut), std::string::npos) << ctl.err.substr(0, 2000);
    } else {
      EXPECT_EQ(ctl.err.find("More than 10000"), std::string::npos) << ctl.err.substr(0, 2000);
    }
    server_->Stop();
  }
}

// A refused login: each request writes the row its no-connection case writes and says that
// the connection failed.
TEST_F(Stats, RecordedRefusedLogin) {
  Serve("login_refused.tds");
  struct Refused {
    const char* words;
    std::string rows;
    int status;
  } cases[] = {
      {"8", "->-1\t-1\t-1\t-1\t-1\t-1\n", 2},
      {"9", "->-1\t-1\t-1\t-1\n", 255},
      {"10", "->-1\t-1\n", 2},
      {"11", "->-1\t-1\t-1\t-1\n", 2},
      // The caller's values come back, the first-sample mark included.
      {"12 5 20240101 10", "->0\t5\t20240101\t10\n", 2},
      {"12", "->0\t0\t9999\t0\n", 2},
      // Without the server's clock, 14's stamp is the caller's (here the first sample's).
      {"14", "->\" \"  \" \"  -1  -1  \"0000000000000003\"  -1  \"0000000000000003\"  -1  -1  "
             "\"0000000000000003\" -1 \" \" -1 -1 -1 -1 -1 -1\n", 2},
      {"19", "->-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\n", 2},
      {"20 3042", "-> \t\" \"\n", 2},
      {"21", "->0\t0\t\n", 2},
      {"27", "", 2},
      {"28", "", 2},
      {"29", "", 2},
      {"31", "", 2},
  };
  for (const Refused& c : cases) {
    Ctl ctl = Run(c.words);
    EXPECT_EQ(ctl.status, c.status) << c.words << "\n" << ctl.err;
    EXPECT_EQ(without_now(ctl.out), c.rows) << c.words;
    EXPECT_NE(ctl.err.find("Could not connect to MS SQL Server"), std::string::npos) << c.words;
  }
}

// ---------------------------------------------------------------------------------------------
// Input mode, the whole program with pipes

// A record whose data start at column 22.
std::string at22(const std::string& head, const std::string& data) {
  std::string line = head;
  line.resize(22, ' ');
  return line + data;
}

// The shell text that writes the lines, each ended by a line feed.
std::string feed(const std::vector<std::string>& lines) {
  std::string path = jmb_test::scratch_dir() + "/input" + std::to_string(rand()) + ".txt";
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  jmb_test::write_file(path, text);
  return "cat " + path;
}

std::vector<std::string> records_of(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

const char* kStatus7 = "!I S 0000 0007 00000000 myreq    Y";
const char* kStatusOk = "!I S 0000 0000 00000000          Y";

TEST_F(Stats, RecordedInputMode) {
  struct InputCase {
    const char* name;
    std::vector<std::string> input;
    std::vector<std::string> records;
    const char* log = nullptr;  // a text the messages hold
  } cases[] = {
      {"a group with id, name, database and statement",
       {"!X I 7", "!X A myreq", at22("!S D", "sales"), "!S S select name, dbid from recorded_dbs",
        "!Z"},
       {kStatus7, "!D master                                  1",
        "!D sales                                   5", kStatus7, "!Z"}},
      {"an end record alone; an empty line fails its group", {"!Z", "!X I 3", "", "!Z"},
       {kStatusOk, "!Z", kStatusOk, "!Z"}},
      {"row limit and description", {"!X R 5", "!X X", "!S S select n from eight", "!Z"},
       {kStatusOk, "!I I 0001 0011", "!I P ", "!C n                                I 0011",
        "!D           1", "!D           2", "!D           3", "!D           4",
        "!D           5", kStatusOk, "!Z"}},
      {"a failing statement; lines that are no records are passed over",
       {"!S S select broken from nowhere", "x", "!Q nothing", "!X Q", "!Z"},
       {kStatusOk, "!I S 0012 0000 00000002          Y", "!Z"}},
      {"options that would end the process are refused, the others taken",
       {"!O -version", "!O @/missing -filein /missing -logonid sa", "!Z"},
       {kStatusOk, "!Z"}},
      {"a procedure of 22 parameters is called with 20",
       {at22("!S P", "jsv_report 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22"),
        "!Z"},
       {kStatusOk, "!D first                              7",
        "!D long value                         8", kStatusOk, "!Z"},
       "Stored procedure: more than max number of parameters allowed"},
      {"a procedure name past 51 characters is refused",
       {at22("!S P", "jsv_report" + std::string(42, 'x') + " 1"), "!Z"},
       {kStatusOk, "!I S 0012 0000 00000001          Y", "!Z"},
       "JSW0003E"},
      {"seven char(8000) columns pass the layer's row buffer: the set is refused",
       {"!S S select a, b, c, d, e, f, g from wider", "!Z"},
       {kStatusOk, "!I S 0012 0000 00000002          Y", "!Z"},
       "result set refused"},
      {"the input ends without an end record: the records read are answered",
       {"!X I 9"}, {"!I S 0000 0009 00000000          Y", "!Z"}},
      // Cut to the reader's 3,001 characters, the statement would lose its where clause.
      {"a record past the reader's limit is refused, one at the limit is run",
       {"!X I 7", "!S S select n from eight" + std::string(3000, ' ') + "where n > 100", "!Z",
        "!X R 1", "!S S select n from eight" + std::string(3001 - 24, ' '), "!Z"},
       // Nothing connected yet: the status code of the released state.
       {"!I S 0011 0007 00000001          Y", "!Z", kStatusOk, "!D           1", kStatusOk,
        "!Z"},
       "Record of more than 3001 characters refused: '!S S select n from eight"},
      // A zero byte would cut the statement; and a long line holding one is still long: its
      // rest is passed over, never read as a record of its own.
      {"a record holding a zero byte is refused, a long one passed over whole",
       {"!X I 7", "!S S select n from eight" + std::string(1, '\0') + " where n > 100", "!Z",
        "!S S select n from eight" + std::string(1, '\0') + std::string(3001 - 25, 'y') +
            "!S S select name, dbid from recorded_dbs",
        "!Z"},
       {"!I S 0011 0007 00000001          Y", "!Z", "!I S 0011 0000 00000001          Y",
        "!Z"},
       "Record holding a zero byte refused: '!S S select n from eight"},
      {"request ids outside 0 to 9999 are refused",
       {"!X I -5", "!Z", "!X I 12345", "!Z", "!X I 99999999999999999999", "!Z", "!X I 9999",
        "!Z"},
       {kStatusOk, "!Z", kStatusOk, "!Z", kStatusOk, "!Z", "!I S 0000 9999 00000000          Y",
        "!Z"},
       "Request id '12345' outside 0 to 9999: 0 taken"},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServeStats("input.tds");
    Ctl ctl = Run("I", "", feed(c.input));
    // Input mode leaves the call's result as the set-up made it.
    EXPECT_EQ(ctl.status, 1) << ctl.err;
    EXPECT_EQ(records_of(ctl.out), c.records) << ctl.err;
    if (c.log != nullptr) {
      EXPECT_NE(ctl.err.find(c.log), std::string::npos) << ctl.err;
    }
  }
}

TEST_F(Stats, RecordedInputModeEdges) {
  ServeStats("input.tds");
  // Twenty-five records: the first twenty fail their group, the rest form the next.
  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("!X I " + std::to_string(i + 1));
  many.push_back("!Z");
  Ctl ctl = Run("I", "", feed(many));
  EXPECT_EQ(records_of(ctl.out),
            (std::vector<std::string>{"!I S 0000 0025 00000000          Y", "!Z"}));

  // The warning names the refused words; the process lives on to answer.
  ctl = Run("I", "", feed({"!O -ver", "!O @/missing", "!Z"}));
  EXPECT_NE(ctl.err.find("Option word '-ver' refused"), std::string::npos) << ctl.err;
  EXPECT_NE(ctl.err.find("Option word '@/missing' refused"), std::string::npos) << ctl.err;
  EXPECT_EQ(records_of(ctl.out), (std::vector<std::string>{kStatusOk, "!Z"}));

  // Standard input on a directory cannot be read: input mode ends, the program does not.
  ctl = Run("I < " + dir_);
  EXPECT_EQ(ctl.status, 1) << ctl.err;
  EXPECT_EQ(ctl.out, "");
  EXPECT_NE(ctl.err.find("jsvsqlctl: call 1 result 1"), std::string::npos) << ctl.err;

  // A row past 50,000 characters is cut at 49,999 with one warning; the D record is whole.
  ctl = Run("I", "", feed({"!S S select a, b, c from wide", "!Z"}));
  std::vector<std::string> records = records_of(ctl.out);
  ASSERT_EQ(records.size(), 4u) << ctl.err;
  EXPECT_EQ(records[1].size(), 3u + 49999u);
  EXPECT_EQ(records[1].substr(0, 4), "!D a");
  EXPECT_EQ(records[1].substr(3 + 24000, 1), "b");
  EXPECT_NE(ctl.err.find("Result rows of 50100 characters are cut to 49999"), std::string::npos);

  // After a stop record the group is answered, later groups and calls are not.
  ctl = Run("--repeat 2 I", "", feed({"!X S", "!Z", "!S M", "!Z"}));
  EXPECT_EQ(ctl.out, "!I S 0000 0000 00000000          N\n!Z\n#call 1\n#call 2\n");

  // The trace switch turns the verbose switch on: the end says so.
  ctl = Run("I", "", feed({"!X T", "!Z"}));
  EXPECT_NE(ctl.err.find("Noraml termination"), std::string::npos);
}

TEST_F(Stats, RecordedInputModeConnection) {
  ServeStats("input.tds");
  // Connected once for every statement; a release, then a statement connects again.
  std::vector<std::string> lines = {"!X C", "!S S select n from eight", "!S S select n from eight",
                                    "!Z", "!X D", "!Z", "!S S select n from eight", "!Z"};
  Ctl ctl = Run("I", "", feed(lines));
  EXPECT_EQ(Logins(), 2);
  std::vector<std::string> records = records_of(ctl.out);
  EXPECT_EQ(std::count(records.begin(), records.end(), "!D           8"), 3);
  EXPECT_NE(std::find(records.begin(), records.end(), "!I S 0000 0000 00000000          N"),
            records.end());
  // The long-lived connection counts as connected: no connect over it.
  ctl = Run("I", "COLL_LONG_LIVE_CONNECT=true",
            feed({"!X C", "!S S select n from eight", "!Z", "!S S select n from eight", "!Z"}));
  EXPECT_EQ(ctl.status, 0) << ctl.err;
  EXPECT_EQ(Logins(), 3);

  // A refused login: the letter "N", the connect result, the released state's status code.
  Serve("login_refused.tds");
  ctl = Run("I", "", feed({"!X C", "!Z", "!S S select 1", "!Z"}));
  EXPECT_EQ(records_of(ctl.out),
            (std::vector<std::string>{"!I S 0011 0000 00000002          N", "!Z",
                                      "!I S 0000 0000 00000000          N",
                                      "!I S 0011 0000 00000002          N", "!Z"}));
}

// ---------------------------------------------------------------------------------------------
// Through the collector's runner

std::vector<std::string> lines_of(r_exec_chain* chain) {
  std::vector<std::string> lines;
  for (r_exec_chain* l = chain; l != nullptr; l = l->next) lines.push_back(l->text);
  free_exec_chain(chain);
  return lines;
}

// The library the runner loads keeps its first server for the life of the process: the
// refused login is asked for by a child process of its own.
TEST_F(Stats, RecordedRowsThroughTheCollectorsRunner) {
  jut::set_env("COLL_HOME", dir_);
  jut::set_env("COLL_VERSION", "jsv");
  load_env_vars(&env_vars);
  win::detail::set_program_directory(jmb_test::bin_path(""));
  auto run_logged = [&](const std::string& log, const char* parms) {
    FILE* messages = fopen(log.c_str(), "w");
    use_message_stream(messages);
    std::vector<std::string> lines = lines_of(u_exec("jsvsql", parms));
    use_message_stream(nullptr);
    if (messages != nullptr) fclose(messages);
    return lines;
  };

  Serve("login_refused.tds");
  std::string refused_log = dir_ + "/refused.log";
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<std::string> lines = run_logged(refused_log, "21");
    // The runner reads its lines back without their trailing blanks and TABs.
    _exit(lines == std::vector<std::string>{"->0\t0"} ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(jmb_test::read_file(refused_log).find("DLL returned 2"), std::string::npos)
      << jmb_test::read_file(refused_log);

  ServeStats("runner.tds");
  std::string log = dir_ + "/runner.log";
  EXPECT_EQ(run_logged(log, "21"), (std::vector<std::string>{"->15\t4322"}));
  std::vector<std::string> jobs = run_logged(log, "14");
  ASSERT_EQ(jobs.size(), 2u) << jmb_test::read_file(log);
  EXPECT_EQ(jobs[1].rfind("->\"5A0B3F1C-0000-4000-8000-000000000002\"  \"O'Brien\"  1  1  ", 0), 0u)
      << jobs[1];
  win::detail::set_program_directory("");
}

}  // namespace
