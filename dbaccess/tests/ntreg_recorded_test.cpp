// SQL Server's counter view as performance data, through FreeTDS against the recorded-answer
// server: names padded as the view pads them, values beyond 32 bits, the index file that two
// processes share, one statement per value, and a named instance's objects.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "jmbutil.h"
#include "jut.h"
#include "ntreg_host.h"
#include "ntreg_support.h"
#include "odbc_env.h"
#include "recorded_server.h"
#include "scratch.h"

using ntreg_test::entry;
using ntreg_test::log_text;
using ntreg_test::narrow;

namespace {

// The recorded server's password; the secret scan of the tds label looks for it.
constexpr const char* kPassword = "Recorded-Pw-7";

constexpr char16_t kHitRatio[] = u"SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT";

std::string fixture(const char* name) { return std::string(JMB_TDS_FIXTURES) + "/" + name; }

class RecordedView : public testing::Test {
 protected:
  static void SetUpTestSuite() { odbc_test::use_private_drivers(); }

  void SetUp() override {
    jut::set_env("JSV_ODBC_DRIVER", "FreeTDS");
    jut::set_env("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
    jut::set_env("JSV_PERF_SOURCE", "sql");
    ntreg_test::open_log();
    env_vars.serverid = "127.0.0.1";
    env_vars.logon = "sa";
    env_vars.password = kPassword;
    dir_ = jmb_test::scratch_dir();
  }

  void Serve(const char* answers) {
    server_ = std::make_unique<tds_recorded::RecordedServer>(
        tds_recorded::ServerOptions{fixture(answers), kPassword, 300, {}});
    ASSERT_TRUE(server_->ok()) << server_->Errors();
    jut::set_env("COLL_PORT", std::to_string(server_->port()));
    ntreg::detail::reset_provider();
  }

  // Journal lines of statements over the whole view, and over one object's rows.
  int Statements(bool of_one_object) const {
    int n = 0;
    for (const std::string& line : server_->Journal()) {
      if (line.find("sys.dm_os_performance_counters") == std::string::npos) continue;
      if ((line.find("WHERE object_name") != std::string::npos) == of_one_object) ++n;
    }
    return n;
  }

  std::string IndexFile() const {
    return jmb_test::read_file(dir_ + "/" + env_vars.serverid + "_perfindex.txt");
  }

  std::string dir_;
  std::unique_ptr<tds_recorded::RecordedServer> server_;
};

TEST_F(RecordedView, RecordedValueOneStatementEach) {
  Serve("perf_view.tds");
  ASSERT_EQ(ntreg_init_indexes(), 0) << log_text();
  // The view pads its names: trimmed, they abbreviate to the built-in keys.
  EXPECT_EQ(entry(u"SQLSRVR_BFR_MNGR\\").dwObjectIndex, 2000u);
  EXPECT_EQ(entry(kHitRatio).dwCounterIndex, 2002u);
  EXPECT_EQ(entry(u"SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT_BS").dwCounterIndex, 2004u);
  EXPECT_EQ(entry(u"SQLSRVR_LCKS\\LCK_RQSTS_SC").dwCounterIndex, 2010u);
  EXPECT_EQ(entry(u"SQLAGNT_JBS\\ACTV_JBS").dwCounterIndex, 20002u);
  EXPECT_EQ(Statements(false), 1);

  int before = Statements(true);
  EXPECT_EQ(GetCounterValue(kHitRatio), 6000000000);
  EXPECT_EQ(Statements(true), before + 1);
  EXPECT_EQ(GetCounterValue(u"SQLSRVR_BFR_MNGR\\BFR_CH_HT_RT_BS"), 6000000100);
  EXPECT_EQ(Statements(true), before + 2);
  // Locks has instances: no value, and still one statement.
  EXPECT_EQ(GetCounterValue(u"SQLSRVR_LCKS\\LCK_RQSTS_SC"), NTREG_NO_VALUE);
  EXPECT_EQ(Statements(true), before + 3);
  EXPECT_EQ(Statements(false), 1);
  EXPECT_NE(log_text().find("This counter (SQLSRVR_LCKS\\LCK_RQSTS_SC) has instances"),
            std::string::npos);

  PerfObjectRef locks = FindObject(2008, ntreg_query_block(2008));
  ASSERT_TRUE(locks);
  ASSERT_EQ(locks.head.NumInstances, 2);
  PerfInstanceRef total = FirstInstance(locks);
  EXPECT_EQ(narrow(instance_name(total)), "_Total");
  EXPECT_EQ(narrow(instance_name(NextInstance(total))), "Page");
  char16_t text[32];
  EXPECT_EQ(format_counter_value(FindCounter(locks, 2010), NextInstance(total), locks, text, 32),
            300);
  EXPECT_EQ(locks.head.ObjectHelpTitleIndex, 2009u);

  EXPECT_EQ(IndexFile(),
            "20000\tSQLAgent:Jobs\t\n"
            "20002\tSQLAgent:Jobs\tActive jobs\n"
            "2000\tSQLServer:Buffer Manager\t\n"
            "2002\tSQLServer:Buffer Manager\tBuffer cache hit ratio\n"
            "2004\tSQLServer:Buffer Manager\tBuffer cache hit ratio base\n"
            "2006\tSQLServer:Buffer Manager\tFree list stalls/sec\n"
            "2008\tSQLServer:Locks\t\n"
            "2010\tSQLServer:Locks\tLock Requests/sec\n"
            "2012\tSQLServer:Locks\tLock Timeouts/sec\n"
            "2014\tSQLServer:Plan Cache\t\n"
            "2016\tSQLServer:Plan Cache\tCache Hit Ratio\n");
}

// A server of 5,001 databases: its databases object holds more rows than one result of the
// access layer may. The names and each object are read in slices, so every counter is there:
// a database whose rows are all in the first slice and one whose last row is in the second.
TEST_F(RecordedView, RecordedViewPastTheRowCap) {
  Serve("perf_large.tds");
  ASSERT_EQ(ntreg_init_indexes(), 0) << log_text();
  EXPECT_EQ(GetCounterValue(kHitRatio), 9990);
  auto databases = [&] {
    int n = 0;
    for (const std::string& line : server_->Journal())
      n += line.find("WHERE object_name = N'SQLServer:Databases'") != std::string::npos;
    return n;
  };
  const std::pair<const char*, const char*> cases[] = {
      {"db1", "\t1000\t1"},
      {"db5001", "\t5001000\t5001"},
  };
  for (const auto& [name, values] : cases) {
    int before = databases();
    char* text = ntreg_database_counters_text(name);
    // The six counters of the list that this server's object lacks have no value.
    EXPECT_EQ(std::string(text != nullptr ? text : "<none>"),
              std::string(values) + "\t-999\t-999\t-999\t-999\t-999\t-999")
        << name << "\n" << log_text();
    mem_free(text, __FILE__, __LINE__, "test");
    EXPECT_EQ(databases(), before + 2) << name;
  }
}

// A server of 4,285 databases, on a collation that tells case apart, whose databases object is
// read in four slices with odd names at every boundary (perf_odd_names.tds): "-dbspaceusage" of
// them reads the object once, and each database keeps its own figures: two names that differ
// only in case and hold a quote, a non-ASCII name of 128 characters, a name in brackets with a
// blank at its end, a database whose row came only in the last slice (the counters it lacks
// have no value), and the databases around them.
TEST_F(RecordedView, RecordedOddNamesAtEverySliceBoundaryKeepTheirOwnFigures) {
  Serve("perf_odd_names.tds");
  // The fixture's figures of an odd name numbered k, in the getter's order: data and log size,
  // percent log used, active transactions, transactions, write transactions, log growths and
  // log bytes flushed.
  auto odd = [](long long k) {
    std::string row = "->";
    for (long long v : {k * 1000, k * 100, k + 20, k - 10, k * 10000 + 6, k * 1000 + 7, k - 10,
                        k * 1000000})
      row += "\t" + std::to_string(v);
    return row + "\n";
  };
  const std::string long_name = "T" + [] {
    std::string a;
    for (int i = 0; i < 127; ++i) a += "\xc3\xa5";
    return a;
  }();
  const std::pair<std::string, std::string> cases[] = {
      {"[archive]", odd(11)},
      {"[db] ", odd(12)},
      {"\xc4\xb2sselmeer", odd(13)},
      {"O'Neil", odd(14)},
      {"O'NEIL", odd(15)},
      // A name that none has as it is written takes the first equal without regard to case.
      {"o'neil", odd(14)},
      {long_name, odd(16)},
      {"dba0003", "->\t100030\t2048\t50\t0\t100036\t100037\t0\t10003000\n"},
      {"udb1424", "->\t614240\t2048\t50\t0\t614246\t614247\t0\t61424000\n"},
      {"zeta", "->\t-999\t-999\t-999\t-999\t-999\t17007\t-999\t-999\n"},
  };
  std::vector<std::string> words = {"-dbspaceusage"};
  std::string want;
  for (const auto& [name, row] : cases) {
    words.push_back(name);
    want += row;
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  auto databases = [&] {
    int n = 0;
    for (const std::string& line : server_->Journal())
      n += line.find("WHERE object_name = N'SQLServer:Databases'") != std::string::npos;
    return n;
  };
  testing::internal::CaptureStdout();
  int rc = ntreg_run_argv(static_cast<int>(argv.size()), argv.data());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0) << log_text();
  EXPECT_EQ(out, want) << log_text();
  // One reading of the object, the title map's refresh included: its four slices.
  EXPECT_EQ(databases(), 4);
}

// A first process makes the index and title files; a second one, whose read of the view finds
// one counter more, keeps every index and only appends the new name.
TEST_F(RecordedView, RecordedIndexesHoldAcrossProcesses) {
  Serve("perf_view.tds");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int bad = 0;
    if (cond_init_temp_title_file(u"default") != 0) bad |= 1;
    if (GetCounterValue(kHitRatio) != 6000000000) bad |= 2;
    _exit(bad);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << log_text();
  std::string first = IndexFile();
  std::string titles = jmb_test::read_file(dir_ + "/127.0.0.1_regtitls.txt");
  ASSERT_NE(titles.find("(2000,2002)\tSQLSRVR_BFR_MNGR\\BFR_CH_HT_RT"), std::string::npos)
      << titles;

  // The second process: the title file exists, so its map comes from it and is refreshed.
  EXPECT_EQ(cond_init_temp_title_file(u"default"), 0);
  ASSERT_EQ(ntreg_init_indexes(), 0);
  EXPECT_EQ(IndexFile(), first + "2018\tSQLServer:Plan Cache\tCache Pages\n");
  EXPECT_EQ(entry(kHitRatio).dwObjectIndex, 2000u);
  EXPECT_EQ(entry(kHitRatio).dwCounterIndex, 2002u);
  EXPECT_EQ(entry(u"SQLAGNT_JBS\\ACTV_JBS").dwCounterIndex, 20002u);
  EXPECT_EQ(GetCounterValue(kHitRatio), 6000000000);
  EXPECT_EQ(jmb_test::read_file(dir_ + "/127.0.0.1_regtitls.txt"), titles);
}

// The statements run on the connection the host hands over (the request library's).
TEST_F(RecordedView, RecordedNamedInstanceMatchesItsOwnServerId) {
  Serve("perf_named.tds");
  ASSERT_TRUE(ntreg_test::hand_over_connection("127.0.0.1", "sa", kPassword));
  jut::set_env("JSV_NAMED_INSTANCE", "1");
  jut::set_env("COLL_SERVERID", "INST1");
  env_vars.serverid = "INST1";
  testing::internal::CaptureStdout();
  int rc = init_temp_title_file(u"default");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << log_text();
  EXPECT_NE(out.find("->" + dir_ + "/INST1_regtitls.txt"), std::string::npos) << out;
  EXPECT_EQ(entry(u"MSQL$INST1_BFR_MNGR\\").dwObjectIndex, 2000u);
  EXPECT_EQ(entry(u"SQLAGNT$INST1_JBS\\ACTV_JBS").dwCounterIndex, 20002u);
  EXPECT_EQ(GetCounterValue(u"MSQL$INST1_BFR_MNGR\\BFR_CH_HT_RT"), 6000000000);

  // The same view with the server id in lower case: the keys lose the "I" and match nothing.
  ntreg_cleanup(2);
  ntreg::detail::reset_provider();
  jut::set_env("COLL_SERVERID", "inst1");
  env_vars.serverid = "inst1";
  EXPECT_EQ(init_temp_title_file(u"default"), 4);
  EXPECT_NE(log_text().find("SQL Server Instance performance data is not enabled!"),
            std::string::npos);
  EXPECT_TRUE(jmb_test::read_file(dir_ + "/inst1_regtitls.txt").empty());
  ntreg_test::take_back_connection();
  jut::unset_env("JSV_NAMED_INSTANCE");
  jut::unset_env("COLL_SERVERID");
}

}  // namespace
