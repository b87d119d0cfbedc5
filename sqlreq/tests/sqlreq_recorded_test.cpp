// Whole requests against FreeTDS and the recorded-answer server: through jsvsqlctl as an
// operator runs it, through the library loaded by the collector's runner, and through the
// request entry itself where the settings change between calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dynload.h"
#include "jmbuexe.h"
#include "jmbutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "recorded_server.h"
#include "scratch.h"
#include "sqlreq.h"
#include "sqlreq_recorded_support.h"
#include "sqlreq_test_support.h"

namespace {

using sqlreq_test::kRecordedPassword;

// The lock statement as the server must receive it, TABs and the two closing blanks included.
const std::string kLockStatement =
    "SELECT DISTINCT TOP (10001) PIDHOLD = request_session_id, DBID\t= resource_database_id, "
    "TBID\t= CASE resource_type WHEN 'OBJECT' THEN resource_associated_entity_id ELSE 0 END, "
    "HOBTID = CASE "
    "WHEN resource_type IN ('PAGE', 'KEY', 'RID', 'HOBT') THEN resource_associated_entity_id "
    "ELSE 0 END, UDBNAME = DB_NAME(resource_database_id), LOCKTYPE = request_mode, LCKRSCTYPE = "
    "CASE resource_type WHEN 'DATABASE' THEN 2 WHEN 'FILE' then 3 WHEN 'OBJECT'   THEN 5 WHEN "
    "'PAGE' then 6 WHEN 'KEY'      THEN 7 WHEN 'EXTENT' then 8 WHEN 'RID'      THEN 9 WHEN "
    "'APPLICATION' then 10 ELSE 1 END, LCKRQSTATE = CASE request_status WHEN 'GRANT' THEN 1   "
    "WHEN 'CONVERT' THEN 2 WHEN 'WAIT' THEN 3 ELSE -1 END, PAGE\t= CASE resource_type WHEN "
    "'PAGE' THEN  SUBSTRING(resource_description,CHARINDEX(':',resource_description)+1,100) "
    "ELSE '-1' END FROM sys.dm_tran_locks ORDER BY resource_database_id  ";

// The statement that maps a database's locked hobts to its tables, run in that database.
std::string partitions(const char* database_id) {
  return std::string("SELECT HOBTID = hobt_id, TBID = object_id FROM sys.partitions WHERE "
                     "hobt_id IN (SELECT resource_associated_entity_id FROM sys.dm_tran_locks "
                     "WHERE resource_database_id = ") +
         database_id + " AND resource_type IN ('PAGE', 'KEY', 'RID', 'HOBT'))";
}

std::string json(const std::string& text) { return sqlreq_test::journal_text(text); }

using sqlreq_test::Ctl;

class Recorded : public sqlreq_test::RecordedRequests {
 protected:
  void SetUp() override {
    SetUpRecorded("recorded", {"COLL_LONG_LIVE_CONNECT", "JSV_NAMED_INSTANCE", "COLL_DEBUG",
                               "COLL_JSVLOCKSFMT", "COLL_WINAUTHENTICATION"});
  }
  void Serve(const char* answers = "sqlreq.tds", const std::string& fault = "") {
    RecordedRequests::Serve(answers, fault);
  }
  int Statements() { return Count("\"kind\":\"sql\"") + Count("\"kind\":\"rpc\""); }
};

TEST_F(Recorded, RecordedStatementsCode3) {
  Serve();
  Ctl c = Run("3 norows");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(Logins(), 0);

  c = Run("3 _Total");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "");
  EXPECT_NE(c.err.find("Caller requested _Total: nothing to run"), std::string::npos) << c.err;
  EXPECT_EQ(Logins(), 1);
  EXPECT_EQ(Statements(), 0);

  // Only the first statement's rows are written.
  c = Run("3 master '\"select name, dbid from recorded_dbs\"' '\"select 2 as two\"'");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "master \"          1\" \nsales \"          5\" \n");
  EXPECT_EQ(Count("select 2 as two"), 1);
  EXPECT_NE(c.err.find("jsvsqlctl: call 1 result 0"), std::string::npos);

  // A failing first statement: the second's rows, the failure's status.
  c = Run("--text '3 master \"select broken from nowhere\" \"select 2 as two\"'");
  EXPECT_EQ(c.status, 2) << c.err;
  EXPECT_EQ(c.out, "\"          2\" \n");
}

TEST_F(Recorded, RecordedLocksCode4) {
  Serve();
  Ctl c = Run("4");
  EXPECT_EQ(c.status, 0) << c.err;
  // Object locks name their table; page and key locks name the table of their hobt in their
  // own database (one hobt id, two tables). The lock whose table name cannot be read has no
  // row; the page follows the colon; key locks on two indexes of one table are one row.
  EXPECT_EQ(c.out,
            "->\"S \"\t52\t\"sales \"\t5\t\"orders \"\t-1\t5\t1\n"
            "->\"IS \"\t52\t\"sales \"\t5\t\"orders \"\t312\t6\t1\n"
            "->\"X \"\t52\t\"sales \"\t5\t\"orders \"\t-1\t7\t1\n"
            "->\"U \"\t54\t\"hr \"\t6\t\"staff \"\t-1\t5\t2\n"
            "->\"U \"\t54\t\"hr \"\t6\t\"staff \"\t-1\t7\t2\n");
  EXPECT_EQ(Count("\"text\":\"" + json(kLockStatement) + "\""), 1);
  EXPECT_EQ(Count("\"text\":\"USE \\\"master\\\"\""), 1);
  EXPECT_EQ(Count("\"text\":\"USE \\\"sales\\\"\""), 1);
  EXPECT_EQ(Count("\"text\":\"USE \\\"hr\\\"\""), 1);
  for (const char* id : {"5", "6"})
    EXPECT_EQ(Count("\"text\":\"" + json(partitions(id)) + "\""), 1) << id;
  for (const char* id : {"1001", "1002", "2001"}) {
    EXPECT_EQ(Count(std::string("\"text\":\"select TABLENAME = name from sysobjects with "
                                "(nolock) where id =  ") + id + " \""),
              1)
        << id;
  }
  EXPECT_NE(c.err.find("Unable to query table name for tbid = 1002"), std::string::npos);

  // The next answer holds no locks: the no-data row.
  c = Run("4");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "->\"nodata\"\t-1\t\" \"\t-1\t\" \"\t-1\t1\t-1\n");
}

// A lock whose table name is not read (refused, cut short by an error after its set, its link
// cut) has no row: the line that says so names the lock, its process, database and mode, so
// that the lock gone can be told from the others of its table. The fifth statement is the
// look-up of session 52's table in sales; the answer file refuses session 53's itself.
TEST_F(Recorded, RecordedLockLeftOutIsNamed) {
  const struct {
    const char* fault;
    const char* said;
  } cases[] = {
      {"none", "Unable to query table name for tbid = 1002; lock left out: process 53, "
               "database = sales, mode = X"},
      {"5:error-after:8115:1", "failed; lock left out: process 52, database = sales, mode = S"},
      {"5:drop:0", "; lock left out: process 52, database = sales, mode = S"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fault);
    jut::set_env("TDS_RECORDED_FAIL", k.fault);
    Serve();
    jut::unset_env("TDS_RECORDED_FAIL");
    Ctl c = Run("4");
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out.find("->\"" + std::string(k.fault[0] == 'n' ? "X \"\t53" : "S \"\t52")),
              std::string::npos)
        << c.out;
    EXPECT_NE(c.err.find(k.said), std::string::npos) << c.err;
    server_->Stop();
  }
}

// Request 4 asks for one lock row past the 10,000 it writes: a server of more locks sends
// 10,001 rows, whose cut the request's W line alone says (no E line, as of a result past the
// access layer's guard); a server of exactly 10,000 locks is no cut.
TEST_F(Recorded, RecordedLockListAtItsBound) {
  const struct {
    const char* answers;
    bool cut;
  } cases[] = {{"sqlreq_many.tds", true}, {"sqlreq_locks_bound.tds", false}};
  const std::regex error_line("[A-Z]{3}[0-9]{4}E");
  for (const auto& b : cases) {
    SCOPED_TRACE(b.answers);
    Serve(b.answers);
    Ctl c = Run("4");
    EXPECT_EQ(c.status, 0) << c.err.substr(0, 2000);
    EXPECT_EQ(std::count(c.out.begin(), c.out.end(), '\n'), 10000);
    EXPECT_EQ(c.err.find("More than 10000 locks from") != std::string::npos, b.cut)
        << c.err.substr(0, 2000);
    EXPECT_FALSE(std::regex_search(c.err, error_line)) << c.err.substr(0, 2000);
    EXPECT_EQ(Count("\"text\":\"" + json(kLockStatement) + "\""), 1);
  }
}

TEST_F(Recorded, RecordedLockFormatSetting) {
  Serve();
  Ctl c = Run("4", "COLL_JSVLOCKSFMT='%s|%u|%s|%u|%s|%d|%u|%u%s'");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "S|52|sales|5|orders|-1|5|1\nIS|52|sales|5|orders|312|6|1\n"
                   "X|52|sales|5|orders|-1|7|1\nU|54|hr|6|staff|-1|5|2\nU|54|hr|6|staff|-1|7|2\n");
  EXPECT_NE(c.err.find("Override for COLL_JSVLOCKSFMT="), std::string::npos);
  // A "%n" is refused: the fixed format stands, no data written through it.
  c = Run("4", "COLL_JSVLOCKSFMT='%s%n%s%u%s%d%u%u%s'");
  EXPECT_EQ(c.out, "->\"nodata\"\t-1\t\" \"\t-1\t\" \"\t-1\t1\t-1\n");
  EXPECT_EQ(c.err.find("Override"), std::string::npos);
}

TEST_F(Recorded, RecordedSpaceCode1) {
  Serve();
  // "beta" cannot be reported: no line for it, and alpha still gets its own.
  Ctl c = Run("1 skip jsv_space beta alpha");
  EXPECT_NE(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "alpha 5 2048 3221225472 1536 3221223936 1\n");
  EXPECT_EQ(Count("\"value\":\"alpha\""), 1);
}

// A statement refused, or answered by informational messages alone (no result set, as where
// an error is turned into a message), is a failure that an E line of the request's own says,
// naming the statement or the database it was run in, and the server's message where there
// is one. Code 1's statements: 1 the log space; per database its USE, sp_spaceused and the
// space procedure (beta's sp_spaceused fails: 5 and 6 are alpha's); without databases, 1 the
// procedure alone.
TEST_F(Recorded, RecordedStatementsNotAnsweredAreSaid) {
  const struct {
    const char* words;
    const char* fault;
    int status;
    std::vector<std::string> said;  // in one E line of the request's own
  } cases[] = {
      {"1 skip jsv_space beta alpha", "1:refuse:229", 255, {"dbcc sqlperf(logspace)", "error 229"}},
      {"1 skip jsv_space beta alpha", "1:info", 255, {"dbcc sqlperf(logspace)"}},
      {"1 skip jsv_space beta alpha", "5:info", 2, {"sp_spaceused", "'alpha'"}},
      {"1 skip jsv_space beta alpha", "6:info", 2, {"jsv_space", "'alpha'"}},
      {"1 skip jsv_space", "1:info", 1, {"jsv_space"}},
      {"3 master '\"select name, dbid from recorded_dbs\"'", "2:refuse:297", 2,
       {"select name, dbid from recorded_dbs", "'master'", "error 297"}},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(std::string(f.words) + " " + f.fault);
    Serve("sqlreq.tds", f.fault);
    Ctl c = Run(f.words);
    EXPECT_EQ(c.status, f.status) << c.err;
    EXPECT_EQ(c.out, "");
    EXPECT_TRUE(sqlreq_test::request_error_says(c.err, f.said)) << c.err;
  }
}

TEST_F(Recorded, RecordedProcedureCode2) {
  Serve();
  Ctl c = Run("2 \"O'Brien\" jsv_report 7");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.out.find("first"), std::string::npos) << c.out;
  EXPECT_EQ(Count("\"text\":\"USE \\\"O'Brien\\\"\""), 1);
  EXPECT_EQ(Count("\"procedure\":\"jsv_report\",\"parameters\":[{\"name\":\"\",\"type\":"
                  "\"nvarchar(1)\",\"output\":false,\"value\":\"7\"}]"),
            1);
  // A procedure that fails is a failure, not an empty success.
  c = Run("2 \"O'Brien\" jsv_fails");
  EXPECT_NE(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "");
}

// The space, procedure, statement and lock requests on answers of 10,001 rows (one recorded
// server's): the lock request, which caps its list, writes the first 10,000 and a W line; the
// others read their lists whole: every row of a statement or a procedure, and the log space of
// a database in its 10,001st row.
TEST_F(Recorded, RecordedListsPastTheRowCap) {
  auto lock = [](int i) {
    return "->\"S \"\t" + std::to_string(i) + "\t\"sales \"\t5\t\"orders \"\t-1\t5\t1";
  };
  const sqlreq_test::CapCase cases[] = {
      {"locks", "sqlreq_many.tds", "4", 0, 10000, lock(1), lock(10000),
       "More than 10000 locks from SELECT DISTINCT TOP (10001) PIDHOLD"},
      {"a statement's rows", "sqlreq_many.tds", "3 master '\"select n from recorded_many\"'", 0,
       10001, "\"          1\" ", "\"      10001\" ", "jsvsqlctl: call 1 result 0"},
      {"a procedure's rows", "sqlreq_many.tds", "2 master jsv_many", 0, 10001,
       "item1" + std::string(66, ' ') + "1 ", "item10001" + std::string(58, ' ') + "10001 ",
       "jsvsqlctl: call 1 result 0"},
      {"space of a database first and of the last in the log space", "sqlreq_many.tds",
       "1 skip jsv_space alpha omega", 0, 2, "alpha 5 2048 3221225472 1536 3221223936 1",
       "omega 9 2048 3221225472 1024 3221223936 1", "jsvsqlctl: call 1 result 0"},
      // The lock list is capped, the map of the database's locked hobts to their tables is not.
      {"a lock whose hobt lies past the first 10,000 locked hobts", "sqlreq_hobts_many.tds", "4",
       0, 1, "->\"X \"\t52\t\"sales \"\t5\t\"orders \"\t-1\t7\t1",
       "->\"X \"\t52\t\"sales \"\t5\t\"orders \"\t-1\t7\t1", "jsvsqlctl: call 1 result 0"},
  };
  for (const sqlreq_test::CapCase& c : cases) ExpectPastTheCap(c);
}

TEST_F(Recorded, RecordedLongLivedConnection) {
  Serve();
  Ctl c = Run("--repeat 3 3 master '\"select 2 as two\"'", "COLL_LONG_LIVE_CONNECT=true");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "#call 1\n\"          2\" \n#call 2\n\"          2\" \n#call 3\n\"          2\" \n");
  EXPECT_NE(c.err.find("jsvsqlctl: call 3 result 0"), std::string::npos) << c.err;
  EXPECT_EQ(Logins(), 1);
  // The setting is case-sensitive: "TRUE" connects per call.
  Run("--repeat 3 3 master '\"select 2 as two\"'", "COLL_LONG_LIVE_CONNECT=TRUE");
  EXPECT_EQ(Logins(), 4);
}

TEST_F(Recorded, RecordedBrokenLongLivedConnectionIsRenewed) {
  Serve();
  // Call 1 loses the link inside its result; call 2 meets the broken link (08S01); call 3
  // logs in anew and reads the statement's next answer.
  Ctl c = Run("--repeat 3 3 master '\"select n from recorded_dropped\"'",
              "COLL_LONG_LIVE_CONNECT=true");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.err.find("jsvsqlctl: call 2 result 2"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("connecting anew"), std::string::npos) << c.err;
  EXPECT_NE(c.out.find("#call 3\n\"         42\" \n"), std::string::npos) << c.out;
  EXPECT_EQ(Logins(), 2);
}

TEST_F(Recorded, RecordedRefusedLogin) {
  Serve("login_refused.tds");
  Ctl c = Run("--out " + dir_ + "/refused.out 3 master '\"select 2 as two\"'",
              "COLL_LONG_LIVE_CONNECT=true");
  EXPECT_EQ(c.status, 2) << c.err;
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(jmb_test::read_file(dir_ + "/refused.out"), "");
  // Without the long-lived connection the statement request writes its two-zero line.
  c = Run("3 master '\"select 2 as two\"'");
  EXPECT_EQ(c.status, 2) << c.err;
  EXPECT_EQ(c.out, "\"0\" \"0\"\n");
}

// A server refusing the logon, asked again and again by one process (as the collector asks
// through the loaded library): the first refusal is said whole, the same lines of the calls
// after it are left out, and the count of the failed tries is said once the logon is taken.
TEST_F(Recorded, RecordedRefusedLoginIsSaidOnceThenItsCount) {
  std::string log = dir_ + "/outage.log";
  FILE* messages = fopen(log.c_str(), "w");
  ASSERT_NE(messages, nullptr);
  auto call = [&](std::string words) {
    return sqlreq::exec_request(words.data(), (dir_ + "/outage.out").c_str(), messages);
  };
  // The space request says its own line when it cannot connect.
  const std::string space = "1 sp_spaceused master tempdb";
  Serve("login_refused.tds");
  for (int i = 0; i < 4; ++i) EXPECT_NE(call(space), 0);
  std::string said = jmb_test::read_file(log);
  // The first refusal's lines once each: its two ODBC diagnostics, the open's failure and the
  // request's own line.
  struct {
    const char* line;
    int count;
  } once[] = {{"MSU0500I", 2},
              {"Login failed for user", 1},
              {"MSU0425E", 1},
              {"Could not connect to MS SQL", 1}};
  for (const auto& o : once)
    EXPECT_EQ(jmb_test::count_of(said, o.line), o.count) << o.line << "\n" << said;
  Serve();
  dbaccess::detail::reset_settings();  // the new server's port
  EXPECT_EQ(call("3 master \"select 2 as two\""), 0);
  use_message_stream(nullptr);
  fclose(messages);
  said = jmb_test::read_file(log);
  EXPECT_NE(said.find("Connected to MS SQL Server:127.0.0.1, id:sa again after 4 failed tries"),
            std::string::npos)
      << said;
  // The next refusal is said again.
  Serve("login_refused.tds");
  dbaccess::detail::reset_settings();
  messages = fopen(log.c_str(), "w");
  EXPECT_NE(call(space), 0);
  use_message_stream(nullptr);
  fclose(messages);
  EXPECT_EQ(jmb_test::count_of(jmb_test::read_file(log), "MSU0425E"), 1);
}

TEST_F(Recorded, FrontEndOwnOutcomes) {
  Serve();
  Ctl c = Run("--out " + dir_ + "/missing/out G");
  EXPECT_EQ(c.status, 3);
  EXPECT_NE(c.err.find(dir_ + "/missing/out: No such file or directory"), std::string::npos)
      << c.err;
  c = Run("5");
  EXPECT_EQ(c.status, 4);
  EXPECT_NE(c.err.find("MSS0150E"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("Unknown function request 5"), std::string::npos) << c.err;
  // -1 leaves as 255; the front end's own failures are 125.
  c = Run("--lib " + dir_ + "/none.so G");
  EXPECT_EQ(c.status, 125);
  c = Run("--repeat 0 G");
  EXPECT_EQ(c.status, 125);
  c = Run("--text G G");
  EXPECT_EQ(c.status, 125);
  // Asked for its usage it runs nothing, whatever follows; a request named "-h" follows "--".
  for (const std::string& words :
       std::vector<std::string>{"-h", "--help", "--out " + dir_ + "/never -h 5"}) {
    c = Run(words);
    EXPECT_EQ(c.status, 0) << words;
    EXPECT_EQ(c.out.rfind("usage: jsvsqlctl ", 0), 0u) << words << c.out;
    EXPECT_EQ(c.err, "") << words;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/never"));
  c = Run("-- -h");
  EXPECT_NE(c.err.find("Unknown function request -h"), std::string::npos) << c.err;
  // The temporary output file is removed; a log file takes the library's lines.
  c = Run("--log " + dir_ + "/lib.log 5");
  EXPECT_NE(jmb_test::read_file(dir_ + "/lib.log").find("Unknown function request 5"),
            std::string::npos);
  std::string left = jmb_test::run_command("ls " + dir_ + " | grep -c jsvsqlctl-");
  EXPECT_EQ(left, "0\n");
}

TEST_F(Recorded, DebugLevelsFromTheOptionElseTheSetting) {
  // Level 4 traces the request; letters as the "-d" option reads them ("d" is 1).
  for (const char* form : {"-daaaad 3 norows", "3 norows"}) {
    Ctl c = Run(form, strcmp(form, "3 norows") == 0 ? "COLL_DEBUG=-daaaad" : "");
    EXPECT_EQ(c.status, 0) << form;
    EXPECT_NE(c.err.find("Caller requested norows"), std::string::npos) << form << "\n" << c.err;
    EXPECT_NE(c.err.find("parms : 3 norows"), std::string::npos) << form;
  }
  Ctl quiet = Run("3 norows");
  EXPECT_EQ(quiet.err.find("Caller requested norows"), std::string::npos) << quiet.err;
}

TEST_F(Recorded, ExportsAreExactlyTheTwo) {
  std::string out = jmb_test::run_command("nm -D --defined-only " +
                                          jmb_test::bin_path("libjsvsqld.so") +
                                          " | awk '{print $NF}' | sort");
  EXPECT_EQ(out, "execSqlRequest\nsetDebugLevels\n");
}

TEST_F(Recorded, RecordedRowsThroughTheCollectorsRunner) {
  Serve();
  jut::set_env("COLL_HOME", dir_);
  jut::set_env("COLL_VERSION", "jsv");
  load_env_vars(&env_vars);
  win::detail::set_program_directory(jmb_test::bin_path(""));
  r_exec_chain* chain =
      u_exec("jsvsql", "3 master \"select name, dbid from recorded_dbs\"");
  win::detail::set_program_directory("");
  std::vector<std::string> lines;
  for (r_exec_chain* l = chain; l != nullptr; l = l->next) lines.push_back(l->text);
  free_exec_chain(chain);
  // The runner reads lines back without their trailing blanks.
  EXPECT_EQ(lines, (std::vector<std::string>{"master \"          1\"", "sales \"          5\""}));
}

// Rows that cannot be written (a full disk: /dev/full refuses every write) are no answer: the
// request fails with a line naming the file and the error, as for a file it cannot open.
TEST_F(Recorded, RecordedRowsLostToAFullDiskAreAFailure) {
  Serve();
  std::string log = dir_ + "/full.log";
  FILE* messages = fopen(log.c_str(), "w");
  ASSERT_NE(messages, nullptr);
  char text[] = "3 master \"select name, dbid from recorded_dbs\"";
  int result = sqlreq::exec_request(text, "/dev/full", messages);
  use_message_stream(nullptr);
  fclose(messages);
  EXPECT_EQ(result, 3);
  EXPECT_NE(jmb_test::read_file(log).find(
                "Output file /dev/full not written whole: No space left on device (errno 28)"),
            std::string::npos)
      << jmb_test::read_file(log);
}

// Rows cut by a full disk (a file size limit of 30 bytes stands in for it: room for the first
// of the two rows, the second cut in its value, then EFBIG) are no answer for the collector's
// runner: the request's result says it failed (the collector counts a failed fetch), and the
// file it reads holds no row, never a row cut in the middle. In a child process, so that the
// limit touches nothing else.
TEST_F(Recorded, RecordedRowsCutByAFullDiskAreNoRowsForTheRunner) {
  Serve();
  jut::set_env("COLL_HOME", dir_);
  jut::set_env("COLL_VERSION", "jsv");
  load_env_vars(&env_vars);
  win::detail::set_program_directory(jmb_test::bin_path(""));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 30;
    setrlimit(RLIMIT_FSIZE, &limit);
    int result = 0;
    r_exec_chain* chain =
        u_exec("jsvsql", "3 master \"select name, dbid from recorded_dbs\"", &result);
    std::string lines = "result " + std::to_string(result) + "|";
    for (r_exec_chain* l = chain; l != nullptr; l = l->next) lines.append(l->text).append("|");
    if (write(ends[1], lines.data(), lines.size()) < 0) _exit(2);
    _exit(0);
  }
  close(ends[1]);
  std::string lines;
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
    lines.append(buffer, static_cast<size_t>(n));
  close(ends[0]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  win::detail::set_program_directory("");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(lines, "result 3|");
}

// Lines the message file could not take (a full disk; a file size limit stands in for it, in
// a child process) are counted by the library apart from the collector that loaded it: once
// the file takes lines again, the library's count is said at the end of its next call, also
// when that call says nothing else.
TEST_F(Recorded, LinesTheLibraryLostToAFullDiskAreSaidAfterItsNextCall) {
  Serve();
  jut::set_env("COLL_HOME", dir_);
  jut::set_env("COLL_VERSION", "jsv");
  load_env_vars(&env_vars);
  win::detail::set_program_directory(jmb_test::bin_path(""));
  const std::string log = dir_ + "/full.log";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    FILE* messages = fopen(log.c_str(), "a");
    if (messages == nullptr || use_message_stream(messages) != 0) _exit(2);
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = 0;  // the message file is full, and so is every other
    setrlimit(RLIMIT_FSIZE, &limit);
    int result = 0;
    free_exec_chain(u_exec("jsvsql", "5", &result));  // the library says the code is unknown
    limit.rlim_cur = unlimited;
    setrlimit(RLIMIT_FSIZE, &limit);
    free_exec_chain(u_exec("jsvsql", "3 norows", &result));  // says nothing
    use_message_stream(nullptr);
    _exit(result == 0 ? 0 : 3);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  win::detail::set_program_directory("");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string said = jmb_test::read_file(log);
  EXPECT_EQ(said.find("Unknown function request"), std::string::npos) << said;
  EXPECT_NE(said.find("Lines lost -- 1 lines could not be written"), std::string::npos) << said;
}

// The runner's lines around a request served in process (the files it names, new at every
// request, and the library's result) are said once while the requests keep failing, and
// their count once a request is answered again.
TEST_F(Recorded, RefusedLoginThroughTheRunnerIsSaidOnce) {
  Serve("login_refused.tds");
  jut::set_env("COLL_HOME", dir_);
  jut::set_env("COLL_VERSION", "jsv");
  load_env_vars(&env_vars);
  win::detail::set_program_directory(jmb_test::bin_path(""));
  const std::string log = dir_ + "/runner_outage.log";
  FILE* messages = fopen(log.c_str(), "w");
  ASSERT_NE(messages, nullptr);
  ASSERT_EQ(use_message_stream(messages), 0);
  int result = 0;
  for (int i = 0; i < 4; ++i) {
    free_exec_chain(u_exec("jsvsql", "1 sp_spaceused master tempdb", &result));
    EXPECT_NE(result, 0);
  }
  Serve();
  free_exec_chain(u_exec("jsvsql", "3 norows", &result));
  const int answered = result;
  // A second outage (its server not yet listening, or refusing the logon) is said anew, once,
  // and its count is its own.
  Serve("login_refused.tds");
  for (int i = 0; i < 2; ++i) {
    free_exec_chain(u_exec("jsvsql", "1 sp_spaceused master tempdb", &result));
    EXPECT_NE(result, 0);
  }
  Serve();
  free_exec_chain(u_exec("jsvsql", "3 norows", &result));
  use_message_stream(nullptr);
  fclose(messages);
  win::detail::set_program_directory("");
  const std::string said = jmb_test::read_file(log);
  // The files are named once for each outage and once for each answered request.
  for (const char* line : {"Output filename", "Input filename"})
    EXPECT_EQ(jmb_test::count_of(said, line), 4) << line << "\n" << said;
  EXPECT_EQ(jmb_test::count_of(said, "DLL returned"), 2) << said;
  const std::string first_outage = said.substr(0, said.find("UEX3053I"));
  EXPECT_EQ(jmb_test::count_of(first_outage, "MSU0425E"), 1) << said;
  if (answered == 0) {
    EXPECT_EQ(jmb_test::count_of(said, "SQL requests answered again after 4 failed"), 1) << said;
  }
  if (result == 0) {
    EXPECT_EQ(jmb_test::count_of(said, "SQL requests answered again after 2 failed"), 1) << said;
  }
}

// The flag read anew at each call: a call without it releases the long-lived connection, and
// the next call with it connects again instead of running on no connection.
TEST_F(Recorded, RecordedUnsetFlagBetweenLongLivedCalls) {
  Serve();
  const char* text = "3 master \"select 2 as two\"";
  jut::set_env("COLL_LONG_LIVE_CONNECT", "true");
  sqlreq_test::Call first = sqlreq_test::run_request(text, dir_);
  jut::unset_env("COLL_LONG_LIVE_CONNECT");
  sqlreq_test::Call between = sqlreq_test::run_request(text, dir_);
  jut::set_env("COLL_LONG_LIVE_CONNECT", "true");
  sqlreq_test::Call last = sqlreq_test::run_request(text, dir_);
  for (const sqlreq_test::Call* c : {&first, &between, &last}) {
    EXPECT_EQ(c->result, 0) << c->log;
    EXPECT_EQ(c->output, "\"          2\" \n");
  }
  EXPECT_EQ(Logins(), 3);
  EXPECT_EQ(Count("select 2 as two"), 3);
  sqlreq::release_connection();
}

}  // namespace
