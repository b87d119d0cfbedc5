// The shared full round: a recorded run on the 2022 answers whose error log starts as the
// server writes one, every table sampled once.
#include "full_round.h"

#include <algorithm>
#include <ctime>

#include "agent_fixture.h"
#include "instance_fixture.h"

namespace prod_test {

namespace {

// The error log as SQL Server 2022 writes one at its start, then the errors.
void write_error_log(coll_test::Instance& instance, const std::vector<ErrorLogEntry>& errors,
                     bool utf16) {
  time_t start = instance.sqlserver_start();
  auto line = [](time_t when, std::string source, const std::string& text) {
    std::string stamp = coll_test::Instance::ErrorLogLine(when, "");
    source.resize(std::max<size_t>(source.size() + 1, 12), ' ');
    return stamp.substr(0, stamp.find(' ', 11)) + " " + source + text;
  };
  std::vector<std::string> lines = {
      line(start, "Server", "Microsoft SQL Server 2022 (RTM-CU12) (KB5033663) - 16.0.4135.4 (X64)"),
      line(start, "Server", "UTC adjustment: 0:00"),
      line(start, "Server", "(c) Microsoft Corporation."),
      line(start, "Server", "All rights reserved."),
      line(start, "Server", "Server process ID is 4242."),
      line(start, "Server", "Logging SQL Server messages in file '" + instance.errorlog() + "'."),
      instance.ReadyLine()};
  for (const ErrorLogEntry& e : errors) {
    time_t when = start + e.seconds_after_start;
    lines.push_back(line(when, e.source, "Error: " + std::to_string(e.error) + ", Severity: " +
                                             std::to_string(e.severity) + ", State: " +
                                             std::to_string(e.state) + "."));
    lines.push_back(line(when, e.source, e.text));
  }
  instance.WriteErrorLog(lines, utf16);
}

prod_run::RunOptions round_options() {
  prod_run::RunOptions options;
  options.answers = std::string(JMB_PROD_ANSWERS) + "/sql2022.tds";
  options.error_log = [](coll_test::Instance& instance) {
    write_error_log(instance, kErrorLogEntries, true);
  };
  return options;
}

}  // namespace

FullRound& FullRound::Get() {
  static FullRound* round = new FullRound;
  return *round;
}

FullRound::FullRound() : run_(round_options()) {
  if (!run_.failure().empty()) return;
  for (const std::string& table : jsv_test::kLoaderOrder)
    rows_[table] = table == "JSVSQL" ? Ask(table, "PID EQ 52") : Ask(table);
  rows_["JSVSQL-"] = Ask("JSVSQL");
}

const prod_run::Answer& FullRound::Rows(const std::string& table) const {
  static const prod_run::Answer none;
  auto it = rows_.find(table);
  return it == rows_.end() ? none : it->second;
}

void FullRound::WriteErrorLog(const std::vector<ErrorLogEntry>& errors, bool utf16) const {
  write_error_log(run_.instance(), errors, utf16);
}

}  // namespace prod_test
