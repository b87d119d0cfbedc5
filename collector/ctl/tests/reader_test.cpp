// The statement reader: lines into statements, comments and dropped lines, the echo, CR LF
// line ends, and lines longer than the line length read whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ctl_read.h"
#include "ctl_scan.h"
#include "ctl_support.h"
#include "scratch.h"

namespace {

using coll_test::lines_with;

bool g_echo = false;
bool echo() { return g_echo; }
constexpr const char* kSecrets[] = {"password", nullptr};
constexpr ctl_file_rules kRules = {"test", 255, echo, "tst0001", kSecrets};

struct Read {
  std::vector<std::string> statements;  // "!" marks a refused statement
  std::vector<int> lines;
  std::string log;
};

Read read_all(const std::string& text, bool echo) {
  static int files = 0;
  std::string path = jmb_test::make_dir("reader") + "/file" + std::to_string(++files);
  jmb_test::write_file(path, text);
  FILE* file = std::fopen(path.c_str(), "r");
  EXPECT_NE(file, nullptr);
  Read read;
  g_echo = echo;
  coll_test::LogMark log;
  StatementReader reader(file, kRules);
  for (StatementRead got; (got = reader.NextStatement()) != StatementRead::end;) {
    read.lines.push_back(reader.line());
    if (got == StatementRead::refused) {
      read.statements.push_back("!");
      continue;
    }
    size_t length = static_cast<size_t>(stmt_end - stmt_buffer) - 4;
    EXPECT_EQ(std::string(stmt_buffer + length, 5), std::string("    \0", 5))
        << "four blanks and a zero follow the statement";
    read.statements.emplace_back(stmt_buffer, length);
  }
  std::fclose(file);
  read.log = log.Text();
  return read;
}

std::vector<std::string> echoed(const std::string& log) {
  std::vector<std::string> texts;
  for (const std::string& line : lines_with(log, "TST0001I")) {
    size_t at = line.find(')', line.find(") (") + 3);
    texts.push_back(line.substr(at + 1));
  }
  return texts;
}

TEST(Reader, StatementsEndAtSemicolonsAndContinueOverLines) {
  Read r = read_all(
      "name A;\n"
      "   type\n"
      "  CHAR(8);\n"
      "initial 'x;y';\n"
      "a 1; b 2;\n"
      "  ;\n"
      "last 9",
      false);
  EXPECT_EQ(r.statements, (std::vector<std::string>{"name A", "type CHAR(8)", "initial 'x", "a 1", ""}))
      << "a ';' ends a statement even inside quotes, the rest of its line is dropped, and an "
         "unfinished last statement is dropped";
  EXPECT_EQ(r.lines, (std::vector<int>{1, 2, 4, 5, 6}));
  // The dropped statement is said with its line: it may be the file's "end" or its last element.
  EXPECT_EQ(lines_with(r.log, "PGN0003W").size(), 1u) << r.log;
  EXPECT_NE(r.log.find("The statement beginning on line 7 of "), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("test.ctl has no ';' before the file ends; it is left out"),
            std::string::npos)
      << r.log;
}

TEST(Reader, CarriageReturnBeforeALineEndIsNoCharacter) {
  Read r = read_all("name A;\r\ntype\r\nCHAR(8);\r\nx a\rb;\r\n", false);
  EXPECT_EQ(r.statements, (std::vector<std::string>{"name A", "type CHAR(8)", "x a\rb"}));
}

TEST(Reader, CommentsAndDroppedLines) {
  const std::string text =
      ";; never shown\n"
      "; a comment; with x 1;\n"
      "name A;\n"
      "  ; a statement of no words\n"
      ";;;\n"
      "end;\n";
  Read quiet = read_all(text, false);
  EXPECT_EQ(quiet.statements, (std::vector<std::string>{"name A", "", "end"}));
  EXPECT_TRUE(echoed(quiet.log).empty());
  Read loud = read_all(text, true);
  EXPECT_EQ(loud.statements, quiet.statements);
  EXPECT_EQ(echoed(loud.log), (std::vector<std::string>{"; a comment; with x 1;", "name A;",
                                                        "  ; a statement of no words", "end;"}));
}

TEST(Reader, LongSqlLineIsReadWhole) {
  // Cut at 255 characters, a blank would land inside the long word and the statement would
  // continue with the tail as a line of its own.
  std::string word(600, 'w');
  Read r = read_all("insert_select " + word + " x;\nnext;\n", false);
  ASSERT_EQ(r.statements.size(), 2u);
  EXPECT_EQ(r.statements[0], "insert_select " + word + " x");
  EXPECT_EQ(r.statements[1], "next");
}

TEST(Reader, LongCommentLineIsCommentToItsEnd) {
  std::string tail = std::string(300, 'c') + " stray 1;";
  Read r = read_all("; " + tail + "\n;; " + tail + "\nname A;\n", false);
  EXPECT_EQ(r.statements, (std::vector<std::string>{"name A"}))
      << "the tail of a long comment is no statement text";
}

TEST(Reader, EchoShowsLongLinesInPiecesOfTheLineLength) {
  std::string line = std::string(600, 'q') + ";";
  Read r = read_all(line + "\n;; " + std::string(600, 'z') + "\n", true);
  ASSERT_EQ(r.statements.size(), 1u);
  EXPECT_EQ(r.statements[0], std::string(600, 'q'));
  EXPECT_EQ(echoed(r.log), (std::vector<std::string>{std::string(255, 'q'), std::string(255, 'q'),
                                                     std::string(90, 'q') + ";"}));
}

TEST(Reader, EchoHidesTheValueOfASecretStatement) {
  Read r = read_all("password s3cret; trailing\npassword\n  other;\nname password;\n", true);
  EXPECT_EQ(r.statements, (std::vector<std::string>{"password s3cret", "password other",
                                                    "name password"}));
  EXPECT_EQ(echoed(r.log), (std::vector<std::string>{"password ********", "password", "  ********",
                                                     "name password;"}));
  EXPECT_EQ(r.log.find("s3cret"), std::string::npos);
  EXPECT_EQ(r.log.find("other"), std::string::npos);
}

TEST(Reader, StatementTooLongForTheBufferIsRefusedWithFileAndLine) {
  std::string huge(STMT_MAX_TEXT, 'h');
  Read fits = read_all("a;\n" + huge + ";\n", false);
  ASSERT_EQ(fits.statements.size(), 2u);
  EXPECT_EQ(fits.statements[1], huge) << "15995 characters still fit";
  Read r = read_all("a;\nb\n" + huge + ";\nc;\n", false);
  EXPECT_EQ(r.statements, (std::vector<std::string>{"a", "!", "c"}));
  auto refused = lines_with(r.log, "PGN0002E");
  ASSERT_EQ(refused.size(), 1u) << r.log;
  EXPECT_NE(refused[0].find("line 2 of jsvtest.ctl"), std::string::npos) << refused[0];
  EXPECT_NE(refused[0].find("15995"), std::string::npos) << refused[0];
}

TEST(Reader, ZeroByteIsABlank) {
  Read r = read_all(std::string("a\0b;\n", 5), false);
  EXPECT_EQ(r.statements, (std::vector<std::string>{"a b"}));
}

}  // namespace
