// jsvtxt as the collector runs it: its own scan of the words, the blank line for every value
// missing, and the statement text of one process from a recorded server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exit_run.h"
#include "jut.h"

namespace {

using exits_test::run_exit;

constexpr char kBlank[] = "\" \"\n";

// The lines of standard output that are not messages of the program's traces and warnings.
std::string text_line(const exits_test::Run& run) {
  std::string out;
  for (const auto& l : run.rows)
    if (l.compare(0, 3, "JPV") != 0 && l.compare(0, 3, "EXF") != 0) out += l + "\n";
  return out;
}

class JsvtxtRecorded : public testing::Test {
 protected:
  void SetUp() override {
    server_ = exits_test::start_server("exits_txt.tds");
    ASSERT_TRUE(server_->ok());
  }
  std::unique_ptr<tds_recorded::RecordedServer> server_;
};

TEST_F(JsvtxtRecorded, RecordedStatementTexts) {
  struct Case {
    std::vector<std::string> words;
    int status;
    const char* line;
  } cases[] = {
      // Line breaks and TABs become blanks; double quotes stay as they are.
      {{"-s", "127.0.0.1", "-v", "16", "-l", "57"}, 0,
       "\"select \"a b\",   x from t where y = 'z'\"\n"},
      {{"-S", "127.0.0.1", "-V", "16", "-L", "57"}, 0,
       "\"select \"a b\",   x from t where y = 'z'\"\n"},
      {{"-s", "127.0.0.1", "-v", "16", "-l", "58"}, 4, kBlank},  // two rows
      // A session that ended since the agent saw it has no text: that is an answer.
      {{"-s", "127.0.0.1", "-v", "16", "-l", "59"}, 0, kBlank},
      // Nor has a session that sent nothing since it connected ("No Event").
      {{"-s", "127.0.0.1", "-v", "16", "-l", "60"}, 0, kBlank},
      {{"-s", "127.0.0.1", "-v", "16", "-l", "61"}, 4, kBlank},  // the statement refused
  };
  for (const Case& c : cases) {
    auto run = run_exit("jsvtxt", c.words);
    EXPECT_EQ(run.status, c.status) << c.words[5] << run.out << run.err;
    EXPECT_EQ(text_line(run), c.line) << c.words[5] << run.out << run.err;
  }
  EXPECT_EQ(exits_test::journal_texts(*server_),
            (std::vector<std::string>{"DBCC INPUTBUFFER(57)", "DBCC INPUTBUFFER(57)",
                                      "DBCC INPUTBUFFER(58)", "DBCC INPUTBUFFER(59)",
                                      "DBCC INPUTBUFFER(60)", "DBCC INPUTBUFFER(61)"}));
}

TEST_F(JsvtxtRecorded, MissingValuesGiveTheBlankLine) {
  jut::unset_env("COLL_LOGON");
  struct Case {
    const char* what;
    std::vector<std::string> words;
    const char* message;
  } cases[] = {
      {"-l last", {"-s", "x", "-v", "16", "-u", "sa", "-l"}, "spid not supplied"},
      {"no user", {"-s", "x", "-v", "16", "-l", "57"}, "JPV0006W"},
      {"no server", {"-u", "sa", "-v", "16", "-l", "57"}, "JPV0007W"},
      {"no version", {"-u", "sa", "-s", "x", "-l", "57"}, "JPV0008W"},
      {"server over its field", {"-u", "sa", "-s", std::string(128, 's'), "-v", "1", "-l", "5"},
       "-s is longer than 127"},
  };
  for (const Case& c : cases) {
    auto run = run_exit("jsvtxt", c.words);
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(text_line(run), kBlank) << c.what << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << c.what << run.out;
  }
  EXPECT_TRUE(exits_test::journal_texts(*server_).empty());
}

// A person's call: asked for, the usage is an answer; without any word it is a usage error.
// Neither connects.
TEST_F(JsvtxtRecorded, UsageAskedOrWithoutWords) {
  const std::string usage = "Usage: jsvtxt -U userid, -P password -S servername -L spid\n";
  for (const char* word : {"--help", "-h"}) {
    auto run = run_exit("jsvtxt", {word});
    EXPECT_EQ(run.status, 0) << word;
    EXPECT_EQ(run.out, usage) << word;
  }
  auto run = run_exit("jsvtxt", {});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("EST0100E"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(usage), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find(kBlank), std::string::npos) << run.out;
  EXPECT_TRUE(exits_test::journal_texts(*server_).empty());
}

TEST_F(JsvtxtRecorded, TracesNameTheValuesButNeverThePassword) {
  auto run = run_exit("jsvtxt", {"-u", "sa", "-p", exits_test::kPassword, "-s", "127.0.0.1",
                                 "-v", "16", "-l", "57"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("JPV0100T"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("userid passed = 'sa'"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("sql server pid passed = '57'"), std::string::npos) << run.out;
  EXPECT_EQ((run.out + run.err).find(exits_test::kPassword), std::string::npos);
}

TEST_F(JsvtxtRecorded, RecordedNamedInstanceWithoutServerNamePassesTheCheck) {
  jut::set_env("JSV_NAMED_INSTANCE", "1");
  jut::set_env("COLL_CLUSTERSERVER", "127.0.0.1");
  auto run = run_exit("jsvtxt", {"-v", "16", "-l", "57"});
  jut::unset_env("JSV_NAMED_INSTANCE");
  jut::unset_env("COLL_CLUSTERSERVER");
  EXPECT_EQ(run.out.find("JPV0007W"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("servername passed = ''"), std::string::npos) << run.out;
}

}  // namespace
