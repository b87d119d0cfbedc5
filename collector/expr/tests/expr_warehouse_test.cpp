// The expression warehouse: objects found again, derived for another cursor beside their text,
// new texts at the end, texts compared up to their ";", and the conversions between a select
// list and the other sorts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jmbexpwh.h"
#include "jmbif.h"
#include "jmbsqlz.h"
#include "jmbutil.h"
#include "expr_support.h"
#include "rows_support.h"

namespace {

using coll_test::CursorListGuard;
using coll_test::hand_cursor;
using coll_test::hand_row;
using warehouse_detail::object_at;
using warehouse_detail::object_count;

// Runs selects over three cursors of two rows each and then looks at the warehouse's objects by
// index, so that the number, the order and the sharing of the stored forms are checked. The parse
// count tells a form that was taken over from one that was parsed. Two tests leave the select out
// and hand their own requests to the store and the lookup. The session empties the warehouse when
// a test ends, so each test counts its objects from index 0.
struct WarehouseTest : ::testing::Test {
  CursorListGuard guard;
  coll_test::SelectSession session;

  void SetUp() override {
    for (const char* name : {"T", "U", "W"}) {
      curs* cursor = hand_cursor(name, {{"X", 2, 6}});
      hand_row(cursor, {"1"});
      hand_row(cursor, {"2"});
    }
  }

  // The -1 is still there when a select stores nothing, and no sum expected here equals it.
  int32_t Sum(const char* list, const char* cursor, const char* where = nullptr) {
    int32_t sum = -1;
    EXPECT_EQ(sel_execute(list, cursor, &sum, where, SEL_TARGET_INTEGER), 0) << list;
    return sum;
  }
  // Makes a string, so that EXPECT_EQ compares characters; where a shared buffer is meant, the
  // tests compare the pointers from Text() themselves.
  static std::string TextAt(int index) { return object_at(index)->Text(); }
};

TEST_F(WarehouseTest, FoundAgainDerivedForAnotherCursorOrAppended) {
  Sum("SUM(X)", "T");
  ASSERT_EQ(object_count(), 1);
  const ParsedExpression* first = object_at(0);
  EXPECT_EQ(first->Sort(), EXPR_SELECT_LIST);
  EXPECT_EQ(TextAt(0), "SUM(X),rfa");
  // Replaces SUM(X) as the last list asked for, so the next select has to find it in the warehouse
  // and not in the request still held.
  Sum("X", "T");
  EXPECT_EQ(Sum("SUM(X)", "T"), 3);
  EXPECT_EQ(object_count(), 2);
  EXPECT_EQ(object_at(0), first);
  EXPECT_EQ(TextAt(1), "X,rfa");

  // Another cursor: a new object right after the objects of its text, sharing the parsed form.
  const int64_t parsed = sel_detail::parse_count();
  EXPECT_EQ(Sum("SUM(X)", "U"), 3);
  EXPECT_EQ(sel_detail::parse_count(), parsed);
  // The object for U goes in at index 1 and moves X,rfa to 2; the one for W then takes index 2 and
  // moves it to 3.
  ASSERT_EQ(object_count(), 3);
  EXPECT_STREQ(object_at(1)->Cursor(), "U");
  EXPECT_EQ(object_at(1)->Array(), first->Array());
  EXPECT_EQ(object_at(1)->Text(), first->Text());
  EXPECT_EQ(TextAt(2), "X,rfa");
  EXPECT_EQ(Sum("SUM(X)", "W"), 3);
  EXPECT_STREQ(object_at(2)->Cursor(), "W");
  EXPECT_EQ(TextAt(3), "X,rfa");

  // A new text goes to the end.
  Sum("SUM(X)", "T", "X > 1");
  // Three objects of SUM(X), one of X and the new condition. The list is found, so the parse count
  // rises by the condition alone.
  ASSERT_EQ(object_count(), 5);
  EXPECT_EQ(TextAt(4), "X > 1");
  EXPECT_EQ(object_at(4)->Sort(), EXPR_CONDITION);
  EXPECT_EQ(sel_detail::parse_count(), parsed + 1);
}

TEST_F(WarehouseTest, TextsAreComparedUpToTheirSemicolon) {
  EXPECT_EQ(Sum("SUM(X);B", "T", "X > 1;B"), 2);
  const int64_t parsed = sel_detail::parse_count();
  EXPECT_EQ(Sum("SUM(X);C", "T", "X > 1;C"), 2);
  EXPECT_EQ(sel_detail::parse_count(), parsed);
  ASSERT_EQ(object_count(), 2);
  EXPECT_EQ(TextAt(0), "SUM(X),rfa;");
  EXPECT_EQ(TextAt(1), "X > 1;");
  // Without the ";" it is another text.
  EXPECT_EQ(Sum("SUM(X)", "T", "X > 1"), 2);
  // Two parses, one for the list and one for the condition: X > 1 counts 5 characters, X > 1;
  // counts 6.
  EXPECT_EQ(sel_detail::parse_count(), parsed + 2);

  const SelectListExpression* list = dynamic_cast<const SelectListExpression*>(object_at(0));
  ASSERT_NE(list, nullptr);
  // The sign follows the text asked for: Y comes after the stored X and gives 1, W comes before it
  // and gives -1. The row anchor belongs to the stored side only, so a caller's list that spells
  // out ,rfa is a different one.
  const struct {
    const char* text;
    int answer;
  } cases[] = {{"SUM(X);", 0}, {"SUM(X);anything", 0}, {"SUM(X)", 1},
               {"SUM(X),rfa;", 1}, {"SUM(Y);", 1}, {"SUM(W);", -1}};
  for (const auto& c : cases) EXPECT_EQ(list->CompareText(c.text, 0), c.answer) << c.text;
}

TEST_F(WarehouseTest, ASelectListAndAConditionOfOneTextAreParsedApart) {
  // Their forms do not convert into each other: each is parsed, and the sorts ascend.
  EXPECT_EQ(Sum("SUM(X)", "T", "X > 0"), 3);
  const int64_t parsed = sel_detail::parse_count();
  // As a select list the comparison is a value: the last row gives 2 > 0, which is 1.
  EXPECT_EQ(Sum("X > 0", "T"), 1);
  EXPECT_EQ(sel_detail::parse_count(), parsed + 1);
  // The list was parsed last but stands at index 1, before the older condition, because the sort
  // decides the place first.
  ASSERT_EQ(object_count(), 3);
  EXPECT_EQ(TextAt(1), "X > 0,rfa");
  EXPECT_EQ(object_at(1)->Sort(), EXPR_SELECT_LIST);
  EXPECT_EQ(TextAt(2), "X > 0");
  EXPECT_EQ(object_at(2)->Sort(), EXPR_CONDITION);
}

TEST_F(WarehouseTest, PlainAndCursorExpressionsAreStoredAndDerived) {
  const char* text = "X + 1;rest";
  const char* pos = text;
  Lexeme* postfix = parse_condition(&pos);
  ASSERT_NE(postfix, nullptr);
  // The size counts the null end marker as well. The store takes the array over, so it is not
  // freed here and the lookups below return the same pointer.
  expr_request plain{text, 0, nullptr, EXPR_PLAIN, postfix,
                     (lexeme_count(postfix) + 1) * static_cast<int32_t>(sizeof(Lexeme)),
                     nullptr, active_term_memory()};
  ASSERT_EQ(warehouse_store(&plain), 0);
  EXPECT_STREQ(plain.text, "X + 1;");
  EXPECT_NE(plain.text, text);
  EXPECT_EQ(plain.work, nullptr);

  expr_request again{"X + 1;other", 0, nullptr, EXPR_PLAIN, nullptr, 0, nullptr, nullptr};
  EXPECT_EQ(warehouse_lookup(&again), 1);
  EXPECT_EQ(again.length, 6);
  EXPECT_EQ(again.postfix, postfix);

  expr_request for_cursor{"X + 1;", 0, "LONGNAME1", EXPR_CURSOR, nullptr, 0, nullptr, nullptr};
  EXPECT_EQ(warehouse_lookup(&for_cursor), 1);
  EXPECT_EQ(for_cursor.postfix, postfix);
  EXPECT_STREQ(for_cursor.cursor_name, "LONGNAME");
  EXPECT_EQ(object_at(1)->Sort(), EXPR_CURSOR);
  // Eight characters of a cursor name count: LONGNAME1 was kept as LONGNAME, which LONGNAME2
  // matches and LONG does not.
  EXPECT_EQ(object_at(1)->CompareCursor("LONGNAME2"), 0);
  EXPECT_EQ(object_at(1)->CompareCursor("LONG"), 1);

  // The postfix already belongs to the first object, so a store that accepted this request would
  // give the array a second owner.
  expr_request odd{"X", 0, nullptr, EXPR_WORKED, postfix, 8, nullptr, nullptr};
  EXPECT_EQ(warehouse_store(&odd), 1);
}

// The conversions of the parsed form between a select list and the other sorts: the row
// anchor's text and the ROW entry go or come.
TEST_F(WarehouseTest, TakingTextAndArrayAcrossASelectList) {
  const char* pos = "X,rfa;";
  Lexeme* parsed = parse_condition(&pos);
  ASSERT_NE(parsed, nullptr);
  const int32_t count = lexeme_count(parsed);
  auto* wrapped = static_cast<Lexeme*>(MEM_ALLOC((count + 2) * sizeof(Lexeme)));
  std::memcpy(wrapped, parsed, count * sizeof(Lexeme));
  wrapped[count] = as_lexeme(row_operator());
  wrapped[count + 1] = nullptr;
  free_lexemes(parsed);
  // Allocated, because a select list's text passes to the warehouse with the request, as
  // parsed_form does it; the plain text above was copied instead. Six characters and the NUL fit
  // into the 8 bytes.
  char* text = static_cast<char*>(MEM_ALLOC(8));
  std::strcpy(text, "X,rfa;");
  expr_request list{text, 0, "T", EXPR_SELECT_LIST, wrapped,
                    (count + 2) * static_cast<int32_t>(sizeof(Lexeme)), nullptr, nullptr};
  ASSERT_EQ(warehouse_store(&list), 0);
  const ParsedExpression& stored = *object_at(0);

  ConditionExpression condition;
  ASSERT_TRUE(condition.TakeText(stored));
  ASSERT_TRUE(condition.TakeArray(stored));
  EXPECT_STREQ(condition.Text(), "X;");
  EXPECT_EQ(lexeme_count(condition.Array()), count);
  EXPECT_EQ(condition.Array()[count - 1], wrapped[count - 1]);

  // Going back to a list adds the ROW entry again, which brings the array to the stored size.
  SelectListExpression back;
  ASSERT_TRUE(back.TakeArray(condition));
  EXPECT_EQ(lexeme_count(back.Array()), count + 1);
  EXPECT_EQ(back.Array()[count], as_lexeme(row_operator()));
  EXPECT_EQ(back.Size(), stored.Size());
  // Between two select lists nothing has to change, so both pointers are shared and not copied.
  SelectListExpression shared;
  ASSERT_TRUE(shared.TakeText(stored));
  ASSERT_TRUE(shared.TakeArray(stored));
  EXPECT_EQ(shared.Array(), stored.Array());
  EXPECT_EQ(shared.Text(), stored.Text());
  for (ParsedExpression* object : {static_cast<ParsedExpression*>(&condition),
                                   static_cast<ParsedExpression*>(&back),
                                   static_cast<ParsedExpression*>(&shared)})
    object->Destroy(false);
}

}  // namespace
