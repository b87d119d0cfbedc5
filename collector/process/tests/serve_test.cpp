// The reader's side of a cursor's rows in the test's own process: request parameters bound to
// the percent cursor's "%parm" columns, the answer of a request entry, and the row copy that
// the evaluator walks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coll_percent.h"
#include "coll_rows.h"
#include "coll_serve.h"
#include "ctl_support.h"
#include "jmbcomm.h"
#include "jmbutil.h"
#include "row_block.h"
#include "rows_support.h"
#include "unit_support.h"

namespace {

using coll_test::column_at;
using coll_test::hand_cursor;
using coll_test::hand_row;

constexpr int32_t kForever = 2'000'000'000;

std::string parm_value(const char* name) {
  const columns* col = find_percent_variable(name);
  if (col == nullptr) return "<none>";
  return std::string(static_cast<const char*>(col->value_ref), static_cast<size_t>(col->col_length));
}

class ServeTest : public ::testing::Test {
 protected:
  coll_test::SettingsGuard settings_;
  coll_test::CursorListGuard cursors_;
};

TEST_F(ServeTest, ParametersGoToParmColumnsInOrderAndTheRestBecomeEmpty) {
  ASSERT_EQ(build_percent_cursor(), 0);
  const char* two[] = {"52", "B"};
  bind_request_parameters(two, 2);
  EXPECT_EQ(parm_value("%parm0"), "52");
  EXPECT_EQ(parm_value("%parm1"), "B");
  EXPECT_EQ(parm_value("%parm2"), "");
  // A request without parameters never answers with the last request's session.
  bind_request_parameters(nullptr, 0);
  EXPECT_EQ(parm_value("%parm0"), "");
  EXPECT_EQ(parm_value("%parm1"), "");
  // A reader of the field's full width sees blanks past the value.
  const char* one[] = {"7"};
  bind_request_parameters(one, 1);
  EXPECT_EQ(std::string(percent_parm(0), PERCENT_NUMBER_LENGTH), "7" + std::string(20, ' '));
  // The longest value a column takes.
  std::string long_value(300, 'x');
  const char* longer[] = {long_value.c_str()};
  bind_request_parameters(longer, 1);
  EXPECT_EQ(parm_value("%parm0"), std::string(PERCENT_PARM_MAX, 'x'));
}

curs* kept_cursor() {
  curs* c = hand_cursor("KEPT", {{"NAME", 1, 5}, {"N", 2, 3}});
  c->window_end = kForever;
  hand_row(c, {"one", "  1"});
  hand_row(c, {"two", "  2"});
  hand_row(c, {"three", "  3"});
  return c;
}

// A request entry of that name, as the exchange hands it to the collector.
struct Entry {
  curs_list e{};
  explicit Entry(const char* name) { std::snprintf(e.name, sizeof e.name, "%s", name); }
  ~Entry() { mem_free(e.data, __FILE__, __LINE__, "data"); }
};

// Two requests for the name, each answered without rows as a failure.
void expect_no_rows_twice(const char* name) {
  for (int i = 0; i < 2; ++i) {
    Entry entry(name);
    EXPECT_EQ(build_return_data(&entry.e), 1) << name;
    EXPECT_EQ(entry.e.numrow, 0) << name;
  }
}

TEST_F(ServeTest, AnswerOfARequestEntry) {
  curs* c = kept_cursor();
  {
    Entry entry("KEPT");
    ASSERT_EQ(build_return_data(&entry.e), 0);
    EXPECT_EQ(entry.e.numrow, 3);
    EXPECT_EQ(entry.e.lenrow, 8);
    EXPECT_EQ(std::string(entry.e.data, 8), "one    1");
    EXPECT_EQ(std::string(row_at(&entry.e, 2), 8), "three  3");
  }
  {
    // A cursor the collection file lacks (a table's cursor removed from an own copy): no rows,
    // said once.
    coll_test::LogMark log;
    expect_no_rows_twice("NOSUCH");
    EXPECT_EQ(coll_test::count_logged(log.Text(), "CPR1884E|A request asks for cursor NOSUCH, "
                                                  "which"),
              1u)
        << log.Text();
    EXPECT_NE(log.Text().find("coll.ctl does not define: the table of that name answers no rows"),
              std::string::npos);
  }
  {
    // Outside its window: no rows, and no failure.
    c->window_start = kForever - 1;
    Entry entry("KEPT");
    EXPECT_EQ(build_return_data(&entry.e), 0);
    EXPECT_EQ(entry.e.numrow, 0);
    c->window_start = 0;
  }
  {
    c->hold = 'Y';
    Entry entry("KEPT");
    EXPECT_EQ(build_return_data(&entry.e), 1);
  }
}

// A cursor named like one of the agent's tables whose rows are as long as the table's but whose
// fields lie at other places: the agent cannot tell, so its rows are not given; said once.
TEST_F(ServeTest, RowsOfTheTablesLengthInAnotherLayoutAreNotGiven) {
  // The configuration table's fields: 32, 64, 30, 7, 12, 12, 12, 12, 16 and a pad of 3.
  const auto config = [](int name, int type) {
    curs* c = hand_cursor("JSVSCFG", {{"SERVERID", 1, 32}, {"HOSTNAME", 1, 64},
                                      {"CONFIGNAME", 1, name}, {"PARMTYPE", 1, type},
                                      {"CONFIGVAL", 1, 12}, {"RUNVALUE", 1, 12}, {"MINVAL", 1, 12},
                                      {"MAXVAL", 1, 12}, {"SAMPTIME", 1, 16}, {"FILLER", 1, 3}});
    c->window_end = kForever;
    hand_row(c, {"S", "H", "max degree of parallelism", "dynamic", "0", "0", "0", "32767",
                 "20260101120000", ""});
    return c;
  };
  curs* shifted = config(25, 12);
  coll_test::LogMark log;
  expect_no_rows_twice("JSVSCFG");
  EXPECT_EQ(coll_test::count_logged(log.Text(), "CPR1886E|The rows of cursor JSVSCFG are not "
                                                "given to the agent: its INSERT does not give "
                                                "the layout of table JSVSCFG: field CONFIGNAME "
                                                "takes 30 bytes at offset 96, host variable "
                                                "CONFIGNAME gives 25"),
            1u)
      << log.Text();
  std::snprintf(shifted->cur_name, sizeof shifted->cur_name, "OLD");
  config(30, 7);
  Entry entry("JSVSCFG");
  ASSERT_EQ(build_return_data(&entry.e), 0);
  EXPECT_EQ(entry.e.numrow, 1);
  EXPECT_EQ(entry.e.lenrow, 200);
}

TEST_F(ServeTest, RowCopyHoldsEveryRowThenTheLastInAClosingEntry) {
  curs* c = kept_cursor();
  row_copy* copy = nullptr;
  ASSERT_EQ(copy_cursor_rows(c, &copy), 0);
  ASSERT_NE(copy, nullptr);
  std::vector<std::string> texts;
  std::vector<int> statuses;
  const row_copy* last = nullptr;
  for (const row_copy* e = copy; e != nullptr; e = e->next) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % alignof(row_copy), 0u);
    EXPECT_EQ(e->marked, 0);
    EXPECT_EQ(e->reason, 0);
    EXPECT_EQ(e->sequence, 0);
    texts.emplace_back(reinterpret_cast<const char*>(e) + offsetof(row_copy, text), 8);
    statuses.push_back(e->status);
    last = e;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"one    1", "two    2", "three  3", "three  3"}));
  EXPECT_EQ(statuses, (std::vector<int>{1, 1, 1, 2}));
  EXPECT_EQ(last->next, nullptr);
  mem_free(copy, __FILE__, __LINE__, "copy");

  c->hold = 'Y';
  EXPECT_EQ(copy_cursor_rows(c, &copy), 1);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(ServeTest, RowCopyOfACursorWithColumnFunctionsEndsWithItsSummaryRow) {
  curs* c = hand_cursor("AVGS", {{"NAME", 1, 5}, {"V", 2, 8}});
  c->window_end = kForever;
  column_at(c, 1)->col_function = 3;  // AVG!
  c->has_col_functions = 1;
  hand_row(c, {"a", "     1.5"});
  hand_row(c, {"b", "       2"});
  hand_row(c, {"c", "    2.25"});
  row_block* summary = build_function_row(c, 0);
  if (summary == nullptr) GTEST_SKIP() << "column functions are not computed in this build";
  release_row_block(summary);
  c->rows_changed = 1;
  row_copy* copy = nullptr;
  ASSERT_EQ(copy_cursor_rows(c, &copy), 0);
  const row_copy* e = copy;
  int rows = 0;
  for (; e->next != nullptr; e = e->next) ++rows;
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(e->status, 2);
  std::string closing(reinterpret_cast<const char*>(e) + offsetof(row_copy, text), 13);
  EXPECT_EQ(closing, std::string(c->single_row->text, 13));
  EXPECT_NE(closing.find("1.91"), std::string::npos) << closing;
  mem_free(copy, __FILE__, __LINE__, "copy");
}

}  // namespace
