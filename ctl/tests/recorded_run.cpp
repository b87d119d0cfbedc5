// The recorded run: server, collector, agent and jafq on one instance.
#include "recorded_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "agent_fixture.h"
#include "client.h"
#include "instance_fixture.h"
#include "odbc_env.h"
#include "reader.h"
#include "recorded_server.h"
#include "scratch.h"
#include "services.h"
#include "test_process.h"
#include "winreg.h"

namespace prod_run {

namespace fs = std::filesystem;

namespace {

// The external exits that the collection file names, run from the instance's bin directory.
const char* const kExits[] = {"jsvtxt", "jsverr", "jsvserv", "jsvfgrp", "jsvsrvc"};

void set_text(const std::string& key_path, const std::string& name, const std::string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

}  // namespace

void prepare_instance(coll_test::Instance& instance, const std::string& server_id,
                      const std::string& dbversion, int port) {
  instance.SetSetting("COLL_LOGON", "sa");
  instance.SetSetting("COLL_DBVERSION", dbversion);
  instance.SetSetting("COLL_PORT", std::to_string(port));
  instance.SetSetting("JSV_ODBC_DRIVER", "FreeTDS");
  instance.SetSetting("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
  set_text("Software\\Microsoft\\MSSQLServer\\Setup", "SQLPath", "/opt/mssql");
  set_text(std::string(win::kServicesKey) + "\\SQLSERVERAGENT", "ImagePath",
           "/opt/mssql/bin/sqlagent");
  for (const char* exit : kExits)
    fs::create_symlink(jmb_test::bin_path(exit), instance.bin_dir() + "/" + exit);
  // An installation makes the directory.
  std::string state_dir = instance.home() + "/tmp/JSV/" + server_id;  // COLL_VERSION JSV
  fs::create_directories(state_dir);
  chmod(state_dir.c_str(), 0700);
}

struct RecordedRun::State {
  RunOptions options;
  // The instance's server id: the server's address, this process's own.
  std::string address = tds_recorded::own_loopback_address();
  std::unique_ptr<tds_recorded::RecordedServer> server;
  std::vector<std::string> earlier_journal;  // of the servers stopped before
  int port = 0;
  std::unique_ptr<coll_test::Instance> instance;
  std::unique_ptr<coll_test::CollectorProcess> collector;
  std::unique_ptr<jsv_test::TestProcess> agent;
  std::string dir;
  std::string collector_log, agent_output;  // once stopped
  std::string socket() const { return dir + "/agent.sock"; }

  bool StartServer(std::vector<std::string> more) {
    more.insert(more.end(), {"--address", address});
    more.insert(more.end(), options.server_arguments.begin(), options.server_arguments.end());
    server = std::make_unique<tds_recorded::RecordedServer>(
        tds_recorded::ServerOptions{options.answers, kRecordedPassword, 900, more});
    if (!server->ok()) return false;
    port = server->port();
    return true;
  }

  // The error log of SQL Server's current start: the run's own, else one error after the
  // ready line (the problem detail, a pre-cursor of the server detail, reads it).
  void WriteErrorLog() {
    if (options.error_log) {
      options.error_log(*instance);
      return;
    }
    time_t logged = instance->sqlserver_start() + 1;
    instance->WriteErrorLog(
        {instance->ReadyLine(),
         coll_test::Instance::ErrorLogLine(logged, "Error: 18456, Severity: 14, State: 8."),
         coll_test::Instance::ErrorLogLine(
             logged, "Login failed for user 'report'. Reason: Password did not match.")},
        true);
  }
};

RecordedRun::RecordedRun(const RunOptions& options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = options;
  odbc_test::use_private_drivers();
  s.dir = jmb_test::make_dir("recorded_run");
  if (!s.StartServer({})) {
    failure_ = "the recorded server did not start: " + s.server->Errors();
    return;
  }

  coll_test::InstanceOptions instance_options;
  instance_options.server_id = s.address;
  instance_options.host = "RUNHOST";
  instance_options.password = kRecordedPassword;
  s.instance = std::make_unique<coll_test::Instance>(instance_options);
  coll_test::Instance& instance = *s.instance;
  prepare_instance(instance, s.address, options.dbversion, s.port);
  for (const auto& [name, value] : options.settings) instance.SetSetting(name, value);
  if (options.cycle_seconds > 0) {
    // The instance's own process file: the delivered one with a shorter cycle.
    std::string text = jmb_test::read_file(instance.ctl_dir() + "/jsvproc.ctl");
    text = std::regex_replace(text, std::regex("interval 60;"),
                              "interval " + std::to_string(options.cycle_seconds) + ";");
    coll_test::Instance::WriteFile(
        instance.home() + "/" + instance_options.server_id + "/jsvproc.ctl", text);
  }
  if (options.stale_seconds >= 0 || options.own_collection) {
    std::string text = jmb_test::read_file(instance.ctl_dir() + "/jsvcoll.ctl");
    if (options.stale_seconds >= 0)
      text = std::regex_replace(text, std::regex("\\nstale [0-9]+;"),
                                "\nstale " + std::to_string(options.stale_seconds) + ";");
    if (options.own_collection) text = options.own_collection(text);
    coll_test::Instance::WriteFile(
        instance.home() + "/" + instance_options.server_id + "/jsvcoll.ctl", text);
  }
  for (const auto& [file, text] : options.own_files)
    coll_test::Instance::WriteFile(instance.home() + "/" + instance_options.server_id + "/" + file,
                                   text);

  s.WriteErrorLog();

  coll_test::Env env = {{"ODBCSYSINI", std::getenv("ODBCSYSINI")},
                        {"ODBCINI", std::getenv("ODBCINI")},
                        {"FREETDSCONF", std::getenv("FREETDSCONF")},
                        {"TDSVER", "7.4"}};
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  s.collector = instance.StartConsole(env);
  if (!s.collector->WaitForText(instance.message_file(), "Start collecting.",
                                coll_test::kStartBound)) {
    failure_ = "the collector did not start collecting: " + CollectorLog() +
               s.collector->Stderr();
    return;
  }
  std::vector<std::string> settings = {"JAF_SOCKET=" + s.socket()};
  for (const auto& [name, value] : env) settings.push_back(name + "=" + value);
  s.agent = std::make_unique<jsv_test::TestProcess>(
      jmb_test::bin_path("jsvagent"),
      std::vector<std::string>{"-console", "-hkey", instance.key_path()}, s.dir + "/agent.out",
      settings, s.dir);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (;;) {
    jaf::Client client;
    std::string error;
    if (s.agent->started() && client.connect(s.socket(), &error)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      failure_ = "the agent did not answer: " + AgentOutput();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

RecordedRun::~RecordedRun() { Stop(); }

void RecordedRun::Stop() {
  State& s = *state_;
  if (s.agent) {
    s.agent->Signal(SIGTERM);
    s.agent->WaitExit(60);
    s.agent_output = s.agent->Output();
    s.agent.reset();
  }
  if (s.collector) {
    s.collector->Signal(SIGINT);
    s.collector->WaitExit(coll_test::kEndBound);
    s.collector.reset();
  }
  if (s.instance) {
    s.collector_log = CollectorLog();
    s.instance.reset();
  }
  if (s.server) s.server->Stop();
}

Answer RecordedRun::Ask(const std::string& table, const std::string& where, int seconds) const {
  Answer answer;
  std::string err = state_->dir + "/jafq.err";
  answer.json = jmb_test::run_command(
      "timeout " + std::to_string(seconds + 10) + " " + jmb_test::bin_path("jafq") +
          " --wait " + std::to_string(seconds) + " --socket " + state_->socket() + " sample " +
          table + (where.empty() ? "" : " --where '" + where + "'") + " --format json 2>" + err,
      &answer.status);
  answer.errors = jmb_test::read_file(err);
  return answer;
}

std::vector<std::string> RecordedRun::Journal() const {
  std::vector<std::string> lines = state_->earlier_journal;
  if (state_->server) {
    std::ifstream in(state_->server->journal_path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

std::string RecordedRun::CollectorLog() const {
  return state_->instance ? coll_test::read_text_file(state_->instance->message_file())
                          : state_->collector_log;
}

std::string RecordedRun::AgentOutput() const {
  return state_->agent ? state_->agent->Output() : state_->agent_output;
}

coll_test::Instance& RecordedRun::instance() const { return *state_->instance; }

const std::string& RecordedRun::address() const { return state_->address; }

int RecordedRun::port() const { return state_->port; }

void RecordedRun::StopServer() {
  State& s = *state_;
  if (!s.server) return;
  s.server->Stop();
  s.earlier_journal = Journal();
  s.server.reset();
  s.instance->StopSqlServer();
}

std::string RecordedRun::StartServerAgain() {
  State& s = *state_;
  int port = s.port;
  if (!s.StartServer({"--port", std::to_string(port)}))
    return "the recorded server did not start again: " + s.server->Errors();
  if (s.port != port) return "the recorded server listens on " + std::to_string(s.port);
  s.instance->StartSqlServer();
  s.WriteErrorLog();
  return "";
}

std::vector<std::map<std::string, std::string>> Answer::Rows() const { return rows_of(json); }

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

std::vector<std::string> lines_with(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) found.push_back(line);
  return found;
}

}  // namespace prod_run
