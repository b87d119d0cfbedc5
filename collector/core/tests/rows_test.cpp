// A cursor's rows: the limit, samples, the dummy row, the aging to another cursor, blocks of
// send rows and their golden bytes, and the release of everything at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coll_chain.h"
#include "coll_edit.h"
#include "jmbstr.h"
#include "coll_rows.h"
#include "coll_seams.h"
#include "rows_support.h"
#include "send_row.h"
#include "unit_support.h"

namespace {

using coll_test::ColumnSpec;
using coll_test::count_of;
using coll_test::CursorListGuard;
using coll_test::hand_cursor;
using coll_test::hand_row;
using coll_test::LogMark;

std::vector<int> row_numbers(const curs* c, bool current_only) {
  std::vector<int> numbers;
  for (const cursor_row* r = c->first_row; r != nullptr; r = r->next)
    if (!current_only || is_current_row(c, r)) numbers.push_back(r->sample * 100 + r->row_no);
  return numbers;
}

// One run of a cursor: a new sample, old samples dropped, the rows appended.
void run_with_rows(curs* c, int rows) {
  ++c->cur_sample;
  c->row_seq = 0;
  drop_old_samples(c);
  for (int i = 0; i < rows; ++i) hand_row(c, {std::to_string(i)});
}

struct RowsTest : ::testing::Test {
  CursorListGuard guard;
};

TEST_F(RowsTest, SamplesKeepTheLastTwoAndOnlyTheNewestAreCurrent) {
  curs* c = hand_cursor("S", {{"A", 1, 4}});
  c->samples = 2;
  for (int run = 0; run < 5; ++run) run_with_rows(c, 2);
  EXPECT_EQ(row_numbers(c, false), (std::vector<int>{401, 402, 501, 502}));
  EXPECT_EQ(row_numbers(c, true), (std::vector<int>{501, 502}));
  EXPECT_EQ(current_row_count(c), 2);
  EXPECT_EQ(c->row_count, 4);
}

TEST_F(RowsTest, SampleNumbersBeyondSixteenBitsStayCurrent) {
  curs* c = hand_cursor("S", {{"A", 1, 4}});
  c->samples = 2;
  c->cur_sample = 39999;
  run_with_rows(c, 3);
  EXPECT_EQ(c->cur_sample, 40000);
  EXPECT_EQ(current_row_count(c), 3);
  EXPECT_NE(first_current_row(c), nullptr);
}

TEST_F(RowsTest, LimitPushesOutTheOldestRows) {
  struct Case {
    int limit;
    int rows;
    std::vector<int> kept;  // row numbers
  };
  std::vector<int> last200;
  for (int i = 2; i <= 201; ++i) last200.push_back(100 + i);
  const Case cases[] = {{3, 5, {103, 104, 105}}, {200, 201, last200}};
  for (const Case& k : cases) {
    del_cur();
    curs* c = hand_cursor("L", {{"A", 1, 4}});
    c->row_limit = k.limit;
    run_with_rows(c, k.rows);
    EXPECT_EQ(row_numbers(c, false), k.kept) << "limit " << k.limit;
    EXPECT_EQ(c->row_count, static_cast<int>(k.kept.size()));
  }
}

TEST_F(RowsTest, DummyRowShowsNotAvailableAndZero) {
  curs* c = hand_cursor("D", {{"T", 1, 2}, {"N", 2, 5}});
  c->cur_sample = 1;
  add_dummy_last_row(c);
  ASSERT_NE(c->last_row, nullptr);
  EXPECT_EQ(std::string(c->last_row->text), "N/    0");
  EXPECT_EQ(c->row_count, 1);
  EXPECT_EQ(c->last_row->length, 7);

  curs* empty = hand_cursor("E", {});
  add_dummy_last_row(empty);
  EXPECT_EQ(empty->first_row, nullptr);
}

TEST_F(RowsTest, AgedTargetShowsThePreviousRun) {
  curs* source = hand_cursor("SRC", {{"A", 1, 4}});
  curs* target = hand_cursor("TGT", {{"A", 1, 4}});
  std::strcpy(source->age_to_name, "TGT");
  source->trace = 1;
  ASSERT_EQ(edit_age_to(), 0);
  ASSERT_EQ(source->age_to, target);
  ASSERT_EQ(target->age_copy, 1);
  LogMark mark;

  // First run: rows merged, then transferred after the run.
  run_with_rows(source, 2);
  transfer_aged_rows(source);
  EXPECT_EQ(target->first_row, source->first_row);
  EXPECT_EQ(target->row_count, 2);
  // Second run: detached before the merge.
  transfer_aged_rows(source);
  run_with_rows(source, 3);
  EXPECT_EQ(row_numbers(target, false), (std::vector<int>{101, 102}));
  // Third run: the target's rows give way to the second run's.
  transfer_aged_rows(source);
  run_with_rows(source, 1);
  EXPECT_EQ(row_numbers(target, false), (std::vector<int>{201, 202, 203}));
  EXPECT_EQ(row_numbers(source, false), (std::vector<int>{301}));

  std::string log = mark.Text();
  size_t post = log.find("PostCopying 2 records from SRC to TGT");
  size_t skip = log.find("Skipping Copying");
  size_t pre = log.find("PreCopying 3 records from SRC to TGT");
  ASSERT_NE(post, std::string::npos) << log;
  ASSERT_NE(skip, std::string::npos) << log;
  ASSERT_NE(pre, std::string::npos) << log;
  EXPECT_LT(post, skip);
  EXPECT_LT(skip, pre);
}

TEST_F(RowsTest, ReleaseLeavesNothingBehindAtDebugLevelZero) {
  uint16_t saved = debug_levels[7];
  debug_levels[7] = 0;
  curs* source = hand_cursor("SRC", {{"A", 1, 4}});
  hand_cursor("TGT", {{"A", 1, 4}});
  hand_cursor("V", {{"A", 1, 4}})->virtual_ = 1;
  std::strcpy(source->age_to_name, "TGT");
  source->load_texts = new_record<load_text>();
  source->load_texts->text = str_dup("A -> V.A");
  ASSERT_EQ(edit_age_to(), 0);
  // The copy shares no load texts, so the load edit builds loads for the source alone.
  ASSERT_EQ(edit_loads(), 0);
  EXPECT_NE(source->loads, nullptr);
  EXPECT_EQ(find_cursor("TGT")->loads, nullptr);
  run_with_rows(source, 2);
  transfer_aged_rows(source);  // shared list
  curs* other = hand_cursor("O", {{"A", 1, 4}});
  run_with_rows(other, 3);
  add_dummy_last_row(other);
  LogMark mark;
  del_cur();
  debug_levels[7] = saved;
  EXPECT_EQ(cursor_list, nullptr);
  EXPECT_EQ(mark.Text().find("cdc0305"), std::string::npos);
  // LeakSanitizer checks at the end of the process that every row and record went.
}

TEST_F(RowsTest, BlockOfThreeRowsEndsAfterTheThird) {
  curs* c = hand_cursor("B", {{"A", 1, 2}});
  run_with_rows(c, 3);
  row_block* block = make_row(c);
  ASSERT_NE(block, nullptr);
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) statuses.push_back(next_block_row(block));
  EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 100}));
  EXPECT_EQ(release_row_block(block), nullptr);

  row_block stray{};
  stray.count = 1;
  EXPECT_EQ(next_block_row(&stray), 100);
  EXPECT_EQ(release_row_block(&stray), nullptr);  // left alone: not ours to free
}

TEST_F(RowsTest, SamplesCursorSendsOnlyTheCurrentSample) {
  curs* c = hand_cursor("S", {{"A", 1, 2}});
  c->samples = 3;
  run_with_rows(c, 2);
  run_with_rows(c, 1);
  row_block* block = make_row(c);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->count, 1);
  release_row_block(block);
}

TEST(SystemTime, ConvertsAsTimegm) {
  struct Case {
    SYSTEMTIME time;
    int64_t seconds;
  };
  const Case cases[] = {
      {{2011, 12, 1, 26, 2, 58, 5, 0}, 1324868285},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 0},
      {{2000, 2, 2, 29, 23, 59, 59, 0}, 951868799},
      {{2038, 1, 2, 19, 3, 14, 8, 0}, 2147483648LL},
      {{2011, 13, 0, 1, 0, 0, 0, 0}, 1325376000},  // month 13 is January of the next year
  };
  for (const Case& k : cases) EXPECT_EQ(systemtime_to_unix(k.time), k.seconds) << k.time.wYear;
}

// Golden send rows: one formatted row of a one-row cursor.
std::string send_bytes(curs* c) {
  row_block* block = make_row(c);
  if (block == nullptr) return "<none>";
  std::string bytes(block_rows(block), static_cast<size_t>(block->row_size));
  release_row_block(block);
  return bytes;
}

TEST_F(RowsTest, TextColumnsKeepTheirSideAtEverySendLength) {
  struct Case {
    ColumnSpec column;
    std::string value;
    std::string sent;
  };
  const Case cases[] = {
      {{"N", 2, 10, 0, 4}, "       123", " 123"},
      {{"N", 2, 10, 0, 12}, "       123", "         123"},
      {{"N", 2, 10, 0, 0}, "       123", "       123"},
      {{"T", 1, 2, 0, 5}, "ab", "ab   "},
      {{"T", 1, 6, 0, 3}, "abcdef", "abc"},
      {{"N", 2, 6, 0, 3}, "12    ", "12 "},  // a number not right-aligned keeps its left end
      // A text cut at its send length never ends inside a UTF-8 character: the character's
      // bytes before the cut become blanks. Bytes that are no UTF-8 are cut where they stand.
      {{"T", 1, 6, 0, 4}, "ab\xe2\x82\xac ", "ab  "},
      {{"T", 1, 6, 0, 5}, "ab\xe2\x82\xac ", "ab\xe2\x82\xac"},
      {{"T", 1, 6, 0, 3}, "a\xf0\x9f\x98\x80" "b", "a  "},
      {{"T", 1, 6, 0, 3}, "ab\xa9\xa9" "cd", "ab\xa9"},
  };
  for (const Case& k : cases) {
    del_cur();
    curs* c = hand_cursor("G", {k.column});
    run_with_rows(c, 0);
    hand_row(c, {k.value});
    EXPECT_EQ(send_bytes(c), k.sent) << k.value << " ^" << k.column.send_length;
  }
}

TEST_F(RowsTest, IntegersSaturateOutsideTheirRange) {
  struct Case {
    int send_type;
    std::string value;
    int64_t sent;
  };
  const Case cases[] = {
      {1, "          ", 0},
      {1, "  42abc", 42},
      {1, "3000000000", 2147483647},
      {1, "-3000000000", 2147483647},
      {1, "-2147483648", -2147483648LL},
      {5, "-99999999999999999999", INT64_MAX},
      {5, "99999999999999999999", INT64_MAX},
      {5, " -42", -42},
  };
  for (const Case& k : cases) {
    del_cur();
    curs* c = hand_cursor("I", {{"V", 2, 22, k.send_type}});
    run_with_rows(c, 0);
    hand_row(c, {k.value});
    std::string bytes = send_bytes(c);
    int64_t got = 0;
    if (k.send_type == 1) {
      int32_t v;
      ASSERT_EQ(bytes.size(), 4u);
      std::memcpy(&v, bytes.data(), 4);
      got = v;
    } else {
      ASSERT_EQ(bytes.size(), 8u);
      std::memcpy(&got, bytes.data(), 8);
    }
    EXPECT_EQ(got, k.sent) << k.value;
  }
}

TEST_F(RowsTest, OffsetsAlignAndGapsAreZero) {
  curs* c = hand_cursor("O", {{"I", 2, 5, 1}, {"T", 1, 3}, {"F", 2, 6, 2}, {"N", 1, 4, 4},
                              {"L", 2, 5, 5}});
  hand_row(c, {"    7", "abc", " 1.5", "zzzz", "   -9"});
  std::string bytes = send_bytes(c);
  std::vector<int> offsets;
  for (const columns* col = c->column_list; col != nullptr; col = col->next)
    offsets.push_back(col->send_offset);
  EXPECT_EQ(offsets, (std::vector<int>{0, 4, 8, 0, 16}));
  EXPECT_EQ(c->row_size, 24u);
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x07\0\0\0", 4));
  EXPECT_EQ(bytes.substr(4, 3), "abc");
  EXPECT_EQ(bytes[7], '\0');
  double f;
  std::memcpy(&f, bytes.data() + 8, 8);
  EXPECT_EQ(f, 1.5);
  int64_t l;
  std::memcpy(&l, bytes.data() + 16, 8);
  EXPECT_EQ(l, -9);
}

// A send row longer than 65535 bytes: every column keeps its own place, none is written over
// another's.
TEST_F(RowsTest, RowBeyond64KibKeepsEveryColumnInItsPlace) {
  curs* c = hand_cursor("W", {{"A", 1, 10, 0, 30000}, {"B", 1, 10, 0, 30000},
                              {"C", 1, 10, 0, 30000}, {"D", 1, 10, 0, 30000}});
  hand_row(c, {"first", "second", "third", "fourth"});
  std::string bytes = send_bytes(c);
  std::vector<int> offsets;
  for (const columns* col = c->column_list; col != nullptr; col = col->next)
    offsets.push_back(col->send_offset);
  EXPECT_EQ(offsets, (std::vector<int>{0, 30000, 60000, 90000}));
  ASSERT_EQ(bytes.size(), 120000u);
  EXPECT_EQ(bytes.substr(0, 6), "first ");
  EXPECT_EQ(bytes.substr(30000, 7), "second ");
  EXPECT_EQ(bytes.substr(60000, 6), "third ");
  EXPECT_EQ(bytes.substr(90000, 7), "fourth ");
}

TEST_F(RowsTest, ServerStartTimeLosesItsSeparators) {
  curs* c = hand_cursor("J", {{"jsvv.srvStartT", 1, 19, 3}});
  hand_row(c, {"2011-12-26 02:58:05"});
  EXPECT_EQ(send_bytes(c), "1111226025805000");
}

TEST_F(RowsTest, ShortTimeStampInTheLastColumnStaysInItsRow) {
  // Under AddressSanitizer a write of 16 characters would run past the block's end.
  curs* c = hand_cursor("J", {{"A", 1, 2}, {"JSVV.SRVSTARTT", 1, 19, 3, 8}});
  hand_row(c, {"xy", "2011-12-26 02:58:05"});
  EXPECT_EQ(send_bytes(c), "xy11112260");
}

TEST_F(RowsTest, RowDescriptionIsWrittenOnce) {
  curs* c = hand_cursor("R", {{"A", 1, 2}, {"B", 2, 3, 1}});
  c->show_row = 1;
  run_with_rows(c, 3);
  LogMark mark;
  row_block* block = make_row(c);
  ASSERT_NE(block, nullptr);
  release_row_block(block);
  block = make_row(c);
  release_row_block(block);
  std::string log = mark.Text();
  EXPECT_EQ(count_of(log, "DMK3725"), 1) << log;
  EXPECT_EQ(count_of(log, "DMK3730"), 2) << log;
  EXPECT_EQ(c->show_row, 0);
}

TEST_F(RowsTest, ColumnDumpNamesTypesAndSendForms) {
  curs* c = hand_cursor("D", {{"N", 2, 5}, {"I", 2, 5, 1}, {"T", 1, 3}, {"X", 2, 4, 4}});
  c->show_cursor = 1;
  LogMark mark;
  dump_cursor_columns(c);
  std::string log = mark.Text();
  EXPECT_EQ(c->show_cursor, 0);
  for (const char* line : {"Curs= D , host table= \n", "#1 Host= (0,5), Orig=N, Orig-t=Number, send_t=Right alligned, len=5\n",
                           "#2 Host= (5,5), Orig=I, Orig-t=Number, send_t=Integer, len=4\n",
                           "#3 Host= (10,3), Orig=T, Orig-t=Char, send_t=Char, len=3\n",
                           "#4 Host= (13,4), Orig=X, Orig-t=Number, send_t=NO-SEND, len=0\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

}  // namespace
