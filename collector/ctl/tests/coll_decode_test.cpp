// Decode rules and their operand areas, iterate_where conditions and loads: tables of rule
// texts and load texts with the records they give or the message that refuses them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coll_decode.h"
#include "coll_parse.h"
#include "ctl_support.h"
#include "curs.h"

namespace {

using coll_test::CtlFiles;

using RuleCursor = coll_test::TestCursor;

// The first rule of the cursor's first decode.
const decode_op* first_rule(const curs* c) { return c->decodes != nullptr ? c->decodes->ops : nullptr; }

// Blanks everywhere in the area but where the expected texts stand.
std::string area_with(std::initializer_list<std::pair<int, std::string>> texts) {
  // The area has two halves of OPERANDLL characters, the operand first and the replacement behind
  // it. With halves of 256, a number right-aligned in the first ends at 255 and one in the second
  // at 511, while texts start at 0 and 256.
  std::string area(2 * OPERANDLL, ' ');
  // As many characters are replaced as are put in, so the area keeps its full length and the
  // positions of later texts stay valid.
  for (const auto& [at, text] : texts) area.replace(static_cast<size_t>(at), text.size(), text);
  return area;
}

// One rule text with either its refusal or the full record. The fields after the refusal are
// compared just for accepted rules, so refused rows fill them with zeros and empty texts.
struct RuleCase {
  const char* name;
  std::string text;
  const char* refusal;  // the message that refuses it; null: accepted
  int operatr;
  int operand_type;
  int operand_ll;
  const char* operand_column;
  int replacement_type;
  int replacement_ll;
  const char* replacement_column;
  std::string area;  // empty: not checked
  bool has_operand;
};

// Accepted rows show the codes: operator 1 is =, 4 NULL, 5 DEFAULT, 8 ~=, 9 search, 10 in and 11
// &. An operand is 1 for a number, 2 for a quoted text, 3 for a column and 5 for a list name, with
// 0 where there is none; a replacement is 1, 2 or 3 likewise and 4 for RUN. Mixed-case operator
// words are refused, with a message that depends on their length: Null, Search and Default give
// three different ones. A change to a code has to be made in this table too.
const RuleCase kRules[] = {
    {"NumbersRightAligned", "C1 = 5 , 7", nullptr, 1, 1, 1, "", 1, 1, "",
     area_with({{255, "5"}, {511, "7"}}), true},
    {"TextsLeftAligned", "C1 = 'ab' , 'xyz'", nullptr, 1, 2, 2, "", 2, 3, "",
     area_with({{0, "ab"}, {256, "xyz"}}), true},
    {"NotEqualSignOfTwoIsRefusedAsTwo", "C1 <> 5 , 7", "PDE3765E", 0, 0, 0, "", 0, 0, "", "", false},
    {"BangIsAWordOfOne", "C1 != 5 , 7", "PDE3760E", 0, 0, 0, "", 0, 0, "", "", false},
    {"FourLetters", "C1 Null 'x'", "PDE3755E", 0, 0, 0, "", 0, 0, "", "", false},
    {"SixLetters", "C1 Search 'x' , 1", "PDE3770`E", 0, 0, 0, "", 0, 0, "", "", false},
    {"SevenLetters", "C1 Default 'x'", "PDE3750E", 0, 0, 0, "", 0, 0, "", "", false},
    {"OtherLength", "C1 abc 1 , 2", "PDE3775E", 0, 0, 0, "", 0, 0, "", "", false},
    {"NoOperator", "C1", "PDE3775E", 0, 0, 0, "", 0, 0, "", "", false},
    {"NoColumn", "", "PDE3740E", 0, 0, 0, "", 0, 0, "", "", false},
    {"NoOperand", "C1 =", "PDE3780E", 0, 0, 0, "", 0, 0, "", "", false},
    {"InListName", "C1 in LIST1 , 'Y'", nullptr, 10, 5, 0, "LIST1", 2, 1, "", "", true},
    {"InNotInAndPart", "C1 = 1 and in LIST1 , 'Y'", "PDE3920E", 0, 0, 0, "", 0, 0, "", "", false},
    {"NullTakesTheReplacement", "C1 NULL 'none'", nullptr, 4, 0, 0, "", 2, 4, "",
     area_with({{256, "none"}}), false},
    {"DefaultColumnReplacement", "C1 DEFAULT OTHER", nullptr, 5, 0, 0, "", 3, 0, "OTHER", "", false},
    {"NoSeparator", "C1 = 1 'x'", "PDE3800E", 0, 0, 0, "", 0, 0, "", "", false},
    {"NothingAfterOperand", "C1 = 1", "PDE3795E", 0, 0, 0, "", 0, 0, "", "", false},
    {"RunWithoutName", "C1 = 1 run", nullptr, 1, 1, 1, "", 4, 0, "", "", true},
    {"RunCursor", "FLAGS & 4 RUN ALERTS", nullptr, 11, 1, 1, "", 4, 0, "ALERTS",
     area_with({}), false},
    {"MaskNeedsNumber", "C1 & x , 1", "PDE3785E", 0, 0, 0, "", 0, 0, "", "", false},
    {"ColumnOperand", "C1 ~= OTHER , ' '", nullptr, 8, 3, 0, "OTHER", 2, 1, "", "", true},
    {"Search", "NAME search 'tmp' , ' '", nullptr, 9, 2, 3, "", 2, 1, "", "", true},
    {"ColumnNameTooLong", std::string(50, 'c') + " = 1 , 2", "PDE3745E", 0, 0, 0, "", 0, 0, "",
     "", false},
    {"OperandNameTooLong", "C1 = " + std::string(50, 'o') + " , 2", "PDE3790E", 0, 0, 0, "", 0, 0,
     "", "", false},
    {"ReplacementNameTooLong", "C1 = 1 , " + std::string(50, 'r'), "PDE3805E", 0, 0, 0, "", 0, 0,
     "", "", false},
    // Words longer than the area or the number buffers are refused, never cut or overrun.
    {"OperandTextOver256", "C1 = '" + std::string(257, 't') + "' , 1", "PCC0026E", 0, 0, 0, "",
     0, 0, "", "", false},
    {"OperandTextOf256", "C1 = '" + std::string(256, 't') + "' , 1", nullptr, 1, 2, 256, "", 1, 1,
     "", area_with({{0, std::string(256, 't')}, {511, "1"}}), true},
    {"ReplacementTextOver256", "C1 = 1 , '" + std::string(257, 't') + "'", "PCC0026E", 0, 0, 0,
     "", 0, 0, "", "", false},
    {"NumberOver183", "C1 = " + std::string(184, '1') + " , 1", "PCC0026E", 0, 0, 0, "", 0, 0, "",
     "", false},
    {"ReplacementNumberOver183", "C1 = 1 , " + std::string(184, '1'), "PCC0026E", 0, 0, 0, "", 0,
     0, "", "", false},
    {"PartNumberOver23", "C1 > 1 and < " + std::string(24, '9') + " , 1", "PCC0026E", 0, 0, 0, "",
     0, 0, "", "", false},
    {"PartNullRefused", "C1 > 1 and NULL 2 , 1", "PDE3930E", 0, 0, 0, "", 0, 0, "", "", false},
    {"PartNoOperand", "C1 > 1 and <", "PDE3940E", 0, 0, 0, "", 0, 0, "", "", false},
};

class RuleTable : public ::testing::TestWithParam<RuleCase> {};
// GoogleTest finds this by the parameter's type and prints the short name in place of the raw
// bytes of the record. It must stay in the same namespace as RuleCase to be found.
void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

// Parses one rule on a new cursor and checks either the refusal or the whole record. The table
// thus fixes the meaning of each field as well as which texts are valid.
TEST_P(RuleTable, RecordOrRefusal) {
  const RuleCase& t = GetParam();
  RuleCursor cursor;
  cursor.c->traced = 1;  // the trace lines print long operands too
  coll_test::LogMark log;
  int result = parse_decode(cursor.c, t.text.c_str());
  std::string text = log.Text();
  if (t.refusal != nullptr) {
    EXPECT_EQ(result, 1);
    // A refused rule must leave nothing behind: a half-filled record on the cursor would otherwise
    // look like a valid decode to code that walks the list.
    EXPECT_EQ(cursor.c->decodes, nullptr);
    EXPECT_NE(text.find(t.refusal), std::string::npos) << text;
    return;
  }
  ASSERT_EQ(result, 0) << text;
  const decode_op* r = first_rule(cursor.c);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->operatr, t.operatr);
  EXPECT_EQ(r->operand_type, t.operand_type);
  EXPECT_EQ(r->operand_ll, t.operand_ll);
  EXPECT_STREQ(r->operand_column, t.operand_column);
  EXPECT_EQ(r->replacement_type, t.replacement_type);
  EXPECT_EQ(r->replacement_ll, t.replacement_ll);
  EXPECT_STREQ(r->replacement_column, t.replacement_column);
  // The operand pointer is null where no operand text is stored: for NULL and DEFAULT, which take
  // none, and for the & rule, whose half of the area stays blank although its operand_ll is 1.
  EXPECT_EQ(r->operand != nullptr, t.has_operand);
  // The pointer to the second half is set even if the replacement is a column or a RUN cursor and
  // that half holds no text.
  EXPECT_EQ(r->replacement, r->area + OPERANDLL);
  if (!t.area.empty()) {
    // The length is given outright so that both halves are compared with all their blanks, not
    // just up to a terminator.
    EXPECT_EQ(std::string(r->area, 2 * OPERANDLL), t.area);
  }
}

// The row names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Decode, RuleTable, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

// The first comparison is the rule itself, and each one after an and, in either case of letters,
// becomes a part chained behind it. Here > 100 is the rule, < 200 the first part and & 12 the
// second.
TEST(DecodeRules, AndPartsMaskAndTrace) {
  RuleCursor cursor;
  cursor.c->traced = 1;
  coll_test::LogMark log;
  ASSERT_EQ(parse_decode(cursor.c, "CODE > 100 and < 200 AND & 12 , 'MID'"), 0);
  const decode_op* r = first_rule(cursor.c);
  ASSERT_NE(r, nullptr);
  EXPECT_DOUBLE_EQ(r->op_num, 100);
  const part* p = r->and_parts;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->operatr, 3);
  EXPECT_DOUBLE_EQ(p->op_num, 200);
  // A part has its own operand field of OPERANDLL characters, aligned like the rule's: three
  // digits at the end and blanks before them.
  EXPECT_EQ(std::string(p->operand, OPERANDLL), std::string(OPERANDLL - 3, ' ') + "200");
  ASSERT_NE(p->next, nullptr);
  EXPECT_EQ(p->next->operatr, 11);
  // The operand of & is kept as a number in and_mask, so its operand length stays 0.
  EXPECT_EQ(p->next->and_mask, 12);
  EXPECT_EQ(p->next->operand_ll, 0);
  std::string text = log.Text();
  // A number stands right-aligned: the first operand_ll characters of its half are blanks.
  for (const char* line : {"PDE3810T", "Decode_op->operator =    \n", "PDE3865T", "Has and text",
                           "Decode_op->replacement = MID"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// Rules for a column that already has a decode are added at the end of its ops list and open no
// second decode. C1, C2, C1 therefore gives two decodes, the first with the operands 1 and 2 in
// the order they were written.
TEST(DecodeRules, RulesOfAColumnInStatementOrder) {
  RuleCursor cursor;
  ASSERT_EQ(parse_decode(cursor.c, "C1 = 1 , 'one'"), 0);
  ASSERT_EQ(parse_decode(cursor.c, "C2 = 1 , 'x'"), 0);
  ASSERT_EQ(parse_decode(cursor.c, "C1 = 2 , 'two'"), 0);
  const decode* d = cursor.c->decodes;
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->column, "C1");
  ASSERT_NE(d->ops->next, nullptr);
  EXPECT_DOUBLE_EQ(d->ops->op_num, 1);
  EXPECT_DOUBLE_EQ(d->ops->next->op_num, 2);
  ASSERT_NE(d->next, nullptr);
  EXPECT_STREQ(d->next->column, "C2");
  EXPECT_EQ(d->next->next, nullptr);
}

// The target cursor of the iterate and load tests. Its column order matters: a load may name a
// target by position, and V.2 has to give Z.
const std::string kVirtual =
    "cursor V;\nINSERT INTO VT (Y, Z) VALUES (:Y, :Z);\nvirtual;\n";
// The source cursor. W carries a SUM function so that the load table can try a function column
// together with where; X and Z are plain.
const std::string kC1 =
    "cursor C1;\nINSERT INTO T (X, Z, W) VALUES (:X, :Z, :SUM!W);\ninterval 60;\nlimit 5;\n";

// Gives a test a parsed file with the cursors V and C1. The list of cursors is global, so it is
// released after each test, whether the file was accepted or not.
class CollectionFile : public ::testing::Test {
 protected:
  void TearDown() override { free_cursor_list(); }
  // Parses the file; the cursor C1.
  curs* Parse(const std::string& statements, int expected = 0) {
    coll_test::LogMark opened;  // the message file in the test's own directory
    // C1 stands last, so the statements handed in belong to it. V comes before it and is thereby
    // known when C1 refers to it.
    files_.Write("coll", kVirtual + kC1 + statements + "\nend;\n");
    EXPECT_EQ(parse_collect_ctl(), expected);
    return find_cursor("C1");
  }
  CtlFiles files_;
};

// The condition is written like a decode but must not end up among the decodes of the cursor. X
// stands before it and Z after it: both must remain, in order, and Y must be found only under
// iterate_where.
TEST_F(CollectionFile, IterateWhereSetsTheCursorsDecodesAside) {
  curs* c = Parse("decode X = 1 , 'a';\niterate V;\niterate_where Y = 'A';\ndecode Z = 2 , 'b';");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->iterate_where, nullptr);
  const decode* condition = c->iterate_where->condition;
  ASSERT_NE(condition, nullptr);
  EXPECT_STREQ(condition->column, "Y");
  // The condition names no replacement, so the record holds a text of one blank in its place.
  EXPECT_EQ(condition->ops->replacement_type, 2);
  EXPECT_EQ(condition->ops->replacement_ll, 1);
  EXPECT_EQ(condition->ops->replacement[0], ' ');
  ASSERT_NE(c->decodes, nullptr);
  EXPECT_STREQ(c->decodes->column, "X");
  ASSERT_NE(c->decodes->next, nullptr);
  EXPECT_STREQ(c->decodes->next->column, "Z");
  EXPECT_EQ(c->decodes->next->next, nullptr);
}

TEST_F(CollectionFile, SecondIterateWhereIsRefused) {
  coll_test::LogMark log;
  Parse("iterate V;\niterate_where Y = 'A';\niterate_where Y = 'B';", 1);
  EXPECT_NE(log.Text().find("Only one ITERATE_WHERE allowed per cursor"), std::string::npos);
}

// The message of the decode parser has to reach the log, and its refusal has to count in the
// result of the whole file.
TEST_F(CollectionFile, RefusedDecodeIsAnErrorOfTheFile) {
  coll_test::LogMark log;
  Parse("decode X <> 1 , 2;", 1);
  std::string text = log.Text();
  EXPECT_NE(text.find("PDE3765E"), std::string::npos) << text;
  EXPECT_NE(text.find("Parsing ended with errors"), std::string::npos) << text;
}

// One load statement and what edit_loads makes of it. Message and target are independent: a row
// with both stands for a load that is reported as an error and built all the same.
struct LoadCase {
  const char* name;
  std::string text;
  const char* message;   // null: built without an E line
  const char* target;    // the target column's name; null: no load built
  // A pointer to a member lets one check serve all the switches; the row says which of them must
  // be 1.
  int16_t load::*flag;   // a switch that is set (null: none checked)
  bool where_decode;
  const char* min_max;
};

// Positions count from 1, so V.2 is Z, and V.0 is taken as the first column, Y. The arrow needs no
// blanks around it. MIN or MAX after from must be followed by a column, which is why "from MIN" at
// the end of the statement is refused.
const LoadCase kLoads[] = {
    {"Plain", "X -> V.Y", nullptr, "Y", nullptr, false, nullptr},
    {"NoBlanks", "X->V.Y", nullptr, "Y", nullptr, false, nullptr},
    {"Position", "X -> V.2", nullptr, "Z", nullptr, false, nullptr},
    {"PositionZeroIsFirst", "X -> V.0", nullptr, "Y", nullptr, false, nullptr},
    {"Sum", "SUM X -> V.Y", nullptr, "Y", &load::sum, false, nullptr},
    {"Average", "average X -> V.Y", nullptr, "Y", &load::average, false, nullptr},
    {"FromMax", "X -> V.Y from MAX Z", nullptr, "Y", &load::max, false, "Z"},
    {"FromMaxOccurance", "X -> V.Y FROM MAX_OCCURANCE Z", nullptr, "Y", &load::max_occurance,
     false, "Z"},
    {"Where", "X -> V.Y where Z = 'a'", nullptr, "Y", &load::where, true, nullptr},
    {"FunctionColumnWithWhereStillBuilt", "W -> V.Y where Z = 1", "PLO3060E", "Y", &load::where,
     true, nullptr},
    {"NoSource", " -> V.Y", "PLO3010E", nullptr, nullptr, false, nullptr},
    {"SourceNotAColumn", "Q -> V.Y", "PLO3020E", nullptr, nullptr, false, nullptr},
    {"NoArrow", "X V.Y", "PLO3025E", nullptr, nullptr, false, nullptr},
    {"NoTargetCursor", "X -> .Y", "PLO3030E", nullptr, nullptr, false, nullptr},
    {"UnknownTarget", "X -> NOPE.Y", "PLO3035E", nullptr, nullptr, false, nullptr},
    {"TargetNotVirtual", "X -> C1.X", "PLO3040E", nullptr, nullptr, false, nullptr},
    {"NoDot", "X -> V Y", "PLO3045E", nullptr, nullptr, false, nullptr},
    {"NoTargetColumn", "X -> V.", "PLO3050E", nullptr, nullptr, false, nullptr},
    {"UnknownTargetColumn", "X -> V.Q", "PLO3055E", nullptr, nullptr, false, nullptr},
    {"FromWithCount", "COUNT X -> V.Y from MAX Z", "PLO3065E", nullptr, nullptr, false, nullptr},
    {"FromWithoutExtreme", "X -> V.Y from Z", "PLO3070E", nullptr, nullptr, false, nullptr},
    // The statement's trailing blanks are gone, so "MIN" at the end is no extreme word.
    {"FromExtremeAtTheEnd", "X -> V.Y from MIN", "PLO3070E", nullptr, nullptr, false, nullptr},
    {"FromUnknownColumn", "X -> V.Y from MIN Q", "PLO3080E", nullptr, nullptr, false, nullptr},
    {"WhereRefused", "X -> V.Y where Z <> 1", "PDE3765E", nullptr, nullptr, false, nullptr},
    // Longer than the fields that would take them: refused, never cut.
    {"SourceOver39", std::string(40, 's') + " -> V.Y", "PCC0026E", nullptr, nullptr, false,
     nullptr},
    {"TargetColumnOver49", "X -> V." + std::string(50, 't'), "PCC0026E", nullptr, nullptr, false,
     nullptr},
};

// CollectionFile is already a GoogleTest fixture, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LoadTable : public CollectionFile, public ::testing::WithParamInterface<LoadCase> {};
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

TEST_P(LoadTable, LoadOrRefusal) {
  const LoadCase& t = GetParam();
  // The file must parse without error even for rows with a bad load: the text of a load is judged
  // later, by edit_loads.
  curs* c = Parse("load " + t.text + ";");
  ASSERT_NE(c, nullptr);
  // The mark is set after the file is parsed, so the text holds what edit_loads logs and nothing
  // of the parse.
  coll_test::LogMark log;
  int result = edit_loads();
  std::string text = log.Text();
  // The result follows the message and not the target: a load that is built with an E line still
  // makes edit_loads return 1.
  EXPECT_EQ(result, t.message != nullptr ? 1 : 0) << text;
  if (t.message != nullptr) {
    EXPECT_NE(text.find(t.message), std::string::npos) << text;
    EXPECT_NE(text.find("Load parsing ended with errors."), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find("PLO3090I"), std::string::npos) << text;
  }
  if (t.target == nullptr) {
    EXPECT_EQ(c->loads, nullptr);
    return;
  }
  const load* l = c->loads;
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->target_cursor, find_cursor("V"));
  ASSERT_NE(l->target_col, nullptr);
  EXPECT_STREQ(l->target_col->col_name, t.target);
  ASSERT_NE(l->source_col, nullptr);
  // The source is parsed into its own record so that a function given in the load, such as SUM!X,
  // does not change the column of the cursor; source_col points to that column.
  EXPECT_NE(l->source, l->source_col) << "the parsed source is a record of its own";
  if (t.flag != nullptr) {
    EXPECT_EQ(l->*t.flag, 1);
  }
  EXPECT_EQ(l->where_decode != nullptr, t.where_decode);
  EXPECT_EQ(c->decodes, nullptr) << "a where-condition is no decode of the cursor";
  if (t.min_max != nullptr) {
    ASSERT_NE(l->min_max_col, nullptr);
    EXPECT_STREQ(l->min_max_col->col_name, t.min_max);
  }
}

INSTANTIATE_TEST_SUITE_P(Loads, LoadTable, ::testing::ValuesIn(kLoads),
                         [](const auto& info) { return std::string(info.param.name); });

// The load of Q fails, but the two after it must still be built, so one run reports and builds as
// much as it can. The second call then finds loads on C1 and passes it over, the failed one
// included.
TEST_F(CollectionFile, LoadsGoOnAfterAnErrorAndAreBuiltOnce) {
  curs* c = Parse("load Q -> V.Y;\nload X -> V.Y;\nload SUM!X -> V.Z;");
  ASSERT_NE(c, nullptr);
  coll_test::LogMark log;
  EXPECT_EQ(edit_loads(), 1);
  ASSERT_NE(c->loads, nullptr);
  ASSERT_NE(c->loads->next, nullptr);
  // The 6 comes from the SUM! prefix in the load itself; the column X in the insert has no
  // function.
  EXPECT_EQ(c->loads->next->source->col_function, 6);
  EXPECT_EQ(c->column_list->next->next->next, nullptr) << "the source adds no column";
  // X, Z and W of the insert make three. A fourth would mean that parsing SUM!X as a load source
  // had added a host variable to the cursor.
  EXPECT_EQ(c->host_var_count, 3);
  EXPECT_EQ(edit_loads(), 0) << "a cursor that has loads is passed over";
  EXPECT_EQ(c->loads->next->next, nullptr);
  // Still one line after both calls, which shows that the second call did not try the load of Q
  // again.
  EXPECT_EQ(coll_test::lines_with(log.Text(), "PLO3020E").size(), 1u);
}

}  // namespace
