// Two dashes in a cursor's SQL, swept over what may stand right before them: wherever they
// begin a comment in the text the server gets (merged, or as written when its references cannot
// merge), the file is refused with the comment's line; where they begin none, it loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coll_parse.h"
#include "ctl_support.h"
#include "curs.h"
#include "jmbutil.h"

namespace {

using coll_test::CtlFiles;

// What stands before the dashes: each a word the server reads on its own, so that dashes right
// after it, or after a blank, begin a comment.
const char* const kBefore[] = {
    "1", "x", "1.5", "1e5", "1E5", "1E", "1E6", "1E+6", "0xE", "1.E", "'s'", "N's'", "\"n\"",
    "[n]", "[a]]b]", "(1)", "/* c */", "/* a /* b */ c */", "*", "-",
    // Host variables, which make columns.
    ":A", ":A^5", ":INT!B",
    // References: a percent variable, another cursor's column, a bang reference, blanks
    // inside, and a reference inside quotes before the quote closes.
    "[%now_secs", "[%parm0", "[C2.A", "[ C2 . A", "![C2.A", "'[%parm0'", "([C2.A)",
};

// Texts with two dashes that begin no comment, in either form of the text.
const char* const kNoComment[] = {
    "'a--b'", "N'a--b'", "\"a--b\"", "[a--b]", "[a]]--b]", "/* -- */", "/* /* */ -- */",
    "'it''s -- x'", "'[%now_secs -- x'", "/* [%now_secs -- */", "1 - -1", "x-1", "1E-5",
    "1e-5", "1E+5-1", "[%now_secs - 1", "[C2.A-1", "[%now_secs-1", "[n]-1",
    // A "[" in a string that the rule reads as a reference no cursor statement could name (a
    // quote left open, a "%" with no name): such a text never merges and runs as written.
    "'[a]' OR z.b = 'a--b'", "'[a]' OR y % 2 = 0 AND z = 'a--b'",
};

struct CommentTest : ::testing::Test {
  void TearDown() override { free_cursor_list(); }

  // The file with `sql` as the WHERE of C1's insert_select (its third line) and another
  // condition on the line after it.
  static std::string File(const std::string& sql) {
    return "cursor C1;\nINSERT INTO T (A, B) VALUES (:A, :B);\n"
           "insert_select SELECT A, B FROM T WHERE x = " + sql + "\n  AND y = 1;\n"
           "cursor C2;\nINSERT INTO U (A) VALUES (:A);\nend;\n";
  }

  // The parse's result and its log.
  static int Parse(const std::string& file, std::string* log_text) {
    CtlFiles files;
    files.Write("coll", file);
    coll_test::LogMark log;
    int result = parse_collect_ctl();
    *log_text = log.Text();
    free_cursor_list();
    return result;
  }
};

// The cases a test missed, one a line (a line end in a case shown as "\n").
std::string listed(const std::vector<std::string>& cases) {
  std::string text;
  for (const std::string& c : cases) {
    text += "  ";
    for (char ch : c) text += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    text += "\n";
  }
  return text;
}

TEST_F(CommentTest, DashesAfterAnyWordAreRefusedWithTheirLine) {
  std::vector<std::string> missed;
  for (const char* before : kBefore) {
    for (const char* blank : {"", " "}) {
      // On the statement's line with text after them (a lone quote too), at its end, and on
      // its next line.
      const std::string dashes = std::string(blank) + "--";
      const struct {
        std::string sql;
        int line;
      } places[] = {
          {before + dashes + " only some", 3},
          {before + dashes + " the session's", 3},
          {before + dashes, 3},
          {std::string("1 AND z = 2\n  AND w = ") + before + dashes + "x", 4},
      };
      for (const auto& place : places) {
        std::string log;
        int result = Parse(File(place.sql), &log);
        if (result == 0 ||
            coll_test::count_logged(log, "PCC0462E|Comment -- on line " +
                                             std::to_string(place.line) +
                                             " of jsvcoll.ctl is refused") != 1)
          missed.push_back(place.sql);
      }
    }
  }
  EXPECT_TRUE(missed.empty()) << "not refused with the comment's line:\n" << listed(missed);
}

TEST_F(CommentTest, DashesThatBeginNoCommentLoad) {
  std::vector<std::string> refused;
  for (const char* sql : kNoComment) {
    std::string log;
    if (Parse(File(sql), &log) != 0) refused.push_back(sql);
  }
  EXPECT_TRUE(refused.empty()) << "refused:\n" << listed(refused);
}

// The merge reads a bracketed name followed by a "." as a reference: the text the server gets
// when it merges holds a comment, so it is refused; an insert_where, which never merges, holds
// the same dashes in its bracketed name.
TEST_F(CommentTest, DashesInABracketedNameOfAReferenceAreRefusedWhereTheTextMerges) {
  std::string log;
  EXPECT_NE(Parse(File("[dbo].[a--b]"), &log), 0);
  EXPECT_EQ(coll_test::count_logged(log, "PCC0462E|Comment -- on line 3 of jsvcoll.ctl"), 1u)
      << log;
  EXPECT_EQ(Parse("cursor C1;\nINSERT INTO T (A) VALUES (:A);\ninsert_where x = [dbo].[a--b];\n"
                  "end;\n",
                  &log),
            0)
      << log;
}

}  // namespace
