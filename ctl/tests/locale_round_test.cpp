// The delivered control files end to end under a host locale that writes numbers with a
// decimal comma: the collector (with its exits and request library) and the agent started from
// a shell of that locale answer every table with the rows they give in the C locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "agent_fixture.h"
#include "comma_locale.h"
#include "recorded_run.h"

namespace {

using Rows = std::vector<std::map<std::string, std::string>>;

// The fields that two runs never share: the times of the sample and of the errors logged
// since the server's start (each run's own), and the rates over the seconds between samples.
bool timed_field(const std::string& name) {
  static const std::vector<std::string> timed = {"timestamp", "samptime", "maxsevtime",
                                                 "phyrdpsec", "phywrpsec"};
  return std::find(timed.begin(), timed.end(), name) != timed.end();
}

// Every table sampled once (JSVSQL for the session that the answers give a statement).
std::map<std::string, prod_run::Answer> every_table(const prod_run::RecordedRun& run) {
  std::map<std::string, prod_run::Answer> tables;
  for (const std::string& table : jsv_test::kLoaderOrder)
    tables[table] = table == "JSVSQL" ? run.Ask(table, "PID EQ 52") : run.Ask(table);
  return tables;
}

// One run of the 2022 answers in the environment; its tables, or a failure.
std::map<std::string, prod_run::Answer> round_in(
    const std::vector<std::pair<std::string, std::string>>& environment, std::string* failure) {
  prod_run::RunOptions options;
  options.answers = std::string(JMB_PROD_ANSWERS) + "/sql2022.tds";
  options.environment = environment;
  prod_run::RecordedRun run(options);
  *failure = run.failure();
  if (!failure->empty()) {
    *failure += run.CollectorLog();
    return {};
  }
  return every_table(run);
}

// Where the rows differ, as "TABLE row N FIELD: C-locale value | host-locale value".
std::vector<std::string> differences(const std::map<std::string, prod_run::Answer>& in_c,
                                     const std::map<std::string, prod_run::Answer>& in_host) {
  std::vector<std::string> found;
  for (const auto& [table, answer] : in_c) {
    const prod_run::Answer& other = in_host.at(table);
    Rows a = answer.Rows(), b = other.Rows();
    if (a.size() != b.size()) {
      found.push_back(table + ": " + std::to_string(a.size()) + " rows | " +
                      std::to_string(b.size()) + " rows");
      continue;
    }
    for (size_t r = 0; r < a.size(); ++r)
      for (const auto& [name, value] : a[r]) {
        if (timed_field(name)) continue;
        auto it = b[r].find(name);
        std::string there = it == b[r].end() ? "<none>" : it->second;
        if (there != value)
          found.push_back(table + " row " + std::to_string(r + 1) + " " + name + ": " + value +
                          " | " + there);
      }
  }
  return found;
}

struct HostLocale {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;  // beside LOCPATH
};

void PrintTo(const HostLocale& host, std::ostream* out) { *out << host.name; }

class RecordedLocaleRound : public testing::TestWithParam<HostLocale> {};

TEST_P(RecordedLocaleRound, EveryTableAnswersAsInTheCLocale) {
  std::string error;
  const std::string locales = jmb_test::comma_locale_dir(&error);
  ASSERT_FALSE(locales.empty()) << error;
  std::string failure;
  auto in_c = round_in({{"LC_ALL", "C.UTF-8"}}, &failure);
  ASSERT_EQ(failure, "");
  auto environment = GetParam().env;
  environment.emplace_back("LOCPATH", locales);
  environment.emplace_back("LSAN_OPTIONS", jmb_test::lsan_options_for_locpath());
  auto in_host = round_in(environment, &failure);
  ASSERT_EQ(failure, "");
  for (const auto& [table, answer] : in_c) {
    EXPECT_EQ(answer.status, 0) << table << ": " << answer.errors;
    // The error table answers the errors logged after the agent started: none here.
    if (table != "JSVERROR") {
      EXPECT_FALSE(answer.Rows().empty()) << table;
    }
  }
  std::string found;
  for (const std::string& line : differences(in_c, in_host)) found += line + "\n";
  EXPECT_EQ(found, "");
}

INSTANTIATE_TEST_SUITE_P(
    Comma, RecordedLocaleRound,
    testing::Values(HostLocale{"LcAll", {{"LC_ALL", jmb_test::kCommaLocale}}},
                    HostLocale{"LcNumericAlone",
                               {{"LC_ALL", ""},
                                {"LANG", "C.UTF-8"},
                                {"LC_NUMERIC", jmb_test::kCommaLocale}}}),
    [](const testing::TestParamInfo<HostLocale>& info) { return std::string(info.param.name); });

}  // namespace
