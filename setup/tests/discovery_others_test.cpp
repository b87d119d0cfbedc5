// Oracle, Sybase and Informix discovery on imported registry keys, the Oracle parameter
// files, and the text routines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "discovery_fixture.h"
#include "jmbdisc.h"
#include "scratch.h"

namespace {

using disc_test::key;

std::vector<std::string> servers_of(const DbServerList& list, int type,
                                    std::string (*describe)(const DbServer&)) {
  std::vector<std::string> out;
  for (int i = 0; i < list.GetServerCount(type); ++i)
    out.push_back(describe(*list.GetServerAt(i, type)));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Oracle

std::string oracle(const DbServer& s) {
  const auto& o = static_cast<const DbServerOra&>(s);
  return s.GetServerName() + " sid=" + o.GetSid() + " home=" + s.GetHomeDir() +
         " service=" + s.GetServiceName() + " version=" + s.GetServerVersion() +
         " log=" + s.GetErrorlogName() + " init=" + o.GetInitoraFilename() +
         " tns=" + s.GetTnsAdmin() + " valid=" + std::to_string(s.GetIsServerValid());
}

std::vector<std::string> oracle_servers(const std::string& keys, bool details = false) {
  disc_test::fresh_store();
  disc_test::import_keys(key("Software\\Oracle") + keys);
  DbServerList list("");
  DiscoverOracleServers(list);
  if (details) list.ReadServerDetails(DB_TYPE_ORACLE);
  return servers_of(list, DB_TYPE_ORACLE, oracle);
}

// A 10g home with a base, a home and the given values.
std::string home10g(std::initializer_list<std::pair<std::string, std::string>> values) {
  std::string out = key("Software\\Oracle\\KEY_OraDb10g_home1",
                        {{"ORACLE_BASE", "C:\\oracle"}, {"ORACLE_HOME", "C:\\oracle\\db10"}});
  for (const auto& [name, value] : values)
    out += disc_test::q(name) + "=REG_SZ:" + disc_test::q(value) + "\n";
  return out;
}

std::string db10(const std::string& sid) {
  return sid + " sid=" + sid + " home=C:\\oracle\\db10 service=OracleService" + sid +
         " version=10.1 log=alert_" + sid +
         ".log init= tns=C:\\oracle\\db10\\network\\admin valid=1";
}

class OracleDiscovery : public ::testing::Test {
 protected:
  void SetUp() override { dir = jmb_test::make_dir("oracle"); }
  std::string file(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    jmb_test::write_file(path, text);
    return path;
  }
  std::string dir;
};

TEST_F(OracleDiscovery, TheDatabasesOfAHome) {
  const struct {
    const char* what;
    std::string keys;
    std::vector<std::string> expected;
  } cases[] = {
      {"the home's own SID as stored, another as its value name spells it",
       home10g({{"ORACLE_SID", "orcl"},
                {"ORA_ORCL_AUTOSTART", "TRUE"},
                {"ORA_Test2_AUTOSTART", "TRUE"}}),
       {db10("orcl"), db10("Test2")}},
      {"an _AUTOSTART name with nothing between ORA_ and its end adds no SID",
       home10g({{"ORA__AUTOSTART", "TRUE"},
                {"ORA_AUTOSTART", "TRUE"},
                {"ora_x_AUTOSTART", "TRUE"},
                {" ORA_DB3_AUTOSTART ", "TRUE"}}),
       {db10("DB3")}},
      {"without ORACLE_SID no name is the home's own", home10g({{"ORA__AUTOSTART", "TRUE"}}), {}},
      {"TNS_ADMIN names the network directory",
       home10g({{"ORACLE_SID", "A"}, {"ORA_A_AUTOSTART", "TRUE"}, {"TNS_ADMIN", "D:\\net"}}),
       {"A sid=A home=C:\\oracle\\db10 service=OracleServiceA version=10.1 log=alert_A.log init= "
        "tns=D:\\net valid=1"}},
      {"a home without ORACLE_BASE adds nothing",
       key("Software\\Oracle\\KEY_OraDb11g_home2",
           {{"ORACLE_HOME", "C:\\o"}, {"ORACLE_SID", "A"}, {"ORA_A_AUTOSTART", "TRUE"}}),
       {}},
      {"an 11g home gives version 11.1",
       key("Software\\Oracle\\KEY_OraDb11g_home3",
           {{"ORACLE_BASE", "C:\\o"}, {"ORACLE_HOME", "C:\\o"}, {"ORA_B_AUTOSTART", "TRUE"}}),
       {"B sid=B home=C:\\o service=OracleServiceB version=11.1 log=alert_B.log init= "
        "tns=C:\\o\\network\\admin valid=1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(oracle_servers(c.keys), c.expected) << c.what;
}

TEST_F(OracleDiscovery, FiftySidsEndTheScanOfAHome) {
  std::string keys = home10g({});
  for (int i = 0; i < 52; ++i)
    keys += disc_test::q("ORA_S" + std::to_string(i) + "_AUTOSTART") + "=REG_SZ:\"TRUE\"\n";
  auto found = oracle_servers(keys);
  ASSERT_EQ(found.size(), 50u);
  EXPECT_EQ(found.back(), db10("S49"));
}

TEST_F(OracleDiscovery, HomeCounterChoosesTheOlderHomes) {
  std::string homes;
  for (int n = 0; n < 6; ++n) {
    std::string sid = "H" + std::to_string(n);
    homes +=
        key("Software\\Oracle\\HOME" + std::to_string(n), {{"ORACLE_BASE", "C:\\o"},
                                                           {"ORACLE_HOME", "C:\\o" + sid},
                                                           {"ORA_" + sid + "_AUTOSTART", "TRUE"}});
  }
  auto names = [&](const char* counter) {
    std::vector<std::string> out;
    for (const std::string& s :
         oracle_servers(key("Software\\Oracle\\ALL_HOMES", {{"HOME_COUNTER", counter}}) + homes))
      out.push_back(s.substr(0, s.find(' ')));
    return out;
  };
  EXPECT_EQ(names("2"), (std::vector<std::string>{"H0", "H1"}));
  EXPECT_EQ(names("9"), (std::vector<std::string>{"H0", "H1", "H2", "H3", "H4"}));
  EXPECT_EQ(names("x"), std::vector<std::string>{});
}

TEST_F(OracleDiscovery, OlderHomesByTheirParameterFile) {
  std::string target = file("init_target.ora", "db_name = FROMFILE\n");
  std::string with_ifile = file("init_ifile.ora", "# comment\n\n  IFILE = '" + target + "'  \n");
  std::string without_ifile = file("init_plain.ora", "IFILE='x'\nprocesses=100\r\n");
  auto legacy = [&](const char* sid, const char* pfile) {
    std::vector<std::pair<std::string, std::string>> values = {
        {"ORACLE_BASE", "C:\\o"},
        {"ORACLE_HOME", "C:\\o"},
        {"ORACLE_SID", sid},
        {std::string("ORA_") + sid + "_AUTOSTART", "TRUE"}};
    std::string out = key("Software\\Oracle\\HOME0");
    for (const auto& [n, v] : values) out += disc_test::q(n) + "=REG_SZ:" + disc_test::q(v) + "\n";
    if (pfile)
      out += disc_test::q(std::string("ORA_") + sid + "_PFILE") + "=REG_SZ:" + disc_test::q(pfile) +
             "\n";
    return key("Software\\Oracle\\ALL_HOMES", {{"HOME_COUNTER", "1"}}) + out;
  };
  const std::string tns = " tns=C:\\o\\network\\admin";
  const struct {
    const char* what;
    std::string keys;
    std::string expected;
  } cases[] = {
      {"a single IFILE line: 9.0.1 and its target", legacy("A", with_ifile.c_str()),
       "A sid=A home=C:\\o service=OracleServiceA version=9.0.1 log=Aalrt.log init=" + target +
           tns + " valid=1"},
      {"a last line without IFILE: 8.1.X and the parameter file itself",
       legacy("B", without_ifile.c_str()),
       "B sid=B home=C:\\o service=OracleServiceB version=8.1.X log=Balrt.log init=" +
           without_ifile + tns + " valid=1"},
      {"a parameter file that cannot be opened: 9.0.1 and no init file",
       legacy("C", (dir + "/missing.ora").c_str()),
       "C sid=C home=C:\\o service=OracleServiceC version=9.0.1 log=Calrt.log init=" + tns +
           " valid=1"},
      {"no parameter file: 9.2.0", legacy("D", nullptr),
       "D sid=D home=C:\\o service=OracleServiceD version=9.2.0 log=alert_D.log init=" + tns +
           " valid=1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(oracle_servers(c.keys), std::vector<std::string>{c.expected}) << c.what;
}

TEST_F(OracleDiscovery, ReadServerDetailsKeepsDiscoveredNamesAndMarksRecordsWithoutInitFile) {
  std::string init = file("init.ora", "db_name = OTHER\nuser_dump_dest = D:\\dump\n");
  std::string keys = key("Software\\Oracle\\ALL_HOMES", {{"HOME_COUNTER", "2"}}) +
                     key("Software\\Oracle\\HOME0", {{"ORACLE_BASE", "C:\\o"},
                                                     {"ORACLE_HOME", "C:\\o"},
                                                     {"ORACLE_SID", "A"},
                                                     {"ORA_A_PFILE", init},
                                                     {"ORA_A_AUTOSTART", "TRUE"}}) +
                     key("Software\\Oracle\\HOME1", {{"ORACLE_BASE", "C:\\o"},
                                                     {"ORACLE_HOME", "C:\\o"},
                                                     {"ORACLE_SID", "B"},
                                                     {"ORA_B_PFILE", dir + "/gone.ora"},
                                                     {"ORA_B_AUTOSTART", "TRUE"}}) +
                     home10g({{"ORA_C_AUTOSTART", "TRUE"}});
  auto found = oracle_servers(keys, true);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_NE(found[0].find("A sid=A "), std::string::npos);
  EXPECT_NE(found[0].find(" log=Aalrt.log "), std::string::npos);
  EXPECT_NE(found[0].find(" valid=1"), std::string::npos) << "readable init file";
  EXPECT_NE(found[1].find(" valid=0"), std::string::npos) << "no init file: B's resolved to none";
  EXPECT_NE(found[2].find(" valid=0"), std::string::npos) << "a 10g home has no init file";
}

TEST_F(OracleDiscovery, ReadDetailsFillsAnEmptyNameAndAlertLog) {
  DbServerOra server("PROD");
  server.SetInitoraFilename(
      file("init.ora",
           "# db_name = NO\nuser_dump_dest\ndb_name =  MYDB  \nuser_dump_dest = D:\\dump \n")
          .c_str());
  server.ReadDetails();
  EXPECT_EQ(server.GetServerName(), "MYDB");
  EXPECT_EQ(server.GetErrorlogName(), "D:\\dump\\PRODALRT.LOG");
  EXPECT_EQ(server.GetIsServerValid(), 1);

  DbServerOra unnamed("X");
  unnamed.SetInitoraFilename(file("empty.ora", "processes=1\n").c_str());
  unnamed.ReadDetails();
  EXPECT_EQ(unnamed.GetIsServerValid(), 0);
}

TEST_F(OracleDiscovery, ResolveInitFileReportsWhatItFinds) {
  std::string result = "before";
  std::string out = disc_test::stdout_of(
      [&] { resolve_init_file(file("a.ora", "IFILE = ' C:\\t.ora '\n").c_str(), result); });
  EXPECT_EQ(result, "C:\\t.ora");
  EXPECT_EQ(out, "[DEB] filename[= ' C:\\t.ora ']\n\n[DEB] filename2[C:\\t.ora]\n\n");

  out = disc_test::stdout_of(
      [&] { resolve_init_file(file("b.ora", "IFILE C:\\x\n").c_str(), result); });
  EXPECT_EQ(out, "No change in initfile\n");
  EXPECT_EQ(result, "");

  set_discovery_messages(0);
  out =
      disc_test::stdout_of([&] { resolve_init_file(file("c.ora", "IFILE=x\n").c_str(), result); });
  set_discovery_messages(1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(result, "x");

  resolve_init_file((dir + "/none.ora").c_str(), result);
  EXPECT_EQ(result, "");
}

// A parameter file named in the settings that is a FIFO nobody writes to is no file, at once:
// discovery runs under the configuration lock.
TEST_F(OracleDiscovery, AParameterFileThatIsAFifoIsNotWaitedOn) {
  jmb_test::IdleFifo fifo(dir + "/init.fifo");
  std::string result = "before";
  resolve_init_file(fifo.path().c_str(), result);
  EXPECT_EQ(result, "");
  DbServerOra server("PROD");
  server.SetInitoraFilename(fifo.path().c_str());
  server.ReadDetails();
  EXPECT_EQ(server.GetIsServerValid(), 0);
  EXPECT_FALSE(fifo.Released()) << "the parameter file's FIFO was opened and waited on";
}

// ---------------------------------------------------------------------------------------------
// Sybase and Informix

std::string sybase(const DbServer& s) {
  return s.GetServerName() + " home=" + s.GetHomeDir() + " version=" + s.GetServerVersion() +
         " service=" + s.GetServiceName() +
         " master=" + static_cast<const DbServerSyb&>(s).GetMasterDevice() +
         " log=" + s.GetErrorlogName();
}

TEST(SybaseDiscovery, SqlServersWithTheirParameters) {
  disc_test::fresh_store();
  disc_test::import_keys(
      key("Software\\Sybase\\SQLServer", {{"RootDir", "C:\\sybase"}, {"CurrentVersion", "15.0"}}) +
      key("Software\\Sybase\\Server\\SYB1", {{"ServerType", "SQLServer"}}) +
      key("Software\\Sybase\\Server\\SYB1\\Parameters", {{"Arg0", "-dC:\\data\\master.dat"},
                                                         {"Arg1", "-sSYB1"},
                                                         {"Arg2", "-eC:\\log\\SYB1.log"}}) +
      key("Software\\Sybase\\Server\\SYB1_BS", {{"ServerType", "Backup Server"}}) +
      key("Software\\Sybase\\Server\\SYB1_BS\\Parameters", {{"Arg1", "-sSYB1_BS"}}) +
      key("Software\\Sybase\\Server\\SYB2", {{"ServerType", "SQLServer"}}) +
      key("Software\\Sybase\\Server\\SYB2\\Parameters",
          {{"Arg0", "-d"}, {"Arg1", "-s"}, {"Arg2", "x"}}) +
      key("Software\\Sybase\\Server\\SYB3", {{"ServerType", "SQLServer"}}));
  DbServerList list("");
  DiscoverSybaseServers(list);
  EXPECT_EQ(servers_of(list, DB_TYPE_SYBASE, sybase),
            (std::vector<std::string>{
                "SYB1 home=C:\\sybase version=15.0 service=Sybase SQLServer_SYB1 "
                "master=C:\\data\\master.dat log=C:\\log\\SYB1.log",
                // Arguments too short for their start option give empty texts.
                " home=C:\\sybase version=15.0 service=Sybase SQLServer_ master= log="}));
}

std::string informix(const DbServer& s) {
  return s.GetServerName() + " home=" + s.GetHomeDir() + " version=" + s.GetServerVersion() +
         " service=" + s.GetServiceName() + " log=" + s.GetErrorlogName() +
         " config=" + static_cast<const DbServerIfx&>(s).GetConfigFile();
}

TEST(InformixDiscovery, TwoPasses) {
  setenv("COMPUTERNAME", "HOSTA", 1);
  const std::string env = "Software\\Informix\\Online\\CurrentVersion\\Environment";
  const struct {
    const char* what;
    std::string keys;
    std::vector<std::string> expected;
  } cases[] = {
      {"only CurrentVersion: both passes find it",
       key(env, {{"INFORMIXDIR", "C:\\ifx"},
                 {"INFORMIXSERVER", "ol_srv"},
                 {"ONCONFIG", "onconfig.std"}}) +
           key("Software\\Informix\\Online\\CurrentVersion\\Setup", {{"Version", "9.40"}}) +
           key("Software\\Informix\\DBMS\\7.30\\Setup", {{"Version", "7.30"}}),
       {"ol_srv home=C:\\ifx version=7.30 service=ol_ol_srv log=C:\\ifx\\online.log "
        "config=C:\\ifx\\etc\\onconfig.std",
        "ol_srv home=C:\\ifx version=9.40 service=OnLine log=C:\\ifx\\online.log "
        "config=C:\\ifx\\etc\\onconfig.std"}},
      {"an Online key without Environment: the first pass names the computer",
       key("Software\\Informix\\Online\\Other"),
       {"HOSTA home= version= service=ol_HOSTA log=\\online.log config=\\etc\\"}},
      {"no Informix: nothing", key("Software\\Other"), {}},
  };
  for (const auto& c : cases) {
    disc_test::fresh_store();
    disc_test::import_keys(c.keys);
    DbServerList list("");
    DiscoverInformixServers(list);
    EXPECT_EQ(servers_of(list, DB_TYPE_INFORMIX, informix), c.expected) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Text routines

TEST(TrimChars, ModesAndSets) {
  const struct {
    const char* text;
    char mode;
    const char* set;
    const char* expected;
  } cases[] = {
      {"  a b  ", 'L', nullptr, "a b  "},
      {"  a b  ", 'T', "", "  a b"},
      {"  a b  ", 'b', " ", "a b"},
      {"  a b  ", 0, nullptr, "  a b"},
      {"  a b  ", 'X', nullptr, "  a b  "},
      {"' x '", 'B', "' ", "x"},
      {"    ", 'B', nullptr, ""},
      {"", 'B', nullptr, ""},
      // Only the set's first 19 characters count.
      {"zzaz", 'B', "bcdefghijklmnopqrstz", "zzaz"},
      {"zzaz", 'B', "bcdefghijklmnopqrsz", "a"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_STREQ(trim_chars(text.data(), c.mode, c.set), c.expected)
        << "'" << c.text << "' " << c.mode;
  }
  std::string sid = "orcl_1";
  EXPECT_STREQ(upper_case(sid.data()), "ORCL_1");
}

}  // namespace
