// The collector process of a test on a SQLite3 database file.
#include "sqlite_support.h"

#include <cstdio>
#include <cstring>

#include "jmbcoll.h"
#include "jmbjsv.h"
#include "jmbutil.h"
#include "jsvutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "scratch.h"

namespace coll_test {

void SqliteCollectorTest::SetUpDatabase(const std::string& file) {
  odbc_test::use_private_drivers();
  if (work_buff == nullptr) work_buff = static_cast<char*>(MEM_ALLOC(sizeof_work_buff));
  std::memset(&process_, 0, sizeof process_);
  std::strcpy(process_.distrib_name, "collector");
  std::memcpy(process_.last_status, "GOOD", 5);
  dbx_login_set(process_.login.user, "jsv");
  dbx_login_set(process_.login.server, "HOST1");
  collector_process = &process_;
  conn_state = 1;
  db_connected = 0;
  db_ = jmb_test::scratch_dir() + "/" + file;
  std::remove(db_.c_str());
  jut::set_env("JSV_ODBC_DRIVER", "SQLite3");
  jut::set_env("JSV_ODBC_EXTRA", "Database=" + db_);
}

void SqliteCollectorTest::TearDown() {
  release_connection(1);
  if (process_.login.connection != nullptr) freeDBresults(&process_.login.connection, 'x');
  dbx_use_status_word(nullptr);
  collector_process = nullptr;
  jut::unset_env("JSV_ODBC_DRIVER");
  jut::unset_env("JSV_ODBC_EXTRA");
}

void SqliteCollectorTest::Exec(const std::string& sql) {
  if (process_.login.connection == nullptr) {
    ASSERT_EQ(connect_to_SqlServer(&process_), 0);
  }
  dbx* d = process_.login.connection;
  ASSERT_EQ(DoSQL(d, sql.c_str()), 0) << sql;
  process_row_results(d, nullptr, sql.c_str());
  freeDBresults(&d, 'a');
}

}  // namespace coll_test
