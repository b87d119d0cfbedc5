// The shared full round: recorded server, collector, agent and jafq.
#include "full_round.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>

#include "agent_fixture.h"
#include "client.h"
#include "instance_fixture.h"
#include "odbc_env.h"
#include "reader.h"
#include "recorded_run.h"
#include "recorded_server.h"
#include "scratch.h"
#include "test_process.h"

namespace prod_test {

struct FullRound::State {
  std::unique_ptr<tds_recorded::RecordedServer> server;
  std::unique_ptr<coll_test::Instance> instance;
  std::unique_ptr<coll_test::CollectorProcess> collector;
  std::unique_ptr<jsv_test::TestProcess> agent;
  std::string dir;
};

namespace {

std::string socket_of(const std::string& dir) { return dir + "/agent.sock"; }

bool wait_for(const std::function<bool()>& done, std::chrono::seconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace

FullRound& FullRound::Get() {
  static FullRound* round = [] {
    auto* r = new FullRound;
    r->Run();
    return r;
  }();
  return *round;
}

void FullRound::Run() {
  state_ = std::make_shared<State>();
  State& s = *state_;
  odbc_test::use_private_drivers();
  s.dir = jmb_test::make_dir("full_round");
  s.server = std::make_unique<tds_recorded::RecordedServer>(tds_recorded::ServerOptions{
      std::string(JMB_PROD_ANSWERS) + "/sql2022.tds", kRecordedPassword, 600, {}});
  if (!s.server->ok()) {
    failure_ = "the recorded server did not start: " + s.server->Errors();
    return;
  }

  // The instance's server id is the server's address as the driver takes it; spelled with
  // zeros that no other test spells, so that the exchange's objects are this test's alone.
  coll_test::InstanceOptions options;
  options.server_id = "127.0.0.001";
  options.host = "PRODHOST";
  options.password = kRecordedPassword;
  s.instance = std::make_unique<coll_test::Instance>(options);
  coll_test::Instance& instance = *s.instance;
  prod_run::prepare_instance(instance, options.server_id, "16.0", s.server->port());

  WriteErrorLog(kErrorLogEntries, true);

  coll_test::Env env = {{"ODBCSYSINI", std::getenv("ODBCSYSINI")},
                        {"ODBCINI", std::getenv("ODBCINI")},
                        {"FREETDSCONF", std::getenv("FREETDSCONF")},
                        {"TDSVER", "7.4"}};
  s.collector = instance.StartConsole(env);
  if (!s.collector->WaitForText(instance.message_file(), "Start collecting.",
                                coll_test::kStartBound)) {
    failure_ = "the collector did not start collecting: " + CollectorLog() +
               s.collector->Stderr();
    return;
  }

  std::vector<std::string> agent_settings = {"JAF_SOCKET=" + socket_of(s.dir)};
  for (const auto& [name, value] : env) agent_settings.push_back(name + "=" + value);
  s.agent = std::make_unique<jsv_test::TestProcess>(
      jmb_test::bin_path("jsvagent"), std::vector<std::string>{"-console", "-hkey",
                                                               instance.key_path()},
      s.dir + "/agent.out", agent_settings, s.dir);
  if (!s.agent->started() || !wait_for([&] {
        jaf::Client c;
        std::string error;
        return c.connect(socket_of(s.dir), &error);
      }, std::chrono::seconds(90))) {
    failure_ = "the agent did not answer: " + AgentOutput();
    return;
  }

  for (const std::string& table : jsv_test::kLoaderOrder)
    rows_[table] = table == "JSVSQL" ? Ask(table, "PID EQ 52") : Ask(table);
  rows_["JSVSQL-"] = Ask("JSVSQL");
}

Sample FullRound::Ask(const std::string& table, const std::string& where) const {
  Sample sample;
  std::string err = state_->dir + "/jafq.err";
  sample.json = jmb_test::run_command(
      "timeout 120 " + jmb_test::bin_path("jafq") + " --socket " + socket_of(state_->dir) +
          " sample " + table + (where.empty() ? "" : " --where '" + where + "'") +
          " --format json 2>" + err,
      &sample.status);
  sample.errors = jmb_test::read_file(err);
  return sample;
}

const Sample& FullRound::Rows(const std::string& table) const {
  static const Sample none;
  auto it = rows_.find(table);
  return it == rows_.end() ? none : it->second;
}

std::vector<std::string> FullRound::Journal() const {
  if (!state_ || !state_->server) return {};
  std::vector<std::string> lines;
  std::ifstream in(state_->server->journal_path());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void FullRound::WriteErrorLog(const std::vector<ErrorLogEntry>& errors, bool utf16) const {
  coll_test::Instance& instance = *state_->instance;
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

void FullRound::Stop() {
  if (!state_) return;
  State& s = *state_;
  if (s.agent) {
    s.agent->Signal(SIGTERM);
    s.agent->WaitExit(60);
    agent_output_ = s.agent->Output();
    s.agent.reset();
  }
  if (s.collector) {
    s.collector->Signal(SIGINT);
    s.collector->WaitExit(coll_test::kEndBound);
    s.collector.reset();
  }
  collector_log_ = CollectorLog();
  s.instance.reset();
  if (s.server) s.server->Stop();
}

std::string FullRound::CollectorLog() const {
  return state_ && state_->instance ? coll_test::read_text_file(state_->instance->message_file())
                                    : collector_log_;
}

std::string FullRound::AgentOutput() const {
  return state_ && state_->agent ? state_->agent->Output() : agent_output_;
}

std::vector<std::map<std::string, std::string>> rows_of(const std::string& json) {
  std::vector<std::map<std::string, std::string>> rows;
  jaf::Objects objects = jsv_test::json_lines(json);
  for (size_t i = 0; i < objects.size(); ++i) {
    std::map<std::string, std::string> row;
    for (size_t f = 0; f < objects[i].size(); ++f) {
      jaf::Field field = objects[i][f];
      row[std::string(field.name)] =
          field.type == jaf::Field::Null ? "<null>" : std::string(field.text);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace prod_test
