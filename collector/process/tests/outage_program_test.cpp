// The collector whole while its server refuses every connection (nothing listens on its port,
// as while SQL Server is down from before the collector's start): every interval cursor that
// needs the database fails its run, pass after pass, in the one run of the collector.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "instance_fixture.h"
#include "recorded_server.h"
#include "scratch.h"

namespace {

using namespace std::chrono_literals;
using coll_test::Instance;
using coll_test::InstanceOptions;
using coll_test::read_text_file;

constexpr auto kStartBound = 90s;

// A port of the address on which nothing listens: bound for a moment, then closed.
int refusing_port(const std::string& address) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  socklen_t length = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Four cursors that need the database, run every two seconds.
const char kProcesses[] = "process collector;\ntype local;\ninterval 2;\nsleep 1;\nend;\n";
const char kCursors[] =
    "cursor ONE;\nINSERT INTO one (C) VALUES (:C^1);\ninsert_select SELECT 'x' AS C;\n"
    "cursor TWO;\nINSERT INTO two (C) VALUES (:C^1);\ninsert_select SELECT 'x' AS C;\n"
    "cursor THREE;\nINSERT INTO three (C) VALUES (:C^1);\ninsert_select SELECT 'x' AS C;\n"
    "cursor FOUR;\nINSERT INTO four (C) VALUES (:C^1);\ninsert_select SELECT 'x' AS C;\nend;\n";

// An instance whose four cursors reach their server through FreeTDS on a port of its own on
// which nothing listens yet.
struct OutageInstance {
  InstanceOptions options;
  std::unique_ptr<Instance> instance;
  int port = -1;

  OutageInstance() {
    // The server id names the server: an address of the loopback network of this process's own.
    options.server_id = tds_recorded::own_loopback_address();
    instance = std::make_unique<Instance>(options);
    port = refusing_port(options.server_id);
    std::string own = instance->home() + "/" + options.server_id + "_jsv";
    Instance::WriteFile(own + "proc.ctl", kProcesses);
    Instance::WriteFile(own + "coll.ctl", kCursors);
    instance->SetSetting("COLL_PORT", std::to_string(port));
    instance->SetSetting("COLL_NUMOUTBAK", "1");
    instance->SetSetting("JSV_ODBC_DRIVER", "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so");
    instance->SetSetting("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
  }
};

// The message file's backup, then the file: read in that order, a start's rotation of the file
// between the two reads can only hide its lines for a moment, never show them twice (the
// operands of one + may be read in either order).
std::string backup_then_file(const std::string& backup, const std::string& path) {
  std::string text = read_text_file(backup);
  return text + read_text_file(path);
}

// The number the first line holding the pattern's group gives; -1 when no line does.
long long count_in(const std::string& log, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(pattern))) return -1;
  return std::stoll(m[1].str());
}

TEST(CollectorOutage, RefusedConnectionsNeedNoRestart) {
  OutageInstance outage;
  ASSERT_GT(outage.port, 0);
  Instance& instance = *outage.instance;
  auto collector = instance.StartConsole();
  std::string path = instance.message_file();
  std::string backup = path.substr(0, path.size() - 1) + "1";
  ASSERT_TRUE(collector->WaitForText(path, "Start collecting.", kStartBound))
      << read_text_file(path) << collector->Stderr();

  // The first pass's four failed runs, then the time of two more passes (every 10 seconds),
  // whose failed runs repeat the first pass's lines and are held back.
  auto all = [&] { return backup_then_file(backup, path); };
  ASSERT_TRUE(collector->WaitForText(path, "Interval collection failed for cursor FOUR",
                                     kStartBound))
      << all() << collector->Stderr();
  auto deadline = std::chrono::steady_clock::now() + 25s;
  while (std::chrono::steady_clock::now() < deadline && !collector->exited())
    std::this_thread::sleep_for(200ms);
  std::string log = all();
  ASSERT_FALSE(collector->exited()) << log << collector->Stderr();
  // A connection that never was cannot be lost: no restart, and the run's record stays in its
  // file, not moved to a backup by a restart's new start.
  EXPECT_EQ(jmb_test::count_of(log, "Restarting collector"), 0) << log;
  EXPECT_EQ(jmb_test::count_of(read_text_file(path), "QDR Collector for SQL Server, process"), 1)
      << log;
  EXPECT_EQ(read_text_file(backup).find("Start collecting."), std::string::npos) << log;
  collector->Signal(SIGTERM);
  EXPECT_TRUE(collector->WaitExit(60s)) << read_text_file(path);
}

// A server down for minutes is said once, not once per cursor and pass: its first failed
// try as the driver and the layer tell it, then the count of failed tries about once a minute,
// a refused logon once as what differs, and once it answers again the count of the whole
// outage. The next outage is said again.
TEST(CollectorOutage, AnOutageIsSaidOnceWithItsCountOfTries) {
  OutageInstance outage;
  ASSERT_GT(outage.port, 0);
  Instance& instance = *outage.instance;
  instance.SetSetting("COLL_LOGON", "sa");  // the recorded server's logon
  auto collector = instance.StartConsole();
  std::string path = instance.message_file();
  std::string backup = path.substr(0, path.size() - 1) + "1";
  auto all = [&] { return backup_then_file(backup, path); };
  ASSERT_TRUE(collector->WaitForText(path, "MSU0425E", kStartBound))
      << read_text_file(path) << collector->Stderr();
  const auto first_failure = std::chrono::steady_clock::now();

  // Passes of four failed tries each (every 10 seconds), until the running count is said.
  const std::string kRunning = "YCD0140W";
  ASSERT_TRUE(collector->WaitForText(path, kRunning, 150s)) << all() << collector->Stderr();
  const auto running_said = std::chrono::steady_clock::now();
  std::string log = all();
  EXPECT_GE(running_said - first_failure, 45s) << log;
  EXPECT_EQ(jmb_test::count_of(log, "Database open failed. Server"), 1) << log;
  EXPECT_EQ(jmb_test::count_of(log, "YCD0130E"), 1) << log;
  EXPECT_EQ(jmb_test::count_of(log, "Interval collection failed for cursor ONE"), 1) << log;
  EXPECT_EQ(jmb_test::count_of(log, "Interval collection failed for cursor FOUR"), 1) << log;
  EXPECT_EQ(jmb_test::count_of(log, "One or more interval cursors failed"), 1) << log;
  long long running = count_in(log, kRunning + "[^\\n]* ([0-9]+) failed tries");
  EXPECT_GE(running, 4 * 4) << log;

  // A server on the port that refuses the logon: its refusal is another story, said once.
  auto serve = [&](const std::string& password) {
    return std::make_unique<tds_recorded::RecordedServer>(tds_recorded::ServerOptions{
        std::string(JMB_TDS_FIXTURES) + "/counters.tds", password, 300,
        {"--address", outage.options.server_id, "--port", std::to_string(outage.port)}});
  };
  auto refusing = serve("not-the-password");
  ASSERT_TRUE(refusing->ok()) << refusing->Errors();
  ASSERT_TRUE(collector->WaitForText(path, "Login failed for user 'sa'", 90s))
      << all() << collector->Stderr();
  auto refused_until = std::chrono::steady_clock::now() + 25s;
  while (std::chrono::steady_clock::now() < refused_until)
    std::this_thread::sleep_for(200ms);
  EXPECT_EQ(refusing->Stop(), 0);
  EXPECT_EQ(jmb_test::count_of(all(), "Login failed for user 'sa'"), 1) << all();

  // The server answers on the port again: one line with the count of the whole outage. A pass
  // tries each of its four cursors in turn, so the outage may end at any of them (the server
  // may come back between two cursors of one pass on a loaded machine).
  auto server = serve(outage.options.password);
  ASSERT_TRUE(server->ok()) << server->Errors();
  const std::string kAgain = "YCD0145I";
  ASSERT_TRUE(collector->WaitForText(path, kAgain, 90s)) << all() << collector->Stderr();
  const auto back = std::chrono::steady_clock::now();
  log = all();
  long long total = count_in(log, kAgain + "[^\\n]* ([0-9]+) failed tries");
  EXPECT_GT(total, running) << log;
  EXPECT_LE(total, 4 * (std::chrono::duration_cast<std::chrono::seconds>(back - first_failure)
                                .count() / 10 + 2)) << log;
  EXPECT_LE(jmb_test::count_of(log, kRunning),
            1 + std::chrono::duration_cast<std::chrono::seconds>(back - first_failure).count() /
                    60) << log;
  EXPECT_EQ(jmb_test::count_of(log, "Database open failed. Server"), 1) << log;

  // The server gone again: the lost connection restarts the collector, whose first failed try
  // is said again.
  EXPECT_EQ(server->Stop(), 0);
  auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (jmb_test::count_of(all(), "Database open failed. Server") < 2 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(200ms);
  EXPECT_EQ(jmb_test::count_of(all(), "Database open failed. Server"), 2) << all();
  collector->Signal(SIGTERM);
  EXPECT_TRUE(collector->WaitExit(60s)) << read_text_file(path);
}

}  // namespace
