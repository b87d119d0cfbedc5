// Exit record lines (golden table), message lines, the child's reading of the dialogue and
// the take-action handler.
#include <cstdio>
#include <functional>

#include "avix.h"
#include "evx.h"
#include "jmbaction.h"
#include "jmbexrec.h"
#include "runner_fixture.h"

namespace {

using runner_test::RunnerTest;
using ::testing::HasSubstr;

struct RecordCase {
  const char* name;
  std::function<void(char*)> make;
  std::string expected;
};

std::string blanks(size_t n) { return std::string(n, ' '); }

TEST(ExitRecord, GoldenLines) {
  const std::string long_text(80, 't');
  const std::string huge(5000, 'h');
  const std::vector<RecordCase> cases = {
      {"A is two characters", [](char* b) { make_exit_record(b, 'A'); }, "!A"},
      {"Z is two characters", [](char* b) { make_exit_record(b, 'Z'); }, "!Z"},
      {"C pads the name and upper-cases the type",
       [](char* b) { make_exit_record(b, 'C', "name", 'u', 7); },
       "!C name" + blanks(28) + " U 0007"},
      {"D carries its text", [](char* b) { make_exit_record(b, 'D', "some text"); },
       "!D some text"},
      {"O carries its text", [](char* b) { make_exit_record(b, 'O', "x"); }, "!O x"},
      {"I I two numbers", [](char* b) { make_exit_record(b, 'I', 'I', 12, 345); },
       "!I I 0012 0345"},
      {"I P ignores a value after it", [](char* b) { make_exit_record(b, 'I', 'P', 99); },
       "!I P "},
      {"I S with a name", [](char* b) { make_exit_record(b, 'I', 'S', 13, 2, 4, "TBLD", 'c'); },
       "!I S 0013 0002 00000004 TBLD     C"},
      {"I S without a name has eight blanks",
       [](char* b) { make_exit_record(b, 'I', 'S', 1, 2, 3, nullptr, 'x'); },
       "!I S 0001 0002 00000003" + blanks(9) + " X"},
      {"I with another sub-letter has no fields", [](char* b) { make_exit_record(b, 'I', 'Q'); },
       "!I "},
      {"M upper-cases id and level together",
       [](char* b) { make_exit_record(b, 'M', 'w', "abc1234", "%s=%d", "n", 5); },
       "!M ABC1234W n=5"},
      {"S D pads to sixteen", [](char* b) { make_exit_record(b, 'S', 'D', "db"); },
       "!S D db" + blanks(14)},
      {"S P with a second text", [](char* b) { make_exit_record(b, 'S', 'P', "p", "second"); },
       "!S P p" + blanks(15) + " second"},
      {"S P without a second text",
       [](char* b) { make_exit_record(b, 'S', 'P', "p", nullptr); }, "!S P p" + blanks(15)},
      {"S with another sub-letter", [](char* b) { make_exit_record(b, 'S', 'E', "end"); },
       "!S E end"},
      {"S with another sub-letter and no text",
       [](char* b) { make_exit_record(b, 'S', 'E', ""); }, "!S E "},
      {"X I is 55 long", [](char* b) { make_exit_record(b, 'X', 'I', 3); },
       "!X I 0003" + blanks(46)},
      {"X R is 55 long", [](char* b) { make_exit_record(b, 'X', 'R', 12); },
       "!X R 0012" + blanks(46)},
      {"X X is blanks", [](char* b) { make_exit_record(b, 'X', 'X'); }, "!X X " + blanks(50)},
      {"X text is blank-filled", [](char* b) { make_exit_record(b, 'X', 'T', "abc"); },
       "!X T abc" + blanks(47)},
      {"X text is cut at its field",
       [&](char* b) { make_exit_record(b, 'X', 'T', long_text.c_str()); },
       "!X T " + std::string(50, 't')},
      {"unknown record letter has no fields", [](char* b) { make_exit_record(b, 'Q', 1); },
       "!Q "},
      {"a text beyond the record is cut",
       [&](char* b) { make_exit_record(b, 'D', huge.c_str()); },
       "!D " + std::string(EXIT_RECORD_SIZE - 1 - 3, 'h')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> buffer(EXIT_RECORD_SIZE + 16, '#');
    c.make(buffer.data());
    EXPECT_EQ(std::string(buffer.data()), c.expected);
    EXPECT_EQ(buffer[EXIT_RECORD_SIZE], '#') << "written past the record buffer";
  }
}

TEST(ExitRecord, PadNumber) {
  struct Case {
    int number;
    int width;
    const char* expected;
  };
  const Case cases[] = {{7, 4, "0007"}, {-5, 4, "00-5"}, {12345, 4, "1234"}, {0, 1, "0"}};
  for (const auto& c : cases) {
    char out[8] = "#######";
    pad_number(out, c.number, c.width);
    EXPECT_EQ(std::string(out, static_cast<size_t>(c.width)), c.expected);
    EXPECT_EQ(out[c.width], '#') << "no terminator is written";
  }
}

TEST_F(RunnerTest, TooWideNumberWritesTheErrorLine) {
  char out[5];
  pad_number(out, 12345, 4);
  EXPECT_THAT(log(), HasSubstr("Truncated digits in conversion. was=12345"));
}

TEST(MessageSeverity, Cases) {
  struct Case {
    const char* line;
    int expected;
  };
  const Case cases[] = {
      {"ABC1234E some error", 1},
      {"ABCD1234W some warning", 1},
      {"ABC1234I x", 1},
      {"ABC1234S x", 1},
      {"ABC1234T x", 1},
      {"ABC1234E ", 0},       // nine characters
      {"ABCD1234E ", 1},      // ten
      {"ABC1234E", 0},
      {"ABC1234E x", 1},
      {"ABC1234X text", 0},   // not a severity letter
      {"ABCD1234X text", 0},
      {"abc1234E text", 0},   // lower-case letters
      {"AB1C234E text", 0},
      {"ABC12345 text", 0},
      {"ABC1234Etext", 0},    // no blank after the letter
      {"ABCD1234E", 0},       // nine characters
      {"->ABC1234E text", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(message_severity(c.line), c.expected) << c.line;
  EXPECT_EQ(message_severity(nullptr), 0);
}

// Runs read_from_collector with standard input on the given text.
int read_line_from(const std::string& text, char* buffer) {
  std::string path = jmb_test::scratch_dir() + "/stdin.txt";
  jmb_test::write_file(path, text);
  EXPECT_NE(freopen(path.c_str(), "r", stdin), nullptr);
  return read_from_collector(buffer);
}

TEST(ReadFromCollector, LinesAndTheirEnd) {
  char buffer[EXIT_RECORD_SIZE];
  EXPECT_EQ(read_line_from("!Zabc\r\n", buffer), 'Z');
  EXPECT_STREQ(buffer, "!Zabc");
  EXPECT_EQ(read_line_from("!\n", buffer), 0) << "second character is the zero byte";
  EXPECT_EQ(read_line_from("", buffer), 0) << "end of input";
  std::string longest = "!D" + std::string(2999, 'x');
  EXPECT_EQ(read_line_from(longest + "\n", buffer), 'D');
  EXPECT_EQ(std::string(buffer), longest);
  // The next read starts at the next line, after a line of the longest length or a longer one;
  // only the longer one says it was cut.
  for (const std::string& first : {longest, longest + "\r", longest + std::string(1000, 'y')}) {
    std::string path = jmb_test::scratch_dir() + "/stdin.txt";
    jmb_test::write_file(path, first + "\n!Z\n");
    ASSERT_NE(freopen(path.c_str(), "r", stdin), nullptr);
    bool cut = true;
    EXPECT_EQ(read_from_collector(buffer, CollectorRead::end_process, &cut), 'D');
    EXPECT_EQ(std::string(buffer), longest);
    EXPECT_EQ(cut, first.size() > longest.size() + 1) << first.size();
    EXPECT_EQ(read_from_collector(buffer, CollectorRead::end_process, &cut), 'Z');
    EXPECT_FALSE(cut);
    EXPECT_STREQ(buffer, "!Z");
    EXPECT_EQ(read_from_collector(buffer), 0);
  }
}

// Bytes are counted, not measured up to a zero byte: a line holding one keeps its length, and
// a long one is seen as long and passed over whatever it holds.
TEST(ReadFromCollector, ZeroBytesInsideALine) {
  char buffer[EXIT_RECORD_SIZE];
  const std::string statement = "!S S select n from eight";
  struct Case {
    const char* what;
    std::string line;
    size_t length;  // bytes the first read keeps
    bool cut;
  } cases[] = {
      {"a zero byte in a short line", statement + std::string(1, '\0') + " where n > 1",
       statement.size() + 13, false},
      {"a zero byte before column 3001 of a long line",
       statement + std::string(1, '\0') + std::string(3001 - 25, 'y') + "!S S select name",
       3001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = jmb_test::scratch_dir() + "/stdin.txt";
    jmb_test::write_file(path, c.line + "\n!Z\n");
    ASSERT_NE(freopen(path.c_str(), "r", stdin), nullptr);
    bool cut = !c.cut;
    size_t length = 0;
    EXPECT_EQ(read_from_collector(buffer, CollectorRead::end_process, &cut, &length), 'S');
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(std::string(buffer, length), c.line.substr(0, c.length));
    EXPECT_EQ(cut, c.cut);
    EXPECT_EQ(read_from_collector(buffer, CollectorRead::end_process, &cut, &length), 'Z');
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(read_from_collector(buffer), 0);
  }
}

TEST(ReadFromCollector, ReadErrorEndsAProgramButNotALibrary) {
  // A directory opens for reading but cannot be read.
  ASSERT_NE(freopen(jmb_test::scratch_dir().c_str(), "r", stdin), nullptr);
  char buffer[EXIT_RECORD_SIZE];
  EXPECT_EQ(read_from_collector(buffer, CollectorRead::library), -1);
  EXPECT_EXIT(read_from_collector(buffer), testing::ExitedWithCode(2), "");
}

TEST_F(RunnerTest, SendToCollectorWritesALine) {
  std::string path = jmb_test::scratch_dir() + "/sent.txt";
  FILE* out = fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(send_to_collector("!Z", out), 0);
  fclose(out);
  EXPECT_EQ(jmb_test::read_file(path), "!Z\n");
  FILE* closed = fopen("/dev/full", "w");
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(send_to_collector("!Z", closed), 4);
  fclose(closed);
}

// The take-action handler on a table object of its own.
class ActionTable : public avix {
 public:
  ActionTable() : avix(nullptr, nullptr, nullptr) {}
  void TakeSample() override {}
  int NumAttributes() override { return 0; }
  unsigned long GetAttributeInfo(AttributeInfo*, int) override { return 0; }
  void CommandCompleted(AvixAutomationCapsule* capsule) override { completed = capsule; }
  AvixAutomationCapsule* completed = nullptr;
};

TEST_F(RunnerTest, TakeActionLogsEveryLineAndFinishes) {
  script("act.sh", "echo first \"$1\"; echo second\n");
  ActionTable table;
  AvixAutomationCapsule capsule;
  capsule.owner = &table;
  capsule.command = "act.sh param";
  size_t before = jaf::action_log().size();
  testing::internal::CaptureStdout();
  EXPECT_EQ(jmbaction(&capsule), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed, HasSubstr("JMBACTION command=act.sh param\n"));
  EXPECT_THAT(printed, HasSubstr("JMBACTION response=first param\n"));
  auto log = jaf::action_log();
  ASSERT_EQ(log.size(), before + 2);
  EXPECT_EQ(log[before].id, "JMBACT002");
  EXPECT_EQ(log[before].text, "first param");
  EXPECT_EQ(log[before].category, " ");
  EXPECT_EQ(log[before + 1].text, "second");
  EXPECT_EQ(log[before + 1].category, "Database Action");
  EXPECT_EQ(capsule.result, 0);
  EXPECT_TRUE(capsule.finished);
  EXPECT_EQ(table.completed, &capsule);
}

TEST_F(RunnerTest, TakeActionWithoutOutputSaysNoResponse) {
  script("quiet.sh", "exit 0\n");
  AvixAutomationCapsule capsule;
  capsule.command = "quiet.sh";
  size_t before = jaf::action_log().size();
  testing::internal::CaptureStdout();
  EXPECT_EQ(jmbaction(&capsule), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed, HasSubstr("JMBACTION response=no response\n"));
  auto log = jaf::action_log();
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log[before].id, "JMBACT002");
  EXPECT_EQ(log[before].text, "no response");
  EXPECT_EQ(log[before].category, "Database Action");
  EXPECT_EQ(capsule.result, 0);
}

}  // namespace
