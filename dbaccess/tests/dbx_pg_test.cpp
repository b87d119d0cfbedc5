// The ODBC layer against a real PostgreSQL cluster through the PostgreSQL ODBC driver:
// connecting, result sets of every shape, limits, NULLs, long values, passwords that need
// bracing, and a link that dies during a fetch.
#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "jmbutil.h"
#include "jsvutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "scratch.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The test user's password: a ";" and a "}" that the driver string must brace, and a "{".
constexpr const char* kTestPassword = "Odbc;Te}st{Pw7";
constexpr const char* kTestUser = "odbc_tester";

class PgTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    odbc_test::use_private_drivers();
    cluster_ = odbc_test::cluster();
  }

  void SetUp() override {
    if (!cluster_.ok()) GTEST_SKIP() << "no PostgreSQL fixture (JMB_ODBC_PG_STATE)";
    jut::set_env("JSV_ODBC_DRIVER", "SQL Server");
    jut::set_env("JSV_ODBC_EXTRA", odbc_test::pg_extra(cluster_));
    jut::unset_env("COLL_WINAUTHENTICATION");
    jut::unset_env("COLL_PORT");
    dbaccess::detail::reset_settings();
    verbose_switch = 0;
    memset(debug_levels, 0, sizeof debug_levels);
  }

  void TearDown() override {
    if (d_ != nullptr) {
      clean_up_dbx(d_, 0);
      freeDBresults(&d_, 'x');
    }
    verbose_switch = 0;
    memset(debug_levels, 0, sizeof debug_levels);
  }

  // Connects as the superuser (or the given user); returns connect_to_server's result.
  int connect(const char* user = "postgres", const char* password = nullptr) {
    login_ = {};
    dbx_login_set(login_.user, user);
    dbx_login_set(login_.password, password != nullptr ? password : cluster_.password.c_str());
    dbx_login_set(login_.server, "127.0.0.1");
    d_ = init_dbx_env(&login_);
    return connect_to_server(d_);
  }

  // Runs one statement and reads its results.
  int run(const char* sql) {
    int rc = DoSQL(d_, sql);
    if (rc != 0) return 100 + rc;
    return process_row_results(d_, nullptr, sql);
  }

  std::string value(int row, int col, db_data* set = nullptr) {
    db_data* s = set != nullptr ? set : d_->current;
    return std::string(s->rows[row][col].value, s->rows[row][col].length);
  }

  static odbc_test::Cluster cluster_;
  dbx_login login_{};
  dbx* d_ = nullptr;
};

odbc_test::Cluster PgTest::cluster_;

TEST_F(PgTest, ConnectsReadsTheVersionAndConnectsOnce) {
  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(d_->state, 3);
  ASSERT_NE(d_->uDB1.psVersion, nullptr);
  EXPECT_GT(strlen(d_->uDB1.psVersion), 0u);
  EXPECT_LE(strlen(d_->uDB1.psVersion), 19u);
  SQLHDBC before = d_->hdbc;
  EXPECT_EQ(connect_to_server(d_), 0);
  EXPECT_EQ(d_->hdbc, before);
  // Handles given up by a caller are made afresh.
  SQLFreeHandle(SQL_HANDLE_STMT, d_->hstmt);
  d_->hstmt = nullptr;
  d_->state = 0;
  EXPECT_EQ(connect_to_server(d_), 0);
  EXPECT_NE(d_->hstmt, nullptr);
  EXPECT_EQ(run("select 1 as one"), 0);
}

TEST_F(PgTest, WrongPasswordFailsAndReleasesEveryHandle) {
  CaptureStdout();
  CaptureStderr();
  int rc = connect("postgres", "not-the-password");
  std::string out = GetCapturedStdout() + GetCapturedStderr();
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("Database open failed. Server: 127.0.0.1 User:postgres."), std::string::npos)
      << out;
  EXPECT_EQ(out.find("not-the-password"), std::string::npos);
  EXPECT_EQ(d_->henv, nullptr);
  EXPECT_EQ(d_->hdbc, nullptr);
  EXPECT_EQ(d_->hstmt, nullptr);
  EXPECT_EQ(d_->state, 0);
}

TEST_F(PgTest, TwoResultSetsAreChained) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(run("select 1 as a; select 'x'::varchar(5) as b, 2 as c"), 0);
  db_data* first = d_->current;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->resSetNum, 1);
  ASSERT_NE(first->nextSet, nullptr);
  EXPECT_EQ(first->nextSet->resSetNum, 2);
  EXPECT_EQ(first->nextSet->colcount, 2);
  EXPECT_EQ(value(0, 0, first->nextSet), "x");
  EXPECT_EQ(d_->dbList, first);
}

// Long sets of one batch each keep an index of their own: no row of one set shows in the
// other, and each holds its own count past 10,000 and 16-bit rows.
TEST_F(PgTest, LongResultSetsOfOneBatchKeepTheirOwnRows) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(run("select g from generate_series(1, 10001) g; "
                "select -g as n from generate_series(1, 32768) g; select 7 as one"),
            0);
  db_data* first = d_->current;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->nextSet, nullptr);
  db_data* second = first->nextSet;
  ASSERT_NE(second->nextSet, nullptr);
  EXPECT_EQ(first->maxNumRows, 10001);
  EXPECT_EQ(second->maxNumRows, 32768);
  EXPECT_EQ(second->nextSet->maxNumRows, 1);
  for (int r : {0, 9999, 10000}) EXPECT_EQ(std::stoi(value(r, 0, first)), r + 1);
  for (int r : {0, 10000, 32767}) EXPECT_EQ(std::stoi(value(r, 0, second)), -(r + 1));
  EXPECT_EQ(std::stoi(value(0, 0, second->nextSet)), 7);
}

TEST_F(PgTest, StatementWithoutColumns) {
  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(DoSQL(d_, "create temp table nothing_here(x int)"), 0);
  EXPECT_EQ(process_row_results(d_, nullptr, "create"), 1);
  EXPECT_EQ(d_->current, nullptr);
  EXPECT_EQ(d_->dbList, nullptr);
}

// A result is held whole, past the row counts of 16 bits, up to the guard against a runaway
// result, which is named when passed.
TEST_F(PgTest, ResultsAreReadWholeUpToTheGuard) {
  ASSERT_EQ(connect(), 0);
  struct Case {
    int rows;
    int rc;
    int held;
  } const cases[] = {{0, 0, 0},         {1, 0, 1},         {10000, 0, 10000},
                     {10001, 0, 10001}, {32767, 0, 32767}, {32768, 0, 32768},
                     {65535, 0, 65535}, {65536, 0, 65536}, {DB_MAX_RESULT_ROWS, 0, DB_MAX_RESULT_ROWS},
                     {DB_MAX_RESULT_ROWS + 1, 3, DB_MAX_RESULT_ROWS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    CaptureStderr();
    CaptureStdout();
    std::string sql = "select g from generate_series(1, " + std::to_string(c.rows) + ") g";
    int rc = run(sql.c_str());
    std::string out = GetCapturedStdout() + GetCapturedStderr();
    EXPECT_EQ(rc, c.rc);
    ASSERT_NE(d_->current, nullptr);
    ASSERT_EQ(d_->current->maxNumRows, c.held);
    EXPECT_EQ(d_->current->rowsUsed, c.held);
    for (int r : {0, 9999, 10000, 32767, 32768, 65535, c.held - 1})
      if (r >= 0 && r < c.held) {
        EXPECT_EQ(std::stoi(value(r, 0)), r + 1) << "row " << r;
      }
    std::string said = "More than " + std::to_string(DB_MAX_RESULT_ROWS) +
                       " rows in the result; the first " + std::to_string(DB_MAX_RESULT_ROWS) +
                       " are read";
    EXPECT_EQ(out.find(said) != std::string::npos, c.rc != 0) << out;
    EXPECT_EQ(out.find("Failure in fetch_data()") != std::string::npos, c.rc != 0) << out;
    // The handle is usable again.
    freeDBresults(&d_, 'a');
    EXPECT_EQ(run("select 2 as two"), 0);
    freeDBresults(&d_, 'a');
  }
}

TEST_F(PgTest, NumbersAreRightJustifiedInTheirPrintWidth) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(run("select 42::int4 as n"), 0);
  const column_data& col = d_->current->Acoldata[0];
  EXPECT_EQ(col.sqlType, SQL_INTEGER);
  EXPECT_EQ(col.printSize, 11);
  EXPECT_EQ(col.typeCode, 56);
  EXPECT_EQ(value(0, 0), "         42");
  FILE* f = tmpfile();
  ASSERT_EQ(formatDBresults(d_, 2, f), 0);
  rewind(f);
  char line[64] = {};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  fclose(f);
  EXPECT_STREQ(line, "         42 \n");
}

TEST_F(PgTest, FloatsComeBackWholeAtTheirExtremes) {
  // The longest forms the driver prints: 17 significant digits, signs, three-digit exponents.
  struct Case {
    const char* text;
    const char* type;
  } cases[] = {
      {"1.2345678901234567e-10", "float8"},   {"-1.7976931348623157e+308", "float8"},
      {"1.79e308", "float8"},                 {"-1.79e308", "float8"},
      {"2.2e-308", "float8"},                 {"-2.2250738585072014e-308", "float8"},
      {"4.9406564584124654e-324", "float8"},  {"-3.4028235e+38", "float4"},
      {"1.17549435e-38", "float4"},
  };
  std::string sql = "select 0";
  for (const Case& c : cases) sql += std::string(", '") + c.text + "'::" + c.type;
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(run(sql.c_str()), 0);
  db_data* s = d_->current;
  ASSERT_EQ(s->colcount, 1 + static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    int col = static_cast<int>(i) + 1;
    std::string text = value(0, col);
    EXPECT_EQ(s->Acoldata[col].printSize, 24) << c.text;
    EXPECT_EQ(text.size(), 24u) << "right-justified in the print width: <" << text << ">";
    // The same number, whatever digits the driver prints it with.
    if (std::string(c.type) == "float8") {
      EXPECT_EQ(strtod(text.c_str(), nullptr), strtod(c.text, nullptr)) << text;
    } else {
      EXPECT_EQ(strtof(text.c_str(), nullptr), strtof(c.text, nullptr)) << text;
    }
  }
}

TEST_F(PgTest, DatesAndScaledNumbersComeBackWhole) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(run("select date '2026-12-14' as d, (-123.45)::numeric(5,2) as n"), 0);
  EXPECT_EQ(value(0, 0), "2026-12-14");
  std::string n = value(0, 1);
  EXPECT_EQ(n.substr(n.find_first_not_of(' ')), "-123.45");
}

TEST_F(PgTest, FormatTypesOnStandardOutput) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(run("select 'a b'::varchar(4) as t, 7::int2 as n, ''::varchar(2) as e"), 0);
  // Print widths: 12 for the text (three bytes a character), 6 for the number, 6 for the empty.
  const std::string b9(9, ' '), b8(8, ' ');
  struct Case {
    int type;
    std::string line;
  } cases[] = {
      // Type 1 quotes a value holding a blank, so the right-justified number too.
      {1, "\"a b\"" + b9 + " \"     7\" " + b8 + " \n"},
      {2, "a b" + b9 + " " + "     7 " + std::string(6, ' ') + " \n"},
      {3, "\"a b\" \"     7\"   \n"},
      {4, "a b\t     7\t \t\n"},
  };
  for (const Case& c : cases) {
    CaptureStdout();
    EXPECT_EQ(formatDBresults(d_, c.type), 0);
    EXPECT_EQ(GetCapturedStdout(), c.line) << c.type;
  }
}

TEST_F(PgTest, NullValuesAreZeroAreas) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(run("select null::varchar(10) as v, 'a'::varchar(10) as w union all "
                "select 'b', null"),
            0);
  db_data* s = d_->current;
  ASSERT_EQ(s->maxNumRows, 2);
  row_data& v = s->rows[0][0];
  EXPECT_EQ(v.length, 0);
  EXPECT_EQ(v.isNull, 1);
  for (int i = 0; i < s->Acoldata[0].bufLen; ++i) ASSERT_EQ(v.value[i], '\0');
  EXPECT_EQ(s->Acoldata[0].nullInd, -1);
  EXPECT_EQ(s->Acoldata[1].nullInd, -1);
  EXPECT_EQ(value(1, 0), "b");
}

// A caller may read a column's whole area from a value (a merge copies the display width):
// every row is one buffer of maxRowSize bytes, each value at its column's offset and followed
// by zeros to the end of its area, a NULL an area of zeros.
TEST_F(PgTest, ACallerMayReadTheWholeAreaOfEveryValue) {
  ASSERT_EQ(connect(), 0);
  // Megabytes of long values first, so that the rows below go into memory that held them.
  ASSERT_EQ(run("select repeat('x', 3000 + i) as t from generate_series(1, 400) i"), 0);
  freeDBresults(&d_, 'a');
  // Binary data arrives as hexadecimal text that the layer writes no further than its end.
  ASSERT_EQ(run("select case i % 3 when 0 then null else repeat('v', i % 7) end::varchar(40) "
                "as v, i as n, case i % 4 when 0 then null else 'w' || i end::varchar(40) as w, "
                "case i % 5 when 0 then null else decode(lpad(to_hex(i), 6, '0'), 'hex') end "
                "as b from generate_series(1, 600) i"),
            0);
  db_data* s = d_->current;
  ASSERT_EQ(s->maxNumRows, 600);
  ASSERT_GT(s->Acoldata[0].bufLen, 40);
  const column_data& last = s->Acoldata[s->colcount - 1];
  ASSERT_EQ(last.offset + last.bufLen, s->maxRowSize);
  for (int r = 0; r < s->maxNumRows; ++r) {
    SCOPED_TRACE(r + 1);
    const row_data* row = s->rows[r];
    for (int c = 0; c < s->colcount; ++c) {
      const column_data& col = s->Acoldata[c];
      ASSERT_EQ(row[c].value, row[0].value + col.offset) << "column " << col.name;
      std::string area(row[c].value, static_cast<size_t>(col.bufLen));
      size_t end = area.find('\0');
      ASSERT_EQ(end, static_cast<size_t>(row[c].length)) << "column " << col.name;
      ASSERT_EQ(area.find_first_not_of('\0', end), std::string::npos)
          << "a byte after the value of column " << col.name;
    }
    int i = r + 1;
    EXPECT_EQ(value(r, 0), i % 3 == 0 ? "" : std::string(i % 7, 'v'));
    EXPECT_EQ(row[0].isNull, i % 3 == 0 ? 1 : 0);
    EXPECT_EQ(value(r, 2), i % 4 == 0 ? "" : "w" + std::to_string(i));
    char hex[16] = "";
    if (i % 5 != 0) snprintf(hex, sizeof hex, "%06x", i);
    EXPECT_EQ(strcasecmp(value(r, 3).c_str(), hex), 0) << value(r, 3);
  }
}

TEST_F(PgTest, RowsKeepEveryValueWholeAcrossStatementsAndReusedRecords) {
  ASSERT_EQ(connect(), 0);
  // Long values, empty ones and NULLs in turn, some megabytes of rows in all (past the first
  // megabyte they go into blocks of huge pages where the kernel offers them, which the second
  // reading reuses); a value of one row must never show through in another.
  const char* sql =
      "select i, case i % 3 when 0 then null when 1 then '' "
      "else repeat(chr(65 + i % 26), 3000 + i) end as t, repeat('y', i % 50) as s, "
      "i::float8 / 4 as f from generate_series(1, 1500) i";
  auto check = [&](db_data* s) {
    ASSERT_EQ(s->maxNumRows, 1500);
    for (int r = 0; r < 1500; ++r) {
      int i = r + 1;
      SCOPED_TRACE(i);
      for (int c = 0; c < 4; ++c) {
        const row_data& v = s->rows[r][c];
        ASSERT_EQ(static_cast<int>(strlen(v.value)), v.length) << "column " << c;
      }
      EXPECT_EQ(atoi(value(r, 0, s).c_str()), i);
      const row_data& t = s->rows[r][1];
      EXPECT_EQ(t.isNull, i % 3 == 0 ? 1 : 0);
      if (i % 3 == 2) {
        EXPECT_EQ(value(r, 1, s), std::string(3000 + i, static_cast<char>('A' + i % 26)));
      } else {
        EXPECT_EQ(t.length, 0);
        std::string zeros(s->Acoldata[1].bufLen, '\0');
        EXPECT_EQ(memcmp(t.value, zeros.data(), zeros.size()), 0) << "an area of zeros";
      }
      EXPECT_EQ(value(r, 2, s), std::string(i % 50, 'y'));
      EXPECT_DOUBLE_EQ(atof(value(r, 3, s).c_str()), i / 4.0);
    }
  };
  ASSERT_EQ(run(sql), 0);
  check(d_->current);
  // A second statement on the same connection, then the first record read again in place.
  ASSERT_EQ(run("select 'other' as o"), 0);
  EXPECT_EQ(value(0, 0), "other");
  db_data* first = d_->dbList;
  freeDBresults(&d_, 'a');
  d_->current = first;
  freeDBresults(&d_, 'd');
  EXPECT_EQ(first->maxNumRows, 0);
  ASSERT_EQ(DoSQL(d_, sql), 0);
  ASSERT_EQ(process_row_results(d_, first, sql), 0);
  EXPECT_EQ(d_->current, first);
  check(first);
}

TEST_F(PgTest, LongTextAndBinaryStayInsideTheirAreas) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(run("select repeat('x', 13000) as t, repeat(U&'\\00E9', 13000) as e, "
                "decode(repeat('ab', 5000), 'hex') as b"),
            0);
  db_data* s = d_->current;
  for (int c = 0; c < 3; ++c) {
    const column_data& col = s->Acoldata[c];
    const row_data& r = s->rows[0][c];
    EXPECT_LT(r.length, col.bufLen) << col.name;
    EXPECT_EQ(static_cast<int>(strlen(r.value)), r.length) << col.name;
  }
  std::string t = value(0, 0);
  EXPECT_GT(t.size(), 1000u);
  EXPECT_EQ(t.find_first_not_of('x'), std::string::npos);
  std::string e = value(0, 1);
  ASSERT_EQ(e.size() % 2, 0u) << "a character was split";
  for (size_t i = 0; i < e.size(); i += 2) {
    ASSERT_EQ(static_cast<unsigned char>(e[i]), 0xC3u);
    ASSERT_EQ(static_cast<unsigned char>(e[i + 1]), 0xA9u);
  }
  std::string b = value(0, 2);
  EXPECT_GT(b.size(), 100u);
  EXPECT_EQ(b.find_first_not_of("abAB"), std::string::npos) << b.substr(0, 40);
}

TEST_F(PgTest, PasswordWithSemicolonAndBraceConnectsAndIsNeverShown) {
  ASSERT_EQ(connect(), 0);
  std::string create = std::string("drop role if exists ") + kTestUser + "; create role " +
                       kTestUser + " login password '" + kTestPassword + "'";
  ASSERT_EQ(DoSQL(d_, create.c_str()), 0);
  clean_up_dbx(d_, 0);
  freeDBresults(&d_, 'x');

  verbose_switch = 1;
  debug_levels[6] = debug_levels[9] = 1;
  CaptureStdout();
  CaptureStderr();
  int rc = connect(kTestUser, kTestPassword);
  std::string out = GetCapturedStdout() + GetCapturedStderr();
  verbose_switch = 0;
  memset(debug_levels, 0, sizeof debug_levels);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find(kTestPassword), std::string::npos);
  EXPECT_EQ(out.find("Te}st"), std::string::npos);
  EXPECT_NE(out.find("ODBC driver string: "), std::string::npos) << out;
}

TEST_F(PgTest, AnEncryptedPasswordOfTheLongestLengthLogsOn) {
  // The longest password there is, with characters the driver string must brace.
  std::string password = "Lp;{";
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz}0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  while (password.size() < 149) password += alphabet[password.size() % alphabet.size()];

  // Encrypted by the operator's tool under a key of its own, as an installation does.
  std::string keys = jmb_test::scratch_dir() + "/keys";
  int status = -1;
  std::string out = jmb_test::run_command(jmb_test::bin_path("jmbkey") + " create --dir " + keys +
                                          " 2>&1 </dev/null", &status);
  ASSERT_EQ(status, 0) << out;
  std::string value_file = keys + "/value";
  FILE* tool = popen((jmb_test::bin_path("jmbkey") + " encrypt --dir " + keys + " >" +
                      value_file + " 2>&1").c_str(), "w");
  ASSERT_NE(tool, nullptr);
  fprintf(tool, "%s\n", password.c_str());
  ASSERT_EQ(pclose(tool), 0) << jmb_test::read_file(value_file);
  std::string stored = jmb_test::read_file(value_file);
  while (!stored.empty() && stored.back() == '\n') stored.pop_back();
  ASSERT_EQ(stored.size(), 262u) << stored;
  jut::set_env("KEYFILE_DIR", keys);

  ASSERT_EQ(connect(), 0);
  std::string create = "drop role if exists odbc_long_pw; "
                       "create role odbc_long_pw login password '" + password + "'";
  ASSERT_EQ(DoSQL(d_, create.c_str()), 0);
  clean_up_dbx(d_, 0);
  freeDBresults(&d_, 'x');

  CaptureStdout();
  CaptureStderr();
  // Stored in a login record, and in the settings block that a one-off command reads.
  int rc = connect("odbc_long_pw", stored.c_str());
  env_vars = {};
  env_vars.serverid = "127.0.0.1";
  env_vars.logon = "odbc_long_pw";
  env_vars.password = stored.c_str();
  int command = execDBcommand("select 1", 0);
  env_vars = {};
  out = GetCapturedStdout() + GetCapturedStderr();
  EXPECT_EQ(rc, 0) << out;
  EXPECT_STREQ(login_.password, stored.c_str());
  EXPECT_EQ(command, 0) << out;
  EXPECT_EQ(out.find(password.substr(4, 40)), std::string::npos);
  jut::unset_env("KEYFILE_DIR");
}

TEST_F(PgTest, ALinkKilledDuringAFetchEndsTheFetch) {
  // Rows come from the server in small blocks, so the fetch itself meets the dead link.
  jut::set_env("JSV_ODBC_EXTRA", odbc_test::pg_extra(cluster_, "UseDeclareFetch=1;Fetch=10"));
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(run("select pg_backend_pid() as pid"), 0);
  std::string pid = value(0, 0);
  freeDBresults(&d_, 'a');

  int word = 0;
  dbx_use_status_word(&word);
  std::thread killer([&]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    dbx_login other{};
    dbx_login_set(other.user, "postgres");
    dbx_login_set(other.password, cluster_.password.c_str());
    dbx_login_set(other.server, "127.0.0.1");
    dbx* k = init_dbx_env(&other);
    if (connect_to_server(k) == 0) {
      std::string sql = "select pg_terminate_backend(" + pid + ")";
      DoSQL(k, sql.c_str());
      process_row_results(k, nullptr, sql.c_str());
    }
    clean_up_dbx(k, 0);
    freeDBresults(&k, 'x');
  });
  auto start = std::chrono::steady_clock::now();
  CaptureStdout();
  CaptureStderr();
  int rc = DoSQL(d_, "select g, pg_sleep(0.01) from generate_series(1, 5000) g");
  if (rc == 0) rc = process_row_results(d_, nullptr, "slow");
  std::string out = GetCapturedStdout() + GetCapturedStderr();
  killer.join();
  dbx_use_status_word(nullptr);
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(word, 2) << out;
  EXPECT_NE(out.find("08S01"), std::string::npos) << out;
  EXPECT_LT(seconds.count(), 40);
}

TEST_F(PgTest, AFetchThatFailsPartWayIsAFailureWithTheRowsReadSoFar) {
  // Rows come from the server in blocks, so the failure meets the fetch, not the execution.
  struct Case {
    const char* what;
    const char* extra;
    const char* query_timeout;
    const char* sql;
    int rows;
    const char* last;  // the last row kept, first column
  } cases[] = {
      {"division by zero", "UseDeclareFetch=1;Fetch=10", nullptr,
       "select 100/(g-55) as q from generate_series(1,100) g", 50, "-20"},
      {"division by zero past 16-bit rows", "UseDeclareFetch=1;Fetch=1000", nullptr,
       "select 100000/(g-40001) as q from generate_series(1,41000) g", 40000, "-100000"},
      {"query time-out", "UseDeclareFetch=1;Fetch=2", "1",
       "select g, pg_sleep(case when g > 2 then 4 else 0 end) from generate_series(1,5) g", 2,
       "2"},
  };
  jut::unset_env("WAIT_TIMEOUT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jut::set_env("JSV_ODBC_EXTRA", odbc_test::pg_extra(cluster_, c.extra));
    if (c.query_timeout != nullptr) {
      jut::set_env("QUERY_TIMEOUT", c.query_timeout);
    } else {
      jut::unset_env("QUERY_TIMEOUT");
    }
    dbaccess::detail::reset_query_timeout();
    ASSERT_EQ(connect(), 0);
    CaptureStdout();
    CaptureStderr();
    int rc = DoSQL(d_, c.sql);
    if (rc == 0) rc = process_row_results(d_, nullptr, c.sql);
    std::string out = GetCapturedStdout() + GetCapturedStderr();
    EXPECT_EQ(rc, 3) << out;
    EXPECT_NE(out.find("SQLFetch error on row <"), std::string::npos) << out;
    EXPECT_NE(out.find("Failure in fetch_data()"), std::string::npos) << out;
    ASSERT_NE(d_->current, nullptr);
    EXPECT_EQ(d_->current->maxNumRows, c.rows);
    EXPECT_EQ(d_->current->incomplete, 1);
    if (d_->current->maxNumRows == c.rows) {
      std::string last = value(c.rows - 1, 0);
      EXPECT_EQ(last.substr(last.find_first_not_of(' ')), c.last);
    }
    clean_up_dbx(d_, 0);
    freeDBresults(&d_, 'x');
  }
  jut::unset_env("QUERY_TIMEOUT");
  dbaccess::detail::reset_query_timeout();
  // A whole result read the same way is not marked.
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(run("select 100/g as q from generate_series(1,100) g"), 0);
  EXPECT_EQ(d_->current->maxNumRows, 100);
  EXPECT_EQ(d_->current->incomplete, 0);
}

TEST_F(PgTest, NoticesOfAStatementAreSaved) {
  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(DoSQL(d_, "do $$ begin raise notice 'first note'; raise notice 'second'; end $$"), 0);
  ASSERT_GE(d_->numDiagRecs, 1);
  EXPECT_NE(std::string(d_->diag_rec[0]).find("first note"), std::string::npos)
      << d_->diag_rec[0];
  EXPECT_EQ(std::string(d_->diag_rec[0]).rfind("<<", 0), 0u);
  EXPECT_EQ(DoSQL(d_, "select 1"), 0);
  EXPECT_EQ(d_->numDiagRecs, 0);
}

TEST_F(PgTest, UseDatabaseAndProcedureCalls) {
  ASSERT_EQ(connect(), 0);
  char name[] = " 'postgres' ";
  EXPECT_EQ(DB_to_use(d_, name), 2);  // PostgreSQL has no USE: the failure is reported
  ASSERT_EQ(DoSQL(d_, "create or replace function pg_temp.echo(text) returns text "
                      "language sql as $$ select $1 $$"),
            0);
  char* parms[] = {nullptr};
  CaptureStdout();
  CaptureStderr();
  int rc = DoRPC(d_, "x(1); drop table y", parms, 0);
  std::string out = GetCapturedStdout() + GetCapturedStderr();
  EXPECT_NE(rc, 0);
  EXPECT_NE(out.find("RPC command failed"), std::string::npos);
}

TEST_F(PgTest, ProcedureCallThroughTheCallEscape) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(DoSQL(d_, "create or replace function pg_temp.echo_len(text) returns int "
                      "language sql as $$ select length($1) $$"),
            0);
  std::string quoted = "'it''s'";
  char* parms[] = {quoted.data()};
  ASSERT_EQ(DoRPC(d_, "pg_temp.echo_len", parms, 1), 0);
  process_row_results(d_, nullptr, "rpc");
  EXPECT_EQ(process_rpc_results(d_, d_->current), 0);
}

TEST_F(PgTest, CommandOnAConnectionOfItsOwnWritesItsRowsIntoTheLog) {
  env_vars = {};
  env_vars.serverid = "127.0.0.1";
  env_vars.logon = "postgres";
  env_vars.password = cluster_.password.c_str();
  CaptureStdout();
  CaptureStderr();
  int rc = execDBcommand("select 'v 1'::varchar(8) as a, 5::int2 as b", 4);
  std::string out = GetCapturedStdout() + GetCapturedStderr();
  EXPECT_EQ(rc, 0) << out;
  // The row's fields follow its "row (n) " header on the same line of the log.
  size_t row = out.find("row (1) ");
  ASSERT_NE(row, std::string::npos) << out;
  std::string line = out.substr(row, out.find('\n', row) - row);
  EXPECT_NE(line.find("v 1\t"), std::string::npos) << out;
  EXPECT_NE(line.find("    5\t"), std::string::npos) << out;
  // Each result set numbers its rows from 1.
  CaptureStdout();
  CaptureStderr();
  rc = execDBcommand("select 'first' as a; select 'second' as b", 4);
  out = GetCapturedStdout() + GetCapturedStderr();
  EXPECT_EQ(rc, 0) << out;
  size_t first = out.find("row (1) ");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("row (1) ", first + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("row (2) "), std::string::npos) << out;
  env_vars.password = "wrong";
  CaptureStdout();
  CaptureStderr();
  rc = execDBcommand("select 1", 0);
  GetCapturedStdout();
  GetCapturedStderr();
  EXPECT_EQ(rc, -4);
  env_vars = {};
}

TEST_F(PgTest, DebugLevelsTraceOperationsArgumentsAndValues) {
  ASSERT_EQ(connect(), 0);
  debug_levels[8] = debug_levels[9] = 1;
  CaptureStdout();
  CaptureStderr();
  int rc = run("select 'a b'::varchar(4) as t");
  std::string out = GetCapturedStdout() + GetCapturedStderr();
  memset(debug_levels, 0, sizeof debug_levels);
  ASSERT_EQ(rc, 0) << out;
  bool wide = d_->current->Acoldata[0].sqlType == SQL_WVARCHAR;
  for (const char* text : {"Entering: DoSQL", "Parm: sql=<select 'a b'::varchar(4) as t>",
                           "Entering: process_row_results", "Column value: <a b>",
                           "Column data for column <t>", "Updated row value length: <3>",
                           wide ? "UTF-8 data for column <t>" : "Converted UTF-8 data for column <t>",
                           wide ? "Unicode data for column <t>" : "Code page name: <"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
}

TEST_F(PgTest, OnlyExactlyTrueAsksForWindowsAuthentication) {
  struct Case {
    const char* setting;
    int expected;  // the cluster wants a password: a trusted connection is refused
  } cases[] = {{"TRUE", 0}, {"yes", 0}, {"true", 1}};
  for (const Case& c : cases) {
    jut::set_env("COLL_WINAUTHENTICATION", c.setting);
    CaptureStdout();
    CaptureStderr();
    int rc = connect();
    GetCapturedStdout();
    GetCapturedStderr();
    EXPECT_EQ(rc, c.expected) << c.setting;
    clean_up_dbx(d_, 0);
    freeDBresults(&d_, 'x');
  }
}

TEST_F(PgTest, AResultRowWiderThanSixtyFourKilobytesIsRefused) {
  ASSERT_EQ(connect(), 0);
  CaptureStdout();
  CaptureStderr();
  int rc = run("select 'a'::text, 'b'::text, 'c'::text, 'd'::text, 'e'::text, 'f'::text");
  std::string out = GetCapturedStdout() + GetCapturedStderr();
  EXPECT_EQ(rc, 2);
  EXPECT_NE(out.find("exceeds 65535 bytes"), std::string::npos) << out;
  freeDBresults(&d_, 'a');
  EXPECT_EQ(run("select 'a'::text as t"), 0);
}

TEST_F(PgTest, QueryTimeOutEndsALongStatementOnlyInTheFirstForm) {
  jut::set_env("QUERY_TIMEOUT", "1");
  jut::unset_env("WAIT_TIMEOUT");
  dbaccess::detail::reset_query_timeout();
  ASSERT_EQ(connect(), 0);
  auto start = std::chrono::steady_clock::now();
  CaptureStdout();
  CaptureStderr();
  int rc = DoSQL(d_, "select pg_sleep(4)");
  GetCapturedStdout();
  GetCapturedStderr();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(rc, 2);
  EXPECT_LT(waited, std::chrono::milliseconds(3500));
  EXPECT_EQ(DoSQL_no_timeout(d_, "select pg_sleep(1.5)"), 0);
  jut::unset_env("QUERY_TIMEOUT");
  dbaccess::detail::reset_query_timeout();
}

}  // namespace
