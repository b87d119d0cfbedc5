// The installer tool stand-in as a whole program on a private store: an instance made from
// the ini file that the writers generate reads back as it was written, making it again
// changes nothing, and removing it stops its running service and removes its key and
// services; refused names and bad ini files change nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "discovery_fixture.h"
#include "jmbixdcl.h"
#include "scratch.h"
#include "service_peer.h"
#include "services.h"

namespace {

constexpr char kEnvironment[] = "HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\SQL1\\Environment";
constexpr char kServices[] = "HKLM\\SYSTEM\\CurrentControlSet\\Services";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome run(const std::string& program, const std::string& args) {
  static int count = 0;
  std::string err_file = jmb_test::scratch_dir() + "/stderr" + std::to_string(++count);
  Outcome r;
  r.out = jmb_test::run_command(
      "'" + jmb_test::bin_path(program) + "' " + args + " 2>'" + err_file + "'", &r.status);
  r.err = jmb_test::read_file(err_file);
  return r;
}

std::string get(const std::string& key, const std::string& name) {
  Outcome r = run("jmbreg", "get '" + key + "' '" + name + "'");
  return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "<missing: " + r.err + ">";
}

// Everything the tool may change, as jmbreg exports it.
std::string store_state() {
  return run("jmbreg", "--show-secrets export 'HKLM\\SOFTWARE\\Ostrel'").out +
         run("jmbreg", "--show-secrets export 'HKLM\\SYSTEM'").out;
}

std::string short_host_name() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  std::string name = host;
  return name.substr(0, name.find('.'));
}

class Jstconfg : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_test::fresh_store();
    static int count = 0;
    base = jmb_test::make_dir("inst.d" + std::to_string(++count));
    etc = jmb_test::make_dir("inst.d" + std::to_string(count) + "/etc");
    setenv("ETCPATH", etc.c_str(), 1);
    setenv("LOGPATH", (base + "/logs").c_str(), 1);
    setenv("BINPATH", (base + "/bin").c_str(), 1);
    unsetenv("COMPUTERNAME");
    unsetenv("PROTOCOL");
    unsetenv("PORTNUMBER");
    install_paths() = InstallPaths{};
    jmb_test::write_file(etc + "/jsvrza.ini",
                         "[Local Settings]\r\nCOLL_NUMOUTBAK=3\r\nAVIX_HIST_DIR=x\r\n");
    written.SetDbType(DB_TYPE_MSSQL);
    written.SetServerName("SQL1");
    written.SetLogin("sa");
    written.SetPassword("{AES256:keyfile:a}default:p@ss@word=");
    written.SetErrorlogName("C:\\MSSQL\\LOG\\ERRORLOG");
    written.SetServerVersion("15.0.2000");
    written.SetHomeDir("C:\\MSSQL\\SQL1");
    written.SetClusterServer("HOSTA");
    written.SetTcpPort("1433");
    written.SetLongLiveConnect("true");
    written.SetWinAuthentication("false");
    written.SetIncludeDbnames(",master");
    written.SetTbldDailyFrequency(1);
    written.SetErrorlogMaxEventRow(40);
    written.SetServiceNumber(0);
  }

  // The writers make SQL1's files with service number 0 and the include file.
  void generate() {
    DbConfigList list;
    list.SetConsoleEcho(0);
    list.SetEtcPath("ETCPATH");
    list.SetLogPath("LOGPATH");
    list.SetBinPath("BINPATH");
    DbConfig* config = list.GetConfigAt(list.AddConfig(std::make_unique<DbConfig>(written), 3), 3);
    ASSERT_EQ(list.Generate_Files(DB_TYPE_MSSQL, config, 0), 0);
    ASSERT_EQ(list.Generate_IniIncFile(DB_TYPE_MSSQL), 0);
  }

  Outcome create() { return run("jstconfg", "'-ciJSV~" + etc + "/JSVRZA_SQL1.ini~SQL1'"); }

  std::string base;
  std::string etc;
  DbConfig written;
};

TEST_F(Jstconfg, MakesTheInstanceThatReadsBackAsWritten) {
  generate();
  Outcome made = create();
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string bin = base + "/bin";
  EXPECT_EQ(made.out, "Service JSVAGENT0 made: " + bin + "/jsvagent -Hkey \"JSV\\610\\SQL1\"\n" +
                          "Service JSVCOLL0 made: " + bin + "/jsvcoll -Hkey \"JSV\\610\\SQL1\"\n");
  EXPECT_NE(made.err.find("JCM_FAMILIES: @Protocol@ has no value; kept as written"),
            std::string::npos)
      << made.err;
  EXPECT_EQ(made.err.find("ss@"), std::string::npos) << "a password is never searched or shown";

  EXPECT_EQ(get(kEnvironment, "COLL_SERVERID"), "SQL1");
  EXPECT_EQ(get(kEnvironment, "COLL_HOSTNAME"), short_host_name());
  EXPECT_EQ(get(kEnvironment, "COLL_PORT"), "1433");
  EXPECT_EQ(get(kEnvironment, "AVIX_HIST_DIR"), base + "/logs/History/JSV/SQL1");
  EXPECT_EQ(get(kEnvironment, "COLL_CTL_HOME"), etc);
  EXPECT_EQ(get(kEnvironment, "JCM_FAMILIES"), "@Protocol@");
  EXPECT_EQ(get(kEnvironment, "COLL_PASSWORD"), "{AES256:keyfile:a}default:p@ss@word=");
  EXPECT_EQ(get(kEnvironment, "COLL_NUMOUTBAK"), "3") << "the merged settings file";
  EXPECT_EQ(get(kEnvironment, "COLL_DBHOME"), "C:\\MSSQL\\SQL1") << "a text of the server";
  EXPECT_EQ(get("HKLM\\SOFTWARE\\Ostrel\\JUT_ENVPATH", "jsvagent"), etc + "/jsvenv");
  EXPECT_EQ(get(std::string(kServices) + "\\JSVAGENT0", "ImagePath"),
            bin + "/jsvagent -Hkey \"JSV\\610\\SQL1\"");
  EXPECT_EQ(get(std::string(kServices) + "\\JSVCOLL0", "ImagePath"),
            bin + "/jsvcoll -Hkey \"JSV\\610\\SQL1\"");
  EXPECT_EQ(get(std::string(kServices) + "\\JSVCOLL0", "DisplayName"),
            "Monitoring Agent for Microsoft SQL Server - Collector SQL1");
  EXPECT_EQ(get(std::string(kServices) + "\\JSVCOLL0", "Start"), "2");

  DbConfigList list;
  list.SetConsoleEcho(0);
  list.SetEtcPath("ETCPATH");
  list.ScanPreConfig(DB_TYPE_MSSQL);
  ASSERT_EQ(list.GetConfigCount(DB_TYPE_MSSQL), 1);
  const DbConfig& read = *list.GetConfigAt(0, DB_TYPE_MSSQL);
  EXPECT_TRUE(read == written);
  EXPECT_EQ(read.GetServiceNumber(), 0);
  EXPECT_EQ(read.GetConfigState(), CONFIG_EXISTING);
  for (size_t i = 0; i < DbConfig::kTextFieldCount; ++i) {
    const auto& f = DbConfig::kTextFields[i];
    if (std::string(f.name) == "config_file_name" || std::string(f.name) == "ocs_dir" ||
        std::string(f.name) == "tns_admin")
      continue;  // not written for SQL Server
    EXPECT_EQ((read.*f.get)(), (written.*f.get)()) << f.name;
  }
  EXPECT_EQ(read.GetTbldDailyFrequency(), 1);
  EXPECT_EQ(read.GetErrorlogMaxEventRow(), 40);

  // Made again: the same store.
  const std::string before = store_state();
  Outcome again = create();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("Service JSVAGENT0 rewritten"), std::string::npos);
  EXPECT_EQ(store_state(), before);
}

TEST_F(Jstconfg, OverridesWinAndPlaceholdersTakeTheirValues) {
  generate();
  const std::string ini = etc + "/JSVRZA_SQL1.ini";
  std::string text = jmb_test::read_file(ini);
  jmb_test::write_file(
      ini, text + "[Override Local Settings]\nCOLL_NUMOUTBAK = 9\nX_PORT=@PortNumber@\n");
  setenv("PROTOCOL", "ip.pipe", 1);
  setenv("COMPUTERNAME", "HOSTB", 1);
  Outcome made = create();
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(get(kEnvironment, "COLL_NUMOUTBAK"), "9");
  EXPECT_EQ(get(kEnvironment, "X_PORT"), "1999");
  EXPECT_EQ(get(kEnvironment, "JCM_FAMILIES"), "ip.pipe");
  EXPECT_EQ(get(kEnvironment, "COLL_HOSTNAME"), "HOSTB");
  EXPECT_EQ(get(kEnvironment, "JHT_SERVICEPOINT"), "HOSTB_SV_SQL1");
}

// What a user typed reaches the store as written: its blanks kept, and a word between two "@"
// in it is no placeholder. Placeholders are resolved where the generation writes them alone.
TEST_F(Jstconfg, ValuesAreStoredAsWrittenAndOnlyGeneratedPlaceholdersAreResolved) {
  const std::string name = "A@ETCPATH@B";
  written.SetServerName(name.c_str());
  written.SetLogin(" a%PATH%b\"c & echo hi ");
  written.SetExtendedParms("@ETCPATH@;x");
  written.SetIncludeDbnames("  ,master  ");
  setenv("COMPUTERNAME", "HOSTB", 1);
  generate();
  Outcome made = run("jstconfg", "'-ciJSV~" + etc + "/JSVRZA_" + name + ".ini~" + name + "'");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string env = "HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\" + name + "\\Environment";
  const struct {
    const char* value;
    std::string stored;
  } cases[] = {
      {"COLL_LOGON", " a%PATH%b\"c & echo hi "},
      {"COLL_DISABLE_CURSORS", "@ETCPATH@;x"},
      {"COLL_INCLUDE_DBNAMES", "  ,master  "},
      {"COLL_SERVERID", name},
      {"JHT_SERVICEPOINT", "HOSTB_SV_" + name},
      {"EVX_SERVICE_INTERFACE_NAME", "HOSTB_SV_" + name},
      {"AVIX_HIST_DIR", base + "/logs/History/JSV/" + name},
      {"COLL_CTL_HOME", etc},
      {"COLL_BINPATH", base + "/bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(env, c.value), c.stored) << c.value;
  EXPECT_EQ(get(std::string(kServices) + "\\JSVAGENT0", "DisplayName"),
            "Monitoring Agent for Microsoft SQL Server - " + name);
  EXPECT_EQ(made.err.find("ETCPATH@ has no value"), std::string::npos) << made.err;
}

TEST_F(Jstconfg, RemovesTheInstanceStoppingItsRunningService) {
  generate();
  ASSERT_EQ(create().status, 0);
  jmb_test::ServicePeer agent("JSVAGENT0");
  ASSERT_TRUE(agent.Ready());
  Outcome removed = run("jstconfg", "-uiJSVSQL1");
  EXPECT_EQ(removed.status, 0) << removed.err;
  int signal = 0;
  EXPECT_TRUE(agent.Ended(30000, &signal));
  EXPECT_EQ(signal, SIGTERM);
  EXPECT_NE(removed.out.find("[DBG] Deleting instance [Software\\Ostrel\\JSV\\610\\SQL1]"),
            std::string::npos);
  EXPECT_EQ(run("jmbreg", "list 'HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\SQL1'").status, 1);
  EXPECT_EQ(run("jmbreg", "list 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\JSVAGENT0'").status, 1);
  EXPECT_EQ(run("jmbreg", "list 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\JSVCOLL0'").status, 1);
  // Nothing left: done all the same.
  Outcome again = run("jstconfg", "-uiJSVSQL1");
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("nothing to remove"), std::string::npos);
}

TEST_F(Jstconfg, RefusedCommandsChangeNothing) {
  generate();
  ASSERT_EQ(create().status, 0);
  const std::string before = store_state();
  const std::string ini = etc + "/JSVRZA_SQL1.ini";
  jmb_test::write_file(etc + "/noidentity.ini", "[Local Settings]\nA=1\n");
  jmb_test::write_file(etc + "/other.ini", "[Identity]\nOsrProd=JNC\nOsrVers=610\nOsrTask=SQL2\n");
  jmb_test::write_file(etc + "/badtask.ini", "[Identity]\nOsrProd=JSV\nOsrVers=610\nOsrTask=..\n");
  jmb_test::write_file(etc + "/noservice.ini",
                       "[Identity]\nOsrProd=JSV\nOsrVers=610\nOsrTask=SQL1\n[Services]\nAdd=X\n");
  // An ini name that is a FIFO nobody writes to is no ini file, said at once.
  jmb_test::IdleFifo fifo(etc + "/fifo.ini");
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"'-uiJSV../x'", 1},
      {"-uiJSV", 1},
      {"-uiJSV..", 1},
      {"'-uiJSVa~b'", 1},
      {"'-uiJSVSQL1\\x'", 1},
      {"\"$(printf '%s\\001' -uiJSVSQL)\"", 1},
      {"-giJSVSQL1", 1},
      {"-piJSVSQL1", 1},
      {"-uiXYZSQL1", 1},
      {"", 1},
      {"'-ciJSV~" + ini + "'", 1},
      {"'-ciJSV~" + ini + "~SQL2'", 1},
      {"'-ciJSV~" + etc + "/other.ini~SQL2'", 1},
      {"'-ciJSV~" + etc + "/badtask.ini~X'", 1},
      {"'-ciJSV~" + etc + "/missing.ini~SQL1'", 2},
      {"'-ciJSV~" + etc + "/noidentity.ini~SQL1'", 2},
      {"'-ciJSV~" + etc + "/noservice.ini~SQL1'", 2},
      {"'-ciJSV~" + fifo.path() + "~SQL1'", 2},
  };
  for (const auto& c : cases) {
    Outcome r = run("jstconfg", c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err, "") << c.args;
  }
  EXPECT_EQ(store_state(), before);
  EXPECT_NE(run("jstconfg", "-giJSVSQL1").err.find("not supported"), std::string::npos);
  EXPECT_FALSE(fifo.Released()) << "the ini's FIFO was opened and waited on";
}

TEST_F(Jstconfg, AStoreThatCannotBeOpenedIsAFailure) {
  generate();
  const std::string file = jmb_test::scratch_dir() + "/plainfile";
  jmb_test::write_file(file, "x");
  setenv("JMB_REGISTRY_ROOT", (file + "/registry").c_str(), 1);
  EXPECT_EQ(create().status, 3);
  EXPECT_EQ(run("jstconfg", "-uiJSVSQL1").status, 3);
}

}  // namespace
