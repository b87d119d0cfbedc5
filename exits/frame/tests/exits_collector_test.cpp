// The exit programs as the collector runs them: through the runner, which reads their output
// back as lines and tells message lines from rows; and an encrypted password as long as a TDS
// log-on carries (128 characters), from the operator's tool, logging on through every
// connecting exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exit_run.h"
#include "jmbuexe.h"
#include "jmbutil.h"
#include "jut.h"
#include "scratch.h"

namespace {

struct Lines {
  std::vector<std::string> rows;
  std::vector<std::string> messages;
};

// Runs the program as the collector's fetch exit does.
Lines collect(const std::string& program, const std::string& parms) {
  Lines lines;
  r_exec_chain* chain = u_exec(jmb_test::bin_path(program).c_str(), parms.c_str());
  for (r_exec_chain* l = chain; l; l = l->next)
    (message_severity(l->text) ? lines.messages : lines.rows).push_back(l->text);
  free_exec_chain(chain);
  return lines;
}

class ExitsCollector : public testing::Test {
 protected:
  void SetUp() override {
    env_vars = {};
    env_vars.out = strdup(jmb_test::make_dir("out").c_str());
    ASSERT_NE(open_output_file("exits.out"), nullptr);
    jut::set_env("COLL_HOME", jmb_test::make_dir("home"));
    env_vars.version = "jsv";
  }
  void TearDown() override { close_output_file(); }
};

TEST_F(ExitsCollector, RecordedRowsAndMessagesThroughTheRunner) {
  auto server = exits_test::start_server("exits_txt.tds");
  ASSERT_TRUE(server->ok());
  Lines txt = collect("jsvtxt", "-s 127.0.0.1 -v 16 -l 57");
  EXPECT_EQ(txt.rows, std::vector<std::string>{"\"select \"a b\",   x from t where y = 'z'\""});
  EXPECT_FALSE(txt.messages.empty());
  for (const auto& m : txt.messages) EXPECT_EQ(m.compare(0, 3, "JPV"), 0) << m;

  // The SQL exits' rows come back; jsvserv's installation entry first.
  jmb_test::run_command(jmb_test::bin_path("jmbreg") +
                        " set 'HKLM\\Software\\Microsoft\\MSSQLServer\\Setup' SQLPath REG_SZ "
                        "/opt/mssql 2>&1");
  struct Case {
    const char* program;
    const char* answers;
    const char* parms;
    const char* first_row;
  } cases[] = {
      // Unreadable drive roots are told in a message line the runner recognises.
      {"jsvfgrp", "exits_fgrp.tds", "-S 127.0.0.1", "->\"master\"\t1\t\"PRIMARY\"\t1000.00\t"},
      {"jsvserv", "exits_serv.tds", "-U sa", "->05\t08\t11\t1\t852516352\t13\t14\t15\t40\t5\t17"},
  };
  for (const Case& c : cases) {
    auto sql_server = exits_test::start_server(c.answers);
    ASSERT_TRUE(sql_server->ok());
    Lines lines = collect(c.program, c.parms);
    ASSERT_FALSE(lines.rows.empty()) << c.program;
    EXPECT_EQ(lines.rows[0].compare(0, strlen(c.first_row), c.first_row), 0)
        << c.program << ": " << lines.rows[0];
  }

  std::string dir = jmb_test::make_dir("log");
  jmb_test::write_file(dir + "/errorlog",
                       "2001-02-03 04:05:06.00 Server      Logging SQL Server messages in file x.\n"
                       "2001-02-03 04:06:00.00 spid51      Error: 9002, Severity: 17, State: 2.\n"
                       "2001-02-03 04:06:00.00 spid51      The log is full.\n");
  jut::set_env("COLL_ERRORLOG", dir + "/errorlog");
  jut::set_env("COLL_DBVERSION", "16");
  Lines err = collect("jsverr", "-x 1 2 3 0 2001020304050000");
  jut::unset_env("COLL_ERRORLOG");
  ASSERT_EQ(err.rows.size(), 1u);
  EXPECT_EQ(err.rows[0].compare(0, 4, "-> 1"), 0) << err.rows[0];
  EXPECT_NE(err.rows[0].find(" 9002 17 17 2 spid51 'The log is full.' "), std::string::npos);
}

TEST_F(ExitsCollector, RecordedLongEncryptedPasswordLogsOnThroughEveryExit) {
  std::string password = "Exits;Pw}-33";
  while (password.size() < 128) password += static_cast<char>('a' + password.size() % 26);
  std::string stored = exits_test::encrypted_by_jmbkey(password);
  ASSERT_GT(stored.size(), 207u);  // longer than any other field of the exits

  struct Case {
    const char* program;
    const char* answers;
    std::vector<std::string> words;
    const char* row;
  } cases[] = {
      {"jsvfgrp", "exits_fgrp.tds", {}, "->\"master\"\t1\t\"PRIMARY\""},
      {"jsvserv", "exits_serv.tds", {}, "->05\t08"},
      {"jsvtxt", "exits_txt.tds", {"-s", "127.0.0.1", "-v", "16", "-l", "57"}, "\"select"},
  };
  for (const Case& c : cases) {
    auto server = exits_test::start_server(c.answers, password);
    ASSERT_TRUE(server->ok());
    // On the command line for one, from the settings for the others.
    std::vector<std::string> words = c.words;
    if (std::string(c.program) == "jsvtxt") {
      words.push_back("-p");
      words.push_back(stored);
      jut::unset_env("COLL_PASSWORD");
    } else {
      jut::set_env("COLL_PASSWORD", stored);
    }
    if (std::string(c.program) == "jsvserv") {
      int set = -1;
      jmb_test::run_command(jmb_test::bin_path("jmbreg") +
                                " set 'HKLM\\Software\\Microsoft\\MSSQLServer\\Setup' SQLPath "
                                "REG_SZ /opt/mssql 2>&1",
                            &set);
      ASSERT_EQ(set, 0);
    }
    auto run = exits_test::run_exit(c.program, words);
    bool found = false;
    for (const auto& r : run.rows) found = found || r.compare(0, strlen(c.row), c.row) == 0;
    EXPECT_TRUE(found) << c.program << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find(password.substr(0, 40)), std::string::npos);
  }
  jut::unset_env("KEYFILE_DIR");
}

}  // namespace
