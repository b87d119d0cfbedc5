// The demo as the README tells it (scripts/demo.sh on the build): on recorded answers (served
// on an address of the test's own) it says so, its agent gives JSVDBD's rows within a minute,
// its random password lives only encrypted in the demo directory, and its stop leaves no
// process, exchange object or socket. A second demo beside it takes a name of its own, the
// lines it ends with reach it alone, and its stop leaves the first alone. With its collector
// killed, samples are answered at once; one that a restart started is stopped too, and so is a
// restart under way, while a process that took the pid of a gone one is left alone. Given a
// server, it starts no recorded server and hands the settings on as they were given, none of an
// earlier start's beside them; a server of another host without a pid file, one of this machine
// while no sqlservr process runs here, and a port that is no port are refused at once. A server it cannot log in to ends the
// start with the collector's reason and nothing left running.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jcore.h"
#include "recorded_server.h"
#include "scratch.h"
#include "test_certs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The demo promises rows within 60 s of its start (a build without sanitizers on an idle
// machine); the test only bounds the wait, generously for sanitizers on a loaded machine, and
// records how long it took.
constexpr auto kRowsBound = std::chrono::seconds(240);
const char kFreeTds[] = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";
const char kServices[] = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\";

std::string shell_word(const std::string& text) { return "'" + text + "'"; }

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

int occurrences(const std::string& whole, const std::string& text) {
  int n = 0;
  for (size_t at = whole.find(text); at != std::string::npos; at = whole.find(text, at + 1)) ++n;
  return n;
}

// One demo directory, stopped again whatever the test's outcome.
class Demo {
 public:
  explicit Demo(const std::string& name = "demo") : dir_(jmb_test::make_dir(name) + "/state") {}
  ~Demo() { Run("stop"); }

  const std::string& dir() const { return dir_; }

  // scripts/demo.sh with the words, standard input from the text; output and status.
  std::string Run(const std::string& words, const std::string& input = "", int* status = nullptr) {
    std::string in = jmb_test::make_dir("input") + "/stdin";
    jmb_test::write_file(in, input);
    std::string build = fs::path(std::getenv("JMB_BIN_DIR")).parent_path();
    std::string script = std::string(JMB_SOURCE_DIR) + "/scripts/demo.sh";
    return jmb_test::run_command("BUILD_DIR=" + shell_word(build) + " JSV_DEMO_DIR=" +
                                     shell_word(dir_) + " bash " + shell_word(script) + " " +
                                     words + " < " + shell_word(in) + " 2>&1",
                                 status);
  }

  // The shipped restart script in the background, in a session of its own, as a restart of
  // the demo's collector runs it for the collector of that pid.
  void StartRestartScript(const std::string& instance, pid_t replaced) const {
    std::string build = fs::path(std::getenv("JMB_BIN_DIR")).parent_path();
    jmb_test::run_command("cd " + shell_word(dir_ + "/home") + " && env JMB_REGISTRY_ROOT=" +
                          shell_word(dir_ + "/registry") + " JMB_RUN_DIR=" +
                          shell_word(dir_ + "/run") + " COLL_BINPATH=" +
                          shell_word(dir_ + "/bin") + " COLL_RESTARTED_FROM=" +
                          std::to_string(replaced) + " setsid " +
                          shell_word(build + "/ctl/jsvresat.cmd") + " " + shell_word(instance) +
                          " " + shell_word(dir_ + "/home") + " > /dev/null 2>&1 &");
  }

  // A value of the demo's settings store.
  std::string Setting(const std::string& key, const std::string& name) const {
    return trimmed(jmb_test::run_command("JMB_REGISTRY_ROOT=" + shell_word(dir_ + "/registry") +
                                         " " + jmb_test::bin_path("jmbreg") + " get " +
                                         shell_word(key) + " " + name + " 2>&1"));
  }
  std::string Env(const std::string& name) const { return Setting(EnvKey(), name); }
  std::string EnvKey() const {
    return "HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\" + trimmed(jmb_test::read_file(dir_ + "/instance")) +
           "\\Environment";
  }

  // The stored password, decrypted with the demo's key file.
  std::string Password() const {
    std::string stored = Env("COLL_PASSWORD");
    EXPECT_EQ(stored.rfind("{AES256:keyfile:a}", 0), 0u) << "stored in the clear";
    setenv("KEYFILE_DIR", (dir_ + "/keys").c_str(), 1);
    char* clear = nullptr;
    int length = 0;
    if (CPH_Decrypt(stored.c_str(), static_cast<int>(stored.size()), &clear, &length) != CPH_OK)
      return "";
    std::string text(clear, static_cast<size_t>(length));
    CPH_Free(clear);
    return text;
  }

  // The rest of the first line of the output that begins with the text (and holds the
  // second text), or "".
  static std::string LineAfter(const std::string& output, const std::string& begins,
                               const std::string& holds = "") {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(begins, 0) == 0 && line.find(holds) != std::string::npos)
        return line.substr(begins.size());
    return "";
  }

  // jafq's rows of a table as CSV, its errors beside them.
  std::string Sample(const std::string& table) const {
    std::string instance = trimmed(jmb_test::read_file(dir_ + "/instance"));
    return jmb_test::run_command("JMB_RUN_DIR=" + shell_word(dir_ + "/run") + " COLL_SERVERID=" +
                                 shell_word(instance) + " " + jmb_test::bin_path("jafq") +
                                 " sample " + table + " --format csv 2>&1");
  }

  // A message file of the demo, by the end of its name.
  std::string MessageFile(const std::string& ending) const {
    for (const auto& entry : fs::directory_iterator(dir_ + "/out"))
      if (entry.path().string().ends_with(ending)) return jmb_test::read_file(entry.path());
    return "";
  }

  pid_t Pid(const std::string& name) const {
    return std::atoi(jmb_test::read_file(dir_ + "/" + name + ".pid").c_str());
  }

  // The database names of JSVDBD's rows (the table's no-data row left out), asked until rows
  // come or the time is up.
  std::vector<std::string> Databases(Clock::time_point until) const {
    std::string instance = trimmed(jmb_test::read_file(dir_ + "/instance"));
    for (;;) {
      std::string out = jmb_test::run_command(
          "JMB_RUN_DIR=" + shell_word(dir_ + "/run") + " COLL_SERVERID=" + shell_word(instance) +
          " " + jmb_test::bin_path("jafq") + " sample JSVDBD --format csv 2>/dev/null");
      std::vector<std::string> names;
      std::istringstream lines(out);
      std::string line;
      std::getline(lines, line);
      std::vector<std::string> header = Fields(line);
      auto at = std::find(header.begin(), header.end(), "dbname");
      while (at != header.end() && std::getline(lines, line)) {
        std::vector<std::string> fields = Fields(line);
        size_t i = static_cast<size_t>(at - header.begin());
        if (fields.size() == header.size() && fields[i] != "nodata") names.push_back(fields[i]);
      }
      if (!names.empty() || Clock::now() >= until) return names;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  // A CSV line's fields (the names the recorded answers give hold no comma or quote).
  static std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    return fields;
  }

  // Where the text lies among the demo's files and its programs' arguments and environments.
  std::vector<std::string> PlacesHolding(const std::string& text,
                                         const std::vector<pid_t>& pids) const {
    std::vector<std::string> places;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file() && !entry.is_symlink() &&
          jmb_test::read_file(entry.path()).find(text) != std::string::npos)
        places.push_back(entry.path());
    }
    for (pid_t pid : pids) {
      for (const char* part : {"cmdline", "environ"}) {
        std::string path = "/proc/" + std::to_string(pid) + "/" + part;
        if (jmb_test::read_file(path).find(text) != std::string::npos) places.push_back(path);
      }
    }
    return places;
  }

  // The live processes started from the demo directory (its programs run from its bin).
  std::vector<pid_t> Processes() const {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      pid_t pid = std::atoi(entry.path().filename().c_str());
      if (pid <= 0 || pid == getpid()) continue;
      std::string cmdline = jmb_test::read_file(entry.path() / "cmdline");
      if (cmdline.find(dir_ + "/") != std::string::npos) pids.push_back(pid);
    }
    return pids;
  }

  // The exchange objects of an instance name in the demo's run directory.
  std::vector<std::string> Objects(const std::string& instance) const {
    std::vector<std::string> objects;
    std::string prefix = "JSV_" + instance;
    for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_ + "/run", ec))
      if (entry.path().filename().string().rfind(prefix, 0) == 0)
        objects.push_back(entry.path());
    return objects;
  }

  // What a stop must leave nothing of: live processes, exchange objects, sockets.
  std::vector<std::string> LeftOver(const std::vector<pid_t>& pids,
                                    const std::string& instance) const {
    std::vector<std::string> left;
    for (pid_t pid : pids)
      if (alive(pid)) left.push_back("process " + std::to_string(pid));
    for (const std::string& object : Objects(instance)) left.push_back(object);
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      if (entry.is_socket()) left.push_back(entry.path());
    return left;
  }

 private:
  std::string dir_;
};

// The product name of the server's login answer, through FreeTDS ("" when the login fails).
std::string login_product(const std::string& host, int port, const std::string& user,
                          const std::string& password) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string text = std::string("DRIVER={") + kFreeTds + "};SERVER=" + host + ";PORT=" +
                     std::to_string(port) + ";UID=" + user + ";PWD={" + password +
                     "};TDS_Version=7.4;Encryption=off";
  std::string product;
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                  nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  std::fill(text.begin(), text.end(), '\0');
  if (SQL_SUCCEEDED(rc)) {
    char name[256] = {};
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, &length))) product = name;
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return product;
}

std::string errorlog_ready_line() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S.00", &tm);
  return std::string(stamp) +
         " spid11s     SQL Server is now ready for client connections. This is an "
         "informational message; no user action is required.\r\n";
}

TEST(DemoScript, OnRecordedAnswersItAnswersKeepsItsPasswordSecretAndStopsClean) {
  // Served on an address of this process's own, and so named: another demo of this machine
  // (on 127.0.0.1, named "localhost") never holds the name that the test expects.
  const std::string address = tds_recorded::own_loopback_address();
  Demo demo;
  auto started = Clock::now();
  int status = -1;
  std::string out = demo.Run("start --address " + address, "", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("recorded answers from"), std::string::npos) << out;
  EXPECT_NE(out.find("served by tds_recorded on " + address + " "), std::string::npos) << out;
  std::string instance = trimmed(jmb_test::read_file(demo.dir() + "/instance"));
  EXPECT_EQ(instance, address);
  std::vector<pid_t> pids = {demo.Pid("tds_recorded"), demo.Pid("collector"), demo.Pid("agent")};
  for (pid_t pid : pids) EXPECT_TRUE(alive(pid)) << out;

  std::vector<std::string> databases = demo.Databases(started + kRowsBound);
  EXPECT_NE(std::find(databases.begin(), databases.end(), "master"), databases.end())
      << "no JSVDBD rows\n" << jmb_test::read_file(demo.dir() + "/collector.log");
  testing::Test::RecordProperty(
      "seconds_to_rows",
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started)
                           .count()));

  // The server that stands for SQL Server is the recorded one, named by its pid file, and its
  // error log says it is ready: the collector never waited for it.
  EXPECT_EQ(demo.Setting(std::string(kServices) + "MSSQLSERVER", "PidFile"),
            demo.dir() + "/tds_recorded.pid");
  EXPECT_NE(jmb_test::read_file(demo.Env("COLL_ERRORLOG")).find("SQL Server is now ready"),
            std::string::npos);
  std::string message_file;
  for (const auto& entry : fs::directory_iterator(demo.dir() + "/out"))
    if (entry.path().string().find("_col.out") != std::string::npos) message_file = entry.path();
  std::string messages = jmb_test::read_file(message_file);
  EXPECT_NE(messages.find("SQL Server is ready to accept client connection"), std::string::npos)
      << messages;
  EXPECT_EQ(messages.find("aiting for"), std::string::npos) << messages;

  // The error log opens with a header as a server writes one (five entries), so that the first
  // error after the start is an event of the agent's watch, not a part of a header. The
  // monitor that the watch starts keeps where it began in its state file at once.
  {
    const std::string log = demo.Env("COLL_ERRORLOG");
    const std::string head = jmb_test::read_file(log);
    size_t entries = 0;
    for (const std::string& text : std::vector<std::string>{
             "Server      Microsoft SQL Server 2022", "Server      UTC adjustment: ",
             "Server      (c) Microsoft Corporation.", "Server      All rights reserved.",
             "Server      Server process ID is " + std::to_string(demo.Pid("tds_recorded")) +
                 ".\r\n"})
      if (head.find(text) != std::string::npos) ++entries;
    EXPECT_EQ(entries, 5u) << head;
    const std::string state = demo.dir() + "/home/tmp/JSV/" + instance + "/" + instance +
                              "_JSVERROR_EVENT";
    const std::string watch = demo.dir() + "/watch";
    auto within_a_minute = [](auto ready) {
      for (auto until = Clock::now() + std::chrono::seconds(60); !ready();) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return true;
    };
    jmb_test::run_command("JMB_RUN_DIR=" + shell_word(demo.dir() + "/run") + " COLL_SERVERID=" +
                          shell_word(instance) + " timeout 300 " + jmb_test::bin_path("jafq") +
                          " watch JSVERROR --format csv > " + shell_word(watch + ".out") +
                          " 2>&1 & echo $! > " + shell_word(watch + ".pid"));
    EXPECT_TRUE(within_a_minute([&] { return fs::exists(state); }))
        << "the watch's monitor never started\n" << jmb_test::read_file(watch + ".out");
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S.00", &tm);
    FILE* f = fopen(log.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%s spid51      Error: 50001, Severity: 20, State: 1.\r\n"
               "%s spid51      The first error after the start.\r\n", stamp, stamp);
    fclose(f);
    EXPECT_TRUE(within_a_minute([&] {
      return jmb_test::read_file(watch + ".out").find("50001") != std::string::npos;
    })) << jmb_test::read_file(watch + ".out");
    kill(std::atoi(jmb_test::read_file(watch + ".pid").c_str()), SIGTERM);
  }

  // The login answer says what the server is, to the password kept encrypted.
  std::string password = demo.Password();
  ASSERT_GE(password.size(), 16u);
  int port = std::atoi(demo.Env("COLL_PORT").c_str());
  EXPECT_NE(login_product(address, port, demo.Env("COLL_LOGON"), password).find("recorded answers"),
            std::string::npos);
  EXPECT_EQ(login_product(address, port, demo.Env("COLL_LOGON"), password + "x"), "");

  std::vector<std::string> places = demo.PlacesHolding(password, pids);
  EXPECT_TRUE(places.empty()) << "the password in the clear in " << places.front();
  EXPECT_EQ(out.find(password), std::string::npos);
  // Its environment file is its own, never one of the build's that other demos read too.
  EXPECT_FALSE(fs::is_symlink(demo.dir() + "/bin/JSVENV"));
  EXPECT_NE(jmb_test::read_file(demo.dir() + "/bin/JSVENV").find(demo.dir() + "/keys"),
            std::string::npos);

  // A second demo in another directory takes the same name: its exchange objects are in its
  // own run directory. The first keeps answering, and the second one's stop leaves the first's
  // objects and processes alone.
  {
    Demo second("second_demo");
    auto second_started = Clock::now();
    std::string said = second.Run("start --address " + address, "", &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(said.find(" is taken"), std::string::npos) << said;
    EXPECT_EQ(trimmed(jmb_test::read_file(second.dir() + "/instance")), instance);
    EXPECT_FALSE(second.Databases(second_started + kRowsBound).empty()) << said;
    // The lines it ends with reach this demo, not the first: its env line and jafq give its
    // rows, and its stop line, run as printed from another directory, stops it alone.
    std::string env_line = Demo::LineAfter(said, "  . ");
    std::string jafq_line = Demo::LineAfter(said, "  ", " sample JSVDBD");
    EXPECT_NE(jmb_test::run_command("cd / && . " + env_line + " && " + jafq_line +
                                    " --format csv 2>&1")
                  .find("master"),
              std::string::npos)
        << said;
    std::string stop_line = Demo::LineAfter(said, "demo: end it with: ");
    EXPECT_NE(stop_line.find("JSV_DEMO_DIR=" + second.dir() + " "), std::string::npos)
        << stop_line;
    std::vector<pid_t> second_pids = {second.Pid("collector"), second.Pid("agent")};
    said = jmb_test::run_command("cd / && " + stop_line + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(second.LeftOver(second_pids, instance).empty()) << said;
  }
  EXPECT_FALSE(demo.Objects(instance).empty()) << "another demo's stop removed them";
  for (pid_t pid : pids) EXPECT_TRUE(alive(pid)) << "another demo's stop ended " << pid;
  EXPECT_FALSE(demo.Databases(Clock::now() + kRowsBound).empty());

  // A collector that is gone: samples are answered at once (the demo's WAIT_TIMEOUT is 45 s),
  // the statistics table with its status row, and the agent's message file says so once.
  ASSERT_EQ(kill(demo.Pid("collector"), SIGKILL), 0);
  for (int i = 0; i < 300 && alive(demo.Pid("collector")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto asked = Clock::now();
  EXPECT_TRUE(demo.Databases(asked).empty());
  std::string srvs = demo.Sample("JSVSRVS");
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(30)) << "a sample waited for it";
  EXPECT_NE(srvs.find("Inactive"), std::string::npos) << srvs;
  std::string agent_messages = demo.MessageFile("_agt.out");
  EXPECT_EQ(occurrences(agent_messages, "AIC0005W"), 1) << agent_messages;

  // A collector's restart (after a lost connection) starts the shipped restart script and
  // ends; the script starts a collector whose pid the demo never learnt. The stop ends it all
  // the same, as the one that holds the instance's lock, and says "stopped" only then.
  pid_t killed = demo.Pid("collector");
  demo.StartRestartScript(instance, killed);
  const std::string lock = demo.dir() + "/run/svc/JSVCOLL-JSV_" + instance + ".pid";
  pid_t restarted = 0;
  for (int i = 0; i < 600 && (restarted <= 0 || restarted == killed || !alive(restarted)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    restarted = std::atoi(jmb_test::read_file(lock).c_str());
  }
  ASSERT_TRUE(restarted != killed && alive(restarted)) << "no collector took the lock";
  pids.push_back(restarted);

  // The recorded server alone stopped and started again, as a SQL Server restarts: its process
  // gone in between, then a new one on the same address and port taking the same login, with a
  // fresh error log; the password still in no file and no argument of any of them.
  pid_t first_server = demo.Pid("tds_recorded");
  std::string server_said = demo.Run("server stop", "", &status);
  EXPECT_EQ(status, 0) << server_said;
  EXPECT_FALSE(alive(first_server)) << server_said;
  EXPECT_EQ(login_product(address, port, demo.Env("COLL_LOGON"), password), "");
  server_said = demo.Run("server start", "", &status);
  EXPECT_EQ(status, 0) << server_said;
  pid_t second_server = demo.Pid("tds_recorded");
  EXPECT_TRUE(second_server != first_server && alive(second_server)) << server_said;
  EXPECT_NE(login_product(address, port, demo.Env("COLL_LOGON"), password).find("recorded answers"),
            std::string::npos) << server_said;
  EXPECT_TRUE(fs::exists(demo.Env("COLL_ERRORLOG") + ".1"));
  EXPECT_NE(jmb_test::read_file(demo.Env("COLL_ERRORLOG")).find("SQL Server is now ready"),
            std::string::npos);
  server_said = demo.Run("server start", "", &status);
  EXPECT_NE(status, 0) << server_said;
  EXPECT_NE(server_said.find("runs already"), std::string::npos) << server_said;
  pids.push_back(second_server);
  pids.push_back(demo.Pid("keeper"));
  places = demo.PlacesHolding(password, pids);
  EXPECT_TRUE(places.empty()) << "the password in the clear in " << places.front();

  out = demo.Run("stop", "", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "demo: stopped\n");
  std::vector<std::string> left = demo.LeftOver(pids, instance);
  EXPECT_TRUE(left.empty()) << "left after the stop: " << left.front();
}

// A restart of the demo's collector under way (the restart script waiting for the collector it
// replaces to end, so as to start one) is ended by the stop too: nothing runs after "stopped".
// A process that took the pid its pid file names is not the demo's and is left alone.
TEST(DemoScript, ItsStopEndsARestartOfItsCollectorUnderWay) {
  const std::string address = tds_recorded::own_loopback_address();
  Demo demo("restarting");
  auto started = Clock::now();
  int status = -1;
  std::string out = demo.Run("start --address " + address, "", &status);
  ASSERT_EQ(status, 0) << out;
  std::string instance = trimmed(jmb_test::read_file(demo.dir() + "/instance"));
  ASSERT_FALSE(demo.Databases(started + kRowsBound).empty())
      << jmb_test::read_file(demo.dir() + "/collector.log");
  std::vector<pid_t> pids = demo.Processes();

  // The shipped script, waiting for a collector it replaces (here a process of the test's).
  pid_t replaced = fork();
  if (replaced == 0) {
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(replaced, 0);
  demo.StartRestartScript(instance, replaced);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Once a collector restarted itself, the pid file names the one it replaced, whose pid another
  // process may take: here one started from a shell that sourced the demo's env file.
  const std::string run_dir = demo.dir() + "/run";
  pid_t stranger = fork();
  if (stranger == 0) {
    setenv("JMB_RUN_DIR", run_dir.c_str(), 1);
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(stranger, 0);
  jmb_test::write_file(demo.dir() + "/collector.pid", std::to_string(stranger) + "\n");

  out = demo.Run("stop", "", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "demo: stopped\n");
  EXPECT_EQ(waitpid(stranger, nullptr, WNOHANG), 0) << "the stop ended a process not the demo's";
  kill(stranger, SIGKILL);
  waitpid(stranger, nullptr, 0);
  // Were the script still waiting, the end of what it waits for would start a collector.
  kill(replaced, SIGKILL);
  waitpid(replaced, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::vector<pid_t> now = demo.Processes();
  pids.insert(pids.end(), now.begin(), now.end());
  std::vector<std::string> left = demo.LeftOver(pids, instance);
  EXPECT_TRUE(left.empty()) << "left after the stop: " << left.front();
}

// The address in the form "127.N" (the last three parts as one number): another server id of
// the same server.
std::string spelled_otherwise(const std::string& address) {
  in_addr a{};
  inet_pton(AF_INET, address.c_str(), &a);
  return "127." + std::to_string(ntohl(a.s_addr) & 0xffffff);
}

// A start refused before it starts anything: at once, in one line, which it returns, and no
// collector behind it.
std::string refused_start(const std::string& words, const std::string& password = "pw") {
  Demo demo("refused");
  auto began = Clock::now();
  int status = -1;
  std::string out = demo.Run("start " + words, password + "\n", &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(20)) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_FALSE(fs::exists(demo.dir() + "/collector.pid")) << out;
  return out;
}

// A server that forces TLS on the address, as the demo's driver settings for a server require:
// a TLS front before the recorded server, the certificate its own (the settings check none).
std::unique_ptr<tds_recorded::RecordedServer> tls_front(const tds_recorded::RecordedServer& server,
                                                        const std::string& address,
                                                        const std::string& password) {
  tds_tls_front::TestCerts certs;
  std::string why;
  EXPECT_TRUE(tds_tls_front::make_test_certs(jmb_test::make_dir("certs-" + address), address,
                                             &certs, &why))
      << why;
  auto front = std::make_unique<tds_recorded::RecordedServer>(
      tds_recorded::ServerOptions{"", password, 600,
                                  {"--upstream-port", std::to_string(server.port()),
                                   "--upstream-address", address, "--address", address, "--way",
                                   "force", "--cert", certs.signed_cert, "--key",
                                   certs.signed_key}},
      jmb_test::bin_path("tds_tls_front"));
  EXPECT_TRUE(front->ok()) << front->Errors();
  return front;
}

TEST(DemoScript, AGivenServerIsUsedWithTheSettingsAsGiven) {
  // The test's own recorded server stands for a SQL Server of this machine, on an address of
  // this process's own: the instances named after it are this test's alone.
  const std::string password = "Given pw 7";
  const std::string host = tds_recorded::own_loopback_address();
  const std::string first_host = spelled_otherwise(host);
  tds_recorded::RecordedServer server(
      {std::string(JMB_PROD_ANSWERS) + "/sql2022.tds", password, 600, {"--address", host}});
  ASSERT_TRUE(server.ok()) << server.Errors();
  // The demo's settings for a server require encryption: the server forces TLS.
  auto front = tls_front(server, host, password);
  ASSERT_TRUE(front->ok());
  // Without --pid-file the collector waits for a process named sqlservr on this machine: while
  // none runs, the start says so at once, in one line that says what to give, and starts
  // nothing. (A SQL Server of the machine's own would be waited for: then this is not tried.)
  if (trimmed(jmb_test::run_command("pgrep -x sqlservr")).empty()) {
    std::string out = refused_start(
        "--server " + host + "," + std::to_string(front->port()) + " --login sa", password);
    EXPECT_EQ(out.rfind("demo: no sqlservr process runs on this machine", 0), 0u) << out;
    EXPECT_NE(out.find("give --pid-file FILE"), std::string::npos) << out;
  }

  std::string dir = jmb_test::make_dir("given");
  jmb_test::write_file(dir + "/sqlservr.pid", std::to_string(server.pid()) + "\n");

  // A start without a pid file runs in the directory first, its server found by the process
  // name "sqlservr" (a process of that name stands for it): the next start says that it stops
  // it, and keeps none of its settings.
  fs::create_symlink("/bin/sleep", dir + "/sqlservr");
  pid_t sqlservr = -1;
  std::string sqlservr_path = dir + "/sqlservr";
  char* argv[] = {sqlservr_path.data(), const_cast<char*>("600"), nullptr};
  ASSERT_EQ(posix_spawn(&sqlservr, argv[0], nullptr, nullptr, argv, environ), 0);
  // The ready line counts only when written after that process started.
  jmb_test::write_file(dir + "/errorlog", errorlog_ready_line());
  Demo demo;
  int status = -1;
  std::string out = demo.Run("start --server " + first_host + "," +
                                 std::to_string(front->port()) + " --login sa --errorlog " +
                                 shell_word(dir + "/errorlog"),
                             password + "\n", &status);
  kill(sqlservr, SIGKILL);
  waitpid(sqlservr, nullptr, 0);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(demo.Setting(std::string(kServices) + "MSSQLSERVER", "ProcessName"), "sqlservr");
  auto started = Clock::now();
  std::string server_word = host + "," + std::to_string(front->port());
  out = demo.Run("start --server " + server_word + " --login sa --errorlog " +
                     shell_word(dir + "/errorlog") + " --pid-file " +
                     shell_word(dir + "/sqlservr.pid"),
                 password + "\n", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("demo: it runs already in " + demo.dir() + " (collector pid "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("recorded answers"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(demo.dir() + "/tds_recorded.pid")) << "it started a server";
  EXPECT_NE(demo.Setting(std::string(kServices) + "MSSQLSERVER", "ProcessName").find("not found"),
            std::string::npos)
      << "the earlier start's process name stays beside the pid file";
  EXPECT_NE(jmb_test::run_command("JMB_REGISTRY_ROOT=" + shell_word(demo.dir() + "/registry") +
                                  " " + jmb_test::bin_path("jmbreg") +
                                  " list 'HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\" + first_host +
                                  "' 2>&1")
                .find("not found"),
            std::string::npos)
      << "the earlier start's instance stays";

  const std::pair<const char*, std::string> given[] = {
      {"COLL_SERVERID", host},
      {"COLL_PORT", std::to_string(front->port())},
      {"COLL_LOGON", "sa"},
      {"COLL_ERRORLOG", dir + "/errorlog"},
  };
  for (const auto& [name, value] : given) EXPECT_EQ(demo.Env(name), value) << name;
  EXPECT_EQ(demo.Setting(std::string(kServices) + "MSSQLSERVER", "PidFile"),
            dir + "/sqlservr.pid");
  EXPECT_EQ(demo.Password(), password);

  EXPECT_FALSE(demo.Databases(started + kRowsBound).empty())
      << jmb_test::read_file(demo.dir() + "/collector.log");
  std::string journal = jmb_test::read_file(server.journal_path());
  EXPECT_NE(journal.find("\"user\":\"sa\""), std::string::npos) << journal;
  EXPECT_EQ(journal.find("\"answer\":\"refused\""), std::string::npos) << journal;

  std::vector<pid_t> pids = {demo.Pid("collector"), demo.Pid("agent")};
  std::vector<std::string> places = demo.PlacesHolding(password, pids);
  EXPECT_TRUE(places.empty()) << "the password in the clear in " << places.front();
  out = demo.Run("stop", "", &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> left = demo.LeftOver(pids, host);
  EXPECT_TRUE(left.empty()) << "left after the stop: " << left.front();
  EXPECT_TRUE(alive(server.pid())) << "the stop ended the given server";
}

// A server on another host needs a process of this machine to wait for: without --pid-file
// the start is refused at once, in one line that says why and what to give, and starts nothing;
// so is a port that is no port, and a host name that resolves to nothing.
TEST(DemoScript, AnotherHostWithoutAPidFileIsRefusedAtOnce) {
  for (const char* server : {"198.51.100.7", "198.51.100.7,1433"}) {
    std::string out = refused_start(std::string("--server ") + server + " --login sa");
    EXPECT_EQ(out.rfind("demo: 198.51.100.7 is not an address of this machine", 0), 0u) << out;
    EXPECT_NE(out.find("give --pid-file FILE"), std::string::npos) << out;
  }
  // A port that is none, or no port number, is refused before anything else is looked at.
  for (const char* server : {"198.51.100.7,", "127.0.0.1,", "127.0.0.1,14x3", "127.0.0.1,0",
                             "127.0.0.1,65536", "127.0.0.1,1433,1"}) {
    EXPECT_EQ(refused_start(std::string("--server ") + server + " --login sa"),
              std::string("demo: --server ") + server +
                  ": the port after the comma must be a number from 1 to 65535\n");
  }
  // A name that resolves to nothing is no other host: the line says the name is unknown, not
  // that a pid file would do.
  for (const char* server : {"no-such-host.invalid", "no-such-host.invalid,1433"}) {
    std::string out = refused_start(std::string("--server ") + server + " --login sa");
    EXPECT_NE(out.find("no-such-host.invalid"), std::string::npos) << out;
    EXPECT_EQ(out.find("give --pid-file"), std::string::npos) << out;
    EXPECT_EQ(out.find("is not an address of this machine"), std::string::npos) << out;
  }
}

// A port of this host that nothing listens on (bound once, then closed).
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

TEST(DemoScript, AServerItCannotLogInToEndsTheStartWithTheReason) {
  const std::string password = "Given pw 8";
  // An instance name of its own: the server's address, this process's own.
  const std::string host = tds_recorded::own_loopback_address();
  tds_recorded::RecordedServer server(
      {std::string(JMB_PROD_ANSWERS) + "/sql2022.tds", password, 600, {"--address", host}});
  ASSERT_TRUE(server.ok()) << server.Errors();
  auto front = tls_front(server, host, password);
  ASSERT_TRUE(front->ok());
  std::string dir = jmb_test::make_dir("refused");
  // The server process stands for SQL Server in both cases: the collector never waits for it.
  jmb_test::write_file(dir + "/sqlservr.pid", std::to_string(server.pid()) + "\n");
  jmb_test::write_file(dir + "/errorlog", errorlog_ready_line());
  struct Case {
    const char* what;
    int port;
    std::string password;
    std::string reason;  // the collector's line the start shows
    std::string extra;   // --odbc-extra, "" for the demo's default
  } cases[] = {
      {"a wrong password", front->port(), password + "x",
       "Native error: 18456, Message: [FreeTDS][SQL Server]Login failed for user 'sa'.", ""},
      {"nothing listening on the port", closed_port(), password, "Database open failed.", ""},
      // The demo's settings for a server require encryption: one without TLS is refused
      // before the login, and the reason names it.
      {"a server without TLS", server.port(), password,
       "Encryption refused: " + host + ", port " + std::to_string(server.port()) +
           " answered that it does not support encryption",
       ""},
      // Settings the driver cannot take: the layer's line names what is wrong with them.
      {"a freetds.conf section that no file holds", front->port(), password,
       "holds the section demo-nowhere-" + host + " that the driver settings name",
       "TDS_Version=7.4;Servername=demo-nowhere-" + host + ";"},
  };
  for (const Case& c : cases) {
    Demo demo;
    auto started = Clock::now();
    int status = -1;
    std::string out = demo.Run("start --server " + host + "," + std::to_string(c.port) +
                                   " --login sa --errorlog " + shell_word(dir + "/errorlog") +
                                   " --pid-file " + shell_word(dir + "/sqlservr.pid") +
                                   (c.extra.empty() ? "" : " --odbc-extra " + shell_word(c.extra)),
                               c.password + "\n", &status);
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    EXPECT_NE(status, 0) << c.what << "\n" << out;
    // The start's own bounds are 60 s to come up and 30 s for the connection.
    EXPECT_LT(seconds, 180) << c.what;
    EXPECT_NE(out.find("demo: the collector cannot connect to " + host), std::string::npos)
        << c.what << "\n" << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << c.what << "\n" << out;
    EXPECT_EQ(out.find(" run (pids"), std::string::npos) << c.what << "\n" << out;
    std::vector<std::string> left = demo.LeftOver(demo.Processes(), host);
    EXPECT_TRUE(left.empty()) << c.what << ": left after the start: " << left.front();
  }
  EXPECT_TRUE(alive(server.pid()));
}

}  // namespace
