// The trace-log environment for child tasks: the description a child inherits for each form
// of the agent's own, the text routines under it, the script log names and the search path.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jut.h"
#include "scratch.h"
#include "task_log_env.h"

namespace {

const char* const kInputs[] = {"JUT_TRC1",     "JUT_TRC1_LOG",  "JUT_VARPREFIX",
                               "AVIX_LOG_PATH", "COLL_BINPATH", "GVP_ACTION_LOG_APPEND_TIMESTAMP",
                               "TRCDIR"};

class TaskLogEnv : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kInputs) jut::unset_env(v);
    detail::reset_task_log_values();
  }
  void TearDown() override {
    for (const char* v : kInputs) jut::unset_env(v);
    jut::set_trace_file("");
    jut::trace_reload();
  }
  void Set(const std::vector<std::pair<const char*, const char*>>& vars) {
    for (const auto& [name, value] : vars) jut::set_env(name, value);
  }
};

struct DescriptionCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;
  const char* description;  // JUT_TRC1_LOG for the child
};

const DescriptionCase kDescriptions[] = {
    {"AgentFileGivesItsDirectoryBaseNameAndTokens",
     {{"JUT_TRC1_LOG", "/opt/jsv/LOGS/HOST_ab_cdagent_4f2a-.log INVENTORY=/opt/jsv/LOGS/"
                       "HOST_ab_cdagent.inv COUNT=05 PRESERVE=1 LIMIT=5 MAXFILES=20"}},
     "/opt/jsv/LOGS/HOST_ab_$(systask)_$(sysutcstart)-.log INVENTORY=/opt/jsv/LOGS/"
     "HOST_ab_$(systask).inv COUNT=05 PRESERVE=0 LIMIT=5 MAXFILES=20"},
    {"BackslashPathKeepsItsSeparatorAndAbsentTokensTheirDefaults",
     {{"JUT_TRC1_LOG", "C:\\agent\\LOGS\\HOST_ab_cdagent_4f2a-.log"}},
     "C:\\agent\\LOGS\\HOST_ab_$(systask)_$(sysutcstart)-.log INVENTORY=C:\\agent\\LOGS\\"
     "HOST_ab_$(systask).inv COUNT=03 PRESERVE=0 LIMIT=1 MAXFILES=10"},
    {"QuotedPathIsClosedBehindEachFile",
     {{"JUT_TRC1_LOG", "\"/opt/my agent/LOGS/HOST_ab_cdagent_4f2a-.log\" LIMIT=2"}},
     "\"/opt/my agent/LOGS/HOST_ab_$(systask)_$(sysutcstart)-.log\" INVENTORY=\"/opt/my agent/"
     "LOGS/HOST_ab_$(systask).inv\" COUNT=03 PRESERVE=0 LIMIT=2 MAXFILES=10"},
    {"TaskNameRepeatedInFrontGoesToo",
     {{"JUT_TRC1_LOG", "/l/HOST_cdagent_x_cdagent_4f2a-.log"}},
     "/l/HOST_cdagent_$(systask)_$(sysutcstart)-.log INVENTORY=/l/HOST_cdagent_$(systask).inv "
     "COUNT=03 PRESERVE=0 LIMIT=1 MAXFILES=10"},
    {"FileWithOneUnderscoreGivesNoBaseName",
     {{"JUT_TRC1_LOG", "/l/agent_4f2a-.log"}},
     "/l/$(systask)_$(sysutcstart)-.log INVENTORY=/l/$(systask).inv "
     "COUNT=03 PRESERVE=0 LIMIT=1 MAXFILES=10"},
    {"CountInsideADirectoryNameIsNoToken",
     {{"JUT_TRC1_LOG", "/home/accounts/H_a_b_c-.log COUNT=07"}},
     "/home/accounts/H_a_$(systask)_$(sysutcstart)-.log INVENTORY=/home/accounts/"
     "H_a_$(systask).inv COUNT=07 PRESERVE=0 LIMIT=1 MAXFILES=10"},
    {"DescriptionWithoutDashDotHasNoPathAndNoTokens",
     {{"JUT_TRC1_LOG", "/opt/jsv/LOGS/agent.log COUNT=05"}, {"AVIX_LOG_PATH", "/x/LOGS"}},
     "$(systask)_$(sysutcstart)-.log INVENTORY=$(systask).inv"},
    {"SettingsWithoutFileUseTheLogPathBesideTheProgram",
     {{"JUT_TRC1", "ERROR"}, {"AVIX_LOG_PATH", "/opt/jsv/bin/LOGS"}},
     "/opt/jsv/bin/LOGS/$(systask)_$(sysutcstart)-.log INVENTORY=/opt/jsv/bin/LOGS/"
     "$(systask).inv COUNT=03 PRESERVE=0 LIMIT=1 MAXFILES=10"},
    {"NothingGivenGivesBareNames", {}, "$(systask)_$(sysutcstart)-.log INVENTORY=$(systask).inv"},
    {"TraceFileOfTheSettingsExpandedAndTrimmed",
     {{"JUT_TRC1", "ERROR > |TRCDIR|\\agent.trc \r\n"}, {"TRCDIR", "D:\\trc"}},
     "D:\\trc\\$(systask)_$(sysutcstart)-.log INVENTORY=D:\\trc\\$(systask).inv "
     "COUNT=03 PRESERVE=0 LIMIT=1 MAXFILES=10"},
    {"OwnVariablePrefix",
     {{"JUT_VARPREFIX", "%"}, {"AVIX_LOG_PATH", "/l"}},
     "/l/%(systask)_%(sysutcstart)-.log INVENTORY=/l/%(systask).inv "
     "COUNT=03 PRESERVE=0 LIMIT=1 MAXFILES=10"},
};

void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }

class ChildDescription : public TaskLogEnv,
                         public testing::WithParamInterface<DescriptionCase> {};

TEST_P(ChildDescription, IsSetWithTheOtherTwoVariables) {
  const DescriptionCase& c = GetParam();
  Set(c.env);
  std::optional<std::string> settings = jut::get_env("JUT_TRC1");
  std::optional<std::string> prefix = jut::get_env("JUT_VARPREFIX");
  setJutTrc1EnvironmentVariable("JSVENV");
  EXPECT_EQ(jut::get_env("JUT_TRC1_LOG"), c.description);
  EXPECT_EQ(jut::get_env("JUT_TRC1"), settings.value_or(""));
  EXPECT_EQ(jut::get_env("JUT_VARPREFIX"), prefix.value_or("$"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildDescription, testing::ValuesIn(kDescriptions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskLogEnv, VariablesAreSetInOrderWithTheirTraceLines) {
  std::string trace = jmb_test::make_dir("tasklog") + "/trace";
  Set({{"JUT_TRC1", "UNIT:task_log_env DETAIL"}, {"AVIX_LOG_PATH", "/l"}});
  jut::trace_reload();
  jut::set_trace_file(trace);
  setJutTrc1EnvironmentVariable("JSVENV");
  std::string text = jmb_test::read_file(trace);
  size_t reset = text.find("resetting the value of JUT_TRC1 from UNIT:task_log_env DETAIL to "
                           "UNIT:task_log_env DETAIL");
  size_t settings = text.find("Adding env variable: JUT_TRC1=UNIT:task_log_env DETAIL");
  size_t prefix = text.find("Adding env variable: JUT_VARPREFIX=$");
  size_t log = text.find("Adding env variable: JUT_TRC1_LOG=/l/$(systask)_");
  ASSERT_NE(reset, std::string::npos) << text;
  ASSERT_NE(settings, std::string::npos) << text;
  ASSERT_NE(prefix, std::string::npos) << text;
  ASSERT_NE(log, std::string::npos) << text;
  EXPECT_LT(reset, settings);
  EXPECT_LT(settings, prefix);
  EXPECT_LT(prefix, log);
  EXPECT_EQ(text.find("resetting the value of JUT_VARPREFIX"), std::string::npos)
      << "JUT_VARPREFIX was not set before";
}

TEST_F(TaskLogEnv, ReferencesExpandLeftToRight) {
  Set({{"AVIX_LOG_PATH", "C:\\agent\\LOGS"}, {"Y", "1"}});
  const std::pair<const char*, const char*> cases[] = {
      {"(|AVIX_LOG_PATH|)", "(C:\\agent\\LOGS)"},
      {"A|X|B|Y|C", "A|X|B1C"},      // |X| is unset and stays; the scan goes on behind it
      {"a|Y", "a|Y"},                // a lone bar
      {"||Y|", "||Y|"},              // an empty name, then a lone bar
      {"|Y||Y|", "11"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(expandEnvVarReferences(in), out) << in;
  jut::unset_env("Y");
}

TEST_F(TaskLogEnv, TextRoutines) {
  EXPECT_EQ(trimRight("ab \t\r\n", " \t\r\n"), "ab");
  EXPECT_EQ(trimRight(" \t", " \t"), "");
  EXPECT_EQ(trimLeft("== x", " ="), "x");
  EXPECT_EQ(trimLeft("==", " ="), "");
  EXPECT_EQ(getTokenValue("F-.LOG COUNT = 05 LIMIT=2", "COUNT"), "05");
  EXPECT_EQ(getTokenValue("F-.LOG LIMIT=2", "COUNT"), "");
  EXPECT_EQ(getTokenValue("F-.LOG NOLIMIT=9 LIMIT=2", "LIMIT"), "2");
  EXPECT_EQ(getTokenValue("F-.LOG LIMIT=", "LIMIT"), "");
}

TEST_F(TaskLogEnv, ScriptLogAppendsTheStampOnlyForTheFourYesWords) {
  Set({{"JUT_TRC1_LOG", "/opt/jsv/LOGS/HOST_ab_cdagent_4f2a-.log"}});
  const std::pair<const char*, const char*> cases[] = {
      {"Y", "/opt/jsv/LOGS/HOST_ab_take_0412.log"},
      {"y", "/opt/jsv/LOGS/HOST_ab_take_0412.log"},
      {"YES", "/opt/jsv/LOGS/HOST_ab_take_0412.log"},
      {"yes", "/opt/jsv/LOGS/HOST_ab_take_0412.log"},
      {"Yes", "/opt/jsv/LOGS/HOST_ab_take.log"},
      {"1", "/opt/jsv/LOGS/HOST_ab_take.log"},
  };
  for (const auto& [flag, path] : cases) {
    jut::set_env("GVP_ACTION_LOG_APPEND_TIMESTAMP", flag);
    setEnvVarForBat("TAKE_LOG", "take", "0412");
    EXPECT_EQ(jut::get_env("TAKE_LOG"), path) << flag;
  }
  jut::unset_env("TAKE_LOG");
}

TEST_F(TaskLogEnv, BinPathJoinsThePathWithAColon) {
  std::optional<std::string> saved = jut::get_env("PATH");
  jut::set_env("PATH", "/usr/bin:/bin");
  addBinPathToPath();
  EXPECT_EQ(jut::get_env("PATH"), "/usr/bin:/bin") << "COLL_BINPATH unset: PATH alone";
  jut::set_env("COLL_BINPATH", "/opt/jsv/bin");
  addBinPathToPath();
  EXPECT_EQ(jut::get_env("PATH"), "/usr/bin:/bin:/opt/jsv/bin");
  jut::unset_env("PATH");
  addBinPathToPath();
  EXPECT_EQ(jut::get_env("PATH"), "/opt/jsv/bin");
  if (saved) jut::set_env("PATH", *saved);
}

}  // namespace
