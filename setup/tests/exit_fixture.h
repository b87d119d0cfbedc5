// Runs of the installation exit's dialogs by script in this process: the two lists of a call,
// a key file for the passwords, and what the script host printed, cut into the blocks that
// each "show" printed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jcore.h"
#include "jmbdisc.h"
#include "jmbixdcl.h"
#include "jsvsetx.h"
#include "scratch.h"

namespace exit_test {

struct Outcome {
  int result = -1;
  std::string out;
  std::string err;
  // The blocks that "show" printed, each from its "dialog" line up to the next.
  std::vector<std::string> shows;
  // The line of the control in a block, "" when it has none.
  std::string line(size_t block, int id) const {
    if (block >= shows.size()) return "<no show " + std::to_string(block) + ">";
    const std::string& text = shows[block];
    std::string start = std::to_string(id) + " ";
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      std::string one = text.substr(at, end - at);
      if (one.starts_with(start)) return one;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return "";
  }
};

// Runs fn with standard output and standard error going to files; what they got.
inline void capture(const std::function<void()>& fn, std::string& out, std::string& err) {
  static int count = 0;
  std::string base = jmb_test::scratch_dir() + "/captured" + std::to_string(++count);
  fflush(stdout);
  fflush(stderr);
  int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
  int fd_out = open((base + ".out").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  int fd_err = open((base + ".err").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  dup2(fd_out, STDOUT_FILENO);
  dup2(fd_err, STDERR_FILENO);
  close(fd_out);
  close(fd_err);
  fn();
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  out = jmb_test::read_file(base + ".out");
  err = jmb_test::read_file(base + ".err");
}

inline std::vector<std::string> show_blocks(const std::string& out) {
  std::vector<std::string> blocks;
  size_t at = 0;
  while ((at = out.find("dialog ", at)) != std::string::npos) {
    if (at > 0 && out[at - 1] != '\n') {
      ++at;
      continue;
    }
    size_t next = out.find("\ndialog ", at);
    blocks.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at));
    at = next == std::string::npos ? out.size() : next + 1;
  }
  return blocks;
}

class DialogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    dir = jmb_test::make_dir("dialogs" + std::to_string(++count));
    key_dir = dir + "/keys";
    ASSERT_EQ(CPH_CreateKeyFile(key_dir.c_str(), "default", "default", nullptr, 0), 0);
    setenv("KEYFILE_DIR", key_dir.c_str(), 1);
    unsetenv("OSTREL_HOME");
    unsetenv("JSV_DEFAULT_PASSWORD");
    setenv("COMPUTERNAME", "HOSTA", 1);
    servers = std::make_unique<DbServerList>("");
    configs = std::make_unique<DbConfigList>();
    configs->SetConsoleEcho(0);
  }
  void TearDown() override { unsetenv("JSVSETX_SCRIPT"); }

  DbServer* server(const char* name, const char* port = "", int type = DB_TYPE_MSSQL) {
    std::unique_ptr<DbServer> made;
    if (type == DB_TYPE_ORACLE)
      made = std::make_unique<DbServerOra>("ORCL");
    else
      made = std::make_unique<DbServerSql>();
    made->SetServerName(name);
    made->SetTcpPort(port);
    made->SetHomeDir("C:\\found\\home");
    made->SetServerVersion("15.0");
    return servers->AddServer(std::move(made), type);
  }

  DbConfig* config(const char* name, int number = -1, int type = DB_TYPE_MSSQL) {
    auto made = std::make_unique<DbConfig>();
    made->SetDbType(type);
    made->SetServerName(name);
    made->SetServiceNumber(number);
    made->SetConfigState(CONFIG_EXISTING);
    DbConfig* kept = made.get();
    configs->AddConfig(std::move(made), type);
    return kept;
  }

  // The script's lines; "show" after a line ending in " +".
  Outcome run(const std::vector<std::string>& lines, int type = DB_TYPE_MSSQL) {
    static int count = 0;
    std::string text;
    for (std::string line : lines) {
      bool show = line.ends_with(" +");
      if (show) line.resize(line.size() - 2);
      text += line + "\n" + (show ? "show\n" : "");
    }
    std::string path = dir + "/script" + std::to_string(++count);
    jmb_test::write_file(path, text);
    setenv("JSVSETX_SCRIPT", path.c_str(), 1);
    Outcome o;
    capture([&] { o.result = jsvsetx::ShowListDialog(type, servers.get(), configs.get()); },
            o.out, o.err);
    o.shows = show_blocks(o.out);
    return o;
  }

  std::string dir;
  std::string key_dir;
  std::unique_ptr<DbServerList> servers;
  std::unique_ptr<DbConfigList> configs;
};

}  // namespace exit_test
