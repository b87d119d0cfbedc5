// The collector whole on the PostgreSQL fixture: its server session ended while a request's
// fetch runs, it restarts in its own process (a new image of the same program) and answers
// the next request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "instance_fixture.h"
#include "jmbcomm.h"
#include "jmbutil.h"
#include "jsvutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "scratch.h"

namespace {

using namespace std::chrono_literals;
using coll_test::contains;
using coll_test::Instance;
using coll_test::read_text_file;

// Failed requests keep the request process answering until the collector is due: a short
// interval brings the pass that restarts it soon.
const char kProcesses[] =
    "process collector;\ntype local;\ninterval 10;\ncontinuous YES;\nsleep 1;\n"
    "process evx;\ntype local;\ninterval 1;\nend;\n";
const char kCursors[] =
    "cursor PIDQ;\nINSERT INTO q (pid) VALUES (:INT!pid);\n"
    "insert_select SELECT pg_backend_pid() AS pid;\ndemand;\n"
    "cursor SLOW;\nINSERT INTO s (n) VALUES (:INT!n);\n"
    "insert_select SELECT 1 AS n FROM pg_sleep(20);\ndemand;\nend;\n";

// A connection of the test's own to the cluster.
class Session {
 public:
  explicit Session(const odbc_test::Cluster& c) {
    dbx_login_set(login_.user, "postgres");
    dbx_login_set(login_.password, c.password.c_str());
    dbx_login_set(login_.server, "127.0.0.1");
    d_ = init_dbx_env(&login_);
  }
  ~Session() {
    clean_up_dbx(d_, 0);
    freeDBresults(&d_, 'x');
  }
  bool Connect() { return d_ != nullptr && connect_to_server(d_) == 0; }
  // The first value of the first row, or "" when there is none.
  std::string Value(const std::string& sql) {
    std::string value;
    if (DoSQL(d_, sql.c_str()) == 0 && process_row_results(d_, nullptr, sql.c_str()) == 0 &&
        d_->dbList != nullptr && d_->dbList->rowsUsed > 0)
      value = d_->dbList->rows[0]->value;
    freeDBresults(&d_, 'a');
    return value;
  }

 private:
  dbx_login login_{};
  dbx* d_ = nullptr;
};

int32_t first_int(const curs_list* answer) {
  int32_t v = 0;
  if (answer != nullptr && answer->numrow > 0) std::memcpy(&v, answer->data, sizeof v);
  return v;
}

TEST(CollectorRestart, LostSessionDuringAFetchRestartsTheCollectorInItsOwnProcess) {
  odbc_test::use_private_drivers();
  odbc_test::Cluster cluster = odbc_test::cluster();
  if (!cluster.ok()) GTEST_SKIP() << "no PostgreSQL fixture";
  coll_test::InstanceOptions options;
  options.server_id = jmb_test::unique_id("RS");
  options.password = cluster.password;
  Instance instance(options);
  instance.SetSetting("COLL_LOGON", "postgres");
  instance.SetSetting("COLL_NUMOUTBAK", "2");  // the first run's messages move to a backup
  std::string own = instance.home() + "/" + options.server_id + "_jsv";
  Instance::WriteFile(own + "proc.ctl", kProcesses);
  Instance::WriteFile(own + "coll.ctl", kCursors);
  jut::set_env("JSV_ODBC_DRIVER", "PostgreSQL");
  jut::set_env("JSV_ODBC_EXTRA", odbc_test::pg_extra(cluster));
  auto collector = instance.StartConsole({{"ODBCSYSINI", std::getenv("ODBCSYSINI")},
                                          {"JSV_ODBC_DRIVER", "PostgreSQL"},
                                          {"JSV_ODBC_EXTRA", odbc_test::pg_extra(cluster)}});
  std::string log_path = instance.message_file();
  ASSERT_TRUE(collector->WaitForText(log_path, "Start collecting.", coll_test::kStartBound))
      << read_text_file(log_path) << collector->Stderr();

  jut::set_env("COLL_VERSION", "JSV");
  jut::set_env("COLL_SERVERID", options.server_id);
  jut::set_env("WAIT_TIMEOUT", "90");
  load_env_vars(&env_vars);
  env_vars.useshm = nullptr;
  JMBCOMM("initsm");
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  ASSERT_NE(anchor, nullptr);
  curs_list* answer = static_cast<curs_list*>(JMBCOMM("get", anchor, "PIDQ"));
  int32_t backend = first_int(answer);
  ASSERT_GT(backend, 0) << anchor->error_text << read_text_file(log_path);

  // The session is ended while its statement runs.
  std::thread slow([anchor] { JMBCOMM("get", anchor, "SLOW"); });
  Session session(cluster);
  ASSERT_TRUE(session.Connect());
  std::string running = "select count(*) from pg_stat_activity where pid = " +
                        std::to_string(backend) + " and query like '%pg_sleep%'";
  for (int i = 0; i < 600 && session.Value(running) != "1"; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(session.Value("select pg_terminate_backend(" + std::to_string(backend) + ")"), "1");
  slow.join();

  // The next statement on the dead link marks it lost; the next pass restarts.
  std::string backup = log_path.substr(0, log_path.size() - 1) + "1";
  for (int i = 0; i < 5 && !contains(read_text_file(backup) + read_text_file(log_path),
                                     "Restarting collector");
       ++i)
    JMBCOMM("get", anchor, "PIDQ");
  ASSERT_TRUE(collector->WaitForText(backup, "Restarting collector", coll_test::kStartBound))
      << read_text_file(log_path);
  ASSERT_TRUE(collector->WaitForText(log_path, "Start collecting.", coll_test::kStartBound))
      << read_text_file(log_path) << collector->Stderr();
  EXPECT_FALSE(collector->exited());
  std::string pid_line = "process " + std::to_string(collector->pid()) + ",";
  EXPECT_TRUE(contains(read_text_file(backup), pid_line)) << read_text_file(backup);
  EXPECT_TRUE(contains(read_text_file(log_path), pid_line)) << "the same process runs on";

  answer = static_cast<curs_list*>(JMBCOMM("get", anchor, "PIDQ"));
  ASSERT_NE(answer, nullptr) << anchor->error_text << read_text_file(log_path);
  int32_t renewed = first_int(answer);
  EXPECT_GT(renewed, 0);
  EXPECT_NE(renewed, backend);

  JMBCOMM("get", anchor, "SHUTDOWN");
  EXPECT_TRUE(collector->WaitExit(coll_test::kEndBound));
  JMBCOMM("term", anchor);
  JMBCOMM("shut", nullptr);
}

}  // namespace
