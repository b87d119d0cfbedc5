// jsvfgrp as the collector runs it, against recorded file lists: rows per filegroup, the
// databases left out, the no-data lines and their exit codes, the statements it sends, and a
// file on this machine's own disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exit_run.h"
#include "jut.h"
#include "scratch.h"

namespace {

using exits_test::run_exit;

constexpr long long kMB = 1 << 20;

class JsvfgrpRecorded : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = jmb_test::make_dir("fgrp");
    jmb_test::write_file(dir_ + "/disks.txt",
                         "C:\\ 0 " + std::to_string(50 * kMB) + "\n" +
                         "D:\\ 0 " + std::to_string(100 * kMB) + "\n" +
                         "/var/opt/mssql 0 " + std::to_string(200 * kMB) + " volume mssql\n");
    jut::set_env("JSV_DISK_SOURCE", "file:" + dir_ + "/disks.txt");
  }
  void TearDown() override { jut::unset_env("JSV_DISK_SOURCE"); }
  std::string dir_;
};

bool contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(JsvfgrpRecorded, RecordedFilegroupsOfUsableDatabases) {
  auto server = exits_test::start_server("exits_fgrp.tds");
  ASSERT_TRUE(server->ok());
  auto run = run_exit("jsvfgrp", {"-S", "127.0.0.1", "-d", "ignored", "-o", "ignored"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The double quote in a name is written as a single one inside the row's quotes.
  EXPECT_EQ(run.rows, (std::vector<std::string>{
                          "->\"master\"\t1\t\"PRIMARY\"\t1000.00\t1666.67\t6000.00",
                          "->\"master\"\t2\t\"HISTORY\"\t2500.00\t2380.95\t10500.00",
                          "->\"a'b\"\t1\t\"PRIMARY\"\t150.00\t10000.00\t150.00",
                      }))
      << run.out << run.err;
  // The failing USE is told on standard error; the next database still came.
  EXPECT_NE(run.err.find("MSS0605W"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Could not use database gone"), std::string::npos) << run.err;
  auto texts = exits_test::journal_texts(*server);
  for (const char* left_out : {"offline_db", "suspect_db", "loading_db"})
    EXPECT_FALSE(contains(texts, left_out)) << left_out;
  EXPECT_TRUE(contains(texts, "from \\\"a\\\"\\\"b\\\"..sysfiles sf"));
  EXPECT_FALSE(contains(texts, "from \\\"gone\\\""));
  server->Stop();
}

// A link that breaks inside the pass (at the switch to a database) ends it as a failure: the
// filegroups before it are no answer for the whole server. A database dropped after the list
// named it is passed over, as before.
TEST_F(JsvfgrpRecorded, RecordedLinkLostInsideThePass) {
  auto server = exits_test::start_server("exits_fgrp_lost.tds");
  ASSERT_TRUE(server->ok());
  auto run = run_exit("jsvfgrp", {"-S", "127.0.0.1"});
  EXPECT_EQ(run.status, 4) << run.out << run.err;
  EXPECT_NE(run.err.find("The pass over the databases ended at 'empty'"), std::string::npos)
      << run.err;
  server->Stop();
}

// A no-data row has no figures: its size, share and limit are -1, never a filegroup of 0 MB.
TEST_F(JsvfgrpRecorded, RecordedNoDataLines) {
  {
    auto server = exits_test::start_server("login_refused.tds");
    ASSERT_TRUE(server->ok());
    auto run = run_exit("jsvfgrp", {});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.rows, std::vector<std::string>{"->\"No Data\"\t0\t\"No Data\"\t-1\t-1\t-1 "
                                                 "FGRP103 Could not connect to MS SQL Server"});
  }
  // A filter that names no database of the server (one dropped since the filter was written),
  // or only databases that are not online, leaves nothing to report: the no-data row is the
  // answer.
  const char* const nothing = "->\"No Data\"\t0\t\"No Data\"\t-1\t-1\t-1 FGRP109 No usable "
                              "database to report";
  const struct {
    const char* answers;
    const char* filter;
    const char* names;  // as the list statement's filter sends them
  } cases[] = {
      {"exits_fgrp_empty.tds", ",master,x\"y", "x\\\"y"},
      {"exits_fgrp_empty.tds", "|gone|", "N'gone'"},
      {"exits_fgrp_offline.tds", ",master,x\"y", "x\\\"y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.answers) + " " + c.filter);
    auto server = exits_test::start_server(c.answers);
    ASSERT_TRUE(server->ok());
    jut::set_env("COLL_INCLUDE_DBNAMES", c.filter);
    auto run = run_exit("jsvfgrp", {"-U", "sa"});
    jut::unset_env("COLL_INCLUDE_DBNAMES");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.rows, std::vector<std::string>{nothing});
    auto texts = exits_test::journal_texts(*server);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("from master.dbo.sysdatabases where"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(c.names), std::string::npos) << texts[0];
  }
}

TEST_F(JsvfgrpRecorded, UsageAndMissingValues) {
  jut::unset_env("COLL_SERVERID");
  jut::unset_env("COLL_LOGON");
  jut::unset_env("COLL_PASSWORD");
  const std::string usage =
      "Usage: jsvfgrp -S <server name> -D <database name> -O <odbc definition>\n"
      "               -U <userid> -P <password>\n"
      "  Returns MSSQL Filegroup Details:  \n";
  struct Case {
    std::vector<std::string> words;
    int status;
    const char* output;  // part of standard output
  } cases[] = {
      {{"-h"}, 1, ""},
      {{"-H", "-S", "x"}, 1, ""},
      {{"/?"}, 1, ""},
      {{"--help"}, 1, ""},
      {{}, 4, "FGRP101W"},
      {{"-U", "sa", "-P", "pw"}, 4, "servername not supplied!"},
      {{"-s", "x", "-P", "pw"}, 4, "database userid not supplied!"},
      {{"-S", "x", "-U", "sa"}, 4, "database password not supplied!"},
      {{"-S", "x", "-U", "sa", "-P"}, 4, "database password not supplied!"},
      {{"-S", std::string(64, 's'), "-U", "sa", "-P", "pw"}, 4, "servername not supplied!"},
      {{"-S", "x", "-U", std::string(208, 'u'), "-P", "pw"}, 4, "-U is longer than 207"},
  };
  for (const Case& c : cases) {
    auto run = run_exit("jsvfgrp", c.words);
    std::string first = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(run.status, c.status) << first << run.out;
    if (c.status == 1) {
      EXPECT_EQ(run.out, usage) << first;
    } else {
      EXPECT_NE(run.out.find(c.output), std::string::npos) << first << run.out;
      // The program's own ids have three digits: the collector would read these lines as rows,
      // but none is a filegroup row.
      EXPECT_EQ(run.out.find("->"), std::string::npos) << first << run.out;
    }
  }
}

TEST_F(JsvfgrpRecorded, RecordedFileOnThisMachinesDisk) {
  jut::unset_env("JSV_DISK_SOURCE");
  std::string data = jmb_test::make_dir("data");
  std::string answers = dir_ + "/disk.tds";
  jmb_test::write_file(
      answers,
      "# source: hand-written from the published documentation of SQL Server 2022 16.0.4135's "
      "compatibility views sys.sysdatabases, sys.sysfiles and sys.sysfilegroups: one database "
      "whose growing file lies in a directory of this machine\n"
      "server version 16.0.4135\nlogin user sa\n"
      "answer sql 'select name,status from master.dbo.sysdatabases'\n"
      "  columns name nvarchar(128) not null, status int\n  row 'local', 0\nend\n"
      "answer sql 'USE \"local\"'\nend\n"
      "answer like '%from \"local\"..sysfiles%'\n"
      "  columns name nvarchar(128), filename nvarchar(260), groupid smallint, size "
      "decimal(38,6), maxsize1 nvarchar(15), growth int, root nvarchar(3), maxsize int, "
      "groupname nvarchar(128)\n"
      "  row 'local', '" + data + "/local.mdf', 1, 8.000000, 'Unlimited', 10, '/TM', -1, "
      "'PRIMARY'\nend\n");
  auto server = exits_test::start_server(answers);
  ASSERT_TRUE(server->ok());
  auto run = run_exit("jsvfgrp", {});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_EQ(run.rows.size(), 1u) << run.out << run.err;
  std::vector<std::string> fields;
  size_t at = 0;
  for (size_t tab; (tab = run.rows[0].find('\t', at)) != std::string::npos; at = tab + 1)
    fields.push_back(run.rows[0].substr(at, tab - at));
  fields.push_back(run.rows[0].substr(at));
  ASSERT_EQ(fields.size(), 6u);
  double used = atof(fields[3].c_str()) / 100, percent = atof(fields[4].c_str()) / 100;
  double limit = atof(fields[5].c_str()) / 100;
  EXPECT_DOUBLE_EQ(used, 8);
  EXPECT_GE(limit, used);
  EXPECT_NEAR(percent, used / limit * 100, 0.01);
}

}  // namespace
