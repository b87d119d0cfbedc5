// A stored password of the longest kind (149 characters, 262 once encrypted by the operator's
// tool) reaches the server whole from every connecting exit. A TDS log-on carries at most 128
// characters, so the server here is the PostgreSQL fixture: a log-on that works shows as the
// first SQL Server statement failing, a cut password as the connection failing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exit_run.h"
#include "jsvutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "scratch.h"

namespace {

constexpr char kUser[] = "exits_long_pw";

TEST(ExitsPgPassword, LongestEncryptedPasswordLogsOnThroughEveryExit) {
  odbc_test::use_private_drivers();
  odbc_test::Cluster cluster = odbc_test::cluster();
  if (!cluster.ok()) GTEST_SKIP() << "no PostgreSQL fixture";
  std::string password = "Exits;Pw}-33";
  while (password.size() < 149) password += static_cast<char>('A' + password.size() % 26);
  jut::set_env("JSV_ODBC_DRIVER", "SQL Server");
  jut::set_env("JSV_ODBC_EXTRA", odbc_test::pg_extra(cluster));
  jut::unset_env("COLL_PORT");
  jut::unset_env("JSV_NAMED_INSTANCE");
  {
    dbx_login login{};
    dbx_login_set(login.user, "postgres");
    dbx_login_set(login.password, cluster.password.c_str());
    dbx_login_set(login.server, "127.0.0.1");
    dbx* d = init_dbx_env(&login);
    ASSERT_EQ(connect_to_server(d), 0);
    std::string create = std::string("drop role if exists ") + kUser + "; create role " + kUser +
                         " login password '" + password + "'";
    ASSERT_EQ(DoSQL(d, create.c_str()), 0);
    clean_up_dbx(d, 0);
    freeDBresults(&d, 'x');
  }
  std::string stored = exits_test::encrypted_by_jmbkey(password);
  ASSERT_EQ(stored.size(), 262u);
  jut::set_env("COLL_SERVERID", "127.0.0.1");
  jut::set_env("COLL_LOGON", kUser);
  jut::set_env("COLL_PASSWORD", stored);
  jmb_test::run_command(jmb_test::bin_path("jmbreg") +
                        " set 'HKLM\\Software\\Microsoft\\MSSQLServer\\Setup' SQLPath REG_SZ "
                        "/opt/mssql 2>&1");
  struct Case {
    const char* program;
    std::vector<std::string> words;
    const char* logged_on;      // what the output holds once logged on
    const char* not_logged_on;  // what it holds when the log-on failed
  } cases[] = {
      {"jsvfgrp", {}, "FGRP104W", "FGRP103"},
      {"jsvfgrp", {"-P", stored}, "FGRP104W", "FGRP103"},
      {"jsvserv", {}, "MSS0552E", "MSS0525W"},
      {"jsvtxt", {"-s", "127.0.0.1", "-v", "16", "-l", "57"}, "JPV0010W", "JPV0009W"},
  };
  for (const Case& c : cases) {
    auto run = exits_test::run_exit(c.program, c.words);
    std::string all = run.out + run.err;
    EXPECT_NE(all.find(c.logged_on), std::string::npos) << c.program << all;
    EXPECT_EQ(all.find(c.not_logged_on), std::string::npos) << c.program << all;
    EXPECT_EQ(all.find(password.substr(0, 40)), std::string::npos) << c.program;
  }
  jut::unset_env("KEYFILE_DIR");
}

}  // namespace
