// The collector process's connection: the state word the ODBC layer marks, the release by the
// connection state, the named-instance server id, and failed logons, through SQLite3 and the
// PostgreSQL fixture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "coll_decode.h"
#include "coll_edit.h"
#include "coll_fetch.h"
#include "coll_rows.h"
#include "jmbcoll.h"
#include "ctl_support.h"
#include "dict_ctl.h"
#include "distrib.h"
#include "jmbheld.h"
#include "jmbjsv.h"
#include "jut.h"
#include "odbc_env.h"
#include "rows_support.h"
#include "scratch.h"
#include "unit_support.h"

namespace {

class FetchConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odbc_test::use_private_drivers();
    std::memset(&process_, 0, sizeof process_);
    std::strcpy(process_.distrib_name, "collector");
    dbx_login_set(process_.login.user, "jsv");
    dbx_login_set(process_.login.password, "not-used-by-sqlite");
    dbx_login_set(process_.login.server, "HOST1");
    std::memcpy(process_.last_status, "GOOD", 5);
    collector_process = &process_;
    if (work_buff == nullptr) work_buff = static_cast<char*>(MEM_ALLOC(sizeof_work_buff));
    conn_state = 1;
    db_connected = 0;
  }
  void TearDown() override {
    release_connection(1);
    // A failed connect keeps its handle set for the next try: the test ends it.
    if (process_.login.connection != nullptr) freeDBresults(&process_.login.connection, 'x');
    dbx_use_status_word(nullptr);
    collector_process = nullptr;
    for (const char* name : {"JSV_ODBC_DRIVER", "JSV_ODBC_EXTRA", "JSV_NAMED_INSTANCE",
                             "COLL_CLUSTERSERVER", "COLL_SERVERID"})
      jut::unset_env(name);
  }
  void UseSqlite() {
    jut::set_env("JSV_ODBC_DRIVER", "SQLite3");
    jut::set_env("JSV_ODBC_EXTRA", "Database=" + jmb_test::scratch_dir() + "/conn.db");
  }
  // Connects as the fixture's superuser with the password given; false when there is no
  // cluster.
  bool UsePg(const std::string& password) {
    odbc_test::Cluster c = odbc_test::cluster();
    if (!c.ok()) return false;
    jut::set_env("JSV_ODBC_DRIVER", "PostgreSQL");
    jut::set_env("JSV_ODBC_EXTRA", odbc_test::pg_extra(c));
    dbx_login_set(process_.login.user, "postgres");
    dbx_login_set(process_.login.password, password.empty() ? c.password.c_str()
                                                             : password.c_str());
    return true;
  }
  static void SetSelect(curs* c, const std::string& sql) {
    auto* text = static_cast<select_text*>(MEM_ALLOC(sizeof(select_text) + sql.size()));
    text->length = static_cast<int16_t>(sql.size() + 1);
    std::memcpy(text->text, sql.c_str(), sql.size() + 1);
    c->s_ptr = text;
  }
  coll_test::CursorListGuard guard_;
  distrib process_;
};

TEST_F(FetchConnTest, ConnectsAndReleasesByTheStateTable) {
  UseSqlite();
  ASSERT_EQ(connect_to_SqlServer(&process_), 0);
  EXPECT_EQ(conn_state, 0);
  EXPECT_EQ(db_connected, 1);
  dbx* d = process_.login.connection;
  ASSERT_NE(d, nullptr);
  // Connected again: the same handle set is kept.
  ASSERT_EQ(connect_to_SqlServer(&process_), 0);
  EXPECT_EQ(process_.login.connection, d);

  // Mode 0 on a working connection leaves it.
  EXPECT_EQ(release_connection(0), 0);
  EXPECT_EQ(process_.login.connection, d);
  EXPECT_EQ(conn_state, 0);
  // Mode 0 on a lost link frees the handles and keeps the state for the restart.
  conn_state = 2;
  EXPECT_EQ(release_connection(0), 0);
  EXPECT_EQ(process_.login.connection, nullptr);
  EXPECT_EQ(conn_state, 2);
  EXPECT_EQ(db_connected, 0);
  // A non-zero mode on a lost link: not connected, so the next cursor connects again.
  EXPECT_EQ(release_connection(1), 0);
  EXPECT_EQ(conn_state, 1);
  // Not connected: nothing at all.
  EXPECT_EQ(release_connection(1), 0);
  EXPECT_EQ(conn_state, 1);

  ASSERT_EQ(connect_to_SqlServer(&process_), 0);
  EXPECT_EQ(release_connection(3), 0);
  EXPECT_EQ(process_.login.connection, nullptr);
  EXPECT_EQ(conn_state, 1);
  EXPECT_EQ(db_connected, 0);
}

// An outage of hours: its running counts, a new text each, are no lines said that a later
// try could repeat, so they must not fill the memory of the lines said; a failure that only
// begins then (a logon refused once the server is back) is said once, not at every try.
TEST_F(FetchConnTest, ALongOutageStillHoldsTheRepeatsOfANewFailure) {
  jut::set_env("JSV_ODBC_DRIVER", "NoSuchDriverForTheOutage");
  coll_test::LogMark mark;
  coll_detail::set_outage_count_every(0);  // a running count at every try: hours of them
  for (int i = 0; i < 300; ++i) ASSERT_NE(connect_to_SqlServer(&process_), 0);
  coll_detail::set_outage_count_every(60);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(connect_to_SqlServer(&process_), 0);
    HoldRepeats hold(outage_lines());
    write_log('E', "tst0001", "Login failed for user '%s'\n", "jsv");
  }
  std::string log = mark.Text();
  EXPECT_GE(jmb_test::count_of(log, "YCD0140W"), 299) << log.substr(0, 3000);
  EXPECT_EQ(jmb_test::count_of(log, "TST0001E"), 1) << log.substr(log.size() - 3000);
  EXPECT_EQ(jmb_test::count_of(log, "YCD0130E"), 1) << log.substr(0, 3000);
}

TEST_F(FetchConnTest, NamedInstanceJoinsClusterAndInstanceOnEveryCall) {
  UseSqlite();
  struct Case {
    const char* named;  // nullptr: unset
    const char* expect;
  };
  for (const Case& c : {Case{nullptr, "HOST1"}, Case{"0", "HOST1"}, Case{"1", "CL1\\INST"}}) {
    SCOPED_TRACE(c.named != nullptr ? c.named : "unset");
    dbx_login_set(process_.login.server, "HOST1");
    if (c.named != nullptr) jut::set_env("JSV_NAMED_INSTANCE", c.named);
    jut::set_env("COLL_CLUSTERSERVER", "CL1");
    jut::set_env("COLL_SERVERID", "INST");
    ASSERT_EQ(connect_to_SqlServer(&process_), 0);
    EXPECT_STREQ(process_.login.server, c.expect);
    ASSERT_EQ(connect_to_SqlServer(&process_), 0);
    EXPECT_STREQ(process_.login.server, c.expect);
    release_connection(1);
  }
}

TEST_F(FetchConnTest, JoinedServerNameTooLongIsRefusedNotCut) {
  UseSqlite();
  jut::set_env("JSV_NAMED_INSTANCE", "1");
  jut::set_env("COLL_CLUSTERSERVER", std::string(200, 'C'));
  jut::set_env("COLL_SERVERID", std::string(SERVER_ID_MAX - 200, 'I'));  // one too many
  coll_test::LogMark mark;
  EXPECT_EQ(connect_to_SqlServer(&process_), 1);
  EXPECT_STREQ(process_.login.server, "HOST1");
  EXPECT_NE(mark.Text().find("YCD0120E"), std::string::npos) << mark.Text();
  EXPECT_EQ(db_connected, 0);
  EXPECT_EQ(conn_state, 1);
}

// A decode that asks for a new connection while the fetch still merges its rows: the rows
// are merged whole, and the connection is dropped once the fetch is done with them.
TEST_F(FetchConnTest, ResetdbDecodeDropsTheConnectionOnceTheFetchIsDone) {
  UseSqlite();
  curs* c = coll_test::hand_cursor("RESET", {{"V", 1, 1}});
  SetSelect(c, "select 'x' as V union all select 'y'");
  ASSERT_EQ(parse_decode(c, "V = 'x' , 'release resetdb'"), 0);
  ASSERT_EQ(edit_decodes(), 0);
  int32_t total = 0;
  EXPECT_EQ(prep_l_fetch(c, "20261214120000", &total), 0);
  EXPECT_EQ(total, 2);
  ASSERT_NE(c->last_row, nullptr);
  EXPECT_EQ(std::string(c->last_row->text, 1), "y");
  EXPECT_EQ(conn_state, 2) << "the next pass restarts the collector";
  EXPECT_EQ(db_connected, 0);
  EXPECT_EQ(process_.login.connection, nullptr);
}

// A virtual SERVSTAT cursor whose SQLRC variable takes the connection's return code.
struct Servstat {
  coll_test::CtlFiles files;
  const char* sqlrc = nullptr;

  Servstat() {
    files.Write("dict", "name SQLRC;\ntype CHAR(8);\nend;\n");
    EXPECT_EQ(parse_dict_ctl(), 0);
    curs* servstat = coll_test::hand_cursor("SERVSTAT", {{"SQLRC", 1, 8}});
    servstat->virtual_ = 1;
    EXPECT_EQ(bind_virtual_cursors(), 0);
    sqlrc = static_cast<const char*>(servstat->column_list->value_ref);
  }
  ~Servstat() {
    bind_virtual_cursors();  // the cursor list goes with the test: forget its slot
    free_dict_entries();
  }
  std::string Code() const { return std::string(sqlrc, 8); }
};

TEST_F(FetchConnTest, WrongPasswordFailsTheFetchWithTheLayersCodeAndNoSecret) {
  if (!UsePg("wrong-Secret-77")) GTEST_SKIP() << "no PostgreSQL fixture";
  Servstat servstat;
  curs* c = coll_test::hand_cursor("PW", {{"v", 1, 3}});
  SetSelect(c, "select 'a' as v");
  coll_test::LogMark mark;
  int32_t total = 0;
  EXPECT_EQ(prep_l_fetch(c, "20261214120000", &total), FETCH_NO_CONNECTION);
  EXPECT_EQ(conn_state, 1);
  EXPECT_EQ(db_connected, 0);
  EXPECT_STREQ(process_.last_status, "FAIL");
  std::string log = mark.Text();
  for (const char* id : {"YCD0130E", "QPP0202E", "YFR0365W"})
    EXPECT_NE(log.find(id), std::string::npos) << id << "\n" << log;
  EXPECT_EQ(log.find("wrong-Secret-77"), std::string::npos);
  // The layer's code, as the connection's line gives it, left-aligned in SQLRC.
  size_t at = log.find("Retcode= ");
  ASSERT_NE(at, std::string::npos) << log;
  std::string code = log.substr(at + 9, log.find('\n', at) - at - 9);
  ASSERT_FALSE(code.empty());
  EXPECT_NE(code, "0");
  code.resize(8, ' ');
  EXPECT_EQ(servstat.Code(), code);

  // Connected with the right password, the code is cleared.
  freeDBresults(&process_.login.connection, 'x');
  ASSERT_TRUE(UsePg(""));
  std::memcpy(process_.last_status, "GOOD", 5);
  EXPECT_EQ(prep_l_fetch(c, "20261214120100", &total), 0);
  EXPECT_EQ(servstat.Code(), "        ");
  EXPECT_STREQ(process_.last_status, "GOOD");
}

TEST_F(FetchConnTest, TerminatedBackendMarksTheLinkLost) {
  if (!UsePg("")) GTEST_SKIP() << "no PostgreSQL fixture";
  ASSERT_EQ(connect_to_SqlServer(&process_), 0);
  dbx* d = process_.login.connection;
  ASSERT_EQ(DoSQL(d, "select pg_backend_pid()"), 0);
  ASSERT_EQ(process_row_results(d, nullptr, "pid"), 0);
  std::string pid(d->dbList->rows[0]->value);
  freeDBresults(&d, 'a');

  odbc_test::Cluster cluster = odbc_test::cluster();
  dbx_login other{};
  dbx_login_set(other.user, "postgres");
  dbx_login_set(other.password, cluster.password.c_str());
  dbx_login_set(other.server, "127.0.0.1");
  dbx* k = init_dbx_env(&other);
  // The other connection must not take the collector's word over.
  ASSERT_EQ(connect_to_server(k), 0);
  std::string sql = "select pg_terminate_backend(" + pid + ")";
  ASSERT_EQ(DoSQL(k, sql.c_str()), 0);
  process_row_results(k, nullptr, sql.c_str());
  clean_up_dbx(k, 0);
  freeDBresults(&k, 'x');
  EXPECT_EQ(conn_state, 0);

  // The cursor's fetch meets the ended session; the next one the closed link.
  curs* c = coll_test::hand_cursor("ENDED", {{"v", 1, 3}});
  SetSelect(c, "select 'a' as v");
  int32_t total = 0;
  EXPECT_EQ(prep_l_fetch(c, "20261214120000", &total), FETCH_STATEMENT_FAILED);
  EXPECT_EQ(prep_l_fetch(c, "20261214120100", &total), FETCH_STATEMENT_FAILED);
  EXPECT_EQ(conn_state, 2);
  EXPECT_EQ(c->row_count, 0);
  release_connection(0);
  EXPECT_EQ(conn_state, 2);
  EXPECT_EQ(process_.login.connection, nullptr);
}

TEST_F(FetchConnTest, FetchMergesOnlyTheFirstResultSet) {
  if (!UsePg("")) GTEST_SKIP() << "no PostgreSQL fixture";
  curs* c = coll_test::hand_cursor("TWOSETS", {{"v", 1, 3}});
  SetSelect(c, "select 'a' as v union all select 'b'; select 'zzz' as v");
  int32_t total = 0;
  ASSERT_EQ(prep_l_fetch(c, "20261214120000", &total), 0);
  EXPECT_EQ(total, 2);
  ASSERT_EQ(c->row_count, 2);
  EXPECT_EQ(c->first_row->text[0], 'a');
  EXPECT_EQ(c->last_row->text[0], 'b');
}

TEST_F(FetchConnTest, NoConnectionAndFailedRenewalGiveTheirStatuses) {
  if (!UsePg("")) GTEST_SKIP() << "no PostgreSQL fixture";
  curs* c = coll_test::hand_cursor("CONN", {{"v", 1, 3}});
  SetSelect(c, "select 'a' as v");
  int32_t total = 0;
  ASSERT_EQ(prep_l_fetch(c, "20261214120000", &total), 0);
  ASSERT_NE(process_.login.connection, nullptr);

  // The layer asks for new handles: the fetch connects anew and runs.
  process_.login.connection->holdRequest = 1;
  ASSERT_EQ(prep_l_fetch(c, "20261214120030", &total), 0);
  EXPECT_EQ(c->row_count, 2);
  EXPECT_EQ(process_.login.connection->holdRequest, 0);
  EXPECT_EQ(db_connected, 1);

  // Asked again, and the password no longer works.
  process_.login.connection->holdRequest = 1;
  dbx_login_set(process_.login.password, "broken-Secret-55");
  coll_test::LogMark mark;
  EXPECT_EQ(prep_l_fetch(c, "20261214120100", &total), FETCH_RENEW_FAILED);
  std::string log = mark.Text();
  EXPECT_NE(log.find("QPP0203E"), std::string::npos) << log;
  EXPECT_NE(log.find("RC=5"), std::string::npos) << log;
  EXPECT_STREQ(process_.last_status, "FAIL");

  // No handle set and a wrong password: no connection.
  freeDBresults(&process_.login.connection, 'x');
  db_connected = 0;
  std::memcpy(process_.last_status, "GOOD", 5);
  EXPECT_EQ(prep_l_fetch(c, "20261214120200", &total), FETCH_NO_CONNECTION);
  log = mark.Text();
  EXPECT_NE(log.find("QPP0202E"), std::string::npos) << log;
  EXPECT_NE(log.find("YFR0365W"), std::string::npos) << log;
  EXPECT_STREQ(process_.last_status, "FAIL");
  EXPECT_EQ(log.find("broken-Secret-55"), std::string::npos);
  EXPECT_EQ(c->row_count, 2);  // the rows of the earlier runs stay
}

}  // namespace
