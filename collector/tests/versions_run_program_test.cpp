// The collector whole running its schedule on a SQLite database that the test changes between
// cycles: a one-row cursor chooses the version of another cursor, and the evaluator logs the
// rows of whichever version is active.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "instance_fixture.h"
#include "odbc_env.h"
#include "scratch.h"

namespace {

using coll_test::contains;
using coll_test::Instance;
using coll_test::read_text_file;

// The collector, the evaluator and the request process all take a turn every second.
const char kProcesses[] =
    "process collector;\ntype local;\ninterval 1;\nsleep 1;\nclass 1;\n"
    "process evx;\ntype local;\ninterval 1;\n"
    "process evaluator;\ntype local;\ninterval 1;\nclass 1;\nend;\n";
// FLAG chooses the version of C1 by its value of the previous cycle. The first version reads
// its rows once an hour, so rows it collected earlier are what it holds when chosen again.
// TICK's condition of a single term has no result: its message every cycle also flushes the
// log, whose rows the evaluator writes unflushed.
const char kCollection[] =
    "cursor TICK;\nINSERT INTO flag (V) VALUES (:INT!V);\nclass 1;\ninterval 1;\n"
    "if V;\nlimit 5;\nendif;\n"
    "cursor FLAG;\nINSERT INTO flag (V) VALUES (:INT!V);\nclass 1;\ninterval 1;\n"
    "cursor C1;\nclass 1;\n"
    "if FLAG.V > 50;\nINSERT INTO hi (V, TAG) VALUES (:INT!V, :TAG^8);\ninterval 3600;\n"
    "else;\nINSERT INTO lo (V, TAG) VALUES (:INT!V, :TAG^8);\ninterval 1;\nendif;\nend;\n";
const char kEvaluations[] = "eval HIGH;\ncursor C1;\ncolumn V;\noperator >=;\nvalue 90;\nend;\n";

constexpr std::chrono::seconds kCycleBound{60};

// A row the evaluator logged: the values of V and TAG.
using Logged = std::pair<std::string, std::string>;

// The rows logged after `from` in the log: "CPR1895" lines name a column and end in its value.
std::vector<Logged> logged_rows(const std::string& log, size_t from) {
  std::vector<Logged> rows;
  std::istringstream lines(log.substr(std::min(from, log.size())));
  for (std::string line; std::getline(lines, line);) {
    if (!contains(line, "CPR1895")) continue;
    std::string value = line.substr(line.rfind(':') + 1);
    if (contains(line, ",n=V,")) rows.emplace_back(value, "");
    if (contains(line, ",n=TAG,") && !rows.empty()) rows.back().second = value;
  }
  return rows;
}

size_t lines_with(const std::string& log, const std::string& id, const std::string& text) {
  size_t count = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(id, 0) == 0 && contains(line, text)) ++count;
  return count;
}

class VersionsRunProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    odbc_test::use_private_drivers();
    Instance::WriteFile(instance_.home() + "/INST1_jsvproc.ctl", kProcesses);
    Instance::WriteFile(instance_.home() + "/INST1_jsvcoll.ctl", kCollection);
    Instance::WriteFile(instance_.home() + "/INST1_jsveval.ctl", kEvaluations);
    db_path_ = jmb_test::scratch_dir() + "/versions.db";
    std::remove(db_path_.c_str());
    ASSERT_EQ(sqlite3_open(db_path_.c_str(), &db_), SQLITE_OK);
    Exec("create table flag (v integer)");
    Exec("insert into flag values (95)");
    Exec("create table hi (v integer, tag varchar(8))");
    Exec("insert into hi values (80, 'first'), (90, 'first'), (95, 'first')");
    Exec("create table lo (v integer, tag varchar(8))");
    Exec("insert into lo values (97, 'other')");
  }
  void TearDown() override { sqlite3_close(db_); }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
  }
  void Start() {
    collector_ = instance_.StartConsole({{"ODBCSYSINI", std::getenv("ODBCSYSINI")},
                                         {"JSV_ODBC_DRIVER", "SQLite3"},
                                         {"JSV_ODBC_EXTRA", "Database=" + db_path_}});
    ASSERT_TRUE(collector_->WaitForText(instance_.message_file(), "Start collecting.",
                                        coll_test::kStartBound))
        << Log() << collector_->Stderr();
  }
  std::string Log() const { return read_text_file(instance_.message_file()); }
  // Waits until the evaluator logged a row with that tag after `from`; the log's size then.
  size_t WaitForRow(size_t from, const std::string& tag) {
    auto until = std::chrono::steady_clock::now() + kCycleBound;
    while (std::chrono::steady_clock::now() < until && !collector_->exited()) {
      std::string log = Log();
      for (const Logged& row : logged_rows(log, from))
        if (row.second == tag) return log.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << "no row tagged " << tag << " logged\n" << Log();
    return std::string::npos;
  }

  Instance instance_;
  std::unique_ptr<coll_test::CollectorProcess> collector_;
  sqlite3* db_ = nullptr;
  std::string db_path_;
};

TEST_F(VersionsRunProgram, SwitchesWithTheOneRowCursorAndStaysEvaluated) {
  Start();
  // The first version: of 80, 90 and 95 the evaluator logs 90 and 95.
  size_t at = WaitForRow(0, "first");
  ASSERT_NE(at, std::string::npos);
  std::vector<Logged> first = logged_rows(Log(), 0);
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], Logged("90", "first"));
  EXPECT_EQ(first[1], Logged("95", "first"));
  for (const Logged& row : first) EXPECT_NE(row.first, "80") << Log();

  // A new value of FLAG switches C1 to the other version, which the evaluator still evaluates.
  Exec("update hi set tag = 'reread'");
  Exec("update flag set v = 10");
  at = WaitForRow(at, "other");
  ASSERT_NE(at, std::string::npos);

  // Back to the first version: the rows it collected before come back with it.
  Exec("update flag set v = 95");
  size_t back = WaitForRow(at, "first");
  ASSERT_NE(back, std::string::npos);
  std::string log = Log();
  std::vector<Logged> again = logged_rows(log, at);
  for (const Logged& row : again) {
    EXPECT_NE(row.second, "reread") << log;
    EXPECT_NE(row.first, "80") << log;
  }
  EXPECT_TRUE(std::find(again.begin(), again.end(), Logged("90", "first")) != again.end()) << log;
  EXPECT_TRUE(std::find(again.begin(), again.end(), Logged("95", "first")) != again.end()) << log;
  EXPECT_FALSE(contains(log, "CSL0020")) << log;
  EXPECT_GE(lines_with(log, "CSL0010T", "Can not determine cursor TICK version:"), 3u) << log;
}

}  // namespace
