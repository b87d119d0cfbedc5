// Removing instances with real service processes: files, key trees and services, the
// collector first; names that name no instance of their own are refused; and the outputs of a
// whole server list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "discovery_fixture.h"
#include "jmbdisc.h"
#include "scratch.h"
#include "service_peer.h"
#include "services.h"

namespace {

using disc_test::key;
using disc_test::stdout_of;

constexpr char kRoot[] = "Software\\Ostrel\\JSV\\610\\";

bool key_exists(const std::string& path) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
    return false;
  RegCloseKey(k);
  return true;
}

bool service_exists(const std::string& name) {
  return key_exists(std::string(win::kServicesKey) + "\\" + name);
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Pauses a twentieth of what the stop loop asks, so a test waits less for a stop.
void short_pause(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20)); }

class Removal : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_test::fresh_store();
    static int count = 0;
    etc = jmb_test::make_dir("etc" + std::to_string(++count));
    saved_wait = setup_detail::stop_wait;
    setup_detail::stop_wait = {90000, short_pause};
    // Two instances, PROD with a tree three levels deep, and the services of both.
    disc_test::import_keys(
        key(std::string(kRoot) + "PROD\\Environment", {{"COLL_SERVICENUMBER", "3"}}) +
        key(std::string(kRoot) + "PROD\\Environment\\Deeper\\Deepest", {{"x", "1"}}) +
        key(std::string(kRoot) + "PROD\\Other") +
        key(std::string(kRoot) + "OTHER\\Environment", {{"COLL_SERVICENUMBER", "0"}}));
    for (const char* name : {"JSVCOLL3", "JSVAGENT3", "JSVCOLL0", "JSVAGENT0"}) make_service(name);
    for (const char* name :
         {"JSVRZA_PROD.ini", "MSMSQL_PROD.bat", "JSVRZA_OTHER.ini", "MSMSQL_OTHER.bat"})
      jmb_test::write_file(etc + "/" + name, "x\r\n");
  }
  void TearDown() override { setup_detail::stop_wait = saved_wait; }

  static void make_service(const char* name) {
    SC_HANDLE manager = nullptr, made = nullptr;
    ASSERT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS, &manager), ERROR_SUCCESS);
    ASSERT_EQ(CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "/opt/jmb/bin/jsvcoll",
                             nullptr, nullptr, nullptr, nullptr, nullptr, &made),
              ERROR_SUCCESS);
    CloseServiceHandle(made);
    CloseServiceHandle(manager);
  }

  // Everything of the instance OTHER is still there.
  void expect_other_untouched() {
    EXPECT_TRUE(key_exists(std::string(kRoot) + "OTHER\\Environment"));
    EXPECT_TRUE(service_exists("JSVCOLL0"));
    EXPECT_TRUE(service_exists("JSVAGENT0"));
    EXPECT_TRUE(file_exists(etc + "/JSVRZA_OTHER.ini"));
    EXPECT_TRUE(file_exists(etc + "/MSMSQL_OTHER.bat"));
  }

  std::string etc;
  DbServerList list{""};
  setup_detail::StopWait saved_wait{};
};

TEST_F(Removal, AnInstanceWithRunningServicesCollectorFirst) {
  jmb_test::ServicePeer collector("JSVCOLL3");
  jmb_test::ServicePeer agent("JSVAGENT3");
  ASSERT_TRUE(collector.Ready() && agent.Ready());
  std::string out = stdout_of([&] {
    delete_instance_files(list, DB_TYPE_MSSQL, etc.c_str(), "PROD");
    delete_instance_key(list, DB_TYPE_MSSQL, "PROD", 3);
  });
  EXPECT_EQ(out, "Finished removing " + etc + "/JSVRZA_PROD.ini file\n\n" + "Finished removing " +
                     etc + "/MSMSQL_PROD.bat file\n\n" +
                     "[DBG] Deleting instance [Software\\Ostrel\\JSV\\610\\PROD]\n\n"
                     "[DBG] DeleteService [JSVCOLL3] succeeded\n\n"
                     "[DBG] Deleted service [JSVCOLL3]\n\n"
                     "[DBG] DeleteService [JSVAGENT3] succeeded\n\n"
                     "[DBG] Deleted service [JSVAGENT3]\n\n");
  int signal = 0;
  EXPECT_TRUE(collector.Ended(30000, &signal));
  EXPECT_EQ(signal, SIGTERM);
  EXPECT_TRUE(agent.Ended(30000, &signal));
  EXPECT_EQ(signal, SIGTERM);
  EXPECT_FALSE(key_exists(std::string(kRoot) + "PROD"));
  EXPECT_FALSE(service_exists("JSVCOLL3"));
  EXPECT_FALSE(service_exists("JSVAGENT3"));
  EXPECT_FALSE(file_exists(etc + "/JSVRZA_PROD.ini"));
  EXPECT_FALSE(file_exists(etc + "/MSMSQL_PROD.bat"));
  expect_other_untouched();
}

TEST_F(Removal, AServiceThatIgnoresTheStopIsDeletedAfterTheLimit) {
  setup_detail::stop_wait.limit_ms = 1500;
  jmb_test::ServicePeer stubborn("JSVCOLL3", true);
  ASSERT_TRUE(stubborn.Ready());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stop_service("JSVCOLL3"), ERROR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_FALSE(stubborn.Ended(0));
  std::string out = stdout_of([] { delete_agent_services("JSV", 3); });
  EXPECT_NE(out.find("[DBG] Deleted service [JSVCOLL3]\n"), std::string::npos) << out;
  EXPECT_FALSE(service_exists("JSVCOLL3"));
}

TEST_F(Removal, AStoppedServiceIsDeletedAtOnce) {
  setup_detail::stop_wait = {90000, [](DWORD) { ADD_FAILURE() << "waited for a stopped service"; }};
  EXPECT_EQ(stop_service("JSVAGENT3"), 1);
  EXPECT_EQ(stop_service("NOSUCHSERVICE"), 0);
  EXPECT_TRUE(delete_service("JSVAGENT3"));
  EXPECT_FALSE(service_exists("JSVAGENT3"));
  // A service that does not exist counts as deleted.
  std::string out = stdout_of([] { EXPECT_TRUE(delete_agent_services("JSV", 9)); });
  EXPECT_EQ(out, "[DBG] Deleted service [JSVCOLL9]\n\n[DBG] Deleted service [JSVAGENT9]\n\n");
}

TEST_F(Removal, NamesThatNameNoInstanceOfTheirOwnTouchNothing) {
  jmb_test::write_file(jmb_test::scratch_dir() + "/JSVRZA_x.ini", "x");
  const char* refused[] = {"", ".", "..", "A\\B", "../x", "A/B", "A\nB", "A\x7f"};
  for (const char* name : refused) {
    std::string out = stdout_of([&] {
      delete_instance_files(list, DB_TYPE_MSSQL, etc.c_str(), name);
      delete_instance_key(list, DB_TYPE_MSSQL, name, 3);
    });
    std::string shown = name;
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    const std::string line =
        "[DBG] Fail to delete instance [Software\\Ostrel\\JSV\\610\\" + shown + "]\n\n";
    EXPECT_EQ(out, line + line) << "'" << name << "'";
    EXPECT_TRUE(key_exists(std::string(kRoot) + "PROD\\Environment\\Deeper\\Deepest")) << name;
    EXPECT_TRUE(service_exists("JSVCOLL3") && service_exists("JSVAGENT3")) << name;
    EXPECT_TRUE(file_exists(etc + "/JSVRZA_PROD.ini")) << name;
    expect_other_untouched();
  }
  EXPECT_TRUE(file_exists(jmb_test::scratch_dir() + "/JSVRZA_x.ini"));
  // The whole-list form refuses such a server's name too, and removes the others.
  DbServerList servers("");
  for (const char* name : {"PROD", ""}) {
    auto s = std::make_unique<DbServerSql>();
    s->SetServerName(name);
    servers.AddServer(std::move(s), DB_TYPE_MSSQL);
  }
  std::string out = stdout_of([&] { delete_instance_key(servers, DB_TYPE_MSSQL); });
  EXPECT_NE(out.find("[DBG] Deleting instance [Software\\Ostrel\\JSV\\610\\PROD]\n"),
            std::string::npos);
  EXPECT_NE(out.find("[DBG] Fail to delete instance [Software\\Ostrel\\JSV\\610\\]\n"),
            std::string::npos);
  EXPECT_TRUE(key_exists(std::string(kRoot) + "OTHER\\Environment"));
  EXPECT_FALSE(key_exists(std::string(kRoot) + "PROD"));
  // ... and the services of every number.
  EXPECT_FALSE(service_exists("JSVCOLL0"));
  EXPECT_FALSE(service_exists("JSVAGENT3"));
}

// An instance made before the rule for new names grew stricter is removed under its name.
TEST_F(Removal, AnInstanceNamedBeforeTheStricterRuleIsRemoved) {
  const std::string name = "Q\"T";
  disc_test::import_keys(key(std::string(kRoot) + name + "\\Environment",
                             {{"COLL_SERVICENUMBER", "5"}}));
  for (const char* service : {"JSVCOLL5", "JSVAGENT5"}) make_service(service);
  for (const std::string& file : {"JSVRZA_" + name + ".ini", "MSMSQL_" + name + ".bat"})
    jmb_test::write_file(etc + "/" + file, "x\r\n");
  stdout_of([&] {
    delete_instance_files(list, DB_TYPE_MSSQL, etc.c_str(), name.c_str());
    delete_instance_key(list, DB_TYPE_MSSQL, name.c_str(), 5);
  });
  EXPECT_FALSE(key_exists(std::string(kRoot) + name));
  EXPECT_FALSE(service_exists("JSVCOLL5") || service_exists("JSVAGENT5"));
  EXPECT_FALSE(file_exists(etc + "/JSVRZA_" + name + ".ini"));
  EXPECT_FALSE(file_exists(etc + "/MSMSQL_" + name + ".bat"));
  expect_other_untouched();
}

TEST_F(Removal, AFailedDeletionIsReportedAsFailed) {
  ASSERT_EQ(mkdir((etc + "/JSVRZA_BAD.ini").c_str(), 0755), 0);
  std::string out =
      stdout_of([&] { delete_instance_files(list, DB_TYPE_MSSQL, etc.c_str(), "BAD"); });
  EXPECT_EQ(out,
            "Failed removing " + etc + "/JSVRZA_BAD.ini file\n\nMS err(31):Is a directory\n\n");
}

TEST_F(Removal, InformixRemovesNothing) {
  std::string out = stdout_of([&] {
    delete_instance_files(list, DB_TYPE_INFORMIX, etc.c_str(), "PROD");
    delete_instance_key(list, DB_TYPE_INFORMIX, "PROD", 3);
    delete_instance_key(list, DB_TYPE_INFORMIX);
  });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(key_exists(std::string(kRoot) + "PROD\\Environment\\Deeper\\Deepest"));
  EXPECT_TRUE(service_exists("JSVCOLL3"));
  EXPECT_TRUE(file_exists(etc + "/JSVRZA_PROD.ini"));
}

TEST_F(Removal, KeyPathsBeyondTheirWidthAreNotDeleted) {
  // Each name fits a key, but the path to the deepest grows beyond 519 characters.
  const std::string a(200, 'a'), b(200, 'b'), c(200, 'c');
  disc_test::import_keys(key("Software\\Deep\\" + a + "\\" + b + "\\" + c));
  EXPECT_FALSE(delete_key_tree(HKEY_LOCAL_MACHINE, "Software\\Deep"));
  EXPECT_TRUE(key_exists("Software\\Deep\\" + a + "\\" + b + "\\" + c));
  EXPECT_FALSE(
      delete_key_tree(HKEY_LOCAL_MACHINE, ("Software\\Deep\\" + a + "\\" + b + "\\" + c).c_str()));
  // Within the width the tree goes, and a path with an empty element names nothing.
  EXPECT_FALSE(delete_key_tree(HKEY_LOCAL_MACHINE, "Software\\Ostrel\\JSV\\610\\"));
  EXPECT_FALSE(delete_key_tree(HKEY_LOCAL_MACHINE, ""));
  EXPECT_TRUE(key_exists(std::string(kRoot) + "OTHER"));
  disc_test::import_keys(key("Software\\Wide\\" + a + "\\" + b) + key("Software\\Wide\\" + c));
  EXPECT_TRUE(delete_key_tree(HKEY_LOCAL_MACHINE, "Software\\Wide"));
  EXPECT_FALSE(key_exists("Software\\Wide"));
}

// ---------------------------------------------------------------------------------------------
// Outputs of a whole server list

class ServerLists : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"INST1", "INST2"}) {
      auto s = std::make_unique<DbServerSql>();
      s->SetServerName(name);
      s->SetTcpPort("1433");
      list.AddServer(std::move(s), DB_TYPE_MSSQL);
    }
    static int count = 0;
    dir = jmb_test::make_dir("lists" + std::to_string(++count));
    ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(cwd), 0); }
  DbServerList list{""};
  std::string dir;
  char cwd[4096] = "";
};

TEST_F(ServerLists, PrintedWithHeaderRuleAndNumbers) {
  int count = 0;
  std::string out = stdout_of([&] { count = PrintServerLists(list, DB_TYPE_MSSQL); });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out,
            "\n\n\t\t\tList of MSSQL Server found on the system\n"
            "\t\t=======================================================\n"
            "\t\t1) INST1\n\t\t2) INST2\n");
  out = stdout_of([&] { count = PrintServerLists(list, 7); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(count, 0);
}

TEST_F(ServerLists, ADumpThatCannotBeWrittenLeavesALineInAnExistingLog) {
  const std::string missing = dir + "/missing/servers.txt";
  WriteServerList(list, missing.c_str(), DB_TYPE_MSSQL);
  EXPECT_FALSE(file_exists("JMBDISC.LOG")) << "the log is never made";
  jmb_test::write_file("JMBDISC.LOG", "earlier\r\n");
  WriteServerList(list, missing.c_str(), DB_TYPE_MSSQL);
  EXPECT_EQ(jmb_test::read_file("JMBDISC.LOG"),
            "earlier\r\nFailed open file : " + missing + "\r\n");
  EXPECT_FALSE(file_exists(missing));

  WriteServerList(list, (dir + "/servers.txt").c_str(), DB_TYPE_MSSQL);
  auto dump_of = [](const char* name) {
    return std::string("dollar_mssqlserver : \nserver_version : \nserver_type : SQL Server\n") +
           "server_name : " + name +
           "\nservice_name : \nerrorlog_name : \nis_server_valid : 1\n\n" + "TCP_PORT : 1433\n";
  };
  EXPECT_EQ(jmb_test::read_file(dir + "/servers.txt"), dump_of("INST1") + dump_of("INST2"));
}

}  // namespace
