// The host-variable merge, the in_list texts and the base rows of the descriptor form, on
// cursors built by hand with the percent cursor at the end of the list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coll_clauses.h"
#include "coll_chain.h"
#include "coll_edit.h"
#include "coll_fetch.h"
#include "coll_hostmerge.h"
#include "coll_percent.h"
#include "coll_script.h"
#include "coll_serve.h"
#include "ctl_support.h"
#include "dict_ctl.h"
#include "jmbcoll.h"
#include "jmbstr.h"
#include "jut.h"
#include "rows_support.h"
#include "unit_support.h"

namespace {

using coll_test::column_at;
using coll_test::count_of;
using coll_test::CursorListGuard;
using coll_test::hand_cursor;
using coll_test::hand_row;
using coll_test::LogMark;

in_list* add_in_list(curs* c, const char* name, const char* column) {
  auto* list = new_record<in_list>();
  std::strcpy(list->name, name);
  std::strcpy(list->column, column);
  list->name_len = static_cast<int16_t>(std::strlen(name));
  clear_in_list(list);
  append_record(&c->in_lists, list);
  return list;
}

// DBS: NAME char 8 holding "master"; CUR: CODE char 4 holding "AB", NUM number 5, DISABLE_X
// char 10; LST: V char 2 over rows a, bb, c with in_list VALS; NUMS: N number 5 over 1 and 22
// with in_list NS; EMPTY: an in_list with no rows yet. Then the percent cursor.
struct MergeTest : ::testing::Test {
  CursorListGuard guard;
  curs* dbs = nullptr;
  curs* cur = nullptr;
  curs* lst = nullptr;
  curs* nums = nullptr;
  curs* empty = nullptr;
  curs* user = nullptr;

  void SetUp() override {
    dbs = hand_cursor("DBS", {{"NAME", 1, 8}});
    hand_row(dbs, {"master"});
    cur = hand_cursor("CUR", {{"CODE", 1, 4}, {"NUM", 2, 5}, {"DISABLE_X", 1, 10}});
    hand_row(cur, {"AB", "   42", "1 OR 1=1"});
    lst = hand_cursor("LST", {{"V", 1, 2}});
    for (const char* v : {"a", "bb", "c"}) hand_row(lst, {v});
    add_in_list(lst, "VALS", "V");
    nums = hand_cursor("NUMS", {{"N", 2, 5}});
    for (const char* v : {"    1", "   22"}) hand_row(nums, {v});
    add_in_list(nums, "NS", "N");
    empty = hand_cursor("EMPTY", {{"E", 1, 3}});
    add_in_list(empty, "ES", "E");
    add_in_list(empty, "ES2", "E");
    user = hand_cursor("USER", {{"U", 1, 10}});
    hand_row(user, {"O'Brien"});
    ASSERT_EQ(build_percent_cursor(), 0);
    ASSERT_EQ(edit_in_lists(), 0);
    for (curs* c : {lst, nums}) build_in_list_texts(c);
  }

  // The merge of the text in a fresh cursor named M; the text, or "<0:kind>".
  std::string Merge(const std::string& text, merge_failure* kind = nullptr) {
    curs* m = find_cursor("M");
    if (m == nullptr) {
      m = coll_test::hand_cursor("M", {{"X", 1, 1}});
    }
    MEM_FREE(m->raw_insert_select);
    free_sel_pieces(m);
    m->raw_insert_select = str_dup(text.c_str());
    char out[512];
    merge_failure failure = merge_failure::none;
    int n = merge_host_variables(m, out, sizeof out, &failure);
    if (kind != nullptr) *kind = failure;
    if (n == 0) return "<0:" + std::to_string(static_cast<int>(failure)) + ">";
    EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
    return out;
  }
};

TEST_F(MergeTest, ReferencesMergeAsTheirColumnsAsk) {
  std::memcpy(percent_parm(0), "                   52", 21);
  std::memcpy(percent_parm(0x27), "  -1.5               ", 21);
  struct Case {
    const char* name;
    std::string text;
    std::string merged;
  };
  const Case cases[] = {
      {"QuotedAndTrimmed", "where db = [DBS.NAME and", "where db = 'master' and"},
      {"BangUnquotedTrimmed", "x = ![CUR.CODE)", "x = AB)"},
      {"NumberAtFullLength", "n = [CUR.NUM)", "n =    42)"},
      {"PositionZeroIsFirst", "c = [CUR.0,", "c = 'AB',"},
      {"PositionTwo", "c = [CUR. 2+1", "c =    42+1"},
      {"InListText", "v in [LST.VALS", "v in ( 'a' , 'bb' , 'c' )"},
      {"NumberInList", "n in [NUMS.NS", "n in (     1 ,    22 )"},
      {"NoDotNoReference", "a[1] = [b]", "a[1] = [b]"},
      {"DotTooFar", "[abcdefghij.x", "[abcdefghij.x"},
      {"QuoteDoubled", "u = [USER.U", "u = 'O''Brien'"},
      {"ParmNumber", "top [%parm0)", "top                    52)"},
      {"ParmHighIndex", "x = ![%parm27 ", "x =   -1.5 "},
      {"NumberWithExponent", "n = [WIDE.N)", "n =   -1.5E+03)"},
      {"BangName", "use ![WIDE.NAME go", "use db_1.x@#$ go"},
      {"DisableName", "and [WIDE.DISABLE_Y", "and AND_X   "},
      {"BlankDisableMergesAsNothing", "1=1 [WIDE.DISABLE_Z)", "1=1       )"},
      {"ZeroByteInAQuotedValueIsABlank", "u = [WIDE.T", "u = 'ab cd'"},
  };
  curs* wide = hand_cursor("WIDE", {{"N", 2, 10}, {"NAME", 1, 12}, {"DISABLE_Y", 1, 8},
                                   {"DISABLE_Z", 1, 6}, {"T", 1, 8}});
  hand_row(wide, {"  -1.5E+03", "db_1.x@#$", "AND_X", "", "ab"});
  std::memcpy(wide->last_row->text + column_at(wide, 4)->offset, "ab\0cd", 5);
  for (const Case& k : cases) EXPECT_EQ(Merge(k.text), k.merged) << k.name;
}

TEST_F(MergeTest, AParameterTheRequestDidNotSendMergesAsNothing) {
  // A sample without the parameter is a normal request: it matches nothing, and fails nothing.
  bind_request_parameters(nullptr, 0);
  LogMark mark;
  EXPECT_EQ(Merge("id = TRY_CAST('[%parm0' AS int)"), "id = TRY_CAST('' AS int)");
  EXPECT_EQ(Merge("id = TRY_CAST('![%parm0' AS int)"), "id = TRY_CAST('' AS int)");
  EXPECT_EQ(mark.Text().find("CMG3260E"), std::string::npos) << mark.Text();
  const char* const one[] = {"52"};
  bind_request_parameters(one, 1);
  EXPECT_EQ(Merge("id = TRY_CAST('[%parm0' AS int)"), "id = TRY_CAST('52' AS int)");
}

// A value that begins with a minus, merged right after a minus, would make the two dashes of a
// comment that takes the rest of the statement with it: a blank stands between them.
TEST_F(MergeTest, AMinusValueAfterAMinusBeginsNoComment) {
  const char* const parms[] = {"-5"};
  bind_request_parameters(parms, 1);
  EXPECT_EQ(Merge("a = 1 -[%parm0 AND b = 2"), "a = 1 - -5 AND b = 2");
  EXPECT_EQ(Merge("a = 1 -![%parm0 AND b = 2"), "a = 1 - -5 AND b = 2");
  curs* neg = hand_cursor("NEG", {{"N", 2, 5}});
  hand_row(neg, {"-42"});
  EXPECT_EQ(Merge("a = 1-[NEG.N AND b = 2"), "a = 1- -42   AND b = 2");
  EXPECT_EQ(Merge("a = 1 - [NEG.N AND b = 2"), "a = 1 - -42   AND b = 2");
}

TEST_F(MergeTest, AllBlankValueQuotesOneBlank) {
  curs* blank = hand_cursor("BL", {{"B", 1, 8}});
  hand_row(blank, {""});
  EXPECT_EQ(Merge("b = [BL.B)"), "b = ' ')");
}

TEST_F(MergeTest, UnsafeValuesAreRefusedAndSayWhy) {
  // Values a login can give the server or an exit can print, in columns of cursor BAD.
  curs* bad = hand_cursor("BAD", {{"T", 1, 12}, {"N", 2, 10}, {"DISABLE_Q", 1, 10}});
  hand_row(bad, {"x) OR (1=1", "1 OR 1=1", "1 OR 1=1"});
  curs* ids = hand_cursor("IDS", {{"ID", 2, 20}});
  hand_row(ids, {"                   7"});
  hand_row(ids, {"1); DROP TABLE x -- "});
  add_in_list(ids, "IL", "ID");
  ASSERT_EQ(edit_in_lists(), 0);
  build_in_list_texts(ids);
  struct Case {
    const char* name;
    std::string text;
    std::string parm0;
    merge_failure kind;
    const char* message;
  };
  const Case cases[] = {
      {"ParmNotANumber", "top [%parm0)", "52; drop table x     ", merge_failure::value, "CMG3260E"},
      {"ParmTwoPoints", "top [%parm0)", "   1.2.3             ", merge_failure::value, "CMG3260E"},
      {"ParmExponentIsNoNumber", "top [%parm0)", "                  1e3", merge_failure::value,
       "CMG3260E"},
      {"BangWithComment", "x = ![CUR.DISABLE_X", "", merge_failure::value, "CMG3260E"},
      {"BangValueThatAddsACondition", "dbid = ![BAD.T", "", merge_failure::value,
       "Value of BAD.T not merged into sql for M"},
      {"NumberColumnThatIsNoNumber", "dbid = [BAD.N", "", merge_failure::value,
       "Value of BAD.N not merged into sql for M"},
      {"DisableColumnOfSeveralWords", "and [BAD.DISABLE_Q", "", merge_failure::value,
       "Value of BAD.DISABLE_Q not merged"},
      {"NumberInListThatIsNoNumber", "where id in [IDS.IL", "", merge_failure::value,
       "Value of IDS.ID not merged into sql for M"},
      {"UnknownCursor", "x = [NOPE.A", "", merge_failure::name, "CMG3205E"},
      {"UnknownColumn", "x = [CUR.NOPE", "", merge_failure::name, "CMG3230E"},
      {"UnknownPercent", "x = [%nothing", "", merge_failure::name, "CMG3232E"},
  };
  for (const Case& k : cases) {
    if (!k.parm0.empty()) std::memcpy(percent_parm(0), k.parm0.data(), 21);
    LogMark mark;
    merge_failure kind = merge_failure::none;
    std::string merged = Merge(k.text, &kind);
    EXPECT_EQ(kind, k.kind) << k.name << " " << merged;
    if (k.message != nullptr) {
      EXPECT_EQ(merged.substr(0, 2), "<0") << k.name;
      EXPECT_NE(mark.Text().find(k.message), std::string::npos) << k.name << mark.Text();
    }
  }
  // A "!" value from another cursor that could end the statement is refused.
  std::memcpy(cur->last_row->text + column_at(cur, 0)->offset, "A;--", 4);
  merge_failure kind = merge_failure::none;
  EXPECT_EQ(Merge("x = ![CUR.CODE", &kind), "<0:2>");
  EXPECT_EQ(kind, merge_failure::value);
}

// A "!" name from outside may be written in any alphabet; letters only, and nothing that
// could stand for a quote.
TEST_F(MergeTest, BangNamesOfUtf8LettersMergeOtherCharactersAreRefused) {
  struct Case {
    const char* value;
    const char* merged;  // null: refused
  };
  const Case cases[] = {
      {"\xC3\x9Cml", "\xC3\x9Cml"},                              // Üml
      {"caf\xC3\xA9_2", "caf\xC3\xA9_2"},                        // café_2
      {"\xD0\xB1\xD0\xB0\xD0\xB7\xD0\xB0", "\xD0\xB1\xD0\xB0\xD0\xB7\xD0\xB0"},  // база
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // 日本
      {"a\xC3(", nullptr},                                       // not UTF-8
      {"a\xC0\xA7", nullptr},                                    // an overlong quote
      {"a\xCA\xBC" "b", nullptr},                                // modifier letter apostrophe
      {"a\xEF\xBC\x87" "b", nullptr},                            // fullwidth apostrophe
      {"a\xC2\xA0" "b", nullptr},                                // no-break space
  };
  curs* names = hand_cursor("NAMES", {{"NAME", 1, 12}});
  hand_row(names, {""});
  for (const Case& k : cases) {
    std::memset(names->last_row->text, ' ', 12);
    std::memcpy(names->last_row->text, k.value, std::strlen(k.value));
    std::string expected = k.merged != nullptr ? std::string("use ") + k.merged + ")" : "<0:2>";
    EXPECT_EQ(Merge("use ![NAMES.NAME)"), expected) << k.value;
  }
}

// What the collector sets itself (its server id and host name, a DISABLE value of its own)
// is no outside value: it merges as written, while a value a load put there keeps the rule.
TEST_F(MergeTest, CollectorsOwnValuesMergeAsWritten) {
  std::memcpy(me_text, "HOST\\INST                       ", 32);
  int length = 0;
  char* machine = percent_storage("%machine", &length);
  ASSERT_NE(machine, nullptr);
  std::memset(machine, ' ', static_cast<size_t>(length));
  std::memcpy(machine, "db-server-01", 12);
  EXPECT_EQ(Merge("x = '![%me' and m = '![%machine'"), "x = 'HOST\\INST' and m = 'db-server-01'");

  coll_test::CtlFiles files;
  files.Write("dict", "name DISABLE_KF1;\ntype CHAR(24);\ninitial %COLL_DISABLE_CURSOR_KF1;\n"
                      "name DB;\ntype CHAR(8);\ninitial master;\nend;\n");
  jut::set_env("COLL_DISABLE_CURSOR_KF1", "AND FIL.FILE_ID < 128");
  ASSERT_EQ(parse_dict_ctl(), 0);
  curs* host = hand_cursor("HOSTVARS", {{"DISABLE_KF1", 1, 24}, {"DB", 1, 8}});
  host->virtual_ = 1;
  ASSERT_EQ(bind_virtual_cursors(), 0);
  EXPECT_EQ(Merge("where 1=1 [HOSTVARS.DISABLE_KF1)"), "where 1=1 AND FIL.FILE_ID < 128   )");
  EXPECT_EQ(Merge("use ![HOSTVARS.DB)"), "use master)");
  // A value loaded from outside into the same variable is no longer the collector's own.
  std::memcpy(host->last_row->text + column_at(host, 0)->offset, "1 OR 1=1                ", 24);
  merge_failure kind = merge_failure::none;
  EXPECT_EQ(Merge("where 1=1 [HOSTVARS.DISABLE_KF1)", &kind), "<0:2>");
  EXPECT_EQ(kind, merge_failure::value);
  jut::unset_env("COLL_DISABLE_CURSOR_KF1");
  free_dict_entries();
}

TEST_F(MergeTest, LaterMergesUseThePiecesAndSeeNewValues) {
  curs* m = hand_cursor("M", {{"X", 1, 1}});
  m->trace = 1;
  m->raw_insert_select = str_dup("select * from t where db = [DBS.NAME");
  char out[256];
  LogMark mark;
  ASSERT_GT(merge_host_variables(m, out, sizeof out), 0);
  EXPECT_NE(m->sel_piece, nullptr);
  std::memcpy(dbs->last_row->text, "model   ", 8);
  ASSERT_GT(merge_host_variables(m, out, sizeof out), 0);
  EXPECT_STREQ(out, "select * from t where db = 'model'");
  std::string log = mark.Text();
  EXPECT_NE(log.find("CMG3242T"), std::string::npos) << log;
  EXPECT_NE(log.find("CMG3255T"), std::string::npos) << log;

  // A source without rows fails the remerge as a value not there now.
  delete_rows(dbs);
  merge_failure kind = merge_failure::none;
  EXPECT_EQ(merge_host_variables(m, out, sizeof out, &kind), 0);
  EXPECT_EQ(kind, merge_failure::value);
  EXPECT_NE(mark.Text().find("CMG3245E"), std::string::npos);
}

TEST_F(MergeTest, PlaceholderInListHoldsTheMergingCursor) {
  LogMark mark;
  EXPECT_EQ(Merge("e in [EMPTY.ES"), "e in ( 'ZIP' )");
  EXPECT_EQ(find_cursor("M")->hold, 'Y');
  std::string log = mark.Text();
  for (const char* id : {"CMG3210I", "CMG3215W", "CMG3220W"})
    EXPECT_NE(log.find(id), std::string::npos) << id << log;
}

TEST_F(MergeTest, EveryInListGoesBackToThePlaceholderWithoutRows) {
  hand_row(empty, {"x"});
  build_in_list_texts(empty);
  ASSERT_STREQ(empty->in_lists->text, "( 'x' )");
  ASSERT_STREQ(empty->in_lists->next->text, "( 'x' )");
  delete_rows(empty);
  build_in_list_texts(empty);
  EXPECT_STREQ(empty->in_lists->text, "( 'ZIP' )");
  EXPECT_STREQ(empty->in_lists->next->text, "( 'ZIP' )");
  // Rows of an older sample only: none current, so no empty list either.
  empty->samples = 2;
  hand_row(empty, {"y"});
  ++empty->cur_sample;
  build_in_list_texts(empty);
  EXPECT_STREQ(empty->in_lists->text, "( 'ZIP' )");
}

TEST_F(MergeTest, InListQuotesAreDoubled) {
  curs* names = hand_cursor("NAMES", {{"DB", 1, 8}});
  hand_row(names, {"O'Brien"});
  hand_row(names, {"''''''''"});
  add_in_list(names, "DBS", "DB");
  ASSERT_EQ(edit_in_lists(), 0);
  build_in_list_texts(names);
  EXPECT_STREQ(names->in_lists->text, "( 'O''Brien' , '''''''''''''''''' )");
}

// A descriptor of one column KEY holding the value.
struct OneColumnDescriptor {
  char value[16];
  char* values[1] = {value};
  int32_t lengths[1];
  int16_t types[1] = {1};
  char name[4] = "KEY";
  char* names[1] = {name};
  int32_t name_lengths[1] = {3};
  xda d{};

  explicit OneColumnDescriptor(const char* v) {
    std::snprintf(value, sizeof value, "%s", v);
    lengths[0] = static_cast<int32_t>(std::strlen(v));
    d.count = d.count_again = 1;
    d.values = values;
    d.lengths = lengths;
    d.types = types;
    d.names = names;
    d.name_lengths = name_lengths;
    d.name_lengths_again = name_lengths;
  }
};

struct BaseTest : MergeTest {
  curs* reader = nullptr;
  base_rec* base = nullptr;

  void Base(const char* base_cursor, const char* column = "V",
            const std::vector<coll_test::ColumnSpec>& columns = {{"KEY", 1, 2}}) {
    reader = hand_cursor("RD", columns);
    base = new_record<base_rec>();
    std::strcpy(base->cursor_name, base_cursor);
    std::strcpy(base->base_column, column);
    base->base_len = 1;
    std::strcpy(base->own_column, "KEY");
    base->own_len = 3;
    append_record(&reader->bases, base);
    ASSERT_EQ(edit_bases(), 0);
    coll_detail::forget_base_warning();
  }
};

TEST_F(BaseTest, KeyFindsItsRowAndMissesFallBackToTheLastRow) {
  Base("LST");
  OneColumnDescriptor bb("bb");
  EXPECT_EQ(match_base_rows(reader, &bb.d), 0);
  ASSERT_NE(base->matched, nullptr);
  EXPECT_EQ(std::string(base->matched->text, 2), "bb");

  LogMark mark;
  OneColumnDescriptor zz("zz");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(match_base_rows(reader, &zz.d), 0);
    EXPECT_EQ(base->matched, lst->last_row);
  }
  EXPECT_EQ(count_of(mark.Text(), "CBA3350W"), 1) << mark.Text();
}

TEST_F(BaseTest, DummyRowMatchesSilentlyUnlessTraced) {
  Base("LST");
  lst->dummy_last_row = 1;
  add_dummy_last_row(lst);
  OneColumnDescriptor zz("zz");
  LogMark mark;
  EXPECT_EQ(match_base_rows(reader, &zz.d), 0);
  EXPECT_EQ(base->matched, lst->last_row);
  EXPECT_EQ(mark.Text().find("CBA33"), std::string::npos) << mark.Text();
  reader->trace = 1;
  match_base_rows(reader, &zz.d);
  EXPECT_NE(mark.Text().find("CBA3345T"), std::string::npos) << mark.Text();
}

// A script exit's lines merged into a cursor whose column V is LST's: each line reads the LST
// row its KEY matches, and the last row when none does.
TEST_F(BaseTest, DescriptorLinesReadTheirMatchedBaseRow) {
  Base("LST", "V", {{"KEY", 1, 2}, {"V", 1, 2}});
  columns* v = column_at(reader, 1);
  v->source_col = column_at(lst, 0);
  v->source_cursor = lst;
  if (work_buff == nullptr) work_buff = static_cast<char*>(MEM_ALLOC(sizeof_work_buff));
  OneColumnDescriptor line("bb");
  int16_t indicator = 0;
  int16_t* indicators[1] = {&indicator};
  line.d.indicators = indicators;
  const int32_t types[1] = {1};
  std::vector<std::string> rows;
  for (const char* key : {"bb", "a ", "zz"}) {
    std::snprintf(line.value, sizeof line.value, "%s", key);
    line.lengths[0] = static_cast<int32_t>(std::strlen(key));
    ASSERT_EQ(merge_sqlda_row(work_buff, &line.d, reader, types, "20261214120000"), 5) << key;
    rows.emplace_back(reader->last_row->text, 5);
  }
  using namespace std::string_literals;
  EXPECT_EQ(rows, (std::vector<std::string>{"bb\0bb"s, "a \0a "s, "zz\0c "s}));
}

TEST_F(BaseTest, MissingDescriptorNameAndEmptyBaseCursor) {
  Base("EMPTY", "E");
  OneColumnDescriptor key("x");
  LogMark mark;
  EXPECT_EQ(match_base_rows(reader, &key.d), 1);
  EXPECT_NE(mark.Text().find("CBA3365E"), std::string::npos) << mark.Text();
  std::strcpy(key.name, "OTH");
  match_base_rows(reader, &key.d);
  EXPECT_NE(mark.Text().find("Failed to find SQLDA name KEY. Using 'last_row'"), std::string::npos)
      << mark.Text();
}

}  // namespace
