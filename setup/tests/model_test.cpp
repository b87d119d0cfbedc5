// The server model and the configuration record: dumps, the list's limits and look-ups,
// ownership, defaults, the name setter, filling from a server and equality.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "jmbdisc.h"
#include "jmbixdcl.h"

namespace {

std::string dump(const DbServer& server) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  server.Dump(out);
  fclose(out);
  std::string result(text, size);
  free(text);
  return result;
}

TEST(DbServer, NewServersOfEveryVariantDumpEmptyTextsAndValidOne) {
  const struct {
    std::unique_ptr<DbServer> server;
    int type;
    std::string dump;
  } cases[] = {
      {std::make_unique<DbServerOra>(""), 1,
       "dollar_oracle : \nORA_version : \nserver_type : RDBMS Server\ninitora_filename : \n"
       "server_name : \nservice_name : \nerrorlog_name : \nis_server_valid : 1\n\n"},
      {std::make_unique<DbServerSyb>(), 2,
       "dollar_sybase : \nsyb_version : \nserver_type : SQL Server\nserver_name : \n"
       "service_name : \nerrorlog_name : \nis_server_valid : 1\n\n"},
      {std::make_unique<DbServerSql>(), 3,
       "dollar_mssqlserver : \nserver_version : \nserver_type : SQL Server\nserver_name : \n"
       "service_name : \nerrorlog_name : \nis_server_valid : 1\n\nTCP_PORT : \n"},
      {std::make_unique<DbServerIfx>(), 4,
       "dollar_server : \nserver_version : \nserver_type : Online\nserver_name : \n"
       "service_name : \nerrorlog_name : \nconfig_file : \nis_server_valid : 1\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.server->GetDbType(), c.type);
    EXPECT_EQ(dump(*c.server), c.dump) << c.type;
  }
}

TEST(DbServer, DumpShowsTheFieldsInTheirPlaces) {
  DbServerOra ora("ORCL");
  ora.SetHomeDir("C:\\ora");
  ora.SetServerVersion("9.2.0");
  ora.SetInitoraFilename("init.ora");
  ora.SetServerName("ORCL");
  ora.SetServiceName("OracleServiceORCL");
  ora.SetErrorlogName("alert.log");
  ora.SetIsServerValid(0);
  EXPECT_EQ(ora.GetSid(), "ORCL");
  EXPECT_EQ(dump(ora),
            "dollar_oracle : C:\\ora\nORA_version : 9.2.0\nserver_type : RDBMS Server\n"
            "initora_filename : init.ora\nserver_name : ORCL\nservice_name : OracleServiceORCL\n"
            "errorlog_name : alert.log\nis_server_valid : 0\n\n");
  DbServerSql sql;
  sql.SetTcpPort("1433");
  sql.SetServerName("INST1");
  EXPECT_EQ(dump(sql).substr(dump(sql).find("is_server_valid")),
            "is_server_valid : 1\n\nTCP_PORT : 1433\n")
      << "the port comes last, after the empty line";
  DbServerIfx ifx;
  ifx.SetConfigFile("onconfig.ol");
  EXPECT_NE(dump(ifx).find("config_file : onconfig.ol\nis_server_valid"), std::string::npos);
}

TEST(DbServerList, KeepsFiftyServersPerTypeAndRefusesMore) {
  DbServerList list("");
  for (int i = 0; i < 50; ++i) {
    auto server = std::make_unique<DbServerSql>();
    server->SetServerName(("S" + std::to_string(i)).c_str());
    ASSERT_NE(list.AddServer(std::move(server), 3), nullptr);
  }
  EXPECT_EQ(list.AddServer(std::make_unique<DbServerSql>(), 3), nullptr);
  EXPECT_EQ(list.GetServerCount(3), 50);
  EXPECT_EQ(list.GetServerAt(49, 3)->GetServerName(), "S49");
  EXPECT_EQ(list.AddServer(std::make_unique<DbServerSql>(), 50), nullptr);
  EXPECT_EQ(list.AddServer(std::make_unique<DbServerSql>(), -1), nullptr);
  EXPECT_EQ(list.GetServerCount(50), 0);
}

TEST(DbServerList, GetServerAtOutOfRangeThrowsInvalidArgument) {
  DbServerList list("");
  list.AddServer(std::make_unique<DbServerSyb>(), 2);
  EXPECT_NO_THROW(list.GetServerAt(0, 2));
  for (int index : {-1, 1, 50}) EXPECT_THROW(list.GetServerAt(index, 2), std::invalid_argument);
  EXPECT_THROW(list.GetServerAt(0, 3), std::invalid_argument);
  EXPECT_THROW(list.GetServerAt(0, 77), std::invalid_argument);
}

TEST(DbServerList, FindServerByNameIgnoresCaseAndTakesTheFirstAdded) {
  DbServerList list("");
  const char* names[] = {"alpha", "Beta", "BETA", "gamma"};
  DbServer* added[4];
  for (int i = 0; i < 4; ++i) {
    auto server = std::make_unique<DbServerSql>();
    server->SetServerName(names[i]);
    added[i] = list.AddServer(std::move(server), 3);
  }
  const struct {
    const char* name;
    DbServer* found;
  } cases[] = {{"ALPHA", added[0]}, {"beta", added[1]}, {"BETA", added[1]},
               {"Gamma", added[3]}, {"delta", nullptr}, {"", nullptr}};
  for (const auto& c : cases) EXPECT_EQ(list.FindServerByName(3, c.name), c.found) << c.name;
  EXPECT_EQ(list.FindServerByName(1, "alpha"), nullptr) << "another type";
}

TEST(DbServerList, SameServerComparisonsAndDetails) {
  DbServerSql a, b;
  a.SetServerName("Inst1");
  b.SetServerName("INST1");
  EXPECT_TRUE(a.IsSameServerNoCase(b));
  EXPECT_FALSE(a.IsSameServer(b));
  b.SetServerName("Inst1");
  EXPECT_TRUE(a.IsSameServer(b));
  b.SetDbType(2);
  EXPECT_FALSE(a.IsSameServerNoCase(b));

  DbServerList list("name");
  EXPECT_EQ(list.GetName(), "name");
  list.SetName(nullptr);
  EXPECT_EQ(list.GetName(), "");
  EXPECT_FALSE(list.Is64BitWindows());
  list.AddServer(std::make_unique<DbServerOra>("A"), 1);
  list.AddServer(std::make_unique<DbServerOra>("B"), 1);
  EXPECT_EQ(list.ReadServerDetails(1), 2);
  EXPECT_EQ(list.ReadServerDetails(2), 0);
}

// Under the sanitizers: every variant's own fields are released with the list.
TEST(DbServerList, DeletingAMixedListReleasesEveryServer) {
  auto list = std::make_unique<DbServerList>("");
  const std::string long_text(300, 'x');
  for (int i = 0; i < 3; ++i) {
    auto ora = std::make_unique<DbServerOra>(long_text.c_str());
    ora->SetInitoraFilename(long_text.c_str());
    list->AddServer(std::move(ora), 1);
    auto syb = std::make_unique<DbServerSyb>();
    syb->SetMasterDevice(long_text.c_str());
    list->AddServer(std::move(syb), 2);
    auto sql = std::make_unique<DbServerSql>();
    sql->SetMasterFile(long_text.c_str());
    sql->SetTcpPort(long_text);
    list->AddServer(std::move(sql), 3);
    auto ifx = std::make_unique<DbServerIfx>();
    ifx->SetConfigFile(long_text.c_str());
    list->AddServer(std::move(ifx), 4);
  }
  list.reset();
}

TEST(DiscoveryMessage, WritesAtMost255CharactersAndALineFeedWhileOn) {
  testing::internal::CaptureStdout();
  discovery_message("found %s\n", "INST1");
  discovery_message("%s", std::string(300, 'y').c_str());
  set_discovery_messages(0);
  discovery_message("hidden\n");
  set_discovery_messages(1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "found INST1\n\n" + std::string(255, 'y') + "\n");
}

TEST(DbConfig, ANewConfigurationHoldsTheDefaults) {
  DbConfig c;
  EXPECT_EQ(c.GetDbType(), 5);
  EXPECT_EQ(c.GetServiceNumber(), -1);
  EXPECT_EQ(c.GetConfigState(), CONFIG_UNSET);
  EXPECT_EQ(c.GetErrorlogMaxEventRow(), 50);
  for (int v : {c.GetTbldDailyFrequency(), c.GetTbldWeeklyFrequency(), c.GetTbldMonthlyFrequency(),
                c.GetTbldCtimeHrs(), c.GetTbldCtimeMins(), c.GetErrorlogStartupMaxEventRow(),
                c.GetErrorlogStartupMaxTime()})
    EXPECT_EQ(v, 0);
  for (size_t i = 0; i < DbConfig::kTextFieldCount; ++i)
    EXPECT_EQ((c.*DbConfig::kTextFields[i].get)(), "") << DbConfig::kTextFields[i].name;
}

TEST(DbConfig, OnlyTheNameSetterUpperCases) {
  DbConfig c;
  c.SetServerName("inst1$x");
  EXPECT_EQ(c.GetServerName(), "INST1$X");
  c.SetHomeDir("c:\\lower");
  EXPECT_EQ(c.GetHomeDir(), "c:\\lower");
  c.SetServerName(nullptr);
  EXPECT_EQ(c.GetServerName(), "");

  DbServerSql server;
  server.SetServerName("lower");
  c.AssignFromServer(server);
  EXPECT_EQ(c.GetServerName(), "lower") << "filled from a server, the name keeps its case";
}

TEST(DbConfig, AssignFromServerCopiesTheServerAndEmptiesTheLogon) {
  DbServerSql server;
  server.SetServerName("INST1");
  server.SetServiceName("MSSQL$INST1");
  server.SetErrorlogName("E");
  server.SetHomeDir("H");
  server.SetServerVersion("15.0");
  server.SetConfigFileName("F");
  server.SetClusterServer("C");
  server.SetTnsAdmin("T");
  server.SetExtendedParms("X");
  server.SetTcpPort("1433");
  DbConfig c;
  c.SetLogin("sa");
  c.SetPassword("secret");
  c.SetOcsDir("ocs");
  c.SetServiceNumber(4);
  c.SetConfigState(CONFIG_MODIFIED);
  c.SetIncludeDbnames(",a");
  c.SetWinAuthentication("true");
  c.SetTbldDailyFrequency(9);
  EXPECT_EQ(&c.AssignFromServer(server), &c);
  EXPECT_EQ(c.GetDbType(), 3);
  EXPECT_EQ(c.GetServiceName(), "MSSQL$INST1");
  EXPECT_EQ(c.GetErrorlogName(), "E");
  EXPECT_EQ(c.GetHomeDir(), "H");
  EXPECT_EQ(c.GetServerVersion(), "15.0");
  EXPECT_EQ(c.GetConfigFileName(), "F");
  EXPECT_EQ(c.GetClusterServer(), "C");
  EXPECT_EQ(c.GetTnsAdmin(), "T");
  EXPECT_EQ(c.GetExtendedParms(), "X");
  EXPECT_EQ(c.GetTcpPort(), "1433");
  EXPECT_EQ(c.GetLogin(), "");
  EXPECT_EQ(c.GetPassword(), "");
  EXPECT_EQ(c.GetOcsDir(), "");
  EXPECT_EQ(c.GetServiceNumber(), 4);
  EXPECT_EQ(c.GetConfigState(), CONFIG_MODIFIED);
  EXPECT_EQ(c.GetIncludeDbnames(), ",a");
  EXPECT_EQ(c.GetWinAuthentication(), "true");
  EXPECT_EQ(c.GetTbldDailyFrequency(), 9);
}

TEST(DbConfig, EqualityIgnoresCaseOfItsTextsButNotTheNumber) {
  DbConfig a;
  a.SetServerName("INST1");
  a.SetHomeDir("C:\\Home");
  a.SetErrorlogName("C:\\Log");
  a.SetServiceName("svc");
  a.SetTcpPort("1433");
  a.SetServiceNumber(2);
  a.SetLogin("sa");
  DbConfig copy(a);
  EXPECT_TRUE(copy == a);
  DbConfig assigned;
  assigned = a;
  EXPECT_EQ(assigned.GetLogin(), "sa");

  const struct {
    const char* what;
    void (*change)(DbConfig&);
    bool equal;
  } cases[] = {
      {"home in other case", [](DbConfig& c) { c.SetHomeDir("c:\\HOME"); }, true},
      {"error log in other case", [](DbConfig& c) { c.SetErrorlogName("c:\\log"); }, true},
      {"login differs", [](DbConfig& c) { c.SetLogin("other"); }, true},
      {"service number differs", [](DbConfig& c) { c.SetServiceNumber(3); }, false},
      {"port differs", [](DbConfig& c) { c.SetTcpPort("1434"); }, false},
      {"service differs", [](DbConfig& c) { c.SetServiceName("svc2"); }, false},
  };
  for (const auto& c : cases) {
    DbConfig b(a);
    c.change(b);
    EXPECT_EQ(b == a, c.equal) << c.what;
  }
}

}  // namespace
