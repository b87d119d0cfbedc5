// Recorded runs of the exit programs.
#include "exit_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "jmbuexe.h"
#include "jut.h"
#include "odbc_env.h"
#include "scratch.h"

namespace exits_test {

namespace {

std::string shell_word(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace

void use_recorded(const tds_recorded::RecordedServer& server, const std::string& password) {
  odbc_test::use_recorded_server(password);
  jut::set_env("COLL_PORT", std::to_string(server.port()));
  jut::unset_env("JSV_NAMED_INSTANCE");
  jut::unset_env("COLL_INCLUDE_DBNAMES");
}

std::unique_ptr<tds_recorded::RecordedServer> start_server(const std::string& answers,
                                                           const std::string& password) {
  std::string path = answers.find('/') == std::string::npos
                         ? std::string(JMB_TDS_FIXTURES) + "/" + answers
                         : answers;
  auto server = std::make_unique<tds_recorded::RecordedServer>(
      tds_recorded::ServerOptions{path, password, 300, {}});
  EXPECT_TRUE(server->ok()) << server->Errors();
  if (server->ok()) use_recorded(*server, password);
  return server;
}

Run run_exit(const std::string& program, const std::vector<std::string>& words) {
  static std::atomic<int> counter{0};
  // The output is written and read in this process's own scratch directory: the state
  // directory is the whole build's, which the suite's set-up empties (tds_state_clean), also
  // under a test program run at the same time by hand. A copy is kept there for the secret scan.
  const std::string name = program + "-" + std::to_string(getpid()) + "-" +
                           std::to_string(++counter);
  const std::string base = jmb_test::make_dir("exits-output") + "/" + name;
  std::string command = "timeout 120 " + jmb_test::bin_path(program);
  for (const auto& w : words) command += " " + shell_word(w);
  command += " </dev/null 2>" + base + ".err >" + base + ".out";
  Run run;
  jmb_test::run_command(command, &run.status);
  run.out = jmb_test::read_file(base + ".out");
  run.err = jmb_test::read_file(base + ".err");
  const std::string keep = tds_recorded::state_dir() + "/exits-output";
  std::error_code ec;
  std::filesystem::create_directories(keep, ec);
  for (const char* kind : {".out", ".err"})
    std::filesystem::copy_file(base + kind, keep + "/" + name + kind,
                               std::filesystem::copy_options::overwrite_existing, ec);
  for (const auto& line : lines(run.out)) {
    (message_severity(line.c_str()) ? run.messages : run.rows).push_back(line);
    if (line.compare(0, 2, "->") == 0) run.marked.push_back(line);
  }
  for (const auto& line : lines(run.err)) run.messages.push_back(line);
  return run;
}

std::string encrypted_by_jmbkey(const std::string& password) {
  std::string keys = jmb_test::scratch_dir() + "/keys";
  int status = -1;
  if (!std::filesystem::exists(keys)) {
    std::string out = jmb_test::run_command(
        jmb_test::bin_path("jmbkey") + " create --dir " + keys + " 2>&1 </dev/null", &status);
    EXPECT_EQ(status, 0) << out;
  }
  std::string value_file = keys + "/value";
  FILE* tool = popen((jmb_test::bin_path("jmbkey") + " encrypt --dir " + keys + " >" +
                      value_file + " 2>&1").c_str(), "w");
  if (!tool) return "";
  fprintf(tool, "%s\n", password.c_str());
  EXPECT_EQ(pclose(tool), 0);
  std::string stored = jmb_test::read_file(value_file);
  std::filesystem::remove(value_file);
  while (!stored.empty() && stored.back() == '\n') stored.pop_back();
  jut::set_env("KEYFILE_DIR", keys);
  return stored;
}

std::vector<std::string> journal_texts(const tds_recorded::RecordedServer& server) {
  std::vector<std::string> texts;
  for (const auto& line : server.Journal()) {
    size_t at = line.find("\"text\":\"");
    if (at == std::string::npos) continue;
    at += 8;
    size_t end = at;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    texts.push_back(line.substr(at, end - at));
  }
  return texts;
}

}  // namespace exits_test
