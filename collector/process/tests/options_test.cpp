// The collector's options and the abbreviation matcher, and the start-up parameters they
// register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coll_startup.h"
#include "dict_parms.h"
#include "jmbcoll.h"
#include "jmbutil.h"
#include "unit_support.h"

namespace {

struct MatchCase {
  const char* name;
  const char* word;
  const char* keyword;
  int max_len, min_len;
  int expected;
};

TEST(CollOptions, MatchKeywordAbbrevAnswers) {
  const MatchCase cases[] = {
      {"abbreviation at the minimum", "rdb", "rdbms", 5, 3, 0},
      {"upper case word", "RDBMS", "rdbms", 5, 3, 0},
      {"only the first max_len characters count", "rdbmsSRV1", "rdbms", 5, 3, 0},
      {"word below the minimum", "rd", "rdbms", 5, 3, 301},
      {"empty word", "", "rdbms", 5, 3, 301},
      {"earlier letter", "abc", "rdbms", 5, 3, -1},
      {"later letter", "zzz", "rdbms", 5, 3, 1},
      {"keyword longer than 31", "x", "k", 32, 1, 300},
      {"no maximum: the keyword's length", "dbtype", "dbtype", 0, 3, 0},
      {"no minimum: the maximum", "rdb", "rdbms", 5, 0, 301},
      {"one-letter keyword takes any word beginning with it", "dxd", "d", 1, 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_keyword_abbrev(c.word, c.keyword, c.max_len, c.min_len), c.expected) << c.name;
}

// One command line and what it must leave in the settings block and the parameter list.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* serverid;
  const char* dbtype;
  const char* logon;
  const char* home;
  std::vector<std::pair<std::string, std::string>> parameters;
  std::vector<int> debug_levels_on;
  bool debug_switch;
};

class OptionsTest : public ::testing::Test {
 protected:
  void Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "jsvcoll");
    words_ = args;
    argv_.clear();
    for (auto& w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    parse_coll_options(static_cast<int>(words_.size()), argv_.data());
  }
  void TearDown() override {
    // The parameters' values are the option parser's copies.
    for (const dict_parms* p = first_dict_parm(); p != nullptr; p = p->next)
      mem_free(const_cast<char*>(p->value), __FILE__, __LINE__, "value");
    coll_detail::clear_dict_parms();
  }
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

std::string text_or_none(const char* text) { return text != nullptr ? text : "(none)"; }

TEST_F(OptionsTest, EachOptionFillsItsSetting) {
  const OptionCase cases[] = {
      {"-rdb abbreviates rdbms", {"-rdb", "X"}, "X", nullptr, nullptr, nullptr, {}, {}, false},
      {"-RDBMS in capitals", {"-RDBMS", "X"}, "X", nullptr, nullptr, nullptr, {}, {}, false},
      {"value glued after the maximum length",
       {"-rdbmsSRV1"},
       "SRV1",
       nullptr,
       nullptr,
       nullptr,
       {},
       {},
       false},
      {"value in the next argument",
       {"-rdbms", "SRV1"},
       "SRV1",
       nullptr,
       nullptr,
       nullptr,
       {},
       {},
       false},
      {"-rd is too short: a start-up parameter",
       {"-rd", "X"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {{"rd", "X"}},
       {},
       false},
      {"-log is logonid, tried before logsdir",
       {"-log", "X"},
       nullptr,
       nullptr,
       "X",
       nullptr,
       {},
       {},
       false},
      {"-logsdir sets the home directory",
       {"-logsdir", "D"},
       nullptr,
       nullptr,
       nullptr,
       "D",
       {},
       {},
       false},
      {"-db is too short for dbtype: debug",
       {"-db"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {},
       {0},
       true},
      {"-dbt is dbtype", {"-dbt", "X"}, nullptr, "X", nullptr, nullptr, {}, {}, false},
      {"-dxd: levels at the positions of d",
       {"-dxd"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {},
       {0, 2},
       true},
      {"-vdd: levels without the debug switch",
       {"-vdd"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {},
       {1, 2},
       false},
      {"-myvar 10 is a start-up parameter",
       {"-myvar", "10"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {{"myvar", "10"}},
       {},
       false},
      {"-hkey is no keyword: a start-up parameter",
       {"-hkey", "K"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {{"hkey", "K"}},
       {},
       false},
      {"a value option last is passed over",
       {"-rdbms"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {},
       {},
       false},
      {"words without a dash are skipped; -console sets nothing",
       {"x", "-console", "-dbtype", "JSV"},
       nullptr,
       "JSV",
       nullptr,
       nullptr,
       {},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coll_test::SettingsGuard guard;
    env_vars = EnvVars{};
    for (auto& level : debug_levels) level = 0;
    verbose_switch = verbose_env = 0;
    Parse(c.args);
    EXPECT_EQ(text_or_none(env_vars.serverid), text_or_none(c.serverid));
    EXPECT_EQ(text_or_none(env_vars.version), text_or_none(c.dbtype));
    EXPECT_EQ(text_or_none(env_vars.logon), text_or_none(c.logon));
    EXPECT_EQ(text_or_none(env_vars.home), text_or_none(c.home));
    std::vector<std::pair<std::string, std::string>> parameters;
    for (const dict_parms* p = first_dict_parm(); p != nullptr; p = p->next)
      parameters.emplace_back(p->name, p->value);
    EXPECT_EQ(parameters, c.parameters);
    std::vector<int> on;
    for (int i = 0; i < DEBUG_LEVEL_COUNT; ++i)
      if (debug_levels[i] != 0) on.push_back(i);
    EXPECT_EQ(on, c.debug_levels_on);
    EXPECT_EQ(verbose_switch != 0, c.debug_switch);
    EXPECT_EQ(verbose_env != 0, c.debug_switch);
    TearDown();
  }
}

TEST_F(OptionsTest, TracedOptionsNeverShowThePassword) {
  const std::vector<std::vector<std::string>> lines = {{"-d", "-password", "p4ss", "-log", "me"},
                                                       {"-password", "p4ss", "-d"}};
  for (const auto& args : lines) {
    coll_test::LogMark log;
    coll_test::SettingsGuard guard;
    env_vars = EnvVars{};
    Parse(args);
    std::string out = log.Text();
    EXPECT_EQ(std::string(env_vars.password), "p4ss");
    EXPECT_EQ(out.find("p4ss"), std::string::npos) << out;
    EXPECT_NE(out.find("d=d.\n"), std::string::npos) << out;
    if (args[0] == "-d") {
      EXPECT_NE(out.find("password=********"), std::string::npos) << out;
      EXPECT_NE(out.find("logonid=me.\n"), std::string::npos) << out;
    }
  }
}

TEST_F(OptionsTest, ValueOptionLastIsPassedOverWithAWarning) {
  coll_test::LogMark log;
  coll_test::SettingsGuard guard;
  env_vars = EnvVars{};
  Parse({"-errlog"});
  Parse({"-myvar"});
  std::string out = log.Text();
  EXPECT_EQ(env_vars.errorlog, nullptr);
  EXPECT_EQ(first_dict_parm(), nullptr);
  EXPECT_NE(out.find("CPA1533W"), std::string::npos) << out;
  EXPECT_NE(out.find("Option -errlog has no value"), std::string::npos) << out;
  EXPECT_NE(out.find("Option -myvar has no value"), std::string::npos) << out;
}

TEST(DictParms, LookupIgnoresCaseAndTheFirstOfANameWins) {
  add_dict_parm("rdbms", "SRV1");
  add_dict_parm("DbHome", "/opt/x");
  add_dict_parm("RDBMS", "SRV2");
  EXPECT_STREQ(find_dict_value("RdBmS"), "SRV1");
  EXPECT_STREQ(find_dict_value("dbhome"), "/opt/x");
  EXPECT_EQ(find_dict_value("password"), nullptr);
  EXPECT_EQ(find_dict_value(nullptr), nullptr);
  coll_detail::clear_dict_parms();
  EXPECT_EQ(find_dict_value("rdbms"), nullptr);
}

}  // namespace
