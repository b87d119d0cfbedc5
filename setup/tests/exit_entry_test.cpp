// The exit's entry as the installer calls it: the library loaded by name, JmbSetUp called in
// a child process of a session of its own (so no terminal can be opened), its standard output
// and its configuration log read back.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "discovery_fixture.h"
#include "instance_types.h"
#include "scratch.h"
#include "setup_fixture.h"

namespace {

using JmbSetUpFn = int (*)(int, const char*, void*, char*);

struct Called {
  int result = -1;
  std::string out;
  std::string err;
};

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    std::string name = "entry" + std::to_string(++count);
    base = jmb_test::make_dir(name);
    etc = jmb_test::make_dir(name + "/etc");
    cwd = jmb_test::make_dir(name + "/cwd");
    log = base + "/setup.log";
    disc_test::fresh_store();
    setenv("ETCPATH", etc.c_str(), 1);
    setenv("LOGPATH", (base + "/logs").c_str(), 1);
    setenv("BINPATH", (base + "/bin").c_str(), 1);
    unsetenv("OSTREL_HOME");
    unsetenv("COLL_DEBUG");
    unsetenv("KEYFILE_DIR");
    jmb_test::write_file(base + "/jsvrza.ini", "[Local Settings]\r\nCOLL_NUMOUTBAK=3\r\n");
    script("show\nclick 2\n");
  }
  void TearDown() override { unsetenv("JSVSETX_SCRIPT"); }

  void script(const std::string& text) {
    jmb_test::write_file(base + "/script", text);
    setenv("JSVSETX_SCRIPT", (base + "/script").c_str(), 1);
  }

  // JmbSetUp(probe, agent ini, null, params) in a child that has no controlling terminal.
  Called call(int probe, const std::string& params) {
    std::string out_file = base + "/out", err_file = base + "/err";
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      int null_fd = open("/dev/null", O_RDONLY);
      int out_fd = open(out_file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
      int err_fd = open(err_file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
      dup2(null_fd, STDIN_FILENO);
      dup2(out_fd, STDOUT_FILENO);
      dup2(err_fd, STDERR_FILENO);
      if (chdir(cwd.c_str()) != 0) _exit(100);
      void* library = dlopen(jmb_test::bin_path("libJSVSETX.so").c_str(), RTLD_NOW | RTLD_LOCAL);
      auto entry = library ? reinterpret_cast<JmbSetUpFn>(dlsym(library, "JmbSetUp")) : nullptr;
      if (!entry) _exit(101);
      std::vector<char> text(params.begin(), params.end());
      text.push_back('\0');
      int rc = entry(probe, (base + "/jsvrza.ini").c_str(), nullptr, text.data());
      // What the call left in the process environment for the installer's later steps.
      const char* qvxrte = getenv("QVXRTE_DIR");
      printf("after the call QVXRTE_DIR=%s\n", qvxrte ? qvxrte : "<unset>");
      fflush(stdout);
      _exit(rc);
    }
    Called r;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "JmbSetUp did not return within 60 s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = jmb_test::read_file(out_file);
    r.err = jmb_test::read_file(err_file);
    return r;
  }

  bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  // A key file for the passwords the dialog encrypts, named by KEYFILE_DIR.
  void use_key_file() {
    int status = -1;
    const std::string keys =
        jmb_test::make_dir(base.substr(jmb_test::scratch_dir().size() + 1) + "/keys");
    std::string made = jmb_test::run_command(
        "'" + jmb_test::bin_path("jmbkey") + "' create --dir '" + keys + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << made;
    setenv("KEYFILE_DIR", keys.c_str(), 1);
  }

  bool has_key(const std::string& name, int type = DB_TYPE_MSSQL) {
    int status = -1;
    jmb_test::run_command("'" + jmb_test::bin_path("jmbreg") + "' list 'HKLM\\" +
                              type_files(type)->key_root + name + "' >/dev/null 2>&1",
                          &status);
    return status == 0;
  }

  // A configured instance: its line in the type's include file, its ini file and its key.
  void configure(const std::string& name, int type = DB_TYPE_MSSQL, int number = 0) {
    const DbTypeFiles& files = *type_files(type);
    const std::string ini = instance_ini_path(etc, files, name);
    const std::string include = etc + "/" + files.include_file;
    jmb_test::write_file(ini, "[Identity]\r\n");
    const std::string listed = exists(include) ? jmb_test::read_file(include) : "[Include]\r\n";
    jmb_test::write_file(include, listed + "Add=" + ini + "\r\n");
    disc_test::import_keys("[HKEY_LOCAL_MACHINE\\" + std::string(files.key_root) + name +
                           "\\Environment]\n\"COLL_SERVERID\"=REG_SZ:\"" + name +
                           "\"\n\"COLL_SERVICENUMBER\"=REG_SZ:\"" + std::to_string(number) +
                           "\"\n");
  }

  std::string state() {
    return jmb_test::run_command("ls -lA --time-style=+ '" + etc + "' | sed 1d; '" +
                                 jmb_test::bin_path("jmbreg") +
                                 "' --show-secrets export 'HKLM\\SOFTWARE' 2>&1");
  }

  std::string base, etc, cwd, log;
};

TEST_F(Entry, AProbeDoesNothing) {
  unsetenv("QVXRTE_DIR");
  Called r = call(1, "whatever");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, "after the call QVXRTE_DIR=<unset>\n");  // the test's own line alone
  EXPECT_FALSE(exists(log));
  EXPECT_FALSE(exists(cwd + "/jmbtset.ini"));
}

TEST_F(Entry, TheParameterTextNeedsFourPartsOfWhichTheLastMayBeEmpty) {
  Called three = call(0, log + " mssql 610");
  EXPECT_EQ(three.result, 1);
  // An error line goes to standard error while no message file is open.
  EXPECT_NE(three.err.find("IXE0015E"), std::string::npos) << three.err;
  EXPECT_NE(three.err.find("jmbsetup logfile product version description. JMBSETX.\n"),
            std::string::npos);
  EXPECT_FALSE(exists(log));
  Called four = call(0, log + " mssql 610 ");
  EXPECT_EQ(four.result, 1);  // the script cancels
  EXPECT_NE(four.out.find("dialog 201 "), std::string::npos) << four.out << four.err;
  EXPECT_NE(jmb_test::read_file(log).find("Starting Database Monitor Installation"),
            std::string::npos);
  EXPECT_NE(jmb_test::read_file(cwd + "/jmbtset.ini").find("[Local Settings]"), std::string::npos);
}

TEST_F(Entry, AnUpperCaseProductWordSelectsSqlServer) {
  configure("INST1");
  Called r = call(0, log + " MSSQL 610 Monitoring Agent for SQL Server");
  EXPECT_EQ(r.result, 1);
  EXPECT_NE(r.out.find("1000 listbox \"\" enabled=1 sel=-1 entries=[INST1]"), std::string::npos)
      << r.out;
}

TEST_F(Entry, AnUnsupportedProductIsNamedInLowerCase) {
  Called r = call(0, log + " DB2 610 x");
  EXPECT_EQ(r.result, 1);
  EXPECT_NE(jmb_test::read_file(log).find("db2 is not a supported product\n"), std::string::npos);
  EXPECT_EQ(r.out.find("dialog 201"), std::string::npos);
}

TEST_F(Entry, ALogInAMissingDirectoryGivesTwo) {
  Called r = call(0, base + "/missing/setup.log mssql 610 x");
  EXPECT_EQ(r.result, 2);
  EXPECT_NE(r.err.find("IXE0020E"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Could not open logfile! JMBSETX.\n"), std::string::npos);
}

TEST_F(Entry, ALongLogPathAndProductWordAreTakenWhole) {
  std::string dir = jmb_test::make_dir(base.substr(jmb_test::scratch_dir().size() + 1) + "/" +
                                       std::string(80, 'd'));
  std::string long_log = dir + "/setup.log";
  Called r = call(0, long_log + " " + std::string(70, 'q') + " 610 x");
  EXPECT_EQ(r.result, 1);
  EXPECT_NE(jmb_test::read_file(long_log).find(std::string(70, 'q') + " is not a supported"),
            std::string::npos);
}

// A log path in double quotes is taken whole up to the closing quote, blanks and all: no file
// at its first word is opened. A quote not closed leaves the text incomplete.
TEST_F(Entry, ALogPathInQuotesMayHoldBlanks) {
  const std::string dir = jmb_test::make_dir(base.substr(jmb_test::scratch_dir().size() + 1) +
                                             "/a dir");
  const std::string spaced = dir + "/setup log";
  Called r = call(0, "\"" + spaced + "\" mssql 610 x y");
  EXPECT_EQ(r.result, 1);  // the script cancels
  EXPECT_NE(r.out.find("dialog 201 "), std::string::npos) << r.out << r.err;
  EXPECT_NE(jmb_test::read_file(spaced).find("Starting Database Monitor Installation"),
            std::string::npos);
  EXPECT_FALSE(exists(base + "/a"));
  Called open_quote = call(0, "\"" + spaced + " mssql 610 x");
  EXPECT_EQ(open_quote.result, 1);
  EXPECT_NE(open_quote.err.find("jmbsetup logfile product version description. JMBSETX.\n"),
            std::string::npos)
      << open_quote.err;
  EXPECT_FALSE(exists(base + "/a"));
}

// Under a configuration directory whose lines and log path pass the width, an OK that changes
// nothing ends as it does anywhere: the log's lines are cut with a warning that fits.
TEST_F(Entry, AnUnchangedOkUnderALongConfigurationDirectory) {
  etc = setup_test::dir_of_length(base + "/long", 730);
  setenv("ETCPATH", etc.c_str(), 1);
  configure("INST1");
  const std::string long_log = etc + "/setup.log";
  script("click 1\n");
  Called r = call(0, long_log + " mssql 610 x");
  EXPECT_EQ(r.result, 0) << r.err.substr(0, 2000);
  const std::string text = jmb_test::read_file(long_log);
  EXPECT_NE(text.find("Finished Database Monitor Configuration"), std::string::npos);
  EXPECT_NE(text.find("WARNING: a line longer than 767 characters was cut in the configuration "
                      "log\n"),
            std::string::npos);
  EXPECT_NE(jmb_test::read_file(etc + "/jsvinc.ini").find("Add=" + etc + "/JSVRZA_INST1.ini"),
            std::string::npos);
}

// A run whose files of an instance the user changed or added cannot be written (here: etc has
// no template for the settings file) does not end as done: 3, with the instance named in the
// log; an OK that changes nothing still ends 0.
TEST_F(Entry, FilesOfAChangedInstanceThatCannotBeWrittenEndThree) {
  configure("INST1");
  use_key_file();
  const struct {
    const char* what;
    std::string script;
    int result;
    const char* named;
  } cases[] = {
      {"nothing changed", "click 1\n", 0, nullptr},
      {"an edit", "focus 1000\nselect 1000 INST1\nclick 1006\nset 1005 other\nset 1006 pw\n"
                  "click 1\nclick 1\n",
       3, "INST1"},
      {"a new instance", "click 1002\nset 1004 inst2\nset 1005 sa\nset 1006 pw\nclick 1\n"
                         "click 1\n",
       3, "INST2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script(c.script);
    unlink(log.c_str());
    Called r = call(0, log + " mssql 610 x");
    EXPECT_EQ(r.result, c.result) << r.err;
    const std::string text = jmb_test::read_file(log);
    EXPECT_NE(text.find("Finished Database Monitor Configuration"), std::string::npos);
    if (c.named)
      EXPECT_NE(text.find(std::string("ERROR: the files of '") + c.named +
                          "' could not be written\n"),
                std::string::npos)
          << text;
    else
      EXPECT_EQ(text.find("could not be written"), std::string::npos);
  }
  // The include file likewise: a directory stands in its place.
  unlink((etc + "/jsvinc.ini").c_str());
  ASSERT_EQ(mkdir((etc + "/jsvinc.ini").c_str(), 0700), 0);
  jmb_test::write_file(etc + "/jsvinc.ini/in_the_way", "");
  script("click 1\n");
  Called r = call(0, log + " mssql 610 x");
  EXPECT_EQ(r.result, 3) << r.err;
  EXPECT_NE(jmb_test::read_file(log).find("ERROR: the include file could not be written\n"),
            std::string::npos);
}

// An add and an edit of every type end 0 with the instance listed. Informix has no instance
// files, which is no failure, whether etc holds the settings file yet (the last run) or not
// (the first). Informix instances are never read back: its edit is of one added in the dialog.
TEST_F(Entry, AnAddAndAnEditOfEveryTypeEndZero) {
  use_key_file();
  const auto add = [](const std::string& name) {
    return "click 1002\nset 1004 " + name + "\nset 1005 sa\nset 1006 pw\nclick 1\n";
  };
  const auto edit = [](const std::string& name) {
    return "focus 1000\nselect 1000 " + name + "\nclick 1006\nset 1005 other\nset 1006 pw\n"
           "click 1\n";
  };
  const struct {
    const char* product;
    int type;
    const char* name;
    bool configured;  // read back from its files and key, else added in the dialog
    bool edited;
  } cases[] = {
      {"informix", DB_TYPE_INFORMIX, "IFX1", false, false},
      {"ora", DB_TYPE_ORACLE, "ORA1", false, false},
      {"ora", DB_TYPE_ORACLE, "ORA2", true, true},
      {"syb", DB_TYPE_SYBASE, "SYB1", false, false},
      {"syb", DB_TYPE_SYBASE, "SYB2", true, true},
      {"mssql", DB_TYPE_MSSQL, "SQL1", false, false},
      {"mssql", DB_TYPE_MSSQL, "SQL2", true, true},
      {"ifx", DB_TYPE_INFORMIX, "IFX2", false, true},
  };
  for (const char* ini : {"jncrza.ini", "jsbrza.ini", "jsvrza.ini"})
    jmb_test::write_file(etc + "/" + ini, "[Local Settings]\r\nCOLL_NUMOUTBAK=3\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.product) + " " + c.name);
    if (c.configured) configure(c.name, c.type, 4);
    script((c.configured ? "" : add(c.name)) + (c.edited ? edit(c.name) : "") + "click 1\n");
    unlink(log.c_str());
    Called r = call(0, log + " " + c.product + " 610 x");
    EXPECT_EQ(r.result, 0) << r.err;
    const std::string text = jmb_test::read_file(log);
    EXPECT_NE(text.find("Finished Database Monitor Configuration"), std::string::npos);
    EXPECT_EQ(text.find("could not be written"), std::string::npos) << text;
    const DbTypeFiles& files = *type_files(c.type);
    const std::string ini = instance_ini_path(etc, files, c.name);
    EXPECT_NE(jmb_test::read_file(etc + "/" + files.include_file).find("Add=" + ini + "\r\n"),
              std::string::npos);
    if (c.type == DB_TYPE_INFORMIX) {
      EXPECT_FALSE(exists(ini));
      continue;
    }
    const std::string written = jmb_test::read_file(ini);
    EXPECT_NE(written.find(c.edited ? "COLL_LOGON=other\r\n" : "COLL_LOGON=sa\r\n"),
              std::string::npos)
        << written;
    if (c.configured) {
      EXPECT_NE(written.find("COLL_SERVICENUMBER=4\r\n"), std::string::npos) << written;
    }
  }
}

// A run stopped after the exit, before the installer makes the instances (a caller that stops
// on the result 3, or a kill): of two instances edited, one whose batch file cannot be written
// and one written, each is still listed and has its key, so the next OK that changes nothing
// keeps both.
TEST_F(Entry, InstancesEditedInARunStoppedAfterTheExitAreKeptByTheNextOk) {
  use_key_file();
  jmb_test::write_file(etc + "/jsvrza.ini", "[Local Settings]\r\nCOLL_NUMOUTBAK=3\r\n");
  configure("INST1", DB_TYPE_MSSQL, 0);
  configure("INST2", DB_TYPE_MSSQL, 1);
  ASSERT_EQ(mkdir((etc + "/MSMSQL_INST2.bat").c_str(), 0700), 0);
  jmb_test::write_file(etc + "/MSMSQL_INST2.bat/in_the_way", "");
  const auto edit = [](const std::string& name) {
    return "focus 1000\nselect 1000 " + name + "\nclick 1006\nset 1005 other\nset 1006 pw\n"
           "click 1\n";
  };
  script(edit("INST1") + edit("INST2") + "click 1\n");
  Called edited = call(0, log + " mssql 610 x");
  EXPECT_EQ(edited.result, 3) << edited.err;
  const std::string text = jmb_test::read_file(log);
  EXPECT_NE(text.find("ERROR: the files of 'INST2' could not be written\n"), std::string::npos);
  EXPECT_EQ(text.find("ERROR: the files of 'INST1'"), std::string::npos);
  EXPECT_NE(jmb_test::read_file(etc + "/JSVRZA_INST1.ini").find("COLL_LOGON=other\r\n"),
            std::string::npos);
  for (const char* name : {"INST1", "INST2"}) EXPECT_TRUE(has_key(name)) << name << "\n" << state();

  script("click 1\n");
  Called unchanged = call(0, log + " mssql 610 x");
  EXPECT_EQ(unchanged.result, 0) << unchanged.err;
  const std::string listed = jmb_test::read_file(etc + "/jsvinc.ini");
  for (const char* name : {"INST1", "INST2"}) {
    EXPECT_NE(listed.find("Add=" + etc + "/JSVRZA_" + name + ".ini"), std::string::npos)
        << name << " not listed\n" << listed;
    EXPECT_TRUE(has_key(name)) << name << "\n" << state();
  }
}

// The same for an instance renamed, in a run that also edits one and drops one: stopped after
// the exit, the renamed instance is listed and keyed under its new name on its number, and
// the next OK that changes nothing keeps it there; the old name and the dropped one are gone.
TEST_F(Entry, AnInstanceRenamedInARunStoppedAfterTheExitIsKeptByTheNextOk) {
  use_key_file();
  jmb_test::write_file(etc + "/jsvrza.ini", "[Local Settings]\r\nCOLL_NUMOUTBAK=3\r\n");
  configure("INST1", DB_TYPE_MSSQL, 0);
  configure("INST2", DB_TYPE_MSSQL, 1);
  configure("INST3", DB_TYPE_MSSQL, 2);
  script("focus 1000\nselect 1000 INST1\nclick 1006\nset 1004 INST9\nset 1005 sa\nset 1006 pw\n"
         "click 1\n"
         "focus 1000\nselect 1000 INST2\nclick 1006\nset 1005 other\nset 1006 pw\nclick 1\n"
         "focus 1000\nselect 1000 INST3\nclick 1003\nclick 1\n");
  Called changed = call(0, log + " mssql 610 x");
  EXPECT_EQ(changed.result, 0) << changed.err;
  const auto number_of = [this](const std::string& name) {
    return jmb_test::run_command("'" + jmb_test::bin_path("jmbreg") +
                                 "' get 'HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\" + name +
                                 "\\Environment' COLL_SERVICENUMBER 2>&1");
  };
  const auto kept = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::string listed = jmb_test::read_file(etc + "/jsvinc.ini");
    for (const char* name : {"INST9", "INST2"}) {
      EXPECT_NE(listed.find("Add=" + etc + "/JSVRZA_" + name + ".ini"), std::string::npos)
          << name << " not listed\n" << listed;
      EXPECT_TRUE(has_key(name)) << name << "\n" << state();
    }
    for (const char* name : {"INST1", "INST3"}) {
      EXPECT_EQ(listed.find(name), std::string::npos) << name << " listed\n" << listed;
      EXPECT_FALSE(has_key(name)) << name << "\n" << state();
    }
    EXPECT_EQ(number_of("INST9"), "0\n");
  };
  kept("after the exit");

  script("show\nclick 1\n");
  Called unchanged = call(0, log + " mssql 610 x");
  EXPECT_EQ(unchanged.result, 0) << unchanged.err;
  EXPECT_NE(unchanged.out.find("entries=[INST2|INST9]"), std::string::npos) << unchanged.out;
  kept("after the next OK");
}

// Renames that move numbers between names, in a run stopped after the exit: INST1 renamed to
// INST9 and added again (on a new number), or INST1 renamed to INST9 and INST2 to INST1 (INST1
// on INST2's number). Each instance is read back under its name with the number its files
// hold, so the next OK, which adds INST5, keeps them all and hands no number out twice.
TEST_F(Entry, RenamesThatMoveNumbersInARunStoppedAfterTheExitKeepEveryInstanceOnItsNumber) {
  use_key_file();
  jmb_test::write_file(etc + "/jsvrza.ini", "[Local Settings]\r\nCOLL_NUMOUTBAK=3\r\n");
  const auto rename = [](const std::string& from, const std::string& to) {
    return "focus 1000\nselect 1000 " + from + "\nclick 1006\nset 1004 " + to +
           "\nset 1005 sa\nset 1006 pw\nclick 1\n";
  };
  const auto add = [](const std::string& name) {
    return "click 1002\nset 1004 " + name + "\nset 1005 sa\nset 1006 pw\nclick 1\n";
  };
  const struct {
    const char* what;
    std::string script;
    std::vector<std::string> listed;
  } cases[] = {
      {"renamed and added again", rename("INST1", "INST9") + add("INST1"),
       {"INST1", "INST2", "INST5", "INST9"}},
      {"renamed onto a name left", rename("INST1", "INST9") + rename("INST2", "INST1"),
       {"INST1", "INST5", "INST9"}},
  };
  const auto key_number = [](const std::string& name) {
    return jmb_test::run_command("'" + jmb_test::bin_path("jmbreg") +
                                 "' get 'HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\" + name +
                                 "\\Environment' COLL_SERVICENUMBER 2>&1");
  };
  const auto file_number = [this](const std::string& name) {
    const std::string ini = jmb_test::read_file(etc + "/JSVRZA_" + name + ".ini");
    const size_t at = ini.find("[DGAMSSQLAgent");
    return at == std::string::npos ? std::string("<none>")
                                   : ini.substr(at + 14, ini.find(']', at) - at - 14) + "\n";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    disc_test::fresh_store();
    for (const char* name : {"INST1", "INST2", "INST5", "INST9"}) {
      unlink((etc + "/JSVRZA_" + name + ".ini").c_str());
      unlink((etc + "/MSMSQL_" + name + ".bat").c_str());
    }
    unlink((etc + "/jsvinc.ini").c_str());
    configure("INST1", DB_TYPE_MSSQL, 0);
    configure("INST2", DB_TYPE_MSSQL, 1);
    script(c.script + "click 1\n");
    Called changed = call(0, log + " mssql 610 x");
    EXPECT_EQ(changed.result, 0) << changed.err;
    script(add("INST5") + "click 1\n");
    Called next = call(0, log + " mssql 610 x");
    EXPECT_EQ(next.result, 0) << next.err;
    const std::string listed = jmb_test::read_file(etc + "/jsvinc.ini");
    // The number an instance runs on: its files', else (an instance the test configured)
    // its key's; a key that the exit left or carried holds its files' number.
    std::vector<std::string> numbers;
    for (const std::string& name : c.listed) {
      EXPECT_NE(listed.find("Add=" + etc + "/JSVRZA_" + name + ".ini"), std::string::npos)
          << name << " not listed\n" << listed;
      const std::string in_files = file_number(name), in_key = key_number(name);
      const bool keyed = name != "INST5";  // added by the last run, whose installer did not run
      if (keyed) {
        EXPECT_TRUE(has_key(name)) << name << "\n" << state();
      }
      if (in_files == "<none>") {
        numbers.push_back(in_key);
        continue;
      }
      if (keyed) {
        EXPECT_EQ(in_key, in_files) << name << "\n" << state();
      }
      numbers.push_back(in_files);
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end())
        << "a number handed out twice\n" << state();
  }
}

// What a run killed part way leaves is undone or finished by the next OKs that change nothing:
// no key, file or service of an instance that is not listed stays (the key carried to a renamed
// instance's new name before the include file listed it, or left under the old one after; an
// added instance's files written before the include line; a dropped instance's files and
// services, whose key goes first). The states are built as the steps leave them, or made by a
// real run cut where a kill would stop it (its configuration log and the files of its later
// steps as they stood there). An instance whose include line was lost keeps its key, files and
// services, for it to be added again on its number. One still listed keeps its files through
// the first OK, which drops its include line as it was not read back. What no killed run of the
// exit left stays as it is: the key of an instance made with the service page on a listed
// instance's number, with its stored password; a DBA's copies of an instance's files; and the
// files of an instance that a finished run made and listed but that has no key here (an add
// whose installer was stopped before its key looks as an instance of another settings store
// does).
TEST_F(Entry, WhatARunKilledPartWayLeftIsMendedByTheNextOk) {
  use_key_file();
  // The store's keys in jmbreg's file form, imported at once.
  std::string keys;
  const auto files_of = [this](const std::string& name) {
    jmb_test::write_file(etc + "/JSVRZA_" + name + ".ini", "[DGAMSSQLAgent1]\r\n");
    jmb_test::write_file(etc + "/MSMSQL_" + name + ".bat", "SET COLL_SERVERID=" + name + "\r\n");
  };
  const auto list = [this](const std::string& name) {
    const std::string include = etc + "/jsvinc.ini";
    jmb_test::write_file(include, (exists(include) ? jmb_test::read_file(include) : "[Include]\r\n") +
                                      "Add=" + etc + "/JSVRZA_" + name + ".ini\r\n");
  };
  const auto key_of = [&keys](const std::string& name, int number) {
    keys += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel\\JSV\\610\\" + name +
            "\\Environment]\n\"COLL_SERVERID\"=REG_SZ:\"" + name +
            "\"\n\"COLL_SERVICENUMBER\"=REG_SZ:\"" + std::to_string(number) + "\"\n";
  };
  const auto services_of = [&keys](const std::string& name, int number) {
    for (const char* program : {"AGENT", "COLL"})
      keys += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\JSV" +
              std::string(program) + std::to_string(number) + "]\n\"ImagePath\"=REG_EXPAND_SZ:" +
              disc_test::q("/bin/jsv -Hkey \"JSV\\610\\" + name + "\"") + "\n";
  };
  const auto configured = [&](const std::string& name, int number) {
    files_of(name);
    list(name);
    key_of(name, number);
    services_of(name, number);
  };
  // The script's run killed where its configuration log reaches the first line of this run
  // that begins with `stop`: the log ends there, and the files of etc named stand as they
  // did before the run (the later steps, which would have written or removed them, never ran).
  const auto killed_run = [&](const std::string& steps, const std::string& stop,
                              const std::vector<std::string>& untouched) {
    disc_test::import_keys(keys);
    keys.clear();
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& file : untouched)
      if (exists(etc + "/" + file))
        before.emplace_back(file, jmb_test::read_file(etc + "/" + file));
    const size_t start = exists(log) ? jmb_test::read_file(log).size() : 0;
    script(steps + "click 1\n");
    Called r = call(0, log + " mssql 610 x");
    ASSERT_EQ(r.result, 0) << r.err;
    const std::string text = jmb_test::read_file(log);
    const size_t at = text.find("\n" + stop, start);
    ASSERT_NE(at, std::string::npos) << stop << "\n" << text.substr(start);
    jmb_test::write_file(log, text.substr(0, at + 1));
    for (const std::string& file : untouched) unlink((etc + "/" + file).c_str());
    for (const auto& [file, content] : before) jmb_test::write_file(etc + "/" + file, content);
  };
  const auto add = [](const std::string& name) {
    return "click 1002\nset 1004 " + name + "\nset 1005 sa\nset 1006 pw\nclick 1\n";
  };
  // A password as the service page stores it.
  const auto encrypted = [](const std::string& password) {
    std::string text = jmb_test::run_command("printf '%s\\n' '" + password + "' | '" +
                                             jmb_test::bin_path("jmbkey") + "' encrypt --dir '" +
                                             getenv("KEYFILE_DIR") + "'");
    return text.substr(0, text.find('\n'));
  };
  const struct {
    const char* what;
    std::vector<std::string> configured;  // listed and keyed, with services, on 0, 1, ...
    std::function<void()> left;
    std::vector<std::string> gone;  // neither key nor files
    int services_gone;              // -1: none
    std::vector<std::string> listed_files = {};  // kept by the first OK
    std::vector<std::string> kept = {};  // keys (by name) and files of etc as they were
  } cases[] = {
      {"a rename (INST2 to SIX) killed before the include file listed SIX", {"INST1", "INST2"},
       [&] {
         key_of("SIX", 1);
         files_of("SIX");
       },
       {"SIX"}, -1},
      {"a rename (INST2 to SIX) killed before INST2 was removed", {"INST1", "SIX"},
       [&] {
         key_of("INST2", 1);
         files_of("INST2");
       },
       {"INST2"}, -1},
      {"an add killed before the include file listed it", {"INST1", "INST2"},
       [&] { killed_run(add("INST3"), "Generate_IniIncFile: enter", {"jsvinc.ini"}); },
       {"INST3"}, -1},
      {"a drop killed between its key and its services", {"INST1", "INST2"},
       [&] { services_of("GONE", 2); }, {"GONE"}, 2},
      {"a drop killed before its files went", {"INST1", "INST2"},
       [&] {
         configured("GONE", 2);
         killed_run("focus 1000\nselect 1000 GONE\nclick 1003\n",
                    "Removed the instance 'GONE'",
                    {"jsvinc.ini", "JSVRZA_GONE.ini", "MSMSQL_GONE.bat"});
       },
       {"GONE"}, 2, {"GONE"}},
      {"an add whose installer was stopped before its key", {"INST1", "INST2"},
       [&] {
         disc_test::import_keys(keys);
         keys.clear();
         script(add("INST3") + "click 1\n");
         ASSERT_EQ(call(0, log + " mssql 610 x").result, 0);
       },
       {}, -1, {"INST3"}, {"JSVRZA_INST3.ini", "MSMSQL_INST3.bat"}},
      {"an instance made with the service page on INST2's number", {"INST1", "INST2"},
       [&] {
         keys += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel\\JSV\\610\\sql2.example.com\\Environment]\n"
                 "\"COLL_VERSION\"=REG_SZ:\"JSV\"\n"
                 "\"COLL_SERVERID\"=REG_SZ:\"sql2.example.com\"\n"
                 "\"COLL_SERVICENUMBER\"=REG_SZ:\"1\"\n"
                 "\"COLL_LOGON\"=REG_SZ:\"jmb_monitor\"\n"
                 "\"COLL_PASSWORD\"=REG_SZ:\"" + encrypted("its password") + "\"\n";
       },
       {}, -1, {}, {"sql2.example.com"}},
      {"a DBA's copies of INST1's files", {"INST1", "INST2"},
       [&] {
         for (const char* copy : {"JSVRZA_INST1_old.ini", "MSMSQL_INST1 copy.bat",
                                  "JSVRZA_INST1_2019.ini", "MSMSQL_INST1_2019.bat"})
           jmb_test::write_file(etc + "/" + copy, "[DGAMSSQLAgent0]\r\n");
       },
       {}, -1, {},
       {"JSVRZA_INST1_old.ini", "MSMSQL_INST1 copy.bat", "JSVRZA_INST1_2019.ini",
        "MSMSQL_INST1_2019.bat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    disc_test::fresh_store();
    for (const auto& entry : std::filesystem::directory_iterator(etc))
      std::filesystem::remove_all(entry.path());
    unlink(log.c_str());
    jmb_test::write_file(etc + "/jsvrza.ini", "[Local Settings]\r\nCOLL_NUMOUTBAK=3\r\n");
    keys.clear();
    for (size_t i = 0; i < c.configured.size(); ++i)
      configured(c.configured[i], static_cast<int>(i));
    // An instance whose include line was lost.
    key_of("LOST", 5);
    files_of("LOST");
    services_of("LOST", 5);
    c.left();
    if (!keys.empty()) disc_test::import_keys(keys);
    // What stays as it was: a key as exported with its secrets, a file as it reads.
    const auto kept = [this](const std::string& one) {
      if (!one.ends_with(".ini") && !one.ends_with(".bat"))
        return jmb_test::run_command("'" + jmb_test::bin_path("jmbreg") +
                                     "' --show-secrets export 'HKLM\\SOFTWARE\\Ostrel\\JSV\\"
                                     "610\\" + one + "' 2>&1");
      return exists(etc + "/" + one) ? jmb_test::read_file(etc + "/" + one) : "<gone>";
    };
    std::vector<std::string> kept_before;
    for (const std::string& one : c.kept) kept_before.push_back(kept(one));
    script("click 1\n");
    Called r = call(0, log + " mssql 610 x");
    EXPECT_EQ(r.result, 0) << r.err;
    for (const std::string& name : c.listed_files)
      EXPECT_TRUE(exists(etc + "/JSVRZA_" + name + ".ini") &&
                  exists(etc + "/MSMSQL_" + name + ".bat"))
          << name << "'s files went while it was listed";
    r = call(0, log + " mssql 610 x");
    EXPECT_EQ(r.result, 0) << r.err;
    const std::string listed = jmb_test::read_file(etc + "/jsvinc.ini");
    const std::string store = state() + jmb_test::run_command(
                                            "'" + jmb_test::bin_path("jmbreg") +
                                            "' export 'HKLM\\SYSTEM\\CurrentControlSet\\Services'");
    const auto has_key = [&store](const std::string& name) {
      return store.find("\\610\\" + name + "]") != std::string::npos;
    };
    const auto has_services = [&store](int number) {
      const std::string n = std::to_string(number);
      return store.find("\\JSVAGENT" + n + "]") != std::string::npos &&
             store.find("\\JSVCOLL" + n + "]") != std::string::npos;
    };
    for (size_t i = 0; i < c.configured.size(); ++i) {
      const std::string& name = c.configured[i];
      EXPECT_NE(listed.find("Add=" + etc + "/JSVRZA_" + name + ".ini"), std::string::npos)
          << name << " not listed\n" << listed;
      EXPECT_TRUE(has_key(name) && has_services(static_cast<int>(i))) << name << "\n" << store;
    }
    EXPECT_TRUE(has_key("LOST") && exists(etc + "/JSVRZA_LOST.ini") && has_services(5)) << store;
    for (const std::string& name : c.gone) {
      EXPECT_EQ(listed.find(name), std::string::npos) << name << " listed\n" << listed;
      EXPECT_FALSE(has_key(name)) << name << "\n" << store;
      EXPECT_FALSE(exists(etc + "/JSVRZA_" + name + ".ini")) << name << "\n" << store;
      EXPECT_FALSE(exists(etc + "/MSMSQL_" + name + ".bat")) << name << "\n" << store;
    }
    if (c.services_gone >= 0) {
      const std::string n = std::to_string(c.services_gone);
      EXPECT_EQ(store.find("\\JSVAGENT" + n + "]"), std::string::npos) << store;
      EXPECT_EQ(store.find("\\JSVCOLL" + n + "]"), std::string::npos) << store;
    }
    for (size_t i = 0; i < c.kept.size(); ++i)
      EXPECT_TRUE(kept(c.kept[i]) == kept_before[i]) << c.kept[i] << " is gone or changed";
  }
}

// Runs under another settings store than the one that holds the instances' keys (a mistyped
// JMB_REGISTRY_ROOT): the dialog lists none of them, and OK after OK keeps their files as they
// are, a DBA's override section with them, for the store that holds the keys.
TEST_F(Entry, OksUnderAnotherSettingsStoreKeepEveryInstancesFiles) {
  use_key_file();
  jmb_test::write_file(etc + "/jsvrza.ini", "[Local Settings]\r\nCOLL_NUMOUTBAK=3\r\n");
  const auto add = [](const std::string& name) {
    return "click 1002\nset 1004 " + name + "\nset 1005 sa\nset 1006 pw\nclick 1\n";
  };
  script(add("INST1") + add("INST2") + "click 1\n");
  ASSERT_EQ(call(0, log + " mssql 610 x").result, 0);
  const std::string ini = etc + "/JSVRZA_INST1.ini";
  jmb_test::write_file(ini, jmb_test::read_file(ini) +
                                "[Override Local Settings]\r\nCOLL_NUMOUTBAK=9\r\n");
  const std::vector<std::string> files = {"JSVRZA_INST1.ini", "MSMSQL_INST1.bat",
                                          "JSVRZA_INST2.ini", "MSMSQL_INST2.bat"};
  std::vector<std::string> before;
  for (const std::string& file : files) before.push_back(jmb_test::read_file(etc + "/" + file));

  disc_test::fresh_store();
  script("show\nclick 1\n");
  for (const char* ok : {"the first OK", "the second OK", "the third OK"}) {
    SCOPED_TRACE(ok);
    Called r = call(0, log + " mssql 610 x");
    EXPECT_EQ(r.result, 0) << r.err;
    EXPECT_NE(r.out.find("1000 listbox \"\" enabled=1 sel=-1 entries=[]"), std::string::npos)
        << r.out;
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(exists(etc + "/" + files[i]) &&
                  jmb_test::read_file(etc + "/" + files[i]) == before[i])
          << files[i] << (exists(etc + "/" + files[i]) ? " changed" : " is gone");
  }
}

// An instance renamed in the dialog whose files under the new name cannot be written (etc has
// no template) is not lost: the run ends 3 and the instance keeps its files and key under its
// old name, as an edit keeps its older files.
TEST_F(Entry, ARenamedInstanceWhoseFilesCannotBeWrittenKeepsItsOldOne) {
  configure("INST1");
  use_key_file();
  script("focus 1000\nselect 1000 INST1\nclick 1006\nset 1004 INST9\nset 1005 other\n"
         "set 1006 pw\nclick 1\nclick 1\n");
  Called r = call(0, log + " mssql 610 x");
  EXPECT_EQ(r.result, 3) << r.err;
  EXPECT_NE(jmb_test::read_file(log).find("ERROR: the files of 'INST9' could not be written\n"),
            std::string::npos);
  EXPECT_TRUE(exists(etc + "/JSVRZA_INST1.ini")) << state();
  EXPECT_TRUE(has_key("INST1")) << "INST1's key was removed\n" << state();
  const std::string listed = jmb_test::read_file(etc + "/jsvinc.ini");
  EXPECT_NE(listed.find("Add=" + etc + "/JSVRZA_INST1.ini"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("INST9"), std::string::npos) << listed;
}

// Two instances renamed in one run, one of whose files cannot be written (a directory stands
// where its batch file goes): the one written is there under its new name alone, the other
// stays as it was.
TEST_F(Entry, OfTwoRenamedInstancesOnlyTheOneWrittenLeavesItsOldName) {
  use_key_file();
  jmb_test::write_file(etc + "/jsvrza.ini", "[Local Settings]\r\nCOLL_NUMOUTBAK=3\r\n");
  auto rename = [](const std::string& from, const std::string& to) {
    return "focus 1000\nselect 1000 " + from + "\nclick 1006\nset 1004 " + to +
           "\nset 1005 sa\nset 1006 pw\nclick 1\n";
  };
  configure("INST1", DB_TYPE_MSSQL, 0);
  configure("INST2", DB_TYPE_MSSQL, 1);
  ASSERT_EQ(mkdir((etc + "/MSMSQL_INST9.bat").c_str(), 0700), 0);
  jmb_test::write_file(etc + "/MSMSQL_INST9.bat/in_the_way", "");
  script(rename("INST1", "INST8") + rename("INST2", "INST9") + "click 1\n");
  Called r = call(0, log + " mssql 610 x");
  EXPECT_EQ(r.result, 3) << r.err;
  std::string listed = jmb_test::read_file(etc + "/jsvinc.ini");
  for (const char* name : {"INST8", "INST2"})
    EXPECT_NE(listed.find("Add=" + etc + "/JSVRZA_" + name + ".ini"), std::string::npos)
        << name << " not listed\n" << listed;
  for (const char* name : {"INST1", "INST9"})
    EXPECT_EQ(listed.find(name), std::string::npos) << name << " listed\n" << listed;
  EXPECT_NE(jmb_test::read_file(etc + "/JSVRZA_INST8.ini").find("[DGAMSSQLAgent0]"),
            std::string::npos);
  EXPECT_FALSE(exists(etc + "/JSVRZA_INST1.ini")) << state();
  EXPECT_FALSE(has_key("INST1")) << state();
  EXPECT_EQ(jmb_test::read_file(etc + "/JSVRZA_INST2.ini"), "[Identity]\r\n");
  EXPECT_TRUE(has_key("INST2")) << state();
}

TEST_F(Entry, WithoutScriptOrTerminalTheDialogIsNotShownAndNothingChanges) {
  configure("INST1");
  unsetenv("JSVSETX_SCRIPT");
  setenv("TERM", "xterm", 1);
  std::string before = state();
  Called r = call(0, log + " mssql 610 x");
  EXPECT_EQ(r.result, 1);
  EXPECT_NE(r.out.find("Unable to display dialog: RC=6\n"), std::string::npos) << r.out;
  EXPECT_EQ(state(), before);
}

TEST_F(Entry, WithDebuggingTheParameterTextIsTracedInTheMessageFile) {
  setenv("COLL_DEBUG", "-dz", 1);
  setenv("COLL_OUT", base.c_str(), 1);
  Called r = call(0, log + " mssql 610 traced text");
  unsetenv("COLL_DEBUG");
  unsetenv("COLL_OUT");
  EXPECT_EQ(r.result, 1);
  std::string traced = jmb_test::run_command("cat '" + base + "'/*ixcfg.out 2>/dev/null");
  EXPECT_NE(traced.find("IXE0005T"), std::string::npos) << traced << r.out << r.err;
  EXPECT_NE(traced.find("Passed parms from INI " + log + " mssql 610 traced text."),
            std::string::npos);
}

// Configuration logs that an earlier build left open to all (0644), with their password lines,
// are closed to others by the next run, whichever name they carry (a put's log is named after
// the instance as it was typed, and no later run opens that name again); a link, a second name
// of another file, another account's log and a file that is no configuration log are left as
// they are.
TEST_F(Entry, ARunClosesTheEarlierConfigurationLogsToOthers) {
  const std::string logs = jmb_test::make_dir(etc.substr(jmb_test::scratch_dir().size() + 1) + "/logs");
  const std::string outside = base + "/outside.log";
  jmb_test::write_file(outside, "outside\n");
  const struct {
    std::string name;
    unsigned mode_after;  // 0: as it was (0644)
  } cases[] = {
      {"dbcfg_beta.log", 0600},       {"dbcfg_BETA.log", 0600},
      {"jsvsetx.log", 0600},          {"SV_LocalConfig.log", 0600},
      {"notes.txt", 0},               {"dbcfg_link.log", 0},
      {"dbcfg_second.log", 0},        {"dbcfg_theirs.log", 0},
  };
  for (const auto& c : cases) {
    const std::string path = logs + "/" + c.name;
    if (c.name == "dbcfg_link.log") {
      ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
    } else if (c.name == "dbcfg_second.log") {
      ASSERT_EQ(link(outside.c_str(), path.c_str()), 0);
    } else {
      jmb_test::write_file(path, "COLL_PASSWORD=********\n");
      if (c.name == "dbcfg_theirs.log" && geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      }
    }
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  }
  Called r = call(0, log + " mssql 610 x");
  EXPECT_EQ(r.result, 1);
  for (const auto& c : cases) {
    if (c.name == "dbcfg_theirs.log" && geteuid() != 0) continue;  // no other account to give it
    struct stat st{};
    ASSERT_EQ(lstat((logs + "/" + c.name).c_str(), &st), 0);
    if (S_ISLNK(st.st_mode)) {
      ASSERT_EQ(stat((logs + "/" + c.name).c_str(), &st), 0);
    }
    EXPECT_EQ(st.st_mode & 0777, c.mode_after != 0 ? c.mode_after : 0644u) << c.name;
  }
}

TEST_F(Entry, QvxrteDirIsTakenFromTheAgentsEnvironmentFile) {
  unsetenv("QVXRTE_DIR");
  Called without = call(0, log + " mssql 610 x");
  EXPECT_NE(without.out.find("after the call QVXRTE_DIR=<unset>\n"), std::string::npos);
  jmb_test::make_dir(base.substr(jmb_test::scratch_dir().size() + 1) + "/bin");
  jmb_test::write_file(base + "/bin/JSVENV",
                       "KEYFILE_DIR=/k\n* QVXRTE_DIR=/not/this\nQVXRTE_DIR=/opt/qvx run\n");
  Called with = call(0, log + " mssql 610 x");
  EXPECT_NE(with.out.find("after the call QVXRTE_DIR=/opt/qvx run\n"), std::string::npos)
      << with.out;
}

}  // namespace
