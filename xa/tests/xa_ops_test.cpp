// The put, get and removal of sv_xa on a scratch machine with the installer tool: a stream
// becomes an instance's files, settings and services and comes back with its password only
// encrypted; removal takes it all away; failures leave no instance file.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "earegenv.h"
#include "jut.h"
#include "setup_fixture.h"
#include "xa_fixture.h"
#include "xa_ops_fixture.h"

namespace {

using xa_test::keys_of;
using xa_test::Outcome;
using xa_test::stream_of;
using xa_test::value_of;

constexpr char kKey[] = "HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\";
constexpr char kServices[] = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\";

// Every file below the directory, read whole.
void each_file(const std::string& dir, const std::function<void(const std::string&)>& visit) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    if (e->d_type == DT_DIR)
      each_file(path, visit);
    else if (e->d_type == DT_REG)
      visit(path);
  }
  closedir(d);
}

class SvXaOps : public xa_test::OpsMachine {};

TEST_F(SvXaOps, RoundTripOfPutGetAndRemove) {
  const std::string trace = root + "/trace.txt";
  setenv("JUT_TRC1", ("ALL > " + trace).c_str(), 1);

  Outcome put = sv_xa({"-p", "INST1:host:SV"}, stream_of("INST1", good("s3cret")));
  ASSERT_EQ(put.code, 0) << put.err;
  const std::string ini1 = jmb_test::read_file(ini("INST1"));
  EXPECT_NE(ini1.find("\r\n"), std::string::npos);
  EXPECT_EQ(value_of(ini1, "COLL_PASSWORD").find(ENCRYPTED_PASSWORD_MARKER), 0u);
  EXPECT_EQ(clear_of(value_of(ini1, "COLL_PASSWORD")), "s3cret");
  EXPECT_EQ(value_of(ini1, "COLL_SERVICENUMBER"), "0");
  EXPECT_TRUE(exists(bat("INST1")));
  EXPECT_NE(jmb_test::read_file(etc + "/jsvinc.ini").find("Add=" + ini("INST1")),
            std::string::npos)
      << jmb_test::read_file(etc + "/jsvinc.ini");
  const std::string env1 = std::string(kKey) + "INST1\\Environment";
  EXPECT_EQ(jmbreg("get '" + env1 + "' COLL_SERVERID").out, "INST1\n");
  EXPECT_EQ(jmbreg("get '" + env1 + "' COLL_HOME").out, root + "/logs\n");
  EXPECT_EQ(jmbreg("list '" + std::string(kServices) + "JSVAGENT0'").code, 0);
  EXPECT_EQ(jmbreg("list '" + std::string(kServices) + "JSVCOLL0'").code, 0);

  Outcome got = sv_xa({"-g", "INST1:host:SV"});
  ASSERT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(keys_of(got.out),
            (std::vector<std::string>{"db_login", "db_password", "db_ver", "db_home",
                                      "db_errorlog", "db_winauth", "db_lldbconn", "db_extparms",
                                      "db_include", "db_tbld_daily", "db_tbld_weekly",
                                      "db_tbld_monthly", "db_tbld_coll_stime_hour",
                                      "db_tbld_coll_stime_minute"}));
  EXPECT_EQ(clear_of(value_of(got.out, "db_password")), "s3cret");
  EXPECT_EQ(value_of(got.out, "db_home"), root + "/mssql");

  Outcome again = sv_xa({"-p", "INST1:host:SV"}, got.out);
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(jmb_test::read_file(ini("INST1")), ini1) << "a put of its own stream changes nothing";
  const std::string inc1 = jmb_test::read_file(etc + "/jsvinc.ini");
  EXPECT_EQ(inc1.find("INST1"), inc1.rfind("INST1")) << "one INST1\n" << inc1;
  // The same instance named in lower case updates it: same number, still listed once.
  Outcome lower = sv_xa({"-p", "inst1:host:SV"}, stream_of("inst1", good("s3cret")));
  ASSERT_EQ(lower.code, 0) << lower.err;
  EXPECT_EQ(value_of(jmb_test::read_file(ini("INST1")), "COLL_SERVICENUMBER"), "0");
  const std::string inc2 = jmb_test::read_file(etc + "/jsvinc.ini");
  EXPECT_EQ(inc2.find("INST1"), inc2.rfind("INST1")) << "one INST1 after inst1\n" << inc2;
  ASSERT_EQ(sv_xa({"-p", "INST2:host:SV"}, stream_of("INST2", good("other"))).code, 0);
  EXPECT_EQ(value_of(jmb_test::read_file(ini("INST2")), "COLL_SERVICENUMBER"), "1");
  EXPECT_EQ(value_of(jmb_test::read_file(ini("INST1")), "COLL_SERVICENUMBER"), "0");

  Outcome removed = sv_xa({"-r", "INST1:host:SV"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_FALSE(exists(ini("INST1")));
  EXPECT_FALSE(exists(bat("INST1")));
  EXPECT_EQ(jmbreg("list '" + std::string(kKey) + "INST1'").code, 1);
  EXPECT_EQ(jmbreg("list '" + std::string(kServices) + "JSVAGENT0'").code, 1);
  EXPECT_EQ(jmbreg("list '" + std::string(kServices) + "JSVCOLL0'").code, 1);
  const std::string inc = jmb_test::read_file(etc + "/jsvinc.ini");
  EXPECT_EQ(inc.find("INST1"), std::string::npos) << inc;
  EXPECT_NE(inc.find("Add=" + ini("INST2")), std::string::npos) << inc;

  // The agent and collector read INST2's settings from its key.
  unsetenv("JUT_TRC1");
  unsetenv("COLL_SERVERID");
  unsetenv("COLL_SERVICENUMBER");
  SetEnvFromReg("JSV\\610\\INST2");
  EXPECT_EQ(jut::get_env("COLL_SERVERID").value_or(""), "INST2");
  EXPECT_EQ(jut::get_env("COLL_SERVICENUMBER").value_or(""), "1");

  // The clear password is nowhere: not in a file, an output, the trace or the store.
  std::string texts = put.out + put.err + got.out + got.err + again.out + again.err +
                      removed.out + removed.err +
                      jmbreg("--show-secrets export 'HKLM\\SOFTWARE'").out +
                      jmbreg("--show-secrets export 'HKLM\\SYSTEM'").out;
  EXPECT_EQ(texts.find("s3cret"), std::string::npos);
  EXPECT_NE(jmb_test::read_file(trace).find("doConfigPut"), std::string::npos);
  each_file(root, [](const std::string& path) {
    EXPECT_EQ(jmb_test::read_file(path).find("s3cret"), std::string::npos) << path;
  });
}

}  // namespace

namespace {

struct PutCase {
  const char* what;
  std::string name;  // the stream's instance
  std::string stream;
  std::vector<std::string> args;
  int code;
  std::vector<std::string> err;  // lines that standard error holds
  bool files;                    // the instance's ini file is there afterwards
  std::vector<std::pair<std::string, std::string>> ini;  // values of the ini file
};

class SvXaPut : public xa_test::OpsMachine {
 protected:
  void check(const PutCase& c) {
    SCOPED_TRACE(c.what);
    Outcome r = sv_xa(c.args, c.stream);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::vector<std::string> lines = xa_test::lines_of(r.err);
    for (const std::string& line : c.err)
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << r.err;
    EXPECT_EQ(exists(ini(c.name)), c.files);
    EXPECT_EQ(exists(bat(c.name)), c.files);
    std::string text = c.files ? jmb_test::read_file(ini(c.name)) : "";
    for (const auto& [key, value] : c.ini) {
      std::string stored = value_of(text, key);
      if (key == "COLL_PASSWORD") stored = clear_of(stored);
      EXPECT_EQ(stored, value) << key;
    }
  }

  std::string errorlog() { return root + "/mssql/log/errorlog"; }
};

TEST_F(SvXaPut, PropertiesBecomeTheInstanceFile) {
  const std::string mssql = root + "/mssql";
  disc_test::import_keys(disc_test::key(
      "Software\\Microsoft\\Microsoft SQL Server\\D1\\MSSQLServer\\CurrentVersion",
      {{"CurrentVersion", "15.0.4"}}));
  auto with = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& extra) {
    auto entries = good("pw");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return stream_of(name, entries);
  };
  const PutCase cases[] = {
      {"win auth without login and password", "W1",
       stream_of("W1", {{"db_winauth", "1"}, {"db_home", mssql}, {"db_errorlog", errorlog()}}),
       {"-p"}, 0,
       {" Error line(N): Bypassing requirement for db_login with win auth",
        " Error line(N): Bypassing requirement for db_password with win auth",
        " Error line(N): Bypassing requirement for db login with win auth",
        " Error line(N): Bypassing requirement for db password with win auth"},
       true,
       {{"COLL_LOGON", "ostrel"}, {"COLL_PASSWORD", "vexilmur"},
        {"COLL_WINAUTHENTICATION", "true"}}},
      {"an encrypted password is stored as it is", "E1",
       stream_of("E1", {{"db_login", "sa"}, {"db_password", "{AES256:keyfile:a}default:abc="},
                        {"db_home", mssql}, {"db_errorlog", errorlog()}}),
       {"-p"}, 0, {}, true, {}},
      {"no error log: the home's default", "L1",
       stream_of("L1", {{"db_login", "sa"}, {"db_password", "pw"}, {"db_home", mssql}}), {"-p"},
       0,
       {" Error line(N): Missing required property: db_errorlog",
        " Error line(N): validateCfgParms() returned JMB_RC_BAD_ERRLOG",
        "Error line(N): Using default error log file location: " + errorlog(),
        "Error line(N): File '" + errorlog() + "' is valid"},
       true, {{"COLL_ERRORLOG", errorlog()}, {"COLL_PASSWORD", "pw"}}},
      {"decimals as far as they go", "D1",
       with("D1", {{"db_tbld_daily", "abc"}, {"db_tbld_weekly", "7x"}, {"db_tbld_monthly", " -3"},
                   {"db_ver", "99.0"}}),
       {"-p"}, 0, {}, true, {}},
      {"the MSN names the log, the stream the files and the instance made", "Y1", with("Y1", {}),
       {"-p", "X1:host:SV"}, 0, {}, true, {}},
      {"only the first of two instances", "F1", with("F1", {}) + with("F2", {}), {"-p"}, 0, {},
       true, {}},
      {"no section DBSETTINGS", "S1", "[instance S1]\n[section OTHER]\na=b\n", {"-p"}, 6,
       {"Error line(N): Could not find config section to persist: DBSETTINGS"}, false, {}},
      {"a stream that does not parse", "P1", "db_login=sa\n", {"-p"}, 4,
       {" Error line(N): Error parsing config stream"}, false, {}},
      {"a bad MSN", "M1", with("M1", {}), {"-p", "M1"}, 2,
       {"Error line(N): Invalid format for MSN: M1."}, false, {}},
      {"no db_home", "H1", stream_of("H1", {{"db_login", "sa"}, {"db_password", "pw"}}), {"-p"},
       4, {" Error line(N): Missing required property: db_home"}, false, {}},
      {"a home without the program", "H2",
       stream_of("H2", {{"db_login", "sa"}, {"db_password", "pw"}, {"db_home", root}}), {"-p"},
       107, {"Error line(N): Invalid parameter(s), error code = 107"}, false, {}},
      {"a value too long for a line of its files", "V1",
       with("V1", {{"db_extparms", std::string(800, 'e')}}), {"-p"}, 103,
       {" Error line(N): Unable to generate .ini and/or .bat file"}, false, {}},
      {"a stream instance name too long for its files", std::string(238, 'N'),
       with(std::string(238, 'N'), {}), {"-p"}, 4,
       {"Error line(N): Invalid instance name '" + std::string(238, 'N') +
        "' in config stream: it is longer than 237 bytes"},
       false, {}},
      {"a scrambled password that does not unscramble", "U1",
       stream_of("U1", good(std::string(88, 'A'))), {"-p"}, 4,
       {" Error line(N): Unable to store db_password: Error invalid password 3"}, false, {}},
  };
  for (const PutCase& c : cases) check(c);

  Outcome got = sv_xa({"-g", "D1:h:SV"});
  EXPECT_EQ(value_of(got.out, "db_tbld_daily"), "0");
  EXPECT_EQ(value_of(got.out, "db_tbld_weekly"), "7");
  EXPECT_EQ(value_of(got.out, "db_tbld_monthly"), "-3");
  EXPECT_EQ(value_of(got.out, "db_ver"), "15.0.4") << "the stream's version is not read";
  EXPECT_EQ(value_of(sv_xa({"-g", "E1:h:SV"}).out, "db_password"),
            "{AES256:keyfile:a}default:abc=");
  EXPECT_TRUE(exists(etc + "/logs/dbcfg_X1.log"));
  EXPECT_FALSE(exists(etc + "/logs/dbcfg_Y1.log"));
  EXPECT_FALSE(exists(ini("F2")));
}

TEST_F(SvXaPut, SettingsAndMissingPartsOfTheMachine) {
  const std::string stream = stream_of("K1", good("pw"));
  setenv("KEYFILE_DIR", (root + "/nokeys").c_str(), 1);
  check({"no key file", "K1", stream, {"-p"}, 4,
         {" Error line(N): Unable to store db_password: no key file in KEYFILE_DIR"}, false, {}});
  setenv("KEYFILE_DIR", (root + "/keys").c_str(), 1);

  setenv("JSV_DEFAULT_PASSWORD", "other", 1);
  check({"the default password setting", "W2",
         stream_of("W2", {{"db_winauth", "1"}, {"db_home", root + "/mssql"},
                          {"db_errorlog", errorlog()}}),
         {"-p"}, 0, {}, true, {{"COLL_PASSWORD", "other"}}});
  unsetenv("JSV_DEFAULT_PASSWORD");

  ASSERT_EQ(rename(tool.c_str(), (tool + ".away").c_str()), 0);
  check({"no installer tool: the files all the same", "T1", stream_of("T1", good("pw")), {"-p"},
         6, {" Error line(N): Unabled to run jstconfg to add instance"}, true, {}});
  ASSERT_EQ(rename((tool + ".away").c_str(), tool.c_str()), 0);

  unsetenv("OSTREL_HOME");
  check({"no product home", "O1", stream_of("O1", good("pw")), {"-p"}, 101,
         {" Error line(N): ERROR: NULL DbConfigList returned"}, false, {}});
}

// The name a put makes an instance under is the stored one, upper case by the ASCII rule: its
// files, its include line, its key and services, and what get finds.
TEST_F(SvXaPut, AnInstanceIsMadeUnderItsStoredName) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string stream_name;
    std::string stored;
  } cases[] = {
      {"an MSN in lower case", {"-p", "lower1:h:SV"}, "lower1", "LOWER1"},
      {"no MSN, a stream name in lower case", {"-p"}, "lower2", "LOWER2"},
      {"letters beyond ASCII keep their case", {"-p"}, "\xc3\x9cn\xc3\xaf", "\xc3\x9cN\xc3\xaf"},
      {"an MSN naming another instance than the stream", {"-p", "X2:h:SV"}, "y2", "Y2"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = sv_xa(c.args, stream_of(c.stream_name, good("pw")));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(value_of(jmb_test::read_file(ini(c.stored)), "COLL_SERVICENUMBER"),
              std::to_string(number));
    EXPECT_NE(jmb_test::read_file(etc + "/jsvinc.ini").find("Add=" + ini(c.stored) + "\r\n"),
              std::string::npos);
    const std::string env = std::string(kKey) + c.stored + "\\Environment";
    EXPECT_EQ(jmbreg("get '" + env + "' COLL_SERVERID").out, c.stored + "\n");
    EXPECT_EQ(jmbreg("get '" + env + "' COLL_SERVICENUMBER").out, std::to_string(number) + "\n");
    EXPECT_EQ(jmbreg("list '" + std::string(kServices) + "JSVAGENT" + std::to_string(number) + "'")
                  .code,
              0);
    Outcome got = sv_xa({"-g", c.stored + ":h:SV"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(value_of(got.out, "db_login"), "sa");
    ++number;
  }
}

// A configuration directory and a log directory longer than the include lines and setting
// values of 255 characters: the instances put there are read back, each with its number.
TEST_F(SvXaPut, ALongInstallationPathKeepsItsInstances) {
  make_home(root + "/" + std::string(150, 'h') + "/" + std::string(120, 'i'));
  setenv("LOGPATH", (home + "/logs").c_str(), 1);
  ASSERT_GT(etc.size(), 300u);
  for (const char* name : {"L1", "L2"})
    ASSERT_EQ(sv_xa({"-p"}, stream_of(name, good("pw"))).code, 0) << name;
  const std::string inc = jmb_test::read_file(etc + "/jsvinc.ini");
  EXPECT_NE(inc.find("Add=" + ini("L1") + "\r\n"), std::string::npos) << inc;
  EXPECT_NE(inc.find("Add=" + ini("L2") + "\r\n"), std::string::npos) << inc;
  EXPECT_EQ(value_of(jmb_test::read_file(ini("L1")), "COLL_SERVICENUMBER"), "0");
  EXPECT_EQ(value_of(jmb_test::read_file(ini("L2")), "COLL_SERVICENUMBER"), "1");
  EXPECT_EQ(jmbreg("get '" + std::string(kKey) + "L1\\Environment' AVIX_HIST_DIR").out,
            home + "/logs/History/JSV/L1\n");
  Outcome got = sv_xa({"-g", "L1:h:SV"});
  EXPECT_EQ(got.code, 0) << got.err;
}

// Configuration directories around the lengths at which the log's warning of a cut line, and
// then the directory's own lines, no longer fit 767 characters. At each a put whose longest
// line is 767 characters makes its instance unless a line of the directory is longer already,
// one of 768 is refused with 103; none crashes, and no line of the log passes the width.
TEST_F(SvXaPut, LongLinesUnderALongConfigurationDirectory) {
  // "SET COLL_DISABLE_CURSORS=" and the value in the batch file.
  const size_t value_for_767 = 767 - 25;
  // "SET AVIX_HIST_DIR=" <etc> "/logs/History/JSV/" <name> in the batch file.
  auto history_line = [](size_t etc_length) { return 18 + etc_length + 18 + 2; };
  const std::string base = root;
  int row = 0;
  for (size_t etc_length : {700, 712, 729, 730, 741, 760}) {
    SCOPED_TRACE("etc of " + std::to_string(etc_length) + " characters");
    const std::string at = "R" + std::to_string(row++);
    make_home(setup_test::dir_of_length(base + "/" + at, etc_length - 12));
    ASSERT_EQ(etc.size(), etc_length);
    const bool fits = history_line(etc_length) <= 767;
    const struct {
      std::string name;
      size_t value;
      int code;
    } puts[] = {{"A" + at.substr(1), value_for_767, fits ? 0 : 103},
                {"B" + at.substr(1), value_for_767 + 1, 103}};
    for (const auto& p : puts) {
      SCOPED_TRACE(p.name);
      Outcome r = sv_xa({"-p"}, stream_of(p.name, [&] {
                          auto entries = good("pw");
                          entries.push_back({"db_extparms", std::string(p.value, 'e')});
                          return entries;
                        }()));
      EXPECT_EQ(r.code, p.code) << r.err.substr(0, 2000);
      EXPECT_EQ(r.out.find("WARNING"), std::string::npos);
      EXPECT_EQ(exists(ini(p.name)), p.code == 0);
      EXPECT_EQ(exists(bat(p.name)), p.code == 0);
      EXPECT_EQ(jmbreg("list '" + std::string(kKey) + p.name + "'").code, p.code == 0 ? 0 : 1);
      if (p.code == 0) {
        EXPECT_EQ(value_of(jmb_test::read_file(bat(p.name)), "SET COLL_DISABLE_CURSORS"),
                  std::string(p.value, 'e'));
      }
      const std::string log = jmb_test::read_file(etc + "/logs/dbcfg_" + p.name + ".log");
      EXPECT_LT(log.size(), 1000000u);
      size_t widest = 0;
      for (size_t begin = 0, end; begin < log.size(); begin = end + 1) {
        end = std::min(log.find('\n', begin), log.size());
        widest = std::max(widest, end - begin);
      }
      EXPECT_LE(widest, 767u);
    }
  }
}

// An instance made before the rule for new names grew stricter (here by the writers and the
// installer tool) is read back: a put of another instance takes another number and keeps it
// listed. A number that only an instance's key holds (its include line lost) is not taken.
TEST_F(SvXaPut, InstancesMadeBeforeTheStricterRuleKeepTheirNumbers) {
  ASSERT_EQ(sv_xa({"-p"}, stream_of("OLD1", good("pw"))).code, 0);
  const std::string quoted = "Q\"T";
  {
    setenv("ETCPATH", etc.c_str(), 1);
    install_paths() = InstallPaths{};
    DbConfigList list;
    list.SetConsoleEcho(0);
    list.SetEtcPath("ETCPATH");
    list.ScanPreConfig(DB_TYPE_MSSQL);
    ASSERT_EQ(list.GetConfigCount(DB_TYPE_MSSQL), 1);
    auto made = std::make_unique<DbConfig>(*list.GetConfigAt(0, DB_TYPE_MSSQL));
    made->SetServerName(quoted.c_str());
    made->SetServiceNumber(1);
    ASSERT_EQ(list.Generate_Files(DB_TYPE_MSSQL, made.get(), 1), 0);
    list.AddConfig(std::move(made), DB_TYPE_MSSQL);
    ASSERT_EQ(list.Generate_IniIncFile(DB_TYPE_MSSQL), 0);
    unsetenv("ETCPATH");
  }
  int status = -1;
  const std::string make = "-ciJSV~" + ini(quoted) + "~" + quoted;
  std::string out = jmb_test::run_command(
      xa_test::shell_word(tool) + " " + xa_test::shell_word(make) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string agent1 = jmbreg("get '" + std::string(kServices) + "JSVAGENT1' ImagePath").out;
  ASSERT_NE(agent1.find(quoted), std::string::npos) << agent1;

  Outcome r = sv_xa({"-p"}, stream_of("NEW1", good("pw")));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(value_of(jmb_test::read_file(ini("NEW1")), "COLL_SERVICENUMBER"), "2");
  std::string inc = jmb_test::read_file(etc + "/jsvinc.ini");
  EXPECT_NE(inc.find("Add=" + ini(quoted) + "\r\n"), std::string::npos) << inc;
  EXPECT_EQ(jmbreg("get '" + std::string(kServices) + "JSVAGENT1' ImagePath").out, agent1);
  EXPECT_EQ(jmbreg("get '" + std::string(kKey) + quoted + "\\Environment' COLL_SERVICENUMBER").out,
            "1\n");

  // OLD1's include line lost: its key still holds 0.
  jmb_test::write_file(etc + "/jsvinc.ini", "\r\n[Include]\r\nAdd=" + ini(quoted) +
                                                "\r\nAdd=" + ini("NEW1") + "\r\n");
  r = sv_xa({"-p"}, stream_of("NEW2", good("pw")));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(value_of(jmb_test::read_file(ini("NEW2")), "COLL_SERVICENUMBER"), "3");
  EXPECT_EQ(jmbreg("get '" + std::string(kKey) + "OLD1\\Environment' COLL_SERVICENUMBER").out,
            "0\n");
}

// An instance whose include line was lost, put again under its name, runs on one pair of
// services: the number its key holds is its own, so no service of an older number is left
// running it beside the new ones.
TEST_F(SvXaPut, AnInstanceWhoseIncludeLineWasLostIsPutAgainOnOnePairOfServices) {
  ASSERT_EQ(sv_xa({"-p"}, stream_of("OLD1", good("pw"))).code, 0);
  ASSERT_EQ(sv_xa({"-p"}, stream_of("KEPT", good("pw"))).code, 0);
  jmb_test::write_file(etc + "/jsvinc.ini", "\r\n[Include]\r\nAdd=" + ini("KEPT") + "\r\n");
  Outcome r = sv_xa({"-p"}, stream_of("OLD1", good("pw2")));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string number =
      jmbreg("get '" + std::string(kKey) + "OLD1\\Environment' COLL_SERVICENUMBER").out;
  int running = 0;
  for (int n = 0; n < 4; ++n) {
    for (const char* prefix : {"JSVAGENT", "JSVCOLL"}) {
      const std::string service = prefix + std::to_string(n);
      const std::string image =
          jmbreg("get '" + std::string(kServices) + service + "' ImagePath").out;
      if (image.find("\\OLD1\"") == std::string::npos) continue;
      ++running;
      EXPECT_EQ(std::to_string(n) + "\n", number) << service << " runs OLD1: " << image;
    }
  }
  EXPECT_EQ(running, 2);
  EXPECT_NE(jmb_test::read_file(etc + "/jsvinc.ini").find("Add=" + ini("OLD1")), std::string::npos);
}

// Puts of different instances started together each take a number of their own, and every
// instance stays listed and found: a put waits for the one before it.
TEST_F(SvXaPut, PutsAtOnceTakeANumberEach) {
  constexpr int kPuts = 6;
  std::string command;
  for (int i = 0; i < kPuts; ++i) {
    const std::string n = std::to_string(i);
    jmb_test::write_file(root + "/at_once" + n, stream_of("C" + n, good("pw")));
    command += "(timeout 300 " + xa_test::shell_word(jmb_test::bin_path("sv_xa")) + " -p <" +
               xa_test::shell_word(root + "/at_once" + n) + " >/dev/null 2>" +
               xa_test::shell_word(root + "/at_once_err" + n) + "; echo $? >" +
               xa_test::shell_word(root + "/at_once_rc" + n) + ") & ";
  }
  jmb_test::run_command(command + "wait");
  std::vector<std::string> numbers;
  const std::string inc = jmb_test::read_file(etc + "/jsvinc.ini");
  for (int i = 0; i < kPuts; ++i) {
    const std::string name = "C" + std::to_string(i);
    SCOPED_TRACE(name);
    EXPECT_EQ(jmb_test::read_file(root + "/at_once_rc" + std::to_string(i)), "0\n")
        << jmb_test::read_file(root + "/at_once_err" + std::to_string(i));
    EXPECT_NE(inc.find("Add=" + ini(name) + "\r\n"), std::string::npos) << inc;
    std::string number = value_of(jmb_test::read_file(ini(name)), "COLL_SERVICENUMBER");
    EXPECT_EQ(jmbreg("get '" + std::string(kKey) + name + "\\Environment' COLL_SERVICENUMBER").out,
              number + "\n");
    numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
  for (int i = 0; i < kPuts; ++i) {
    for (const char* service : {"JSVAGENT", "JSVCOLL"})
      EXPECT_EQ(jmbreg("list '" + std::string(kServices) + service + std::to_string(i) + "'").code,
                0)
          << service << i;
  }
}

// An error log or a server program that is a FIFO nobody writes to is no readable file: the
// put says so at once instead of waiting in the open while it holds the configuration lock.
TEST_F(SvXaPut, AFifoIsNoReadableFile) {
  jmb_test::IdleFifo log(root + "/fifolog");
  for (const char* dir : {"/fifohome", "/fifohome/bin"}) mkdir((root + dir).c_str(), 0700);
  jmb_test::IdleFifo program(root + "/fifohome/bin/sqlservr");
  check({"an error log that is a FIFO", "Q1",
         stream_of("Q1", {{"db_login", "sa"}, {"db_password", "pw"}, {"db_home", root + "/mssql"},
                          {"db_errorlog", log.path()}}),
         {"-p"}, 0,
         {"Error line(N): Invalid db_errorlog: errorlog file name '" + log.path() +
              "' does not exist",
          " Error line(N): validateCfgParms() returned JMB_RC_BAD_ERRLOG"},
         true, {{"COLL_ERRORLOG", errorlog()}}});
  check({"a server program that is a FIFO", "Q2",
         stream_of("Q2", {{"db_login", "sa"}, {"db_password", "pw"},
                          {"db_home", root + "/fifohome"}, {"db_errorlog", errorlog()}}),
         {"-p"}, 107, {"Error line(N): Invalid parameter(s), error code = 107"}, false, {}});
  EXPECT_FALSE(log.Released()) << "the put waited in the open of a FIFO";
  EXPECT_FALSE(program.Released()) << "the put waited in the open of a FIFO";
}

// A tool that runs and fails has not made or removed the instance: the put and the removal say
// so, and end with 6 as when it did not run.
TEST_F(SvXaPut, AFailingToolIsAFailure) {
  ASSERT_EQ(sv_xa({"-p"}, stream_of("T2", good("pw"))).code, 0);
  ASSERT_EQ(unlink(tool.c_str()), 0);
  jmb_test::write_file(tool, "#!/bin/sh\necho refused >&2\nexit 3\n");
  ASSERT_EQ(chmod(tool.c_str(), 0700), 0);
  check({"the put", "T3", stream_of("T3", good("pw")), {"-p"}, 6,
         {"refused", " Error line(N): jstconfg ended with exit code 3"}, true, {}});
  Outcome removed = sv_xa({"-r", "T2:h:SV"});
  EXPECT_EQ(removed.code, 6) << removed.err;
  std::vector<std::string> lines = xa_test::lines_of(removed.err);
  EXPECT_NE(std::find(lines.begin(), lines.end(), " Error line(N): jstconfg ended with exit code 3"),
            lines.end())
      << removed.err;
}

}  // namespace

namespace {

class SvXaGetRemove : public xa_test::OpsMachine {
 protected:
  void SetUp() override {
    OpsMachine::SetUp();
    ASSERT_EQ(sv_xa({"-p"}, stream_of("G1", good("pw"))).code, 0);
  }
  // Sets a value of G1's settings as the installer tool keeps them.
  void set(const std::string& name, const std::string& value) {
    ASSERT_EQ(jmbreg("set '" + std::string(kKey) + "G1\\Environment' " + name + " REG_SZ " +
                     xa_test::shell_word(value))
                  .code,
              0);
  }
};

TEST_F(SvXaGetRemove, GetGivesFlagsAndPasswordsEncrypted) {
  struct Flag {
    const char* stored;
    const char* flag;
  };
  for (const Flag& f : {Flag{"true", "1"}, Flag{"false", "0"}, Flag{"", "0"}}) {
    SCOPED_TRACE(f.stored);
    set("COLL_WINAUTHENTICATION", f.stored);
    EXPECT_EQ(value_of(sv_xa({"-g", "G1:h:SV"}).out, "db_winauth"), f.flag);
  }

  struct Password {
    const char* what;
    std::string stored;
    std::string clear;  // empty: refused
  };
  const std::string scrambled = scramble_password("clear88", "sa", "G1", nullptr);
  const Password passwords[] = {
      {"an encrypted value", "{AES256:keyfile:a}default:xyz=", "{AES256:keyfile:a}default:xyz="},
      {"88 digits", scrambled, "clear88"},
      {"64 digits", encry::detail::scramble_password64("clear64", "fillerfiller"), "clear64"},
      {"88 digits that do not unscramble", std::string(88, 'A'), ""},
  };
  for (const Password& p : passwords) {
    SCOPED_TRACE(p.what);
    set("COLL_PASSWORD", p.stored);
    Outcome got = sv_xa({"-g", "G1:h:SV"});
    if (p.clear.empty()) {
      EXPECT_EQ(got.code, 6);
      EXPECT_EQ(got.out, "");
      EXPECT_NE(got.err.find("Unable to convert db_password: Error invalid password"),
                std::string::npos)
          << got.err;
      continue;
    }
    EXPECT_EQ(got.code, 0) << got.err;
    std::string value = value_of(got.out, "db_password");
    EXPECT_EQ(value.find(ENCRYPTED_PASSWORD_MARKER), 0u);
    if (p.stored.find(ENCRYPTED_PASSWORD_MARKER) == 0)
      EXPECT_EQ(value, p.stored);
    else
      EXPECT_EQ(clear_of(value), p.clear);
  }

  set("COLL_PASSWORD", scrambled);
  setenv("KEYFILE_DIR", (root + "/nokeys").c_str(), 1);
  Outcome no_key = sv_xa({"-g", "G1:h:SV"});
  EXPECT_EQ(no_key.code, 6);
  EXPECT_EQ(no_key.out, "");
  setenv("KEYFILE_DIR", (root + "/keys").c_str(), 1);

  EXPECT_EQ(sv_xa({"-g"}).code, 0);
  EXPECT_EQ(sv_xa({"-g"}).out, "");
  Outcome other_case = sv_xa({"-g", "g1:h:SV"});
  EXPECT_EQ(other_case.code, 2);
  // The family library's lines (an unset variable) come in their place among the program's
  // own, as they were said.
  std::vector<std::string> other_err = xa_test::lines_of(other_case.err);
  EXPECT_NE(std::find(other_err.begin(), other_err.end(),
                      "Error line(N): Could not find configuration for server: g1"),
            other_err.end())
      << other_case.err;
  unsetenv("OSTREL_HOME");
  Outcome no_home = sv_xa({"-g", "G1:h:SV"});
  EXPECT_EQ(no_home.code, 3);
  EXPECT_EQ(no_home.out, "");
}

TEST_F(SvXaGetRemove, RemoveDeletesWhatIsThere) {
  Outcome other_case = sv_xa({"-r", "g1:h:SV"});
  EXPECT_EQ(other_case.code, 2);
  EXPECT_TRUE(exists(ini("G1")));
  EXPECT_TRUE(exists(bat("G1")));

  ASSERT_EQ(sv_xa({"-p"}, stream_of("G2", good("pw"))).code, 0);
  ASSERT_EQ(unlink(bat("G1").c_str()), 0);
  Outcome removed = sv_xa({"-r", "G1:h:SV"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_FALSE(exists(ini("G1")));

  // A file that cannot be deleted keeps its stored password: the removal says so and fails,
  // and the include file no longer lists the instance all the same.
  ASSERT_EQ(sv_xa({"-p"}, stream_of("G3", good("pw"))).code, 0);
  ASSERT_EQ(unlink(ini("G3").c_str()), 0);
  ASSERT_EQ(mkdir(ini("G3").c_str(), 0700), 0);
  jmb_test::write_file(ini("G3") + "/held", "");
  Outcome kept = sv_xa({"-r", "G3:h:SV"});
  EXPECT_EQ(kept.code, 6) << kept.err;
  std::vector<std::string> lines = xa_test::lines_of(kept.err);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Error line(N): Unable to delete the instance file " + ini("G3") +
                          ": Is a directory"),
            lines.end())
      << kept.err;
  EXPECT_FALSE(exists(bat("G3")));
  EXPECT_EQ(jmb_test::read_file(etc + "/jsvinc.ini").find("G3"), std::string::npos);

  ASSERT_EQ(rename(tool.c_str(), (tool + ".away").c_str()), 0);
  Outcome no_tool = sv_xa({"-r", "G2:h:SV"});
  EXPECT_EQ(no_tool.code, 6);
  EXPECT_FALSE(exists(ini("G2")));
  EXPECT_FALSE(exists(bat("G2")));
  EXPECT_EQ(jmb_test::read_file(etc + "/jsvinc.ini").find("G2"), std::string::npos);
}

// An instance's ini name that is a FIFO nobody writes to is never waited on while the lock is
// held: a put of another instance says at once that the instance's number cannot be read (as
// for any ini file that cannot be read), and the removal of that instance goes on.
TEST_F(SvXaGetRemove, AnIniNameThatIsAFifoHoldsNoRun) {
  ASSERT_EQ(unlink(ini("G1").c_str()), 0);
  jmb_test::IdleFifo fifo(ini("G1"));
  Outcome put = sv_xa({"-p"}, stream_of("G5", good("pw")));
  EXPECT_EQ(put.code, 102) << put.err;
  EXPECT_NE(put.err.find("Unable to obtain an avail service number: rc=-3"), std::string::npos)
      << put.err;
  Outcome removed = sv_xa({"-r", "G1:h:SV"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_FALSE(exists(ini("G1")));
  EXPECT_EQ(jmb_test::read_file(etc + "/jsvinc.ini").find("G1"), std::string::npos);
  EXPECT_FALSE(fifo.Released()) << "a run waited in the open of the ini's FIFO";
}

}  // namespace
