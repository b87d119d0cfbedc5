// The server properties dialog by script: the defaults and message boxes of OK, the password
// handed back encrypted (and the dialog kept open when it cannot be), the plain check boxes,
// the Oracle template, and the texts and lists from a properties file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "dialog_texts.h"
#include "exit_fixture.h"
#include "jmbencry.h"

namespace {

using exit_test::DialogFixture;
using exit_test::Outcome;

class PropDialog : public DialogFixture {
 protected:
  // "&New" with the lines, then OK in the list: the configuration it made, or null.
  DbConfig* made_by_new(const std::vector<std::string>& lines, Outcome* outcome = nullptr,
                        int type = DB_TYPE_MSSQL) {
    std::vector<std::string> script = {"click 1002"};
    script.insert(script.end(), lines.begin(), lines.end());
    script.push_back("click 1");
    Outcome o = run(script, type);
    if (outcome) *outcome = o;
    return configs->GetConfigCount(type) ? configs->GetConfigAt(0, type) : nullptr;
  }
};

TEST_F(PropDialog, EmptyLoginAndPasswordTakeTheDefaults) {
  struct Case {
    const char* name;
    bool win_auth;
    const char* boxes;  // the message boxes shown, in order
  };
  const Case cases[] = {
      {"windows authentication: no message", true, ""},
      {"database login: both messages", false,
       "MessageBox: No Login ID entered, using default login ID\n"
       "MessageBox: No Password entered, using default password\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configs = std::make_unique<DbConfigList>();
    configs->SetConsoleEcho(0);
    Outcome o;
    std::vector<std::string> lines = {"set 1005", "set 1006"};
    if (c.win_auth) lines.push_back("check 1015");
    lines.push_back("click 1");
    DbConfig* made = made_by_new(lines, &o);
    ASSERT_NE(made, nullptr) << o.err;
    EXPECT_EQ(o.out, c.boxes);
    EXPECT_EQ(made->GetLogin(), "ostrel");
    ASSERT_TRUE(made->GetPassword().starts_with(ENCRYPTED_PASSWORD_MARKER));
    EXPECT_STREQ(decrypt_password(made->GetPassword().c_str()), "vexilmur");
    EXPECT_EQ(made->GetWinAuthentication(), c.win_auth ? "true" : "false");
  }
}

TEST_F(PropDialog, TheDefaultPasswordIsASetting) {
  setenv("JSV_DEFAULT_PASSWORD", "from-setting", 1);
  DbConfig* made = made_by_new({"set 1005 sa", "click 1"});
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(decrypt_password(made->GetPassword().c_str()), "from-setting");
}

TEST_F(PropDialog, ATypedPasswordComesBackEncrypted) {
  DbConfig* made = made_by_new({"set 1005 sa", "set 1006 typed pw", "click 1"});
  ASSERT_NE(made, nullptr);
  ASSERT_TRUE(made->GetPassword().starts_with(ENCRYPTED_PASSWORD_MARKER));
  EXPECT_STREQ(decrypt_password(made->GetPassword().c_str()), "typed pw");
}

// Without a key file OK once stored an empty password; now the dialog says why and stays.
TEST_F(PropDialog, WithoutAKeyFileOkKeepsTheDialogOpenAndCancelStillEndsIt) {
  setenv("KEYFILE_DIR", (dir + "/nokeys").c_str(), 1);
  Outcome o;
  DbConfig* made = made_by_new({"set 1005 sa", "set 1006 pw", "click 1 +", "click 2"}, &o);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(o.result, 0);
  EXPECT_NE(o.out.find("MessageBox: The password cannot be encrypted: no usable key file in "
                       "KEYFILE_DIR (" + dir + "/nokeys)"),
            std::string::npos)
      << o.out;
  ASSERT_EQ(o.shows.size(), 1u);
  EXPECT_TRUE(o.shows[0].starts_with("dialog 202 ")) << o.shows[0];
  EXPECT_EQ(o.line(0, 1006), "1006 edit \"**\" enabled=1");
  EXPECT_EQ(o.out.find("pw\""), std::string::npos);
}

// A server name that could not name an instance's files, key and the installer tool's word
// is refused when OK is pressed: a message box says why and the dialog stays open, so no run
// goes on without the instance; the name typed next is taken.
TEST_F(PropDialog, ANameThatNamesNoInstanceKeepsTheDialogOpen) {
  const struct {
    const char* what;
    std::string name;
    std::string box;
  } cases[] = {
      {"a tilde", "a~b", "Invalid server name 'a~b': it holds '~'"},
      {"a double quote", "a\"b", "Invalid server name 'a\"b': it holds '\"'"},
      {"a slash", "a/b", "Invalid server name 'a/b': it holds '/'"},
      {"a control character", "a\tb", "Invalid server name 'a?b': it holds a control character"},
      {"dot dot", "..", "Invalid server name '..': it is \".\" or \"..\""},
      {"empty", "", "Invalid server name '': it is empty"},
      {"too long for its files", std::string(238, 'n'),
       "Invalid server name '" + std::string(238, 'n') + "': it is longer than 237 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    configs = std::make_unique<DbConfigList>();
    configs->SetConsoleEcho(0);
    Outcome o;
    DbConfig* made = made_by_new(
        {"set 1004 " + c.name, "set 1005 sa", "set 1006 pw", "click 1 +", "set 1004 good", "click 1"},
        &o);
    ASSERT_NE(made, nullptr) << o.err;
    EXPECT_EQ(made->GetServerName(), "GOOD");
    EXPECT_NE(o.out.find("MessageBox: " + c.box + "\n"), std::string::npos) << o.out;
    ASSERT_EQ(o.shows.size(), 1u);
    EXPECT_TRUE(o.shows[0].starts_with("dialog 202 ")) << "the dialog stayed open";
  }
}

// An instance made before the rule for new names grew stricter keeps its name through an edit,
// and through a removal and an add in one dialog; a new instance may not take such a name.
TEST_F(PropDialog, AnInstanceKeepsANameThatNewInstancesMayNotTake) {
  DbConfig* kept = config("Q\"T", 4);
  Outcome o = run({"focus 1000", "select 1000 Q\"T", "click 1006", "set 1005 other",
                   "set 1006 pw", "click 1", "click 1002", "set 1004 n\"ew", "set 1005 sa",
                   "set 1006 pw", "click 1", "click 2", "click 1"});
  EXPECT_EQ(o.result, 0) << o.err;
  EXPECT_EQ(kept->GetServerName(), "Q\"T");
  EXPECT_EQ(kept->GetLogin(), "other");
  EXPECT_EQ(kept->GetConfigState(), CONFIG_MODIFIED);
  EXPECT_NE(o.out.find("MessageBox: Invalid server name 'n\"ew': it holds '\"'\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(configs->GetConfigCount(DB_TYPE_MSSQL), 1);

  o = run({"focus 1000", "select 1000 Q\"T", "click 1003", "focus 1005", "select 1005 Q\"T",
           "click 1001", "set 1005 sa", "set 1006 pw", "click 1", "click 1"});
  EXPECT_EQ(o.result, 0) << o.err << o.out;
  ASSERT_EQ(configs->GetConfigCount(DB_TYPE_MSSQL), 1);
  EXPECT_EQ(configs->GetConfigAt(0, DB_TYPE_MSSQL)->GetServerName(), "Q\"T");
}

// A name that another instance of the list has, in any case, is refused on OK: both would be
// written to one set of files and one key, and one of them would be lost. An edit keeps its
// own name.
TEST_F(PropDialog, ANameAnotherListedInstanceHasKeepsTheDialogOpen) {
  DbConfig* one = config("INST1", 0);
  DbConfig* two = config("INST2", 1);
  Outcome o = run({"focus 1000", "select 1000 INST1", "click 1006", "set 1004 inst2",
                   "set 1006 pw", "click 1 +", "set 1004 INST1", "click 1", "click 1002",
                   "set 1004 INST2", "set 1005 sa", "set 1006 pw", "click 1 +", "click 2",
                   "click 1"});
  EXPECT_EQ(o.result, 0) << o.err;
  const std::string box =
      "MessageBox: Server name 'INST2' is already in the list of servers to monitor\n";
  size_t first = o.out.find(box);
  ASSERT_NE(first, std::string::npos) << o.out;
  EXPECT_NE(o.out.find(box, first + 1), std::string::npos) << "&New likewise\n" << o.out;
  EXPECT_EQ(one->GetServerName(), "INST1");
  EXPECT_EQ(one->GetConfigState(), CONFIG_MODIFIED);
  EXPECT_EQ(two->GetConfigState(), CONFIG_EXISTING);
  EXPECT_EQ(configs->GetConfigCount(DB_TYPE_MSSQL), 2);
}

// A value that would make a line of the instance's files longer than 767 characters is refused
// when OK is pressed, as the writers would refuse it after the dialog: a message box names the
// line and the dialog stays open; the value typed next is taken. A line of 767 is accepted.
TEST_F(PropDialog, AValueTooLongForALineOfTheFilesKeepsTheDialogOpen) {
  const struct {
    const char* what;
    int control;
    size_t length;
    const char* line;  // null: accepted
  } cases[] = {
      {"a login whose batch line is 767", 1005, 767 - 15, nullptr},  // "SET COLL_LOGON="
      {"a login one longer", 1005, 767 - 14, "SET COLL_LOGON"},
      {"extended parameters", 1013, 760, "COLL_DISABLE_CURSORS"},
      {"databases to include", 1014, 760, "COLL_INCLUDE_DBNAMES"},
      {"an error log", 1009, 800, "COLL_ERRORLOG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    configs = std::make_unique<DbConfigList>();
    configs->SetConsoleEcho(0);
    const std::string id = std::to_string(c.control);
    const std::string value(c.length, 'v');
    std::vector<std::string> lines = {"set 1005 sa", "set 1006 pw", "set " + id + " " + value};
    if (c.line) lines.insert(lines.end(), {"click 1 +", "set " + id + " short"});
    lines.push_back("click 1");
    Outcome o;
    DbConfig* made = made_by_new(lines, &o);
    ASSERT_NE(made, nullptr) << o.err;
    if (!c.line) {
      EXPECT_EQ(made->GetLogin(), value);
      EXPECT_EQ(o.out.find("MessageBox"), std::string::npos) << o.out;
      continue;
    }
    EXPECT_NE(o.out.find(std::string("MessageBox: The line '") + c.line +
                         "...' of the files of 'NEW_SERVER' would be longer than 767 "
                         "characters\n"),
              std::string::npos)
        << o.out.substr(0, 300);
    ASSERT_EQ(o.shows.size(), 1u);
    EXPECT_TRUE(o.shows[0].starts_with("dialog 202 ")) << "the dialog stayed open";
    EXPECT_EQ(o.line(0, 1006), "1006 edit \"**\" enabled=1") << "the password as typed";
  }
  // An edit likewise: the instance keeps what it had.
  configs = std::make_unique<DbConfigList>();
  configs->SetConsoleEcho(0);
  DbConfig* inst = config("INST1", 0);
  inst->SetLogin("before");
  Outcome o = run({"focus 1000", "select 1000 INST1", "click 1006",
                   "set 1013 " + std::string(760, 'e'), "set 1006 pw", "click 1 +", "click 2",
                   "click 1"});
  EXPECT_EQ(o.result, 0) << o.err;
  EXPECT_NE(o.out.find("MessageBox: The line 'COLL_DISABLE_CURSORS...' of the files of 'INST1' "
                       "would be longer than 767 characters\n"),
            std::string::npos);
  EXPECT_EQ(inst->GetExtendedParms(), "");
  EXPECT_EQ(inst->GetConfigState(), CONFIG_EXISTING);
}

// A NUL in a script line would cut what it sets: the line is an error, and the run cancels.
TEST_F(PropDialog, ANulInAScriptLineIsAnErrorOfThatLine) {
  Outcome o;
  DbConfig* made = made_by_new(
      {std::string("set 1004 x\0y", 12), "set 1005 sa", "set 1006 pw", "click 1"}, &o);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.err, "JSVSETX_SCRIPT line 2: the line holds a NUL character\n");
}

TEST_F(PropDialog, TheWindowsAuthenticationBoxClickedTwiceIsAsItWas) {
  Outcome o = run({"click 1002", "check 1015 +", "click 1015 +", "click 2", "click 2"});
  EXPECT_EQ(o.line(0, 1015), "1015 checkbox \"\" enabled=1 check=1");
  EXPECT_EQ(o.line(1, 1015), "1015 checkbox \"\" enabled=1 check=0");
}

TEST_F(PropDialog, TheOracleTemplateKeepsTheValuesItLacks) {
  DbConfig* inst = config("ORA1", 1, DB_TYPE_ORACLE);
  inst->SetTbldDailyFrequency(4);
  inst->SetTbldCtimeHrs(6);
  inst->SetTbldCtimeMins(30);
  inst->SetWinAuthentication("true");
  inst->SetLongLiveConnect("true");
  inst->SetIncludeDbnames(",a");
  Outcome o = run({"select 1000 ORA1", "dblclick 1000", "set 1005 system", "set 1006 pw",
                   "set 1007 19c", "set 1008 /u01/app", "set 1009 /u01/alert.log",
                   "set 1012 /u01/network/admin", "set 1013 1", "set 1004 ora2", "show",
                   "click 1", "click 1"},
                  DB_TYPE_ORACLE);
  EXPECT_EQ(o.result, 0) << o.err;
  ASSERT_EQ(o.shows.size(), 1u);
  EXPECT_TRUE(o.shows[0].starts_with("dialog 203 \"Oracle Database Server Properties\""));
  EXPECT_EQ(o.line(0, 1040), "");
  EXPECT_EQ(inst->GetServerName(), "ORA2");
  EXPECT_EQ(inst->GetLogin(), "system");
  EXPECT_EQ(inst->GetServerVersion(), "19c");
  EXPECT_EQ(inst->GetHomeDir(), "/u01/app");
  EXPECT_EQ(inst->GetErrorlogName(), "/u01/alert.log");
  EXPECT_EQ(inst->GetTnsAdmin(), "/u01/network/admin");
  EXPECT_EQ(inst->GetExtendedParms(), "1");
  EXPECT_EQ(inst->GetTbldDailyFrequency(), 4);
  EXPECT_EQ(inst->GetTbldCtimeHrs(), 6);
  EXPECT_EQ(inst->GetTbldCtimeMins(), 30);
  EXPECT_EQ(inst->GetWinAuthentication(), "true");
  EXPECT_EQ(inst->GetLongLiveConnect(), "true");
  EXPECT_EQ(inst->GetIncludeDbnames(), ",a");
}

class Texts : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    home = dir + "/home";
    setenv("OSTREL_HOME", home.c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
  }
  void TearDown() override {
    setenv("LC_ALL", "C.UTF-8", 1);
    DialogFixture::TearDown();
  }
  void properties(const std::string& folder, const std::string& text) {
    jmb_test::make_dir(home.substr(jmb_test::scratch_dir().size() + 1) + "/" + folder);
    jmb_test::write_file(home + "/" + folder + "/sv_mb.properties", text);
  }
  std::string home;
};

TEST_F(Texts, LanguageIdsFromTheLocaleSettings) {
  struct Case {
    const char* lc_all;
    const char* lang;
    unsigned primary, sub;
    const char* folder;
  };
  const Case cases[] = {
      {"fr_CA.UTF-8", nullptr, 12, 3, "RUNHUB6_x64/Config/FR"},
      {"fr_CH.UTF-8", nullptr, 12, 4, "RUNHUB6_x64"},
      {"de_AT.UTF-8", nullptr, 7, 3, "RUNHUB6_x64/Config/DE"},
      {"zh_TW.UTF-8", nullptr, 4, 1, "RUNHUB6_x64/Config/zh_TW"},
      {"zh_CN.UTF-8", nullptr, 4, 2, "RUNHUB6_x64/Config/zh_CN"},
      {"pt_BR.UTF-8", nullptr, 22, 1, "RUNHUB6_x64/Config/pt_BR"},
      {"pt_PT.UTF-8", nullptr, 22, 2, "RUNHUB6_x64"},
      {"fr", nullptr, 12, 1, "RUNHUB6_x64/Config/FR"},
      {"C", nullptr, 9, 1, "RUNHUB6_x64"},
      {"POSIX", nullptr, 9, 1, "RUNHUB6_x64"},
      {"", "ja_JP.UTF-8@x", 17, 1, "RUNHUB6_x64/Config/JA"},  // LC_ALL empty: the next one
      {"xx_YY", nullptr, 0, 0, "RUNHUB6_x64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lc_all);
    setenv("LC_ALL", c.lc_all, 1);
    unsetenv("LC_MESSAGES");
    if (c.lang) setenv("LANG", c.lang, 1); else unsetenv("LANG");
    unsigned id = jsvsetx::language_id();
    EXPECT_EQ(id % 1024, c.primary);
    EXPECT_EQ(id / 1024, c.sub);
    EXPECT_EQ(jsvsetx::language_folder(id), c.folder);
  }
}

TEST_F(Texts, LinesOfThePropertiesFile) {
  properties("RUNHUB6_x64",
             "db_ok_btn = Fine  \n"
             "db_cancel_btn=Stop # not this\n"
             "db_new_btn=first\n"
             "db_new_btn=second\n"
             "DB_EDIT_BTN=upper\n"
             "db_verify_btn\n"
             "db_unicode=\\u00c9t\\u00E9 \\ud83d\\ude00 caf\xc3\xa9\n");
  struct Case {
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"db_ok_btn", "Fine"},      {"db_cancel_btn", ""}, {"db_new_btn", "first"},
      {"db_edit_btn", ""},        {"db_verify_btn", ""},
      {"db_unicode", "\xc3\x89t\xc3\xa9 \xf0\x9f\x98\x80 caf\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsvsetx::LoadDialogTexts(c.key), c.value) << c.key;
  unsetenv("OSTREL_HOME");
  EXPECT_EQ(jsvsetx::LoadDialogTexts("db_ok_btn"), "");
}

TEST_F(Texts, TheLanguageFileWinsAndTheDefaultFileStandsIn) {
  properties("RUNHUB6_x64", "db_ok_btn=Default\n");
  properties("RUNHUB6_x64/Config/FR", "db_ok_btn=Valider\n");
  setenv("LC_ALL", "fr_CA.UTF-8", 1);
  EXPECT_EQ(jsvsetx::LoadDialogTexts("db_ok_btn"), "Valider");
  setenv("LC_ALL", "fr_CH.UTF-8", 1);
  EXPECT_EQ(jsvsetx::LoadDialogTexts("db_ok_btn"), "Default");
  // A FIFO at the language file's name is no file: the default stands in, at once.
  jmb_test::make_dir(home.substr(jmb_test::scratch_dir().size() + 1) + "/RUNHUB6_x64/Config/DE");
  jmb_test::IdleFifo fifo(home + "/RUNHUB6_x64/Config/DE/sv_mb.properties", 10);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(jsvsetx::LoadDialogTexts("db_ok_btn"), "Default");
  EXPECT_FALSE(fifo.Released()) << "the texts waited on a FIFO";
}

TEST_F(Texts, ThePropertiesFileRelabelsTheDialogsAndTheirLists) {
  properties("RUNHUB6_x64",
             "db_add_config_btn=Add\n"
             "db_new_btn=\n"
             "db_configure_panel_dlg=Agents\n"
             "db_server_login=User:\n"
             "db_tbld_weekly_1=Dimanche\n"
             "db_tbld_daily_0=Off\n");
  server("SRV1");
  DbConfig* inst = config("SRV1", 1);
  inst->SetTbldWeeklyFrequency(1);
  Outcome o = run({"show", "select 1000 SRV1", "dblclick 1000", "set 1006 pw", "show", "click 1",
                   "click 1"});
  EXPECT_TRUE(o.shows[0].starts_with("dialog 201 \"Agents\""));
  EXPECT_EQ(o.line(0, 1001), "1001 button \"Add\" enabled=0");
  EXPECT_EQ(o.line(0, 1002), "1002 button \"&New\" enabled=1");
  EXPECT_EQ(o.line(1, 1018), "1018 static \"User:\" enabled=1");
  EXPECT_NE(o.line(1, 1042).find("\"Dimanche\" enabled=1 sel=1 entries=[Not Enabled|Dimanche|"),
            std::string::npos)
      << o.line(1, 1042);
  EXPECT_NE(o.line(1, 1040).find("entries=[Off|1|2|"), std::string::npos);
  EXPECT_EQ(inst->GetTbldWeeklyFrequency(), 1);
}

}  // namespace
