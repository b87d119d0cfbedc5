// Column exits, math clauses and the script exit's select-list descriptor: tables of clause
// texts with the records they give or the message that refuses them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "coll_compute.h"
#include "coll_parse.h"
#include "coll_script.h"
#include "ctl_support.h"
#include "curs.h"
#include "dict_ctl.h"
#include "jmbstr.h"

namespace {

using coll_test::CtlFiles;

using ClauseCursor = coll_test::TestCursor;

// One clause for parse_column_exit with what must come of it. The message is searched as a part of
// the log, so two rows may hold the same clause to check two texts. The numbers and the concat
// name are compared just for accepted clauses; in refused rows they are fillers.
struct ExitCase {
  std::string text;
  const char* message;  // in the log; null: no line
  int result;
  int first;
  int second;
  const char* concat;
};

// Runs each clause on a fresh cursor, so a record or message of one row can't satisfy another. A
// refusal must leave the cursor without an exit record, while a W message still lets the record
// through.
TEST(ColumnExits, RoutinesAndParameters) {
  // The first two rows show a warning that does not refuse: 3 + 2046 = 2049 is one above 2048, yet
  // the result is 0 and both numbers are kept. A first number of 2049 is refused by itself. SUBSTR
  // and substr are both known but Substr is not, so routine names match in all upper or all lower
  // case. R_JUSTIFY takes no operands and ignores the words after it.
  const ExitCase cases[] = {
      {"C1 SUBSTR ( 3 , 2046 )", "PCL4170W (", 0, 3, 2046, ""},
      {"C1 SUBSTR ( 3 , 2046 )", "Numeric sum excessive 2049", 0, 3, 2046, ""},
      {"C1 substr(1,2)", nullptr, 0, 1, 2, ""},
      {"C1 SUBSTR ( 0 , 5 )", "Numeric is less than 1 0", 1, 0, 0, ""},
      {"C1 SUBSTR ( 1 , 0 )", "PCL4165E", 1, 0, 0, ""},
      {"C1 SUBSTR ( 2049 , 1 )", "Numeric is excessive 2049 > 2048", 1, 0, 0, ""},
      {"C1 SUBSTR ( x , 1 )", "PCL4130E", 1, 0, 0, ""},
      {"C1 SUBSTR 1 , 1 )", "PCL4120E", 1, 0, 0, ""},
      {"C1 SUBSTR ( 1 1 )", "PCL4145E", 1, 0, 0, ""},
      {"C1 SUBSTR ( 1 ,", "PCL4150E", 1, 0, 0, ""},
      {"C1 SUBSTR ( 1 , 2", "PCL4175E", 1, 0, 0, ""},
      {"C1 Substr ( 1 , 2 )", "Column exit routine name not known", 1, 0, 0, ""},
      {"C1 CONCAT OTHER.C2", nullptr, 0, 0, 0, "OTHER.C2"},
      {"C1 concat", "PCL4110E", 1, 0, 0, ""},
      {"C1 CONCAT " + std::string(50, 'x'), "CCL4115E", 1, 0, 0, ""},
      {"C1 R_JUSTIFY anything after", nullptr, 0, 0, 0, ""},
      {"C1", "PDE4095E", 1, 0, 0, ""},
      {"", "PDE4085E", 1, 0, 0, ""},
      {std::string(50, 'c') + " MINUTES", "PCC4090E", 1, 0, 0, ""},
      {"C1 " + std::string(20, 'f'), "PCF4100E", 1, 0, 0, ""},
      // A number longer than SUBSTR's number field is refused, not cut.
      {"C1 SUBSTR ( 0000000001 , 1 )", "longer than 9 characters", 1, 0, 0, ""},
  };
  for (const ExitCase& t : cases) {
    ClauseCursor cursor;
    // The mark must stand before the parse: the rows without a message demand an empty text, which
    // would fail if messages of earlier rows were still in it.
    coll_test::LogMark log;
    EXPECT_EQ(parse_column_exit(t.text.c_str(), cursor.c), t.result) << t.text;
    std::string text = log.Text();
    // A null message is strict here: the log must be empty, so even a warning or trace line fails
    // the row.
    if (t.message != nullptr)
      EXPECT_NE(text.find(t.message), std::string::npos) << t.text << "\n" << text;
    else
      EXPECT_EQ(text, "") << t.text;
    // No record exists after a refusal, so the row ends here, before the pointer below would be
    // read.
    if (t.result != 0) {
      EXPECT_EQ(cursor.c->column_exits, nullptr) << t.text;
      continue;
    }
    const column_exit* e = cursor.c->column_exits;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->first, t.first) << t.text;
    EXPECT_EQ(e->second, t.second) << t.text;
    // Routines other than CONCAT expect an empty string, so concat_column must be readable text
    // even where no second column is named.
    EXPECT_STREQ(e->concat_column, t.concat) << t.text;
  }
}

// The exits form two levels of lists: next leads from column to column in the order in which
// columns first appear, and next_exit leads through the exits of one column. B, A, B, B therefore
// gives B with three exits, followed by A with its own.
TEST(ColumnExits, ChainedPerColumnInFirstExitOrder) {
  ClauseCursor cursor;
  for (const char* text : {"B MINUTES", "A R_JUSTIFY", "B l_justify", "B TIMESTAMP"})
    ASSERT_EQ(parse_column_exit(text, cursor.c), 0) << text;
  const column_exit* b = cursor.c->column_exits;
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->column, "B");
  std::vector<std::string> routines;
  // The routine's upper-case name is collected, so the clause written l_justify shows up as
  // L_JUSTIFY.
  for (const column_exit* e = b; e != nullptr; e = e->next_exit) routines.push_back(e->routine->upper);
  EXPECT_EQ(routines, (std::vector<std::string>{"MINUTES", "L_JUSTIFY", "TIMESTAMP"}));
  ASSERT_NE(b->next, nullptr);
  EXPECT_STREQ(b->next->column, "A");
  EXPECT_EQ(b->next->next, nullptr);
}

// One clause for parse_math. The word count is compared for refused clauses too and shows how far
// the parse came; the addend is compared just for accepted ones.
struct MathCase {
  std::string text;
  const char* message;  // in the log; null: accepted without an E line
  int words;
  double addend;
};

TEST(MathClauses, OptionsNamesAndSyntax) {
  // The addend is half a unit of the last decimal kept: decimal 0 gives 0.5, decimal 3 gives
  // 0.0005, and without the option it is 0.005, as for two decimals. After noround it is 0, even
  // if round follows. Words are counted from 0 in messages, so in A + * B the star is word 2. "A
  // -1" has two words, because -1 is one constant with no operator before it, while "A - 1" has
  // three and is accepted.
  const MathCase cases[] = {
      {"decimal 0 TOTAL A + B", nullptr, 3, 0.5},
      {"TOTAL A", nullptr, 1, 0.005},
      {"DECIMAL 3 TOTAL A", nullptr, 1, 0.0005},
      {"noround round TOTAL A", nullptr, 1, 0},
      {"TOTAL ( A + B ) * 2", nullptr, 7, 0.005},
      {"TOTAL - A", nullptr, 2, 0.005},
      {"TOTAL", nullptr, 0, 0.005},
      {"TOTAL A -1", "Bad math syntax starting at word 1 in TOTAL A -1", 2, 0},
      {"TOTAL A - 1", nullptr, 3, 0.005},
      {"TOTAL A B", "PMA3465E", 2, 0},
      {"TOTAL A B", "Bad math syntax starting at word 1 in TOTAL A B", 2, 0},
      {"TOTAL A + * B", "PMA3450E", 4, 0},
      {"TOTAL A + * B", "starting at word 2", 4, 0},
      {"TOTAL ( )", "PMA3425E", 2, 0},
      {"TOTAL ( A", "PMA3415E", 2, 0},
      {"TOTAL A )", "PMA3410E", 2, 0},
      {"TOTAL A +", "PMA3455E", 2, 0},
      {"TOTAL A (", "PMA3415E", 2, 0},
      {"decimal x TOTAL A", "PMA3370E", 0, 0},
      {"initial TOTAL A", "PMA3375E", 0, 0},
      {std::string(50, 'n') + " A", "PMA3380E", 0, 0},
      {"TOTAL " + std::string(50, 'w'), "PMA3390E", 1, 0},
      // Refused rather than overrun or computed with a negative power.
      {"decimal -1 TOTAL A", "PMA3372E", 0, 0},
      {"TOTAL A + " + std::string(50, '1'), "longer than 49 characters", 3, 0},
  };
  for (const MathCase& t : cases) {
    ClauseCursor cursor;
    coll_test::LogMark log;
    int result = parse_math(cursor.c, t.text.c_str());
    std::string text = log.Text();
    // The anchor is read before the result is looked at, since a refused clause also leaves one on
    // the cursor, with the words counted up to the refusal.
    const math_anchor* m = cursor.c->maths;
    ASSERT_NE(m, nullptr) << "the anchor is attached at once: " << t.text;
    EXPECT_EQ(m->word_count, t.words) << t.text;
    if (t.message != nullptr) {
      EXPECT_EQ(result, 1) << t.text;
      EXPECT_NE(text.find(t.message), std::string::npos) << t.text << "\n" << text;
      continue;
    }
    EXPECT_EQ(result, 0) << t.text << "\n" << text;
    EXPECT_DOUBLE_EQ(m->addend, t.addend) << t.text;
    EXPECT_STREQ(m->name, "TOTAL") << t.text;
    // A name alone, as in the row "TOTAL", is accepted but gives no expression, so math stays
    // null; with one word or more it must be set.
    EXPECT_EQ(m->math != nullptr, t.words > 0) << t.text;
  }
}

TEST(MathClauses, WordsOptionsTraceAndDuplicateName) {
  ClauseCursor cursor;
  // Without this switch the word-by-word lines searched for below would not be asked for; it has
  // to be set before parse_math runs.
  cursor.c->tracem = 1;
  coll_test::LogMark log;
  ASSERT_EQ(parse_math(cursor.c, "initial 7.5 HIGH decimal 1 TOTAL ( A * 2.5 ) / V.B"), 0);
  const math_anchor* m = cursor.c->maths;
  EXPECT_DOUBLE_EQ(m->initial, 7.5);
  EXPECT_EQ(m->high_low, 1);
  EXPECT_EQ(m->decimals, 1);
  EXPECT_EQ(m->open_count, 1);
  std::vector<int> types;
  for (const math_word* w = m->words; w != nullptr; w = w->next) types.push_back(w->type);
  // The types in clause order: 2 for the left parenthesis, 1 for the name A, 7 for the star, 4 for
  // the constant 2.5, 3 for the right parenthesis, 8 for the slash and 1 for V.B, which counts as
  // one name despite its dot.
  EXPECT_EQ(types, (std::vector<int>{2, 1, 7, 4, 3, 8, 1}));
  EXPECT_DOUBLE_EQ(m->words->next->next->next->value, 2.5);
  std::string text = log.Text();
  // These texts must match the logged spelling letter for letter.
  for (const char* line : {"Math name = TOTAL, Word count = 7", "( : Left Parenthesis",
                           "* : Multiplicaton", "2.5 : constant : 2.500000", "V.B : name"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // This uses the same cursor on purpose: TOTAL is a duplicate because the first clause already
  // put an anchor of that name there.
  EXPECT_EQ(parse_math(cursor.c, "TOTAL B"), 1);
  EXPECT_NE(log.Text().find("Duplicate use of math name TOTAL"), std::string::npos);
}

// Loads a small dictionary before each test, because build_script_xda looks up every selected name
// there, and releases it afterwards so that the next test starts without entries.
class ScriptDescriptor : public ::testing::Test {
 protected:
  void SetUp() override {
    coll_test::LogMark opened;
    // A and B have different types so that their lengths and type codes can be told apart. Q is
    // left out, which one of the tables relies on for its refusal.
    files_.Write("dict", "name A;\ntype CHAR(8);\nname B;\ntype INTEGER;\n"
                         "name DATE;\ntype CHAR(4);\nend;\n");
    ASSERT_EQ(parse_dict_ctl(), 0);
  }
  void TearDown() override { free_dict_entries(); }
  CtlFiles files_;
};

TEST_F(ScriptDescriptor, ItemsLengthsTypesAndBuffer) {
  // The list ends at the letters FROM even without a blank before them: DATEFROM gives the single
  // name DATE. Blanks around commas and a pair of parentheses don't matter. SELECT and select are
  // taken, Select is not.
  const struct {
    const char* select;
    int result;
    const char* message;
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT A, B FROM X", 0, nullptr, {"A", "B"}},
      {"SELECT A,B FROM T", 0, nullptr, {"A", "B"}},
      {"select (A , B) from T", 0, nullptr, {"A", "B"}},
      {"  SELECT DATEFROM A FROM T", 0, nullptr, {"DATE"}},
      {"SELECT A, B WHERE X", 1, "Bad insert_select text", {}},
      {"SELECT A, Q FROM T", 1, "No dictionary entry found for Q", {}},
      {"SELECTA FROM T", 1, "PCC3990E", {}},
      {"Select A FROM T", 1, "Invalid insert_select", {}},
  };
  for (const auto& t : cases) {
    ClauseCursor cursor;
    // No collection file is parsed here, so the text is put by hand where build_script_xda reads
    // it.
    cursor.c->raw_insert_select = str_dup(t.select);
    coll_test::LogMark log;
    int result = build_script_xda(cursor.c);
    std::string text = log.Text();
    if (t.message != nullptr) {
      EXPECT_EQ(result, 1) << t.select;
      EXPECT_NE(text.find(t.message), std::string::npos) << t.select << "\n" << text;
      EXPECT_EQ(cursor.c->script_xda, nullptr);
      continue;
    }
    ASSERT_EQ(result, 0) << t.select << "\n" << text;
    const xda* x = cursor.c->script_xda;
    ASSERT_NE(x, nullptr);
    // This has to stop the test on a mismatch, since the loop below indexes the expected names by
    // the descriptor's count and could run past their end.
    ASSERT_EQ(x->count, static_cast<int>(t.names.size())) << t.select;
    EXPECT_EQ(x->count_again, x->count);
    for (int i = 0; i < x->count; ++i) {
      EXPECT_EQ(x->names[i], t.names[static_cast<size_t>(i)]) << t.select;
      EXPECT_EQ(*x->indicators[i], 1);
    }
  }
}

// The values point into the cursor's one buffer, back to back. A is CHAR(8) and takes bytes 0 to
// 7, so B starts at 8; B is INTEGER and gets a length of 21.
TEST_F(ScriptDescriptor, DictionaryLengthsGiveTheSlices) {
  ClauseCursor cursor;
  cursor.c->raw_insert_select = str_dup("SELECT A, B FROM X");
  ASSERT_EQ(build_script_xda(cursor.c), 0);
  const xda* x = cursor.c->script_xda;
  EXPECT_EQ(x->lengths[0], 8);
  EXPECT_EQ(x->types[0], 1);
  EXPECT_EQ(x->lengths[1], 21);
  EXPECT_EQ(x->types[1], 2);
  EXPECT_EQ(x->values[0], cursor.c->buffer);
  EXPECT_EQ(x->values[1], cursor.c->buffer + 8);
  EXPECT_EQ(x->name_lengths[1], 1);
}

// Here the descriptor is not built by a direct call: parse_collect_ctl must do it when it
// completes a cursor with a fetch exit. The cursor needs script and insert_select for that, and
// the dictionary of the fixture must know A and B.
TEST_F(ScriptDescriptor, FetchExitCursorGetsItsDescriptorWhenCompleted) {
  files_.Write("coll",
               "cursor S1;\nINSERT INTO X (A, B) VALUES (:A, :B);\nfetch_exit fetchxi1;\n"
               "script stats;\ninsert_select SELECT A, B FROM X;\ninterval 60;\nlimit 5;\nend;\n");
  coll_test::LogMark log;
  ASSERT_EQ(parse_collect_ctl(), 0) << log.Text();
  ASSERT_NE(cursor_list, nullptr);
  ASSERT_NE(cursor_list->script_xda, nullptr);
  EXPECT_EQ(cursor_list->script_xda->count, 2);
  free_cursor_list();
}

}  // namespace
