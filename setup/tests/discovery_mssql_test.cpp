// SQL Server discovery on imported registry keys: which instances are listed with what, and
// the discovery log's lines and its one deletion per load.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "discovery_fixture.h"
#include "jmbdisc.h"
#include "scratch.h"

namespace {

using disc_test::key;

constexpr char kSqlRoot[] = "Software\\Microsoft\\Microsoft SQL Server\\";

// One instance's keys. The Setup, port, version and Parameters keys can be left out, and a
// value left out of its key.
struct SqlInstance {
  std::string name;  // the value name under Instance Names\SQL
  std::string id;    // its data: the name of the instance's own key
  std::string version;
  std::optional<std::string> port = "1433";
  std::optional<std::string> home = "C:\\SQL\\HOME";
  std::optional<std::string> cluster = std::nullopt;  // a Cluster key with this ClusterName
  bool cluster_key = false;                           // a Cluster key even without ClusterName
  bool setup = true;
  bool ipall = true;
  bool version_key = true;
  bool params = true;
  bool keys = true;  // the instance's keys at all
};

std::string without_blanks(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string instance_keys(const SqlInstance& i) {
  if (!i.keys) return "";
  // The instance's own key is named by the id without its blanks.
  const std::string id = without_blanks(i.id);
  const std::string base = kSqlRoot + id;
  std::string out;
  if (i.cluster)
    out += key(base + "\\Cluster", {{"ClusterName", *i.cluster}});
  else if (i.cluster_key)
    out += key(base + "\\Cluster", {{"Other", "x"}});
  if (i.setup)
    out += i.home ? key(base + "\\Setup", {{"Edition", "Standard"}, {"SQLPath", *i.home}})
                  : key(base + "\\Setup", {{"Edition", "Standard"}});
  if (i.ipall)
    out += i.port ? key(base + "\\MSSQLServer\\SuperSocketNetLib\\TCP\\IPALL",
                        {{"TcpDynamicPorts", ""}, {"TcpPort", *i.port}})
                  : key(base + "\\MSSQLServer\\SuperSocketNetLib\\TCP\\IPALL");
  if (i.version_key)
    out += key(base + "\\MSSQLServer\\CurrentVersion", {{"CurrentVersion", i.version}});
  if (i.params)
    out += key(base + "\\MSSQLServer\\Parameters", {{"SQLArg0", "  -dC:\\DATA\\master.mdf "},
                                                    {"SQLArg1", "-eC:\\LOG\\ERRORLOG"},
                                                    {"SQLArg2", "-lC:\\DATA\\mastlog.ldf"}});
  return out;
}

// A machine with the 32-bit branch, both version roots and the instances in this order.
std::string machine(const std::vector<SqlInstance>& instances, bool wow64 = true) {
  std::string out = wow64 ? key("Software\\Wow6432Node") : "";
  out += key(std::string(kSqlRoot) + "100") + key(std::string(kSqlRoot) + "90");
  std::string names = "[HKEY_LOCAL_MACHINE\\" + std::string(kSqlRoot) + "Instance Names\\SQL]\n";
  for (const SqlInstance& i : instances)
    names += disc_test::q(i.name) + "=REG_SZ:" + disc_test::q(i.id) + "\n";
  out += names;
  for (const SqlInstance& i : instances) out += instance_keys(i);
  return out;
}

std::string describe(const DbServer& s) {
  const auto& sql = static_cast<const DbServerSql&>(s);
  return s.GetServerName() + " cluster=" + s.GetClusterServer() + " home=" + s.GetHomeDir() +
         " version=" + s.GetServerVersion() + " port=" + s.GetTcpPort() +
         " service=" + s.GetServiceName() + " master=" + sql.GetMasterFile() +
         " errorlog=" + s.GetErrorlogName();
}

std::vector<std::string> discovered(const std::string& keys) {
  disc_test::fresh_store();
  disc_test::import_keys(keys);
  DbServerList list("");
  DiscoverSqlServers(list);
  std::vector<std::string> found;
  for (int i = 0; i < list.GetServerCount(DB_TYPE_MSSQL); ++i)
    found.push_back(describe(*list.GetServerAt(i, DB_TYPE_MSSQL)));
  return found;
}

// The instance's description with the fields that a case changes.
std::string full(const std::string& name, const std::string& cluster, const std::string& version,
                 const std::string& port = "1433", const std::string& home = "C:\\SQL\\HOME") {
  return name + " cluster=" + cluster + " home=" + home + " version=" + version + " port=" + port +
         " service=MSSQLServer master=C:\\DATA\\master.mdf errorlog=C:\\LOG\\ERRORLOG";
}

class SqlDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("COMPUTERNAME", "HOSTA", 1);
    unsetenv("OSTREL_HOME");
    setup_detail::reset_config_log();
  }
};

TEST_F(SqlDiscovery, InstancesAsTheKeysDescribeThem) {
  const std::string long_home = "C:\\" + std::string(300, 'h');
  const struct {
    const char* what;
    std::vector<SqlInstance> instances;
    std::vector<std::string> expected;
  } cases[] = {
      {"a default instance without Cluster key is named after the computer",
       {{.name = "MSSQLSERVER", .id = "MSSQL10.MSSQLSERVER", .version = "10.0.1600.22"}},
       {full("HOSTA", "HOSTA", "10.0.1600.22")}},
      {"a clustered default instance is named after its cluster",
       {{.name = "MSSQLSERVER",
         .id = "MSSQL10.MSSQLSERVER",
         .version = "10.0.1600.22",
         .cluster = "VCLUSTER"}},
       {full("VCLUSTER", "VCLUSTER", "10.0.1600.22")}},
      {"a Cluster key without ClusterName leaves the cluster name empty",
       {{.name = "INST1", .id = "MSSQL10.INST1", .version = "10.0.1600.22", .cluster_key = true}},
       {full("INST1", "", "10.0.1600.22")}},
      {"a named instance keeps its name, and the computer is its cluster name",
       {{.name = " INST1\t", .id = " MSSQL10.INST1 ", .version = "10.0.1600.22"}},
       {full("INST1", "HOSTA", "10.0.1600.22")}},
      {"an empty TcpPort gives 0, a list its first port, a missing IPALL key no server",
       {{.name = "A", .id = "MSSQL10.A", .version = "10.0.1", .port = ""},
        {.name = "B", .id = "MSSQL10.B", .version = "10.0.1", .port = "1433,1434"},
        {.name = "C", .id = "MSSQL10.C", .version = "10.0.1", .port = std::nullopt},
        {.name = "D", .id = "MSSQL10.D", .version = "10.0.1", .ipall = false}},
       {full("A", "HOSTA", "10.0.1", "0"), full("B", "HOSTA", "10.0.1", "1433"),
        full("C", "HOSTA", "10.0.1", "0")}},
      {"2012 is listed by neither routine, 2008 R2 by the 2008 routine, 10 without a dot by "
       "none",
       {{.name = "NEW", .id = "MSSQL11.NEW", .version = "11.0.2100.60"},
        {.name = "R2", .id = "MSSQL10_50.R2", .version = "10.50.1600.1"},
        {.name = "NODOT", .id = "MSSQL10.NODOT", .version = "10"}},
       {full("R2", "HOSTA", "10.50.1600.1")}},
      {"with 2005 and 2008 each instance is listed once, the 2008 ones first",
       {{.name = "OLD", .id = "MSSQL.1", .version = "9.00.1399.06"},
        {.name = "NEW", .id = "MSSQL10.NEW", .version = "10.0.1600.22"}},
       {full("NEW", "HOSTA", "10.0.1600.22"), full("OLD", "HOSTA", "9.00.1399.06")}},
      {"a second instance without SQLPath has an empty home, not the first's",
       {{.name = "A", .id = "MSSQL10.A", .version = "10.0.1", .home = "C:\\A"},
        {.name = "B", .id = "MSSQL10.B", .version = "10.0.1", .home = std::nullopt}},
       {full("A", "HOSTA", "10.0.1", "1433", "C:\\A"), full("B", "HOSTA", "10.0.1", "1433", "")}},
      {"an instance without Setup, CurrentVersion or Parameters key is skipped",
       {{.name = "S", .id = "MSSQL10.S", .version = "10.0.1", .setup = false},
        {.name = "V", .id = "MSSQL10.V", .version = "10.0.1", .version_key = false},
        {.name = "P", .id = "MSSQL10.P", .version = "10.0.1", .params = false},
        {.name = "OK", .id = "MSSQL10.OK", .version = "10.0.1"}},
       {full("OK", "HOSTA", "10.0.1")}},
      {"2008 reads a SQLPath of 300 characters; for 2005 it ends the scan",
       {{.name = "NEW", .id = "MSSQL10.NEW", .version = "10.0.1", .home = long_home},
        {.name = "OLD", .id = "MSSQL.1", .version = "9.00.1", .home = long_home}},
       {full("NEW", "HOSTA", "10.0.1", "1433", long_home),
        full("OLD", "HOSTA", "9.00.1", "1433", "")}},
  };
  for (const auto& c : cases) EXPECT_EQ(discovered(machine(c.instances)), c.expected) << c.what;
}

TEST_F(SqlDiscovery, WithoutTheWow64BranchNothingIsFound) {
  SqlInstance inst{.name = "INST1", .id = "MSSQL10.INST1", .version = "10.0.1"};
  EXPECT_TRUE(discovered(machine({inst}, false)).empty());
  DbServerList list("");
  list.Set64BitWindows(true);
  DiscoverSqlServers(list);
  EXPECT_FALSE(list.Is64BitWindows());
}

TEST_F(SqlDiscovery, AValueOfTwoHundredFiftySixCharactersEndsTheScanOfInstanceNames) {
  std::string keys =
      machine({{.name = "A", .id = "MSSQL10.A", .version = "10.0.1"},
               {.name = "B", .id = std::string(256, 'x'), .version = "10.0.1", .keys = false},
               {.name = "C", .id = "MSSQL10.C", .version = "10.0.1"}});
  EXPECT_EQ(discovered(keys), std::vector<std::string>{full("A", "HOSTA", "10.0.1")});
  // 255 characters still fit.
  keys = machine({{.name = "A", .id = "MSSQL10.A", .version = "10.0.1"},
                  {.name = "B", .id = std::string(255, 'x'), .version = "10.0.1"}});
  EXPECT_EQ(discovered(keys).size(), 2u);
}

TEST_F(SqlDiscovery, FiftyInstancesAreTakenAndNoMore) {
  std::vector<SqlInstance> instances;
  for (int i = 0; i < 51; ++i)
    instances.push_back({.name = "I" + std::to_string(i),
                         .id = "MSSQL10.I" + std::to_string(i),
                         .version = "10.0.1"});
  auto found = discovered(machine(instances));
  ASSERT_EQ(found.size(), 50u);
  EXPECT_EQ(found.back(), full("I49", "HOSTA", "10.0.1"));
}

TEST(MajorVersion, DigitsBeforeTheFirstDot) {
  const struct {
    const char* text;
    int major;
    bool expected;
  } cases[] = {{"10.50.1600.1", 10, true}, {"9.00.1399.06", 9, true}, {"9.00", 10, false},
               {"10", 10, false},          {"10", 0, true},           {"", 0, true},
               {"x.1", 0, true},           {"011.0", 11, true}};
  for (const auto& c : cases)
    EXPECT_EQ(is_major_version(c.text, c.major), c.expected) << c.text << " " << c.major;
}

// The discovery log: its lines, and its deletion once per load.
class DiscoveryLog : public SqlDiscovery {
 protected:
  void SetUp() override {
    SqlDiscovery::SetUp();
    static int count = 0;
    const std::string name = "ostrel" + std::to_string(++count);
    home = jmb_test::make_dir(name);
    jmb_test::make_dir(name + "/RUNHUB6_x64/logs");
    log_path = home + "/RUNHUB6_x64/logs/SV_LocalConfig.log";
    setenv("OSTREL_HOME", home.c_str(), 1);
  }
  void TearDown() override { unsetenv("OSTREL_HOME"); }
  std::string home;
  std::string log_path;
};

TEST_F(DiscoveryLog, TheLinesOfBothRoutines) {
  disc_test::fresh_store();
  disc_test::import_keys(
      machine({{.name = "NEW", .id = "MSSQL10.NEW", .version = "10.0.1", .cluster = "VC"},
               {.name = "OLD", .id = "MSSQL.1", .version = "9.00.1"},
               {.name = "NOPORT", .id = "MSSQL.2", .version = "9.00.1", .ipall = false}}));
  DbServerList list("");
  DiscoverSqlServers(list);
  const std::string expected =
      "Windows is 64-bit \n"
      "\n Checking SQL instances for 64 bit\n \n"
      "SQL Server 2008 Reg key found. hkey_options:256 \n"
      " Cluster Server is 'VC' \n \n"
      "SQL server 2008 Instance 'NEW' is found \n \n"
      "Reg Key for Setup NOT Found \n"
      "SQL Server 2005 key found. hkey_options:256 \n"
      "Obtaining SQL Server 2005 instance home directory... \n"
      "SQL Server 'NEW'; Home Directory: 'C:\\SQL\\HOME' \n"
      "Locating Server 'NEW' port dir: using key "
      "'Software\\Microsoft\\Microsoft SQL "
      "Server\\MSSQL10.NEW\\MSSQLSERVER\\SuperSocketNetLib\\Tcp\\IPALL' \n"
      "Obtaining SQL Server 2005 instance home directory... \n"
      "SQL Server 'OLD'; Home Directory: 'C:\\SQL\\HOME' \n"
      "Locating Server 'OLD' port dir: using key "
      "'Software\\Microsoft\\Microsoft SQL "
      "Server\\MSSQL.1\\MSSQLSERVER\\SuperSocketNetLib\\Tcp\\IPALL' \n"
      "Obtaining SQL Server instance master file and errorlog paths... \n"
      "SQL Server 'OLD'; Master File: 'C:\\DATA\\master.mdf'; ERRORLOG File: 'C:\\LOG\\ERRORLOG' \n"
      "SQL Server 2005 instance 'OLD' is found \n \n"
      "Obtaining SQL Server 2005 instance home directory... \n"
      "SQL Server 'NOPORT'; Home Directory: 'C:\\SQL\\HOME' \n"
      "Locating Server 'NOPORT' port dir: using key "
      "'Software\\Microsoft\\Microsoft SQL "
      "Server\\MSSQL.2\\MSSQLSERVER\\SuperSocketNetLib\\Tcp\\IPALL' \n"
      "Unable to open key  for sql server 2005 PORT \n"
      "Scanning Done  \n";
  EXPECT_EQ(jmb_test::read_file(log_path), expected);
}

TEST_F(DiscoveryLog, MissingKeysAndThePathOfThisMachine) {
  disc_test::fresh_store();
  disc_test::import_keys(key("Software\\Wow6432Node"));
  DbServerList list("");
  DiscoverSqlServers(list);
  EXPECT_EQ(jmb_test::read_file(log_path),
            "Windows is 64-bit \n"
            "\n Checking SQL instances for 64 bit\n \n"
            "SQL Server 2008 is Not Installed. hkey_options:256 \n"
            "SQL Server 2005 is Not Installed. hkey_options:256 \n"
            "Scanning Done  \n");
  disc_test::import_keys(key(std::string(kSqlRoot) + "100") + key(std::string(kSqlRoot) + "90"));
  DiscoverSqlServers(list);
  std::string log = jmb_test::read_file(log_path);
  EXPECT_NE(log.find("SQL Server 2008 Reg Key for Instance names NOT found \n"), std::string::npos);
  EXPECT_NE(log.find("Reg key not found for sql server 2005 instances \n"), std::string::npos);
}

TEST_F(DiscoveryLog, DeletedOncePerLoadThenAppended) {
  jmb_test::write_file(log_path, "a line of an earlier run\n");
  disc_test::fresh_store();
  DbServerList list("");
  DiscoverSqlServers(list);
  EXPECT_EQ(jmb_test::read_file(log_path), "Windows is 32-bit \nScanning Done  \n");
  DiscoverSqlServers(list);
  EXPECT_EQ(jmb_test::read_file(log_path),
            "Windows is 32-bit \nScanning Done  \nWindows is 32-bit \nScanning Done  \n");
  // A new load deletes it again.
  setup_detail::reset_config_log();
  DiscoverSqlServers(list);
  EXPECT_EQ(jmb_test::read_file(log_path), "Windows is 32-bit \nScanning Done  \n");
  // It is the configuration tools' log: for the running account alone.
  struct stat st {};
  ASSERT_EQ(stat(log_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(DiscoveryLog, WithoutOstrelHomeAtTheFirstLineNothingIsEverWritten) {
  unsetenv("OSTREL_HOME");
  disc_test::fresh_store();
  disc_test::import_keys(machine({{.name = "A", .id = "MSSQL10.A", .version = "10.0.1"}}));
  DbServerList list("");
  DiscoverSqlServers(list);
  EXPECT_EQ(list.GetServerCount(DB_TYPE_MSSQL), 1);
  setenv("OSTREL_HOME", home.c_str(), 1);
  DiscoverSqlServers(list);
  EXPECT_EQ(jmb_test::read_file(log_path), "");
  EXPECT_EQ(access(log_path.c_str(), F_OK), -1);
}

TEST_F(DiscoveryLog, APathLongerThan1023CharactersCountsAsNone) {
  std::string deep = home;
  while (deep.size() < 1000) deep += "/ddddddddddddddddddddddddddddddddddddddddddddddddd";
  jmb_test::make_dir(deep.substr(jmb_test::scratch_dir().size() + 1) + "/RUNHUB6_x64/logs");
  setenv("OSTREL_HOME", deep.c_str(), 1);
  disc_test::fresh_store();
  DbServerList list("");
  DiscoverSqlServers(list);
  EXPECT_EQ(jmb_test::read_file(deep + "/RUNHUB6_x64/logs/SV_LocalConfig.log"), "");
}

}  // namespace
