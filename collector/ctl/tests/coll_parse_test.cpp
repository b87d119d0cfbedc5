// The collection file: a table of small files with the cursors they give, the messages and
// the result; the status images of parsed cursors; host variables and the insert rewrite.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coll_clauses.h"
#include "coll_hostvar.h"
#include "coll_parse.h"
#include "ctl_support.h"
#include "curs.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

using coll_test::CtlFiles;

// A cursor as "NAME i<interval> l<limit> [cols] select".
std::string describe(const curs& c) {
  // Puts the fields that the table compares into one line, so that a failed row shows them
  // together. For the usual body the text is "C1 i60 l5 [A,B] SELECT A,B FROM T"; a cursor without
  // a select ends in "-".
  std::string text = std::string(c.cur_name) + " i" + std::to_string(c.interval) + " l" +
                     std::to_string(c.row_limit) + " [";
  for (const columns* col = c.column_list; col != nullptr; col = col->next)
    text += std::string(col == c.column_list ? "" : ",") + col->col_name;
  text += "] ";
  return text + (c.s_ptr != nullptr ? c.s_ptr->text : "-");
}

std::vector<std::string> cursors() {
  // Walks the global list in its own order, so the tables check the order of the cursors as well.
  // An empty result means that parsing left none.
  std::vector<std::string> all;
  for (const curs* c = cursor_list; c != nullptr; c = c->next) all.push_back(describe(*c));
  return all;
}

// One collection file with its outcome. The cursors are compared even when the result is 1, since
// some errors keep the cursor and others leave the list empty.
struct CollCase {
  const char* name;
  std::string file;
  int result;
  std::vector<std::string> cursors;
  std::vector<std::string> messages;      // each must be in the log
  std::vector<std::string> not_messages;  // none may be
};
void PrintTo(const CollCase& c, std::ostream* out) { *out << c.name; }

const std::string kBody = "INSERT INTO T (A, B) VALUES (:A, :B);\ninterval 60;\nlimit 5;\n";
const std::string kC1 = "cursor C1;\n" + kBody;

// The text "E (" is what follows the number in an error line, so its absence shows that no error
// was logged, while warnings may be. Without interval and limit a cursor gets 10 seconds and 200
// rows. A second interval is refused as a duplicate before its length is looked at; alone, six
// digits are taken and seven are not. A repeated host variable stays in the column list but is
// selected once: A, %ROWNO, A gives SELECT A.
const CollCase kCases[] = {
    {"UpperCaseCursorFirst", "CURSOR C1;\n" + kBody + "end;\n", 0,
     {"C1 i60 l5 [A,B] SELECT A,B FROM T"},
     {"--  Collector Parsing ended at"}, {"E ("}},
    {"MixedCaseCursorFirst", "Cursor C1;\n" + kBody + "end;\n", 1, {},
     {"PCC0325E", "First word must be 'cursor'"}, {}},
    {"OtherKeywordFirst", "interval 5;\n" + kC1 + "end;\n", 1, {}, {"PCC0320E"}, {}},
    {"MixedCaseCursorLater", kC1 + "Cursor C2;\n" + kBody + "end;\n", 0,
     {"C1 i60 l5 [A,B] SELECT A,B FROM T", "C2 i60 l5 [A,B] SELECT A,B FROM T"}, {}, {"E ("}},
    {"DefaultsWithWarnings", "cursor C1;\nINSERT INTO T (A) VALUES (:A);\nend;\n", 0,
     {"C1 i10 l200 [A] SELECT A FROM T"},
     {"PCC0345W", "Using default interval of 10 seconds for cursor C1", "PCC0370W",
      "Warning, Cursor (C1) No cursor row limit, using 200 rows"}, {}},
    {"SecondIntervalIsDuplicate", kC1 + "interval 1234567;\nend;\n", 1, {"C1 i60 l5 [A,B] SELECT A,B FROM T"},
     {"PCC0560E", "Duplicate interval"}, {}},
    {"IntervalLength", "cursor C1;\nINSERT INTO T (A) VALUES (:A);\ninterval 1234567;\nend;\n",
     1, {"C1 i10 l200 [A] SELECT A FROM T"}, {"PCC0565E", "Invalid interval length (5)"}, {}},
    {"IntervalOfSix", "cursor C1;\nINSERT INTO T (A) VALUES (:A);\ninterval 123456;\nend;\n", 0,
     {"C1 i123456 l200 [A] SELECT A FROM T"}, {}, {"E ("}},
    {"ClassAbove50", kC1 + "class 51;\nend;\n", 1, {"C1 i60 l5 [A,B] SELECT A,B FROM T"}, {"PCC0700E", "Excessive Class value"}, {}},
    {"Class50", kC1 + "class 50;\nend;\n", 0, {"C1 i60 l5 [A,B] SELECT A,B FROM T"}, {}, {"E ("}},
    {"DuplicateName", kC1 + "cursor C1;\n" + kBody + "end;\n", 1,
     {"C1 i60 l5 [A,B] SELECT A,B FROM T"}, {"PCC0455E", "Duplicate cursor name C1"},
     {"Collector Parsing ended at"}},
    {"NameOfNine", "cursor ABCDEFGHI;\n" + kBody + "end;\n", 1, {},
     {"PCC0450E", "Cursor name exceeeds 8 characters", "Collector Parsing ended at"}, {}},
    {"NoName", "cursor;\n" + kBody + "end;\n", 1, {}, {"PCC0445E"}, {}},
    {"StatementAfterAnErrorIsNotScanned", kC1 + "class 51;\nlimit 1234567;\nend;\n", 1, {"C1 i60 l5 [A,B] SELECT A,B FROM T"},
     {"PCC0700E"}, {"PCC0625E", "Missing end"}},
    {"MissingEnd", kC1, 1, {}, {"PCC0730E", "Missing end statement"}, {}},
    {"UnknownKeyword", kC1 + "frobnicate 1;\nend;\n", 1, {},
     {"PCC0315E", "Unknown keyword (frobnicate)"}, {"PCC0730E"}},
    {"IfLeftOpen", kC1 + "if 1;\nend;\n", 1, {},
     {"PIF0100E", "Cursor C1 end encountered before expected ENDIF"}, {}},
    {"UnbalancedParentheses", kC1 + "insert_where (a = 1;\nend;\n", 1, {}, {"PCC0725E"}, {}},
    {"AllPercentColumns", "cursor C1;\nINSERT INTO T (A) VALUES (:%me);\ninterval 5;\nend;\n", 1,
     {}, {"PCC0020E", "Error - No columns to fetch"}, {}},
    {"RepeatedAndPercentNamesLeftOut",
     "cursor C1;\nINSERT INTO T (A,B,C) VALUES (:A,:%ROWNO,:A);\ninsert_where x = 1;\nend;\n", 0,
     {"C1 i10 l200 [A,%ROWNO,A] SELECT A FROM T WHERE x = 1"}, {}, {"E ("}},
    {"InsertSelectIsTheSelect", kC1 + "insert_select SELECT x, y FROM z;\nend;\n", 0,
     {"C1 i60 l5 [A,B] SELECT x, y FROM z"}, {}, {}},
    {"InsertCountDiffers", "cursor C1;\nINSERT INTO T (A) VALUES (:A, :B);\nend;\n", 1,
     {"C1 i10 l200 [A,B] SELECT A,B FROM T"}, {"PCC0470E", "On INSERT, num of cols (1) is not num HVs (2)", "PCC0475I", "Col #0 = A",
      "Col #1 = B"}, {}},
    {"HostVariableInAnyStatementIsAColumn",
     kC1 + "insert_where x = :C;\nend;\n", 0,
     {"C1 i60 l5 [A,B,C] SELECT A,B,C FROM T WHERE x = :C"}, {}, {"E ("}},
    {"StaleOnlyForDemand", kC1 + "stale 5;\nend;\n", 1, {}, {"PCC0340T"}, {}},
    {"EmptyAndOnce", kC1 + "empty;\nonce;\nend;\n", 1, {}, {"PCC0390E", "incompatable"}, {}},
    {"FetchExitNeedsScriptAndSelect", kC1 + "fetch_exit fetchxi1;\nend;\n", 1, {},
     {"PCC0440E", "Fetch exit fetchxi1 requires 'script' and 'select'"}, {}},
    {"FetchExitUnknown", kC1 + "fetch_exit fetchx9;\nend;\n", 1, {"C1 i60 l5 [A,B] SELECT A,B FROM T"},
     {"PCC0485E", "Fetch exit routine not known"}, {}},
    {"NoInsertNoColumnsNoTable", "cursor C1;\ninterval 5;\nend;\n", 1, {},
     {"PCC0355E", "PCC0360E", "Cursor (C1). No model INSERT statement", "PCC0365E",
      "Cursor (C1). No table name found"}, {}},
    {"QualifiedTableName", "cursor C1;\nINSERT INTO dbo.T (A) VALUES (:A);\nend;\n", 0,
     {"C1 i10 l200 [A] SELECT A FROM dbo.T"}, {}, {}},
    {"TableNameStatementReplaces", kC1 + "table_name U;\nend;\n", 0,
     {"C1 i60 l5 [A,B] SELECT A,B FROM U"}, {}, {}},
    {"UuidTooLong", kC1 + "uuidbase " + std::string(37, 'u') + ";\nend;\n", 1, {"C1 i60 l5 [A,B] SELECT A,B FROM T"},
     {"PCC0655E", "Invalid Uuidbase length (36)"}, {}},
    {"DuplicateMonFriStart", kC1 + "mon_fri_start 0800;\nmon_fri_start 0900;\nend;\n", 1, {"C1 i60 l5 [A,B] SELECT A,B FROM T"},
     {"PCC0510E"}, {}},
    {"ZeroStartCountsAsNone", kC1 + "mon_fri_start 0000;\nmon_fri_start 0900;\nend;\n", 0,
     {"C1 i60 l5 [A,B] SELECT A,B FROM T"}, {}, {"E ("}},
    {"SundayStartReplacedQuietly", kC1 + "sunday_start 0800;\nsunday_start 0900;\nend;\n", 0,
     {"C1 i60 l5 [A,B] SELECT A,B FROM T"}, {}, {"E ("}},
    {"HostVariableOver255IsRefused", kC1 + "insert_where x = :" + std::string(256, 'h') + ";\nend;\n",
     1, {"C1 i60 l5 [A,B] SELECT A,B FROM T WHERE x = :" + std::string(256, 'h')},
     {"PCC0024E", "exceeds 255 characters"}, {}},
    {"HostVariableOf255", kC1 + "insert_where x = :" + std::string(255, 'h') + ";\nend;\n", 0,
     {"C1 i60 l5 [A,B," + std::string(49, 'h') + "] SELECT A,B," + std::string(49, 'h') +
      " FROM T WHERE x = :" + std::string(255, 'h')},
     {"PCC0025W"}, {"PCC0024E"}},
    {"InsertColumnOver39IsRefused",
     "cursor C1;\nINSERT INTO T (" + std::string(40, 'a') + ") VALUES (:A);\nend;\n", 1,
     {"C1 i10 l200 [A] SELECT A FROM T"}, {"PCC0476E", "exceeds 39 characters"}, {}},
    {"InsertColumnOf39",
     "cursor C1;\nINSERT INTO T (" + std::string(39, 'a') + ") VALUES (:A);\nend;\n", 0,
     {"C1 i10 l200 [A] SELECT A FROM T"}, {}, {"E ("}},
    {"MathAndColumnExitClauses", kC1 + "math X A + 1;\ncolumn_exit A SUBSTR ( 1 , 2 );\nend;\n", 0,
     {"C1 i60 l5 [A,B] SELECT A,B FROM T"}, {}, {"E ("}},
    {"MathSyntaxIsAnErrorOfTheFile", kC1 + "math X = A + 1;\nend;\n", 1,
     {"C1 i60 l5 [A,B] SELECT A,B FROM T"}, {"PMA3465E", "Parsing ended with errors"}, {}},
    // The collector's own variables are a cursor of that name: no cursor of the file takes it.
    {"PercentCursorNameIsRefused", "cursor %CURSOR;\n" + kBody + "end;\n", 1, {},
     {"PCC0452E", "Cursor name %CURSOR may not begin with '%'"}, {}},
    {"PercentNameLaterIsRefused", kC1 + "cursor %me;\n" + kBody + "end;\n", 1,
     {"C1 i60 l5 [A,B] SELECT A,B FROM T"},
     {"PCC0452E", "Cursor name %me may not begin"}, {}},
    // A count, a time or a class of a cursor is digits: a negative one would keep it from ever
    // running, a letter is a typo.
    {"NegativeLimit", "cursor C1;\nINSERT INTO T (A) VALUES (:A);\nlimit -1;\nend;\n", 1,
     {"C1 i10 l200 [A] SELECT A FROM T"},
     {"PCC0701E", "Value -1 of limit on line 3 of jsvcoll.ctl is refused"}, {}},
    {"NegativeInterval", "cursor C1;\nINSERT INTO T (A) VALUES (:A);\ninterval -10;\nend;\n", 1,
     {"C1 i10 l200 [A] SELECT A FROM T"},
     {"PCC0701E", "Value -10 of interval on line 3 of jsvcoll.ctl is refused"}, {}},
    {"NegativeSamples", kC1 + "samples -1;\nend;\n", 1, {"C1 i60 l5 [A,B] SELECT A,B FROM T"},
     {"Value -1 of samples on line 5"}, {}},
    {"NegativeTime", kC1 + "time -5;\nend;\n", 1, {"C1 i60 l5 [A,B] SELECT A,B FROM T"},
     {"Value -5 of time on line 5"}, {}},
    {"NegativeClass", kC1 + "class -5;\nend;\n", 1, {"C1 i60 l5 [A,B] SELECT A,B FROM T"},
     {"Value -5 of class on line 5"}, {}},
    {"ClassWithALetter", kC1 + "CLASS 3x;\nend;\n", 1, {"C1 i60 l5 [A,B] SELECT A,B FROM T"},
     {"Value 3x of CLASS on line 5"}, {}},
    {"WindowHourBeyond24", kC1 + "mon_fri_start 2599;\nend;\n", 1,
     {"C1 i60 l5 [A,B] SELECT A,B FROM T"},
     {"PCC0526E", "Value 2599 of mon_fri_start on line 5 of jsvcoll.ctl is refused"}, {}},
    {"WindowMinutesBeyond59", kC1 + "sunday_end 1060;\nend;\n", 1,
     {"C1 i60 l5 [A,B] SELECT A,B FROM T"}, {"PCC0526E", "Value 1060 of sunday_end"}, {}},
    {"WindowOfLetters", kC1 + "saturday_start ab00;\nend;\n", 1,
     {"C1 i60 l5 [A,B] SELECT A,B FROM T"}, {"PCC0526E", "Value ab00 of saturday_start"}, {}},
    {"WindowEndAt2400", kC1 + "mon_fri_start 2200;\nmon_fri_end 2400;\nend;\n", 0,
     {"C1 i60 l5 [A,B] SELECT A,B FROM T"}, {}, {"E ("}},
    // Send lengths and occurrences are kept in 16 bits: a value beyond them is refused, not
    // turned into another number.
    {"SendLengthBeyond16Bits", kC1 + "insert_where x = :Z^99999;\nend;\n", 1,
     {"C1 i60 l5 [A,B,Z] SELECT A,B,Z FROM T WHERE x = :Z^99999"},
     {"PCC0027E", "Cursor (C1). Send length 99999 of host variable Z^99999 is outside 1 to 32767"},
     {}},
    {"NegativeSendLength", kC1 + "insert_where x = :Z^-5;\nend;\n", 1,
     {"C1 i60 l5 [A,B,Z] SELECT A,B,Z FROM T WHERE x = :Z^-5"},
     {"PCC0027E", "Send length -5 of host variable Z^-5"}, {}},
    {"OccurrenceBeyond16Bits", kC1 + "insert_where x = :99999999999A;\nend;\n", 1,
     {"C1 i60 l5 [A,B,99999999999A] SELECT A,B,99999999999A FROM T WHERE x = :99999999999A"},
     {"PCC0028E", "Cursor (C1). Occurrence 99999999999 of host variable 99999999999A"}, {}},
    {"SendLengthOf32767", kC1 + "insert_where x = :Z^32767;\nend;\n", 0,
     {"C1 i60 l5 [A,B,Z] SELECT A,B,Z FROM T WHERE x = :Z^32767"}, {}, {"E ("}},
};

// The cursors are left in a global list by the parse, so it is released after each row; the next
// row would otherwise compare cursors that are not its own.
class CollTable : public ::testing::TestWithParam<CollCase> {
 protected:
  void TearDown() override { free_cursor_list(); }
};

TEST_P(CollTable, CursorsMessagesAndResult) {
  const CollCase& c = GetParam();
  CtlFiles files;
  files.Write("coll", c.file);
  coll_test::LogMark log;
  EXPECT_EQ(parse_collect_ctl(), c.result);
  // This is checked for refused files too. A class of 51 is an error but keeps C1, whereas a
  // missing end leaves no cursor at all.
  EXPECT_EQ(cursors(), c.cursors);
  std::string text = log.Text();
  for (const auto& m : c.messages) EXPECT_NE(text.find(m), std::string::npos) << m << "\n" << text;
  // These texts guard against a follow-on effect, such as a message from a statement that should
  // no longer be scanned after an error.
  for (const auto& m : c.not_messages)
    EXPECT_EQ(text.find(m), std::string::npos) << m << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Collection, CollTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Releases the cursors and also puts the parse clock back, since a clock set by one test would
// otherwise still decide the windows computed in the next.
class CollTest : public ::testing::Test {
 protected:
  void TearDown() override {
    free_cursor_list();
    coll_detail::set_parse_clock(nullptr);
  }
};

// Monday 1992-03-02 10:00 in day-number seconds (1992-03-01, a Sunday, is day 1).
int64_t monday_ten() { return 2 * 86400 + 10 * 3600; }

// Covers three rules for windows: an end before its start runs into the next day, a start without
// an end waits for one even across a cursor statement, and a cursor without a statement for a kind
// of day gets the all-day window.
TEST_F(CollTest, WindowsPastMidnightAndCarriedStarts) {
  CtlFiles files;
  // C1 gives a Saturday start and no end; C2 gives the end and no start. The two together form the
  // window of C2.
  files.Write("coll", kC1 + "mon_fri_start 2200;\nmon_fri_end 0600;\nsaturday_start 0100;\n" +
                          "cursor C2;\n" + kBody + "saturday_end 0200;\nend;\n");
  // The clock must be set before the parse, because the current window of each cursor is worked
  // out from it there.
  coll_detail::set_parse_clock(monday_ten);
  ASSERT_EQ(parse_collect_ctl(), 0);
  const curs* c1 = cursor_list;
  ASSERT_NE(c1->mon_fri_windows, nullptr);
  EXPECT_EQ(c1->mon_fri_windows->start, 79200);
  // 0600 is 21600 seconds, which lies before the start at 79200, so a day is added: 21600 + 86400
  // = 108000.
  EXPECT_EQ(c1->mon_fri_windows->end, 108000);
  // The current window is absolute: Monday's midnight, 2 * 86400, plus the seconds of the window.
  EXPECT_EQ(c1->window_start, 2 * 86400 + 79200);
  EXPECT_EQ(c1->window_end, 2 * 86400 + 108000);
  const curs* c2 = c1->next;
  ASSERT_NE(c2->saturday_windows, nullptr);
  EXPECT_EQ(c2->saturday_windows->start, 3600) << "the pending start carries over";
  // The pointer itself is compared, so the all-day window is one shared record and not a copy for
  // each cursor.
  EXPECT_EQ(c2->mon_fri_windows, all_day_window());
  EXPECT_EQ(c2->window_start, 2 * 86400);
  // A cursor with a single version is a ring of one: both its version link and its home lead back
  // to itself.
  EXPECT_EQ(c2->vers_list, c2);
  EXPECT_EQ(c2->home, c2);
  // Computed on Tuesday at 02:00, Monday's window that runs past midnight is the current one.
  next_cursor_window(cursor_list, 3 * 86400 + 2 * 3600);
  EXPECT_EQ(c1->window_start, 2 * 86400 + 79200);
  EXPECT_EQ(c1->window_end, 2 * 86400 + 108000);
}

// The image of a cursor has fixed offsets, so its bytes are checked by position. The first cursor
// carries as many kinds of attached records as one file can easily give it, because the references
// to them must not show up in the image.
TEST_F(CollTest, ImagesOfParsedCursors) {
  CtlFiles files;
  files.Write("coll", "cursor ABCDEFGH;\n" + kBody +
                          "decode A = 1 , 2;\nmath M A + 1;\ncolumn_exit A MINUTES;\n"
                          "iterate C2;\niterate_where A = 1;\npre_cursor C2;\nload A -> C2.A;\n"
                          "set_len A 5;\nin_list A using L;\nbase C2 on A -> B;\n"
                          "cursor C2;\n" + kBody + "cursor C3;\n" + kBody + "hold;\nend;\n");
  coll_detail::set_parse_clock(monday_ten);
  ASSERT_EQ(parse_collect_ctl(), 0);
  // Room for three images and a little more, so that the size returned is set by the number of
  // cursors and not by the space.
  unsigned char block[3 * CURS_IMAGE_SIZE + 100];
  // Three cursors of 456 bytes each.
  ASSERT_EQ(curs_images(block, sizeof(block)), 1368u);
  const unsigned char* first = block;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first + 4), 8), "ABCDEFGH");
  // The name has the full 8 characters, so the byte after it must be the terminator.
  EXPECT_EQ(first[12], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first + 13)), "19900101010101");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first + 344), 16), std::string(16, ' '));
  EXPECT_EQ(first[60], 60);  // interval, little-endian
  EXPECT_EQ(first[168], 5);  // limit
  int32_t start = 0;
  // Copied out bytewise, since the block is an array of bytes and has no alignment for a 32-bit
  // read.
  std::memcpy(&start, first + 28, 4);
  EXPECT_EQ(start, 2 * 86400);
  // Each offset is a four-byte reference field. An address means nothing outside the process and
  // differs from run to run, so all of them must be zero although the cursor has records behind
  // many of them.
  for (int ref : {0, 84, 88, 92, 104, 120, 128, 256, 264, 268, 272, 276, 280, 312, 360, 364,
                  376, 396, 416, 420, 444, 448, 452})
    for (int i = 0; i < 4; ++i) EXPECT_EQ(first[ref + i], 0) << "reference at " << ref;
  // The hold statement belongs to the third cursor, so its flag is looked for in the third image.
  EXPECT_EQ(block[2 * CURS_IMAGE_SIZE + 132], 'Y');
  // Whole images only: with room for two and 10 bytes, the third is left out and not cut.
  EXPECT_EQ(curs_images(block, 2 * CURS_IMAGE_SIZE + 10), 2u * CURS_IMAGE_SIZE);
}

// One or more clause statements to follow a valid cursor body. The message may come from any of
// them; a null one demands that the log has no error line.
struct ClauseCase {
  std::string statement;
  int result;
  const char* message;  // in the log; null: no E line
};

// Each clause alone after a valid cursor body: its result and message.
TEST_F(CollTest, ReleaseWalkAnnouncesEachCursorAtDebugLevel7) {
  CtlFiles files;
  files.Write("coll", kC1 + "decode A = 1 , 2;\ncursor C2;\n" + kBody + "end;\n");
  // The order matters: 0 comes last, so the global debug level is off again when the test ends.
  for (uint16_t level : {1, 0}) {
    // The release empties the list, so each level needs its own parse.
    ASSERT_EQ(parse_collect_ctl(), 0);
    // The level is set after the parse and before the release, so it governs the walk that is
    // being tested.
    debug_levels[7] = level;
    coll_test::LogMark log;
    free_cursor_list();
    EXPECT_EQ(cursor_list, nullptr);
    std::vector<std::string> lines = coll_test::lines_with(log.Text(), "CDC0305T");
    if (level == 0) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // One line for each cursor, in the order of the list: C1 and then C2.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("del_cur() Freeing storage for cursor:C1"), std::string::npos);
    EXPECT_NE(lines[1].find("cursor:C2"), std::string::npos);
  }
}

// A record that two versions share is released once (the sanitizers see a double free).
TEST_F(CollTest, VersionsSharingRecordsAreReleasedOnce) {
  // The decode and the math give the cursor attached records, so there is something that a second
  // release would hit.
  CtlFiles files;
  files.Write("coll", kC1 + "decode A = 1 , 2;\nmath M A + 1;\nend;\n");
  ASSERT_EQ(parse_collect_ctl(), 0);
  curs* slot = cursor_list;
  // The version comes from new_cursor because the release walk frees it like any other cursor. The
  // copy below duplicates the pointers and not the records, which is the sharing to be tested.
  curs* version = new_cursor();
  *version = *slot;  // a second version that inherited every record of the first
  slot->vers_list = version;
  // Closes the ring of slot, version, slot, so the walk can tell when it has seen all the
  // versions.
  version->vers_list = slot;
  free_cursor_list();
}

TEST_F(CollTest, ClauseStatementsAndTheirRefusals) {
  const std::string long17(17, 'p');
  // The length limits are those of the fields the names go into, so 17 characters are too many for
  // iterate, which takes 15. A second iterate is refused, while pre_cursor may be repeated. The
  // arrow of base may stand with or without blanks. A set_len of 2049 is one above the largest
  // length.
  const ClauseCase cases[] = {
      {"pre_cursor P1;\npre_cursor P2 x;", 0, nullptr},
      {"pre_cursor " + long17 + ";", 1, "PCC0026E"},
      {"iterate I1;\niterate I2;", 1, "PIT3125E"},
      {"in_list COL using L1;", 0, nullptr},
      {"in_list COL usingX L1;", 0, nullptr},  // only the five letters are compared
      {"in_list COL with L1;", 1, "Invalid in_list format: COL with L1"},
      {"in_list COLA USING LST;", 1, "PIN3260E"},
      {"in_list " + std::string(52, 'c') + " using L;", 1, "longer than 51"},
      {"iterate " + long17 + ";", 1, "longer than 15"},
      {"in_list COL using " + std::string(50, 'l') + ";", 1, "longer than 49"},
      {"base B on BCOL -> OWN;", 0, nullptr},
      {"base B on BCOL->OWN;", 0, nullptr},
      {"base B BCOL -> OWN;", 1, "PBA3285E"},
      {"base B on BCOL OWN;", 1, "PBA3290E"},
      {"base " + std::string(12, 'b') + " on X -> Y;", 1, "longer than 11"},
      {"base B on " + std::string(50, 'b') + " -> Y;", 1, "longer than 49"},
      {"base B on X -> " + std::string(54, 'o') + ";", 1, "longer than 53"},
      {"set_len A 12;", 0, nullptr},
      {"set_len A 2049;", 1, "Cannot set length greator than 2048 in A 2049"},
      {"set_len A x;", 1, "PCL4560E"},
      {"set_len A;", 1, "PCL4555E"},
      {"set_len T.A 5;", 1, "PCL4550E"},
      {"set_len A " + std::string(20, '1') + ";", 1, "longer than 19"},
  };
  for (const ClauseCase& c : cases) {
    CtlFiles files;
    files.Write("coll", kC1 + c.statement + "\nend;\n");
    coll_test::LogMark log;
    EXPECT_EQ(parse_collect_ctl(), c.result) << c.statement;
    std::string text = log.Text();
    if (c.message != nullptr)
      EXPECT_NE(text.find(c.message), std::string::npos) << c.statement << "\n" << text;
    else
      EXPECT_EQ(text.find("E ("), std::string::npos) << c.statement << "\n" << text;
    // TearDown runs once, after the last row, so the list has to be released here for each file.
    free_cursor_list();
  }
}

// Accepted clauses are checked here for where their words go, which the table of refusals does not
// show. The arrow is joined to BCOL on purpose: it must not become a part of the column name.
TEST_F(CollTest, ClauseRecordsHoldTheirNames) {
  CtlFiles files;
  files.Write("coll", kC1 + "pre_cursor P1;\npre_cursor P2;\niterate I1;\n" +
                          "in_list COL using L1;\nbase B on BCOL-> OWN;\nset_len A 12;\nend;\n");
  ASSERT_EQ(parse_collect_ctl(), 0);
  const curs* c = cursor_list;
  ASSERT_NE(c->pre_cursors, nullptr);
  EXPECT_STREQ(c->pre_cursors->name, "P1");
  EXPECT_STREQ(c->pre_cursors->next->name, "P2");
  EXPECT_STREQ(c->iterate->name, "I1");
  EXPECT_STREQ(c->in_lists->column, "COL");
  EXPECT_STREQ(c->in_lists->name, "L1");
  // The parse alone gives the list this starting text; no values have been fetched for L1 at this
  // point.
  EXPECT_STREQ(c->in_lists->text, "( 'ZIP' )");
  EXPECT_STREQ(c->bases->cursor_name, "B");
  EXPECT_STREQ(c->bases->base_column, "BCOL");
  EXPECT_STREQ(c->bases->own_column, "OWN");
  EXPECT_EQ(c->set_lens->length, 12);
}

// A host variable as written, without its colon, and the column record that must come of it.
struct HostVarCase {
  const char* word;
  const char* name;
  int send_type;
  int function;
  int send_length;
  int occurrence;
  int qualified;
};

TEST(HostVariables, PrefixesSuffixAndName) {
  // INT! and SUM! may come in either order and give the same record: send type 1 and function 6.
  // Int! in mixed case is no prefix and stays in the name. With two suffixes the last one counts,
  // so A^3^7 has length 7. A leading 0 gives occurrence 1 and remains in the name. A dot marks the
  // name as qualified but is not cut off.
  const HostVarCase cases[] = {
      {"INT!SUM!BYTES^12", "BYTES", 1, 6, 12, 0, 0},
      {"SUM!INT!BYTES", "BYTES", 1, 6, 0, 0, 0},
      {"0ABC", "0ABC", 0, 0, 0, 1, 0},
      {"Int!X", "Int!X", 0, 0, 0, 0, 0},
      {"HIST.BYTES", "HIST.BYTES", 0, 0, 0, 0, 1},
      {"A^3^7", "A", 0, 0, 7, 0, 0},
      {"max!M", "M", 0, 2, 0, 0, 0},
  };
  for (const HostVarCase& c : cases) {
    // The cursor is zeroed, so its column list starts out empty and the first record is the one
    // just parsed.
    curs cursor{};
    parse_host_var(c.word, &cursor);
    const columns* col = cursor.column_list;
    ASSERT_NE(col, nullptr);
    EXPECT_STREQ(col->col_name, c.name) << c.word;
    EXPECT_EQ(col->send_type, c.send_type) << c.word;
    EXPECT_EQ(col->col_function, c.function) << c.word;
    EXPECT_EQ(col->send_length, c.send_length) << c.word;
    EXPECT_EQ(col->occurrence, c.occurrence) << c.word;
    EXPECT_EQ(col->qualified, c.qualified) << c.word;
    // The cursor lives on the stack and is not released by free_cursor, so its one column is freed
    // by hand.
    MEM_FREE(cursor.column_list);
  }
}

// A name of 60 characters is usable, unlike the one above 255 that the file table refuses: it is
// cut to 49 and reported by one warning, not by an error.
TEST(HostVariables, LongNameIsCutTo49WithOneWarning) {
  coll_test::LogMark log;
  curs cursor{};
  std::string word(60, 'n');
  parse_host_var(word.c_str(), &cursor);
  EXPECT_EQ(std::strlen(cursor.column_list->col_name), 49u);
  EXPECT_EQ(coll_test::lines_with(log.Text(), "PCC0025W").size(), 1u);
  MEM_FREE(cursor.column_list);
}

TEST(InsertRewrite, ValuesBecomeQuestionMarksAndColumnsAreRead) {
  // Here columns is the number of host variables the cursor has before the rewrite, and names the
  // insert_col_count expected after it. A value such as f(:A) becomes a question mark as a whole,
  // function included. Without parentheses after VALUES, or without VALUES, the text is refused
  // and must stay as it was.
  const struct {
    const char* text;
    int columns;
    int result;
    const char* rewritten;
    int names;
  } cases[] = {
      {"INSERT INTO T (A, B) VALUES (:A, :B)", 2, 0, "INSERT INTO T (A, B) VALUES (?,?)", 2},
      {"INSERT INTO T VALUES (f(:A))", 1, 0, "INSERT INTO T VALUES (?)", 1},
      {"INSERT INTO T VALUES :A", 1, 1, "INSERT INTO T VALUES :A", 0},
      {"(:A)", 1, 1, "(:A)", 0},
  };
  for (const auto& c : cases) {
    curs cursor{};
    // The same name is added each time; for the comparison with the insert's columns it is the
    // number of host variables that counts.
    for (int i = 0; i < c.columns; ++i) parse_host_var("A", &cursor);
    cursor.insert = str_dup(c.text);
    EXPECT_EQ(edit_insert(&cursor, static_cast<int>(std::strlen(c.text))), c.result) << c.text;
    EXPECT_STREQ(cursor.insert, c.rewritten);
    EXPECT_EQ(cursor.insert_col_count, c.names) << c.text;
    // The test cursor is on the stack, but free_cursor releases the cursor itself too. Its
    // contents are therefore moved into one from new_cursor, which then owns the insert text and
    // the columns; the stack copy must not be used or freed afterwards.
    curs* owned = new_cursor();
    *owned = cursor;
    free_cursor(owned);
  }
}

}  // namespace
