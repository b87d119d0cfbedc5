// The lists that the put, get and removal share: the configuration list set up from the
// product's configuration directory with its log open and its echo off, and the server list
// filled by discovery without a word on standard output.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "discovery_fixture.h"
#include "scratch.h"
#include "xa.h"

namespace {

TEST(SvXaLists, ConfigurationListNeedsTheProductHome) {
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(home ? "empty OSTREL_HOME" : "no OSTREL_HOME");
    if (home)
      setenv("OSTREL_HOME", home, 1);
    else
      unsetenv("OSTREL_HOME");
    EXPECT_EQ(xa::getDbConfigList("INST1"), nullptr);
  }
}

TEST(SvXaLists, ConfigurationListTakesTheConfigurationDirectory) {
  std::string home = jmb_test::make_dir("home");
  std::string config = home + "/RUNHUB6_x64";
  ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((config + "/logs").c_str(), 0700), 0);
  setenv("OSTREL_HOME", home.c_str(), 1);  // without its "/": one is added
  setenv("PORTNUMBER", "2345", 1);
  xa::detail::set_database_type(DB_TYPE_MSSQL);

  std::unique_ptr<DbConfigList> list;
  std::string printed = disc_test::stdout_of([&] {
    list = xa::getDbConfigList("INST1");
    if (list) list->WriteConfigLog(LOG_CONFIG, "echo is off\n");
  });
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(printed, "");
  EXPECT_STREQ(getenv("RUNHUB6_DIR"), config.c_str());
  EXPECT_EQ(list->GetEtcPath(PATH_STORED), config);
  EXPECT_EQ(list->GetPortNumber(PATH_STORED), "2345");
  EXPECT_EQ(jmb_test::read_file(config + "/logs/dbcfg_INST1.log"),
            "\n\nStart Config -------------------------------------\necho is off\n");
  unsetenv("PORTNUMBER");
}

TEST(SvXaLists, ServerListIsDiscoveredQuietly) {
  set_discovery_messages(1);
  disc_test::fresh_store();
  const std::string root = "Software\\Microsoft\\Microsoft SQL Server\\";
  disc_test::import_keys(
      disc_test::key("Software\\Wow6432Node") + disc_test::key(root + "100") +
      disc_test::key(root + "Instance Names\\SQL", {{"SQL1", "MSSQL10.SQL1"}}) +
      disc_test::key(root + "MSSQL10.SQL1\\Setup", {{"SQLPath", "C:\\SQL"}}) +
      disc_test::key(root + "MSSQL10.SQL1\\MSSQLServer\\SuperSocketNetLib\\TCP\\IPALL",
                     {{"TcpPort", "1433"}}) +
      disc_test::key(root + "MSSQL10.SQL1\\MSSQLServer\\CurrentVersion",
                     {{"CurrentVersion", "10.0.1600.22"}}) +
      disc_test::key(root + "MSSQL10.SQL1\\MSSQLServer\\Parameters",
                     {{"SQLArg1", "-eC:\\LOG\\ERRORLOG"}}));
  xa::detail::set_database_type(DB_TYPE_MSSQL);
  unsetenv("OSTREL_HOME");  // no discovery log
  std::unique_ptr<DbServerList> list;
  EXPECT_EQ(disc_test::stdout_of([&] { list = xa::getDbServerList(); }), "");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetServerCount(DB_TYPE_MSSQL), 1);
  EXPECT_EQ(list->GetServerAt(0, DB_TYPE_MSSQL)->GetServerName(), "SQL1");
  // The switch stays off for what the operations do with the list afterwards (removal).
  EXPECT_EQ(disc_test::stdout_of([] { discovery_message("%s", "probe"); }), "");
  set_discovery_messages(1);
}

}  // namespace
