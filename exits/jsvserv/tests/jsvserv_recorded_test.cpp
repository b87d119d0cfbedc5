// jsvserv as the collector runs it: the installation entry in a private settings store, the
// counters of a recorded server, a failing statement, and the log-ons that must fail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exit_run.h"
#include "jut.h"
#include "winreg.h"

namespace {

using exits_test::run_exit;

constexpr char kSetupKey[] = "Software\\Microsoft\\MSSQLServer\\Setup";

void set_value(const std::string& key_path, const char* name, const char* data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                           static_cast<DWORD>(strlen(data) + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void delete_key(const std::string& key_path) {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, key_path.c_str());
}

class JsvservRecorded : public testing::Test {
 protected:
  void SetUp() override {
    delete_key(kSetupKey);
    set_value(kSetupKey, "Collation", "Latin1_General_CI_AS");
    set_value(kSetupKey, "sqlpath", "/opt/mssql");
  }
  void TearDown() override { delete_key(kSetupKey); }
};

// The figures as each server has them: current servers from the memory manager's kilobytes
// (stolen and total pages derived), older ones from the buffer manager's pages; a cumulative
// counter past 2^31 (3000000000 page reads) modulo 2^31, so that differences stay right; a
// counter the server lacks is no data (-1) with a line naming it.
TEST_F(JsvservRecorded, RecordedCountersMakeOneRow) {
  struct Case {
    const char* what;
    const char* answers;
    const char* dbversion;  // nullptr: unset
    const char* row;
    size_t statements;
    const char* named;  // a counter a log line must name; nullptr: none
  } cases[] = {
      // "%.2d": at least two digits in the first, second and ninth fields.
      {"a current server, version unset", "exits_serv.tds", nullptr,
       "->05\t08\t11\t1\t852516352\t13\t14\t15\t40\t5\t17", 11, nullptr},
      {"SQL Server 2022", "exits_serv.tds", "16.0",
       "->05\t08\t11\t1\t852516352\t13\t14\t15\t40\t5\t17", 11, nullptr},
      {"no stolen or total memory", "exits_serv_missing.tds", "16.0",
       "->-1\t-1\t11\t-1\t852516352\t13\t14\t15\t-1\t-1\t17", 11,
       "Stolen Server Memory (KB)"},
      {"SQL Server 2008 R2", "exits_serv_2008.tds", "10.50",
       "->05\t08\t11\t1\t12\t13\t14\t15\t05\t16\t17", 12, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = exits_test::start_server(c.answers);
    ASSERT_TRUE(server->ok());
    if (c.dbversion) {
      jut::set_env("COLL_DBVERSION", c.dbversion);
    } else {
      jut::unset_env("COLL_DBVERSION");
    }
    auto run = run_exit("jsvserv", {"-u", "sa"});
    jut::unset_env("COLL_DBVERSION");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.rows, std::vector<std::string>{c.row}) << run.out << run.err;
    EXPECT_EQ(exits_test::journal_texts(*server).size(), c.statements);
    std::string log = run.out + run.err;
    if (c.named) {
      EXPECT_NE(log.find(std::string("MSS0520E")), std::string::npos) << log;
      EXPECT_NE(log.find(c.named), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("MSS0520E"), std::string::npos) << log;
    }
  }
}

// A statement that fails ends the reading: the figures read before it stand, its own and the
// later ones are no data (-1), as is every figure built from one (the data pages' memory), and
// an E line names the statement.
TEST_F(JsvservRecorded, RecordedFailingFourthQueryLeavesTheRestNoData) {
  auto server = exits_test::start_server("exits_serv_fail.tds");
  ASSERT_TRUE(server->ok());
  auto run = run_exit("jsvserv", {});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.rows,
            std::vector<std::string>{"->-1\t24\t-1\t3\t-1\t-1\t-1\t-1\t1000\t125\t-1"})
      << run.out << run.err;
  EXPECT_NE(run.err.find("MSS0550W"), std::string::npos) << run.err;
  size_t e_line = run.err.find("MSS0552E");
  ASSERT_NE(e_line, std::string::npos) << run.err;
  std::string line = run.err.substr(e_line, run.err.find('\n', e_line) - e_line);
  EXPECT_NE(line.find("counter_name = 'Connection Memory (KB)'"), std::string::npos) << line;
  EXPECT_EQ(exits_test::journal_texts(*server).size(), 4u);
}

TEST_F(JsvservRecorded, RecordedNoInstallationEntryEndsBeforeAnyConnection) {
  auto server = exits_test::start_server("exits_serv.tds");
  ASSERT_TRUE(server->ok());
  delete_key(kSetupKey);
  set_value(kSetupKey, "SQLDataRoot", "/var/opt/mssql");
  auto run = run_exit("jsvserv", {});
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.out.find("ERSV101W"), std::string::npos) << run.out;
  EXPECT_TRUE(run.marked.empty()) << run.out;
  delete_key(kSetupKey);
  run = run_exit("jsvserv", {});
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.out.find("Database home not valid"), std::string::npos) << run.out;
  EXPECT_TRUE(exits_test::journal_texts(*server).empty());
  // A named instance looks under its own name.
  jut::set_env("JSV_NAMED_INSTANCE", "1");
  set_value("Software\\Microsoft\\Microsoft SQL Server\\127.0.0.1\\Setup", "SQLPath", "/x");
  run = run_exit("jsvserv", {});
  jut::unset_env("JSV_NAMED_INSTANCE");
  delete_key("Software\\Microsoft\\Microsoft SQL Server\\127.0.0.1\\Setup");
  EXPECT_EQ(run.out.find("ERSV101W"), std::string::npos) << run.out;
}

TEST_F(JsvservRecorded, RecordedRefusedLogOnsEndWithoutARow) {
  auto server = exits_test::start_server("exits_serv.tds");
  ASSERT_TRUE(server->ok());
  struct Case {
    const char* what;
    std::string password;
  } cases[] = {
      {"a value that does not decrypt", "{AES256:keyfile:a}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {"a wrong password", "wrong"},
  };
  for (const Case& c : cases) {
    jut::set_env("COLL_PASSWORD", c.password);
    auto run = run_exit("jsvserv", {});
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_TRUE(run.marked.empty()) << c.what << run.out;
    EXPECT_NE(run.err.find("MSS0525W"), std::string::npos) << c.what << run.err;
  }
  EXPECT_TRUE(exits_test::journal_texts(*server).empty());
}

TEST_F(JsvservRecorded, UsageAndMissingValues) {
  jut::unset_env("COLL_SERVERID");
  jut::unset_env("COLL_LOGON");
  auto run = run_exit("jsvserv", {"/?"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Usage: jsvserv -U userid, -P password -S servername\n"
            "  Returns memory usage for:  TotalMemoryData, TotalMemoryProc\n");
  run = run_exit("jsvserv", {"-S", "x"});
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.out.find("ERSV102W"), std::string::npos) << run.out;
  run = run_exit("jsvserv", {"-U", "sa"});
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.out.find("ERSV103W"), std::string::npos) << run.out;
  // The user id's field holds 39 characters: a longer one is refused, not cut.
  run = run_exit("jsvserv", {"-U", std::string(40, 'u'), "-S", "x"});
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.out.find("-U is longer than 39"), std::string::npos) << run.out;
}

}  // namespace
