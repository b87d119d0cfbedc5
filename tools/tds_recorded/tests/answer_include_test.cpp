// Answer files that include others: the included blocks stand at the include line, the
// including file's own blocks of a key replace them, its version and login win, paths go from
// the including file's directory, and a fault in an included file names that file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "answer_book.h"
#include "answer_file.h"
#include "scratch.h"

namespace {

using tds_recorded::Block;
using tds_recorded::Script;

const char kBase[] =
    "# source: hand-written for a test of includes, the base set\n"
    "server version 16.0.4135\n"
    "login user sa\n"
    "answer sql 'select 1'\n  columns n int\n  row 1\nend\n"
    "answer sql 'select ver'\n  columns v varchar(8)\n  row '16'\nend\n"
    "answer sql 'select ver'\n  columns v varchar(8)\n  row '16 again'\nend\n"
    "answer like 'select % from t'\n  columns n int\n  row 2\nend\n"
    "answer rpc sp_who\n  return 0\nend\n";

// The key of each block in order, with the file it came from (the base's "b", own "-").
std::vector<std::string> layout(const Script& s) {
  std::vector<std::string> out;
  for (const Block& b : s.blocks)
    out.push_back((b.file.empty() ? "-" : b.file.substr(b.file.rfind('/') + 1)) + " " + b.key);
  return out;
}

TEST(RecordedAnswerInclude, OwnBlocksReplaceTheIncludedOnesOfTheirKey) {
  std::string dir = jmb_test::make_dir("include");
  std::filesystem::create_directories(dir + "/sets");
  jmb_test::write_file(dir + "/sets/base.tds", kBase);
  // The including file sits beside the folder; its own head lines come after the include.
  jmb_test::write_file(dir + "/v13.tds",
                       "# source: hand-written for a test of includes, version 13\n"
                       "answer sql 'select 0'\n  columns n int\n  row 0\nend\n"
                       "include sets/base.tds\n"
                       "server version 13.0.6300\n"
                       "login user monitor\n"
                       "answer sql 'select   ver'\n  columns v varchar(8)\n  row '13'\nend\n"
                       "answer like 'select % from t'\n  error 208 1 16 'Invalid object name ''t''.'\nend\n");
  Script script;
  std::string error;
  ASSERT_TRUE(tds_recorded::read_answer_file(dir + "/v13.tds", &script, &error)) << error;
  EXPECT_EQ(script.version.major, 13);
  EXPECT_EQ(script.login.user, "monitor");
  EXPECT_EQ(script.source, "hand-written for a test of includes, version 13");
  EXPECT_EQ(layout(script),
            (std::vector<std::string>{"- select 0", "base.tds select 1", "base.tds sp_who",
                                      "- select ver", "- select % from t"}));
  // Both included answers of the replaced key are gone: the own one answers every turn.
  tds_recorded::AnswerBook book(script);
  for (int turn = 0; turn < 2; ++turn) {
    const Block* ver = book.ForText("select ver");
    ASSERT_NE(ver, nullptr);
    EXPECT_TRUE(ver->file.empty());
  }
  const Block* pattern = book.ForText("select n from t");
  ASSERT_NE(pattern, nullptr);
  EXPECT_TRUE(pattern->has_error);
  const Block* included = book.ForText("select 1");
  ASSERT_NE(included, nullptr);
  EXPECT_EQ(included->file, dir + "/sets/base.tds");
  EXPECT_EQ(included->line, 4);

  // Without head lines of its own the included file's stand; an include of an include keeps
  // the deepest file's name on its blocks.
  jmb_test::write_file(dir + "/sets/middle.tds",
                       "# source: hand-written, the middle set\ninclude 'base.tds'\n");
  jmb_test::write_file(dir + "/top.tds", "# source: hand-written, the top set\ninclude sets/middle.tds\n");
  ASSERT_TRUE(tds_recorded::read_answer_file(dir + "/top.tds", &script, &error)) << error;
  EXPECT_EQ(script.version.major, 16);
  EXPECT_EQ(script.login.user, "sa");
  EXPECT_EQ(script.blocks.size(), 5u);
  EXPECT_EQ(script.blocks.front().file, dir + "/sets/base.tds");
}

TEST(RecordedAnswerInclude, FaultsNameTheFileAndLine) {
  std::string dir = jmb_test::make_dir("include_faults");
  jmb_test::write_file(dir + "/base.tds", kBase);
  jmb_test::write_file(dir + "/broken.tds",
                       "# source: hand-written\nserver version 16.0.1\nlogin user sa\nanswr x\n");
  jmb_test::write_file(dir + "/self.tds", "# source: hand-written\ninclude self.tds\n");
  const char kHead[] = "# source: hand-written\n";
  struct Case {
    const char* body;
    std::string expected;
  };
  const Case cases[] = {
      {"include missing.tds\n",
       ":2: in the included file: " + dir + "/missing.tds: cannot be read"},
      {"include broken.tds\n",
       ":2: in the included file: " + dir + "/broken.tds:4: unknown line \"answr\""},
      {"include\n", ":2: a file to include is missing \"end of line\""},
      {"include base.tds base.tds\n", ":2: unexpected word \"base.tds\""},
      {"answer sql 'x'\ninclude base.tds\nend\n",
       ":3: answer block not closed by \"end\" before \"include\""},
      {"include self.tds\n", "self.tds:2: includes nested too deep at \"self.tds\""},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = dir + "/case" + std::to_string(++n) + ".tds";
    jmb_test::write_file(path, std::string(kHead) + c.body);
    Script script;
    std::string error;
    EXPECT_FALSE(tds_recorded::read_answer_file(path, &script, &error)) << c.body;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

}  // namespace
