// What the ODBC layer builds without a database: driver strings and their masking, the port
// rule, the query time-out, field formatting, the database-name filter, the browse answer and
// the release of result sets by option letter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jmbutil.h"
#include "jsvutil.h"
#include "jut.h"

using dbaccess::detail::connection_string;
using dbaccess::detail::driver_value;
using dbaccess::detail::mask_driver_string;
using dbaccess::detail::port_text;

namespace {

TEST(DriverString, FourFormsOfThePart) {
  struct Case {
    const char* port;
    bool trusted;
    const char* expected;
  } cases[] = {
      {"1433", true, "DRIVER={SQL Server};SERVER={host\\inst, 1433};Trusted_Connection={yes}"},
      {"", true, "DRIVER={SQL Server};SERVER={host\\inst};Trusted_Connection={yes}"},
      {"1433", false,
       "DRIVER={SQL Server};SERVER={host\\inst,1433};Trusted_Connection={no};UID=sa;PWD=pw"},
      {"", false, "DRIVER={SQL Server};SERVER={host\\inst};Trusted_Connection={no};UID=sa;PWD=pw"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connection_string("SQL Server", "host\\inst", c.port, c.trusted, "sa", "pw"),
              c.expected);
  }
}

TEST(DriverString, PortOnlyWhenPositiveNumber) {
  struct Case {
    const char* setting;
    const char* port;
  } cases[] = {{"0", ""}, {"-1", ""}, {"abc", ""}, {"", ""}, {nullptr, ""},
               {"1433", "1433"}, {" 1500", "1500"}, {"99999999999999999999", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(port_text(c.setting), c.port) << (c.setting ? c.setting : "(null)");
  }
}

TEST(DriverString, ValuesThatCouldEndOrAddKeysAreBraced) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {{"plain", "plain"},
               {"a;b", "{a;b}"},
               {"a}b", "{a}}b}"},
               {"{x", "{{x}"},
               {" lead", "{ lead}"},
               {"trail ", "{trail }"},
               {"x;PWD=y;Database=master", "{x;PWD=y;Database=master}"},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(driver_value(c.value), c.expected) << c.value;
  // Server and driver sit inside braces already: a closing brace must not end them.
  EXPECT_EQ(connection_string("D}", "s};UID=x", "", true, "", ""),
            "DRIVER={D}}};SERVER={s}};UID=x};Trusted_Connection={yes}");
  EXPECT_EQ(connection_string("D", "s", "", false, "u;x", "p;w}d"),
            "DRIVER={D};SERVER={s};Trusted_Connection={no};UID={u;x};PWD={p;w}}d}");
}

// A Servername in the settings names the server in the driver's own configuration: the
// string then holds neither SERVER= (FreeTDS refuses both) nor a port, and nothing else changes.
TEST(DriverString, AServerNamedByTheDriverGoesWithoutServerAndPort) {
  using dbaccess::detail::BraceRule;
  EXPECT_EQ(connection_string("FreeTDS", "h", "1533", false, "sa", "p;w", BraceRule::freetds,
                              nullptr, true),
            "DRIVER={FreeTDS};Trusted_Connection={no};UID=sa;PWD={p;w};");
  EXPECT_EQ(connection_string("FreeTDS", "h\\I1", "", true, "", "", BraceRule::freetds, nullptr,
                              true),
            "DRIVER={FreeTDS};Trusted_Connection={yes};");
  // The server's value is not sent, so it is not refused either.
  std::string refused;
  EXPECT_EQ(connection_string("FreeTDS", "h};x", "", true, "", "", BraceRule::freetds, &refused,
                              true),
            "DRIVER={FreeTDS};Trusted_Connection={yes};");
  EXPECT_EQ(refused, "");
}

TEST(DriverString, TheSettingsKeysAreReadAsTheDriverReadsThem) {
  using dbaccess::detail::driver_key;
  struct Case {
    const char* text;
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {"TDS_Version=7.4;Servername=sql1-checked", "Servername", true, "sql1-checked"},
      {" servername = sql1 ;Encryption=require", "SERVERNAME", true, "sql1"},
      {"Encryption=off;Encryption=require", "Encryption", true, "require"},  // the last one
      {"Servername={a;b};Encryption=off", "Servername", true, "a;b"},
      {"APP={Servername=x};TDS_Version=7.4", "Servername", false, ""},  // inside a value
      {"MyServername=x", "Servername", false, ""},
      {"TDS_Version=7.4", "Servername", false, ""},
      {"", "Servername", false, ""},
      {";;Servername=", "Servername", true, ""},
  };
  for (const Case& c : cases) {
    bool found = !c.found;
    EXPECT_EQ(driver_key(c.text, c.key, &found), c.value) << c.text;
    EXPECT_EQ(found, c.found) << c.text;
  }
}

TEST(DriverString, EveryPasswordValueIsMasked) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"DRIVER={X};UID=sa;PWD=secret;APP=a", "DRIVER={X};UID=sa;PWD=??????;APP=a"},
      {"PWD=one;x=1;pwd=two", "PWD=???;x=1;pwd=???"},
      {"UID=sa;PWD={se;cr}}et};Database=m", "UID=sa;PWD={?????????};Database=m"},
      {"PWD=end", "PWD=???"},
      {"Password=abc;PWD={}", "Password=???;PWD={}"},
      {"SERVER={h;PWD=x};UID=u", "SERVER={h;PWD=x};UID=u"},
      {"UID=x", "UID=x"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_driver_string(c.in), c.out) << c.in;
}

class QueryTimeout : public testing::Test {
 protected:
  void TearDown() override {
    jut::unset_env("QUERY_TIMEOUT");
    jut::unset_env("WAIT_TIMEOUT");
    dbaccess::detail::reset_query_timeout();
  }
};

TEST_F(QueryTimeout, BoundedByTheWaitTimeOut) {
  struct Case {
    const char* query;
    const char* wait;
    int expected;
  } cases[] = {{nullptr, nullptr, 0}, {"", nullptr, 0},     {"50", "45", 0}, {"45", "45", 0},
               {"30", nullptr, 30},   {"60", nullptr, 60},  {"44", "45", 44},
               // A wait that is not a whole number of seconds is the agent's 45 seconds, as the
               // exchange takes it.
               {"10", "abc", 10}, {"30", "0", 30}, {"30", "10m", 30}, {"50", "10m", 0},
               // An empty setting counts as unset.
               {"30", "", 30},
               {"abc", nullptr, 0},   {"-5", nullptr, 0}};
  for (const Case& c : cases) {
    dbaccess::detail::reset_query_timeout();
    c.query ? jut::set_env("QUERY_TIMEOUT", c.query) : jut::unset_env("QUERY_TIMEOUT");
    c.wait ? jut::set_env("WAIT_TIMEOUT", c.wait) : jut::unset_env("WAIT_TIMEOUT");
    EXPECT_EQ(set_query_timeout(), c.expected)
        << (c.query ? c.query : "unset") << "/" << (c.wait ? c.wait : "unset");
  }
  // Fixed at first use.
  jut::set_env("QUERY_TIMEOUT", "5");
  EXPECT_EQ(set_query_timeout(), 0);
}

TEST(FormatField, FlagsQuotesAndWidths) {
  struct Case {
    const char* value;
    int width;
    char sep;
    int flags;
    const char* expected;
  } cases[] = {
      {"         42", 11, ' ', FMT_PAD, "         42 "},
      {"a b", 10, ' ', FMT_TRIM | FMT_QUOTE, "\"a b\" "},
      {"a \"b", 10, ' ', FMT_TRIM | FMT_QUOTE, "'a \"b' "},
      {"a '\"b", 10, ' ', FMT_TRIM | FMT_QUOTE, "\5a '\"b\5 "},
      {"\"q\" x", 10, ' ', FMT_QUOTE, "\"q\" x "},
      {"", 5, ' ', FMT_TRIM, "  "},
      {"", 5, ' ', FMT_QUOTE | FMT_PAD, "      "},
      {"abc   ", 6, '\t', FMT_TRIM, "abc\t"},
      {"abcdef", 3, 0, 0, "abc"},
      {"x y z", 5, ' ', FMT_QUOTE | FMT_PAD, "\"x y\" "},
      {"ab", 5, 0, FMT_QUOTE | FMT_PAD, "ab   "},
      // A line break inside a value is a blank: one row, one line; a trailing one is trimmed.
      {"a\nb", 10, '\t', FMT_TRIM, "a b\t"},
      {"x\r\ny", 10, ' ', FMT_TRIM | FMT_QUOTE, "\"x  y\" "},
      {"end\r\n", 10, ' ', FMT_TRIM, "end "},
      {"a\nb", 4, ' ', FMT_PAD, "a b  "},
  };
  for (const Case& c : cases) {
    // Room for the field, its separator and the terminator.
    std::vector<char> out(c.width + 2, 'Z');
    int n = format_field(c.value, static_cast<int>(strlen(c.value)), out.data(),
                         static_cast<int>(out.size()), c.width, c.sep, c.flags);
    EXPECT_EQ(std::string(out.data(), n), c.expected) << c.value;
    EXPECT_EQ(out[n], '\0');
  }
}

TEST(FormatField, AFieldWiderThanItsBufferIsCutToIt) {
  // Long text columns print 12000 wide; callers format in 5000 bytes. The buffers are exactly
  // their size, so a byte written past one is caught.
  const std::string plain(12000, 'v');
  const std::string blanks = "v " + std::string(11998, 'v');
  struct Case {
    const std::string* value;
    int size;
    int flags;
    char sep;
    std::string head;  // the field's first bytes
    std::string tail;  // its last bytes before the terminator
  } cases[] = {
      {&plain, 5000, FMT_PAD, ' ', "vvv", "vv "},
      {&plain, 5000, FMT_TRIM, '\t', "vvv", "vv\t"},
      {&plain, 5000, FMT_PAD, 0, "vvv", "vvv"},
      {&blanks, 5000, FMT_QUOTE | FMT_PAD, ' ', "\"v v", "v\" "},
      {&blanks, 3, FMT_QUOTE, 0, "\"\"", "\"\""},
      {&plain, 2, FMT_PAD, ' ', "", ""},
      {&plain, 1, FMT_PAD, ' ', "", ""},
  };
  for (const Case& c : cases) {
    std::vector<char> out(c.size, 'Z');
    int n = format_field(c.value->c_str(), static_cast<int>(c.value->size()), out.data(), c.size,
                         12002, c.sep, c.flags);
    ASSERT_LT(n, c.size) << c.size;
    EXPECT_EQ(out[n], '\0');
    std::string field(out.data(), n);
    EXPECT_EQ(field.substr(0, c.head.size()), c.head) << c.size;
    EXPECT_EQ(field.substr(field.size() - std::min(field.size(), c.tail.size())), c.tail)
        << c.size;
  }
  // No buffer: nothing written.
  char none = 'Z';
  EXPECT_EQ(format_field("abc", 3, &none, 0, 3, ' ', 0), 0);
  EXPECT_EQ(none, 'Z');
}

class DbNames : public testing::Test {
 protected:
  void TearDown() override { jut::unset_env("COLL_INCLUDE_DBNAMES"); }
  std::string filter(const char* setting, int where) {
    setting ? jut::set_env("COLL_INCLUDE_DBNAMES", setting)
            : jut::unset_env("COLL_INCLUDE_DBNAMES");
    std::string q = "select";
    add_include_dbnames_filter(q, "C", where);
    return q.substr(6);
  }
};

TEST_F(DbNames, NamesPatternsAndQuotes) {
  EXPECT_EQ(filter(nullptr, 1), "");
  EXPECT_EQ(filter(",", 1), "");
  EXPECT_EQ(filter(",A,B,,P,", 1), " where( C in (N'A', N'B')  or C like N'P') ");
  EXPECT_EQ(filter(",A,B,,P", 1), " where( C in (N'A', N'B')  or C like N'P') ");
  EXPECT_EQ(filter(",,P1,,P2,", 1), " where( C like N'P1' or C like N'P2') ");
  EXPECT_EQ(filter(",,P1,,P2,", 0), " ( C like N'P1' or C like N'P2') ");
  EXPECT_EQ(filter(";x", 0), " ( C in (N'x') ) ");
  EXPECT_EQ(filter(",o'k,,a'%", 1), " where( C in (N'o''k')  or C like N'a''%') ");
}

TEST_F(DbNames, BufferFormRefusesWhatDoesNotFit) {
  jut::set_env("COLL_INCLUDE_DBNAMES", ",master,tempdb");
  char small[20] = "select";
  EXPECT_EQ(add_include_dbnames_filter(small, sizeof small, "name", 1), 1);
  EXPECT_STREQ(small, "select");
  char big[100] = "select";
  EXPECT_EQ(add_include_dbnames_filter(big, sizeof big, "name", 0), 0);
  EXPECT_STREQ(big, "select ( name in (N'master', N'tempdb') ) ");
}

TEST(Browse, ServerListFromTheDriversAnswer) {
  char buf[600];
  int skipped = -1;
  int n = dbaccess::detail::parse_browse_answer("Server={alpha,beta,gamma};UID:LoginID=?", buf,
                                                sizeof buf, &skipped);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(std::string(buf, 18), std::string("alpha\0beta\0gamma\0\0", 18));
  // Room for the first name and the closing empty name only.
  char tight[9];
  n = dbaccess::detail::parse_browse_answer("Server={alpha,beta}", tight, sizeof tight, &skipped);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(skipped, 1);
  EXPECT_EQ(std::string(tight, 7), std::string("alpha\0\0", 7));
  n = dbaccess::detail::parse_browse_answer("no list here", tight, sizeof tight, &skipped);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(tight[0], '\0');
}

TEST(Browse, NoDriverGivesAnEmptyList) {
  jut::set_env("JSV_ODBC_DRIVER", "No Such Driver Here");
  char buf[600] = "junk";
  int count = -1;
  EXPECT_EQ(list_servers(buf, sizeof buf, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(buf[0], '\0');
  jut::unset_env("JSV_ODBC_DRIVER");
}

// A handle set with result sets made by hand: two statements, the first with two sets.
struct Sets {
  dbx_login login{};
  dbx* d = nullptr;
  db_data* first = nullptr;
  db_data* second = nullptr;
  db_data* other = nullptr;

  static void add_row(db_data* s) {
    s->maxRowSize = 8;
    auto* row = static_cast<row_data*>(MEM_ALLOC(sizeof(row_data)));
    row->colNum = 1;
    row->value = static_cast<char*>(MEM_ALLOC(8));
    strcpy(row->value, "v");
    row->length = 1;
    ASSERT_TRUE(db_data_add_row(s, row));
    s->inUse = 1;
  }
  Sets() {
    d = init_dbx_env(&login);
    first = db_data_init(d, nullptr, 1);
    column_data_init(first, 1);
    add_row(first);
    second = db_data_init(d, first, 2);
    column_data_init(second, 1);
    add_row(second);
    other = db_data_init(d, nullptr, 1);
    column_data_init(other, 1);
    add_row(other);
    d->current = first;
  }
  ~Sets() { freeDBresults(&d, 'x'); }
};

TEST(FreeResults, EachLetter) {
  {
    Sets s;
    EXPECT_EQ(s.d->dbList, s.first);
    EXPECT_EQ(s.first->nextSet, s.second);
    EXPECT_EQ(s.first->next, s.other);
    EXPECT_EQ(freeDBresults(&s.d, 'd'), s.d);
    EXPECT_EQ(s.first->maxNumRows, 0);
    EXPECT_EQ(s.second->inUse, 0);
    EXPECT_NE(s.first->Acoldata, nullptr);
    EXPECT_EQ(s.other->maxNumRows, 1);  // another statement's set stays
    // 'D' is 'd'; a reused record keeps its descriptions.
    EXPECT_EQ(freeDBresults(&s.d, 'D'), s.d);
    EXPECT_EQ(db_data_init(s.d, s.first, 1), s.first);
  }
  {
    Sets s;
    freeDBresults(&s.d, 'c');
    EXPECT_EQ(s.first->Acoldata, nullptr);
    EXPECT_EQ(s.second->colcount, 0);
    EXPECT_EQ(s.d->dbList, s.first);
  }
  {
    Sets s;
    freeDBresults(&s.d, 'a');
    EXPECT_EQ(s.d->dbList, s.other);
    EXPECT_EQ(s.d->current, nullptr);
  }
  {
    Sets s;
    freeDBresults(&s.d, 'y');
    EXPECT_EQ(s.d->dbList, nullptr);
    EXPECT_NE(s.d, nullptr);
  }
  {
    Sets s;
    EXPECT_EQ(s.login.connection, s.d);
    EXPECT_EQ(freeDBresults(&s.d, 'x'), nullptr);
    EXPECT_EQ(s.d, nullptr);
    EXPECT_EQ(s.login.connection, nullptr);
  }
  dbx* none = nullptr;
  EXPECT_EQ(freeDBresults(&none, 'x'), nullptr);
}

TEST(FreeResults, FreeingALaterSetLeavesNoDanglingLink) {
  Sets s;
  s.d->current = s.second;
  freeDBresults(&s.d, 'a');
  EXPECT_EQ(s.first->nextSet, nullptr);
  EXPECT_EQ(s.d->dbList, s.first);
}

TEST(Login, FieldsAreCutToTheirSize) {
  dbx_login login{};
  std::string long_user(300, 'u');
  dbx_login_set(login.user, long_user.c_str());
  EXPECT_EQ(strlen(login.user), 255u);
  dbx_login_set(login.password, nullptr);
  EXPECT_EQ(login.password[0], '\0');
  dbx* d = init_dbx_env(&login);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->user, login.user);
  EXPECT_EQ(d->storedPwd, login.password);
  EXPECT_EQ(d->state, 0);
  freeDBresults(&d, 'x');
}

TEST(Login, TimeOutSetting) {
  struct Case {
    const char* setting;
    int expected;
  } cases[] = {{nullptr, 15}, {"", 15}, {"0", 0}, {"-3", 0}, {"7", 7}};
  for (const Case& c : cases) {
    dbaccess::detail::reset_settings();
    c.setting ? jut::set_env("COLL_DB_TIMEOUT", c.setting) : jut::unset_env("COLL_DB_TIMEOUT");
    dbx_login login{};
    dbx* d = init_dbx_env(&login);
    EXPECT_EQ(d->loginTimeout, c.expected) << (c.setting ? c.setting : "unset");
    freeDBresults(&d, 'x');
  }
  jut::unset_env("COLL_DB_TIMEOUT");
  dbaccess::detail::reset_settings();
}

TEST(Command, MissingSettingsGiveMinusTwo) {
  env_vars = {};
  EXPECT_EQ(execDBcommand("select 1", 0), -2);
  env_vars.serverid = "s";
  env_vars.logon = "l";
  EXPECT_EQ(execDBcommand("select 1", 0), -2);
  env_vars = {};
}

TEST(Statement, NoConnectionGivesFour) {
  jut::set_env("JSV_ODBC_DRIVER", "No Such Driver Here");
  dbx_login login{};
  dbx* d = init_dbx_env(&login);
  EXPECT_EQ(DoSQL(d, "select 1"), 4);
  EXPECT_EQ(d->henv, nullptr);
  EXPECT_EQ(d->hdbc, nullptr);
  char name[] = "  '  '  ";
  EXPECT_EQ(DB_to_use(d, name), 0);
  EXPECT_EQ(DB_to_use(d, nullptr), 0);
  char* parms[] = {nullptr};
  EXPECT_NE(DoRPC(d, "sp_who;drop table x", parms, 0), 0);
  // Texts longer than the original fixed buffers (396 and 2000 bytes) are built whole.
  std::string long_name(1000, 'n');
  EXPECT_EQ(DB_to_use(d, long_name.data()), 4);
  std::string long_parm = "'" + std::string(3000, 'p') + "'";
  char* many[] = {long_parm.data(), long_parm.data()};
  EXPECT_EQ(DoRPC(d, "dbo.sp_long", many, 2), 4);
  freeDBresults(&d, 'x');
  jut::unset_env("JSV_ODBC_DRIVER");
}

TEST(Format, InvalidTypeAndMissingResult) {
  dbx_login login{};
  dbx* d = init_dbx_env(&login);
  EXPECT_EQ(formatDBresults(d, 5, stdout), 1);
  EXPECT_EQ(formatDBresults(d, 10), 1);
  EXPECT_EQ(formatDBresults(d, 1, stdout), 0);
  freeDBresults(&d, 'x');
}

}  // namespace

namespace {

TEST(Diagnostics, AThousandAreKeptAndTheRestReported) {
  dbx_login login{};
  dbx* d = init_dbx_env(&login);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  dbaccess::detail::save_diag_records(d, [](int n, long* native, std::string* message) {
    if (n > 1001) return false;
    *native = 5000 + n;
    *message = "message " + std::to_string(n);
    return true;
  });
  std::string out =
      testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(d->numDiagRecs, 1000);
  EXPECT_STREQ(d->diag_rec[0], "<<5001>> message 1");
  EXPECT_STREQ(d->diag_rec[999], "<<6000>> message 1000");
  EXPECT_NE(out.find("Array full; cannot save diagnostic record"), std::string::npos);
  EXPECT_NE(out.find("Record: <1001>, <6001>, <message 1001>"), std::string::npos) << out;
  // The next statement's records replace them.
  dbaccess::detail::save_diag_records(d, [](int n, long*, std::string* m) {
    *m = "again";
    return n == 1;
  });
  EXPECT_EQ(d->numDiagRecs, 1);
  freeDBresults(&d, 'x');
}

}  // namespace

namespace {

TEST(ColumnTypes, StorageByTheTypeTable) {
  struct Case {
    int type;
    long long size;
    long long octets;
    long long print;
    long long area;
    int cls;
    int conv;
  } cases[] = {
      {SQL_CHAR, 10, 10, 30, 31, 1, 0},
      {SQL_VARCHAR, 10, 10, 30, 31, 1, 0},
      {SQL_LONGVARCHAR, 3000, 3000, 9000, 9001, 1, 0},
      {SQL_LONGVARCHAR, 2147483647, 4000, 12000, 12001, 1, 0},
      {SQL_WCHAR, 10, 20, 30, 32, 1, 0},
      {SQL_WLONGVARCHAR, 4000, 8000, 12000, 12002, 1, 0},
      {SQL_INTEGER, 10, 4, 11, 12, 2, 4},
      {SQL_BIGINT, 19, 8, 20, 21, 2, 4},
      // Approximate numbers hold the longest form the drivers print, whatever size is reported.
      {SQL_DOUBLE, 15, 8, 24, 25, 2, 4},
      {SQL_FLOAT, 53, 8, 24, 25, 2, 4},
      {SQL_REAL, 7, 4, 24, 25, 2, 4},
      {SQL_TYPE_TIMESTAMP, 16, 16, 19, 20, 2, 4},
      {SQL_TYPE_TIMESTAMP, 26, 16, 26, 27, 2, 4},
      {SQL_BIT, 1, 1, 1, 2, 2, 4},
      {SQL_VARBINARY, 16, 16, 32, 33, 2, 0},
      {SQL_LONGVARBINARY, 0, 5000, 8000, 8001, 2, 0},
      // A date read as text needs its display size, not its 6-byte binary size.
      {91, 10, 6, 10, 11, 1, 0},
      // Sizes a driver does not know: the long caps, never a wrapped area.
      {SQL_VARCHAR, 0, 0, 12000, 12001, 1, 0},
      {SQL_VARCHAR, -4, -4, 12000, 12001, 1, 0},
      {SQL_WVARCHAR, 0, 0, 12000, 12002, 1, 0},
      {SQL_VARBINARY, 0, -1, 8000, 8001, 2, 0},
      {91, 0, 0, 12000, 12001, 1, 0},
  };
  for (const Case& c : cases) {
    auto got = dbaccess::detail::column_sizes(c.type, c.size, c.octets);
    EXPECT_EQ(got.printSize, c.print) << c.type << "/" << c.size << "/" << c.octets;
    EXPECT_EQ(got.bufLen, c.area) << c.type << "/" << c.size << "/" << c.octets;
    EXPECT_EQ(got.dataClass, c.cls) << c.type;
    EXPECT_EQ(got.convOpt, c.conv) << c.type;
  }
  // Exact numbers with a scale need room for the decimal point as well as the sign.
  struct Scaled {
    int type, size, digits, print;
  } scaled[] = {
      {SQL_DECIMAL, 5, 2, 7},
      {SQL_NUMERIC, 10, 4, 12},
      {SQL_DECIMAL, 5, 0, 6},
  };
  for (const Scaled& c : scaled)
    EXPECT_EQ(dbaccess::detail::column_sizes(c.type, c.size, c.size + 2, c.digits).printSize,
              c.print)
        << c.type << "/" << c.size << "," << c.digits;
}

}  // namespace
