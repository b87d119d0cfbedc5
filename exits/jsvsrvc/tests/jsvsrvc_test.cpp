// The services exit: the lists and code tables, the configuration query of the service
// stand-in, and whole runs against services played by real processes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "other_account.h"
#include "scratch.h"
#include "service_peer.h"
#include "service_rows.h"
#include "services.h"
#include "winreg.h"

namespace {

std::vector<std::string> names(const std::vector<srvc::ServiceSlot>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.name);
  return out;
}

TEST(ServiceTables, ListsByVersionAndKind) {
  using Names = std::vector<std::string>;
  const Names v9_default = {"MSSQLServer", "SQLServerAgent", "msftesql",
                            "MSSQLServerOLAPService", "MsDtsServer", "SQLBrowser",
                            "MSSQLServerADHelper", "SQLWriter", "MSDTC", "ReportServer"};
  const Names v9_named = {"MSSQL$PROD", "SQLAgent$PROD", "msftesql$PROD", "msolap$PROD",
                          "MsDtsServer", "SQLBrowser", "MSSQLServerADHelper", "SQLWriter",
                          "MSDTC", "ReportServer$PROD"};
  const Names v10_default = {"MSSQLServer", "SQLServerAgent", "MSSQLFDLauncher",
                             "MSSQLServerOLAPService", "MsDtsServer100", "SQLBrowser",
                             "MSSQLServerADHelper100", "SQLWriter", "MSDTC", "ReportServer"};
  const Names v10_named = {"MSSQL$PROD", "SQLAgent$PROD", "MSSQLFDLauncher$PROD", "msolap$PROD",
                           "MsDtsServer100", "SQLBrowser", "MSSQLServerADHelper100", "SQLWriter",
                           "MSDTC", "ReportServer$PROD"};
  const std::vector<int> ten_codes = {1, 2, 5, 4, 8, 7, 6, 9, 3, 10};
  struct Case {
    int version;
    bool named;
    Names names;
  } cases[] = {
      {7, false, {"MSSQLServer", "SQLServerAgent"}},
      {7, true, {"MSSQLServer", "SQLServerAgent"}},
      {8, false, {"MSSQLServer", "SQLServerAgent"}},
      {8, true, {"MSSQL$PROD", "SQLAgent$PROD"}},
      {9, false, v9_default},
      {9, true, v9_named},
      {10, false, v10_default},
      {10, true, v10_named},
  };
  for (const Case& c : cases) {
    auto list = srvc::service_list(c.version, c.named, "PROD");
    EXPECT_EQ(names(list), c.names) << c.version << (c.named ? " named" : " default");
    std::vector<int> codes;
    for (const auto& s : list) codes.push_back(s.class_code);
    std::vector<int> expected(ten_codes.begin(), ten_codes.begin() + static_cast<long>(list.size()));
    EXPECT_EQ(codes, expected) << c.version << (c.named ? " named" : " default");
  }
  // An instance id that is unset reads as empty: "MSSQL$" alone.
  EXPECT_EQ(srvc::service_list(9, true, "")[0].name, "MSSQL$");
  for (int version : {0, 6, 11, 14, 16}) EXPECT_TRUE(srvc::service_list(version, false, "").empty());
}

TEST(ServiceTables, StateStatusAndStartType) {
  struct Case {
    DWORD current;
    int state, status;
  } cases[] = {{SERVICE_STOPPED, 0, 0},          {SERVICE_START_PENDING, 1, 5},
               {SERVICE_STOP_PENDING, 2, 6},     {SERVICE_RUNNING, 3, 0},
               {SERVICE_CONTINUE_PENDING, 4, 5}, {SERVICE_PAUSE_PENDING, 6, 6},
               {SERVICE_PAUSED, 6, 0},           {0, -1, 3},
               {99, -1, 3}};
  for (const Case& c : cases) {
    int state = 0, status = 0;
    srvc::state_and_status(c.current, 0, &state, &status);
    EXPECT_EQ(state, c.state) << c.current;
    EXPECT_EQ(status, c.status) << c.current;
    srvc::state_and_status(c.current, 1067, &state, &status);
    EXPECT_EQ(state, c.state) << c.current;
    EXPECT_EQ(status, 1) << c.current;
  }
  EXPECT_EQ(srvc::start_type_code(SERVICE_AUTO_START), 1);
  EXPECT_EQ(srvc::start_type_code(SERVICE_DEMAND_START), 2);
  EXPECT_EQ(srvc::start_type_code(SERVICE_DISABLED), 3);
  EXPECT_EQ(srvc::start_type_code(0), -1);
  EXPECT_EQ(srvc::start_type_code(1), -1);
}

TEST(ServiceTables, WarningsByNumber) {
  struct Case {
    long result;
    std::string open;
    const char* status;
    const char* config;
  } cases[] = {
      {5, "Access to service manager denied",
       "The handle does not have the SERVICE_QUERY_STATUS access right",
       "The handle does not have the SERVICE_QUERY_CONFIG access right"},
      {6, "Invalid handle opening service access", "Invalid handle querying service status",
       "Invalid handle querying service configuration"},
      {123, "Service <MSDTC> invalid", "", ""},
      {1060, "Service <MSDTC> does not exist", "", ""},
      {122, "", "",
       "The number of bytes required to get all the information is returned in the "
       "pcbBytesNeeded parameter"},
      {2, "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(srvc::open_warning(c.result, "MSDTC"), c.open) << c.result;
    EXPECT_STREQ(srvc::status_warning(c.result), c.status) << c.result;
    EXPECT_STREQ(srvc::config_warning(c.result), c.config) << c.result;
  }
}

class ServicesRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS, &manager), ERROR_SUCCESS);
  }
  void TearDown() override { CloseServiceHandle(manager); }

  HKEY entry(const std::string& name) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(win::kServicesKey) + "\\" + name).c_str(),
                            0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    return key;
  }
  // An entry with the start type; 0 leaves no "Start" value.
  void make(const std::string& name, DWORD start = SERVICE_AUTO_START,
            const std::string& image = "/opt/mssql/bin/sqlservr") {
    SC_HANDLE made = nullptr;
    ASSERT_EQ(CreateServiceA(manager, name.c_str(), nullptr, SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, start ? start : SERVICE_DEMAND_START,
                             SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
                             nullptr, nullptr, &made),
              ERROR_SUCCESS);
    CloseServiceHandle(made);
    if (start == 0) {
      HKEY key = entry(name);
      EXPECT_EQ(RegDeleteValueA(key, "Start"), ERROR_SUCCESS);
      RegCloseKey(key);
    }
  }
  void set_text(const std::string& name, const char* value, const std::string& text) {
    HKEY key = entry(name);
    RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
  }
  // Runs jsvsrvc with the settings and words; the rows ("->" lines) and the whole output.
  std::vector<std::string> run(const std::string& settings, const std::string& words, int* status,
                               std::string* out = nullptr) {
    std::string text = jmb_test::run_command(
        "env -u COLL_SERVERID -u JSV_NAMED_INSTANCE -u COLL_DBVERSION " + settings + " " +
            jmb_test::bin_path("jsvsrvc") + " " + words + " 2>&1",
        status);
    if (out) *out = text;
    std::vector<std::string> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("->", 0) == 0) rows.push_back(line);
    return rows;
  }
  SC_HANDLE manager = nullptr;
};


TEST_F(ServicesRun, ConfigQueryReadsTheEntryAndAsksForRoom) {
  make("CfgAuto");
  make("CfgAbsent", 0);
  make("CfgOff", SERVICE_DISABLED);
  struct Case {
    const char* name;
    DWORD start;
  } cases[] = {{"CfgAuto", 2}, {"CfgAbsent", 3}, {"cfgoff", 4}};
  for (const Case& c : cases) {
    SC_HANDLE s = nullptr;
    ASSERT_EQ(OpenServiceA(manager, c.name, SERVICE_QUERY_CONFIG, &s), ERROR_SUCCESS);
    alignas(QUERY_SERVICE_CONFIGA) unsigned char buffer[512];
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer);
    DWORD needed = 0;
    ASSERT_EQ(QueryServiceConfigA(s, config, sizeof buffer, &needed), ERROR_SUCCESS);
    EXPECT_EQ(config->dwStartType, c.start) << c.name;
    EXPECT_STREQ(config->lpBinaryPathName, "/opt/mssql/bin/sqlservr");
    EXPECT_STRCASEEQ(config->lpDisplayName, c.name);
    // One byte short of what it asked for: 122 and the same figure again.
    DWORD again = 0;
    EXPECT_EQ(QueryServiceConfigA(s, config, needed - 1, &again), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(again, needed);
    EXPECT_EQ(QueryServiceConfigA(s, nullptr, 0, &again), ERROR_INSUFFICIENT_BUFFER);
    CloseServiceHandle(s);
  }
}

TEST_F(ServicesRun, StatesOfHeldServicesAndStartTypes) {
  // Version 9, default instance: slots 1, 2 and 3 are played, the rest are missing.
  make("MSSQLServer", SERVICE_AUTO_START);
  make("SQLServerAgent", SERVICE_DEMAND_START);
  make("msftesql", SERVICE_DISABLED);
  make("MSSQLServerOLAPService", 0);
  jmb_test::ServicePeer running("MSSQLServer");
  jmb_test::ServicePeer paused("SQLServerAgent", false, SERVICE_PAUSED);
  jmb_test::ServicePeer pausing("msftesql", false, SERVICE_PAUSE_PENDING);
  ASSERT_TRUE(running.Ready() && paused.Ready() && pausing.Ready());
  int status = 0;
  std::string out;
  auto rows = run("", "-S srv -V 9", &status, &out);
  EXPECT_EQ(rows, (std::vector<std::string>{"->MSSQLServer\t3\t0\t1\t1",
                                            "->SQLServerAgent\t6\t0\t2\t2",
                                            "->msftesql\t6\t6\t3\t5",
                                            "->MSSQLServerOLAPService\t0\t0\t2\t4"}))
      << out;
  // The last slot (ReportServer), like the others, is not installed: that is an answer, and
  // the exit ends with 0, so that the collector takes the rows.
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("Service <ReportServer> does not exist"), std::string::npos) << out;
  make("ReportServer", SERVICE_DISABLED);
  rows = run("", "-S srv -V 9", &status);
  EXPECT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.back(), "->ReportServer\t0\t0\t3\t10");
  EXPECT_EQ(status, 0);
}

// Read from a pid namespace of its own (a container that shares the settings and the run
// directory with the host), services whose holders run on the host stand as they do there,
// although no process of that namespace has their pids.
TEST_F(ServicesRun, HeldServicesStandTheSameFromAPidNamespaceOfItsOwn) {
  if (geteuid() != 0 || system("unshare --pid --fork --mount-proc true 2>/dev/null") != 0)
    GTEST_SKIP() << "no pid namespace can be made here (unshare refused)";
  make("MSSQLServer", SERVICE_AUTO_START);
  make("SQLServerAgent", SERVICE_DEMAND_START);
  jmb_test::ServicePeer running("MSSQLServer");
  jmb_test::ServicePeer paused("SQLServerAgent", false, SERVICE_PAUSED);
  ASSERT_TRUE(running.Ready() && paused.Ready());
  // env runs the first word that is no setting as the program, the exit's path its argument.
  for (const char* launcher : {"", "/usr/bin/unshare --pid --fork --mount-proc --kill-child"}) {
    SCOPED_TRACE(launcher);
    int status = 0;
    std::string out;
    auto rows = run(launcher, "-S srv -V 9", &status, &out);
    EXPECT_EQ(rows, (std::vector<std::string>{"->MSSQLServer\t3\t0\t1\t1",
                                              "->SQLServerAgent\t6\t0\t2\t2"}))
        << out;
  }
}

// Run at every sample where most of the list is never installed: a service's warning goes to
// the collector's message file once until its answer changes, and once in each new file.
TEST_F(ServicesRun, WarningsSaidOncePerMessageFileUntilTheAnswerChanges) {
  make("MSSQLServer");
  make("SQLServerAgent");
  std::string dir = jmb_test::make_dir("srvc-answers");
  std::string settings =
      "COLL_OUT=" + dir + " COLL_HOSTNAME=H COLL_VERSION=JSV COLL_SERVERID=ANS";
  std::string messages = dir + "/H_SV_ANS_col.out";
  jmb_test::write_file(messages, "");
  struct Step {
    const char* what;
    const char* install;  // a service made before the run
    bool new_file;        // the message file wrapped before the run
    int missing, again, rows;
  } steps[] = {
      {"the first run says every missing service", nullptr, false, 8, 0, 2},
      {"the next says none", nullptr, false, 0, 0, 2},
      {"a service installed since says it answers again", "SQLBrowser", false, 0, 1, 3},
      {"a new message file hears them again", nullptr, true, 7, 0, 3},
  };
  for (const Step& s : steps) {
    if (s.install) make(s.install);
    if (s.new_file) {
      // Moved aside as the collector's wrap does; a new file of the same name follows.
      ASSERT_EQ(rename(messages.c_str(), (messages + ".1").c_str()), 0);
      jmb_test::write_file(messages, "");
    }
    int status = 0;
    std::string out;
    auto rows = run(settings, "-S srv -V 9", &status, &out);
    EXPECT_EQ(jmb_test::count_of(out, "does not exist"), s.missing) << s.what << "\n" << out;
    EXPECT_EQ(jmb_test::count_of(out, "Service <SQLBrowser> is readable again"), s.again)
        << s.what << "\n" << out;
    EXPECT_EQ(rows.size(), static_cast<size_t>(s.rows)) << s.what << "\n" << out;
    EXPECT_EQ(status, 0) << s.what;
  }
}

TEST_F(ServicesRun, ForeignServiceByProcessNameAndNamedInstance) {
  make("MSSQL$PROD", SERVICE_AUTO_START, "/bin/sleep");
  set_text("MSSQL$PROD", "ProcessName", "sleep");
  make("SQLAgent$PROD", SERVICE_DEMAND_START);
  pid_t child = -1;
  char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
  ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ), 0);
  int status = 0;
  // The instance id comes from the settings, not from -S; the setting decides over -N.
  auto rows = run("COLL_SERVERID=PROD JSV_NAMED_INSTANCE=1", "-S other -V 8 -N 0", &status);
  EXPECT_EQ(rows, (std::vector<std::string>{"->MSSQL$PROD\t3\t0\t1\t1", "->SQLAgent$PROD\t0\t0\t2\t2"}));
  EXPECT_EQ(status, 0);
  rows = run("COLL_SERVERID=PROD JSV_NAMED_INSTANCE=", "-S other -V 8 -N 1", &status);
  EXPECT_EQ(rows.size(), 2u);
  rows = run("COLL_SERVERID=PROD JSV_NAMED_INSTANCE=0", "-S other -V 8 -N 1", &status);
  EXPECT_TRUE(rows.empty());  // default names, none installed
  EXPECT_EQ(status, 0);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// A service found by its process name is a process of that name only where it runs the
// entry's program (ImagePath) as the entry's account (ObjectName): a same-named process of
// another path or another user does not make a stopped server read as running.
TEST_F(ServicesRun, AProcessOfTheNameIsTheServiceOnlyWithItsProgramAndAccount) {
  const std::string dir = jmb_test::make_dir("foreign");
  const std::string name = "sqsv" + std::to_string(getpid() % 100000);
  for (const char* place : {"/real", "/other"}) {
    ASSERT_EQ(mkdir((dir + place).c_str(), 0755), 0);
    ASSERT_EQ(system(("cp /bin/sleep " + dir + place + "/" + name).c_str()), 0);
  }
  const std::string program = dir + "/real/" + name;
  const std::string me = getpwuid(geteuid())->pw_name;
  const std::string other = geteuid() == 0 ? "nobody" : "root";
  make("MSSQLServer", SERVICE_AUTO_START);
  make("SQLServerAgent", SERVICE_DEMAND_START);
  set_text("MSSQLServer", "ProcessName", name);
  const struct {
    const char* what;
    const char* started;  // where the running copy lies
    std::string image, account;
    int state;
  } cases[] = {
      {"its program as its account", "/real", program, me, 3},
      {"its program, no account named", "/real", program, "", 3},
      {"the same name from another path", "/other", program, me, 0},
      {"the same name as another user", "/real", program, other, 0},
      {"an account this machine does not know", "/real", program, "no_such_account_x", 0},
      {"no program named: the name alone", "/other", "", "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_text("MSSQLServer", "ImagePath", c.image);
    set_text("MSSQLServer", "ObjectName", c.account);
    std::string path = dir + c.started + "/" + name;
    char* argv[] = {path.data(), const_cast<char*>("60"), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ), 0);
    for (int i = 0; i < 600 && !win::process_alive(static_cast<DWORD>(child), name); ++i)
      usleep(50000);
    int status = 0;
    std::string out;
    auto rows = run("", "-S srv -V 7", &status, &out);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(rows.size(), 2u) << out;
    EXPECT_EQ(rows[0], "->MSSQLServer\t" + std::to_string(c.state) + "\t0\t1\t1") << out;
  }
}

TEST_F(ServicesRun, VersionsAndMissingValues) {
  make("MSSQLServer", SERVICE_AUTO_START);
  make("SQLServerAgent", SERVICE_AUTO_START);
  int status = 0;
  std::string out;
  EXPECT_EQ(run("", "-S srv -V 7", &status).size(), 2u);
  EXPECT_EQ(status, 0);
  // The version falls back to the settings.
  EXPECT_EQ(run("COLL_DBVERSION=7", "-S srv", &status).size(), 2u);
  for (const char* version : {"11", "14", "abc"}) {
    EXPECT_TRUE(run("", std::string("-S srv -V ") + version, &status, &out).empty());
    EXPECT_EQ(status, 4) << version;
    EXPECT_EQ(out.size() - out.rfind("Invalid MSSQL server version!"),
              std::string("Invalid MSSQL server version!").size())
        << out;
  }
  run("", "-V 9", &status, &out);
  EXPECT_EQ(status, 4);
  EXPECT_NE(out.find("servername not supplied!"), std::string::npos) << out;
  run("", "-S srv", &status, &out);
  EXPECT_EQ(status, 4);
  EXPECT_NE(out.find("MSSQL version not supplied!"), std::string::npos) << out;
  // An over-long server name is refused and read as not given.
  EXPECT_TRUE(run("", "-S " + std::string(64, 's') + " -V 7", &status, &out).empty());
  EXPECT_EQ(status, 4);
  EXPECT_NE(out.find("servername not supplied!"), std::string::npos) << out;
  EXPECT_EQ(run("", "-S " + std::string(63, 's') + " -V 7", &status).size(), 2u);
  run("", "-h", &status, &out);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.rfind("Usage: jsvsrvc -S <server name>", 0), 0u) << out;
}

// Rows that cannot be written (a full disk: /dev/full refuses every write) are no answer: the
// exit ends with 4 and says so on standard error, as every exit of the shared frame does.
TEST_F(ServicesRun, RowsThatCannotBeWrittenAreAFailure) {
  make("MSSQLServer", SERVICE_AUTO_START);
  make("SQLServerAgent", SERVICE_AUTO_START);
  int status = 0;
  std::string err = jmb_test::run_command(
      "env -u COLL_SERVERID -u JSV_NAMED_INSTANCE -u COLL_DBVERSION " +
          jmb_test::bin_path("jsvsrvc") + " -S srv -V 7 2>&1 >/dev/full",
      &status);
  EXPECT_EQ(status, 4);
  EXPECT_NE(err.find("not written whole: No space left on device"), std::string::npos) << err;
}

// A service that is there but cannot be read ends the exit with 4, wherever it stands in the
// list: its missing row would read as a service that is not installed.
TEST_F(ServicesRun, OverlongImagePathGivesTheRoomWarningAndNoRow) {
  make("MSSQLServer", SERVICE_AUTO_START);
  make("SQLServerAgent", SERVICE_AUTO_START, std::string(5000, 'x'));
  int status = 0;
  std::string out;
  auto rows = run("", "-S srv -V 7", &status, &out);
  EXPECT_EQ(rows, (std::vector<std::string>{"->MSSQLServer\t0\t0\t1\t1"}));
  EXPECT_EQ(status, 4);
  EXPECT_NE(out.find("The number of bytes required to get all the information"), std::string::npos)
      << out;
  set_text("MSSQLServer", "ImagePath", std::string(5000, 'x'));
  set_text("SQLServerAgent", "ImagePath", "/opt/mssql/bin/sqlservr");
  rows = run("", "-S srv -V 7", &status, &out);
  EXPECT_EQ(rows, (std::vector<std::string>{"->SQLServerAgent\t0\t0\t1\t2"}));
  EXPECT_EQ(status, 4) << "the first slot could not be read";
}

// A settings store that the account cannot read: every service is refused with 5, no row.
TEST(ServicesAsAnotherUser, StoreThatCannotBeReadGivesAccessDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the program as user nobody, which needs root";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as user nobody";
  char dir_template[] = "/tmp/jsvsrvc_nobody.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  // The store is root's alone; the run directory is open, so that the warnings are written.
  std::string settings = "env JMB_REGISTRY_ROOT=" + dir + "/registry JMB_RUN_DIR=" + dir + "/run ";
  jmb_test::run_command("chmod 755 " + dir + " && mkdir -m 700 " + dir + "/registry && mkdir -m 777 " +
                        dir + "/run");
  int status = 0;
  for (const char* name : {"MSSQLServer", "SQLServerAgent"})
    jmb_test::run_command(settings + jmb_test::bin_path("jmbreg") +
                              " set 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + name +
                              "' Start REG_DWORD 2",
                          &status);
  jmb_test::ProgramsForAnotherAccount programs({"jsvsrvc"});
  ASSERT_EQ(programs.error(), "");
  std::string program = programs.path("jsvsrvc") + " -S srv -V 7 2>&1";
  std::string as_root = jmb_test::run_command(settings + program, &status);
  EXPECT_EQ(status, 0) << as_root;
  std::string out = jmb_test::run_command(
      settings + "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " + program, &status);
  jmb_test::run_command("rm -rf " + dir);
  EXPECT_EQ(status, 4) << out;
  EXPECT_EQ(out.find("->"), std::string::npos) << out;
  size_t first = out.find("Service name Access to service manager denied");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("Service name Access to service manager denied", first + 1), std::string::npos)
      << out;
}

}  // namespace
