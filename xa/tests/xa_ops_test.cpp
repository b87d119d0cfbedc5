// The put, get and removal of sv_xa on a scratch machine with the installer tool: a stream
// becomes an instance's files, settings and services and comes back with its password only
// encrypted; removal takes it all away; failures leave no instance file.
#include <dirent.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "earegenv.h"
#include "jut.h"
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
