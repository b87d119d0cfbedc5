// The run of a cursor through the SQLite3 driver with what surrounds its fetch: loads into a
// virtual cursor of dictionary elements, iteration over a driver cursor, pre-cursors and the
// cursors a decode schedules, pruning and the connection check. The cursors come from small
// collection files passed through the whole edit pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "coll_decode.h"
#include "coll_edit.h"
#include "coll_fetch.h"
#include "coll_rows.h"
#include "coll_run.h"
#include "coll_seams.h"
#include "coll_schedule.h"
#include "coll_serve.h"
#include "coll_versions.h"
#include "ctl_support.h"
#include "dict_ctl.h"
#include "distrib.h"
#include "jmbcoll.h"
#include "jmbjsv.h"
#include "jmbutil.h"
#include "jut.h"
#include "row_block.h"
#include "rows_support.h"
#include "sqlite_support.h"
#include "unit_support.h"

namespace {

using coll_test::count_of;
using coll_test::LogMark;

// R and S receive the loads; their initial values are the loads' defaults.
const char kDict[] =
    "name R;\ntype CHAR(20);\ninitial 'none';\n"
    "name S;\ntype CHAR(3);\ninitial 'd';\nend;\n";
const char kVirtual[] = "cursor V;\nINSERT INTO v (R, S) VALUES (:R, :S);\nvirtual;\n";

class LoadRunTest : public coll_test::SqliteCollectorTest {
 protected:
  void SetUp() override {
    SetUpDatabase("loads.db");
    console_mode = 1;
    coll_detail::set_stop_throws(true);
    coll_detail::reset_stop();
    files_.Write("dict", kDict);
    ASSERT_EQ(parse_dict_ctl(), 0);
  }
  void TearDown() override {
    SqliteCollectorTest::TearDown();
    coll_detail::reset_stop();
    coll_detail::set_stop_throws(false);
    console_mode = 0;
    free_dict_entries();
  }
  // The collection file (with the virtual cursor V in front) through the whole edit pass.
  void Collection(const std::string& text) {
    files_.Write("coll", kVirtual + text + "end;\n");
    int result = 0;
    try {
      result = load_collection();
    } catch (const coll_detail::StopThrown& stopped) {
      result = stopped.code;
    }
    ASSERT_EQ(result, 0);
  }
  // The demand cursor D over table t, fresh for `stale` seconds, and the demand cursor SUM
  // whose pre-cursor it is.
  void DemandCursorAndItsUser(int stale) {
    Collection("cursor D;\nINSERT INTO d (id) VALUES (:id);\ninsert_select SELECT id FROM t;\n"
               "demand;\nstale " + std::to_string(stale) + ";\n"
               "cursor SUM;\nINSERT INTO sum (n) VALUES (:n);\ninsert_select SELECT 7 AS n;\n"
               "demand;\npre_cursor D;\n");
  }
  // A request of the cursor; whether it was answered.
  static bool Ask(curs* c) {
    row_block* block = get_cursor_rows(c);
    bool answered = block != nullptr;
    release_row_block(block);
    return answered;
  }
  static curs* Cursor(const char* name) {
    curs* c = find_cursor(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  // The value of V's column, without its blanks.
  static std::string Target(const char* column) {
    curs* v = find_cursor("V");
    for (const columns* col = v->column_list; col != nullptr; col = col->next) {
      if (std::strcmp(col->col_name, column) != 0) continue;
      std::string text(v->single_row->text + col->offset, static_cast<size_t>(col->col_length));
      size_t first = text.find_first_not_of(' ');
      if (first == std::string::npos) return "";
      return text.substr(first, text.find_last_not_of(' ') - first + 1);
    }
    ADD_FAILURE() << "no column " << column;
    return "";
  }
  // A column's value in every row of the cursor, in list order.
  static std::vector<std::string> Values(const curs* c, const char* column) {
    const columns* col = c->column_list;
    while (col != nullptr && std::strcmp(col->col_name, column) != 0) col = col->next;
    std::vector<std::string> out;
    if (col == nullptr) return out;
    for (const cursor_row* r = c->first_row; r != nullptr; r = r->next) {
      std::string text(r->text + col->offset, static_cast<size_t>(col->col_length));
      size_t first = text.find_first_not_of(' ');
      out.push_back(first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1));
    }
    return out;
  }

  coll_test::CtlFiles files_;
  coll_test::CursorListGuard guard_;
};

// One load over the rows of one run: the rows, the column type of x, the load and what V's
// column holds afterwards.
struct LoadCase {
  const char* name;
  const char* x_type;
  std::vector<std::string> rows;  // "(id, x, k)"
  const char* statements;         // the load, and whatever else the source cursor needs
  const char* target;             // V's column
  const char* expected;
  const char* log;                // a message id expected in the log, or null
};

const LoadCase kLoadCases[] = {
    {"AvgKeepsTheMostDecimalsCutNotRounded", "real", {"(1, 1.5, 'a')", "(2, 2, 'a')", "(3, 2.25, 'a')"},
     "load AVG!x -> V.R;\n", "R", "1.91", nullptr},
    {"WeightedAverageKeepsNoDecimalsOfWholeValues", "integer", {"(1, 10, 'a')", "(2, 20, 'a')", "(3, 30, 'a')"},
     "load WAVG!x -> V.R;\n", "R", "23", nullptr},
    {"TrendPrintsSixDecimals", "integer", {"(1, 10, 'a')", "(2, 20, 'a')", "(3, 30, 'a')"},
     "load TREND!x -> V.R;\n", "R", "1.166667", nullptr},
    {"CountIsTheRowsOfThisRun", "integer", {"(1, 1, 'a')", "(2, 2, 'a')", "(3, 3, 'a')", "(4, 4, 'a')"},
     "load COUNT!x -> V.R;\n", "R", "4", nullptr},
    {"SumSaturatesAtTheLargestValue", "bigint", {"(1, 9223372036854775807, 'a')", "(2, 5, 'a')"},
     "load SUM!x -> V.R;\n", "R", "9223372036854775807", nullptr},
    {"WhereCountCountsTheSatisfyingRows", "integer",
     {"(1, 1, 'a')", "(2, 2, 'b')", "(3, 3, 'a')", "(4, 4, 'a')"},
     "load COUNT x -> V.R where k = 'a';\n", "R", "3", nullptr},
    {"WhereAverageOverNoneIsZero", "integer", {"(1, 1, 'a')"},
     "load AVERAGE x -> V.R where k = 'z';\n", "R", "0.0", nullptr},
    {"WhereAverageHasTwoDecimals", "integer", {"(1, 10, 'a')", "(2, 20, 'a')", "(3, 25, 'a')"},
     "load AVERAGE x -> V.R where k = 'a';\n", "R", "18.33", nullptr},
    // A text equals the operand only whole, whichever row the driver gave last: none of
    // "s" or "slp" is "susp".
    {"WhereTextEqualsOnlyTheWholeValue", "integer",
     {"(1, 1, 'susp')", "(2, 2, 'slp')", "(3, 3, 's')"},
     "load COUNT x -> V.R where k = 'susp';\n", "R", "1", nullptr},
    {"WhereFirstSatisfyingRowIsMoved", "integer", {"(1, 7, 'a')", "(2, 8, 'b')", "(3, 9, 'b')"},
     "load x -> V.R where k = 'b';\n", "R", "8", nullptr},
    {"WhereResultLongerThanItsFieldKeepsTheRightmost", "integer", {"(1, 1000, 'a')", "(2, 2345, 'a')"},
     "load SUM x -> V.S where k = 'a';\n", "S", "345", "PLO3108W"},
    {"FromMaxTakesTheFirstOfEqualValues", "integer", {"(1, 1, 'B')", "(2, 2, 'C')", "(3, 3, 'C')"},
     "load id -> V.R from MAX k;\n", "R", "2", nullptr},
    {"FromMaxOccuranceTakesTheValueSeenFirst", "integer",
     {"(1, 1, 'B')", "(2, 2, 'C')", "(3, 3, 'B')", "(4, 4, 'C')"},
     "load id -> V.R FROM MAX_OCCURANCE k;\n", "R", "1", nullptr},
    {"WithoutFromTheLastRowIsMoved", "integer", {"(1, 1, 'a')", "(2, 2, 'b')"},
     "load k -> V.R;\n", "R", "b", nullptr},
    {"TextMaxComparesUnsignedBytes", "integer", {"(1, 1, 'b')", "(2, 2, '\xC3\xA9')", "(3, 3, 'a')"},
     "load MAX!k -> V.R;\n", "R", "\xC3\xA9", nullptr},
    // A NULL shown as "NULL" is passed over: nothing left to average, so the field is blank
    // rather than "nan".
    {"AvgOverNullsOnlyIsBlank", "integer", {"(1, NULL, 'a')", "(2, NULL, 'a')"},
     "decode x NULL 'NULL';\nload AVG!x -> V.R;\n", "R", "", nullptr},
    {"WavgOverNullsOnlyIsBlank", "integer", {"(1, NULL, 'a')"},
     "decode x NULL 'NULL';\nload WAVG!x -> V.R;\n", "R", "", nullptr},
    {"TrendOverValuesSummingToZeroIsBlank", "integer", {"(1, 0, 'a')", "(2, 0, 'a')"},
     "load TREND!x -> V.R;\n", "R", "", nullptr},
    {"NoRowsGiveTheDefault", "integer", {}, "load AVG!x -> V.R;\n", "R", "none", nullptr},
};

class LoadCaseTest : public LoadRunTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadCaseTest, TargetHoldsTheLoadsResult) {
  const LoadCase& t = GetParam();
  Exec(std::string("create table t(id integer, x ") + t.x_type + ", k varchar(4))");
  for (const std::string& row : t.rows) Exec("insert into t values " + row);
  Collection(std::string("cursor C;\nINSERT INTO c (id, x, k) VALUES (:id, :x, :k);\n"
                         "insert_select SELECT id, x, k FROM t ORDER BY id;\ndemand;\n") +
             t.statements);
  LogMark mark;
  ASSERT_EQ(run_with_pre_cursors(Cursor("C"), 0), 0) << mark.Text();
  EXPECT_EQ(Target(t.target), t.expected) << mark.Text();
  if (t.log != nullptr) {
    EXPECT_EQ(count_of(mark.Text(), t.log), 1) << mark.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Loads, LoadCaseTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Iteration: D drives E, whose statement reads D's last row.
const char kIteration[] =
    "cursor D;\nINSERT INTO d (n) VALUES (:n);\ninsert_select SELECT n FROM d ORDER BY n;\n"
    "demand;\n"
    "cursor E;\nINSERT INTO e (n, m) VALUES (:n, :m);\n"
    "insert_select SELECT n, m FROM e WHERE n = ![D.n ORDER BY m;\n"
    "iterate D;\nempty;\ndemand;\nload COUNT!m -> V.R;\n";

TEST_F(LoadRunTest, EmptyCursorIteratingThreeDriverRowsHoldsThemAllInOneNewSample) {
  Exec("create table d(n integer)");
  Exec("insert into d values (1), (2), (3)");
  Exec("create table e(n integer, m integer)");
  Exec("insert into e values (1, 10), (1, 11), (2, 20), (2, 21), (3, 30), (3, 31)");
  Collection(kIteration);
  curs* d = Cursor("D");
  curs* e = Cursor("E");
  ASSERT_EQ(run_with_pre_cursors(d, 0), 0);
  cursor_row* driver_last = d->last_row;
  for (int run = 0; run < 2; ++run) {
    int32_t sample = e->cur_sample;
    LogMark mark;
    ASSERT_EQ(run_with_pre_cursors(e, 0), 0) << mark.Text();
    EXPECT_EQ(Values(e, "m"), (std::vector<std::string>{"10", "11", "20", "21", "30", "31"}))
        << "run " << run << "\n" << mark.Text();
    std::vector<int32_t> numbers;
    for (const cursor_row* r = e->first_row; r != nullptr; r = r->next) {
      numbers.push_back(r->row_no);
      EXPECT_EQ(r->sample, sample + 1);
    }
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(e->cur_sample, sample + 1);
    EXPECT_EQ(d->last_row, driver_last) << "the driver's last row is restored";
    EXPECT_EQ(Target("R"), "6");
  }
}

time_t g_wall = 0;
time_t wall_clock() { return g_wall; }

// A minute between two runs is 60 seconds, whether the local clock stepped forward or back an
// hour meanwhile (central European time, 2026), for a fetch and for an iteration alike.
TEST_F(LoadRunTest, RunDistancesAreRealSecondsAcrossClockChanges) {
  coll_test::ZoneClock zone("CET-1CEST,M3.5.0,M10.5.0/3", wall_clock);
  Exec("create table d(n integer)");
  Exec("insert into d values (1), (2)");
  Exec("create table e(n integer, m integer)");
  Exec("insert into e values (1, 10), (2, 20)");
  Collection(kIteration);
  const time_t changes[] = {1774746000, 1792890000};  // 2026-03-29 and 2026-10-25, 01:00 UTC
  for (time_t change : changes) {
    SCOPED_TRACE(change);
    for (time_t at : {change - 30, change + 30}) {
      g_wall = at;
      ASSERT_EQ(run_with_pre_cursors(Cursor("D"), 0), 0);
      ASSERT_EQ(run_with_pre_cursors(Cursor("E"), 0), 0);
    }
    EXPECT_EQ(Cursor("D")->run_distance, 60);
    EXPECT_EQ(Cursor("E")->run_distance, 60);
    EXPECT_EQ(Cursor("E")->run_elapsed, 0);
  }
}

int64_t g_steady = 0;
int64_t steady_clock() { return g_steady; }

// The distance between two runs is the time that passed on the steady clock, in seconds
// rounded, and never 0 once both ran: two runs within one second, 10 ms apart, at a second's
// edge, in one millisecond; a step of the system clock moves it not. For a fetch and for an
// iteration alike.
TEST_F(LoadRunTest, RunDistancesAreTheSteadyClocksAndNeverZero) {
  coll_test::ZoneClock zone("UTC0", wall_clock);
  coll_test::SteadyClockSeam steady(steady_clock);
  Exec("create table d(n integer)");
  Exec("insert into d values (1), (2)");
  Exec("create table e(n integer, m integer)");
  Exec("insert into e values (1, 10), (2, 20)");
  Collection(kIteration);
  const struct {
    const char* what;
    time_t wall;      // seconds on the system clock since the run before
    int64_t steady;   // milliseconds on the steady clock
    int32_t distance;
  } runs[] = {
      {"within one second", 0, 400, 1},
      {"10 ms apart", 0, 10, 1},
      {"10 ms apart across a second's edge", 1, 10, 1},
      {"a second to the millisecond", 1, 1000, 1},
      {"1.6 seconds", 2, 1600, 2},
      {"in the same millisecond", 0, 0, 1},
      {"a minute while the clock was set an hour on", 3660, 60000, 60},
      {"a minute while the clock was set back", -3540, 59600, 60},
  };
  g_wall = 1792890000;
  g_steady = 3456000000;  // 40 days since the machine started: past 32 bits
  ASSERT_EQ(run_with_pre_cursors(Cursor("D"), 0), 0);
  ASSERT_EQ(run_with_pre_cursors(Cursor("E"), 0), 0);
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    g_wall += run.wall;
    g_steady += run.steady;
    ASSERT_EQ(run_with_pre_cursors(Cursor("D"), 0), 0);
    ASSERT_EQ(run_with_pre_cursors(Cursor("E"), 0), 0);
    EXPECT_EQ(Cursor("D")->run_distance, run.distance);
    EXPECT_EQ(Cursor("E")->run_distance, run.distance);
  }
}

// A demand cursor's rows are fresh for its stale time as the steady clock counts it, made
// fresh by its own request or as another's pre-cursor alike: a wall clock set back an hour (a
// host's clock corrected) keeps them fresh no longer, one set on an hour makes them stale no
// sooner. The cursor's record still shows the end of its freshness in the wall clock's time.
TEST_F(LoadRunTest, DemandRowsAreFreshForTheirStaleTimeOnTheSteadyClock) {
  coll_test::ZoneClock zone("UTC0", wall_clock);
  coll_test::SteadyClockSeam steady(steady_clock);
  Exec("create table t(id integer)");
  Exec("insert into t values (1)");
  DemandCursorAndItsUser(300);
  curs* d = Cursor("D");
  const struct {
    const char* what;
    bool as_pre_cursor;  // made fresh as SUM's pre-cursor, else by its own request
    time_t wall;         // seconds the wall clock moved until D is asked again
    int64_t steady;      // milliseconds that passed meanwhile
    bool runs;           // D's rows are stale then
  } cases[] = {
      {"set back an hour, the stale time passed", false, 301 - 3600, 301000, true},
      {"set back an hour, the stale time not passed", false, 299 - 3600, 299000, false},
      {"set on an hour, ten seconds passed", false, 3600 + 10, 10000, false},
      {"as a pre-cursor, set back an hour, the stale time passed", true, 301 - 3600, 301000, true},
      {"as a pre-cursor, set on an hour, ten seconds passed", true, 3600 + 10, 10000, false},
  };
  g_wall = 1792890000;
  g_steady = 3456000000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_wall += 1000;
    g_steady += 1000000;
    d->stale_until = 0;  // stale: the next request runs it
    ASSERT_TRUE(Ask(c.as_pre_cursor ? Cursor("SUM") : d));
    char stamp[15];
    EXPECT_EQ(d->stale_until, schedule_now(stamp) + 300) << "the wall clock's time in the record";
    const int32_t sample = d->cur_sample;
    g_wall += c.wall;
    g_steady += c.steady;
    ASSERT_TRUE(Ask(d));
    EXPECT_EQ(d->cur_sample != sample, c.runs);
  }
}

// The last driver row finds nothing: the loads still count the whole iteration instead of
// falling back to their defaults.
TEST_F(LoadRunTest, IterationLoadsCountEveryDriverRowNotTheLastFetch) {
  Exec("create table d(n integer)");
  Exec("insert into d values (1), (2), (3)");
  Exec("create table e(n integer, m integer)");
  Exec("insert into e values (1, 10), (1, 11), (2, 20), (2, 21)");
  Collection(kIteration);
  ASSERT_EQ(run_with_pre_cursors(Cursor("D"), 0), 0);
  ASSERT_EQ(run_with_pre_cursors(Cursor("E"), 0), 0);
  EXPECT_EQ(Values(Cursor("E"), "m").size(), 4u);
  EXPECT_EQ(Target("R"), "4");
}

TEST_F(LoadRunTest, IterateWhereSkipsDriverRowsAndAFailingFetchStopsTheIteration) {
  Exec("create table d(n integer)");
  Exec("insert into d values (1), (2), (3)");
  Exec("create table e(n integer, m integer)");
  Exec("insert into e values (1, 10), (2, 20), (3, 30)");
  Collection(std::string(kIteration) + "iterate_where n ~= 2;\n");
  ASSERT_EQ(run_with_pre_cursors(Cursor("D"), 0), 0);
  curs* e = Cursor("E");
  ASSERT_EQ(run_with_pre_cursors(e, 0), 0);
  EXPECT_EQ(Values(e, "m"), (std::vector<std::string>{"10", "30"}));

  Exec("alter table e rename to gone");
  LogMark mark;
  EXPECT_EQ(run_with_pre_cursors(e, 0), FETCH_STATEMENT_FAILED);
  EXPECT_EQ(count_of(mark.Text(), "Iteration broken for cursor D, cursor E rc= 3"), 1) << mark.Text();
  EXPECT_EQ(e->row_count, 0);
}

// The users of N's in_list KS: C's decode and its loads' where and E's iterate_where test the
// names of t (1 ZIP, 2 abc) against it, and Q's statement merges it.
const char kInListUsers[] =
    "cursor C;\nINSERT INTO c (id, k, d) VALUES (:id, :k, :d);\n"
    "insert_select SELECT id, k, k AS d FROM t ORDER BY id;\nempty;\ndemand;\n"
    "decode d in N.KS , 'in';\nload COUNT id -> V.R where k in N.KS;\n"
    "load id -> V.S where k in N.KS;\n"
    "cursor E;\nINSERT INTO e (id) VALUES (:id);\ninsert_select SELECT ![C.id AS id;\n"
    "iterate C;\niterate_where k in N.KS;\nempty;\ndemand;\n"
    "cursor Q;\nINSERT INTO q (id) VALUES (:id);\n"
    "insert_select SELECT id FROM t WHERE k IN [N.KS ORDER BY id;\nempty;\ndemand;\n";

// N's in_list lists the names it collected: a list without rows holds no value, not even the
// one its placeholder text spells, and a list whose one value is that word is no placeholder.
TEST_F(LoadRunTest, InListHoldsTheValuesOfItsRowsAndNoneWithoutRows) {
  Exec("create table n(k varchar(4))");
  Exec("create table t(id integer, k varchar(4))");
  Exec("insert into t values (1, 'ZIP'), (2, 'abc')");
  Collection(
      std::string("cursor N;\nINSERT INTO n (k) VALUES (:k);\ninsert_select SELECT k FROM n;\n"
                  "empty;\ndemand;\nin_list k using KS;\n") +
      kInListUsers);
  struct Case {
    const char* listed;  // N's rows
    std::vector<std::string> decoded;  // C's d
    const char* counted;  // V.R
    std::vector<std::string> iterated;  // E's ids, and Q's when the list has rows
  };
  const Case cases[] = {
      {"('ZIP')", {"in", "abc"}, "1", {"1"}},
      {nullptr, {"ZIP", "abc"}, "0", {}},
      {"('abc'), ('x')", {"ZIP", "in"}, "1", {"2"}},
      {nullptr, {"ZIP", "abc"}, "0", {}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.listed != nullptr ? t.listed : "no rows");
    Exec("delete from n");
    if (t.listed != nullptr) Exec(std::string("insert into n values ") + t.listed);
    LogMark mark;
    for (const char* name : {"N", "C", "E", "Q"})
      ASSERT_EQ(run_with_pre_cursors(Cursor(name), 0), 0) << name << "\n" << mark.Text();
    EXPECT_EQ(Values(Cursor("C"), "d"), t.decoded);
    EXPECT_EQ(Target("R"), t.counted);
    EXPECT_EQ(Values(Cursor("E"), "id"), t.iterated);
    if (t.listed != nullptr) {
      EXPECT_EQ(Values(Cursor("Q"), "id"), t.iterated);
      EXPECT_EQ(count_of(mark.Text(), "CMG3215W"), 0) << mark.Text();
      EXPECT_NE(Cursor("Q")->hold, 'Y');
    }
  }
}

// Each version of N declares its own in_list KS: what the list's users find is the list of the
// version that is active, across every switch, not the one that was active at their first use.
TEST_F(LoadRunTest, InListUsersFollowTheActiveVersionOfTheListsCursor) {
  Exec("create table mode(v integer)");
  Exec("insert into mode values (2)");
  Exec("create table t(id integer, k varchar(4))");
  Exec("insert into t values (1, 'ZIP'), (2, 'abc')");
  Collection(std::string("cursor S;\nINSERT INTO s (v) VALUES (:v);\n"
                         "insert_select SELECT v FROM mode;\ndemand;\n"
                         "cursor N;\nINSERT INTO n (k) VALUES (:k);\nif S.v > 1;\n"
                         "insert_select SELECT 'abc' AS k;\nin_list k using KS;\nelse;\n"
                         "insert_select SELECT 'ZIP' AS k;\nin_list k using KS;\nendif;\n"
                         "empty;\ndemand;\n") +
             kInListUsers);
  struct Case {
    int mode;
    std::vector<std::string> decoded;  // C's d
    std::vector<std::string> found;    // E's and Q's ids
  };
  const Case cases[] = {
      {2, {"ZIP", "in"}, {"2"}},
      {1, {"in", "abc"}, {"1"}},
      {2, {"ZIP", "in"}, {"2"}},
      {1, {"in", "abc"}, {"1"}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE("mode " + std::to_string(t.mode));
    Exec("update mode set v = " + std::to_string(t.mode));
    LogMark mark;
    ASSERT_EQ(run_with_pre_cursors(Cursor("S"), 0), 0) << mark.Text();
    ASSERT_EQ(select_cursor_versions("20261214101010"), 0) << mark.Text();
    // Q's first merge, before N ever ran, holds it (CMG3215W): its hold lifts for the next run.
    Cursor("Q")->hold = 'N';
    for (const char* name : {"N", "C", "E", "Q"})
      ASSERT_EQ(run_with_pre_cursors(Cursor(name), 0), 0) << name << "\n" << mark.Text();
    EXPECT_EQ(Values(Cursor("C"), "d"), t.decoded);
    EXPECT_EQ(Target("S"), t.found.front());
    EXPECT_EQ(Values(Cursor("E"), "id"), t.found);
    EXPECT_EQ(Values(Cursor("Q"), "id"), t.found) << mark.Text();
  }
  del_cur();
}

// The versions of N lay out their rows apart (the other one has no column a): a statement that
// merges N's column k reads it where the active version keeps it, after every switch.
TEST_F(LoadRunTest, StatementMergesTheColumnOfTheActiveVersionOfItsCursor) {
  Exec("create table mode(v integer)");
  Exec("insert into mode values (2)");
  Exec("create table t(id integer, k varchar(4))");
  Exec("insert into t values (1, 'ZIP'), (2, 'abc')");
  Collection(
      "cursor S;\nINSERT INTO s (v) VALUES (:v);\ninsert_select SELECT v FROM mode;\ndemand;\n"
      "cursor N;\nif S.v > 1;\nINSERT INTO n (a, k) VALUES (:a, :k);\n"
      "insert_select SELECT 'abcdefghij' AS a, 'abc' AS k;\nelse;\n"
      "INSERT INTO n (k) VALUES (:k);\ninsert_select SELECT 'ZIP' AS k;\nendif;\n"
      "empty;\ndemand;\n"
      "cursor Q;\nINSERT INTO q (id) VALUES (:id);\n"
      "insert_select SELECT id FROM t WHERE k = [N.k ORDER BY id;\nempty;\ndemand;\n");
  for (int mode : {2, 1, 2, 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Exec("update mode set v = " + std::to_string(mode));
    LogMark mark;
    ASSERT_EQ(run_with_pre_cursors(Cursor("S"), 0), 0) << mark.Text();
    ASSERT_EQ(select_cursor_versions("20261214101010"), 0) << mark.Text();
    for (const char* name : {"N", "Q"})
      ASSERT_EQ(run_with_pre_cursors(Cursor(name), 0), 0) << name << "\n" << mark.Text();
    EXPECT_EQ(Values(Cursor("Q"), "id"), std::vector<std::string>{mode > 1 ? "2" : "1"})
        << mark.Text();
  }
  del_cur();
}

// S runs first as M's pre-cursor; its decode schedules X for the rows whose k is x, and X
// reads the row that triggered it as S's last row; M then sees S's real last row again.
std::string scheduling(const std::string& x_table) {
  return "cursor S;\nINSERT INTO s (id, k) VALUES (:id, :k);\n"
         "insert_select SELECT id, k FROM t ORDER BY id;\ndemand;\ndecode k = 'x' run X;\n"
         "cursor X;\nINSERT INTO x (id) VALUES (:id);\n"
         "insert_select SELECT id * 10 AS id FROM " + x_table + " WHERE id = ![S.id ;\ndemand;\n"
         "cursor M;\nINSERT INTO m (id) VALUES (:id);\n"
         "insert_select SELECT id FROM t WHERE id = ![S.id ;\ndemand;\npre_cursor S;\n";
}

TEST_F(LoadRunTest, ScheduledCursorRunsOncePerTriggeringRowWithThatRowAsLast) {
  Exec("create table t(id integer, k varchar(4))");
  Exec("insert into t values (1, 'a'), (2, 'x'), (3, 'x')");
  Collection(scheduling("t"));
  ASSERT_EQ(run_with_pre_cursors(Cursor("M"), 0), 0);
  EXPECT_EQ(Values(Cursor("X"), "id"), (std::vector<std::string>{"20", "30"}));
  EXPECT_EQ(Values(Cursor("M"), "id"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(Cursor("S")->last_row->next, nullptr);
  EXPECT_EQ(Cursor("S")->scheduled, nullptr) << "the list is used up";
}

TEST_F(LoadRunTest, FailingScheduledCursorDropsTheRestAndStopsTheRun) {
  Exec("create table t(id integer, k varchar(4))");
  Exec("insert into t values (1, 'x'), (2, 'x'), (3, 'x')");
  Collection(scheduling("no_such_table"));
  LogMark mark;
  EXPECT_EQ(run_with_pre_cursors(Cursor("M"), 0), FETCH_STATEMENT_FAILED);
  std::string log = mark.Text();
  EXPECT_EQ(count_of(log, "CFE3195W"), 1) << log;
  EXPECT_EQ(count_of(log, "Post cursor failed, breaking the chain"), 1) << log;
  EXPECT_EQ(count_of(log, "QPP0204E"), 1) << "X ran once, for row 1 only\n" << log;
  EXPECT_EQ(Cursor("M")->row_count, 0) << "M is not run after its pre-cursor failed";
  EXPECT_EQ(Cursor("S")->scheduled, nullptr);
}

// A detail cursor A whose loads count its rows, B whose statement reads A's last row (A runs first),
// and C that reads B: run for another cursor, A replaces its rows as its own run does, and a
// pre-cursor's own pre-cursors run before it, so that what it reads has rows.
const char kPreCursors[] =
    "cursor A;\nINSERT INTO a (id) VALUES (:id);\ninsert_select SELECT id FROM t ORDER BY id;\n"
    "demand;\nlimit 100;\nload COUNT!id -> V.R;\n"
    "cursor B;\nINSERT INTO b (n) VALUES (:n);\ninsert_select SELECT ![A.id AS n;\ndemand;\n"
    "pre_cursor A;\n"
    "cursor C;\nINSERT INTO c (n) VALUES (:B.n);\nno_sql;\ndemand;\npre_cursor B;\n"
    "cursor D;\nINSERT INTO d (id) VALUES (:id);\ninsert_select SELECT id FROM t;\ndemand;\n"
    "pre_cursor E;\n"
    "cursor E;\nINSERT INTO e (id) VALUES (:id);\ninsert_select SELECT id FROM t;\ndemand;\n"
    "pre_cursor D;\n";

TEST_F(LoadRunTest, PreCursorsReplaceTheirRowsAndRunTheirOwnPreCursorsFirst) {
  Exec("create table t(id integer)");
  Exec("insert into t values (1), (2), (3)");
  Collection(kPreCursors);
  const std::vector<std::string> ids = {"1", "2", "3"};
  // C first, after a start: B's pre-cursor A runs before B.
  LogMark mark;
  ASSERT_EQ(run_with_pre_cursors(Cursor("C"), 0), 0) << mark.Text();
  EXPECT_EQ(Values(Cursor("C"), "B.n"), (std::vector<std::string>{"3"})) << mark.Text();
  EXPECT_EQ(Values(Cursor("A"), "id"), ids);
  // A alone, then B twice: A holds one run's rows and the count says so.
  ASSERT_EQ(run_with_pre_cursors(Cursor("A"), 0), 0);
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(run_with_pre_cursors(Cursor("B"), 0), 0);
    EXPECT_EQ(Values(Cursor("A"), "id"), ids) << "run " << run;
    EXPECT_EQ(Target("R"), "3") << "run " << run;
  }
  // Two cursors that name each other as pre-cursors: each runs once.
  ASSERT_EQ(run_with_pre_cursors(Cursor("D"), 0), 0);
  EXPECT_EQ(Values(Cursor("E"), "id"), ids);
  EXPECT_EQ(Values(Cursor("D"), "id"), ids);
}

// X's version follows S's row; asked for by a request before any cycle has chosen versions, X
// still runs the version that S's first row, read as its pre-cursor, chooses.
TEST_F(LoadRunTest, ConditionalCursorChoosesItsVersionOnceItsPreCursorsRan) {
  Collection("cursor S;\nINSERT INTO s (ver) VALUES (:ver);\ninsert_select SELECT 13 AS ver;\n"
             "demand;\n"
             "cursor X;\nINSERT INTO x (src) VALUES (:src);\nif S.ver > 13;\n"
             "insert_select SELECT 'new' AS src;\nelse;\ninsert_select SELECT 'old' AS src;\n"
             "endif;\ndemand;\npre_cursor S;\n");
  LogMark mark;
  ASSERT_EQ(run_with_pre_cursors(Cursor("X"), 1), 0) << mark.Text();
  EXPECT_EQ(Values(Cursor("X"), "src"), (std::vector<std::string>{"old"})) << mark.Text();
}

// A conditional cursor whose version turns between runs: S reads the mode, and the version
// of the conditional cursor follows it. Asked for by requests and switched by the cycles in
// between, the answer holds the rows of the one run that made it, never the rows its version
// held when a cycle switched it out. The conditional cursor is either the one asked for (with
// a stale time) or a pre-cursor of the one asked for.
const char kTurningSource[] =
    "cursor S;\nINSERT INTO s (v) VALUES (:v);\ninsert_select SELECT v FROM mode;\ndemand;\n"
    "cursor X;\nINSERT INTO x (src) VALUES (:src);\nif S.v > 1;\n"
    "insert_select SELECT 'new' AS src;\nelse;\ninsert_select SELECT 'old' AS src;\n";
const char kAgedCopy[] = "cursor A;\nINSERT INTO a (src) VALUES (:src);\n";
const char kAskedAfterX[] =
    "cursor Y;\nINSERT INTO y (src) VALUES (:X.src);\nno_sql;\ndemand;\npre_cursor X;\n";

TEST_F(LoadRunTest, AVersionChosenForARequestBringsBackNoRowsOfItsEarlierRuns) {
  struct Case {
    const char* name;
    const char* old_only;  // what the version for mode 1 alone adds
    const char* extra;     // what the collection adds to X and after it
    bool pre;              // asked for is Y, whose pre-cursor X is
    int mode;              // what S reads at the requests (a cycle in between reads the other)
  };
  const Case cases[] = {
      {"AskedCursorWithAStaleTime", "", "stale 60;\n", false, 2},
      {"PreCursorOfTheAskedOne", "", "", true, 2},
      // An aged cursor's rows are not emptied for a request; the version the cycle chose never
      // ran and has none. The rows the requests' version aged into its copy are shared with
      // it, and must outlive the switch back to that version.
      {"AgedCursorWhoseOtherVersionNeverRan", "", "stale 60;\nage_to A;\n", false, 1},
      // The version in the slot before the switch keeps its rows (aged, or "once" as a
      // pre-cursor) while the one chosen renews them: whether the rows are emptied again is the
      // chosen version's to say. A version without an age_to replaces its rows also while the
      // other one names one.
      {"FromAnAgedVersionToOneThatRenews", "age_to A;\n", "stale 60;\n", false, 2},
      {"FromAOnceVersionToOneThatRenews", "once;\n", "", true, 2},
      // The chosen version keeps the row it has: "once" run as a pre-cursor.
      {"FromAVersionThatRenewsToAOnceOne", "once;\n", "", true, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Exec("drop table if exists mode");
    Exec("create table mode(v integer)");
    Exec("insert into mode values (" + std::to_string(k.mode) + ")");
    Collection(std::string(kTurningSource) + k.old_only + "endif;\ndemand;\npre_cursor S;\n" +
               k.extra + (k.pre ? kAskedAfterX : "") +
               (std::strstr(k.extra, "age_to") || std::strstr(k.old_only, "age_to") ? kAgedCopy
                                                                                   : ""));
    curs* asked = Cursor(k.pre ? "Y" : "X");
    auto request = [&] {
      asked->stale_until = 0;  // its stale time has passed
      LogMark mark;
      row_block* block = get_cursor_rows(asked);
      EXPECT_NE(block, nullptr) << mark.Text();
      release_row_block(block);
      return Values(Cursor("X"), "src");
    };
    const std::vector<std::string> one_run = {k.mode > 1 ? "new" : "old"};
    // The first request runs the version that S's row chooses, and so does the next one.
    EXPECT_EQ(request(), one_run);
    EXPECT_EQ(request(), one_run) << "asked again before any switch";
    // A cycle after S read the other mode switches X out; its rows stay with its version.
    Exec("update mode set v = " + std::to_string(3 - k.mode));
    ASSERT_EQ(run_with_pre_cursors(Cursor("S"), 0), 0);
    ASSERT_EQ(select_cursor_versions("20261214101010"), 0);
    // The next request's pre-cursor turns the condition back: one run's rows, not two.
    Exec("update mode set v = " + std::to_string(k.mode));
    EXPECT_EQ(request(), one_run);
    del_cur();
  }
}

// Three versions, of which only the first ages, switched back and forth by cycles while two
// requests share the conditional cursor as their pre-cursor: every request finds the one run's
// row of the version the mode chooses, and the rows the aging version handed to its target stay
// whole through every switch, also one back to it from a version that names no age_to, and
// through their release.
TEST_F(LoadRunTest, ThreeVersionsSwitchedBetweenTwoRequestsKeepOneRunsRows) {
  Exec("create table mode(v integer)");
  Exec("insert into mode values (2)");
  Collection("cursor S;\nINSERT INTO s (v) VALUES (:v);\ninsert_select SELECT v FROM mode;\n"
             "demand;\n"
             "cursor X;\nINSERT INTO x (src) VALUES (:src);\nif S.v > 2;\n"
             "insert_select SELECT 'c' AS src;\nelse;\nif S.v > 1;\n"
             "insert_select SELECT 'b' AS src;\nelse;\ninsert_select SELECT 'a' AS src;\n"
             "age_to A;\nendif;\nendif;\ndemand;\npre_cursor S;\n"
             "cursor Y;\nINSERT INTO y (src) VALUES (:X.src);\nno_sql;\ndemand;\npre_cursor X;\n"
             "cursor Z;\nINSERT INTO z (src) VALUES (:X.src);\nno_sql;\ndemand;\npre_cursor X;\n"
             "cursor A;\nINSERT INTO a (src) VALUES (:src);\n");
  const char* const letters = "abc";
  const int modes[] = {2, 3, 1, 2, 1, 3};
  for (size_t step = 0; step < std::size(modes); ++step) {
    const int mode = modes[step];
    SCOPED_TRACE("step " + std::to_string(step) + ", mode " + std::to_string(mode));
    const std::vector<std::string> one_run = {std::string(1, letters[mode - 1])};
    for (const char* asked : {"Y", "Z"}) {
      curs* c = Cursor(asked);
      c->stale_until = 0;
      LogMark mark;
      row_block* block = get_cursor_rows(c);
      EXPECT_NE(block, nullptr) << asked << mark.Text();
      release_row_block(block);
      EXPECT_EQ(Values(Cursor("X"), "src"), one_run) << asked;
    }
    if (step + 1 == std::size(modes)) break;
    Exec("update mode set v = " + std::to_string(modes[step + 1]));
    ASSERT_EQ(run_with_pre_cursors(Cursor("S"), 0), 0);
    ASSERT_EQ(select_cursor_versions("20261214101010"), 0);
  }
  EXPECT_EQ(Values(Cursor("A"), "src"), (std::vector<std::string>{"a"}));
  del_cur();
}

// A cursor with an age_to target hands the rows of its first run to its aged copy, whether or
// not it has conditional versions: the version it starts with ages as any other.
TEST_F(LoadRunTest, AnAgedCursorHandsItsFirstRowsToItsCopyWithVersionsAsWithout) {
  struct Case {
    const char* name;
    const char* statement;  // X's statement, or its versions
  };
  const Case cases[] = {
      {"WithoutVersions", "insert_select SELECT 'new' AS src;\n"},
      {"WithVersions", "if S.v > 1;\ninsert_select SELECT 'new' AS src;\nelse;\n"
                       "insert_select SELECT 'old' AS src;\nendif;\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Exec("drop table if exists mode");
    Exec("create table mode(v integer)");
    Exec("insert into mode values (2)");
    Collection(std::string("cursor S;\nINSERT INTO s (v) VALUES (:v);\n"
                           "insert_select SELECT v FROM mode;\ndemand;\n"
                           "cursor X;\nINSERT INTO x (src) VALUES (:src);\n") +
               k.statement + "pre_cursor S;\nage_to A;\n"
               "cursor A;\nINSERT INTO a (src) VALUES (:src);\n");
    LogMark mark;
    ASSERT_EQ(run_with_pre_cursors(Cursor("X"), 0), 0) << mark.Text();
    EXPECT_EQ(Values(Cursor("X"), "src"), (std::vector<std::string>{"new"}));
    EXPECT_EQ(Values(Cursor("A"), "src"), (std::vector<std::string>{"new"})) << mark.Text();
    del_cur();
  }
}

// An aged copy is never run: asked for, it answers the rows aged into it, which after the
// first aging are the very rows its cursor still holds. Neither loses them.
TEST_F(LoadRunTest, AnAgedCopyAskedForKeepsTheRowsItSharesWithItsCursor) {
  Collection("cursor X;\nINSERT INTO x (src) VALUES (:src);\ninsert_select SELECT 'new' AS src;\n"
             "age_to A;\ncursor A;\nINSERT INTO a (src) VALUES (:src);\n");
  ASSERT_EQ(run_with_pre_cursors(Cursor("X"), 0), 0);
  ASSERT_EQ(Values(Cursor("A"), "src"), (std::vector<std::string>{"new"}));
  LogMark mark;
  row_block* block = get_cursor_rows(Cursor("A"));
  EXPECT_NE(block, nullptr) << mark.Text();
  release_row_block(block);
  EXPECT_EQ(Values(Cursor("A"), "src"), (std::vector<std::string>{"new"}));
  EXPECT_EQ(Values(Cursor("X"), "src"), (std::vector<std::string>{"new"}));
  // The next run ages them into the copy as usual.
  ASSERT_EQ(run_with_pre_cursors(Cursor("X"), 0), 0) << mark.Text();
  EXPECT_EQ(Values(Cursor("A"), "src"), (std::vector<std::string>{"new"}));
}

// A demand pre-cursor whose run failed is stale: a request of its own runs it again and says
// that it failed, instead of answering what the failed run left as a good answer; a good run
// as a pre-cursor leaves it fresh.
TEST_F(LoadRunTest, APreCursorWhoseRunFailedIsStale) {
  Exec("create table t(id integer)");
  Exec("insert into t values (1), (2), (3)");
  DemandCursorAndItsUser(600);
  curs* d = Cursor("D");
  curs* sum = Cursor("SUM");
  ASSERT_TRUE(Ask(sum));
  EXPECT_EQ(d->row_count, 3);
  EXPECT_GT(d->stale_until, 0) << "a good run as a pre-cursor is fresh";
  ASSERT_TRUE(Ask(d));
  EXPECT_EQ(d->row_count, 3);

  Exec("alter table t rename to gone");
  EXPECT_FALSE(Ask(sum));
  EXPECT_FALSE(Ask(d)) << "the pre-cursor's failed run is not answered as good";
  Exec("alter table gone rename to t");
  ASSERT_TRUE(Ask(d));
  EXPECT_EQ(d->row_count, 3);
}

TEST_F(LoadRunTest, HeldCursorIsNotRunAndEmptyOneKeepsOnlyTheNewRows) {
  Exec("create table t(id integer, k varchar(4))");
  Exec("insert into t values (1, 'a'), (2, 'b')");
  Collection("cursor C;\nINSERT INTO c (id) VALUES (:id);\ninsert_select SELECT id FROM t;\n"
             "demand;\nempty;\ntrace;\n");
  curs* c = Cursor("C");
  ASSERT_EQ(run_with_pre_cursors(c, 0), 0);
  ASSERT_EQ(run_with_pre_cursors(c, 0), 0);
  EXPECT_EQ(c->row_count, 2);
  c->hold = 'Y';
  int32_t sample = c->cur_sample;
  LogMark mark;
  EXPECT_EQ(run_with_pre_cursors(c, 0), 0);
  EXPECT_EQ(c->cur_sample, sample);
  EXPECT_EQ(count_of(mark.Text(), "Not running held cursor C."), 1) << mark.Text();
}

// The connection fails: the collector process and the cursor carry the failure, and a lost
// connection stays lost so that the schedule restarts the collector.
TEST_F(LoadRunTest, FailedConnectMarksTheProcessAndTheCursor) {
  Exec("create table d(n integer)");
  Collection(std::string(kIteration) + "cursor P;\nINSERT INTO p (n) VALUES (:n);\n"
             "insert_select SELECT n FROM d;\ndemand;\n");
  release_connection(1);
  jut::set_env("JSV_ODBC_DRIVER", "NoSuchDriver");
  struct Case {
    const char* cursor;
    int state_before;
    int state_after;
  };
  for (const Case& k : {Case{"P", 1, 1}, Case{"P", 0, 1}, Case{"E", 2, 2}}) {
    SCOPED_TRACE(std::string(k.cursor) + " from state " + std::to_string(k.state_before));
    curs* c = Cursor(k.cursor);
    conn_state = k.state_before;
    db_connected = 0;
    std::memcpy(process_.last_status, "GOOD", 5);
    std::memset(process_.last_run, 0, sizeof process_.last_run);
    int32_t sample = c->cur_sample;
    EXPECT_EQ(run_with_pre_cursors(c, 0), 1);
    EXPECT_STREQ(process_.last_status, "CNCT");
    EXPECT_EQ(std::strlen(process_.last_run), 14u);
    EXPECT_EQ(std::string(process_.last_run, 2), "20");
    EXPECT_EQ(conn_state, k.state_after);
    EXPECT_EQ(db_connected, 0);
    EXPECT_NE(c->rc, 0);
    char text[32];
    std::snprintf(text, sizeof text, "%16d", c->rc);
    EXPECT_EQ(std::string(c->rc_text, RC_TEXT_SIZE), text);
    EXPECT_EQ(c->cur_sample, sample) << "nothing was fetched";
  }
}

// The column functions on rows built by hand: the NULL marker of a narrow field, ties of the
// text extremes, the COUNT of a run that merged nothing, and the functions that cannot be
// computed, which end the cursor's loads.
TEST(ColumnFunction, EdgesOfTheFunctions) {
  coll_test::CursorListGuard guard;
  curs* c = coll_test::hand_cursor("H", {{"n", 2, 4}, {"t", 1, 3}, {"wide", 2, 300}});
  cursor_row* first = coll_test::hand_row(c, {"NULL", "C"});
  coll_test::hand_row(c, {"   6", "C"});
  coll_test::hand_row(c, {"   2", "A"});
  auto run = [&](int index, int16_t function, std::string* out) {
    columns work = *coll_test::column_at(c, index);
    work.col_function = function;
    std::string field(static_cast<size_t>(work.col_length), '#');
    int rc = col_function_load(c, &work, field.data());
    *out = field;
    return rc;
  };
  std::string out;
  EXPECT_EQ(run(0, 3, &out), 0);
  EXPECT_EQ(out, "   4") << "NULL of a 4-wide field is passed over";
  EXPECT_EQ(run(1, 2, &out), 0);
  EXPECT_EQ(out, "C  ");
  EXPECT_EQ(c->current_row, first) << "the first of equal values wins";
  EXPECT_EQ(run(1, 1, &out), 0);
  EXPECT_EQ(out, "A  ");
  EXPECT_EQ(run(0, 8, &out), 0);
  EXPECT_EQ(out, "????") << "no low water kept";
  // A run that merged nothing counts the last row when it is of the current sample.
  c->run_rows = 0;
  EXPECT_EQ(run(0, 9, &out), 0);
  EXPECT_EQ(out, "   3");
  ++c->cur_sample;
  EXPECT_EQ(run(0, 9, &out), 0);
  EXPECT_EQ(out, "   0");
  EXPECT_EQ(run(1, 3, &out), 1) << "no average of a text";
  EXPECT_EQ(run(2, 6, &out), 1) << "a field over 255";

  // A load whose function fails ends the cursor's loads with that result.
  curs* v = coll_test::hand_cursor("V", {{"R", 1, 5}, {"S", 1, 5}});
  coll_test::hand_row(v, {"keep", "keep"});
  columns avg_of_text = *coll_test::column_at(c, 1);
  avg_of_text.col_function = 3;
  load second{};
  second.source_col = coll_test::column_at(c, 0);
  second.target_cursor = v;
  second.target_col = coll_test::column_at(v, 1);
  load failing{};
  failing.next = &second;
  failing.source_col = coll_test::column_at(c, 1);
  failing.source = &avg_of_text;
  failing.target_cursor = v;
  failing.target_col = coll_test::column_at(v, 0);
  c->loads = &failing;
  LogMark mark;
  EXPECT_EQ(Col_function_load(c, 3), 1);
  c->loads = nullptr;
  EXPECT_EQ(count_of(mark.Text(), "Col_function_load() failed for load, cur = H, load = R"), 1)
      << mark.Text();
  EXPECT_EQ(std::string(v->last_row->text, 10), "keep keep ") << "the other loads keep their values";
}

// A value that is no figure ("nan" from an exit's row) is passed over by MIN and MAX wherever
// it stands: the first row is no extreme that no later row can beat.
TEST(ColumnFunction, MinAndMaxPassOverAValueThatIsNoFigure) {
  struct Case {
    std::vector<std::string> values;
    int16_t function;
    const char* shown;
  };
  const Case cases[] = {
      {{" nan", "   5", "   2"}, 2, "   5"},
      {{" nan", "   5", "   2"}, 1, "   2"},
      {{"   5", " nan", "   2"}, 2, "   5"},
      {{"   5", " nan", "   2"}, 1, "   2"},
  };
  for (const Case& k : cases) {
    coll_test::CursorListGuard guard;
    curs* c = coll_test::hand_cursor("H", {{"n", 2, 4}});
    for (const std::string& value : k.values) coll_test::hand_row(c, {value});
    columns work = *coll_test::column_at(c, 0);
    work.col_function = k.function;
    std::string field(4, '#');
    EXPECT_EQ(col_function_load(c, &work, field.data()), 0);
    EXPECT_EQ(field, k.shown) << (k.function == 1 ? "MIN of " : "MAX of ") << k.values[0];
  }
}

}  // namespace
