// A machine for the put, get and removal of sv_xa run as a whole program: a scratch product
// home with its configuration directory and template, a private settings store, run and key
// directories, a SQL Server home with its program and error log, and the installer tool.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "discovery_fixture.h"
#include "jmbencry.h"
#include "scratch.h"

namespace xa_test {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The stream of one instance with the entries of its section "DBSETTINGS".
inline std::string stream_of(const std::string& instance,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text = "[instance " + instance + "]\n[section DBSETTINGS]\n";
  for (const auto& [key, value] : entries) text += key + "=" + value + "\n";
  return text;
}

// The keys of the entries of a stream, in order.
inline std::vector<std::string> keys_of(const std::string& stream) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (start < stream.size()) {
    size_t end = stream.find('\n', start);
    if (end == std::string::npos) end = stream.size();
    std::string line = stream.substr(start, end - start);
    if (!line.empty() && line[0] != '[') keys.push_back(line.substr(0, line.find('=')));
    start = end + 1;
  }
  return keys;
}

// The value of an entry of a stream or a CR LF ini file, "<none>" when absent.
inline std::string value_of(const std::string& text, const std::string& key) {
  size_t at = 0;
  while ((at = text.find(key + "=", at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') {
      size_t begin = at + key.size() + 1;
      size_t end = text.find_first_of("\r\n", begin);
      return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    at += 1;
  }
  return "<none>";
}

class OpsMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    root = jmb_test::make_dir("ops" + std::to_string(++count));
    store = disc_test::fresh_store();
    for (const std::string& dir : {root + "/run", root + "/keys", root + "/mssql",
                                   root + "/mssql/bin", root + "/mssql/log"})
      mkdir(dir.c_str(), 0700);
    jmb_test::write_file(root + "/mssql/bin/sqlservr", "");
    jmb_test::write_file(root + "/mssql/log/errorlog", "");
    make_home(root + "/product");
    setenv("JMB_RUN_DIR", (root + "/run").c_str(), 1);
    setenv("KEYFILE_DIR", (root + "/keys").c_str(), 1);
    setenv("BINPATH", (root + "/bin").c_str(), 1);
    setenv("LOGPATH", (root + "/logs").c_str(), 1);  // the installation's, for the tool
    for (const char* v : {"COMPUTERNAME", "ETCPATH", "PORTNUMBER", "PROTOCOL",
                          "JSV_DEFAULT_PASSWORD", "JUT_TRC1", "RUNHUB6_DIR"})
      unsetenv(v);
    int status = -1;
    std::string out = jmb_test::run_command(
        jmb_test::bin_path("jmbkey") + " create --dir " + shell_word(root + "/keys") + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
  }

  // The product home in the directory (made with its parents): its
  // configuration directory and template, and the installer tool; OSTREL_HOME names it.
  void make_home(const std::string& dir) {
    home = dir;
    etc = home + "/RUNHUB6_x64";
    std::filesystem::create_directories(etc + "/logs");
    std::filesystem::create_directories(home + "/InstallPMX");
    jmb_test::write_file(etc + "/jsvrza.ini", "[Local Settings]\r\nCOLL_NUMOUTBAK=3\r\n");
    tool = home + "/InstallPMX/jstconfg";
    EXPECT_EQ(symlink(jmb_test::bin_path("jstconfg").c_str(), tool.c_str()), 0);
    setenv("OSTREL_HOME", home.c_str(), 1);
  }

  // sv_xa with the arguments and the text on its standard input.
  Outcome sv_xa(const std::vector<std::string>& args, const std::string& input = "") {
    static int count = 0;
    std::string in = root + "/in" + std::to_string(++count);
    std::string err = root + "/err" + std::to_string(count);
    jmb_test::write_file(in, input);
    std::string command = shell_word(jmb_test::bin_path("sv_xa"));
    for (const std::string& a : args) command += " " + shell_word(a);
    Outcome r;
    r.out = jmb_test::run_command(command + " <" + shell_word(in) + " 2>" + shell_word(err), &r.code);
    r.err = jmb_test::read_file(err);
    unlink(in.c_str());
    return r;
  }

  // The entries of a SQL Server instance that pass every check.
  std::vector<std::pair<std::string, std::string>> good(const std::string& password) {
    return {{"db_login", "sa"},
            {"db_password", password},
            {"db_home", root + "/mssql"},
            {"db_errorlog", root + "/mssql/log/errorlog"}};
  }

  bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
  std::string ini(const std::string& name) { return etc + "/JSVRZA_" + name + ".ini"; }
  std::string bat(const std::string& name) { return etc + "/MSMSQL_" + name + ".bat"; }

  // A stored value in its clear form.
  static std::string clear_of(const std::string& stored) {
    const char* clear = decrypt_password(stored.c_str());
    std::string text = clear ? clear : "<null>";
    clear_password_buffers();
    return text;
  }

  Outcome jmbreg(const std::string& args) {
    Outcome r;
    r.out = jmb_test::run_command(jmb_test::bin_path("jmbreg") + " " + args + " 2>/dev/null",
                                  &r.code);
    return r;
  }

  std::string root, store, home, etc, tool;
};

}  // namespace xa_test
