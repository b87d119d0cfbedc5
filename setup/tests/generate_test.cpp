// Generation: the settings file made once from the template, the files of the configurations
// that changed, the include file, and the override section carried across regenerations.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "instance_types.h"
#include "profile.h"
#include "writer_fixture.h"

namespace {

using setup_test::count_of;
namespace fs = std::filesystem;

class Generation : public setup_test::ListFixture {
 protected:
  void write_template(const char* name, const std::string& text) {
    jmb_test::write_file(etc + "/" + name, text);
  }
  bool exists(const std::string& name) const { return fs::exists(etc + "/" + name); }
};

const char kTemplate[] =
    "; template of the agent\r\n"
    "[Identity]\r\n"
    "OsrProd=JSV\r\n"
    "\r\n"
    "[LOCAL SETTINGS]\r\n"
    "AVIX_HIST_DIR=@LogPath@\\History\r\n"
    "COLL_NUMOUTBAK=3\r\n"
    "\r\n"
    "COLL_WRAPLINES=1000\r\n"
    "[Local Settings]\r\n"
    "PATH=%PATH%;x\r\n"
    "X_AVIX_HIST_DIR_Y=1\r\n"
    "[Services]\r\n"
    "Add=x\r\n";

TEST_F(Generation, TheSettingsFileTakesTheLocalSettingsOfTheTemplate) {
  write_template("jsvrza.ini", kTemplate);
  DbConfig* c = add(3, "INST1", CONFIG_NEW, 0);
  EXPECT_EQ(list->Generate_JmbtsetIniFile(3, c), 0);
  EXPECT_EQ(file("jmbtset.ini"),
            "[LOCAL SETTINGS]\r\nCOLL_NUMOUTBAK=3\r\n[Local Settings]\r\nPATH=%PATH%;x\r\n");
  EXPECT_EQ(setup_test::file_kind(etc + "/jmbtset.ini"), "ASCII text, with CRLF line terminators");
  EXPECT_NE(log().find("Generate_JmbtsetIniFile: Verifying existence of jmbtset.ini for 'INST1'\n"
                       "Generate_JmbtsetIniFile: return code '0'\n"),
            std::string::npos);

  // A second type finds the file and copies nothing, whatever its own template says.
  write_template("jncrza.ini", "[Local Settings]\r\nORA=1\r\n");
  EXPECT_EQ(list->Generate_JmbtsetIniFile(1, c), 0);
  EXPECT_EQ(file("jmbtset.ini").find("ORA"), std::string::npos);
  EXPECT_NE(log().find("File '" + etc + "/jmbtset.ini' exists\n"), std::string::npos);
}

TEST_F(Generation, SettingsFileFailures) {
  DbConfig* c = add(3, "INST1", CONFIG_NEW, 0);
  EXPECT_EQ(list->Generate_JmbtsetIniFile(3, c), -1);
  EXPECT_NE(log().find("CopyLocalSettings: Unable to open file '" + etc + "/jsvrza.ini'\n"),
            std::string::npos);
  EXPECT_EQ(list->Generate_JmbtsetIniFile(4, c), -1);
  EXPECT_NE(log().find("Invalid server type '4'\n"), std::string::npos);
  write_template("jsvrza.ini", kTemplate);
  EXPECT_EQ(list->CopyLocalSettings((etc + "/jsvrza.ini").c_str(), "/no/such/dir/jmbtset.ini"), -2);
  EXPECT_NE(log().find("CopyLocalSettings: Unable to create file '/no/such/dir/jmbtset.ini'\n"),
            std::string::npos);
  EXPECT_FALSE(exists("jmbtset.ini"));
}

TEST_F(Generation, GenerateAllFilesWritesOnlyNewAndModifiedConfigurations) {
  write_template("jsvrza.ini", kTemplate);
  const struct {
    const char* name;
    int state;
    bool written;
  } cases[] = {{"EXISTING", CONFIG_EXISTING, false},
               {"MODIFIED", CONFIG_MODIFIED, true},
               {"NEW", CONFIG_NEW, true},
               {"UNSET", CONFIG_UNSET, false},
               {"DELETED", CONFIG_DELETED, false}};
  int number = 0;
  for (const auto& c : cases) add(3, c.name, c.state, number++);
  EXPECT_EQ(list->Generate_AllFiles(3), 5);
  for (const auto& c : cases) {
    EXPECT_EQ(exists(std::string("JSVRZA_") + c.name + ".ini"), c.written) << c.name;
    EXPECT_EQ(exists(std::string("MSMSQL_") + c.name + ".bat"), c.written) << c.name;
  }
  EXPECT_NE(file("JSVRZA_NEW.ini").find("\r\n[DGAMSSQLAgent2]\r\n"), std::string::npos)
      << "each with its own number";
  EXPECT_NE(log().find("\nGenerating the .ini and .bat files for 'MODIFIED'\n"), std::string::npos);
  EXPECT_NE(log().find("\nGenerating .ini file\n"), std::string::npos);
  EXPECT_NE(log().find("\nGenerating .bat file\n"), std::string::npos);
}

TEST_F(Generation, InformixGetsNoInstanceFiles) {
  DbConfig* c = add(4, "IFX1", CONFIG_NEW, 0);
  EXPECT_EQ(list->Generate_Files(4, c, 0), -1);
  EXPECT_NE(log().find("Invalid server type '4'\nGenerate_JmbtsetIniFile: return code '-1'\n"
                       "Failure generating temporary jmbtset file\n"),
            std::string::npos);
  jmb_test::write_file(etc + "/jmbtset.ini", "[Local Settings]\r\n");
  EXPECT_EQ(list->Generate_Files(4, c, 0), 10);
  EXPECT_FALSE(exists("JFMRZA_IFX1.ini"));
  EXPECT_EQ(list->Generate_Files(9, c, 0), 10) << "any other type, once the settings file exists";
}

TEST_F(Generation, UnsafeConfigurationsWriteNothingAndSayWhy) {
  write_template("jsvrza.ini", kTemplate);
  const struct {
    const char* what;
    const char* name;
    int number;
    const char* login;
    int result;
    const char* line;
  } cases[] = {
      {"no number", "NONUM", -1, "", -10, "ERROR: no service number for 'NONUM'\n"},
      {"number 50", "FIFTY", 50, "", -10, "ERROR: no service number for 'FIFTY'\n"},
      {"slash", "a/b", 1, "", 1, "ERROR: server_name 'A/B' holds '/': it names no instance file in '"},
      {"dot dot", "..", 1, "", 1, "ERROR: server_name '..' is \".\" or \"..\": it names no instance file in '"},
      {"empty", "", 1, "", 1, "ERROR: server_name '' is empty: it names no instance file in '"},
      {"line feed in the login", "LF", 1, "sa\nCOLL_PASSWORD=x", 1,
       "ERROR: login of 'LF' holds a line break; nothing written\n"},
  };
  for (const auto& k : cases) {
    DbConfig* c = add(3, k.name, CONFIG_NEW, k.number);
    c->SetLogin(k.login);
    size_t before = log().size();
    EXPECT_EQ(list->Generate_Files(3, c, k.number), k.result) << k.what;
    std::string lines = log().substr(before);
    EXPECT_EQ(lines.find(std::string("\nGenerating the .ini and .bat files for '") +
                         c->GetServerName() + "'\n"),
              0u)
        << k.what;
    EXPECT_NE(lines.find(k.line), std::string::npos) << k.what << "\n" << lines;
  }
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(etc)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1) << "only the template: not even the settings file";

  EXPECT_EQ(list->Generate_AllFiles(3), 6);
  // A name that new instances may no longer take, but that names its files: still listed.
  add(3, "Q\"T", CONFIG_EXISTING, 2);
  EXPECT_EQ(list->Generate_IniIncFile(3), 0);
  std::string inc = file("jsvinc.ini");
  EXPECT_EQ(count_of(inc, "Add="), 4) << "names that leave the directory are not listed:\n" << inc;
  EXPECT_NE(inc.find("Add=" + etc + "/JSVRZA_NONUM.ini\r\n"), std::string::npos);
  EXPECT_NE(inc.find("Add=" + etc + "/JSVRZA_Q\"T.ini\r\n"), std::string::npos);
}

TEST_F(Generation, IncludeFileListsEveryConfigurationWhateverItsState) {
  EXPECT_EQ(list->Generate_IniIncFile(3), 0);
  EXPECT_EQ(file("jsvinc.ini"), "\r\n[Include]\r\n");
  add(3, "ONE", CONFIG_EXISTING, 0);
  add(3, "TWO", CONFIG_DELETED, 1);
  add(3, "THREE", CONFIG_NEW, -1);
  add(1, "ORCL", CONFIG_NEW, 0);
  EXPECT_EQ(list->Generate_IniIncFile(3), 0);
  EXPECT_EQ(file("jsvinc.ini"), "\r\n[Include]\r\nAdd=" + etc + "/JSVRZA_ONE.ini\r\nAdd=" + etc +
                                    "/JSVRZA_TWO.ini\r\nAdd=" + etc + "/JSVRZA_THREE.ini\r\n");
  EXPECT_EQ(setup_test::file_kind(etc + "/jsvinc.ini"), "ASCII text, with CRLF line terminators");
  EXPECT_NE(log().find("Generate_IniIncFile: There are 3 agent instances to handle\n"
                       "Generate_IniIncFile: Checking for existence of '" +
                       etc +
                       "/jsvinc.ini'\n"
                       "Generate_IniIncFile: Opened for write '" +
                       etc +
                       "/jsvinc.ini'\n"
                       "Generate_IniIncFile: Adding line for 'ONE'\n"),
            std::string::npos);
  EXPECT_NE(log().find("Generate_IniIncFile: exit, rc = 0\n"), std::string::npos);

  const struct {
    int type;
    const char* file;
    const char* line;
  } types[] = {{1, "jncinc.ini", "/JNCRZA_ORCL.ini"},
               {2, "jsbinc.ini", nullptr},
               {4, "jfminc.ini", nullptr}};
  for (const auto& t : types) {
    EXPECT_EQ(list->Generate_IniIncFile(t.type), 0);
    EXPECT_EQ(file(t.file),
              t.line ? "\r\n[Include]\r\nAdd=" + etc + t.line + "\r\n" : "\r\n[Include]\r\n");
  }
  size_t before = log().size();
  EXPECT_EQ(list->Generate_IniIncFile(5), 1);
  EXPECT_EQ(
      log().substr(before),
      "\nGenerate_IniIncFile: enter\nGenerate_IniIncFile: There are 0 agent instances to handle\n");
}

TEST_F(Generation, AnIncludeFileThatCannotBeWrittenStaysAsItWas) {
  jmb_test::write_file(etc + "/jsvinc.ini", "\r\n[Include]\r\nAdd=old\r\n");
  add(3, "ONE", CONFIG_NEW, 0);
  setup_detail::make_temp_file = [](char*) { return -1; };
  EXPECT_EQ(list->Generate_IniIncFile(3), 2);
  setup_detail::make_temp_file = mkstemp;
  EXPECT_EQ(file("jsvinc.ini"), "\r\n[Include]\r\nAdd=old\r\n");
  EXPECT_NE(log().find("Can't open '" + etc +
                       "/jsvinc.ini' for write\nGenerate_IniIncFile: exit, rc = 2\n"),
            std::string::npos);

  // A line that would not fit 767 characters would name no file: the older file stays too.
  const std::string name(kMaxInstanceName, 'N');
  add(3, name.c_str(), CONFIG_NEW, 1);
  const std::string deep = etc + "/" + std::string(250, 'a') + "/" + std::string(250, 'b');
  fs::create_directories(deep);
  jmb_test::write_file(deep + "/jsvinc.ini", "\r\n[Include]\r\nAdd=old\r\n");
  setenv("ETCPATH", deep.c_str(), 1);
  list->SetEtcPath("ETCPATH");
  EXPECT_EQ(list->Generate_IniIncFile(3), 2);
  EXPECT_EQ(jmb_test::read_file(deep + "/jsvinc.ini"), "\r\n[Include]\r\nAdd=old\r\n");
  EXPECT_NE(log().find("ERROR: the include line of '" + name +
                       "' would be longer than 767 characters; the include file is not "
                       "written\nGenerate_IniIncFile: exit, rc = 2\n"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The section "Override Local Settings" of the previous instance ini file

std::vector<DWORD> g_sizes;
DWORD recording_reader(const char* section, char* buffer, DWORD size, const char* path) {
  g_sizes.push_back(size);
  return GetPrivateProfileSectionA(section, buffer, size, path);
}

class Overrides : public Generation {
 protected:
  void SetUp() override {
    Generation::SetUp();
    jmb_test::write_file(etc + "/jmbtset.ini", "[Local Settings]\r\nMERGED=1\r\n");
    g_sizes.clear();
    setup_detail::read_profile_section = recording_reader;
  }

  // 1,000 bytes of entries as the profile call gives them (25 of 39 characters and a zero).
  static std::string entries() {
    std::string text;
    for (int i = 10; i < 35; ++i)
      text += "COLL_KEY" + std::to_string(i) + "=" + std::string(28, 'v') + "\r\n";
    return text;
  }
};

TEST_F(Overrides, ALargeSectionIsReadAgainAndWrittenAfterTheMergedLines) {
  ASSERT_GT(entries().size(), 1000u);
  ASSERT_LT(entries().size(), 1100u);
  DbConfig* c = add(3, "INST1", CONFIG_MODIFIED, 4);
  jmb_test::write_file(etc + "/JSVRZA_INST1.ini",
                       "[Local Settings]\r\nOLD=1\r\n[Override Local Settings]\r\n" + entries() +
                           "\r\n[Other]\r\nx=1\r\n");
  EXPECT_EQ(list->Generate_Files(3, c, 4), 0);
  EXPECT_EQ(g_sizes, (std::vector<DWORD>{520, 1040}));
  std::string ini = file("JSVRZA_INST1.ini");
  EXPECT_TRUE(
      ini.ends_with("\r\nAction=NOStart\r\n\r\n[Local Settings]\r\nMERGED=1\r\n"
                    "[Override Local Settings]\r\n" +
                    entries()))
      << ini.substr(ini.size() - 200);
  EXPECT_EQ(setup_test::file_kind(etc + "/JSVRZA_INST1.ini"),
            "ASCII text, with CRLF line terminators");

  // Carried over again on the next regeneration, read through the same steps.
  g_sizes.clear();
  EXPECT_EQ(list->Generate_Files(3, c, 4), 0);
  EXPECT_EQ(g_sizes, (std::vector<DWORD>{520, 1040}));
  EXPECT_EQ(file("JSVRZA_INST1.ini"), ini);
}

TEST_F(Overrides, NoSectionWithoutOne) {
  DbConfig* c = add(3, "INST1", CONFIG_NEW, 1);
  EXPECT_EQ(list->Generate_Files(3, c, 1), 0);
  EXPECT_EQ(g_sizes, std::vector<DWORD>{520});
  jmb_test::write_file(etc + "/JSVRZA_INST1.ini",
                       "[Local Settings]\r\nA=1\r\n[Override Local Settings]\r\n\r\n");
  EXPECT_EQ(list->Generate_Files(3, c, 1), 0);
  std::string ini = file("JSVRZA_INST1.ini");
  EXPECT_EQ(ini.find("Override"), ini.find("Override Local Settings] at its end"))
      << "only the notice names it";
  EXPECT_TRUE(ini.ends_with("\r\n[Local Settings]\r\nMERGED=1\r\n"));
}

TEST_F(Overrides, OracleAndSybaseRegenerationDropIt) {
  const struct {
    int type;
    const char* file;
  } cases[] = {{1, "JNCRZA_ORA1.ini"}, {2, "JSBRZA_ORA1.ini"}};
  for (const auto& k : cases) {
    jmb_test::write_file(etc + "/" + k.file, "[Override Local Settings]\r\nKEEP=1\r\n");
    DbConfig* c = add(k.type, "ORA1", CONFIG_NEW, 0);
    EXPECT_EQ(list->Generate_Files(k.type, c, 0), 0);
    EXPECT_EQ(file(k.file).find("KEEP=1"), std::string::npos) << k.file;
    EXPECT_TRUE(file(k.file).ends_with("Action=NOStart\r\n[Local Settings]\r\nMERGED=1\r\n"))
        << k.file;
  }
  EXPECT_TRUE(g_sizes.empty());
}

TEST_F(Overrides, AFailedOpenKeepsTheOldFileAndItsSection) {
  const std::string old =
      "[Local Settings]\r\nA=1\r\n[Override Local Settings]\r\nCOLL_PORT=1450\r\n";
  jmb_test::write_file(etc + "/JSVRZA_INST1.ini", old);
  DbConfig* c = add(3, "INST1", CONFIG_MODIFIED, 2);
  setup_detail::make_temp_file = [](char*) { return -1; };
  EXPECT_EQ(list->Generate_Files(3, c, 2), 1);
  setup_detail::make_temp_file = mkstemp;
  EXPECT_EQ(file("JSVRZA_INST1.ini"), old);
  EXPECT_FALSE(exists("MSMSQL_INST1.bat")) << "no batch file after a failed ini file";
  EXPECT_NE(log().find("ERROR: File '" + etc + "/JSVRZA_INST1.ini' open_init() failure\n"),
            std::string::npos);

  EXPECT_EQ(list->Generate_Files(3, c, 2), 0);
  EXPECT_TRUE(
      file("JSVRZA_INST1.ini").ends_with("[Override Local Settings]\r\nCOLL_PORT=1450\r\n"));
}

}  // namespace
