// The collector whole running its schedule on a SQLite database that the test changes between
// cycles: one-row cursors choose the versions of other cursors, and the evaluator logs the
// rows of whichever version is active. The test is also the collector's agent, asking for the
// cursors' status images over the exchange.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "instance_fixture.h"
#include "jmbcomm.h"
#include "jmbutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "scratch.h"

namespace {

using coll_test::contains;
using coll_test::Instance;
using coll_test::InstanceOptions;
using coll_test::read_text_file;

// What one run of the collector is given: its control files and the database it reads.
struct RunFiles {
  const char* processes;
  const char* collection;
  const char* evaluations;
  const char* schema;
};

// The collector, the evaluator and the request process all take a turn every second. TICK's
// condition of a single term has no result: its message opens every pass of the schedule loop,
// which tells the passes apart in the log.
#define TICK_CURSOR \
  "cursor TICK;\nINSERT INTO flag (V) VALUES (:INT!V);\nclass 1;\ninterval 1;\nif V;\nlimit 5;\nendif;\n"

const char kProcesses[] =
    "process collector;\ntype local;\ninterval 1;\nsleep 1;\nclass 1;\n"
    "process evx;\ntype local;\ninterval 1;\n"
    "process evaluator;\ntype local;\ninterval 1;\nclass 1;\nsend_false YES;\nend;\n";

// Versions. FLAG chooses C1's version by its value of the previous cycle; the first version
// reads its rows once an hour, so rows it collected earlier are what it holds when chosen
// again, and the other version keeps its columns in another order. D's column X reads C1's
// TAG. G's command holds and releases H, the cursor after it, whose version G's value chooses.
// HALF and ZERO choose by a constant, RW by a row list, which is no number. The rows of every
// version but C1's come from TAGS, one row per version, tagged by its name.
const char kVersionsCollection[] =
    TICK_CURSOR
    "cursor FLAG;\nINSERT INTO flag (V) VALUES (:INT!V);\nclass 1;\ninterval 1;\ntrace_all;\n"
    "cursor C1;\nclass 1;\n"
    "if FLAG.V > 50;\nINSERT INTO hi (V, TAG) VALUES (:INT!V, :TAG^8);\ninterval 3600;\n"
    "else;\nINSERT INTO lo (TAG, V) VALUES (:TAG^8, :INT!V);\ninterval 1;\nendif;\n"
    "cursor D;\nINSERT INTO d (K, X) VALUES (:INT!K, :C1.TAG);\ninsert_select SELECT K FROM d;\n"
    "class 1;\ninterval 1;\nlimit 1;\n"
    "cursor G;\nINSERT INTO g (V, CMD) VALUES (:INT!V, :CMD^12);\nclass 1;\ninterval 1;\nlimit 1;\n"
    "decode CMD = 'hold' , 'hold next';\ndecode CMD = 'release' , 'release next';\n"
    "cursor H;\nINSERT INTO tags (V, TAG) VALUES (:INT!V, :TAG^8);\nclass 1;\ninterval 1;\nlimit 1;\n"
    "if G.V < 2;\ninsert_where TAG = 'hthen';\nelse;\ninsert_where TAG = 'helse';\nendif;\n"
    "cursor HALF;\nINSERT INTO tags (V, TAG) VALUES (:INT!V, :TAG^8);\nclass 1;\ninterval 1;\n"
    "limit 1;\nif 1 / 2;\ninsert_where TAG = 'halfthen';\nelse;\ninsert_where TAG = 'halfelse';\n"
    "endif;\n"
    "cursor ZERO;\nINSERT INTO tags (V, TAG) VALUES (:INT!V, :TAG^8);\nclass 1;\ninterval 1;\n"
    "limit 1;\nif 0 / 2;\ninsert_where TAG = 'zerothen';\nelse;\ninsert_where TAG = 'zeroelse';\n"
    "endif;\n"
    "cursor RW;\nINSERT INTO tags (V, TAG) VALUES (:INT!V, :TAG^8);\nclass 1;\ninterval 1;\n"
    "limit 1;\nif ROW(V, RA);\ninsert_where TAG = 'rwthen';\nelse;\ninsert_where TAG = 'rwelse';\n"
    "endif;\nend;\n";
const char kVersionsEvaluations[] =
    "eval HIGH;\ncursor C1;\ncolumn V;\noperator >=;\nvalue 90;\n"
    "eval DX;\ncursor D;\ncolumn K;\noperator >=;\nvalue 0;\n"
    "eval HX;\ncursor H;\ncolumn V;\noperator >=;\nvalue 0;\n"
    "eval HALFX;\ncursor HALF;\ncolumn V;\noperator >=;\nvalue 0;\n"
    "eval ZEROX;\ncursor ZERO;\ncolumn V;\noperator >=;\nvalue 0;\n"
    "eval RWX;\ncursor RW;\ncolumn V;\noperator >=;\nvalue 0;\nend;\n";
const char kVersionsSchema[] =
    "create table flag (v integer); insert into flag values (95);"
    "create table hi (v integer, tag varchar(8));"
    "insert into hi values (80, 'first'), (90, 'first'), (95, 'first');"
    "create table lo (v integer, tag varchar(8)); insert into lo values (97, 'other');"
    "create table d (k integer); insert into d values (1);"
    "create table g (v integer, cmd varchar(12)); insert into g values (1, 'hold');"
    "create table tags (v integer, tag varchar(8));"
    "insert into tags values (1, 'hthen'), (2, 'helse'), (3, 'halfthen'), (4, 'halfelse'),"
    "(5, 'zerothen'), (6, 'zeroelse'), (7, 'rwthen'), (8, 'rwelse');";
const RunFiles kVersionsRun{kProcesses, kVersionsCollection, kVersionsEvaluations,
                            kVersionsSchema};

// The evaluator. TXT's text column, AVGC's own AVG column and PLAIN without one are collected
// once; SF keeps its latest row, which the test changes; two evaluations mark TWO's row of 50.
const char kEvaluatorCollection[] =
    TICK_CURSOR
    "cursor TXT;\nINSERT INTO texts (T) VALUES (:T^4);\nclass 1;\ninterval 3600;\n"
    "cursor AVGC;\nINSERT INTO avgs (X, X) VALUES (:INT!X, :AVG!INT!X);\nclass 1;\ninterval 3600;\n"
    "cursor PLAIN;\nINSERT INTO plain (X, TAG) VALUES (:INT!X, :TAG^8);\nclass 1;\ninterval 3600;\n"
    "cursor SF;\nINSERT INTO sf (V, TAG) VALUES (:INT!V, :TAG^8);\nclass 1;\ninterval 1;\nlimit 1;\n"
    "cursor TWO;\nINSERT INTO two (N, TAG) VALUES (:INT!N, :TAG^8);\nclass 1;\ninterval 3600;\n"
    "end;\n";
const char kEvaluatorEvaluations[] =
    "eval TEXT;\ncursor TXT;\ncolumn T;\noperator >=;\nvalue 90;\n"
    "eval AVGCOL;\ncursor AVGC;\ncolumn AVG!X;\noperator >;\nvalue 15;\n"
    "eval AVGCALC;\ncursor PLAIN;\ncolumn AVG!X;\noperator >;\nvalue 15;\n"
    "eval FALSE;\ncursor SF;\ncolumn V;\noperator >=;\nvalue 90;\n"
    "eval LOW;\ncursor TWO;\ncolumn N;\noperator >;\nvalue 1;\n"
    "eval HIGH;\ncursor TWO;\ncolumn N;\noperator >;\nvalue 10;\nend;\n";
const char kEvaluatorSchema[] =
    "create table flag (v integer); insert into flag values (1);"
    "create table texts (t varchar(4)); insert into texts values ('100'), ('80'), ('95');"
    "create table avgs (x integer); insert into avgs values (10), (30), (30);"
    "create table plain (x integer, tag varchar(8));"
    "insert into plain values (10, 'p10'), (30, 'p30'), (30, 'p30b');"
    "create table sf (v integer, tag varchar(8)); insert into sf values (95, 'sfhigh');"
    "create table two (n integer, tag varchar(8)); insert into two values (5, 't5'), (50, 't50');";
const RunFiles kEvaluatorRun{kProcesses, kEvaluatorCollection, kEvaluatorEvaluations,
                             kEvaluatorSchema};

constexpr std::chrono::seconds kCycleBound{60};

// The text of a log line after its id, time and process.
std::string message_of(const std::string& line) {
  size_t close = line.find(')', line.find(')') + 1);
  return close == std::string::npos ? std::string() : line.substr(close + 1);
}

// A row the evaluator logged: the statement of the cursor's version, its columns in order.
struct LoggedRow {
  std::string statement;
  std::vector<std::pair<std::string, std::string>> columns;

  bool from(const std::string& table) const {
    return statement.rfind("INSERT INTO " + table + " ", 0) == 0;
  }
  // The value of the first column of that name, or "?".
  std::string operator[](const std::string& name) const {
    for (const auto& [n, v] : columns)
      if (n == name) return v;
    return "?";
  }
};

// A stretch of the log: one pass of the schedule loop (from one of TICK's messages to the next)
// or one turn of the evaluator.
struct Pass {
  std::vector<LoggedRow> rows;
  std::vector<std::string> lines;

  size_t count(const std::function<bool(const LoggedRow&)>& match) const {
    size_t n = 0;
    for (const LoggedRow& row : rows) n += match(row) ? 1 : 0;
    return n;
  }
};

bool is_tick(const std::string& line) {
  return line.rfind("CSL0010T", 0) == 0 && contains(line, "cursor TICK version");
}

// The log after `from`, pass by pass (lines before the first TICK message make a pass too).
// "CPR1890" lines give the statement of the rows after them; "CPR1895" lines name a column
// and end in its value, the first column opening a row.
std::vector<Pass> passes_of(const std::string& log, size_t from) {
  std::vector<Pass> passes(1);
  std::string statement;
  std::istringstream lines(log.substr(std::min(from, log.size())));
  for (std::string line; std::getline(lines, line);) {
    if (is_tick(line)) passes.emplace_back();
    Pass& pass = passes.back();
    pass.lines.push_back(line);
    if (line.rfind("CPR1890", 0) == 0) statement = message_of(line);
    if (line.rfind("CPR1895", 0) != 0) continue;
    std::string text = message_of(line);
    size_t name = text.find(",n=") + 3;
    size_t length = text.find(",l=", name);
    size_t value = text.find(':', text.find(",ll=", length));
    if (name < 3 || length == std::string::npos || value == std::string::npos) continue;
    if (text.rfind("#=1,", 0) == 0 || pass.rows.empty()) pass.rows.push_back({statement, {}});
    pass.rows.back().columns.emplace_back(text.substr(name, length - name), text.substr(value + 1));
  }
  return passes;
}

std::vector<LoggedRow> rows_of(const std::string& log, size_t from) {
  std::vector<LoggedRow> rows;
  for (const Pass& pass : passes_of(log, from)) rows.insert(rows.end(), pass.rows.begin(), pass.rows.end());
  return rows;
}

size_t lines_with(const std::string& log, const std::string& id, const std::string& text) {
  size_t count = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(id, 0) == 0 && contains(line, text)) ++count;
  return count;
}

std::function<bool(const LoggedRow&)> tagged(const std::string& column, const std::string& value) {
  return [=](const LoggedRow& row) { return row[column] == value; };
}

// A server of this process's own, so that its exchange is no other test's.
InstanceOptions own_server() {
  InstanceOptions options;
  options.server_id = jmb_test::unique_id("VR");
  return options;
}

class VersionsRunProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    odbc_test::use_private_drivers();
    db_path_ = jmb_test::scratch_dir() + "/versions.db";
    std::remove(db_path_.c_str());
    ASSERT_EQ(sqlite3_open(db_path_.c_str(), &db_), SQLITE_OK);
    // The collector reads the same file while the test changes it: a change waits for its read
    // to end instead of failing at once with "database is locked" on a loaded machine.
    sqlite3_busy_timeout(db_, 60000);
    // This process is the agent of the instance.
    jut::set_env("COLL_VERSION", "JSV");
    jut::set_env("COLL_SERVERID", instance_.options().server_id);
    jut::set_env("WAIT_TIMEOUT", "60");
    load_env_vars(&env_vars);
    env_vars.useshm = nullptr;
  }
  void TearDown() override {
    if (anchor_ != nullptr) JMBCOMM("term", anchor_);
    JMBCOMM("shut", nullptr);
    sqlite3_close(db_);
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
  }
  void Start(const RunFiles& files) {
    std::string own = instance_.home() + "/" + instance_.options().server_id + "_jsv";
    Instance::WriteFile(own + "proc.ctl", files.processes);
    Instance::WriteFile(own + "coll.ctl", files.collection);
    Instance::WriteFile(own + "eval.ctl", files.evaluations);
    Exec(files.schema);
    collector_ = instance_.StartConsole({{"ODBCSYSINI", std::getenv("ODBCSYSINI")},
                                         {"JSV_ODBC_DRIVER", "SQLite3"},
                                         {"JSV_ODBC_EXTRA", "Database=" + db_path_}});
    ASSERT_TRUE(collector_->WaitForText(instance_.message_file(), "Start collecting.",
                                        coll_test::kStartBound))
        << Log() << collector_->Stderr();
    JMBCOMM("initsm");
    anchor_ = static_cast<ipc_anchor*>(JMBCOMM("init"));
    ASSERT_NE(anchor_, nullptr);
  }
  // The status image of every cursor, by name.
  std::vector<std::pair<std::string, std::string>> CursorImages() {
    std::vector<std::pair<std::string, std::string>> images;
    auto* answer = static_cast<curs_list*>(JMBCOMM("get", anchor_, "C-STATUS"));
    EXPECT_NE(answer, nullptr) << anchor_->error_text;
    if (answer == nullptr || answer->lenrow != kImageSize) return images;
    for (int32_t i = 0; i < answer->numrow; ++i) {
      std::string image(row_at(answer, i), kImageSize);
      images.emplace_back(std::string(image.c_str() + 4), image);
    }
    return images;
  }
  std::string Log() const { return read_text_file(instance_.message_file()); }

  // Waits until the passes after `from` satisfy `done`; the log's size then, or npos.
  size_t WaitFor(size_t from, const std::string& what,
                 const std::function<bool(const std::vector<Pass>&)>& done) {
    auto until = std::chrono::steady_clock::now() + kCycleBound;
    while (std::chrono::steady_clock::now() < until && !collector_->exited()) {
      std::string log = Log();
      if (done(passes_of(log, from))) return log.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << "waited in vain for " << what << "\n" << Log();
    return std::string::npos;
  }
  // Until a row of that table and that value was logged after `from`.
  size_t WaitForRow(size_t from, const std::string& table, const std::string& column,
                    const std::string& value) {
    return WaitFor(from, table + " " + column + "=" + value, [&](const std::vector<Pass>& passes) {
      for (const Pass& pass : passes)
        if (pass.count([&](const LoggedRow& r) { return r.from(table) && r[column] == value; }))
          return true;
      return false;
    });
  }
  // Until `count` whole passes of the schedule loop began after `from`.
  size_t WaitForPasses(size_t from, size_t count) {
    return WaitFor(from, std::to_string(count) + " passes",
                   [&](const std::vector<Pass>& passes) { return passes.size() > count + 1; });
  }

  static constexpr int32_t kImageSize = 456;
  Instance instance_{own_server()};
  std::unique_ptr<coll_test::CollectorProcess> collector_;
  ipc_anchor* anchor_ = nullptr;
  sqlite3* db_ = nullptr;
  std::string db_path_;
};

// One line of the log that a run must hold, between two counts.
struct Expected {
  const char* id;
  const char* text;
  size_t at_least;
  size_t at_most;
};

void expect_lines(const std::string& log, const std::vector<Expected>& table) {
  for (const Expected& e : table) {
    size_t n = lines_with(log, e.id, e.text);
    EXPECT_GE(n, e.at_least) << e.id << " " << e.text << "\n" << log;
    EXPECT_LE(n, e.at_most) << e.id << " " << e.text;
  }
}

constexpr size_t kMany = 1000;

TEST_F(VersionsRunProgram, SwitchesWithTheOneRowCursorAndStaysEvaluated) {
  Start(kVersionsRun);
  // The first version: of 80, 90 and 95 the evaluator logs 90 and 95.
  size_t at = WaitForRow(0, "hi", "TAG", "first");
  ASSERT_NE(at, std::string::npos);
  std::vector<LoggedRow> first = rows_of(Log(), 0);
  std::vector<std::string> values;
  for (const LoggedRow& row : first)
    if (row.from("hi")) values.push_back(row["V"]);
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values[0], "90");
  EXPECT_EQ(values[1], "95");
  for (const std::string& v : values) EXPECT_NE(v, "80") << Log();

  // A new value of FLAG switches C1 to the other version, which the evaluator still evaluates,
  // and G's new value switches H, which G's decode holds: the hold stays with H.
  Exec("update hi set tag = 'reread'");
  Exec("update flag set v = 10");
  Exec("update g set v = 5, cmd = 'wait'");
  at = WaitForRow(at, "lo", "TAG", "other");
  ASSERT_NE(at, std::string::npos);
  size_t switched = WaitFor(0, "H's switch", [](const std::vector<Pass>& passes) {
    for (const Pass& pass : passes)
      for (const std::string& line : pass.lines)
        if (line.rfind("CSL0100T", 0) == 0 && contains(line, "Cursor H version changed"))
          return true;
    return false;
  });
  ASSERT_NE(switched, std::string::npos);
  ASSERT_NE(WaitForPasses(switched, 3), std::string::npos);
  // D's column follows C1's new version after the edits ran again.
  ASSERT_NE(WaitForRow(at, "d", "C1.TAG", "other"), std::string::npos);
  // The status images: H took the other version and keeps G's hold; a successful choice
  // stamps a version, a cursor without versions or whose condition never holds a result keeps
  // an empty stamp.
  const std::pair<const char*, bool> stamps[] = {
      {"TICK", false}, {"FLAG", false}, {"C1", true},   {"D", false},  {"G", false},
      {"H", true},     {"HALF", true},  {"ZERO", true}, {"RW", false},
  };
  auto images = CursorImages();
  for (const auto& [cursor, stamped] : stamps) {
    SCOPED_TRACE(cursor);
    auto image = std::find_if(images.begin(), images.end(),
                              [&](const auto& i) { return i.first == cursor; });
    ASSERT_NE(image, images.end());
    std::string stamp(image->second.c_str() + 424);
    if (stamped) {
      EXPECT_EQ(stamp.size(), 14u);
      EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
    } else {
      EXPECT_EQ(stamp, "");
    }
    if (std::string(cursor) != "H") continue;
    int16_t held_by_decode;
    std::memcpy(&held_by_decode, image->second.data() + 136, sizeof held_by_decode);
    EXPECT_EQ(image->second[132], 'Y');
    EXPECT_EQ(held_by_decode, 1);
  }

  // Back to the first version: the rows it collected before come back with it; G releases H.
  Exec("update flag set v = 95");
  Exec("update g set cmd = 'release'");
  size_t back = WaitForRow(at, "hi", "TAG", "first");
  ASSERT_NE(back, std::string::npos);
  ASSERT_NE(WaitForRow(at, "d", "C1.TAG", "first"), std::string::npos);
  size_t released = WaitForRow(switched, "tags", "TAG", "helse");
  ASSERT_NE(released, std::string::npos);

  std::string log = Log();
  for (const LoggedRow& row : rows_of(log, at)) {
    if (!row.from("hi")) continue;
    EXPECT_NE(row["TAG"], "reread") << log;
    EXPECT_NE(row["V"], "80") << log;
  }
  std::vector<Pass> passes = passes_of(log, 0);
  size_t held = 0;  // passes between H's switch and its release
  bool after_switch = false;
  for (const Pass& pass : passes) {
    for (const std::string& line : pass.lines)
      if (line.rfind("CSL0100T", 0) == 0 && contains(line, "Cursor H version changed"))
        after_switch = true;
    for (const LoggedRow& row : pass.rows) {
      // D reads whichever version of C1 is active, never another version's place in the row.
      if (row.from("d")) {
        EXPECT_TRUE(row["C1.TAG"] == "first" || row["C1.TAG"] == "other") << log;
      }
      // H is held before its first run; the constants choose once; RW's version never changes.
      for (const char* never : {"hthen", "halfelse", "zerothen", "rwelse"})
        EXPECT_NE(row["TAG"], never) << log;
    }
    if (after_switch && pass.count(tagged("TAG", "helse")) == 0) ++held;
    if (pass.count(tagged("TAG", "helse")) != 0) break;
  }
  EXPECT_GE(held, 3u) << log;
  for (const char* tag : {"halfthen", "zeroelse", "rwthen"}) {
    bool logged = false;
    for (const Pass& pass : passes) logged = logged || pass.count(tagged("TAG", tag)) != 0;
    EXPECT_TRUE(logged) << tag << "\n" << log;
  }
  expect_lines(log, {
      {"CSL0010T", "Can not determine cursor TICK version:         may be next time", 3, kMany},
      {"CSL0020T",
       "Invalid conditional expression result for           cursor RW: will try next time", 3,
       kMany},
      {"CSL0020T", "cursor C1:", 0, 0},
      {"CSL0030E", "", 0, 0},
      {"CSL0100T", "Cursor C1 version changed", 2, 2},
      {"CSL0100T", "Cursor H version changed", 1, 1},
      {"CSL0100T", "Cursor ZERO version changed", 1, 1},
      {"CSL0100T", "Cursor HALF version changed", 0, 0},
      {"CSL0100T", "Cursor RW version changed", 0, 0},
      {"CSL0110T", "There was cursor version change: redoing some edits", 3, 4},
  });
}

TEST_F(VersionsRunProgram, EvaluatorMarksLogsAndReportsTheRowThatTurnedFalse) {
  Start(kEvaluatorRun);
  size_t at = WaitForRow(0, "sf", "TAG", "sfhigh");
  ASSERT_NE(at, std::string::npos);
  // Satisfied in one turn and not in the next: with send_false the failing row is logged once.
  Exec("update sf set v = 70, tag = 'sflow'");
  size_t low = WaitForRow(at, "sf", "TAG", "sflow");
  ASSERT_NE(low, std::string::npos);
  ASSERT_NE(WaitForPasses(low, 3), std::string::npos);

  std::string log = Log();
  // The evaluator's turns: each begins with the row of TXT, the first cursor it logs.
  std::vector<Pass> turns;
  for (const LoggedRow& row : rows_of(log, 0)) {
    if (row.from("texts")) turns.emplace_back();
    if (!turns.empty()) turns.back().rows.push_back(row);
  }
  if (!turns.empty()) turns.pop_back();  // the last turn may not be written whole yet
  for (const Pass& turn : turns) {
    // ">=" 90 over the texts "100", "80" and "95": only "95" sorts after "90".
    EXPECT_EQ(turn.count([](const LoggedRow& r) { return r.from("texts"); }), 1u) << log;
    EXPECT_EQ(turn.count(tagged("T", "95")), 1u) << log;
    // AVG!X with the cursor's own AVG column: its closing row alone.
    std::vector<LoggedRow> averages;
    for (const LoggedRow& row : turn.rows)
      if (row.from("avgs")) averages.push_back(row);
    ASSERT_EQ(averages.size(), 1u) << log;
    ASSERT_EQ(averages[0].columns.size(), 2u) << log;
    EXPECT_EQ(averages[0].columns[1].second.substr(0, 2), "23") << log;
    // Without one the average of 10, 30 and 30 is computed and holds: every row is logged,
    // the closing row (the last row) too.
    EXPECT_EQ(turn.count(tagged("TAG", "p10")), 1u) << log;
    EXPECT_EQ(turn.count(tagged("TAG", "p30")), 1u) << log;
    EXPECT_EQ(turn.count(tagged("TAG", "p30b")), 2u) << log;
    // Both evaluations of TWO mark the row of 50: it is logged once.
    EXPECT_EQ(turn.count(tagged("TAG", "t50")), 1u) << log;
    EXPECT_EQ(turn.count(tagged("TAG", "t5")), 1u) << log;
  }
  EXPECT_GE(turns.size(), 4u) << log;
  size_t failing = 0;
  for (const Pass& turn : turns) failing += turn.count(tagged("TAG", "sflow"));
  EXPECT_EQ(failing, 1u) << log;
}

}  // namespace
