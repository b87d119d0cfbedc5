// The edit pass: the whole pass over small collection files (its order, its failures and the
// stop they end in), the percent cursor, virtual cursors bound to the dictionary, and the
// column finders on cursors and version rings built by hand.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "coll_decode.h"
#include "coll_edit.h"
#include "coll_percent.h"
#include "coll_seams.h"
#include "coll_script.h"
#include "ctl_support.h"
#include "dict_ctl.h"
#include "coll_time.h"
#include "jmbcoll.h"
#include "jmbjsv.h"
#include "rows_support.h"
#include "signal_thread.h"

namespace {

using coll_test::column_at;
using coll_test::count_of;
using coll_test::CtlFiles;
using coll_test::CursorListGuard;
using coll_test::hand_cursor;
using coll_test::LogMark;

// SQLRC is given 4 characters on purpose, less than the 6 a return code needs, so that the virtual
// cursor test sees the warning. COUNT and LABEL show a right-aligned number and a blank-padded
// text.
const std::string kDict =
    "name SQLRC;\ntype CHAR(4);\n"
    "name COUNT;\ntype INTEGER;\ninitial 42;\n"
    "name LABEL;\ntype CHAR(6);\ninitial 'ab';\nend;\n";

// Builds one cursor from a comma-separated column list. The host variables keep a qualified name
// while the table's column list gets an underscore for the dot: "A,C1.A" gives (A,C1_A) VALUES
// (:A, :C1.A). No "end;" is added, so several texts can be joined before Pass closes the file.
std::string cursor_text(const std::string& name, const std::string& columns,
                        const std::string& extra = "") {
  std::string values;
  // Each turn takes the text up to the next comma. Without a further comma the rest is taken and
  // start is set to the size, which ends the loop. Blanks are not trimmed, so the lists are
  // written without them.
  for (size_t start = 0; start < columns.size();) {
    size_t comma = columns.find(',', start);
    std::string col = columns.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    values += (values.empty() ? ":" : ", :") + col;
    start = comma == std::string::npos ? columns.size() : comma + 1;
  }
  std::string plain;
  for (char c : columns) plain += c == '.' ? '_' : c;
  return "cursor " + name + ";\nINSERT INTO T (" + plain + ") VALUES (" + values + ");\n" +
         "interval 60;\nlimit 5;\n" + extra;
}

// The pass over the files, with the stop routine's seam: the stop code, or 0 when it passed.
struct PassTest : ::testing::Test {
  CtlFiles files;
  CursorListGuard guard;

  // The stop routine is switched to throwing, so a failed pass comes back to the test instead of
  // ending the process. The dictionary is parsed before any collection because virtual cursors
  // take their columns from it; if that fails, the ASSERT keeps the test body from running.
  void SetUp() override {
    console_mode = 1;
    coll_detail::set_stop_throws(true);
    coll_detail::reset_stop();
    files.Write("dict", kDict);
    ASSERT_EQ(parse_dict_ctl(), 0);
  }
  // Undoes the process-wide state: the stop routine's mode, console mode, the two signal handlers
  // and the dictionary. Otherwise the next test would start with what this one left.
  void TearDown() override {
    coll_detail::reset_stop();
    coll_detail::set_stop_throws(false);
    console_mode = 0;
    win::thread_signal(SIGINT, SIG_DFL);
    win::thread_signal(SIGTERM, SIG_DFL);
    free_dict_entries();
  }

  // Returns the result of load_collection(), or the code carried by the thrown stop. A failing
  // step is expected as -1001, so the tests can tell a stop from an ordinary return of 0.
  int Pass(const std::string& collection) {
    files.Write("coll", collection + "end;\n");
    try {
      return load_collection();
    } catch (const coll_detail::StopThrown& stopped) {
      return stopped.code;
    }
  }
};

// Names come in list order, which lets a test check that the percent cursor stands last.
std::vector<std::string> cursor_names() {
  std::vector<std::string> names;
  for (const curs* c = cursor_list; c != nullptr; c = c->next) names.push_back(c->cur_name);
  return names;
}

TEST_F(PassTest, PercentCursorIsLastWithTheCursorsReturnCodes) {
  ASSERT_EQ(Pass(cursor_text("C1", "A") + cursor_text("C2", "B")), 0);
  EXPECT_EQ(cursor_names(), (std::vector<std::string>{"C1", "C2", "%CURSOR"}));
  std::vector<std::string> codes;
  int parms = 0;
  for (const columns* col = find_cursor("%CURSOR")->column_list; col != nullptr; col = col->next) {
    std::string name = col->col_name;
    // rfind with position 0 can match at the very start alone, so this is a prefix test.
    if (name.rfind("%sqlcode_", 0) == 0) codes.push_back(name);
    if (name.rfind("%parm", 0) == 0) ++parms;
    EXPECT_NE(col->value_ref, nullptr) << name;
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"%sqlcode_C1", "%sqlcode_C2"}));
  // This counts the columns whose names begin with %parm; it is not the highest number in use.
  // %PARM27 is found and %parm28 is not, so the count must not be used as a range. The lookup also
  // ignores case.
  EXPECT_EQ(parms, 40);
  ASSERT_NE(find_percent_variable("%PARM27"), nullptr);
  EXPECT_EQ(find_percent_variable("%parm28"), nullptr);
  // The addresses are compared, not the texts: the percent variable reads the cursor's own status
  // text, so it needs no copying and depends on that cursor staying alive.
  EXPECT_EQ(find_percent_variable("%sqlcode_C2")->value_ref, find_cursor("C2")->rc_text);
  // After the pass no cursor's status text holds anything.
  for (const curs* c = cursor_list; c != nullptr; c = c->next)
    EXPECT_EQ(std::string(c->rc_text, RC_TEXT_SIZE), std::string(RC_TEXT_SIZE, '\0')) << c->cur_name;
  put_percent_number("%rowno", 7);
  // The string is built with an explicit length of 21, so all of the field is compared: 20 blanks
  // and the digit.
  EXPECT_EQ(std::string(static_cast<char*>(find_percent_variable("%rowno")->value_ref), 21),
            std::string(20, ' ') + "7");
}

// Both unknown names must be reported before the stop, so an operator sees all mistakes of the
// step in one run. The stop itself is logged once, and the cursor list is already empty when it
// reaches the test.
TEST_F(PassTest, FailedStepReportsEveryNameThenStops) {
  LogMark mark;
  // The stop also writes to standard error. Capturing keeps that out of the test output, and each
  // capture has to be fetched before another one may start.
  testing::internal::CaptureStderr();
  int code = Pass(cursor_text("C1", "A", "pre_cursor NOPE1;\npre_cursor NOPE2;\n"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, -1001);
  std::string log = mark.Text();
  EXPECT_EQ(count_of(log, "PPR3120E"), 2) << log;
  EXPECT_EQ(count_of(log, "Collector ended"), 1) << log;
  EXPECT_EQ(cursor_list, nullptr);
}

TEST_F(PassTest, ClauseEditsReportEachUnresolvedNameOnceEach) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::pair<std::string, int>> counts;  // message part and its number of lines
  };
  // The counts separate the message for a name from the closing message of its step: two unknown
  // decode columns give PDE3900E twice but PDE3905E once. In the iterate case Q is looked up in
  // C1, the cursor iterated over, not in C2, which holds the clause.
  const Case cases[] = {
      {"UnknownDecodeColumn", cursor_text("C1", "A", "decode NOPE = 1 , 'a';\n"),
       {{"Decode Column (NOPE) not found in cursor C1\n", 1}, {"Decode edits failed\n", 1}}},
      {"TwoNamesOneFailure",
       cursor_text("C1", "A", "decode NOPE = 1 , 'a';\ndecode NADA = 2 , 'b';\n"),
       {{"PDE3900E", 2}, {"PDE3905E", 1}}},
      {"MathOnItsOwnCursor", cursor_text("C1", "A,M", "math M C1.A + 1;\n"),
       {{"Qualified reference to own table in math, text = C1.A\n", 1},
        {"Math editing failed\n", 1}}},
      {"MathUnknownNames", cursor_text("C1", "A,M", "math M Q + NOPE.A;\n"),
       {{"PMA3475E", 1}, {"PMA3490E", 1}, {"PMA3515S", 1}}},
      {"ColumnExitOfNoColumn", cursor_text("C1", "A", "column_exit Q MINUTES;\n"),
       {{"Column Q in cursor C1 not matched for column exit\n", 1}, {"PCE4195E", 1}}},
      {"ConcatOfNoColumn", cursor_text("C1", "A,B", "column_exit A CONCAT NOPE;\n"),
       {{"Column (NOPE) in concatenate not found\n", 1}, {"PCE4195E", 1}}},
      {"IterateWhereColumn",
       cursor_text("C1", "A") + cursor_text("C2", "B", "iterate C1;\niterate_where Q = 'x';\n"),
       {{"ITERATE_WHERE Column (Q) not found in cursor C1\n", 1}, {"PIT4490E", 1}}},
      // Aging into itself, the cursor would become a demand copy and never collect again.
      {"AgeToItself", cursor_text("C1", "A", "age_to C1;\n"),
       {{"Can't age_to yourself in cursor C1\n", 1}, {"Age_to editing failed\n", 1}}},
  };
  for (const Case& k : cases) {
    // The previous case ended in a stop, so its record is cleared before the next pass starts.
    coll_detail::reset_stop();
    LogMark mark;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Pass(k.file), -1001) << k.name;
    testing::internal::GetCapturedStderr();
    std::string log = mark.Text();
    for (const auto& [part, n] : k.counts)
      EXPECT_EQ(count_of(log, part), n) << k.name << ": " << part << log;
    EXPECT_EQ(count_of(log, "Collector ended"), 1) << k.name;
  }
}

// The cursors of a new collection have no connection: the first that needs one connects.
TEST_F(PassTest, PassBeginsWithTheDatabaseNotConnected) {
  // Both are set to the opposite of what is expected, so the test passes only if the pass itself
  // writes them.
  db_connected = 1;
  conn_state = 0;
  ASSERT_EQ(Pass(cursor_text("C1", "A")), 0);
  EXPECT_EQ(db_connected, 0);
  EXPECT_EQ(conn_state, 1);
}

TEST_F(PassTest, ResolvedClausesPointAtTheirColumns) {
  ASSERT_EQ(Pass(cursor_text("C1", "A,B,M", "decode A = 1 , 'a';\nmath M A + 1;\n"
                                          "column_exit B MINUTES;\n") +
                 cursor_text("C2", "B", "iterate C1;\niterate_where C1.B = 'x';\n")),
            0);
  // The clauses belong to the cursor, and the columns point into its lists. Comparing addresses
  // shows that the very same clause was attached, not an equal one.
  curs* c1 = find_cursor("C1");
  EXPECT_EQ(column_at(c1, 0)->decode_ref, c1->decodes);
  EXPECT_EQ(column_at(c1, 1)->exits, c1->column_exits);
  const columns* m = column_at(c1, 2);
  EXPECT_EQ(m->math, c1->maths);
  // The target of a math changes its type and length in the pass: it holds the computed number,
  // not the text sent by the statement.
  EXPECT_EQ(m->data_type, 2);
  EXPECT_EQ(m->col_length, 16);
  curs* c2 = find_cursor("C2");
  ASSERT_NE(c2->iterate_where, nullptr);
  // C2 has a column B of its own, so the qualified C1.B must lead to the second column of C1 and
  // not to the one of the cursor holding the clause.
  EXPECT_EQ(c2->iterate_where->column, column_at(c1, 1));
}

// A math's result sent in two fields: both take it, none is left to the statement's columns.
TEST_F(PassTest, MathResultNamedTwiceInTheSendRowFillsBothFields) {
  ASSERT_EQ(Pass("cursor C1;\nINSERT INTO T (A, M1, M2) VALUES (:A, :INT!M, :INT!M);\n"
                 "interval 60;\nlimit 5;\nmath M A + 1;\n"),
            0);
  curs* c1 = find_cursor("C1");
  // Index 0 is A; 1 and 2 are the two fields that name M.
  for (int i : {1, 2}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(column_at(c1, i)->math, c1->maths);
    EXPECT_EQ(column_at(c1, i)->data_type, 2);
  }
}

TEST_F(PassTest, QualifiedNamesOfTheCursorItselfOrUnknownFail) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> messages;
  };
  // The second case has two different mistakes, a cursor that does not exist and a column missing
  // from a known cursor. Each has its own message, and PMG3185E closes the step once for both.
  const Case cases[] = {
      {"OwnCursor", cursor_text("C1", "A,C1.A"),
       {"Cant reference to the same cursor for C1.A\n", "PMG3185E"}},
      {"UnknownCursorAndColumn", cursor_text("C1", "A") + cursor_text("C2", "NOPE.A,C1.Z"),
       {"PMG3165E", "PMG3180E", "PMG3185E"}},
  };
  for (const Case& k : cases) {
    coll_detail::reset_stop();
    LogMark mark;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Pass(k.file), -1001) << k.name;
    testing::internal::GetCapturedStderr();
    std::string log = mark.Text();
    for (const std::string& m : k.messages) EXPECT_NE(log.find(m), std::string::npos) << k.name << log;
    EXPECT_EQ(count_of(log, "PMG3185E"), 1) << k.name;
  }
}

TEST_F(PassTest, VirtualCursorsTakeTheirDictionaryValues) {
  LogMark mark;
  // The virtual cursor's text still says interval 60; the pass is expected to turn it into a
  // demand cursor with interval 0. C1 reads its COUNT, so one qualified name has to be resolved.
  ASSERT_EQ(Pass(cursor_text("SERVSTAT", "SQLRC,COUNT,LABEL", "virtual;\n") +
                 cursor_text("C1", "A,SERVSTAT.COUNT")),
            0)
      << mark.Text();
  curs* v = find_cursor("SERVSTAT");
  ASSERT_NE(v->first_row, nullptr);
  EXPECT_EQ(v->demand, 1);
  EXPECT_EQ(v->interval, 0);
  const columns* count = column_at(v, 1);
  // The values are read as C strings, so the row must hold a terminating zero after each field.
  EXPECT_EQ(std::string(static_cast<char*>(count->value_ref)), std::string(19, ' ') + "42");
  EXPECT_EQ(std::string(static_cast<char*>(column_at(v, 2)->value_ref)), "ab    ");
  // Each column takes its length and one byte for the terminating zero: 4+1, 21+1 and 6+1 make 34.
  EXPECT_EQ(v->length, 4u + 1 + 21 + 1 + 6 + 1);
  // The SQLRC variable is too short for a return code: warned, and the pass goes on.
  std::string log = mark.Text();
  EXPECT_NE(log.find("SQLRC in SERVSTAT is too short at 4 (at least 6)"), std::string::npos) << log;
  // With 4 characters where 6 are needed the code is not written at all: the field stays blank
  // instead of holding a cut number.
  set_servstat_sqlrc(-3);
  EXPECT_EQ(std::string(static_cast<char*>(column_at(v, 0)->value_ref)), "    ");
  // The qualified column resolved to the virtual cursor's column.
  EXPECT_EQ(column_at(find_cursor("C1"), 1)->source_col, count);
  EXPECT_NE(log.find("Qualified name resolution successful, 1 resolved"), std::string::npos);
}

// Unlike the steps that collect all unknown names, this one ends at the first: NOPE is reported
// and NADA is not reached.
TEST_F(PassTest, UnknownDictionaryNameStopsAtTheFirst) {
  LogMark mark;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Pass(cursor_text("V1", "NOPE,NADA", "virtual;\n")), -1001);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(mark.Text(), "PVT2185E"), 1) << mark.Text();
}

// The statistics' previous start was delivered as SPSECS and as SPMSECS: a virtual cursor
// naming either takes the element the dictionary declares under the other, a dictionary that
// declares both gives each name its own element, and a name declared under neither stops the
// pass naming it as the cursor wrote it.
TEST_F(PassTest, EitherNameOfTheStatisticsStartTakesItsElement) {
  const std::string kStart = "type INTEGER;\ninitial '-1';\n";
  const std::string kMinusOne = std::string(19, ' ') + "-1";
  struct Case {
    const char* name;
    std::string dict;
    std::vector<std::string> values;  // SPSECS's, then SPMSECS's; none: the pass stops
  };
  // When both names are declared, the second gets another type and value, CHAR(3) with 'ms', so a
  // mix-up of the two would show. An empty values list marks the case in which the pass must stop.
  const Case cases[] = {
      {"SPSECS declared", "name SPSECS;\n" + kStart + "end;\n", {kMinusOne, kMinusOne}},
      {"SPMSECS declared", "name SPMSECS;\n" + kStart + "end;\n", {kMinusOne, kMinusOne}},
      {"both declared", "name SPSECS;\n" + kStart + "name SPMSECS;\ntype CHAR(3);\ninitial 'ms';\nend;\n",
       {kMinusOne, "ms "}},
      {"neither declared", kDict, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The cursors of the previous case go before the dictionary entries they were built from, and
    // only then is the next dictionary parsed.
    del_cur();
    free_dict_entries();
    files.Write("dict", k.dict);
    ASSERT_EQ(parse_dict_ctl(), 0);
    LogMark mark;
    testing::internal::CaptureStderr();
    int stop = Pass(cursor_text("PREV", "SPSECS,SPMSECS", "virtual;\n"));
    testing::internal::GetCapturedStderr();
    if (k.values.empty()) {
      EXPECT_EQ(stop, -1001);
      // The message must name SPSECS, the first column as the cursor wrote it, not the other name
      // that was tried for it.
      EXPECT_NE(mark.Text().find("Host var not matched: PREV.SPSECS"), std::string::npos)
          << mark.Text();
      continue;
    }
    ASSERT_EQ(stop, 0) << mark.Text();
    curs* prev = find_cursor("PREV");
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(std::string(static_cast<char*>(column_at(prev, i)->value_ref)), k.values[i]) << i;
  }
}

// These tests need neither files nor a pass: the cursors are made by hand and the finders are
// called directly.
struct FinderTest : ::testing::Test {
  CursorListGuard guard;
};

TEST_F(FinderTest, PositionsAndNames) {
  curs* c = hand_cursor("F", {{"A", 1, 1}, {"B", 1, 1}, {"C", 1, 1}});
  struct Case {
    const char* name;
    int index;  // -1: none
  };
  // Numbers are positions counted from 1, so "3" is index 2. "0" is taken as the first column just
  // like "1", and "4" is past the end of three columns and finds nothing.
  const Case cases[] = {{"3", 2}, {"0", 0}, {"1", 0}, {"B", 1}, {"4", -1}, {"Z", -1}};
  for (const Case& k : cases) {
    LogMark mark;
    // Both results start as non-null addresses that are not dereferenced. A failed search must set
    // them to null, which would go unnoticed if they started as null.
    columns* col = reinterpret_cast<columns*>(1);
    curs* owner = reinterpret_cast<curs*>(1);
    int result = find_cursor_column(c, k.name, &col, &owner);
    if (k.index < 0) {
      EXPECT_EQ(result, 1) << k.name;
      EXPECT_EQ(col, nullptr);
      EXPECT_EQ(owner, nullptr);
      EXPECT_EQ(mark.Text(), "") << "no line without versions";
    } else {
      EXPECT_EQ(result, 0) << k.name;
      EXPECT_EQ(col, column_at(c, k.index)) << k.name;
      EXPECT_EQ(owner, c);
    }
  }
}

TEST_F(FinderTest, VersionsWalkFindsTheLatestActivatedVersion) {
  curs* c = hand_cursor("V", {{"A", 1, 1}});
  curs* v1 = hand_cursor("V1", {{"X", 1, 1}, {"Y", 1, 1}});
  curs* v2 = hand_cursor("V2", {{"Y", 1, 1}});
  // The versions are not in the cursor list: a ring of three built by hand.
  cursor_list->next = nullptr;
  // The ring runs V, V1, V2 and back to V. The walk needs the closing link to know when it has
  // seen all versions.
  c->vers_list = v1;
  v1->vers_list = v2;
  v2->vers_list = c;
  // Y exists in V1 and V2. V2 has the latest time of the three and must win, although V1 comes
  // first in the ring.
  std::strcpy(c->version_time, "20240101000000");
  std::strcpy(v1->version_time, "20230101000000");
  std::strcpy(v2->version_time, "20240601000000");
  LogMark mark;
  columns* col = nullptr;
  curs* owner = nullptr;
  EXPECT_EQ(find_cursor_column(c, "Y", &col, &owner), 0);
  EXPECT_EQ(owner, v2);
  EXPECT_EQ(col, v2->column_list);
  EXPECT_EQ(find_cursor_column(c, "X", &col, &owner), 0);
  EXPECT_EQ(owner, v1);
  // Positions count on across the versions: the third column is V1's second.
  EXPECT_EQ(find_cursor_column(c, "3", &col, &owner), 0);
  // A is position 1, X is 2 and the Y of V1 is 3. Positions follow the ring, not the version
  // times, so this lookup gives V1 where the name Y gives V2.
  EXPECT_EQ(col, column_at(v1, 1));
  EXPECT_EQ(find_cursor_column(c, "Q", &col, &owner), 1);
  std::string log = mark.Text();
  // Four lookups went beyond the cursor itself and each logs PDE5000W; three of them found a
  // column, and these add PDE5010W. Q is the one that found nothing.
  EXPECT_EQ(count_of(log, "PDE5000W"), 4) << log;
  EXPECT_EQ(count_of(log, "PDE5010W"), 3) << log;
  EXPECT_NE(log.find("Column Y found in alternative version of the cursor V: incorrect data or "
                     "abend possible.\n"),
            std::string::npos)
      << log;
  // Released by hand: the ring is not the list's.
  c->vers_list = c;
  // del_cur() works on cursor_list, so each version is made a ring of its own and put there as the
  // whole list for the call. The saved list is then put back, which keeps V out of the deletion.
  for (curs* v : {v1, v2}) {
    v->vers_list = v;
    v->next = nullptr;
    curs* saved = cursor_list;
    cursor_list = v;
    del_cur();
    cursor_list = saved;
  }
}

TEST_F(FinderTest, QualifiedTextsAndInListReferences) {
  curs* a = hand_cursor("A", {{"K", 1, 1}});
  hand_cursor("B", {{"K", 1, 1}});
  ASSERT_EQ(build_percent_cursor(), 0);
  LogMark mark;
  columns* col = nullptr;
  curs* owner = nullptr;
  // A has a K as well, so the owner is checked to prove that the qualifier decides.
  EXPECT_EQ(find_qualified_column(a, "B.K", &col, &owner), 0);
  EXPECT_EQ(owner, find_cursor("B"));
  // A percent name needs no qualifier: it is looked up in the percent cursor, which therefore had
  // to be built first.
  EXPECT_EQ(find_qualified_column(a, "%now_time", &col, &owner), 0);
  EXPECT_EQ(owner, find_cursor("%CURSOR"));
  EXPECT_EQ(find_qualified_column(a, "%nope", &col, &owner), 1);
  EXPECT_EQ(find_qualified_column(a, "Z.K", &col, &owner), 1);
  // The qualifier has 21 letters. Together with the unknown percent name and the unknown cursor
  // above it makes three failures, matching the three PDE messages expected below.
  EXPECT_EQ(find_qualified_column(a, "ABCDEFGHIJKLMNOPQRSTU.K", &col, &owner), 1);
  EXPECT_EQ(find_in_list_ref("B.none"), nullptr);
  EXPECT_EQ(find_in_list_ref("nodot"), nullptr);
  std::string log = mark.Text();
  for (const char* id : {"PDE3950E", "PDE3965E", "PDE3960E", "PIN4510E", "PIN4500E"})
    EXPECT_NE(log.find(id), std::string::npos) << id << log;
}

// While neither cursor's version was chosen in the current selection (both stamps older than
// the collection cycle's), a qualified name keeps what it was resolved to; once one of them
// is newer, or before any selection, it is resolved again.
TEST_F(FinderTest, QualifiedNameKeepsItsResolutionWhileNeitherVersionChanged) {
  curs* a = hand_cursor("A", {{"K", 1, 1}});
  curs* b = hand_cursor("B", {{"K", 1, 1}, {"L", 1, 1}});
  std::strcpy(a->version_time, "20261214100000");
  std::strcpy(b->version_time, "20261214100000");
  std::strcpy(collection_time, "20261214101000");
  // The earlier resolution is set to L, which B.K could not give. If the name were resolved again
  // the column would change to K, so the check can tell keeping from repeating.
  columns* col = column_at(b, 1);
  curs* owner = b;
  EXPECT_EQ(find_qualified_column(a, "B.K", &col, &owner), 0);
  EXPECT_EQ(col, column_at(b, 1)) << "the earlier resolution stands";
  // The stamp now equals the collection time. Equal already counts as chosen in this selection, so
  // the name is resolved again and gives K at index 0.
  std::strcpy(b->version_time, "20261214101000");
  EXPECT_EQ(find_qualified_column(a, "B.K", &col, &owner), 0);
  EXPECT_EQ(col, column_at(b, 0)) << "B's version was chosen in this selection";
  // The collection time is global. Emptying it returns to the state before any selection, in which
  // names are resolved anew.
  collection_time[0] = '\0';
}

TEST_F(FinderTest, LayoutWithoutADatabaseResult) {
  // The lengths start at 0, so the ones checked below must have been filled in by the call.
  curs* c = hand_cursor("P", {{"%rowno", 1, 0}, {"%parm3", 1, 0}, {"NAME", 1, 0}});
  ASSERT_EQ(build_percent_cursor(), 0);
  char value[12] = "abc";
  char* values[1] = {value};
  int32_t lengths[1] = {11};
  int16_t types[1] = {1};
  char name[] = "NAME";
  char* names[1] = {name};
  int32_t name_lengths[1] = {4};
  // The descriptor holds a single result column, NAME, with type 1 and length 11. The two percent
  // columns are not in it and get their layout from the percent cursor.
  xda d{1, values, lengths, types, nullptr, 1, names, name_lengths, name_lengths, nullptr};
  ASSERT_EQ(fill_percent_variables(c, &d, nullptr), 0);
  std::vector<int> layout;
  for (const columns* col = c->column_list; col != nullptr; col = col->next) {
    layout.push_back(col->offset);
    layout.push_back(col->col_length);
  }
  // Pairs of offset and length. Each offset is the previous one plus its length and one more byte:
  // 0+21+1 is 22, 22+21+1 is 44, and 44+11+1 gives the row length of 56.
  EXPECT_EQ(layout, (std::vector<int>{0, 21, 22, 21, 44, 11}));
  EXPECT_EQ(c->length, 56u);
  // The column points at the shared parameter buffer, so a value put there is seen by the cursors
  // that use this parameter.
  EXPECT_EQ(column_at(c, 1)->value_ref, percent_parm(3));

  curs* unknown = hand_cursor("U", {{"%nothing", 1, 0}});
  LogMark mark;
  // The return value is not checked here: an unknown percent variable shows in the cursor being
  // put on hold and in the logged message.
  fill_percent_variables(unknown, nullptr, nullptr);
  EXPECT_EQ(unknown->hold, 'Y');
  EXPECT_NE(mark.Text().find("Un-identified percent variable %nothing"), std::string::npos);
}

}  // namespace
