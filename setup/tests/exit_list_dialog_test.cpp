// The server list dialog by script: what each list offers, the enabling rules after every
// focus and handler, and what "<<", ">>", "&New" and "&Edit" leave in the working list and
// the server list.
#include <gtest/gtest.h>

#include "exit_fixture.h"
#include "jmbencry.h"

namespace {

using exit_test::DialogFixture;
using exit_test::Outcome;

class ListDialog : public DialogFixture {};

TEST_F(ListDialog, WithoutInstancesEveryDiscoveredServerIsOfferedSortedWithoutCase) {
  server("zeta");
  server("ALPHA");
  server("Beta");
  Outcome o = run({"show", "click 2"});
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.line(0, 1000), "1000 listbox \"\" enabled=1 sel=-1 entries=[]");
  EXPECT_EQ(o.line(0, 1005), "1005 listbox \"\" enabled=1 sel=-1 entries=[ALPHA|Beta|zeta]");
  EXPECT_EQ(o.line(0, 1003), "1003 button \">>\" enabled=0");
}

TEST_F(ListDialog, AServerConfiguredUnderAnotherCaseIsNotOffered) {
  server("srv1");
  server("SRV2");
  config("SRV1", 0);
  Outcome o = run({"show", "click 2"});
  EXPECT_EQ(o.line(0, 1000), "1000 listbox \"\" enabled=1 sel=-1 entries=[SRV1]");
  EXPECT_EQ(o.line(0, 1005), "1005 listbox \"\" enabled=1 sel=-1 entries=[SRV2]");
}

// The buttons after each step: the template's start, then each focus and handler.
TEST_F(ListDialog, EnablingRulesFollowEachFocusAndHandler) {
  server("SRV1");
  server("SRV2");
  config("INST1", 0);
  struct Step {
    const char* line;
    int add, remove, edit;  // 1 enabled, 0 disabled
  };
  const Step steps[] = {
      {"show", 0, 1, 1},  // the frame's first focus is the monitored list
      {"focus 1005 +", 1, 0, 0},
      {"focus 1000 +", 0, 1, 1},
      {"focus 1005 +", 1, 0, 0},
      {"select 1005 SRV1 +", 1, 0, 0},
      {"click 1001 +", 1, 0, 0},  // "<<" and OK in the properties dialog
      {"focus 1000 +", 0, 1, 1},
  };
  std::vector<std::string> lines;
  for (const Step& s : steps) {
    lines.push_back(s.line);
    if (std::string(s.line) == "click 1001 +") {
      lines.back() = "click 1001";
      lines.push_back("set 1005 sa");
      lines.push_back("set 1006 pw");
      lines.push_back("click 1 +");
    }
  }
  lines.push_back("click 2");
  Outcome o = run(lines);
  ASSERT_EQ(o.shows.size(), std::size(steps)) << o.out << o.err;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].line);
    auto state = [&](int id) { return o.line(i, id).ends_with("enabled=1") ? 1 : 0; };
    EXPECT_EQ(state(1001), steps[i].add);
    EXPECT_EQ(state(1003), steps[i].remove);
    EXPECT_EQ(state(1006), steps[i].edit);
  }
}

TEST_F(ListDialog, AddThenCancelLeavesBothListsAsBefore) {
  server("SRV1");
  Outcome o = run({"focus 1005", "select 1005 SRV1", "click 1001", "click 2 +", "click 2"});
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.line(0, 1000), "1000 listbox \"\" enabled=1 sel=-1 entries=[]");
  EXPECT_NE(o.line(0, 1005).find("entries=[SRV1]"), std::string::npos);
  EXPECT_EQ(o.line(0, 1001), "1001 button \"<<\" enabled=1");
  EXPECT_EQ(o.line(0, 1003), "1003 button \">>\" enabled=0");
  EXPECT_EQ(o.line(0, 1006), "1006 button \"&Edit\" enabled=0");
  EXPECT_EQ(configs->GetConfigCount(DB_TYPE_MSSQL), 0);
}

TEST_F(ListDialog, AddThenOkMovesTheServerAndMakesANewConfiguration) {
  DbServer* found = server("srv1", "1433");
  found->SetClusterServer("NODE1");
  Outcome o = run({"focus 1005", "dblclick 1005", "select 1005 srv1", "dblclick 1005",
                   "set 1005 sa", "set 1006 pw", "click 1 +", "click 1"});
  EXPECT_EQ(o.result, 0) << o.err;
  EXPECT_EQ(o.line(0, 1000), "1000 listbox \"\" enabled=1 sel=0 entries=[SRV1]");
  EXPECT_NE(o.line(0, 1005).find("entries=[]"), std::string::npos);
  ASSERT_EQ(configs->GetConfigCount(DB_TYPE_MSSQL), 1);
  DbConfig* made = configs->GetConfigAt(0, DB_TYPE_MSSQL);
  EXPECT_EQ(made->GetConfigState(), CONFIG_NEW);
  EXPECT_EQ(made->GetClusterServer(), "NODE1");
  EXPECT_EQ(made->GetTcpPort(), "1433");
  EXPECT_EQ(servers->GetServerCount(DB_TYPE_MSSQL), 1);  // the server stays in the server list
}

TEST_F(ListDialog, RemovingAnInstanceDiscoveryDoesNotKnowOffersANewRecordOfIt) {
  DbConfig* own = config("MINE", 3);
  own->SetHomeDir("/srv/mine");
  own->SetServerVersion("16.0");
  Outcome o = run({"focus 1000", "select 1000 MINE", "click 1003 +", "click 2"});
  EXPECT_EQ(o.line(0, 1000), "1000 listbox \"\" enabled=1 sel=-1 entries=[]");
  EXPECT_NE(o.line(0, 1005).find("entries=[MINE]"), std::string::npos);
  ASSERT_EQ(servers->GetServerCount(DB_TYPE_MSSQL), 1);
  DbServer* made = servers->GetServerAt(0, DB_TYPE_MSSQL);
  EXPECT_EQ(made->GetHomeDir(), "/srv/mine");
  EXPECT_EQ(made->GetServerVersion(), "16.0");
  EXPECT_EQ(configs->GetConfigCount(DB_TYPE_MSSQL), 0);
}

TEST_F(ListDialog, RemovingIntoAFullServerListStillShowsTheServer) {
  for (int i = 0; i < MAX_SERVERS_PER_TYPE; ++i) server(("S" + std::to_string(i)).c_str());
  config("MINE", 3);
  Outcome o = run({"focus 1000", "select 1000 MINE", "click 1003", "focus 1005",
                   "select 1005 MINE +", "click 2"});
  EXPECT_NE(o.line(0, 1005).find("entries=[MINE|S0|"), std::string::npos) << o.err;
  EXPECT_EQ(servers->GetServerCount(DB_TYPE_MSSQL), MAX_SERVERS_PER_TYPE);
}

TEST_F(ListDialog, NewTakesTheTcpPortOfADiscoveredServerOfItsName) {
  server("SRV1", "1500");
  struct Case {
    const char* name;
    const char* port;
  };
  for (const Case& c : {Case{"srv1", "1500"}, Case{"OTHER", ""}}) {
    SCOPED_TRACE(c.name);
    configs = std::make_unique<DbConfigList>();
    configs->SetConsoleEcho(0);
    Outcome o = run({"click 1002", std::string("set 1004 ") + c.name, "set 1005 sa",
                     "set 1006 pw", "click 1 +", "click 1"});
    EXPECT_EQ(o.result, 0) << o.err;
    // The entry shows the name as typed.
    EXPECT_NE(o.line(0, 1000).find(std::string("entries=[") + c.name + "]"), std::string::npos);
    ASSERT_EQ(configs->GetConfigCount(DB_TYPE_MSSQL), 1);
    DbConfig* made = configs->GetConfigAt(0, DB_TYPE_MSSQL);
    EXPECT_EQ(made->GetTcpPort(), c.port);
    EXPECT_EQ(made->GetClusterServer(), "HOSTA");
    EXPECT_EQ(made->GetConfigState(), CONFIG_NEW);
    EXPECT_EQ(made->GetDbType(), 5);
  }
}

TEST_F(ListDialog, NewShowsNewServerAndCancelAddsNothing) {
  Outcome o = run({"click 1002 +", "click 2", "click 2"});
  EXPECT_EQ(o.line(0, 1004), "1004 edit \"New_Server\" enabled=1");
  EXPECT_EQ(configs->GetConfigCount(DB_TYPE_MSSQL), 0);
}

TEST_F(ListDialog, EditThenCancelRefreshesOnlyTheTcpPort) {
  server("SRV1", "1600");
  DbConfig* inst = config("SRV1", 2);
  inst->SetTcpPort("1433");
  inst->SetLogin("sa");
  Outcome o = run({"focus 1000", "select 1000 SRV1", "click 1006", "set 1005 changed",
                   "click 2", "click 2"});
  EXPECT_EQ(inst->GetTcpPort(), "1600");
  EXPECT_EQ(inst->GetLogin(), "sa");
  EXPECT_EQ(inst->GetConfigState(), CONFIG_EXISTING);
}

TEST_F(ListDialog, EditOfAStoredMarkedPasswordShowsItClearAndStoresItMarked) {
  DbConfig* inst = config("SRV1", 2);
  inst->SetLogin("sa");
  char* marked = encrypt_password("s3cret");
  ASSERT_NE(marked, nullptr);
  inst->SetPassword(marked);
  CPH_Free(marked);
  Outcome o = run({"select 1000 SRV1", "dblclick 1000", "show", "click 1", "click 1"});
  EXPECT_EQ(o.result, 0) << o.err;
  EXPECT_EQ(o.line(0, 1006), "1006 edit \"******\" enabled=1");
  ASSERT_TRUE(inst->GetPassword().starts_with(ENCRYPTED_PASSWORD_MARKER));
  EXPECT_STREQ(decrypt_password(inst->GetPassword().c_str()), "s3cret");
  EXPECT_EQ(inst->GetConfigState(), CONFIG_MODIFIED);
}

// A stored password that the key file cannot decrypt (the key file made anew, or restored from
// another backup): the dialog says so, and OK keeps the stored value unless a password is typed,
// also under Windows authentication; a typed one replaces it.
TEST_F(ListDialog, AStoredPasswordTheKeyFileCannotReadIsKeptUnlessAnotherIsTyped) {
  char* marked = encrypt_password("s3cret");
  ASSERT_NE(marked, nullptr);
  const std::string stored = marked;
  CPH_Free(marked);
  const std::string other_keys = dir + "/other-keys";
  ASSERT_EQ(CPH_CreateKeyFile(other_keys.c_str(), "default", "default", nullptr, 0), 0);
  setenv("KEYFILE_DIR", other_keys.c_str(), 1);
  const struct {
    const char* what;
    std::vector<std::string> changes;
    const char* typed;  // null: the stored value kept
  } cases[] = {
      {"nothing typed", {}, nullptr},
      {"a login typed", {"set 1005 other"}, nullptr},
      {"under Windows authentication", {"click 1015"}, nullptr},
      {"a password typed", {"set 1006 new pw"}, "new pw"},
  };
  int count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "SRV" + std::to_string(++count);
    DbConfig* inst = config(name.c_str(), count);
    inst->SetLogin("sa");
    inst->SetPassword(stored.c_str());
    std::vector<std::string> lines = {"focus 1000", "select 1000 " + name, "click 1006 +"};
    lines.insert(lines.end(), c.changes.begin(), c.changes.end());
    lines.insert(lines.end(), {"click 1", "click 1"});
    Outcome o = run(lines);
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_NE(o.out.find("MessageBox: The stored password of '" + name + "' cannot be read"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(o.line(0, 1006), "1006 edit \"\" enabled=1");
    EXPECT_EQ(o.out.find("No Password entered"), std::string::npos) << o.out;
    EXPECT_EQ(inst->GetConfigState(), CONFIG_MODIFIED);
    if (c.typed) {
      EXPECT_STREQ(decrypt_password(inst->GetPassword().c_str()), c.typed);
    } else {
      EXPECT_EQ(inst->GetPassword(), stored);
    }
  }
}

TEST_F(ListDialog, EditFollowsARenameInTheListAndTheStateByTheServiceNumber) {
  DbConfig* numbered = config("BETA", 1);
  DbConfig* unnumbered = config("delta");
  Outcome o = run({"focus 1000", "select 1000 BETA", "click 1006", "set 1004 zulu",
                   "set 1006 pw", "click 1 +", "select 1000 DELTA", "click 1006",
                   "set 1004 alpha", "set 1006 pw", "click 1 +", "click 1"});
  EXPECT_EQ(o.line(0, 1000), "1000 listbox \"\" enabled=1 sel=1 entries=[DELTA|ZULU]");
  EXPECT_EQ(o.line(1, 1000), "1000 listbox \"\" enabled=1 sel=0 entries=[ALPHA|ZULU]");
  EXPECT_EQ(numbered->GetConfigState(), CONFIG_MODIFIED);
  EXPECT_EQ(unnumbered->GetConfigState(), CONFIG_NEW);
}

TEST_F(ListDialog, HandlersWithoutACurrentEntryDoNothing) {
  config("SRV1", 1);
  Outcome o = run({"focus 1000", "click 1003", "click 1006", "focus 1005", "dblclick 1005",
                   "focus 1000 +", "click 1"});
  EXPECT_EQ(o.result, 0) << o.err;
  EXPECT_NE(o.line(0, 1000).find("entries=[SRV1]"), std::string::npos);
}

TEST_F(ListDialog, AnOutOfRangeStartTimeShowsAsMktimeNormalisesItAndIsStoredSo) {
  DbConfig* inst = config("SRV1", 1);
  inst->SetTbldCtimeHrs(25);
  inst->SetTbldCtimeMins(70);
  inst->SetTbldDailyFrequency(40);
  inst->SetTbldWeeklyFrequency(3);
  Outcome o = run({"select 1000 SRV1", "dblclick 1000", "set 1006 pw", "show", "click 1", "click 1"});
  EXPECT_EQ(o.line(0, 1037), "1037 time \"02:10\" enabled=1");
  // A stored frequency outside the list shows no selection and stays unless picked.
  EXPECT_NE(o.line(0, 1040).find("sel=-1"), std::string::npos);
  EXPECT_NE(o.line(0, 1042).find("\"Tuesday\" enabled=1 sel=3"), std::string::npos);
  EXPECT_EQ(inst->GetTbldCtimeHrs(), 2);
  EXPECT_EQ(inst->GetTbldCtimeMins(), 10);
  EXPECT_EQ(inst->GetTbldDailyFrequency(), 40);
  EXPECT_EQ(inst->GetTbldWeeklyFrequency(), 3);
}

TEST_F(ListDialog, ThePropertiesDialogHandsItsValuesBack) {
  DbConfig* inst = config("SRV1", 1);
  Outcome o = run({"select 1000 SRV1", "dblclick 1000", "set 1005 monitor", "set 1006 pw",
                   "set 1008 /srv/sql", "set 1009 /var/opt/mssql/log/errorlog", "set 1007 16.0",
                   "set 1013 1,2", "set 1014 ,master", "check 1016", "pick 1040 5",
                   "pick 1042 1", "pick 1041 31", "time 1037 23:45", "click 1", "click 1"});
  EXPECT_EQ(o.result, 0) << o.err;
  EXPECT_EQ(inst->GetLogin(), "monitor");
  EXPECT_EQ(inst->GetHomeDir(), "/srv/sql");
  EXPECT_EQ(inst->GetErrorlogName(), "/var/opt/mssql/log/errorlog");
  EXPECT_EQ(inst->GetServerVersion(), "16.0");
  EXPECT_EQ(inst->GetExtendedParms(), "1,2");
  EXPECT_EQ(inst->GetIncludeDbnames(), ",master");
  EXPECT_EQ(inst->GetWinAuthentication(), "false");
  EXPECT_EQ(inst->GetLongLiveConnect(), "true");
  EXPECT_EQ(inst->GetTbldDailyFrequency(), 5);
  EXPECT_EQ(inst->GetTbldWeeklyFrequency(), 1);
  EXPECT_EQ(inst->GetTbldMonthlyFrequency(), 31);
  EXPECT_EQ(inst->GetTbldCtimeHrs(), 23);
  EXPECT_EQ(inst->GetTbldCtimeMins(), 45);
}

// Script lines that cannot be played end every open dialog with Cancel.
TEST_F(ListDialog, ABadScriptLineCancelsEveryOpenDialog) {
  struct Case {
    std::vector<std::string> lines;
    const char* message;
  };
  const Case cases[] = {
      {{"frobnicate 1"}, "JSVSETX_SCRIPT line 1: unknown command 'frobnicate'"},
      {{"# a comment", "", "click 1001"}, "JSVSETX_SCRIPT line 3: control 1001 is disabled"},
      {{"click 4711"}, "JSVSETX_SCRIPT line 1: no control 4711"},
      {{"click 1007"}, "JSVSETX_SCRIPT line 1: no control 1007"},  // hidden
      {{"click 1002", "set 1004"}, ""},
      {{"click 1002", "time 1037 24:00"}, "JSVSETX_SCRIPT line 2: bad time '24:00'"},
      {{"click 1002", "pick 1042 8"}, "JSVSETX_SCRIPT line 2: no position '8' in 1042"},
      {{"select 1005 NONE"}, "JSVSETX_SCRIPT line 1: no entry 'NONE' in 1005"},
      {{"click 1002"}, "JSVSETX_SCRIPT line 1: end of the script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    configs = std::make_unique<DbConfigList>();
    configs->SetConsoleEcho(0);
    Outcome o = run(c.lines);
    EXPECT_EQ(o.result, 1);
    if (*c.message) EXPECT_EQ(o.err, std::string(c.message) + "\n");
    else EXPECT_NE(o.err.find("end of the script"), std::string::npos) << o.err;
    EXPECT_EQ(configs->GetConfigCount(DB_TYPE_MSSQL), 0);
  }
}

TEST_F(ListDialog, AnUnreadableScriptCancels) {
  setenv("JSVSETX_SCRIPT", (dir + "/missing").c_str(), 1);
  Outcome o;
  exit_test::capture([&] { o.result = jsvsetx::ShowListDialog(3, servers.get(), configs.get()); },
                     o.out, o.err);
  EXPECT_EQ(o.result, 1);
  EXPECT_TRUE(o.err.starts_with("JSVSETX_SCRIPT line 0: cannot open ")) << o.err;
}

}  // namespace
