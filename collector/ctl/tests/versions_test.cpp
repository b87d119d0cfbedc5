// Conditional versions: collection-file fragments and the versions they give in ring order,
// or the message that refuses them; the choice of a version before a cycle and what a switch
// keeps with the slot.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "coll_edit.h"
#include "coll_parse.h"
#include "coll_rows.h"
#include "coll_seams.h"
#include "coll_versions.h"
#include "jmbif.h"
#include "ctl_support.h"
#include "curs.h"
#include "rows_support.h"

namespace {

using coll_test::CtlFiles;
using coll_test::CursorListGuard;
using coll_test::LogMark;

const std::string kInsert = "INSERT INTO T (V, W) VALUES (:V, :W);\n";

// What tells the versions of the fragments apart.
std::string describe(const curs& v) {
  return "i" + std::to_string(v.interval) + " l" + std::to_string(v.row_limit) + " c" +
         std::to_string(v.class_);
}

// The complete versions from the slot's home around the ring.
std::vector<std::string> ring_of(const curs* slot) {
  std::vector<std::string> all;
  const curs* v = slot->home;
  do {
    all.push_back(describe(*v));
    v = v->vers_list;
  } while (v != slot->home && all.size() < 100);
  return all;
}

std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "if V > " + std::to_string(i) + ";\n";
  for (int i = 0; i < depth; ++i) text += "endif;\n";
  return text;
}

struct ParseCase {
  const char* name;
  std::string body;  // between the cursor's insert and "end"
  std::vector<std::string> versions;  // empty: the parse fails
  std::string message;                // in the log
};

const ParseCase kParseCases[] = {
    {"NoIfIsItsOwnVersion", "interval 60;\n", {"i60 l200 c0"}, ""},
    {"ElseBlockThenPlainBlock",
     "if V > 1;\ninterval 11;\nelse;\ninterval 12;\nendif;\nclass 7;\nif W > 1;\nlimit 3;\nendif;\n",
     {"i11 l3 c7", "i11 l200 c7", "i12 l3 c7", "i12 l200 c7"}, ""},
    {"TwoBlocksWithoutElse", "if V > 1;\ninterval 11;\nendif;\nif W > 1;\nlimit 3;\nendif;\n",
     {"i11 l3 c0", "i11 l200 c0", "i10 l3 c0", "i10 l200 c0"}, ""},
    {"NestedThreeDeep",
     "if V > 1;\ninterval 11;\nif W > 1;\nlimit 3;\nif V > 2;\nclass 4;\nendif;\nendif;\nendif;\n",
     {"i11 l3 c4", "i11 l3 c0", "i11 l200 c0", "i10 l200 c0"}, ""},
    {"StatementAfterEndifReachesOnlyVersionsWithoutIt",
     "if V > 1;\nclass 4;\nelse;\ninterval 11;\nendif;\ninterval 22;\n",
     {"i22 l200 c4", "i11 l200 c0"}, ""},
    {"FortyNineLevelsPass", nested(49), {}, "*49"},
    {"FiftyLevelsFail", nested(50), {}, "PIF0130S|Current stack position: 50- exceeds stack size: 50"},
    {"EndifWithoutIf", "endif;\n", {}, "PIF0070E|ENDIF has no matching IF for cursor C1"},
    {"ElseAfterEndif", "if V > 1;\nendif;\nelse;\n", {}, "PIF0050E|ELSE has no matching IF for cursor C1"},
    {"CursorEndsInsideABlock", "if V > 1;\n", {}, "PIF0100E|Cursor C1 end encountered before expected ENDIF"},
    {"SecondElseIsRefused", "if V > 1;\nelse;\ninterval 11;\nelse;\ninterval 12;\nendif;\n", {},
     "PIF0055E|Second ELSE for one IF in cursor C1"},
    {"ConditionThatDoesNotParse", "if V > (1;\nendif;\n", {},
     "PIF0030E|Syntax error in conditional expression  for cursor C1"},
};

class VersionParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(VersionParse, FragmentGivesItsVersions) {
  const ParseCase& t = GetParam();
  CtlFiles files;
  CursorListGuard guard;
  LogMark mark;
  files.Write("coll", "cursor C1;\n" + kInsert + t.body + "end;\n");
  int result = parse_collect_ctl();
  std::string log = mark.Text();
  if (t.message == "*49") {
    // Every path of 49 nested blocks ends in a version: the innermost and each owner.
    ASSERT_EQ(result, 0) << log;
    EXPECT_EQ(ring_of(find_cursor("C1")).size(), 50u);
    return;
  }
  if (t.versions.empty()) {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(coll_test::count_logged(log, t.message), 1u) << log;
    return;
  }
  ASSERT_EQ(result, 0) << log;
  curs* c = find_cursor("C1");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ring_of(c), t.versions);
  if (t.versions.size() == 1) {
    EXPECT_EQ(c->vers_list, c);
    EXPECT_EQ(c->home, c);
    EXPECT_EQ(c->root, nullptr);
  } else {
    // The slot holds a copy of its home, and every version is its own home.
    EXPECT_EQ(describe(*c), describe(*c->home));
    for (const curs* v = c->home->vers_list; v != c->home; v = v->vers_list) EXPECT_EQ(v->home, v);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A parsed cursor whose columns V and W are laid out for rows built by hand.
struct SelectTest : ::testing::Test {
  CtlFiles files;
  CursorListGuard guard;
  LogMark mark;

  curs* Parse(const std::string& text) {
    files.Write("coll", text);
    EXPECT_EQ(parse_collect_ctl(), 0) << mark.Text();
    for (curs* c = cursor_list; c != nullptr; c = c->next) {
      if (c->age_copy != 0) continue;
      int32_t offset = 0;
      for (columns* col = c->column_list; col != nullptr; col = col->next) {
        col->typed = 1;
        col->data_type = 2;
        col->col_length = 6;
        col->offset = offset;
        offset += 6;
      }
      c->length = static_cast<uint32_t>(offset);
    }
    return find_cursor("C1");
  }
  // A new current row of the slot with the value of V.
  cursor_row* Row(curs* c, const std::string& v) {
    cursor_row* row = coll_test::hand_row(c, {v, "0"});
    c->current_row = row;
    return row;
  }
};

TEST_F(SelectTest, ConditionValuesChooseAsFloatsOrFail) {
  struct Case {
    const char* condition;
    int choice;          // of choose_cursor_version: 0 kept (the THEN version is the first)
    int interval;        // of the slot after it
    const char* message;
  };
  const Case cases[] = {
      {"1 / 2", 0, 11, nullptr},
      {"0 / 2", 1, 12, nullptr},
      {"V", -1, 11, "CSL0010T|Can not determine cursor C1 version:         may be next time"},
      {"ROW(V, RA)", -1, 11,
       "CSL0020T|Invalid conditional expression result for           cursor C1: will try next time"},
      // An overflowed product is no number: the condition has no result, nothing is chosen.
      {"'1e308' * '1e308' > 0", -1, 11,
       "CSL0010T|Can not determine cursor C1 version:         may be next time"},
  };
  for (const Case& t : cases) {
    CursorListGuard again;
    curs* c = Parse(std::string("cursor C1;\n") + kInsert + "if " + t.condition +
                    ";\ninterval 11;\nelse;\ninterval 12;\nendif;\nend;\n");
    ASSERT_NE(c, nullptr);
    Row(c, "5");
    LogMark cycle;
    set_current_cursor(c);
    EXPECT_EQ(choose_cursor_version(c, "20261214101010"), t.choice) << t.condition;
    EXPECT_EQ(select_cursor_versions("20261214101020"), t.choice < 0 ? 1 : 0) << t.condition;
    EXPECT_EQ(c->interval, t.interval) << t.condition;
    if (t.message != nullptr) {
      // Every cycle tries again, and the version and its stamp stay.
      EXPECT_EQ(coll_test::count_logged(cycle.Text(), t.message), 2u) << cycle.Text();
      EXPECT_EQ(c->version_time[0], '\0');
    } else {
      EXPECT_STREQ(c->version_time, "20261214101020");
    }
  }
}

// A condition on a cursor that has collected no row yet (another cursor that runs later, or
// the slot itself before its first run) waits for the next cycle without an error line; once
// that cursor has a row, the condition chooses.
TEST_F(SelectTest, ConditionOnACursorWithoutARowWaitsQuietly) {
  struct Case {
    const char* condition;
    const char* cursor;  // the cursor that gets the row
  };
  const Case cases[] = {{"VER.V > 13", "VER"}, {"V > 13", "C1"}};
  static const std::regex kErrorLine("(^|\n)[A-Za-z]{3}[0-9]{4}E ");
  for (const Case& t : cases) {
    CursorListGuard again;
    curs* c = Parse(std::string("cursor VER;\n") + kInsert + "cursor C1;\n" + kInsert + "if " +
                    t.condition + ";\ninterval 11;\nelse;\ninterval 12;\nendif;\nend;\n");
    ASSERT_NE(c, nullptr);
    LogMark cycle;
    EXPECT_EQ(select_cursor_versions("20261214101010"), 1) << t.condition;
    EXPECT_EQ(select_cursor_versions("20261214101020"), 1) << t.condition;
    std::string log = cycle.Text();
    EXPECT_EQ(coll_test::count_logged(log, "CSL0010T|Can not determine cursor C1 version:"), 2u)
        << log;
    EXPECT_FALSE(std::regex_search(log, kErrorLine)) << log;
    EXPECT_EQ(c->interval, 11);

    curs* source = find_cursor(t.cursor);
    source->current_row = coll_test::hand_row(source, {"13", "0"});
    EXPECT_EQ(select_cursor_versions("20261214101030"), 0) << t.condition;
    EXPECT_EQ(c->interval, 12) << t.condition;
  }
}

TEST_F(SelectTest, SwitchKeepsRowsPerVersionAndHoldsWithTheSlot) {
  curs* c = Parse(std::string("cursor C1;\n") + kInsert +
                  "if V > 1;\ninterval 11;\nelse;\ninterval 12;\nendif;\nend;\n");
  ASSERT_NE(c, nullptr);
  curs* place = c->next;
  cursor_row* first = Row(c, "2");
  cursor_row* kept = coll_test::hand_row(c, {"7", "7"});
  EXPECT_EQ(select_cursor_versions("20261214101010"), 0);
  EXPECT_EQ(c->interval, 11);
  EXPECT_EQ(c->first_row, first);

  // A decode hold and the last collection time belong to the slot, not to the version.
  c->hold = 'Y';
  c->held_by_decode = 1;
  std::memcpy(c->last_time, "20261214090000", 15);
  std::memcpy(first->text, "     0", 6);
  EXPECT_EQ(select_cursor_versions("20261214101020"), 0);
  EXPECT_EQ(c->interval, 12);
  EXPECT_EQ(c->first_row, nullptr);
  EXPECT_EQ(c->hold, 'Y');
  EXPECT_EQ(c->held_by_decode, 1);
  EXPECT_STREQ(c->last_time, "20261214090000");
  EXPECT_EQ(c->next, place);

  // Back to the first version: its rows come back with it.
  c->hold = 'N';
  c->held_by_decode = 0;
  c->length = 12;  // the layout a first fetch would give the other version
  Row(c, "3");
  EXPECT_EQ(select_cursor_versions("20261214101030"), 0);
  EXPECT_EQ(c->interval, 11);
  EXPECT_EQ(c->first_row, first);
  EXPECT_EQ(c->last_row, kept);
  EXPECT_NE(c->hold, 'Y');
}

TEST_F(SelectTest, TraceSwitchLogsTheChangeAndTheRedoneEdits) {
  curs* c = Parse(std::string("cursor C1;\n") + kInsert +
                  "if V > 1;\ninterval 11;\nelse;\ninterval 12;\nendif;\ncursor C2;\n" +
                  kInsert + "end;\n");
  ASSERT_NE(c, nullptr);
  curs* plain = find_cursor("C2");
  Row(c, "0");
  uint16_t saved = verbose_env;
  verbose_env = 1;
  LogMark cycle;
  EXPECT_EQ(select_cursor_versions("20261214101010"), 0);
  verbose_env = saved;
  std::string log = cycle.Text();
  EXPECT_EQ(coll_test::count_logged(log, "CSL0100T|Cursor C1 version changed"), 1u) << log;
  EXPECT_EQ(coll_test::count_logged(log, "CSL0110T|There was cursor version change: redoing some edits"),
            1u);
  EXPECT_NE(log.find("Qualified name resolution successful"), std::string::npos);
  EXPECT_EQ(plain->version_time[0], '\0');
  // Without the switch nothing is logged and no edit runs.
  c->length = 12;
  Row(c, "0");
  LogMark quiet;
  verbose_env = 1;
  EXPECT_EQ(select_cursor_versions("20261214101020"), 0);
  verbose_env = saved;
  EXPECT_EQ(quiet.Text().find("CSL0"), std::string::npos);
  EXPECT_EQ(quiet.Text().find("Qualified name"), std::string::npos);
}

TEST_F(SelectTest, QualifiedColumnFollowsTheNewVersion) {
  curs* c = Parse("cursor C1;\nif V > 1;\nINSERT INTO T (V, W) VALUES (:V, :W);\ninterval 11;\n"
                  "else;\nINSERT INTO T (V, W) VALUES (:V, :W);\ninterval 12;\nendif;\n"
                  "cursor D;\nINSERT INTO U (X) VALUES (:C1.W);\nend;\n");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(edit_qualified_names(), 0);
  columns* reader = find_cursor("D")->column_list;
  columns* then_w = c->column_list->next;
  EXPECT_EQ(reader->source_col, then_w);
  Row(c, "0");
  EXPECT_EQ(select_cursor_versions("20261214101010"), 0);
  ASSERT_EQ(c->interval, 12);
  EXPECT_NE(c->column_list->next, then_w);
  EXPECT_EQ(reader->source_col, c->column_list->next);
  EXPECT_EQ(reader->source_cursor, c);
}

TEST_F(SelectTest, RowDumpAfterASwitchIsHeadedByTheActiveStatement) {
  curs* c = Parse("cursor C1;\nif V > 1;\nINSERT INTO hi (V, W) VALUES (:V, :W);\nelse;\n"
                  "INSERT INTO lo (V, W) VALUES (:V, :W);\nendif;\nend;\n");
  ASSERT_NE(c, nullptr);
  std::vector<char> send(64, ' ');
  Row(c, "5");
  ASSERT_EQ(select_cursor_versions("20261214101010"), 0);
  dump_send_row(c, send.data());
  dump_send_row(c, send.data());
  Row(c, "0");
  ASSERT_EQ(select_cursor_versions("20261214101020"), 0);
  dump_send_row(c, send.data());
  std::string log = mark.Text();
  EXPECT_EQ(coll_test::count_logged(log, "CPR1890I|INSERT INTO hi"), 1u) << log;
  EXPECT_EQ(coll_test::count_logged(log, "CPR1890I|INSERT INTO lo"), 1u) << log;
}

TEST_F(SelectTest, ConditionsAreEvaluatedInSourceOrder) {
  // A true first condition sets the working variable the second one reads.
  curs* c = Parse(std::string("cursor C1;\n") + kInsert +
                  "if FLAG := 1;\ninterval 11;\nendif;\nif FLAG = 1;\nlimit 3;\nendif;\nend;\n");
  ASSERT_NE(c, nullptr);
  Row(c, "1");
  EXPECT_EQ(select_cursor_versions("20261214101010"), 0);
  EXPECT_EQ(describe(*c), "i11 l3 c0");
}

TEST_F(SelectTest, EachVersionAgesIntoItsOwnCopyAndTheListedTargetFollowsTheSlot) {
  curs* c = Parse(std::string("cursor C1;\n") + kInsert + "age_to A1;\n" +
                  "if V > 1;\ninterval 11;\nelse;\ninterval 12;\nendif;\ncursor A1;\n" + kInsert +
                  "end;\n");
  ASSERT_NE(c, nullptr);
  curs* target = find_cursor("A1");
  ASSERT_EQ(edit_age_to(), 0) << mark.Text();
  link_cursor_versions();
  curs* then_home = c->home;
  curs* else_home = then_home->vers_list;
  ASSERT_NE(then_home->age_to, nullptr);
  ASSERT_NE(else_home->age_to, nullptr);
  EXPECT_NE(then_home->age_to, else_home->age_to);
  EXPECT_EQ(c->age_to, target);
  EXPECT_EQ(target->home, then_home->age_to);
  EXPECT_EQ(target->age_copy, 1);
  EXPECT_STREQ(target->cur_name, "A1");
  // Rows aged under the first version stay with its copy while the other version runs.
  target->length = 12;
  cursor_row* aged = coll_test::hand_row(target, {"1", "1"});
  Row(c, "0");
  EXPECT_EQ(select_cursor_versions("20261214101010"), 0);
  EXPECT_EQ(c->interval, 12);
  EXPECT_EQ(c->age_to, target);
  EXPECT_EQ(target->first_row, nullptr);
  EXPECT_EQ(target->home, else_home->age_to);
  EXPECT_EQ(then_home->age_to->first_row, aged);
  c->length = 12;
  Row(c, "5");
  EXPECT_EQ(select_cursor_versions("20261214101020"), 0);
  EXPECT_EQ(c->interval, 11);
  EXPECT_EQ(target->first_row, aged);
  EXPECT_EQ(target->next, nullptr);
}

TEST_F(SelectTest, EmptyListAnswersOne) { EXPECT_EQ(select_cursor_versions("20261214101010"), 1); }

}  // namespace
