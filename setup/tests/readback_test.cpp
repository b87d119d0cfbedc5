// Reading the configured instances back: names from the include file, settings from the
// registry, a line of the environment file, and the installation's directories.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include "config_lock.h"
#include "discovery_fixture.h"
#include "jmbixdcl.h"
#include "scratch.h"

namespace {

using disc_test::key;

constexpr char kRoot[] = "Software\\Ostrel\\JSV\\610\\";

class ReadBack : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_test::fresh_store();
    static int count = 0;
    // A "." in the directories on the way, as in every scratch directory.
    etc = jmb_test::make_dir("run.d" + std::to_string(++count) + "/etc.v1");
    log_path = etc + "/../config.log";
    setenv("ETCPATH", etc.c_str(), 1);
    setenv("BINPATH", etc.c_str(), 1);
    install_paths() = InstallPaths{};
    list = std::make_unique<DbConfigList>();
    list->SetConsoleEcho(0);
    list->SetEtcPath("ETCPATH");
    list->SetBinPath("BINPATH");
    ASSERT_EQ(list->OpenConfigLog(log_path.c_str()), 1);
  }

  std::string log() const { return jmb_test::read_file(log_path); }
  // An instance ini file (with its agent's service section) and its line in the include file.
  std::string instance(const std::string& name, int number = 5) {
    std::string path = etc + "/JSVRZA_" + name + ".ini";
    jmb_test::write_file(path, "[Identity]\r\n[DGAMSSQLAgent" + std::to_string(number) + "]\r\n");
    return "Add=" + path + "\r\n";
  }
  void include(const std::string& lines, const char* file = "jsvinc.ini") {
    jmb_test::write_file(etc + "/" + file, "\r\n[Include]\r\n" + lines);
  }
  std::vector<std::string> names(int type = DB_TYPE_MSSQL) {
    std::string found[50];
    int count = list->GetPreConfigList(type, found);
    return std::vector<std::string>(found, found + count);
  }

  std::string etc;
  std::string log_path;
  std::unique_ptr<DbConfigList> list;
};

TEST_F(ReadBack, NamesFromTheIncludeFile) {
  const std::string a = instance("A");
  const std::string dotted = instance("DB.EXAMPLE");
  // An include line of any length: here an instance file 300 characters below etc.
  const std::string deep = etc.substr(jmb_test::scratch_dir().size() + 1) + "/" +
                           std::string(200, 'd') + "/" + std::string(100, 'e');
  const std::string far = jmb_test::make_dir(deep) + "/JSVRZA_FAR.ini";
  jmb_test::write_file(far, "[Identity]\r\n");
  const struct {
    const char* what;
    std::string lines;
    std::vector<std::string> expected;
  } cases[] = {
      {"one name per file, a file listed twice read once", a + dotted + a, {"A", "DB.EXAMPLE"}},
      {"a line that begins with a blank, or a keyword in lower case, is passed over",
       " " + a + "add=" + etc + "/JSVRZA_DB.EXAMPLE.ini\r\n",
       {}},
      {"a listed file that does not exist is not read",
       "Add=" + etc + "/JSVRZA_GONE.ini\n" + a,
       {"A"}},
      {"a line longer than 255 characters", "Add=" + far + "\r\n" + a, {"FAR", "A"}},
      {"a file that is not an instance ini file names nothing",
       "Add=" + etc + "/jsvinc.ini\nAdd=" + etc + "/JSVRZA_A.ini.bak\n",
       {}},
      {"names that new instances may no longer take, made before the rule grew stricter",
       instance("Q\"T") + instance("T~L") + instance(std::string(240, 'L')),
       {"Q\"T", "T~L", std::string(240, 'L')}},
      {"names that name no file and key of their own",
       "Add=" + etc + "/JSVRZA_.ini\nAdd=" + etc + "/JSVRZA_..ini\n" + a,
       {"A"}},
  };
  jmb_test::write_file(etc + "/JSVRZA_A.ini.bak", "x");
  jmb_test::write_file(etc + "/JSVRZA_.ini", "[DGAMSSQLAgent5]\r\n");
  jmb_test::write_file(etc + "/JSVRZA_..ini", "[DGAMSSQLAgent5]\r\n");
  for (const auto& c : cases) {
    include(c.lines);
    EXPECT_EQ(names(), c.expected) << c.what;
  }
  EXPECT_EQ(names(DB_TYPE_INFORMIX), std::vector<std::string>{});
  include(a);
  EXPECT_EQ(names(DB_TYPE_ORACLE), std::vector<std::string>{})
      << "Oracle's include file is its own";
}

TEST_F(ReadBack, TheLinesOfOneName) {
  include(instance("DB.EXAMPLE"));
  names();
  const std::string path = etc + "/JSVRZA_DB.EXAMPLE.ini";
  EXPECT_EQ(log(), "GetPreConfigList: csPrefix: Add=" + etc + "/JSVRZA_\n" +
                       "GetPreConfigList: csTempName: Add=" + path + "\n" +
                       "GetPreConfigList: csTempName2: " + path + "\n" +
                       "GetPreConfigList: csServerName: DB.EXAMPLE\n");
}

TEST_F(ReadBack, FiftyNamesAreKeptAndTheRestSkippedWithALine) {
  std::string lines;
  for (int i = 0; i < 51; ++i) lines += instance("I" + std::to_string(i));
  include(lines);
  auto found = names();
  ASSERT_EQ(found.size(), 50u);
  EXPECT_EQ(found.back(), "I49");
  EXPECT_NE(log().find("GetPreConfigList: more than 50 instances; 'I50' passed over\n"),
            std::string::npos);
}

TEST_F(ReadBack, ScanPreConfigReadsEachKeyByType) {
  include(instance("GONE") + instance("SQL1") + instance("SQL2", 7));
  disc_test::import_keys(
      key(std::string(kRoot) + "SQL1\\Environment", {{"COLL_SERVERID", "sql1"},
                                                     {"COLL_LOGON", "sa"},
                                                     {"COLL_PASSWORD", "s3cret"},
                                                     {"COLL_DBVERSION", "15.0"},
                                                     {"COLL_DBHOME", "C:\\MSSQL"},
                                                     {"COLL_ERRORLOG", "C:\\MSSQL\\LOG\\ERRORLOG"},
                                                     {"COLL_WINAUTHENTICATION", "false"},
                                                     {"COLL_LONG_LIVE_CONNECT", "true"},
                                                     {"COLL_INCLUDE_DBNAMES", ",a,b"},
                                                     {"COLL_PORT", "1433"},
                                                     {"coll_servicenumber", "3"},
                                                     {"COLL_TBLD_WEEKLY_FREQUENCY", "  -7x"},
                                                     {"COLL_CLUSTERSERVER", "HOSTA"},
                                                     {"COLL_DISABLE_CURSORS", "1,2"},
                                                     {"SYBASE_OCS", "C:\\ocs"},
                                                     {"TNS_ADMIN", "C:\\tns"},
                                                     {"AVIX_HIST_DIR", "/var/log/h"}}) +
      key(std::string(kRoot) + "SQL2\\Environment", {{"COLL_SERVERID", "SQL2"}}));
  list->ScanPreConfig(DB_TYPE_MSSQL);
  ASSERT_EQ(list->GetConfigCount(DB_TYPE_MSSQL), 2) << log();
  const DbConfig* c = list->GetConfigAt(0, DB_TYPE_MSSQL);
  EXPECT_EQ(c->GetServerName(), "SQL1");
  EXPECT_EQ(c->GetLogin(), "sa");
  EXPECT_EQ(c->GetPassword(), "s3cret");
  EXPECT_EQ(c->GetServerVersion(), "15.0");
  EXPECT_EQ(c->GetHomeDir(), "C:\\MSSQL");
  EXPECT_EQ(c->GetErrorlogName(), "C:\\MSSQL\\LOG\\ERRORLOG");
  EXPECT_EQ(c->GetWinAuthentication(), "false");
  EXPECT_EQ(c->GetLongLiveConnect(), "true");
  EXPECT_EQ(c->GetIncludeDbnames(), ",a,b");
  EXPECT_EQ(c->GetTcpPort(), "1433");
  EXPECT_EQ(c->GetServiceNumber(), 3) << "from the key, not the ini file's 5";
  EXPECT_EQ(c->GetTbldWeeklyFrequency(), -7);
  EXPECT_EQ(c->GetTbldDailyFrequency(), 0);
  EXPECT_EQ(c->GetErrorlogMaxEventRow(), 50);
  EXPECT_EQ(c->GetClusterServer(), "HOSTA");
  EXPECT_EQ(c->GetExtendedParms(), "1,2");
  EXPECT_EQ(c->GetOcsDir(), "") << "a Sybase value read and dropped";
  EXPECT_EQ(c->GetTnsAdmin(), "");
  EXPECT_EQ(c->GetConfigState(), CONFIG_EXISTING);
  EXPECT_EQ(c->GetDbType(), DB_TYPE_MSSQL);
  EXPECT_EQ(list->GetConfigAt(1, DB_TYPE_MSSQL)->GetServiceNumber(), 7) << "from its ini file";

  const std::string text = log();
  EXPECT_NE(
      text.find(
          "ScanPreConfig: accessing registry key 'Software\\Ostrel\\JSV\\610\\GONE\\Environment' "
          "failed\n"),
      std::string::npos);
  EXPECT_NE(
      text.find("ScanPreConfig: acquired registry key value #2 (COLL_PASSWORD) = '********'\n"),
      std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << "the password never reaches the log";
  EXPECT_NE(text.find("ScanPreConfig: ignoring registry key value #16: '/var/log/h'\n"),
            std::string::npos);
  EXPECT_NE(text.find("ScanPreConfig: acquiring registry key value #17 failed\n"),
            std::string::npos);
  EXPECT_NE(text.find("ScanPreConfig: setting MS SQL cluster server name 'HOSTA'\n"),
            std::string::npos);
  EXPECT_NE(text.find("ScanPreConfig: setting missing service number for server 'SQL2' "
                      ":GetServiceNumber:[7]\n"),
            std::string::npos);
}

TEST_F(ReadBack, ValuesOfTheirOwnTypesAndValuesOfAnyLength) {
  const struct {
    int type;
    const char* include_file;
    const char* prefix;
    const char* root;
  } types[] = {{DB_TYPE_SYBASE, "jsbinc.ini", "JSBRZA_", "Software\\Ostrel\\JSB\\610\\"},
               {DB_TYPE_ORACLE, "jncinc.ini", "JNCRZA_", "Software\\Ostrel\\JNC\\610\\"}};
  for (const auto& t : types) {
    jmb_test::write_file(etc + "/" + t.prefix + "X.ini", "x");
    include("Add=" + etc + "/" + t.prefix + "X.ini\n", t.include_file);
    disc_test::import_keys(
        key(std::string(t.root) + "X\\Environment", {{"COLL_SERVERID", "X"},
                                                     {"COLL_CLUSTERSERVER", "HOSTA"},
                                                     {"COLL_DISABLE_CURSORS", "1"},
                                                     {"SYBASE_OCS", "C:\\ocs"},
                                                     {"TNS_ADMIN", "C:\\tns"},
                                                     {"COLL_LOGON", std::string(4000, 'l')},
                                                     {"COLL_PORT", "5000"}}));
    list->ScanPreConfig(t.type);
    ASSERT_EQ(list->GetConfigCount(t.type), 1);
    const DbConfig* c = list->GetConfigAt(0, t.type);
    EXPECT_EQ(c->GetClusterServer(), "") << t.type;
    EXPECT_EQ(c->GetOcsDir(), t.type == DB_TYPE_SYBASE ? "C:\\ocs" : "");
    EXPECT_EQ(c->GetTnsAdmin(), t.type == DB_TYPE_ORACLE ? "C:\\tns" : "");
    EXPECT_EQ(c->GetExtendedParms(), t.type == DB_TYPE_ORACLE ? "1" : "");
    // A long value is read whole, and the scan goes on past it.
    EXPECT_EQ(c->GetLogin(), std::string(4000, 'l'));
    EXPECT_EQ(c->GetTcpPort(), "5000");
  }
}

TEST_F(ReadBack, EnvironmentFileLineOfTheVariable) {
  EXPECT_EQ(list->GetEnvFileEntry("QVXRTE_DIR"), nullptr) << "no file";
  jmb_test::write_file(etc + "/JSVENV",
                       "* QVXRTE_DIR=/commented\n"
                       "PATH=/x/QVXRTE_DIR/bin\r\n"
                       "QVXRTE_DIR_OLD=/old\n"
                       " QVXRTE_DIR =/opt/qvx\r\n"
                       "QVXRTE_DIR=/later\n");
  const char* line = list->GetEnvFileEntry("QVXRTE_DIR");
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, " QVXRTE_DIR =/opt/qvx");
  EXPECT_STREQ(list->GetEnvFileEntry("PATH"), "PATH=/x/QVXRTE_DIR/bin");
  EXPECT_EQ(list->GetEnvFileEntry("KEYFILE_DIR"), nullptr);

  // A line and a bin directory of any length.
  const std::string bin = jmb_test::make_dir(etc.substr(jmb_test::scratch_dir().size() + 1) +
                                             "/" + std::string(250, 'b'));
  setenv("BINPATH", bin.c_str(), 1);
  list->SetBinPath("BINPATH");
  const std::string long_line = "QVXRTE_DIR=/opt/" + std::string(300, 'q');
  jmb_test::write_file(bin + "/JSVENV", long_line + "\n");
  const char* found = list->GetEnvFileEntry("QVXRTE_DIR");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), long_line);
}

// Every configuration run reads these files with the configuration lock taken: a FIFO at
// one of their names is no file, read as missing at once, so that the run goes on and ends;
// one at the lock's name is no lock, said at once.
TEST_F(ReadBack, ConfigurationFilesThatAreFifosAreReadAsMissing) {
  const struct {
    const char* name;
    std::function<void()> read;
  } cases[] = {
      {"jsvinc.ini", [&] { EXPECT_TRUE(names().empty()); }},
      {"JSVENV", [&] { EXPECT_EQ(list->GetEnvFileEntry("QVXRTE_DIR"), nullptr); }},
      {"jsvrza.ini",
       [&] {
         EXPECT_EQ(list->CopyLocalSettings((etc + "/jsvrza.ini").c_str(),
                                           (etc + "/jmbtset.ini").c_str()),
                   -1);
       }},
      {"jmbcfg.lock",
       [&] {
         ConfigDirLock lock;
         std::string error;
         EXPECT_FALSE(lock.Acquire(etc, &error, nullptr));
         EXPECT_NE(error.find(etc + "/jmbcfg.lock"), std::string::npos) << error;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jmb_test::IdleFifo fifo(etc + "/" + c.name, 10);
    c.read();
    EXPECT_FALSE(fifo.Released()) << "the run waited on the FIFO";
  }
}

// ---------------------------------------------------------------------------------------------
// The installation's directories

class InstallDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_test::fresh_store();
    install_paths() = InstallPaths{};
    setenv("COMPUTERNAME", "HOSTA", 1);
  }
  std::string read(const char* host) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    GetInstallPaths(host, out);
    fclose(out);
    std::string printed(text, size);
    free(text);
    return printed;
  }
  static std::string paths() {
    const InstallPaths& p = install_paths();
    return p.etc + "|" + p.bin + "|" + p.dll + "|" + p.log;
  }
};

constexpr char kWindowsKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char kNewerKey[] = "Software\\Ostrel\\Common\\CurrentVersion\\Primary\\Configuration";
constexpr char kOlderKey[] = "Software\\Ostrel\\Corvanta\\RZA";

TEST_F(InstallDirs, OnlyTheOlderKeyWithoutTheWindowsKey) {
  disc_test::import_keys(key(kOlderKey, {{"directory", "/opt/ostrel"}}));
  EXPECT_EQ(read(nullptr),
            "Could not open registry key Software\\Microsoft\\Windows NT\\CurrentVersion\n"
            "MS err(2):The system cannot find the file specified.\n"
            "Could not open registry key "
            "Software\\Ostrel\\Common\\CurrentVersion\\Primary\\Configuration\n"
            "MS err(2):The system cannot find the file specified.\n"
            " Ostrel: key= directory, value=/opt/ostrel.\n");
  EXPECT_EQ(paths(), "/opt/ostrel|/opt/ostrel|/opt/ostrel|/opt/ostrel/logs");
}

TEST_F(InstallDirs, TheNewerKeyAndTheWindowsKey) {
  disc_test::import_keys(key(kWindowsKey, {{"ProductName", "Linux"}}) +
                         key(kNewerKey, {{"binpath", "/b"},
                                         {"DllPath", "/d"},
                                         {"EtcPath", "/e"},
                                         {"LogPath", "/l"},
                                         {"Other", "x"}}) +
                         key(kOlderKey, {{"Directory", "/old"}}));
  EXPECT_EQ(read("local"),
            " NT: key= ProductName, value=Linux.\n"
            " Ostrel: key= binpath, value=/b.\n Ostrel: key= DllPath, value=/d.\n"
            " Ostrel: key= EtcPath, value=/e.\n Ostrel: key= LogPath, value=/l.\n"
            " Ostrel: key= Other, value=x.\n");
  EXPECT_EQ(paths(), "/e|/b|/d|/l");
  read("\\\\HOSTA");
  EXPECT_EQ(paths(), "/e|/b|/d|/l") << "this machine by its name";
}

TEST_F(InstallDirs, AnotherHostAndNoKeyAtAll) {
  disc_test::import_keys(key(kOlderKey, {{"Directory", "/old"}}));
  EXPECT_EQ(read("other"),
            "Could not open remote registry other\nMS err(53):The network path was not found.\n");
  EXPECT_EQ(read("\\\\other"),
            "Could not open remote registry other\nMS err(53):The network path was not found.\n");
  EXPECT_EQ(paths(), "|||");
  disc_test::fresh_store();
  std::string printed = read("");
  EXPECT_NE(printed.find("Could not open registry key Software\\Ostrel\\Corvanta\\RZA\n"),
            std::string::npos);
  EXPECT_EQ(paths(), "|||");
}

TEST_F(InstallDirs, TheirDirectoriesWinOverTheEnvironment) {
  disc_test::import_keys(key(kOlderKey, {{"Directory", "/opt/ostrel"}}));
  read(nullptr);
  setenv("ETCPATH", "/env/etc", 1);
  DbConfigList list;
  list.SetConsoleEcho(0);
  list.SetEtcPath("ETCPATH");
  list.SetLogPath("LOGPATH");
  EXPECT_EQ(list.GetEtcPath(PATH_STORED), "/opt/ostrel");
  EXPECT_EQ(list.GetLogPath(PATH_STORED), "/opt/ostrel/logs");
}

}  // namespace
