// The property checks on a scratch tree of server homes and error logs, for the three
// database types: result and the standard error lines of each case, and what the trace shows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jut.h"
#include "scratch.h"
#include "xa.h"
#include "xa_checks.h"
#include "xa_fixture.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The scratch tree: a SQL Server home with its program, an Oracle home with its program and
// listener file, one without the listener file, a readable error log, and a home whose
// program and an error log that are FIFOs nobody writes to.
struct Tree {
  Tree() : root(jmb_test::make_dir("tree")) {
    for (const char* dir : {"/mssql", "/mssql/bin", "/nohome", "/ora", "/ora/bin", "/ora/network",
                            "/ora/network/admin", "/ora2", "/ora2/bin", "/tns", "/errlogdir",
                            "/fifohome", "/fifohome/bin"})
      mkdir((root + dir).c_str(), 0700);
    for (const char* file : {"/mssql/bin/sqlservr", "/ora/bin/oracle",
                             "/ora/network/admin/listener.ora", "/ora2/bin/oracle",
                             "/tns/listener.ora", "/errorlog"})
      jmb_test::write_file(root + file, "x");
    fifos.emplace_back(std::make_unique<jmb_test::IdleFifo>(root + "/fifohome/bin/sqlservr"));
    fifos.emplace_back(std::make_unique<jmb_test::IdleFifo>(root + "/fifolog"));
  }
  bool AnyReleased() const {
    for (const auto& f : fifos)
      if (f->Released()) return true;
    return false;
  }
  std::string root;
  std::vector<std::unique_ptr<jmb_test::IdleFifo>> fifos;
};

const Tree& tree() {
  static Tree t;
  return t;
}

std::string at(const char* path) { return tree().root + path; }

struct Case {
  const char* what;
  int type;
  Entries entries;
  int result;
  std::vector<std::string> err;
};

int check(int type, const Entries& entries) {
  JCF::AgentConfig config;
  JCF::ConfigSection* s = config.createInstance("INST1")->addSection("DBSETTINGS");
  for (const auto& [key, value] : entries) s->writeEntry(key.c_str(), value.c_str());
  xa::detail::set_database_type(type);
  return xa::validateCfgParms(*config.getInstance("INST1"));
}

Entries mssql(Entries extra) {
  Entries e = {{"db_login", "sa"}, {"db_password", "pw"}, {"db_home", at("/mssql")},
               {"db_errorlog", at("/errorlog")}};
  for (auto& [k, v] : extra) {
    bool replaced = false;
    for (auto& [ek, ev] : e)
      if (ek == k) ev = v, replaced = true;
    if (!replaced) e.emplace_back(k, v);
  }
  return e;
}

Entries without(Entries e, const std::string& key) {
  std::erase_if(e, [&](const auto& kv) { return kv.first == key; });
  return e;
}

Entries oracle(const std::string& version, const std::string& home = at("/ora")) {
  return {{"db_login", "system"}, {"db_password", "pw"}, {"db_ver", version}, {"db_home", home}};
}

Entries sybase(const std::string& version) {
  return {{"db_login", "sa"},        {"db_password", "pw"},
          {"db_ver", version},       {"db_home", at("/nohome")},
          {"db_errorlog", at("/errorlog")}, {"SYBASE_OCS", "/opt/sybase/OCS"}};
}

TEST(SvXaChecks, PropertiesOfTheThreeTypes) {
  const std::string missing_log = at("/nolog");
  const Case cases[] = {
      {"SQL Server: all present", 3, mssql({}), 0, {}},
      {"SQL Server: win auth 1 lifts login and password", 3,
       without(without(mssql({{"db_winauth", "1"}}), "db_login"), "db_password"), 0,
       {" Error line(N): Bypassing requirement for db_login with win auth",
        " Error line(N): Bypassing requirement for db_password with win auth"}},
      {"SQL Server: win auth true does not", 3,
       without(mssql({{"db_winauth", "true"}}), "db_login"), 4,
       {" Error line(N): Missing required property: db_login"}},
      {"SQL Server: no password without win auth", 3, without(mssql({}), "db_password"), 4,
       {" Error line(N): Missing required property: db_password"}},
      {"SQL Server: an empty login is present", 3, mssql({{"db_login", ""}}), 0, {}},
      {"SQL Server: no home", 3, without(mssql({}), "db_home"), 4,
       {" Error line(N): Missing required property: db_home"}},
      {"SQL Server: the home comes before a missing error log", 3,
       mssql({{"db_home", at("/nohome")}, {"db_errorlog", missing_log}}), 107,
       {"Error line(N): Invalid home path db_home property value '" + at("/nohome") + "'",
        "Error line(N): File '" + at("/nohome") + "/bin/sqlservr' does not exist"}},
      {"SQL Server: no error log", 3, without(mssql({}), "db_errorlog"), 108,
       {" Error line(N): Missing required property: db_errorlog"}},
      {"SQL Server: an error log that is not there", 3, mssql({{"db_errorlog", missing_log}}),
       108,
       {"Error line(N): Invalid db_errorlog: errorlog file name '" + missing_log +
        "' does not exist"}},
      {"SQL Server: an error log that is a directory", 3,
       mssql({{"db_errorlog", at("/errlogdir")}}), 108,
       {"Error line(N): Invalid db_errorlog: errorlog file name '" + at("/errlogdir") +
        "' does not exist"}},
      {"SQL Server: an error log that is a FIFO", 3, mssql({{"db_errorlog", at("/fifolog")}}),
       108,
       {"Error line(N): Invalid db_errorlog: errorlog file name '" + at("/fifolog") +
        "' does not exist"}},
      {"SQL Server: an error log that is a device", 3, mssql({{"db_errorlog", "/dev/null"}}), 108,
       {"Error line(N): Invalid db_errorlog: errorlog file name '/dev/null' does not exist"}},
      {"SQL Server: a server program that is a FIFO", 3, mssql({{"db_home", at("/fifohome")}}),
       107,
       {"Error line(N): Invalid home path db_home property value '" + at("/fifohome") + "'",
        "Error line(N): File '" + at("/fifohome") + "/bin/sqlservr' does not exist"}},
      {"Oracle: 10.2.0 with the default listener file", 1, oracle("10.2.0"), 0, {}},
      {"Oracle: 7.3.4 is below 8", 1, oracle("7.3.4"), 106,
       {"Error line(N): Invalid version 7 for db_ver property value '7'"}},
      {"Oracle: an empty version is 0", 1, oracle(""), 106,
       {"Error line(N): Invalid version 0 for db_ver property value ''"}},
      {"Oracle: no version", 1, without(oracle("10.2"), "db_ver"), 4,
       {" Error line(N): Missing required property: db_ver"}},
      {"Oracle: a home without its program", 1, oracle("10.2", at("/nohome")), 107,
       {"Error line(N): Invalid home path db_home property value '" + at("/nohome") + "'",
        "Error line(N): File '" + at("/nohome") + "/bin/oracle' does not exist"}},
      {"Oracle: a missing listener.ora", 1, oracle("11.1", at("/ora2")), 4,
       {"Error line(N): Invalid home path db_tns property value '" + at("/ora2") +
            "/network/admin'",
        "Error line(N): File '" + at("/ora2") + "/network/admin/listener.ora' does not exist"}},
      {"Oracle: db_tns names the directory", 1,
       [] {
         Entries e = oracle("11.1", at("/ora2"));
         e.emplace_back("db_tns", at("/tns"));
         return e;
       }(),
       0, {}},
      {"Oracle: no login even with win auth 1", 1,
       [] {
         Entries e = without(oracle("11.1"), "db_login");
         e.emplace_back("db_winauth", "1");
         return e;
       }(),
       4, {" Error line(N): Missing required property: db_login"}},
      {"Sybase: 12.5 passes", 2, sybase("12.5"), 0, {}},
      {"Sybase: 10.0 is below 11", 2, sybase("10.0"), 106,
       {"Error line(N): Invalid version 10 for db_ver property value '10'"}},
      {"Sybase: an unreadable error log", 2,
       [&] {
         Entries e = sybase("12.5");
         e[4].second = missing_log;
         return e;
       }(),
       108,
       {"Error line(N): Invalide db_errorlog: errorlog file name '" + missing_log +
        "' does not exist"}},
      {"Sybase: no error log", 2, without(sybase("12.5"), "db_errorlog"), 4,
       {" Error line(N): Missing required property: db_errorlog"}},
      {"Sybase: no OCS directory", 2, without(sybase("12.5"), "SYBASE_OCS"), 4,
       {" Error line(N): Missing required property: COLL_SYBASE_OCS"}},
      {"a type without checks", 4, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xa_test::CapturedStreams streams;
    EXPECT_EQ(check(c.type, c.entries), c.result);
    EXPECT_EQ(streams.err_lines(), c.err);
    EXPECT_EQ(streams.out(), "");
  }
  xa::detail::set_database_type(DB_TYPE_MSSQL);
  EXPECT_FALSE(tree().AnyReleased()) << "a FIFO was opened and waited on";
}

TEST(SvXaChecks, InstanceWithoutTheSectionIsCheckedAsEmpty) {
  JCF::AgentConfig config;
  config.createInstance("INST1")->addSection("OTHER")->writeEntry("db_login", "sa");
  xa::detail::set_database_type(DB_TYPE_MSSQL);
  xa_test::CapturedStreams streams;
  EXPECT_EQ(xa::validateCfgParms(*config.getInstance("INST1")), 4);
  EXPECT_EQ(streams.err_lines(),
            std::vector<std::string>{" Error line(N): Missing required property: db_login"});
}

TEST(SvXaChecks, MajorVersion) {
  const struct {
    const char* version;
    int major;
    const char* text;
  } cases[] = {
      {"7.3.4", 7, "7"},       {"10.2.0", 10, "10"}, {"", 0, ""},    {".5", 0, ""},
      {"abc.1", 0, "abc"},     {"15", 15, "15"},
      {"1234567890123456789.1", 2147483647, "1234567890123456789"},
      {"12345678901234567890.1", 12, "12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    std::string text;
    EXPECT_EQ(xa::major_version(c.version, &text), c.major);
    EXPECT_EQ(text, c.text);
  }
}

TEST(SvXaChecks, CheckFileExistsReportsBothWays) {
  xa_test::CapturedStreams streams;
  EXPECT_EQ(xa::checkFileExists(at("/errorlog").c_str()), 0);
  EXPECT_EQ(xa::checkFileExists(at("/nolog").c_str()), 1);
  EXPECT_EQ(xa::checkFileExists(at("/fifolog").c_str()), 1);
  EXPECT_EQ(streams.err_lines(),
            (std::vector<std::string>{
                "Error line(N): File '" + at("/errorlog") + "' is valid",
                "Error line(N): File '" + at("/nolog") + "' does not exist",
                "Error line(N): File '" + at("/fifolog") + "' does not exist"}));
  EXPECT_FALSE(tree().AnyReleased()) << "a FIFO was opened and waited on";
}

TEST(SvXaChecks, TraceShowsTheDetailButNeverThePassword) {
  std::string trace_file = jmb_test::scratch_dir() + "/checks.trc";
  setenv("JUT_TRC1", "ALL", 1);
  jut::trace_reload();
  jut::set_trace_file(trace_file);
  {
    xa_test::CapturedStreams streams;
    EXPECT_EQ(check(3, mssql({{"db_password", "Secr3tValue"}, {"db_errorlog", at("/nolog")}})),
              108);
  }
  jut::set_trace_file("");
  unsetenv("JUT_TRC1");
  jut::trace_reload();
  std::string trace = jmb_test::read_file(trace_file);
  EXPECT_NE(trace.find("Valid db_login 'sa'"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Valid db_password\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Invalide db_errorlog: errorlog file name '" + at("/nolog")),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("validateMsSqlCfgParms(") , std::string::npos) << trace;
  EXPECT_EQ(trace.find("Secr3tValue"), std::string::npos) << trace;
  xa::detail::set_database_type(DB_TYPE_MSSQL);
}

}  // namespace
