// The instance ini and batch file writers of the three products against golden files, the
// version classes, long values, and the failures that must leave the older file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "instance_types.h"
#include "writer_fixture.h"

namespace {

using setup_test::count_of;
using setup_test::file_kind;
using setup_test::golden;

class Writers : public setup_test::ListFixture {
 protected:
  void expect_golden(const std::string& name) {
    std::string written = file(name);
    EXPECT_EQ(written, golden(name, etc)) << name;
    EXPECT_EQ(file_kind(etc + "/" + name), "ASCII text, with CRLF line terminators") << name;
  }
  void write_settings(const std::string& text) { jmb_test::write_file(etc + "/jmbtset.ini", text); }
};

TEST_F(Writers, SqlServerNamedInstanceWithoutSettingsFile) {
  setup_test::set_default_home("C:\\Program Files\\Microsoft SQL Server\\MSSQL");
  DbConfig* c = add(3, "INST1");
  setup_test::fill_named_instance(*c);
  EXPECT_EQ(list->write_single_mssql_ini(c, 7), 0);
  EXPECT_EQ(list->write_single_mssql_bat(c), 0);
  expect_golden("JSVRZA_INST1.ini");
  expect_golden("MSMSQL_INST1.bat");
  EXPECT_TRUE(std::filesystem::is_directory(etc + "/logs/History/JSV/INST1"));

  std::string ini = etc + "/JSVRZA_INST1.ini", bat = etc + "/MSMSQL_INST1.bat";
  std::string text = log();
  for (const std::string& line :
       {"\nwrite_single_mssql_ini: enter\nGenerating .ini file '" + ini + "'\nFile '" + ini +
            "' created and opened\n",
        "Unable to open file '" + etc + "/jmbtset.ini'\nFinished generating " + ini +
            " file\nwrite_single_mssql_ini: exit\n",
        std::string("\nwrite_single_mssql_bat: enter\n"),
        "Finished generating " + bat +
            " file\nwrite_single_mssql_bat: exit\n\nCheck AVIX_HIST_DIR '" + etc +
            "/logs/History/JSV/INST1'\n",
        "AVIX_HIST_DIR[" + etc + "/logs/History/JSV/INST1] is created successfully\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("File '" + ini + "' existed"), std::string::npos);
  EXPECT_EQ(text.find("{AES256"), std::string::npos) << "no password in the log";

  // Made again: the older files are named and replaced; the history directory exists already.
  EXPECT_EQ(list->write_single_mssql_ini(c, 7), 0);
  EXPECT_EQ(list->write_single_mssql_bat(c), 0);
  expect_golden("JSVRZA_INST1.ini");
  EXPECT_EQ(count_of(log(), "File '" + ini + "' existed\n"), 1);
  EXPECT_EQ(count_of(log(), "File '" + bat + "' existed\n"), 1);
  EXPECT_EQ(count_of(log(), "is created successfully\n"), 2);
  for (const auto& entry : std::filesystem::directory_iterator(etc))
    EXPECT_TRUE(entry.path().filename() == "JSVRZA_INST1.ini" ||
                entry.path().filename() == "MSMSQL_INST1.bat" || entry.path().filename() == "logs")
        << "no temporary file is left: " << entry.path();
}

TEST_F(Writers, SqlServerDefaultInstanceWithEmptyTextsAndASettingsFile) {
  // The default instance's home, written in other case in the store.
  setup_test::set_default_home("c:\\program files\\microsoft sql server\\mssql");
  setenv("LOGPATH", "/var/log/jsv", 1);
  setenv("BINPATH", "/opt/jsv/bin", 1);
  list->SetLogPath("LOGPATH");
  list->SetBinPath("BINPATH");
  write_settings("[Local Settings]\r\nCOLL_NUMOUTBAK=3\r\nPATH=%PATH%;C:\\tools %d\r\n");
  DbConfig* c = add(3, "MSSQLSERVER");
  c->SetHomeDir("C:\\Program Files\\Microsoft SQL Server\\MSSQL");
  c->SetTbldCtimeMins(-15);
  EXPECT_EQ(list->write_single_mssql_ini(c, 0), 0);
  EXPECT_EQ(list->write_single_mssql_bat(c), 0);
  expect_golden("JSVRZA_MSSQLSERVER.ini");
  expect_golden("MSMSQL_MSSQLSERVER.bat");
}

TEST_F(Writers, SqlServerLinesFromTheLayout) {
  DbConfig* c = add(3, "INST1");
  setup_test::fill_named_instance(*c);
  ASSERT_EQ(list->write_single_mssql_ini(c, 7), 0);
  ASSERT_EQ(list->write_single_mssql_bat(c), 0);
  std::string ini = file("JSVRZA_INST1.ini"), bat = file("MSMSQL_INST1.bat");
  EXPECT_EQ(count_of(ini, "\r\n"), 92);
  EXPECT_EQ(count_of(bat, "\r\n"), 44);
  EXPECT_EQ(count_of(ini, "7\r\n") + count_of(ini, "7]\r\n"), 8) << "the number's seven places "
                                                                    "and the event rows";
  EXPECT_EQ(bat.find("COLL_SERVICENUMBER"), std::string::npos);
  EXPECT_TRUE(bat.starts_with("\r\nREM BATCH"));
  EXPECT_NE(bat.find("START /MIN JSVCOLL -console \r\n"), std::string::npos);
  EXPECT_NE(ini.find("\r\nCOLL_PORT =1433\r\n"), std::string::npos);
  EXPECT_NE(bat.find("\r\nSET COLL_PORT=1433\r\n"), std::string::npos);
}

TEST_F(Writers, OracleVersionClassesAndItsGoldenFiles) {
  write_settings("[Local Settings]\nCOLL_NUMOUTBAK=3\n");
  DbConfig* c = add(1, "ORCL");
  c->SetLogin("system");
  c->SetPassword("pw");
  c->SetErrorlogName("C:\\oracle\\alert.log");
  c->SetHomeDir("C:\\oracle\\ora81");
  const struct {
    const char* version;
    const char* code;
    const char* collector;
  } cases[] = {{"9.2.0", "JNC09", "JNC09COL"}, {"10.2", "JNC10", "JNC10COL"},
               {"11.1", "JNC11", "JNC11COL"},  {"8.0.5", "JNC10", "JNC10COL"},
               {"12.1", "JNC10", "JNC10COL"},  {"", "JNC10", "JNC10COL"},
               {"8.1.7", "JNC08", "JNC08COL"}};
  for (const auto& v : cases) {
    c->SetServerVersion(v.version);
    ASSERT_EQ(list->write_single_oracle_ini(c, 2), 0);
    ASSERT_EQ(list->write_single_oracle_bat(c), 0);
    std::string ini = file("JNCRZA_ORCL.ini"), bat = file("Oracle_ORCL.bat");
    EXPECT_NE(ini.find(std::string("\r\nCOLL_VERSION=") + v.code + "\r\n"), std::string::npos)
        << v.version;
    EXPECT_NE(ini.find(std::string("\r\nService=") + v.collector + ".EXE -Hkey \""),
              std::string::npos)
        << v.version;
    EXPECT_NE(bat.find(std::string("\r\nSET COLL_VERSION=") + v.code + "\r\n"), std::string::npos)
        << v.version;
    EXPECT_NE(bat.find(std::string("\r\nSTART /MIN ") + v.collector + " -console \r\n"),
              std::string::npos)
        << v.version;
  }
  expect_golden("JNCRZA_ORCL.ini");
  expect_golden("Oracle_ORCL.bat");

  c->SetTnsAdmin("D:\\tns");
  ASSERT_EQ(list->write_single_oracle_ini(c, 2), 0);
  ASSERT_EQ(list->write_single_oracle_bat(c), 0);
  EXPECT_NE(file("JNCRZA_ORCL.ini").find("\r\nTNS_ADMIN=D:\\tns\r\n"), std::string::npos);
  EXPECT_NE(file("Oracle_ORCL.bat").find("\r\nSET TNS_ADMIN=D:\\tns\r\n"), std::string::npos);
}

TEST_F(Writers, SybaseCollectorAndClientLibraryDirectory) {
  write_settings("[Local Settings]\r\nCOLL_NUMOUTBAK=3\r\n");
  DbConfig* c = add(2, "SYB1");
  c->SetLogin("sa");
  c->SetPassword("pw");
  c->SetErrorlogName("C:\\sybase\\install\\SYB1.log");
  c->SetHomeDir("C:\\sybase");
  c->SetOcsDir("C:\\sybase\\OCS-12_5");
  const struct {
    const char* version;
    const char* collector;
    const char* ocs;
  } cases[] = {{"11.9.2", "JSB12COL", "C:\\sybase"},
               {"15.0.3", "JSB15COL", "C:\\sybase\\OCS-15_0"},
               {"15", "JSB15COL", "C:\\sybase\\OCS-15_1"},
               {"12.5", "JSB12COL", "C:\\sybase\\OCS-12_5"}};
  for (const auto& v : cases) {
    c->SetServerVersion(v.version);
    ASSERT_EQ(list->write_single_sybase_ini(c, 1), 0);
    ASSERT_EQ(list->write_single_sybase_bat(c), 0);
    std::string ini = file("JSBRZA_SYB1.ini"), bat = file("Sybase_SYB1.bat");
    EXPECT_NE(ini.find(std::string("\r\nService=") + v.collector + ".EXE"), std::string::npos)
        << v.version;
    EXPECT_NE(bat.find(std::string("\r\nSTART /MIN ") + v.collector + " -console \r\n"),
              std::string::npos)
        << v.version;
    EXPECT_NE(bat.find(std::string("\r\nSET SYBASE_OCS=") + v.ocs + "\r\n"), std::string::npos)
        << v.version;
    EXPECT_NE(ini.find("\r\nSYBASE_OCS=C:\\sybase\\OCS-12_5\r\n"), std::string::npos)
        << "from ocs_dir";
  }
  expect_golden("JSBRZA_SYB1.ini");
  expect_golden("Sybase_SYB1.bat");
  EXPECT_EQ(file("JSBRZA_SYB1.ini").find("COLL_DISABLE_CURSORS"), std::string::npos);
}

// A value that does not fit a line of 767 characters is never cut into a file: the writer
// refuses its file and the older one stays, and generation refuses both files before it
// writes either. A line of 767 characters is written whole.
TEST_F(Writers, AValueLongerThanTheLineIsRefusedAndTheOlderFileStays) {
  const std::string ini = etc + "/JSVRZA_INST1.ini";
  jmb_test::write_file(ini, "old\r\n");
  DbConfig* c = add(3, "INST1");
  c->SetLogin(std::string(800, 'x').c_str());
  EXPECT_EQ(list->write_single_mssql_ini(c, 3), 1);
  EXPECT_EQ(file("JSVRZA_INST1.ini"), "old\r\n");
  EXPECT_NE(log().find("WARNING: a line longer than 767 characters was cut in '" + ini + "'\n"),
            std::string::npos);
  EXPECT_NE(log().find("ERROR: File '" + ini + "' could not be written, the older file stays\n"),
            std::string::npos);

  const struct {
    const char* what;
    size_t login;
    size_t setting;  // of the line "LONG=..." in the settings file
    int result;
    const char* refused;
  } cases[] = {
      {"a login", 800, 10, 1, "COLL_LOGON"},
      {"a line of the settings file", 10, 763, 1, "LONG"},
      {"lines of 767 characters", 767 - 15, 762, 0, ""},  // "SET COLL_LOGON=" in the batch
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    c->SetLogin(std::string(k.login, 'x').c_str());
    write_settings("[Local Settings]\r\nLONG=" + std::string(k.setting, 's') + "\r\nAFTER=1\r\n");
    size_t before = log().size();
    EXPECT_EQ(list->Generate_Files(3, c, 3), k.result);
    std::string lines = log().substr(before);
    EXPECT_EQ(lines.find("WARNING"), std::string::npos) << lines;
    if (k.result == 0) continue;
    EXPECT_NE(lines.find(std::string("ERROR: the line '") + k.refused +
                         "...' of the files of 'INST1' would be longer than 767 characters; "
                         "nothing written\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(file("JSVRZA_INST1.ini"), "old\r\n");
    EXPECT_FALSE(std::filesystem::exists(etc + "/MSMSQL_INST1.bat"));
  }
  std::string written = file("JSVRZA_INST1.ini");
  EXPECT_NE(written.find("\r\nCOLL_LOGON=" + std::string(752, 'x') + "\r\n"), std::string::npos);
  EXPECT_NE(file("MSMSQL_INST1.bat").find("\r\nSET COLL_LOGON=" + std::string(752, 'x') + "\r\n"),
            std::string::npos);
  EXPECT_NE(written.find("\r\nLONG=" + std::string(762, 's') + "\r\nAFTER=1\r\n"),
            std::string::npos);
  EXPECT_EQ(file_kind(ini), "ASCII text, with very long lines (767), with CRLF line terminators");
}

TEST_F(Writers, TheFileDirectoryIsMadeWhenMissingOrTheResultIsTwo) {
  std::string deeper = etc + "/new/etc";
  setenv("ETCPATH", deeper.c_str(), 1);
  list->SetEtcPath("ETCPATH");
  DbConfig* c = add(3, "INST1");
  EXPECT_EQ(list->write_single_mssql_ini(c, 0), 0);
  EXPECT_TRUE(std::filesystem::exists(deeper + "/JSVRZA_INST1.ini"));
  EXPECT_NE(log().find("\nCan't open file '" + deeper +
                       "/JSVRZA_INST1.ini'\ncreate_dir(): _mkdir('/')\n"),
            std::string::npos);

  ASSERT_EQ(symlink("/no/such/target", (etc + "/dangling").c_str()), 0);
  std::string broken = etc + "/dangling/etc";
  setenv("ETCPATH", broken.c_str(), 1);
  list->SetEtcPath("ETCPATH");
  EXPECT_EQ(list->write_single_mssql_ini(c, 0), 2);
  EXPECT_EQ(list->write_single_sybase_bat(c), 2);
  EXPECT_NE(log().find("ERROR: File '" + broken + "/JSVRZA_INST1.ini' create_dir() failure\n"),
            std::string::npos);
  EXPECT_NE(log().find("ERROR: File '" + broken + "/Sybase_INST1.bat' create_dir() failure\n"),
            std::string::npos);
}

TEST_F(Writers, AFailedOpenLeavesTheOlderFiles) {
  jmb_test::write_file(etc + "/JSVRZA_INST1.ini", "old ini\r\n");
  jmb_test::write_file(etc + "/MSMSQL_INST1.bat", "old bat\r\n");
  DbConfig* c = add(3, "INST1");
  setup_detail::make_temp_file = [](char*) { return -1; };
  EXPECT_EQ(list->write_single_mssql_ini(c, 0), 1);
  EXPECT_EQ(list->write_single_mssql_bat(c), 1);
  setup_detail::make_temp_file = mkstemp;
  EXPECT_EQ(file("JSVRZA_INST1.ini"), "old ini\r\n");
  EXPECT_EQ(file("MSMSQL_INST1.bat"), "old bat\r\n");
  EXPECT_NE(log().find("ERROR: File '" + etc + "/JSVRZA_INST1.ini' open_init() failure\n"),
            std::string::npos);
  EXPECT_NE(log().find("ERROR: File '" + etc + "/MSMSQL_INST1.bat' open_init() failure\n"),
            std::string::npos);
}

// Names that would leave the etc directory or not fit a file name, and values that would add
// lines, are refused, and the older file stays.
TEST_F(Writers, UnsafeConfigurationsAreRefusedNamingTheField) {
  jmb_test::write_file(etc + "/JSVRZA_INST1.ini", "old\r\n");
  const struct {
    const char* what;
    void (*change)(DbConfig&);
    std::string line;
  } cases[] = {
      {"line feed in the login", [](DbConfig& c) { c.SetLogin("sa\nCOLL_X=1"); },
       "ERROR: login of 'INST1' holds a line break; nothing written\n"},
      {"carriage return in the program path", [](DbConfig& c) { c.SetHomeDir("C:\\a\rb"); },
       "ERROR: home_dir of 'INST1' holds a line break; nothing written\n"},
      {"line feed in a setting", [](DbConfig& c) { c.SetIncludeDbnames(",a\n[Services]"); },
       "ERROR: include_dbnames of 'INST1' holds a line break; nothing written\n"},
      {"slash in the name", [](DbConfig& c) { c.SetServerName("a/b"); },
       "ERROR: server_name 'A/B' holds '/': it names no instance file in '"},
      {"backslash in the name", [](DbConfig& c) { c.SetServerName("a\\b"); },
       "ERROR: server_name 'A\\B' holds '\\': it names no instance file in '"},
      {"dot dot", [](DbConfig& c) { c.SetServerName(".."); },
       "ERROR: server_name '..' is \".\" or \"..\": it names no instance file in '"},
      {"dot", [](DbConfig& c) { c.SetServerName("."); },
       "ERROR: server_name '.' is \".\" or \"..\": it names no instance file in '"},
      {"empty name", [](DbConfig& c) { c.SetServerName(""); },
       "ERROR: server_name '' is empty: it names no instance file in '"},
      {"control character in the name", [](DbConfig& c) { c.SetServerName("IN\tST"); },
       "ERROR: server_name 'IN?ST' holds a control character: it names no instance file in '"},
      {"a name too long for its files",
       [](DbConfig& c) { c.SetServerName(std::string(kMaxInstanceName + 1, 'L').c_str()); },
       "ERROR: server_name '" + std::string(kMaxInstanceName + 1, 'L') +
           "' is longer than 237 bytes: it names no instance file in '"},
  };
  for (const auto& k : cases) {
    DbConfig c;
    c.SetServerName("INST1");
    k.change(c);
    size_t before = log().size();
    EXPECT_EQ(list->write_single_mssql_ini(&c, 0), 1) << k.what;
    EXPECT_EQ(list->write_single_oracle_bat(&c), 1) << k.what;
    EXPECT_EQ(count_of(log().substr(before), k.line), 2) << k.what << "\n" << log().substr(before);
  }
  EXPECT_EQ(file("JSVRZA_INST1.ini"), "old\r\n");
  EXPECT_FALSE(std::filesystem::exists(etc + "/Oracle_INST1.bat"));
  EXPECT_FALSE(std::filesystem::exists(etc + "/JSVRZA_A"));
  // The longest name there is makes its files, and so do names that new instances may no
  // longer take, which instances made before keep.
  for (const std::string& name : {std::string(kMaxInstanceName, 'L'), std::string("A~B"),
                                  std::string("Q\"T")}) {
    DbConfig kept;
    kept.SetServerName(name.c_str());
    EXPECT_EQ(list->write_single_mssql_ini(&kept, 0), 0) << name << log();
    EXPECT_EQ(list->write_single_mssql_bat(&kept), 0) << name << log();
    EXPECT_TRUE(std::filesystem::exists(etc + "/JSVRZA_" + name + ".ini")) << name;
  }

  // A directory with a line break is refused as well.
  setenv("BINPATH", "/opt/bin\nX=1", 1);
  list->SetBinPath("BINPATH");
  DbConfig c;
  c.SetServerName("INST1");
  EXPECT_EQ(list->write_single_mssql_bat(&c), 1);
  EXPECT_NE(log().find("ERROR: bin directory of 'INST1' holds a line break; nothing written\n"),
            std::string::npos);
}

TEST_F(Writers, AWriterRefusesANumberOutsideZeroToFortyNine) {
  DbConfig* c = add(3, "INST1");
  EXPECT_EQ(list->write_single_mssql_ini(c, 50), 1);
  EXPECT_EQ(list->write_single_oracle_ini(c, static_cast<unsigned>(-1)), 1);
  EXPECT_EQ(count_of(log(), "ERROR: no service number for 'INST1'\n"), 2);
  EXPECT_FALSE(std::filesystem::exists(etc + "/JSVRZA_INST1.ini"));
}

}  // namespace
