// One collection of a cursor through the SQLite3 driver: the rows of the statement merged into
// the cursor (layout, NULLs per row, high and low water), the end of a run, failing runs, and
// the ageing of kept rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coll_chain.h"
#include "coll_clauses.h"
#include "coll_decode.h"
#include "coll_edit.h"
#include "coll_fetch.h"
#include "coll_hostmerge.h"
#include "coll_rows.h"
#include "jmbcoll.h"
#include "distrib.h"
#include "jmbjsv.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "jsvutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "rows_support.h"
#include "scratch.h"
#include "sqlite_support.h"
#include "unit_support.h"

namespace {

using coll_test::column_at;
using coll_test::hand_cursor;
using coll_test::LogMark;

class FetchRunTest : public coll_test::SqliteCollectorTest {
 protected:
  void SetUp() override {
    SetUpDatabase("fetch.db");
    Exec("create table t(id integer, v varchar(3), w varchar(3))");
  }
  static void SetSelect(curs* c, const std::string& sql) {
    auto* text = static_cast<select_text*>(MEM_ALLOC(sizeof(select_text) + sql.size()));
    text->length = static_cast<int16_t>(sql.size() + 1);
    std::memcpy(text->text, sql.c_str(), sql.size() + 1);
    c->s_ptr = text;
  }
  static std::vector<std::string> Rows(const curs* c) {
    std::vector<std::string> out;
    for (const cursor_row* r = c->first_row; r != nullptr; r = r->next)
      out.emplace_back(r->text, c->length);
    return out;
  }
  coll_test::CursorListGuard guard_;
};

TEST_F(FetchRunTest, HighAndLowWaterKeepTheirValueAcrossRows) {
  Exec("insert into t values (1, 'B', 'B'), (2, 'A', 'A'), (3, 'C', 'C')");
  curs* c = hand_cursor("HWLW", {{"v", 1, 1}, {"w", 1, 1}});
  column_at(c, 0)->col_function = 7;
  column_at(c, 1)->col_function = 8;
  SetSelect(c, "select v, w from t order by id");
  int32_t total = 0;
  ASSERT_EQ(prep_l_fetch(c, "20261214120000", &total), 0);
  EXPECT_EQ(total, 3);
  // Each column is as wide as the driver shows it: the first byte of each carries the value.
  std::vector<std::string> shown;
  for (const std::string& r : Rows(c))
    shown.push_back(r.substr(0, 1) + r.substr(column_at(c, 1)->offset, 1));
  EXPECT_EQ(shown, (std::vector<std::string>{"BB", "BA", "CA"}));
}

TEST_F(FetchRunTest, NullIsDecidedRowByRow) {
  Exec("insert into t values (1, NULL, 'x'), (2, 'abc', 'y')");
  curs* c = hand_cursor("NULLS", {{"v", 1, 3}, {"w", 1, 3}});
  SetSelect(c, "select v, w from t order by id");
  int32_t total = 0;
  ASSERT_EQ(prep_l_fetch(c, "20261214120000", &total), 0);
  Exec("update t set v = 'abc' where id = 1");
  Exec("update t set v = NULL where id = 2");
  ASSERT_EQ(prep_l_fetch(c, "20261214120100", &total), 0);
  std::vector<std::string> rows = Rows(c);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].substr(0, 3), "NUL");
  EXPECT_EQ(rows[1].substr(0, 3), "abc");
  EXPECT_EQ(rows[2].substr(0, 3), "abc");
  EXPECT_EQ(rows[3].substr(0, 3), "NUL");
  for (const std::string& r : rows) EXPECT_EQ(r.find('\0'), std::string::npos);
}

TEST_F(FetchRunTest, OnceCursorWithRowsIsNotFetchedAndTwoNamesTakeTheFirst) {
  Exec("insert into t values (1, 'abc', 'xyz')");
  curs* c = hand_cursor("TWICE", {{"v", 1, 3}});
  SetSelect(c, "select v, w as v from t");
  int32_t total = 0;
  ASSERT_EQ(prep_l_fetch(c, "20261214120000", &total), 0);
  ASSERT_EQ(c->row_count, 1);
  EXPECT_EQ(Rows(c)[0].substr(0, 3), "abc");
  c->once = 1;
  int sample = c->cur_sample;
  LogMark mark;
  EXPECT_EQ(prep_l_fetch(c, "20261214120100", &total), 0);
  EXPECT_EQ(c->cur_sample, sample);
  EXPECT_EQ(mark.Text(), "");
}

TEST_F(FetchRunTest, FailuresGiveTheirStatusAndMarkTheCollectorProcess) {
  curs* c = hand_cursor("BAD", {{"v", 1, 3}});
  SetSelect(c, "select v from no_such_table");
  int32_t total = 0;
  LogMark mark;
  EXPECT_EQ(prep_l_fetch(c, "20261214120000", &total), FETCH_STATEMENT_FAILED);
  std::string log = mark.Text();
  EXPECT_NE(log.find("QPP0204E"), std::string::npos) << log;
  EXPECT_NE(log.find("RC=3"), std::string::npos) << log;
  EXPECT_STREQ(process_.last_status, "FAIL");
  EXPECT_EQ(c->row_count, 0);

  // A column the result does not have: the merge fails, the cursor is held.
  std::memcpy(process_.last_status, "GOOD", 5);
  Exec("insert into t values (1, 'abc', 'xyz')");
  curs* d = hand_cursor("NOCOL", {{"nothere", 1, 3}});
  SetSelect(d, "select v from t");
  EXPECT_EQ(prep_l_fetch(d, "20261214120000", &total), FETCH_MERGE_FAILED);
  EXPECT_EQ(d->hold, 'Y');
  log = mark.Text();
  EXPECT_NE(log.find("CAT1590E"), std::string::npos) << log;
  EXPECT_NE(log.find("YFR0365W"), std::string::npos) << log;
  EXPECT_STREQ(process_.last_status, "FAIL");
}

TEST_F(FetchRunTest, AgeingStepsByTheLargerInterval) {
  curs* c = hand_cursor("AGED", {{"v", 1, 1}});
  c->time_limit = 100;
  for (const char* v : {"a", "b", "c"}) coll_test::hand_row(c, {v});
  c->first_row->age = 50;  // the oldest is half-way already
  struct Case {
    int cursor_interval, process_interval, rows_left;
  };
  // 50 + 60 reaches the limit; the others are at 60 below it; then all reach 120.
  for (const Case& k : {Case{60, 30, 2}, Case{20, 60, 0}}) {
    c->interval = k.cursor_interval;
    process_.interval = k.process_interval;
    EXPECT_EQ(age_rows(c), 0);
    EXPECT_EQ(c->row_count, k.rows_left);
  }
  EXPECT_EQ(c->first_row, nullptr);
  EXPECT_EQ(c->last_row, nullptr);
}

// A run that fetches more rows than the limit keeps says so once, with the rows fetched and
// kept; a run within the limit that pushes out earlier runs' rows says nothing.
TEST_F(FetchRunTest, RunCutByTheLimitIsSaidOnce) {
  Exec("insert into t values (1, 'a', 'x'), (2, 'b', 'x'), (3, 'c', 'x'), (4, 'd', 'x'), "
       "(5, 'e', 'x')");
  curs* c = hand_cursor("CUT", {{"v", 1, 1}});
  c->row_limit = 3;
  SetSelect(c, "select v from t order by id");
  int32_t total = 0;
  LogMark cut;
  ASSERT_EQ(prep_l_fetch(c, "20261214120000", &total), 0);
  auto firsts = [&] {
    std::string kept;
    for (const std::string& r : Rows(c)) kept += r.substr(0, 1);
    return kept;
  };
  EXPECT_EQ(firsts(), "cde");
  std::string said = cut.Text();
  EXPECT_NE(said.find("CRL4520W"), std::string::npos) << said;
  EXPECT_NE(said.find("Cursor CUT fetched 5 rows, its limit keeps 3: the first 2 dropped"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("CRL4520W"), said.rfind("CRL4520W")) << "said once: " << said;

  Exec("delete from t where id > 2");
  LogMark within;
  ASSERT_EQ(prep_l_fetch(c, "20261214120100", &total), 0);
  EXPECT_EQ(firsts(), "eab");
  EXPECT_EQ(within.Text().find("CRL4520W"), std::string::npos) << within.Text();
}

TEST_F(FetchRunTest, RunWithoutRowsAfterOneWithRowsGivesADummyRow) {
  Exec("insert into t values (1, 'abc', 'xyz')");
  curs* c = hand_cursor("DUMMY", {{"v", 1, 3}});
  c->dummy_last_row = 1;
  SetSelect(c, "select v from t");
  int32_t total = 0;
  ASSERT_EQ(prep_l_fetch(c, "20261214120000", &total), 0);
  Exec("delete from t");
  int before = c->row_count;
  ASSERT_EQ(prep_l_fetch(c, "20261214120100", &total), 0);
  EXPECT_EQ(c->run_rows, 0);
  EXPECT_EQ(c->row_count, before + 1);
  ASSERT_NE(c->last_row, nullptr);
  EXPECT_NE(c->last_row->length, 0) << "the last row is the dummy row";
}

// A decode on the second row holds the source of a qualified column and deletes its rows: the
// third row has no source value, so the run stops there with the rows merged before it.
TEST_F(FetchRunTest, DecodeHoldingTheSourceFailsTheNextRow) {
  Exec("insert into t values (1, 'abc', 'xyz')");
  Exec("create table t2(id integer, code varchar(20))");
  Exec("insert into t2 values (1, 'a'), (2, 'k'), (3, 'b')");
  curs* src = hand_cursor("SRC", {{"v", 1, 3}});
  SetSelect(src, "select v from t");
  int32_t total = 0;
  ASSERT_EQ(prep_l_fetch(src, "20261214120000", &total), 0);
  curs* dst = hand_cursor("DST", {{"code", 1, 20}, {"x", 1, 3}});
  column_at(dst, 1)->source_col = column_at(src, 0);
  column_at(dst, 1)->source_cursor = src;
  ASSERT_EQ(parse_decode(dst, "code = 'k' , 'hold delete SRC'"), 0);
  ASSERT_EQ(edit_decodes(), 0);
  SetSelect(dst, "select code from t2 order by id");
  LogMark mark;
  EXPECT_EQ(prep_l_fetch(dst, "20261214120100", &total), FETCH_MERGE_FAILED);
  std::string log = mark.Text();
  EXPECT_EQ(dst->row_count, 2);
  EXPECT_EQ(dst->hold, 'Y');
  EXPECT_EQ(src->hold, 'Y');
  EXPECT_EQ(src->row_count, 0);
  EXPECT_NE(log.find("CAT1595W"), std::string::npos) << log;
  EXPECT_NE(log.find("merge failed after = 3 rows"), std::string::npos) << log;
  std::vector<std::string> rows = Rows(dst);
  EXPECT_EQ(rows[1].substr(0, 1) + rows[1].substr(static_cast<size_t>(column_at(dst, 1)->offset), 3),
            "kabc") << "a command leaves the value as it is";
}

TEST_F(FetchRunTest, MissingValueFailsOnlyThisRunAndAnUnknownNameRunsTheRawText) {
  Exec("insert into t values (1, 'abc', 'xyz')");
  curs* src = hand_cursor("SRC", {{"ID", 2, 5}});
  curs* c = hand_cursor("READER", {{"v", 1, 3}});
  std::string text = "select v from t where id = ![SRC.ID ";
  c->raw_insert_select = str_dup(text.c_str());
  c->has_pieces = 1;
  SetSelect(c, text);
  int32_t total = 0;
  EXPECT_EQ(prep_l_fetch(c, "20261214120000", &total), FETCH_STATEMENT_FAILED);
  EXPECT_EQ(c->has_pieces, 1);
  coll_test::hand_row(src, {"    1"});
  EXPECT_EQ(prep_l_fetch(c, "20261214120100", &total), 0);
  EXPECT_EQ(c->row_count, 1);

  curs* raw = hand_cursor("RAW", {{"v", 1, 3}});
  text = "select v from [main].[t]";
  raw->raw_insert_select = str_dup(text.c_str());
  raw->has_pieces = 1;
  SetSelect(raw, text);
  EXPECT_EQ(prep_l_fetch(raw, "20261214120000", &total), 0);
  EXPECT_EQ(raw->has_pieces, 0);
  EXPECT_EQ(raw->row_count, 1);
}

// A merged statement longer than the statement buffer: the buffer grows to it, silently.
TEST_F(FetchRunTest, MergedStatementLongerThanTheBufferRuns) {
  Exec("insert into t values (1, 'abc', 'xyz'), (2, 'zzz', 'xyz')");
  curs* src = hand_cursor("SRC", {{"V", 1, 10}});
  src->row_limit = 0;
  for (int i = 0; i < 12000; ++i) {
    char value[16];
    std::snprintf(value, sizeof value, "v%09d", i);
    coll_test::hand_row(src, {value});
  }
  coll_test::hand_row(src, {"abc"});
  ASSERT_EQ(parse_in_list(src, "V using VALS"), 0);
  ASSERT_EQ(edit_in_lists(), 0);
  build_in_list_texts(src);
  ASSERT_GT(static_cast<size_t>(src->in_lists->text_len), sizeof_work_buff);
  curs* c = hand_cursor("LONG", {{"v", 1, 3}});
  std::string text = "select v from t where v in [SRC.VALS order by id";
  c->raw_insert_select = str_dup(text.c_str());
  c->has_pieces = 1;
  SetSelect(c, text);
  LogMark mark;
  int32_t total = 0;
  for (const char* stamp : {"20261214120000", "20261214120100"})
    EXPECT_EQ(prep_l_fetch(c, stamp, &total), 0) << stamp;
  EXPECT_EQ(total, 2);
  EXPECT_EQ(c->has_pieces, 1);
  std::vector<std::string> rows = Rows(c);
  ASSERT_EQ(rows.size(), 2u);
  for (const std::string& r : rows) EXPECT_EQ(r.substr(0, 3), "abc");
  EXPECT_EQ(mark.Text().find("CMG3265"), std::string::npos) << mark.Text();
}

// Rows of a result read a base cursor's value from the base row whose key equals theirs.
TEST_F(FetchRunTest, BaseRowsMatchTheResultsKey) {
  Exec("create table t3(k varchar(1), n integer)");
  Exec("insert into t3 values ('b', 1), ('a', 2), ('z', 3)");
  curs* base = hand_cursor("BASE", {{"k", 1, 1}, {"val", 1, 3}});
  coll_test::hand_row(base, {"a", "111"});
  coll_test::hand_row(base, {"b", "222"});
  curs* c = hand_cursor("RDR", {{"n", 2, 1}, {"bv", 1, 3}});
  column_at(c, 1)->source_col = column_at(base, 1);
  column_at(c, 1)->source_cursor = base;
  auto* link = new_record<base_rec>();
  std::strcpy(link->cursor_name, "BASE");
  link->cursor = base;
  link->col = column_at(base, 0);
  c->bases = link;
  c->trace = 1;
  SetSelect(c, "select k, n from t3 order by n");
  int32_t total = 0;
  LogMark mark;
  ASSERT_EQ(prep_l_fetch(c, "20261214120000", &total), 0);
  std::vector<std::string> shown;
  for (const std::string& r : Rows(c))
    shown.push_back(r.substr(static_cast<size_t>(column_at(c, 1)->offset), 3));
  // No base row for "z": the last row stands in, with a warning and the rows looked at.
  EXPECT_EQ(shown, (std::vector<std::string>{"222", "111", "222"}));
  std::string log = mark.Text();
  EXPECT_EQ(coll_test::count_of(log, "Failed to find matching source row k using 'last_row'"), 1)
      << log;
  EXPECT_NE(log.find("Looking for \"z\""), std::string::npos) << log;
  EXPECT_NE(log.find("  -->  Found \"a\""), std::string::npos) << log;
  EXPECT_EQ(ref_column_value(c, column_at(base, 1)->offset, base), link->matched->text + 1);

  // A key the result does not name: every row reads the last row and says so.
  link->col = column_at(base, 1);
  mark = LogMark();
  ASSERT_EQ(prep_l_fetch(c, "20261214120100", &total), 0);
  EXPECT_EQ(coll_test::count_of(mark.Text(),
                                "Failed to find database column val using 'last_row'"),
            3);
}

TEST_F(FetchRunTest, ReleasingACursorsResultsFreesThemOnce) {
  Exec("insert into t values (1, 'abc', 'xyz')");
  curs* c = hand_cursor("RES", {{"v", 1, 3}});
  dbx* d = process_.login.connection;
  ASSERT_EQ(DoSQL(d, "select v from t"), 0);
  ASSERT_EQ(process_row_results(d, nullptr, "select v from t"), 0);
  ASSERT_NE(d->dbList, nullptr);
  c->results = d->dbList;
  release_cursor_results(c);
  EXPECT_EQ(c->results, nullptr);
  EXPECT_EQ(d->dbList, nullptr);
  release_cursor_results(c);  // nothing left to free
}

}  // namespace
