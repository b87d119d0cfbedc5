// The evaluator: evaluation files and the ids that refuse them, the entries they hang off
// their cursors, and evaluations over row copies built by hand (the layout the serving side
// hands out): which rows are marked, why, and what reaches the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "coll_eval.h"
#include "coll_parse.h"
#include "coll_rows.h"
#include "coll_seams.h"
#include "coll_serve.h"
#include "coll_versions.h"
#include "ctl_support.h"
#include "rows_support.h"

namespace {

using coll_test::ColumnSpec;
using coll_test::CtlFiles;
using coll_test::CursorListGuard;
using coll_test::hand_cursor;
using coll_test::hand_row;
using coll_test::LogMark;

const std::string kGood = "eval E1;\ncursor C1;\ncolumn N;\noperator >=;\nvalue 90;\n";

struct FileCase {
  const char* name;
  std::string file;
  int result;
  const char* message;  // in the log, or null
};

const FileCase kFileCases[] = {
    {"Good", kGood + "end;\n", 0, nullptr},
    {"OtherKeywordFirst", "cursor C1;\n" + kGood + "end;\n", 1, "PEV1265E|First word must be 'eval'"},
    {"NameFirst", "name E1;\n" + kGood + "end;\n", 1, "PEV1270E|First word must be 'eval'"},
    {"MixedCaseEval", "Eval E1;\ncursor C1;\nend;\n", 1, "PEV1260E|Unknown keyword (Eval)"},
    {"NoValue", "eval E1;\ncursor C1;\ncolumn N;\noperator >;\nend;\n", 1,
     "PEV1290E|No Value specified"},
    {"UnknownCursor", "eval E1;\ncursor NOPE;\ncolumn N;\noperator >;\nvalue 1;\nend;\n", 1,
     "PEV1230E|Cursor named NOPE not found"},
    {"CursorNameOfNine", "eval E1;\ncursor ABCDEFGHI;\nend;\n", 1,
     "PEV1360E|Excessive length on Cursor Name"},
    {"ColumnNameOf33", "eval E1;\ncursor C1;\ncolumn " + std::string(33, 'K') + ";\nend;\n", 1,
     "PEV1370E|Column Name too long"},
    {"OperatorOfThree", "eval E1;\ncursor C1;\ncolumn N;\noperator less;\nend;\n", 1,
     "PEV1335E|Invalid operator"},
    {"NameOf36", "eval " + std::string(36, 'n') + ";\nend;\n", 1,
     "PEV1300E|Evaluation name nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn exceeds 35 characters"},
    {"MissingFile", "", 1, nullptr},
};

class EvalFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(EvalFile, FileGivesItsResult) {
  const FileCase& t = GetParam();
  CtlFiles files;
  CursorListGuard guard;
  LogMark mark;
  hand_cursor("C1", {{"N", 2, 4}});
  if (!t.file.empty()) files.Write("eval", t.file);
  EXPECT_EQ(parse_eval_ctl(), t.result);
  if (t.message != nullptr) {
    EXPECT_EQ(coll_test::count_logged(mark.Text(), t.message), 1u) << mark.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Evaluator, EvalFile, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EvalFileEntries, NewestFirstFlagsAndAnUnendedLastEntryDropped) {
  CtlFiles files;
  CursorListGuard guard;
  curs* c = hand_cursor("C1", {{"N", 2, 4}, {"T", 1, 8}});
  files.Write("eval", "EVAL E1;\nCURSOR C1;\nCOLUMN MIN!N;\nOPERATOR <>;\nVALUE 90;\n"
                      "eval E2;\ncursor C1;\ncolumn T;\noperator =;\nvalue 'a b';\n"
                      "eval E3;\ncursor C1;\ncolumn T;\noperator <;\nvalue 1;\n");
  ASSERT_EQ(parse_eval_ctl(), 0);
  ASSERT_NE(c->evals, nullptr);
  const eval_entry* e2 = c->evals;
  const eval_entry* e1 = e2->next;
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(e1->next, nullptr);
  EXPECT_STREQ(e2->name, "E2");
  EXPECT_EQ(e2->sequence, 2);
  EXPECT_EQ(e2->value_form, EV_TEXT);
  EXPECT_STREQ(e2->value_text, "a b");
  EXPECT_STREQ(e1->name, "E1");
  EXPECT_EQ(e1->value_form, EV_NUMBER);
  EXPECT_EQ(e1->value_number, 90.0);
  EXPECT_EQ(e1->function, EF_MIN);
  EXPECT_STREQ(e1->column_name, "N");
  EXPECT_EQ((std::vector<int>{e1->less, e1->equal, e1->greater}), (std::vector<int>{1, 0, 1}));
  // The function word belongs to the evaluation: the cursor keeps its own flags.
  EXPECT_EQ(c->has_col_functions, 0);
  EXPECT_EQ(c->has_min_max, 0);
}

// A row copy as the serving side builds it: an entry per row and the closing entry.
struct Chain {
  std::vector<std::unique_ptr<char[]>> blocks;
  row_copy* first = nullptr;

  Chain(const curs* c, const std::vector<std::string>& closing) {
    row_copy** tail = &first;
    for (const cursor_row* r = c->first_row; r != nullptr; r = r->next) tail = Add(c, r->text, 1, tail);
    curs scratch = *c;
    scratch.first_row = scratch.last_row = nullptr;
    cursor_row* last = hand_row(&scratch, closing);
    Add(c, last->text, 2, tail);
    MEM_FREE(last);
  }
  row_copy** Add(const curs* c, const char* text, int16_t status, row_copy** tail) {
    size_t size = offsetof(row_copy, text) + c->length + 4;
    blocks.emplace_back(new char[size]());
    auto* entry = reinterpret_cast<row_copy*>(blocks.back().get());
    entry->status = status;
    std::memcpy(entry->text, text, c->length);
    *tail = entry;
    return &entry->next;
  }
  std::vector<std::string> Marks() const {
    std::vector<std::string> all;
    for (const row_copy* e = first; e != nullptr; e = e->next)
      all.push_back(e->marked == 0 ? "-" : std::to_string(e->reason) + "/" + std::to_string(e->sequence));
    return all;
  }
};

eval_entry* add_eval(curs* c, int sequence, const char* column, int function, const char* op,
                     const char* value, bool number) {
  auto* e = static_cast<eval_entry*>(std::calloc(1, sizeof(eval_entry)));
  e->sequence = sequence;
  std::snprintf(e->name, sizeof e->name, "E%d", sequence);
  std::snprintf(e->column_name, sizeof e->column_name, "%s", column);
  e->column_length = static_cast<int16_t>(std::strlen(column));
  e->function = function;
  for (const char* o = op; *o != '\0'; ++o) {
    if (*o == '<') e->less = 1;
    if (*o == '=') e->equal = 1;
    if (*o == '>') e->greater = 1;
  }
  e->value_form = number ? EV_NUMBER : EV_TEXT;
  e->value_number = std::strtod(value, nullptr);
  e->value_text = static_cast<char*>(std::malloc(std::strlen(value) + 1));
  std::strcpy(e->value_text, value);
  e->value_length = static_cast<int16_t>(std::strlen(value));
  e->next = c->evals;
  c->evals = e;
  return e;
}

struct EvalRun : ::testing::Test {
  CursorListGuard guard;
  LogMark mark;
  curs* Cursor(const std::vector<ColumnSpec>& specs, const std::vector<std::vector<std::string>>& rows) {
    curs* c = hand_cursor("C1", specs);
    for (const auto& r : rows) hand_row(c, r);
    c->row_size = compute_send_offsets(c);
    return c;
  }
};

TEST_F(EvalRun, NumberAndTextColumnsCompareTheirOwnWay) {
  curs* c = Cursor({{"N", 2, 4}, {"T", 1, 4}}, {{"80", "100"}, {"90", "80"}, {"95", "95"}});
  add_eval(c, 1, "N", EF_NONE, ">=", "90", true);
  Chain chain(c, {"95", "95"});
  EXPECT_EQ(evaluate_row_copy(c, chain.first, 3, 0), 0);
  EXPECT_EQ(chain.Marks(), (std::vector<std::string>{"-", "3/1", "3/1", "-"}));
  // The same operator on the text column: "100" sorts before "90", so only 95 holds.
  curs* d = hand_cursor("C2", {{"T", 1, 4}});
  for (const char* v : {"100", "80", "95"}) hand_row(d, {v});
  d->row_size = compute_send_offsets(d);
  add_eval(d, 2, "T", EF_NONE, ">=", "90", true);
  Chain text(d, {"95"});
  evaluate_row_copy(d, text.first, 3, 0);
  EXPECT_EQ(text.Marks(), (std::vector<std::string>{"-", "-", "3/2", "-"}));
  // Each marked row is written once, column by column.
  EXPECT_EQ(coll_test::count_logged(mark.Text(), "CPR1895I|#=1,n=N,"), 2u) << mark.Text();
}

TEST_F(EvalRun, FunctionColumnsUseTheClosingRow) {
  curs* c = Cursor({{"X", 2, 4}, {"X", 2, 4}}, {{"10", "10"}, {"30", "30"}, {"30", "30"}});
  c->column_list->next->col_function = EF_AVG;
  add_eval(c, 1, "X", EF_AVG, ">", "15", true);
  Chain chain(c, {"0", "20"});
  evaluate_row_copy(c, chain.first, 3, 0);
  EXPECT_EQ(chain.Marks(), (std::vector<std::string>{"-", "-", "-", "3/1"}));
  // MAX marks the first unmarked row of the closing value.
  c->column_list->next->col_function = EF_MAX;
  c->evals->function = EF_MAX;
  Chain max(c, {"0", "30"});
  evaluate_row_copy(c, max.first, 3, 0);
  EXPECT_EQ(max.Marks(), (std::vector<std::string>{"-", "1/1", "-", "-"}));
}

TEST_F(EvalRun, FunctionWithoutItsColumnIsComputedAndMarksEveryRow) {
  curs* c = Cursor({{"X", 2, 6}}, {{"10"}, {"30"}, {"30"}});
  eval_entry* e = add_eval(c, 1, "X", EF_AVG, ">", "15", true);
  Chain chain(c, {"30"});
  EXPECT_EQ(evaluate_row_copy(c, chain.first, 3, 0), 0);
  EXPECT_EQ(chain.Marks(), (std::vector<std::string>{"3/1", "3/1", "3/1", "3/1"}));
  EXPECT_EQ(e->result, 1);
  // An average that does not hold marks nothing.
  e->value_number = 25;
  Chain other(c, {"30"});
  evaluate_row_copy(c, other.first, 3, 0);
  EXPECT_EQ(other.Marks(), (std::vector<std::string>{"-", "-", "-", "-"}));
  EXPECT_EQ(e->result, 0);
}

TEST_F(EvalRun, TwoEvaluationsMarkingOneRowLogItOnceWithTheFirstSequence) {
  curs* c = Cursor({{"N", 2, 4}}, {{"5"}, {"50"}});
  add_eval(c, 1, "N", EF_NONE, ">", "1", true);
  add_eval(c, 2, "N", EF_NONE, ">", "10", true);  // first in list order
  Chain chain(c, {"50"});
  evaluate_row_copy(c, chain.first, 2, 0);
  EXPECT_EQ(chain.Marks(), (std::vector<std::string>{"3/1", "3/2", "-"}));
  EXPECT_EQ(coll_test::count_logged(mark.Text(), "CPR1895I|"), 2u);
}

TEST_F(EvalRun, SendFalseLogsTheRowThatTurnedAnEvaluationFalse) {
  curs* c = Cursor({{"N", 2, 4}}, {{"95"}});
  add_eval(c, 1, "N", EF_NONE, ">=", "90", true);
  Chain first(c, {"95"});
  evaluate_row_copy(c, first.first, 1, 1);
  EXPECT_EQ(first.Marks(), (std::vector<std::string>{"3/1", "-"}));
  std::memcpy(c->first_row->text, "  70", 4);
  Chain second(c, {"70"});
  evaluate_row_copy(c, second.first, 1, 1);
  EXPECT_EQ(second.Marks(), (std::vector<std::string>{"4/1", "-"}));
  // Without send_false the failing turn logs nothing.
  Chain third(c, {"70"});
  c->evals->result = 1;
  evaluate_row_copy(c, third.first, 1, 0);
  EXPECT_EQ(third.Marks(), (std::vector<std::string>{"-", "-"}));
}

TEST_F(EvalRun, LongValuesAreReportedAndComparedWhole) {
  std::string a(3000, 'a');
  std::string b = a;
  b.back() = 'b';
  curs* c = Cursor({{"T", 1, 3000}}, {{a}, {b}});
  add_eval(c, 1, "T", EF_NONE, "=", b.c_str(), false);
  Chain chain(c, {b});
  evaluate_row_copy(c, chain.first, 2, 0);
  EXPECT_EQ(chain.Marks(), (std::vector<std::string>{"-", "3/1", "-"}));
  EXPECT_NE(mark.Text().find("CEV1795W"), std::string::npos);
  EXPECT_NE(mark.Text().find("CEV1800W"), std::string::npos);
}

TEST(EvalVersions, EveryVersionTakesTheSlotsListAndStaysEvaluated) {
  CtlFiles files;
  CursorListGuard guard;
  LogMark mark;
  files.Write("coll", "cursor C1;\nINSERT INTO T (N) VALUES (:N);\n"
                      "if N > 1;\ninterval 11;\nelse;\ninterval 12;\nendif;\nend;\n");
  ASSERT_EQ(parse_collect_ctl(), 0) << mark.Text();
  files.Write("eval", kGood + "end;\n");
  ASSERT_EQ(parse_eval_ctl(), 0) << mark.Text();
  curs* c = find_cursor("C1");
  ASSERT_NE(c->evals, nullptr);
  for (const curs* v = c->home->vers_list; v != c->home; v = v->vers_list) EXPECT_EQ(v->evals, c->evals);
  EXPECT_EQ(c->home->evals, c->evals);
  // After a switch the slot holds the other version, which evaluates the same list.
  columns* n = c->column_list;
  n->typed = 1;
  n->data_type = 2;
  n->col_length = 4;
  c->length = 4;
  c->current_row = hand_row(c, {"0"});
  ASSERT_EQ(select_cursor_versions("20261214101010"), 0);
  EXPECT_EQ(c->interval, 12);
  EXPECT_EQ(c->evals, c->home->evals);
  EXPECT_NE(c->evals, nullptr);
}

}  // namespace
