// Settings block: defaults and fall-backs from an empty environment, command-line values that
// win, single variables with their reports, settings by name, and no secret in any output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "jmbutil.h"
#include "jut.h"
#include "scratch.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::map<std::string, std::string> parse_fields(const std::string& out) {
  std::map<std::string, std::string> fields;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && line.find('(') != 0) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

TEST(LogEnv, EmptyEnvironmentGivesTheDefaultsAndNoSecretAnywhere) {
  std::string dir = jmb_test::make_dir("envi");
  std::string cmd = "cd " + dir + " && env -i JMB_RUN_DIR=" + dir +
                    " COLL_DEBUG=-ddddd COLL_PASSWORD=s3cret COLL_OUT= " +
                    jmb_test::bin_path("jmb_log_probe") + " env 2>" + dir + "/err.txt";
  int status = -1;
  std::string out = jmb_test::run_command(cmd, &status);
  ASSERT_EQ(status, 0) << out;
  auto f = parse_fields(out);
  EXPECT_EQ(f["home"], f["cwd"]);
  EXPECT_EQ(f["ctl_home"], f["cwd"]);
  EXPECT_EQ(f["cfgdir"], f["cwd"]);
  EXPECT_EQ(f["user"], "sys");
  EXPECT_EQ(f["version"], "jmb");
  EXPECT_EQ(f["prefix"], "/tmp/sys");
  EXPECT_EQ(f["prefix_local"], "/tmp/sys");
  EXPECT_EQ(f["out"], f["cwd"]);
  EXPECT_EQ(f["same_out_home"], "1");
  EXPECT_EQ(f["maxreadsz"], "20480000");
  EXPECT_EQ(f["password_read"], "1");
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(f["hostname"], std::string(host).substr(0, std::string(host).find('.')));
  // Tracing was on: the password's lines are there, masked.
  EXPECT_NE(out.find("Env var COLL_PASSWORD=********"), std::string::npos) << out;
  EXPECT_NE(out.find("Set environment variable \"COLL_PASSWORD=********"), std::string::npos);
  EXPECT_NE(out.find("Env var COLL_OUT was not set."), std::string::npos);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(jmb_test::read_file(entry.path()).find("s3cret"), std::string::npos)
        << entry.path();
  }
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
}

TEST(LogEnv, CommandLineValuesAreNeverOverwritten) {
  // Records of their own: a settings block lives as long as the process.
  static EnvVars given{}, derived{}, empty_is_unset{};
  jut::set_env("COLL_OUT", "/from/env");
  jut::set_env("COLL_PREFIX", "/p");
  jut::set_env("COLL_PREFIX_LOCAL", "/pl");
  given.out = "/from/command/line";
  load_env_vars(&given);
  EXPECT_STREQ(given.out, "/from/command/line");
  load_env_vars(&given);
  EXPECT_STREQ(given.out, "/from/command/line");
  // Without COLL_OUT, a local prefix other than the prefix is the output directory.
  jut::unset_env("COLL_OUT");
  load_env_vars(&derived);
  EXPECT_STREQ(derived.out, "/pl");
  // An empty variable counts as unset.
  jut::set_env("COLL_PREFIX_LOCAL", "");
  load_env_vars(&empty_is_unset);
  EXPECT_STREQ(empty_is_unset.prefix_local, "/p");
  EXPECT_EQ(empty_is_unset.out, empty_is_unset.home);
}

TEST(LogEnv, GetEnvReportsAndDefaults) {
  jut::set_env("JMB_T_EMPTY", "");
  CaptureStdout();
  char* v = get_env("JMB_T_EMPTY", 1, "dflt");
  fflush(stdout);
  std::string out = GetCapturedStdout();
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "dflt");
  mem_free(v, __FILE__, __LINE__, "v");
  EXPECT_NE(out.find("UEN0010I JMBENV("), std::string::npos) << out;
  EXPECT_NE(out.find("Environment variable \"JMB_T_EMPTY\" is not available\n"), std::string::npos);
  EXPECT_NE(out.find("Using default of dflt\n"), std::string::npos);
  // Mode -1 puts the default into the environment.
  const char* kept = get_env("JMB_T_UNSET", -1, "put");
  EXPECT_STREQ(kept, "put");
  EXPECT_EQ(jut::get_env("JMB_T_UNSET").value_or(""), "put");
  EXPECT_EQ(get_env("JMB_T_NONE", 0, nullptr), nullptr);
}

TEST(LogEnv, SettingsByNameWithTheServerFallBack) {
  jut::unset_env("COLL_SERVERID");
  jut::set_env("MSSQL", "inst1");
  jut::set_env("COLL_DBHOME", "/db");
  env_vars = {};
  env_vars.version = "jsv";
  EXPECT_STREQ(get_setting("coll_serverid"), "inst1");
  EXPECT_STREQ(get_setting("COLL_DBHOME"), "/db");
  EXPECT_EQ(get_setting("COLL_UNKNOWN"), nullptr);
  env_vars.version = "SQL";
  EXPECT_STREQ(product_code(0), "jsv");
  EXPECT_EQ(product_code(1), nullptr);
}

TEST(LogEnv, WorkPathsAndLogPaths) {
  env_vars = {};
  std::string dir = jmb_test::scratch_dir() + "/work/sub";
  env_vars.prefix_local = dir.c_str();
  env_vars.hostname = "H1";
  env_vars.version = "jsv";
  env_vars.serverid = "INST1";
  char buf[LOG_PATH_SIZE];
  EXPECT_EQ(std::string(make_work_path(buf, "x.tmp", 'n')), dir + "/H1_sv_INST1_x.tmp");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  std::string timed = make_work_path(buf, "x.tmp", 't');
  EXPECT_TRUE(std::regex_match(timed, std::regex(".*/H1_sv_INST1_\\d{6}\\d+_x\\.tmp"))) << timed;
  env_vars.out = "/x/logs";
  EXPECT_STREQ(make_log_path(buf, "agt.out"), "/x/logs/H1_sv_INST1_agt.out");
}

}  // namespace

namespace {

TEST(LogEnv, ControlFilesAreLookedForInTheirPlacesInOrder) {
  std::string home = jmb_test::make_dir("ctl/home");
  std::string ctl = jmb_test::make_dir("ctl/ctlhome");
  jmb_test::make_dir("ctl/home/INST1");
  env_vars = {};
  env_vars.version = "jsv";
  env_vars.home = home.c_str();
  env_vars.ctl_home = ctl.c_str();
  env_vars.serverid = "INST1";
  auto first_line = [](FILE* f) {
    char buf[64] = "";
    if (f) {
      if (!fgets(buf, sizeof buf, f)) buf[0] = 0;
      fclose(f);
    }
    return std::string(buf);
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(find_ctl_file("coll"), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("UOI0055E JMBWORK("), std::string::npos) << err;
  EXPECT_NE(err.find("Could not find a jsvcoll.ctl file"), std::string::npos) << err;
  CaptureStdout();
  jmb_test::write_file(ctl + "/jsvcoll.ctl", "ctl_home\n");
  EXPECT_EQ(first_line(find_ctl_file("coll")), "ctl_home\n");
  jmb_test::write_file(home + "/jsvcoll.ctl", "home\n");
  EXPECT_EQ(first_line(find_ctl_file("coll")), "home\n");
  jmb_test::write_file(home + "/INST1_jsvcoll.ctl", "server_\n");
  EXPECT_EQ(first_line(find_ctl_file("coll")), "server_\n");
  jmb_test::write_file(home + "/INST1/jsvcoll.ctl", "server/\n");
  EXPECT_EQ(first_line(find_ctl_file("coll")), "server/\n");
  fflush(stdout);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("File " + home + "/INST1/jsvcoll.ctl opened"), std::string::npos) << out;
}

// The home may be written by the instance's second account: a FIFO at a control file's name
// is no control file, passed over at once for the next place rather than waited on.
TEST(LogEnv, AFifoAtAControlFileNameIsPassedOverWithoutWaiting) {
  std::string home = jmb_test::make_dir("ctlfifo/home");
  jmb_test::make_dir("ctlfifo/home/INST2");
  env_vars = {};
  env_vars.version = "jsv";
  env_vars.home = home.c_str();
  env_vars.serverid = "INST2";
  jmb_test::write_file(home + "/jsvcoll.ctl", "home\n");
  jmb_test::IdleFifo fifo(home + "/INST2/jsvcoll.ctl", 10);
  CaptureStdout();
  FILE* f = find_ctl_file("coll");
  GetCapturedStdout();
  char buf[64] = "";
  if (f != nullptr) {
    if (fgets(buf, sizeof buf, f) == nullptr) buf[0] = 0;
    fclose(f);
  }
  EXPECT_STREQ(buf, "home\n");
  EXPECT_FALSE(fifo.Released()) << "the FIFO held the search";
}

}  // namespace
