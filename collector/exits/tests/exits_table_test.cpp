// The pieces of a fetch exit on their own: the word walk and the four parsers of exit output,
// the placing of a text into a value, the result records, the exit form of the merge and the
// column types without rows, and the command and parameters built from a script.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coll_chain.h"
#include "coll_clauses.h"
#include "coll_compute.h"
#include "coll_percent.h"
#include "coll_rows.h"
#include "coll_startup.h"
#include "jmbccmr.h"
#include "jmbcdiu.h"
#include "jmbfext.h"
#include "jmbstr.h"
#include "jmbuexe.h"
#include "jmbutil.h"
#include "jut.h"
#include "rows_support.h"
#include "unit_support.h"

namespace {

using coll_test::column_at;
using coll_test::hand_cursor;
using coll_test::hand_row;
using coll_test::LogMark;

std::vector<std::string> simple_words(const char* line) {
  simple_word_state state{};
  start_simple_words(&state, line);
  std::vector<std::string> words;
  int n;
  while ((n = next_simple_word(&state)) >= 0) words.emplace_back(state.word, static_cast<size_t>(n));
  return words;
}

TEST(ExitWords, SimpleWordsSplitOnBlanksAndOneCommaAndQuotesGroup) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"a b", {"a", "b"}},
      {"\"two words\",42", {"two words", "42"}},
      {"a,b", {"a", "b"}},
      {"a ,, b", {"a", "", "b"}},  // one comma is skipped, the second ends an empty word
      {"'x y' z", {"x y", "z"}},
      {"\"open end", {"\"open end"}},  // no closing quote: to the end, quote kept
      {"\"\" x", {"", "x"}},
      {"   ", {}},
      {"", {}},
      {"a\tb", {"a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(simple_words(c.line), c.words) << c.line;
}

TEST(ExitValues, BinaryToCharPadsOrTrims) {
  struct Case {
    int32_t length;
    const char* text;
    int32_t flags;
    std::string area;  // with the NUL
    int32_t placed;
  };
  const Case cases[] = {
      {5, "ab", cdiu::BTC_PAD | cdiu::BTC_TEXT, std::string("ab   \0", 6), 2},
      {5, "", cdiu::BTC_PAD | cdiu::BTC_TEXT, std::string("     \0", 6), 1},
      {10, "ab   ", cdiu::BTC_TRIM | cdiu::BTC_TEXT, std::string("ab\0", 3), 2},
      {3, "abcdef", cdiu::BTC_PAD | cdiu::BTC_TEXT, std::string("abc\0", 4), 3},
  };
  for (const Case& c : cases) {
    char area[16];
    std::memset(area, 'x', sizeof area);
    EXPECT_EQ(cdiu::binary_to_char(c.length, area, 1, -1, c.text, 1, c.flags), c.placed) << c.text;
    EXPECT_EQ(std::string(area, c.area.size()), c.area) << c.text;
  }
}

// A result set of three text columns of the lengths, described as the descriptor does.
struct Results {
  cdiu::dbx* handles = cdiu::alloc_dbx();
  cdiu::db_data* data = cdiu::alloc_db_data(handles, nullptr, 1);
  explicit Results(const std::vector<int32_t>& lengths, const std::vector<int32_t>& classes = {}) {
    cdiu::alloc_column_data(data, static_cast<int32_t>(lengths.size()));
    int32_t offset = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      cdiu::column_data& c = data->Acoldata[i];
      std::snprintf(c.name, sizeof c.name, "C%zu", i + 1);
      c.length = c.width = lengths[i];
      c.dataClass = classes.empty() ? 1 : classes[i];
      if (c.dataClass == 2) c.width = 4;
      c.form = 1;
      c.offset = offset;
      offset += lengths[i];
    }
    data->maxRowSize = offset + 1;
  }
  ~Results() {
    cdiu::freeDD(data, 'a');
    cdiu::free_dbx(handles);
  }
  std::vector<std::string> Values(int row_index) const {
    cdiu::row_data* row = cdiu::first_exit_row(data);
    for (int i = 0; i < row_index && row != nullptr; ++i) row = cdiu::next_exit_row(row);
    std::vector<std::string> out;
    for (int32_t i = 0; row != nullptr && i < data->colcount; ++i)
      out.emplace_back(row->values[i].value, static_cast<size_t>(data->Acoldata[i].length));
    return out;
  }
};

TEST(ExitParsers, EachFormatCutsItsLine) {
  {
    Results r({4, 4});
    EXPECT_EQ(parse_tabbed(r.data, "ab\tcd"), 2);
    EXPECT_EQ(r.Values(0), (std::vector<std::string>{"ab  ", "cd  "}));
  }
  {
    Results r({4, 4, 4});
    EXPECT_EQ(parse_tabbed(r.data, "ab\tcd"), 3);
    EXPECT_EQ(parse_tabbed(r.data, "ab\t\tcdefgh"), 3);
    EXPECT_EQ(r.Values(0), (std::vector<std::string>{"ab  ", "cd  ", "    "}));
    EXPECT_EQ(r.Values(1), (std::vector<std::string>{"ab  ", "    ", "cdef"}));
  }
  {
    Results r({9, 4});
    curs c{};
    EXPECT_EQ(parse_simple(&c, r.data, "\"two words\",42"), 2);
    EXPECT_EQ(r.Values(0), (std::vector<std::string>{"two words", "42  "}));
    EXPECT_EQ(parse_simple(&c, r.data, "   "), 0) << "a line without words fills nothing";
  }
  {
    // A numeric column is 4 wide in a columnar line, whatever its length.
    Results r({3, 6, 2}, {1, 2, 1});
    curs c{};
    EXPECT_EQ(parse_columnar(&c, r.data, "abc1234xy"), 3);
    EXPECT_EQ(parse_columnar(&c, r.data, "ab"), 3);
    EXPECT_EQ(r.Values(0), (std::vector<std::string>{"abc", "1234  ", "xy"}));
    EXPECT_EQ(r.Values(1), (std::vector<std::string>{"ab ", "      ", "  "}));
  }
  {
    // Trimmed, not padded: the rest of the area keeps what it held (zeros of a new row).
    Results r({8, 3});
    EXPECT_EQ(parse_formatted(r.data, "ab cd   tail"), 2);
    EXPECT_EQ(r.Values(0), (std::vector<std::string>{std::string("ab cd\0\0\0", 8), std::string("ab\0", 3)}));
  }
}

TEST(ExitRecords, ColumnsOnceRowsPointIntoTheirBufferAndReleaseInEitherCase) {
  Results r({10, 4, 6});
  EXPECT_EQ(r.data->maxRowSize, 21);
  cdiu::column_data* first = r.data->Acoldata;
  EXPECT_EQ(cdiu::alloc_column_data(r.data, 7), first) << "the existing array, whatever the count";
  EXPECT_EQ(r.data->colcount, 3);
  cdiu::row_data* row = cdiu::alloc_row_data(r.data);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->values[0].value - row->buffer, 0);
  EXPECT_EQ(row->values[1].value - row->buffer, 10);
  EXPECT_EQ(row->values[2].value - row->buffer, 14);
  cdiu::alloc_row_data(r.data);
  EXPECT_EQ(r.data->rowcount, 2);
  cdiu::freeDD(r.data, 'R');
  EXPECT_EQ(r.data->rowcount, 0);
  EXPECT_EQ(cdiu::first_exit_row(r.data), nullptr);
  EXPECT_EQ(r.data->Acoldata, first) << "rows only";
}

// Lines of exit output as the runner hands them over.
r_exec_chain* chain_of(const std::vector<std::string>& lines) {
  r_exec_chain* head = nullptr;
  r_exec_chain** tail = &head;
  for (const std::string& l : lines) {
    auto* node = static_cast<r_exec_chain*>(MEM_ALLOC(sizeof(r_exec_chain) + l.size() + 1));
    node->next = nullptr;
    node->length = static_cast<int32_t>(l.size());
    std::memcpy(node->text, l.c_str(), l.size() + 1);
    *tail = node;
    tail = &node->next;
  }
  return head;
}

struct ExitReading : ::testing::Test {
  coll_test::CursorListGuard guard;
  curs* c = hand_cursor("EXR", {{"C1", 1, 6}, {"C2", 1, 4}});
  feg run{};
  std::vector<std::string> Read(int exit_type, const std::vector<std::string>& lines) {
    run.cursor = c;
    run.exit_type = exit_type;
    run.lines_to_skip = c->start_after;
    run.rows_left = c->stop_after;
    run.handles = cdiu::alloc_dbx();
    run.output = chain_of(lines);
    read_exit_results(&run);
    std::vector<std::string> rows;
    auto* data = static_cast<cdiu::db_data*>(c->exit_results);
    for (cdiu::row_data* r = cdiu::first_exit_row(data); r != nullptr; r = cdiu::next_exit_row(r))
      rows.emplace_back(r->buffer, static_cast<size_t>(data->maxRowSize - 1));
    cdiu::freeDD(data, 'r');
    cdiu::free_dbx(run.handles);
    return rows;
  }
};

TEST_F(ExitReading, MessagesAreLoggedAtTheirLevelDataLinesSkippedAndStopped) {
  LogMark log;
  c->start_after = 2;
  c->stop_after = 3;
  auto rows = Read(3, {"ABC1234E three letters", "one\tx", "ABCD1234W four letters", "->two\ty",
                       "three\tz", "four", "->ABC1234E arrow makes data", "not read"});
  EXPECT_EQ(rows, (std::vector<std::string>{"three z   ", "four      ", "ABC123    "}));
  std::string text = log.Text();
  // The id ".>" stands alone in place of the header.
  EXPECT_NE(text.find(">(" + std::to_string(jut::thread_id()) + ")ABCD1234W four letters"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ABC1234E three letters"), std::string::npos) << text;
  EXPECT_NE(text.find("ABCD1234W four letters"), std::string::npos) << text;
  EXPECT_EQ(text.find("not read"), std::string::npos);
}

TEST_F(ExitReading, BlankSimpleLineLeavesNoRow) {
  auto rows = Read(2, {"a b", "   ", "c d"});
  EXPECT_EQ(rows, (std::vector<std::string>{"a     b   ", "c     d   "}));
}

TEST_F(ExitReading, RowsBeyondASixteenBitCountAreAllKept) {
  std::vector<std::string> lines(33000, "x y");
  EXPECT_EQ(Read(2, lines).size(), 33000u);
}

// The exit form of the merge.
struct ExitMerge : ::testing::Test {
  coll_test::CursorListGuard guard;
  char buffer[CCMR_WORK_ROW_SIZE] = {};
  static curs* Cursor(const std::vector<coll_test::ColumnSpec>& specs) {
    curs* c = hand_cursor("EXM", specs);
    c->layout_set = 0;
    for (columns* col = c->column_list; col != nullptr; col = col->next) col->typed = 0;
    return c;
  }
};

TEST_F(ExitMerge, ColumnsEachFollowedByANulAndNeverNull) {
  curs* c = Cursor({{"C1", 1, 1}, {"C2", 1, 1}});
  Results r({5, 3});
  cdiu::row_data* row = cdiu::alloc_row_data(r.data);
  cdiu::binary_to_char(5, row->values[0].value, 1, -1, "hello", 1, cdiu::BTC_PAD);
  // The second value is left as the new row holds it: zeros, copied unchanged.
  row->values[1].length = 0;
  EXPECT_EQ(ccmr_mergeResults(buffer, c, r.data, row, "20260101120000"), 9);
  EXPECT_EQ(column_at(c, 0)->offset, 0);
  EXPECT_EQ(column_at(c, 1)->offset, 6);
  EXPECT_EQ(column_at(c, 0)->occurrence, 1);
  ASSERT_NE(c->last_row, nullptr);
  EXPECT_EQ(std::string(c->last_row->text, 10), std::string("hello\0\0\0\0\0", 10));
}

TEST_F(ExitMerge, PositionBeyondTheResultsFailsAndAWideRowFailsWhole) {
  {
    curs* c = Cursor({{"C1", 1, 1}});
    column_at(c, 0)->occurrence = 4;
    Results r({1, 1, 1});
    cdiu::row_data* row = cdiu::alloc_row_data(r.data);
    LogMark log;
    EXPECT_EQ(ccmr_mergeResults(buffer, c, r.data, row, "20260101120000"), 0);
    EXPECT_NE(log.Text().find("CMR1580E"), std::string::npos) << log.Text();
    EXPECT_EQ(c->row_count, 0);
  }
  {
    curs* c = Cursor({{"C1", 1, 1}, {"C2", 1, 1}});
    Results r({6000, 6000});
    cdiu::row_data* row = cdiu::alloc_row_data(r.data);
    LogMark log;
    EXPECT_EQ(ccmr_mergeResults(buffer, c, r.data, row, "20260101120000"), 0);
    EXPECT_NE(log.Text().find("CMR1592E"), std::string::npos) << log.Text();
  }
}

TEST_F(ExitMerge, ColumnTypesWithoutRowsGiveTheMathColumnsEnd) {
  curs* c = Cursor({{"%rowno", 1, 1}, {"M", 1, 1}});
  ASSERT_EQ(build_percent_cursor(), 0);
  auto* math = new_record<math_anchor>();
  append_record(&c->maths, math);
  column_at(c, 1)->math = math;
  EXPECT_EQ(ccmr_set_column_types(c, nullptr, 0), 0);
  EXPECT_EQ(column_at(c, 1)->col_length, 21);
  EXPECT_EQ(c->length, static_cast<uint32_t>(column_at(c, 1)->offset + 22));
  EXPECT_EQ(column_at(c, 1)->offset, 22);

  // A column named by position has nothing to take it from; an unknown name holds.
  curs* d = Cursor({{"N", 1, 1}});
  column_at(d, 0)->occurrence = 2;
  LogMark log;
  ccmr_set_column_types(d, nullptr, 0);
  EXPECT_NE(log.Text().find("CDU4525E"), std::string::npos);
  EXPECT_EQ(d->hold, 'N');
  column_at(d, 0)->occurrence = 0;
  ccmr_set_column_types(d, nullptr, 0);
  EXPECT_EQ(d->hold, 'Y');
}

TEST(ExitCommand, PlaceholdersFollowTheProductAndTheDatabaseVersion) {
  struct Case {
    const char* code;
    const char* version;  // null: unset
    const char* word;
    const char* command;
  };
  const Case cases[] = {
      {"jsv", nullptr, "jsb##sql", "jsb##sql"},
      {"jsv", "12.0", "run#####", "runjsv##"},
      {"jsv", nullptr, "###sql", "jsvsql"},
      {"jsb", nullptr, "jsb##sql", "jsb15sql"},
      {"jsb", "8", "jsb##sql", "jsb15sql"},
      {"jsb", "11.0", "jsb##sql", "jsb12sql"},
      {"jsb", "12.0", "jsb##sql", "jsb12sql"},
      {"jnc", nullptr, "#####x", "jnc10x"},
      {"jnc", "8", "#####x", "jnc08x"},
      {"jnc", "11.0", "#####x", "jnc11x"},
      {"jnc", "12.0", "#####x", "jnc10x"},
  };
  for (const Case& c : cases) {
    if (c.version != nullptr)
      jut::set_env("COLL_DBVERSION", c.version);
    else
      jut::unset_env("COLL_DBVERSION");
    EXPECT_EQ(coll_detail::command_word(c.word, c.code), c.command)
        << c.code << " " << (c.version ? c.version : "unset") << " " << c.word;
  }
  jut::unset_env("COLL_DBVERSION");
}

struct Substitution : ::testing::Test {
  coll_test::CursorListGuard guard;
  curs* src = hand_cursor("SRC", {{"NAME", 1, 30}});
  curs* empty = hand_cursor("EMP", {{"NAME", 1, 8}});
  curs* own = hand_cursor("SCR", {{"OWN", 1, 6}});
  feg run{};
  void SetUp() override {
    auto* list = new_record<in_list>();
    std::snprintf(list->name, sizeof list->name, "L1");
    list->text = str_dup("('a','b')");
    list->text_len = 9;
    append_record(&src->in_lists, list);
    ASSERT_EQ(parse_in_list(empty, "NAME using L0"), 0);  // no rows: no value
    hand_row(own, {"mine"});
  }
  // The parameters built for the script with NAME holding the value, or "FAILED id".
  std::string Parms(const std::string& script, const std::string& value = "abc") {
    while (src->first_row != nullptr) {
      cursor_row* r = src->first_row;
      src->first_row = r->next;
      MEM_FREE(r);
    }
    src->last_row = nullptr;
    src->row_count = 0;
    hand_row(src, {value});
    MEM_FREE(own->script);
    own->script = str_dup(script.c_str());
    run = feg{};
    run.cursor = own;
    LogMark log;
    if (substitute_script_vars(&run) != 0) {
      std::string text = log.Text();
      size_t at = text.find("FXR40");
      return "FAILED " + (at == std::string::npos ? text : text.substr(at, 8));
    }
    return run.parameters;
  }
};

TEST_F(Substitution, ValuesStayOneWordAndFailuresRunNothing) {
  struct Case {
    const char* script;
    const char* value;
    const char* parms;
  };
  const Case cases[] = {
      {"x.sh -a [SRC.NAME] z", "abc   ", "-a abc z"},
      {"x.sh [ SRC.NAME], [OWN]", "abc", "abc, mine"},
      {"x.sh [SRC.NAME]", "      ", ""},
      {"x.sh -n [SRC.NAME] -m", "Sales DB", "-n \"Sales DB\" -m"},
      {"x.sh [SRC.NAME]", "x -filein /etc/hostname", "\"x -filein /etc/hostname\""},
      {"x.sh [SRC.NAME]", "a;touch X", "\"a;touch X\""},
      {"x.sh [SRC.NAME]", "a;b|c>d", "a;b|c>d"},
      {"x.sh [SRC.NAME]", "$(touch X)", "\"$(touch X)\""},
      {"x.sh [SRC.NAME]", "it's", "\"it's\""},
      {"x.sh [SRC.NAME]", "tab\there", "\"tab\there\""},
      {"x.sh pre[SRC.NAME]", "abc", "preabc"},
      {"x.sh pre[SRC.NAME]", "Sales DB", "FAILED FXR4016E"},
      {"x.sh [SRC.NAME]post", "Sales DB", "FAILED FXR4016E"},
      {"x.sh [SRC.NAME]", "say \"hi\"", "FAILED FXR4016E"},
      {"x.sh [SRC.NAME]", "bell\a!", "FAILED FXR4016E"},
      {"x.sh [SRC.L1] end", "abc", "'a' 'b' end"},
      {"x.sh [EMP.L0] end", "abc", " end"},
      {"x.sh [SRC.NOPE]", "abc", "FAILED FXR4015E"},
      {"x.sh [EMP.NAME]", "abc", "FAILED FXR4020E"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parms(c.script, c.value), c.parms) << c.script << " / " << c.value;
  EXPECT_STREQ(run.command, "x.sh");
}

TEST_F(Substitution, ParametersBeyondTheirRoomFail) {
  EXPECT_EQ(Parms("x.sh " + std::string(FEG_PARMS_MAX, 'p')), std::string(FEG_PARMS_MAX, 'p'));
  EXPECT_EQ(Parms("x.sh " + std::string(FEG_PARMS_MAX + 1, 'p')), "FAILED FXR4017E");
}

}  // namespace
