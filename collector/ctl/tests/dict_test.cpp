// The dictionary file: one table of files with the elements they give, the messages and the
// result; the initial values from start-up parameters, settings and the environment; the
// field a user copies; and what the trace switch lists, secrets left out.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ctl_support.h"
#include "dict_ctl.h"
#include "dict_parms.h"
#include "jmbcoll.h"
#include "jmbutil.h"
#include "jut.h"

namespace {

using coll_test::CtlFiles;

// An element as "NAME c8 [initial]" (c character, n numeric; "-" without an initial value).
std::string describe(const dict_entry& e) {
  // Anything that is not DICT_NUMERIC prints as "c", so an INTEGER element without an initial
  // value reads "N n21 -" and a CHAR(8) one "A c8 -".
  std::string text = std::string(e.name) + " " + (e.numeric == DICT_NUMERIC ? "n" : "c") +
                     std::to_string(e.length) + " ";
  // A null initial prints "-" while an empty one prints "[]". The cases rely on this difference to
  // tell an element without a value from one whose setting resolved to nothing.
  return text + (e.initial != nullptr ? "[" + std::string(e.initial) + "]" : "-");
}

// The list is walked in its own order, so comparing the result with a case's vector checks the
// number and the order of the elements as well as their contents.
std::vector<std::string> elements() {
  std::vector<std::string> all;
  for (const dict_entry* e = first_dict_entry(); e != nullptr; e = e->next) all.push_back(describe(*e));
  return all;
}

struct DictCase {
  const char* name;
  std::string file;
  int result;
  std::vector<std::string> elements;
  std::vector<std::string> messages;      // each must be in the log
  // The texts are searched as plain substrings of the log, so a short one such as "E (" rules out
  // many lines at once.
  std::vector<std::string> not_messages;  // none may be
};

// Shown by its name when a case fails.
void PrintTo(const DictCase& c, std::ostream* out) { *out << c.name; }

// The element is left open on purpose: a case adds its own statements and decides itself whether
// an "end;" follows.
const std::string kChar8 = "name A;\ntype CHAR(8);\n";

// Result 1 does not mean an empty table: SecondTypeIsDuplicate fails and still expects "A c8 -".
// Character values are expected as stored, not fitted to the field: 'x y' has four blanks after
// it, 7 characters for a length of 8, and -nosuchparm with its four blanks has 15 for the same
// length. Numeric values are already fitted: 42 in an INTEGER is 19 blanks and 2 digits, 21 in
// all.
const DictCase kDictCases[] = {
    {"CharacterElementWithQuotedInitial", kChar8 + "initial 'x y';\nend;\n", 0,
     {"A c8 [x y    ]"}, {"PTC4740I", "Dict Control Parsing ended at"}, {"PDC2180E"}},
    {"IntegerInitialIsRightAlignedIn21", "name N;\ntype INTEGER;\ninitial 42;\nend;\n", 0,
     {"N n21 [" + std::string(19, ' ') + "42]"}, {}, {"E ("}},
    {"NumericInitialTakesTheFirstRunBetweenQuotes",
     "name N;\ntype FLOAT;\ninitial '3.5' x;\nend;\n", 0,
     {"N n21 [" + std::string(18, ' ') + "3.5]"}, {}, {}},
    {"CharWithoutParenthesisIsDuplicateDataType", "name A;\ntype char;\nend;\n", 1, {},
     {"PDC2140E", "Duplicate data type", "PDC2180E", "Parsing ended with errors"}, {}},
    {"SecondTypeIsDuplicate", kChar8 + "type INTEGER;\nend;\n", 1, {"A c8 -"},
     {"PDC2130E", "Duplicate data type"}, {}},
    {"ElementWithoutEndIsDropped", kChar8 + "initial 'x';\n", 0, {}, {}, {"E ("}},
    {"OnlyTheFirstStatementOfALineCounts", "name A; name B;\ntype CHAR(1);\nend;\n", 0,
     {"A c1 -"}, {"PDC2095I", "No Initial value, using default"}, {}},
    {"IntegersIsAnIntegerCharIsNoType",
     "name N;\ntype INTEGERS;\nname C;\ntype Char(5);\nend;\n", 1, {"N n21 -"},
     {"PDC2145E", "Invalid data type", "PDC2085E", "No data type"}, {}},
    {"NumberStatementWithoutItsWordEndsTheFileQuietly",
     kChar8 + "number;\nname B;\ntype CHAR(2);\nend;\n", 0, {}, {}, {"E ("}},
    {"TypeWithoutItsWordEndsTheFileQuietly", "name A;\ntype;\n", 0, {}, {}, {"E ("}},
    {"NumberMarksTheElementNumeric", "name A;\ntype CHAR(5);\nnumber yes;\ninitial 7;\nend;\n", 0,
     {"A n5 [    7]"}, {}, {}},
    {"NameOf31IsAccepted", "name " + std::string(31, 'n') + ";\ntype CHAR(1);\nend;\n", 0,
     {std::string(31, 'n') + " c1 -"}, {}, {}},
    {"NameOf32IsRefused", "name " + std::string(32, 'n') + ";\ntype CHAR(1);\nend;\n", 1, {},
     {"PDC2100E", "Dictionary element name is exceeds 29 characters"}, {}},
    {"KeywordsAreLowerOrUpperCase", "NAME A;\nTYPE CHAR(1);\nEND;\nName B;\n", 0, {"A c1 -"}, {},
     {"E ("}},
    {"MixedCaseKeywordIsUnknown", "name A;\nType CHAR(1);\nend;\n", 1, {},
     {"PDC2065E", "Unknown keyword (Type)"}, {}},
    {"FirstStatementOfFourCharacters", "type CHAR(1);\n", 1, {},
     {"PDC2075E", "First word must be 'name'"}, {}},
    {"FirstStatementOfOtherLength", "initial 1;\n", 1, {},
     {"PDC2070E", "First word must be 'name'"}, {}},
    {"NamePreviouslyUsedIsAnErrorButBothStay",
     kChar8 + "initial 'one';\nname A;\ntype CHAR(2);\nend;\n", 1, {"A c8 [one    ]", "A c2 -"},
     {"PDC2105E", "Name previously used"}, {}},
    // Two names a release delivered for one element may each be declared, as elements of
    // their own.
    {"BothNamesOfOneElementDeclaredAreTwoElements",
     "name SPSECS;\ntype INTEGER;\nname SPMSECS;\ntype INTEGER;\nend;\n", 0,
     {"SPSECS n21 -", "SPMSECS n21 -"}, {}, {"PDC2105E"}},
    {"LengthAboveTheMaximum", "name A;\ntype CHAR(2049);\nname B;\ntype CHAR(2048);\nend;\n", 1,
     {"B c2048 -"}, {"PDC2135E", "ERR Length of 2049 exceeds maximum(2048)"}, {"PDC2090E"}},
    {"NegativeLengthIsRefusedNamingTheElement",
     "name NEG;\ntype CHAR(-5);\ninitial 'abc';\nname B;\ntype CHAR(1);\nend;\n", 1, {"B c1 -"},
     {"PDC2136E", "ERR Length of -5 for NEG is negative"}, {}},
    {"NumericInitialLongerThanItsFieldIsRefused",
     "name SMALL;\ntype CHAR(3);\nnumber x;\ninitial 12345;\nend;\n", 1, {"SMALL n3 -"},
     {"PDC2156E", "Initial value of SMALL is longer than its 3 characters"}, {}},
    {"ScanErrorInAValueGoesOn", kChar8 + "initial 'x;\nend;\n", 1, {"A c8 -"},
     {"PDC2110E", "Parsing failed : Syntax error - Position = 9 Missing an ending"}, {}},
    {"UnresolvedSettingWithBlanksAfterIsEmpty", kChar8 + "initial %NOSUCHVAR;\nend;\n", 0,
     {"A c8 []"}, {}, {"PDC2150W"}},
    {"DefaultAfterAnUnknownParameter", kChar8 + "initial -nosuchparm, 'C:\\x';\nend;\n", 0,
     {"A c8 [C:\\x]"}, {}, {}},
    {"UnknownParameterWithoutDefaultIsItsOwnText", kChar8 + "initial -nosuchparm;\nend;\n", 0,
     {"A c8 [-nosuchparm    ]"}, {}, {}},
};

// The parsed elements are reached through global functions and outlive the parse, so they are
// released after each case, also when an expectation has failed.
class DictTable : public ::testing::TestWithParam<DictCase> {
 protected:
  void TearDown() override { free_dict_entries(); }
};

// The mark is taken after the file is written and just before the parse. The checks are all
// EXPECT, so one run shows a wrong result, wrong elements and wrong messages together, and a
// message failure prints the log with it.
TEST_P(DictTable, ElementsMessagesAndResult) {
  const DictCase& c = GetParam();
  CtlFiles files;
  files.Write("dict", c.file);
  coll_test::LogMark log;
  EXPECT_EQ(parse_dict_ctl(), c.result);
  EXPECT_EQ(elements(), c.elements);
  std::string text = log.Text();
  for (const auto& m : c.messages) EXPECT_NE(text.find(m), std::string::npos) << m << "\n" << text;
  for (const auto& m : c.not_messages) EXPECT_EQ(text.find(m), std::string::npos) << m << "\n" << text;
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores, which GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Dictionary, DictTable, ::testing::ValuesIn(kDictCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Start-up parameters are kept apart from the elements, so both have to be cleared; a parameter
// left behind could resolve a "-name" initial in a later test.
class DictTest : public ::testing::Test {
 protected:
  void TearDown() override {
    free_dict_entries();
    coll_detail::clear_dict_parms();
  }
};

// No dictionary is written into the files here, which is what makes the parse fail with result 1.
TEST_F(DictTest, MissingFileIsAnError) {
  CtlFiles files;
  coll_test::LogMark log;
  EXPECT_EQ(parse_dict_ctl(), 1);
  EXPECT_NE(log.Text().find("Could not find a jsvdict.ctl file"), std::string::npos) << log.Text();
}

TEST_F(DictTest, InitialValuesFromParametersSettingsAndTheEnvironment) {
  CtlFiles files;
  // The S element asks for %COLL_DBHOME and is expected to get this field's value, without an
  // environment variable of that name being set by the test.
  env_vars.dbhome = "/from/the/settings";
  jut::set_env("JSV_DICT_TEST_VAR", "from the environment");
  // The file asks for -DBHOME in upper case and still gets this value, and the default C:\x after
  // the comma is not used because the parameter is known.
  add_dict_parm("dbhome", "D:\\db");
  // A parameter's value may itself start with "%" and is then resolved once more: this one ends
  // without a value, the next one in the environment's text.
  add_dict_parm("unresolved", "%JSV_DICT_NO_SUCH_VAR");
  add_dict_parm("chained", "%JSV_DICT_TEST_VAR");
  files.Write("dict",
              "name P;\ntype CHAR(12);\ninitial -DBHOME, C:\\x;\n"
              "name S;\ntype CHAR(20);\ninitial %COLL_DBHOME;\n"
              "name E;\ntype CHAR(30);\ninitial %JSV_DICT_TEST_VAR, unused;\n"
              "name C;\ntype CHAR(30);\ninitial -chained;\n"
              "name U;\ntype CHAR(30);\ninitial -unresolved;\n"
              "end;\n");
  coll_test::LogMark log;
  EXPECT_EQ(parse_dict_ctl(), 0);
  // The sources are taken away before the elements are compared, so the expected texts must have
  // been fetched during the parse.
  jut::unset_env("JSV_DICT_TEST_VAR");
  env_vars.dbhome = nullptr;
  // U has no value at all ("-") and a warning is logged, unlike the table's direct %NOSUCHVAR,
  // which gives an empty value without that warning.
  EXPECT_EQ(elements(), (std::vector<std::string>{
                            "P c12 [D:\\db]", "S c20 [/from/the/settings]",
                            "E c30 [from the environment]", "C c30 [from the environment]",
                            "U c30 -"}));
  EXPECT_NE(log.Text().find("PDC2150W"), std::string::npos);
  EXPECT_NE(log.Text().find("Environmental variable JSV_DICT_NO_SUCH_VAR not found"),
            std::string::npos)
      << log.Text();
}

TEST_F(DictTest, EchoFollowsTheOptionTracing) {
  CtlFiles files;
  files.Write("dict", ";; unseen\n; seen\nname A;\ntype CHAR(1);\nend;\n");
  coll_test::LogMark quiet;
  ASSERT_EQ(parse_dict_ctl(), 0);
  EXPECT_EQ(quiet.Text().find("PDC2055I"), std::string::npos);
  option_echo = 1;
  coll_test::LogMark loud;
  ASSERT_EQ(parse_dict_ctl(), 0);
  // Of the five lines in the file four are echoed: the comment with one semicolon, name, type and
  // end. The line with two semicolons is left out.
  EXPECT_EQ(coll_test::lines_with(loud.Text(), "PDC2055I").size(), 4u) << loud.Text();
  EXPECT_EQ(loud.Text().find("unseen"), std::string::npos);
}

TEST_F(DictTest, LookupByExactNameAndTheFieldAUserCopies) {
  CtlFiles files;
  files.Write("dict",
              "name Num;\ntype INTEGER;\ninitial 42;\n"
              "name Chr;\ntype CHAR(4);\ninitial 'abcdef';\n"
              "name Short;\ntype CHAR(6);\ninitial 'ab';\n"
              "name Bare;\ntype CHAR(3);\n"
              "end;\n");
  ASSERT_EQ(parse_dict_ctl(), 0);
  EXPECT_EQ(find_dict_entry("num"), nullptr) << "case counts";
  auto field = [](const char* name) {
    const dict_entry* e = find_dict_entry(name);
    EXPECT_NE(e, nullptr) << name;
    if (e == nullptr) return std::string();
    // Two extra "#" stand behind the field. They must survive the copy, which shows that exactly
    // the element's length is written and no terminating zero follows.
    std::string out(static_cast<size_t>(e->length) + 2, '#');
    copy_dict_initial(*e, out.data());
    return out;
  };
  // INTEGER gives a field of 21: 19 blanks, the two digits, then the untouched marks.
  EXPECT_EQ(field("Num"), std::string(19, ' ') + "42##");
  EXPECT_EQ(field("Chr"), "abcd##") << "left-aligned and cut to the length";
  EXPECT_EQ(field("Short"), "ab    ##");
  EXPECT_EQ(field("Bare"), "   ##") << "blanks without an initial value";
}

TEST_F(DictTest, TraceListsParametersAndElementsButNoPassword) {
  CtlFiles files;
  verbose_env = 1;
  // The value is checked by its last part further down, so a listing that showed just a piece of
  // it with that part would fail too.
  const char* password = "{AES256:keyfile:a}default:c2VjcmV0";
  add_dict_parm("rdbms", "SRV1");
  add_dict_parm("password", password);
  // PW2 takes its secret from the environment instead of a parameter, so the listing of elements
  // must hide it without help from the masked parameter list.
  jut::set_env("JSV_DICT_TEST_PASSWORD", "clear-secret");
  files.Write("dict",
              "name SRV;\ntype CHAR(8);\ninitial -rdbms;\n"
              "name PW;\ntype CHAR(80);\ninitial -password;\n"
              "name PW2;\ntype CHAR(80);\ninitial %JSV_DICT_TEST_PASSWORD;\n"
              "name NONE;\ntype CHAR(2);\n"
              "end;\n");
  coll_test::LogMark log;
  EXPECT_EQ(parse_dict_ctl(), 0);
  jut::unset_env("JSV_DICT_TEST_PASSWORD");
  std::string text = log.Text();
  EXPECT_NE(text.find("Parm Name= rdbms, Value= SRV1"), std::string::npos) << text;
  EXPECT_NE(text.find("Parm Name= password, Value= ********"), std::string::npos) << text;
  EXPECT_NE(text.find("Name = SRV, Type = 1, len = 8"), std::string::npos) << text;
  EXPECT_NE(text.find(", Initial = SRV1.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Name = PW, Type = 1, len = 80"), std::string::npos) << text;
  EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos) << "the password's value is never listed";
  EXPECT_EQ(text.find("clear-secret"), std::string::npos);
  EXPECT_NE(text.find("Name = NONE, Type = 1, len = 2"), std::string::npos) << text;
  // Masking belongs to the listing alone: the stored initial must stay complete, or a cursor using
  // this element would get asterisks.
  EXPECT_STREQ(find_dict_entry("PW")->initial, password) << "the element itself has it";
}

}  // namespace
