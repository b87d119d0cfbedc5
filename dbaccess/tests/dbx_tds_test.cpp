// The ODBC layer through the FreeTDS driver against the recorded-answer TDS server: values of
// every type SQL Server sends, result sets, faults of the server and of the link, procedure
// calls, passwords that need braces, and the server's own answer rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jmbutil.h"
#include "jsvutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "recorded_server.h"
#include "scratch.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Passwords of the recorded server; the secret scan looks for each after the suite.
constexpr const char* kPassword = "Recorded-Pw-7";
constexpr const char* kBracedPassword = "Tds;Pass}word";
constexpr const char* kRefusedPassword = "Refused};Pw9";

std::string fixture(const char* name) { return std::string(JMB_TDS_FIXTURES) + "/" + name; }

// A saved diagnostic record: "<<native>> ", the driver's prefix, then the server's text.
testing::AssertionResult diag_is(const char* record, long native, const std::string& text) {
  std::string r = record != nullptr ? record : "";
  std::string head = "<<" + std::to_string(native) + ">> ";
  if (r.rfind(head, 0) == 0 && r.size() >= text.size() &&
      r.compare(r.size() - text.size(), text.size(), text) == 0) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << r;
}

class RecordedTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { odbc_test::use_private_drivers(); }

  void SetUp() override {
    jut::set_env("JSV_ODBC_DRIVER", "FreeTDS");
    jut::set_env("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
    jut::set_env("COLL_DB_TIMEOUT", "20");
    for (const char* name : {"COLL_WINAUTHENTICATION", "QUERY_TIMEOUT", "WAIT_TIMEOUT"}) {
      jut::unset_env(name);
    }
    dbaccess::detail::reset_settings();
    dbaccess::detail::reset_query_timeout();
    verbose_switch = 0;
    memset(debug_levels, 0, sizeof debug_levels);
  }

  void TearDown() override {
    Disconnect();
    dbx_use_status_word(nullptr);
    jut::unset_env("COLL_PORT");
    jut::unset_env("QUERY_TIMEOUT");
    dbaccess::detail::reset_query_timeout();
  }

  // Starts a server on the answer file and points the layer at it.
  void Serve(const std::string& answers, const char* password = kPassword) {
    server_ = std::make_unique<tds_recorded::RecordedServer>(
        tds_recorded::ServerOptions{answers, password, 300, {}});
    ASSERT_TRUE(server_->ok()) << server_->Errors();
    jut::set_env("COLL_PORT", std::to_string(server_->port()));
    dbaccess::detail::reset_settings();
  }

  int Connect(const char* password = kPassword) {
    Disconnect();
    login_ = {};
    dbx_login_set(login_.user, "sa");
    dbx_login_set(login_.password, password);
    dbx_login_set(login_.server, "127.0.0.1");
    d_ = init_dbx_env(&login_);
    return connect_to_server(d_);
  }

  void Disconnect() {
    if (d_ == nullptr) return;
    clean_up_dbx(d_, 0);
    freeDBresults(&d_, 'x');
  }

  // Runs a statement and reads its results: the result of process_row_results, or 100 plus
  // that of DoSQL when it failed.
  int Run(const char* sql) {
    int rc = DoSQL(d_, sql);
    if (rc != 0) return 100 + rc;
    return process_row_results(d_, nullptr, sql);
  }

  std::string Value(int row, int col, db_data* set = nullptr) {
    db_data* s = set != nullptr ? set : d_->current;
    return std::string(s->rows[row][col].value, s->rows[row][col].length);
  }

  std::string Trimmed(int row, int col) {
    std::string v = Value(row, col);
    v.erase(0, v.find_first_not_of(' '));
    v.erase(v.find_last_not_of(' ') + 1);
    return v;
  }

  // The first journal line holding every one of the texts; "" when none does.
  std::string JournalLine(const std::vector<std::string>& texts) {
    for (const std::string& line : server_->Journal()) {
      bool all = true;
      for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
      if (all) return line;
    }
    return "";
  }

  std::unique_ptr<tds_recorded::RecordedServer> server_;
  dbx_login login_{};
  dbx* d_ = nullptr;
};

TEST_F(RecordedTest, EveryTypeReadsBackExactly) {
  Serve(fixture("types.tds"));
  ASSERT_EQ(Connect(), 0) << server_->Errors();
  ASSERT_NE(d_->uDB1.psVersion, nullptr);
  EXPECT_STREQ(d_->uDB1.psVersion, "16.00.4135");
  ASSERT_EQ(Run("select * from recorded_types"), 0);
  ASSERT_EQ(d_->current->maxNumRows, 2);
  struct Exact {
    int col;
    std::string value;  // as the row holds it, blanks and all
  } exact[] = {
      {0, "        -42"},
      {1, " 9223372036854775807"},
      {7, "-12345678.91"},
      {10, "caf\xC3\xA9"},
      {11, "ab   "},
      {13, "00ff10"},
      {14, "2024-02-29 23:59:58.997"},
      {15, "2024-02-29 23:59:58.1234560"},
  };
  for (const Exact& e : exact) EXPECT_EQ(Value(0, e.col), e.value) << d_->current->Acoldata[e.col].name;
  struct Trim {
    int col;
    const char* value;  // without the blanks of its field
  } trimmed[] = {
      {2, "-32768"}, {3, "255"}, {4, "1"}, {8, "99999"}, {9, "ab"},
      {12, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93"}, {17, "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      {18, "variant text"}, {19, "long text"},
  };
  for (const Trim& t : trimmed) EXPECT_EQ(Trimmed(0, t.col), t.value) << d_->current->Acoldata[t.col].name;
  EXPECT_DOUBLE_EQ(atof(Value(0, 5).c_str()), 1.5);
  EXPECT_DOUBLE_EQ(atof(Value(0, 6).c_str()), -0.25);
  // The second row holds NULLs and goes as a null-bitmap row.
  EXPECT_EQ(Value(1, 0), "          7");
  for (int col : {1, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}) {
    const row_data& r = d_->current->rows[1][col];
    EXPECT_EQ(r.isNull, 1) << d_->current->Acoldata[col].name;
    EXPECT_EQ(r.length, 0) << d_->current->Acoldata[col].name;
  }
  EXPECT_EQ(Trimmed(1, 7), "0.05");
  EXPECT_EQ(d_->current->rows[1][7].isNull, 0);
  EXPECT_NE(JournalLine({"\"kind\":\"sql\"", "\"text\":\"select * from recorded_types\"",
                         "\"answer\":5"}),
            "");

  // Columns declared not null go in the fixed-width forms.
  freeDBresults(&d_, 'a');
  ASSERT_EQ(Run("select * from recorded_fixed"), 0);
  const char* fixed[] = {"2147483647", "-9223372036854775808", "32767", "0", "0"};
  for (int col = 0; col < 5; ++col) EXPECT_EQ(Trimmed(0, col), fixed[col]) << col;
  EXPECT_DOUBLE_EQ(atof(Value(0, 5).c_str()), -1234.5);
  EXPECT_DOUBLE_EQ(atof(Value(0, 6).c_str()), 3.5);
  EXPECT_EQ(Value(0, 7), "1753-01-01 00:00:00.000");
}

// The answer comes in packets of 16 bytes, eight of them header: tokens cross packets.
TEST_F(RecordedTest, TwoResultSetsAreChained) {
  Serve(fixture("types.tds"));
  ASSERT_EQ(Connect(), 0);
  ASSERT_EQ(Run("select 1 as one; select 'x' as letter, 2 as two"), 0);
  db_data* first = d_->current;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->resSetNum, 1);
  EXPECT_EQ(Value(0, 0, first), "          1");
  ASSERT_NE(first->nextSet, nullptr);
  EXPECT_EQ(first->nextSet->resSetNum, 2);
  EXPECT_EQ(first->nextSet->colcount, 2);
  EXPECT_EQ(Value(0, 0, first->nextSet), "x");
}

// Answers of other shapes than result sets that end well. Informational messages alone are an
// answer without columns (1), as a statement such as "USE" gives; an error of the statement,
// whether before its first row, after some rows or in a later result set, makes the whole read
// a failure (2 or more, or DoSQL's failure as 100 plus its result): the rows read before it
// never pass as the list.
TEST_F(RecordedTest, AnErrorAfterRowsFailsTheReadAndMessagesAloneAreNoColumns) {
  Serve(fixture("answer_shapes.tds"));
  ASSERT_EQ(Connect(), 0);
  // said: what dbx_server_said gives after a failure, the server's words of the error, also of
  // one that followed rows (null: no failure).
  const struct {
    const char* sql;
    const char* said;
  } cases[] = {
      {"dbcc opentran (\"quiet\") with tableresults", nullptr},
      {"dbcc opentran (\"closed\") with tableresults", "error 2571: User 'monitor'"},
      {"select name from recorded_victim", "error 1205: Transaction (Process ID 52)"},
      {"select n from recorded_overflow", "error 8115: Arithmetic overflow"},
      {"select 1 as a; select name from recorded_victim", "error 1205: Transaction"},
      {"select name from recorded_victim; update recorded_accounts set balance = balance - 1",
       "error 1205: Transaction"},
      {"exec recorded_info_then_error", "error 8115: Arithmetic overflow"},
      {"select 1 as a; select 1/0 as b; select 3 as c", "error 8134: Divide by zero"},
  };
  for (const auto& c : cases) {
    CaptureStdout();
    CaptureStderr();
    int rc = Run(c.sql);
    std::string out = GetCapturedStdout() + GetCapturedStderr();
    if (c.said != nullptr) {
      EXPECT_GT(rc, 1) << c.sql << "\n" << out;
      EXPECT_EQ(dbx_server_said(d_).rfind(c.said, 0), 0u) << c.sql << "\n" << dbx_server_said(d_);
    } else {
      EXPECT_EQ(rc, 1) << c.sql << "\n" << out;
    }
    freeDBresults(&d_, 'a');
    // The handle is left ready for the next statement.
    EXPECT_EQ(Run("select 1 as alive"), 0) << "after " << c.sql;
    freeDBresults(&d_, 'a');
  }
}

// What the driver gives where the results go on after a set decides whether the statement
// failed there. FreeTDS gives no class and says every error by SQL_ERROR (the cases above); a
// driver that gives SQL Server's class may deliver a message of class 11 and up as
// SQL_SUCCESS_WITH_INFO, which is an error all the same.
TEST(ResultsAfterASet, FailedByTheDriversCodeOrAMessagesClass) {
  const struct {
    const char* name;
    SQLRETURN more;
    std::vector<int> classes;
    bool failed;
  } cases[] = {
      {"no more results", SQL_NO_DATA, {}, false},
      {"a further set", SQL_SUCCESS, {}, false},
      {"an error", SQL_ERROR, {}, true},
      {"information without a class", SQL_SUCCESS_WITH_INFO, {}, false},
      {"PRINT and DBCC's closing message", SQL_SUCCESS_WITH_INFO, {0, 10}, false},
      {"class 11 delivered as information", SQL_SUCCESS_WITH_INFO, {11}, true},
      {"a deadlock victim among information", SQL_SUCCESS_WITH_INFO, {10, 13}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dbaccess::detail::failed_after_set(c.more, c.classes), c.failed) << c.name;
}

// Messages of class 10 and below after or between result sets (DBCC's closing message, PRINT,
// RAISERROR of class 10, DBCC OPENTRAN's "No active open transactions." after another set)
// are no error, whatever SQLSTATE the driver gives them: the sets are read whole with success.
TEST_F(RecordedTest, MessagesOfClassTenAmongResultSetsAreNoError) {
  Serve(fixture("answer_shapes.tds"));
  ASSERT_EQ(Connect(), 0);
  const struct {
    const char* sql;
    std::vector<int> rows;  // of each set
  } cases[] = {
      {"select name from sys.databases; dbcc opentran", {2}},
      {"dbcc opentran (\"open\") with tableresults", {2}},
      {"select 1 as a; print 'half way'; raiserror('noted', 10, 1); select 2 as b", {1, 1}},
  };
  for (const auto& c : cases) {
    CaptureStdout();
    CaptureStderr();
    int rc = Run(c.sql);
    std::string out = GetCapturedStdout() + GetCapturedStderr();
    EXPECT_EQ(rc, 0) << c.sql << "\n" << out;
    std::vector<int> rows;
    for (db_data* s = rc == 0 ? d_->current : nullptr; s != nullptr; s = s->nextSet)
      rows.push_back(s->maxNumRows);
    EXPECT_EQ(rows, rc == 0 ? c.rows : std::vector<int>{}) << c.sql;
    freeDBresults(&d_, 'a');
  }
}

TEST_F(RecordedTest, LongNvarcharMaxStaysInsideItsArea) {
  // 13,000 characters of two and three bytes in UTF-8: longer than the column's area.
  std::string text;
  for (int i = 0; i < 6500; ++i) text += "\xC3\xA9\xE2\x9C\x93";
  std::string answers = jmb_test::scratch_dir() + "/long.tds";
  jmb_test::write_file(answers,
                       "# source: hand-written: one nvarchar(max) value of 13,000 characters\n"
                       "server version 16.0.4135\nlogin user sa\n"
                       "answer sql 'select long_text from recorded_long'\n"
                       "  columns long_text nvarchar(max)\n  row '" + text + "'\nend\n");
  Serve(answers);
  ASSERT_EQ(Connect(), 0);
  ASSERT_EQ(Run("select long_text from recorded_long"), 0);
  const column_data& col = d_->current->Acoldata[0];
  const row_data& r = d_->current->rows[0][0];
  EXPECT_GT(r.length, 1000);
  EXPECT_LT(r.length, col.bufLen);
  EXPECT_EQ(static_cast<int>(strlen(r.value)), r.length);
  EXPECT_EQ(text.compare(0, r.length, r.value, r.length), 0) << "not a prefix of the value";
}

// Each case starts a server on its answer file, connects, runs its statement and checks what
// the layer made of the fault.
struct FaultCase {
  const char* name;
  const char* answers;
  const char* statement;  // null: the login is the fault
  int do_sql;
  std::function<void(RecordedTest*, dbx*, const std::string& out)> check;
};

class RecordedFaults : public RecordedTest {
 public:
  void RunCase(const FaultCase& c);
  using RecordedTest::JournalLine;
  std::string LastJournalLine() {
    std::vector<std::string> lines = server_->Journal();
    return lines.empty() ? "" : lines.back();
  }
};

void RecordedFaults::RunCase(const FaultCase& c) {
  SCOPED_TRACE(c.name);
  Serve(fixture(c.answers));
  int word = 0;
  dbx_use_status_word(&word);
  CaptureStdout();
  CaptureStderr();
  int connected = Connect();
  int rc = -1;
  auto start = std::chrono::steady_clock::now();
  if (c.statement != nullptr && connected == 0) rc = DoSQL(d_, c.statement);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string out = GetCapturedStdout() + GetCapturedStderr();
  if (c.statement == nullptr) {
    EXPECT_EQ(connected, 1) << out;
  } else {
    ASSERT_EQ(connected, 0) << out << server_->Errors();
    EXPECT_EQ(rc, c.do_sql) << out;
  }
  out += "\nseconds: " + std::to_string(seconds) + "\nstatus word: " + std::to_string(word);
  c.check(this, d_, out);
  dbx_use_status_word(nullptr);
}

TEST_F(RecordedFaults, FaultsOfServerAndLink) {
  const FaultCase cases[] = {
      {"refused login: E line, native 18456, handles released", "login_refused.tds", nullptr, 0,
       [](RecordedTest*, dbx* d, const std::string& out) {
         EXPECT_NE(out.find("Database open failed. Server: 127.0.0.1 User:sa."), std::string::npos) << out;
         EXPECT_NE(out.find("Native error: 18456"), std::string::npos) << out;
         EXPECT_EQ(d->henv, nullptr);
         EXPECT_EQ(d->hdbc, nullptr);
         EXPECT_EQ(d->hstmt, nullptr);
         EXPECT_EQ(d->state, 0);
       }},
      {"deadlock victim: DoSQL 2 and the message saved", "faults.tds",
       "update recorded_accounts set balance = balance - 1", 2,
       [](RecordedTest*, dbx* d, const std::string& out) {
         ASSERT_GE(d->numDiagRecs, 1) << out;
         EXPECT_TRUE(diag_is(d->diag_rec[0], 1205, "chosen as the deadlock victim. Rerun the transaction."));
       }},
      {"refused view: DoSQL 2, its message saved, and the next statement on the handle runs",
       "faults.tds", "select session_id from sys.dm_exec_requests", 2,
       [](RecordedTest*, dbx* d, const std::string& out) {
         ASSERT_GE(d->numDiagRecs, 1) << out;
         EXPECT_TRUE(diag_is(d->diag_rec[0], 300, "database 'master'."));
         EXPECT_EQ(DoSQL(d, "select 1 as alive"), 0);
         EXPECT_EQ(process_row_results(d, nullptr, "alive"), 0);
         ASSERT_NE(d->current, nullptr);
         EXPECT_EQ(std::string(d->current->rows[0][0].value), "          1");
         // A refusal leaves the link sound.
         EXPECT_FALSE(dbx_link_broken(d));
       }},
      {"1001 messages: 1000 saved, a W and an I line", "faults.tds", "exec recorded_chatter", 0,
       [](RecordedTest*, dbx* d, const std::string& out) {
         EXPECT_EQ(d->numDiagRecs, 1000);
         EXPECT_TRUE(diag_is(d->diag_rec[999], 50001, "progress message 1000"));
         EXPECT_NE(out.find("Array full; cannot save diagnostic record"), std::string::npos);
         EXPECT_NE(out.find("Record: <1001>, <50001>, <"), std::string::npos) << out;
         EXPECT_NE(out.find("progress message 1001>"), std::string::npos);
       }},
      {"link dropped after 3 rows: the next statement sets the status word", "faults.tds",
       "select n from recorded_dropped", 2,
       [](RecordedTest* t, dbx* d, const std::string& out) {
         ASSERT_GE(d->numDiagRecs, 1) << out;
         EXPECT_TRUE(diag_is(d->diag_rec[0], 20017, "Unexpected EOF from the server"));
         EXPECT_NE(out.find("SQLSTATE: 01000"), std::string::npos) << out;
         int word = 0;
         dbx_use_status_word(&word);
         CaptureStdout();
         CaptureStderr();
         EXPECT_EQ(DoSQL(d, "select 1 as alive"), 2);
         std::string next = GetCapturedStdout() + GetCapturedStderr();
         EXPECT_EQ(word, 2) << next;
         EXPECT_NE(next.find("08S01"), std::string::npos) << next;
         EXPECT_NE(static_cast<RecordedFaults*>(t)->LastJournalLine().find("\"dropped\":true"),
                   std::string::npos);
       }},
      {"link dropped after 3 rows: dbx_link_broken asks the driver and marks the word without a "
       "next statement",
       "faults.tds", "select n from recorded_dropped", 2,
       [](RecordedTest*, dbx* d, const std::string& out) {
         int word = 0;
         dbx_use_status_word(&word);
         EXPECT_TRUE(dbx_link_broken(d)) << out;
         EXPECT_EQ(word, 2);
         dbx_use_status_word(nullptr);
       }},
      {"link dropped, the next statement run by a thread with a word of its own: that word is "
       "set, the process's word is not",
       "faults.tds", "select n from recorded_dropped", 2,
       [](RecordedTest*, dbx* d, const std::string&) {
         int word = 0;
         int own = 0;
         dbx_use_status_word(&word);
         CaptureStdout();
         CaptureStderr();
         int rc = -1;
         int* seen = nullptr;
         std::thread([&] {
           dbx_use_thread_status_word(&own);
           rc = DoSQL(d, "select 1 as alive");
           seen = dbx_status_word();
         }).join();
         std::string next = GetCapturedStdout() + GetCapturedStderr();
         EXPECT_EQ(rc, 2) << next;
         EXPECT_EQ(own, 2) << next;
         EXPECT_EQ(word, 0) << next;
         EXPECT_EQ(seen, &own);
         EXPECT_EQ(dbx_status_word(), &word);
       }},
  };
  for (const FaultCase& c : cases) {
    RunCase(c);
    Disconnect();
    server_.reset();
  }
}

TEST_F(RecordedFaults, QueryTimeOutSendsAnAttentionAndTheConnectionGoesOn) {
  jut::set_env("QUERY_TIMEOUT", "2");
  dbaccess::detail::reset_query_timeout();
  FaultCase c = {"30 s answer, 2 s time-out", "faults.tds", "select n from recorded_slow", 2,
                 [](RecordedTest* t, dbx* d, const std::string& out) {
                   EXPECT_NE(out.find("HYT00"), std::string::npos) << out;
                   double seconds = atof(out.substr(out.find("seconds: ") + 9).c_str());
                   EXPECT_LT(seconds, 5.0) << out;
                   EXPECT_NE(static_cast<RecordedFaults*>(t)->JournalLine(
                                 {"recorded_slow", "\"attention\":true"}),
                             "")
                       << static_cast<RecordedFaults*>(t)->LastJournalLine();
                   freeDBresults(&d, 'a');
                   EXPECT_EQ(DoSQL(d, "select 1 as alive"), 0);
                   EXPECT_EQ(process_row_results(d, nullptr, "alive"), 0);
                   ASSERT_NE(d->current, nullptr);
                   EXPECT_EQ(std::string(d->current->rows[0][0].value), "          1");
                 }};
  RunCase(c);
}

TEST_F(RecordedTest, ProcedureCallGoesByNameWithBoundTexts) {
  Serve(fixture("rpc.tds"));
  ASSERT_EQ(Connect(), 0);
  std::string first = "a'b";
  std::string second = "'42'";
  char* parms[] = {first.data(), second.data()};
  d_->rpcReturn = -1;
  ASSERT_EQ(DoRPC(d_, "jsv_probe", parms, 2), 0) << server_->Errors();
  EXPECT_EQ(process_row_results(d_, nullptr, "jsv_probe"), 0);
  EXPECT_EQ(process_rpc_results(d_, d_->current), 0);
  EXPECT_EQ(d_->rpcReturn, 7);
  ASSERT_NE(d_->current, nullptr);
  EXPECT_EQ(Value(0, 0), "probed");
  std::string line = JournalLine({"\"kind\":\"rpc\"", "\"procedure\":\"jsv_probe\""});
  ASSERT_NE(line, "") << server_->Journal().back();
  EXPECT_NE(line.find("\"type\":\"nvarchar(3)\",\"output\":false,\"value\":\"a'b\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"value\":\"42\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"answer\":5"), std::string::npos) << line;
  // The statement handle takes plain statements again.
  freeDBresults(&d_, 'a');
  EXPECT_EQ(DoSQL(d_, "select 1 as alive"), 2);  // not recorded in this file
  // A call whose answer has no rows but a return value after its status.
  char* one[] = {first.data()};
  ASSERT_EQ(DoRPC(d_, "jsv_probe_output", one, 1), 0) << server_->Errors();
  EXPECT_EQ(process_row_results(d_, nullptr, "jsv_probe_output"), 1);
  EXPECT_EQ(process_rpc_results(d_, nullptr), 0);
  EXPECT_EQ(d_->rpcReturn, 3);
}

TEST_F(RecordedTest, PasswordWithSemicolonAndBraceLogsIn) {
  Serve(fixture("types.tds"), kBracedPassword);
  verbose_switch = 1;
  CaptureStdout();
  CaptureStderr();
  int rc = Connect(kBracedPassword);
  // Without the driver's own keys the braced password ends the string.
  jut::unset_env("JSV_ODBC_EXTRA");
  int bare = Connect(kBracedPassword);
  std::string out = GetCapturedStdout() + GetCapturedStderr();
  verbose_switch = 0;
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(bare, 0) << out;
  EXPECT_NE(out.find("ODBC driver string: "), std::string::npos) << out;
  for (const char* part : {"Tds;", "Pass", "word"}) EXPECT_EQ(out.find(part), std::string::npos) << out;
  EXPECT_EQ(server_->Journal().size(), 2u);
}

TEST_F(RecordedTest, ValueThatFreeTdsWouldCutIsRefusedByItsKey) {
  Serve(fixture("types.tds"), kRefusedPassword);
  CaptureStdout();
  CaptureStderr();
  int rc = Connect(kRefusedPassword);
  std::string out = GetCapturedStdout() + GetCapturedStderr();
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("The value of PWD holds \"};\""), std::string::npos) << out;
  EXPECT_EQ(out.find("Refused"), std::string::npos) << out;
  EXPECT_EQ(d_->henv, nullptr);
  // Nothing reached the server.
  EXPECT_TRUE(server_->Journal().empty());
}

TEST(RecordedDriverString, FreeTdsBracesWithoutDoublingAndEndsBracedValues) {
  using dbaccess::detail::BraceRule;
  using dbaccess::detail::connection_string;
  struct Case {
    const char* password;
    BraceRule rule;
    const char* expected;
    const char* refused;
  } cases[] = {
      {"Tds;Pass}word", BraceRule::freetds,
       "DRIVER={FreeTDS};SERVER={h,1433};Trusted_Connection={no};UID=sa;PWD={Tds;Pass}word};", ""},
      {"Tds;Pass}word", BraceRule::doubled,
       "DRIVER={FreeTDS};SERVER={h,1433};Trusted_Connection={no};UID=sa;PWD={Tds;Pass}}word}", ""},
      {"plain", BraceRule::freetds,
       "DRIVER={FreeTDS};SERVER={h,1433};Trusted_Connection={no};UID=sa;PWD=plain", ""},
      {"ends}", BraceRule::freetds,
       "DRIVER={FreeTDS};SERVER={h,1433};Trusted_Connection={no};UID=sa;PWD={ends}};", ""},
      {"a};b", BraceRule::freetds, "", "PWD"},
      {"a};b", BraceRule::doubled,
       "DRIVER={FreeTDS};SERVER={h,1433};Trusted_Connection={no};UID=sa;PWD={a}};b}", ""},
  };
  for (const Case& c : cases) {
    std::string refused;
    EXPECT_EQ(connection_string("FreeTDS", "h", "1433", false, "sa", c.password, c.rule, &refused),
              c.expected)
        << c.password;
    EXPECT_EQ(refused, c.refused) << c.password;
  }
  // FreeTDS hands back the string it was given: the mask follows its rule too.
  EXPECT_EQ(dbaccess::detail::mask_driver_string("UID=sa;PWD={Tds;Pass}word};TDS_Version=7.4"),
            "UID=sa;PWD={?????????????};TDS_Version=7.4");
  EXPECT_EQ(dbaccess::detail::mask_driver_string("UID=sa;PWD={Tds;Pass}word}"),
            "UID=sa;PWD={?????????????}");
  std::string refused;
  EXPECT_EQ(connection_string("FreeTDS", "h};x", "", true, "", "", BraceRule::freetds, &refused), "");
  EXPECT_EQ(refused, "SERVER");
  EXPECT_EQ(dbaccess::detail::brace_rule("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"),
            BraceRule::freetds);
  EXPECT_EQ(dbaccess::detail::brace_rule("libtdsodbc.so.0"), BraceRule::freetds);
  EXPECT_EQ(dbaccess::detail::brace_rule("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"),
            BraceRule::doubled);
  // A named instance keeps its name unless FreeTDS is given the port that reaches it.
  EXPECT_EQ(connection_string("FreeTDS", "h\\I1", "1433", true, "", "", BraceRule::freetds),
            "DRIVER={FreeTDS};SERVER={h, 1433};Trusted_Connection={yes};");
  EXPECT_EQ(connection_string("FreeTDS", "h\\I1", "", true, "", "", BraceRule::freetds),
            "DRIVER={FreeTDS};SERVER={h\\I1};Trusted_Connection={yes};");
  // Without a port FreeTDS reaches a default instance at the server's default port, where it
  // would take the port of freetds.conf's [global] (none as Debian ships it); other drivers
  // keep their own default.
  EXPECT_EQ(connection_string("FreeTDS", "h", "", false, "sa", "pw", BraceRule::freetds),
            "DRIVER={FreeTDS};SERVER={h,1433};Trusted_Connection={no};UID=sa;PWD=pw");
  EXPECT_EQ(connection_string("FreeTDS", "h", "", true, "", "", BraceRule::freetds),
            "DRIVER={FreeTDS};SERVER={h, 1433};Trusted_Connection={yes};");
  EXPECT_EQ(connection_string("SQL", "h", "", true, "", "", BraceRule::doubled),
            "DRIVER={SQL};SERVER={h};Trusted_Connection={yes}");
  EXPECT_EQ(connection_string("SQL", "h\\I1", "1433", true, "", "", BraceRule::doubled),
            "DRIVER={SQL};SERVER={h\\I1, 1433};Trusted_Connection={yes}");
}

TEST_F(RecordedTest, EncryptionRequiredFailsToConnect) {
  Serve(fixture("types.tds"));
  jut::set_env("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=require");
  CaptureStdout();
  CaptureStderr();
  int rc = Connect();
  std::string out = GetCapturedStdout() + GetCapturedStderr();
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(JournalLine({"\"kind\":\"prelogin\"", "\"answer\":\"refused\""}), "");
}

TEST_F(RecordedTest, UnmatchedRequestGetsError50000AndAJournalLine) {
  Serve(fixture("turns.tds"));
  ASSERT_EQ(Connect(), 0);
  CaptureStdout();
  CaptureStderr();
  int rc = DoSQL(d_, "select nothing from recorded_nowhere");
  std::string out = GetCapturedStdout() + GetCapturedStderr();
  EXPECT_EQ(rc, 2) << out;
  ASSERT_GE(d_->numDiagRecs, 1);
  EXPECT_TRUE(diag_is(d_->diag_rec[0], 50000, "no recorded answer"));
  EXPECT_NE(JournalLine({"recorded_nowhere", "\"answer\":\"unmatched\""}), "");
}

TEST_F(RecordedTest, StatementWithAParameterComesAsSpExecuteSqlByNumber) {
  Serve(fixture("turns.tds"));
  ASSERT_EQ(Connect(), 0);
  SQLINTEGER floor = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(d_->hstmt, 1, SQL_PARAM_INPUT, SQL_C_LONG,
                                             SQL_INTEGER, 0, 0, &floor, 0, nullptr)));
  const char* sql = "select turn from recorded_turns where turn > ?";
  ASSERT_EQ(DoSQL(d_, sql), 0);
  ASSERT_EQ(process_row_results(d_, nullptr, sql), 0);
  EXPECT_EQ(Trimmed(0, 0), "9");  // the statement inside the call met the LIKE pattern
  SQLFreeStmt(d_->hstmt, SQL_RESET_PARAMS);
  std::string line = JournalLine({"\"procedure\":\"sp_executesql\"", "\"id\":10"});
  EXPECT_NE(line.find("\"text\":\"select turn from recorded_turns where turn > @P1\""),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"value\":\"0\""), std::string::npos) << line;
}

TEST_F(RecordedTest, BlocksOfOneKeyAnswerInTurnTheLastRepeating) {
  Serve(fixture("turns.tds"));
  // Two connections open at once take the turns between them.
  dbx_login other_login{};
  dbx_login_set(other_login.user, "sa");
  dbx_login_set(other_login.password, kPassword);
  dbx_login_set(other_login.server, "127.0.0.1");
  dbx* other = init_dbx_env(&other_login);
  ASSERT_EQ(connect_to_server(other), 0);
  ASSERT_EQ(Connect(), 0);
  const char* expected[] = {"1", "2", "3", "3"};
  for (int i = 0; i < 4; ++i) {
    dbx* d = i % 2 == 0 ? d_ : other;
    const char* sql = "select turn\tfrom  recorded_turns ";
    ASSERT_EQ(DoSQL(d, sql), 0);
    ASSERT_EQ(process_row_results(d, nullptr, sql), 0);
    std::string v(d->current->rows[0][0].value);
    EXPECT_EQ(v.substr(v.find_first_not_of(' ')), expected[i]) << i;
    freeDBresults(&d, 'a');
  }
  clean_up_dbx(other, 0);
  freeDBresults(&other, 'x');
  // Texts without a block of their own go to the first LIKE pattern that matches.
  ASSERT_EQ(Run("select turn from RECORDED_TURNS where turn > 0"), 0);
  EXPECT_EQ(Trimmed(0, 0), "9");
}

}  // namespace

// A named instance on a known port: the port names the instance, so the driver is never sent
// to the browser service for it.
TEST_F(RecordedTest, NamedInstanceWithAPortConnectsByThePort) {
  Serve(fixture("types.tds"));
  Disconnect();
  login_ = {};
  dbx_login_set(login_.user, "sa");
  dbx_login_set(login_.password, kPassword);
  dbx_login_set(login_.server, "127.0.0.1\\INST1");
  d_ = init_dbx_env(&login_);
  EXPECT_EQ(connect_to_server(d_), 0) << server_->Errors();
}
