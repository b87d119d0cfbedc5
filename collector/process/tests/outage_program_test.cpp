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
#include <string>
#include <thread>

#include "instance_fixture.h"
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

TEST(CollectorOutage, RefusedConnectionsNeedNoRestart) {
  InstanceOptions options;
  // The server id names the server: an address of the loopback network of this process's own.
  unsigned pid = static_cast<unsigned>(getpid());
  options.server_id = "127." + std::to_string(1 + ((pid >> 16) & 0x7f)) + "." +
                      std::to_string((pid >> 8) & 0xff) + "." + std::to_string(pid & 0xff);
  Instance instance(options);
  int port = refusing_port(options.server_id);
  ASSERT_GT(port, 0);
  std::string own = instance.home() + "/" + options.server_id + "_jsv";
  Instance::WriteFile(own + "proc.ctl", kProcesses);
  Instance::WriteFile(own + "coll.ctl", kCursors);
  instance.SetSetting("COLL_PORT", std::to_string(port));
  instance.SetSetting("COLL_NUMOUTBAK", "1");
  instance.SetSetting("JSV_ODBC_DRIVER", "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so");
  instance.SetSetting("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
  auto collector = instance.StartConsole();
  std::string path = instance.message_file();
  std::string backup = path.substr(0, path.size() - 1) + "1";
  ASSERT_TRUE(collector->WaitForText(path, "Start collecting.", kStartBound))
      << read_text_file(path) << collector->Stderr();

  // Three passes of four failed runs each.
  auto all = [&] { return read_text_file(backup) + read_text_file(path); };
  auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (jmb_test::count_of(all(), "Interval collection failed for cursor FOUR") < 3 &&
         std::chrono::steady_clock::now() < deadline && !collector->exited())
    std::this_thread::sleep_for(200ms);
  std::string log = all();
  ASSERT_GE(jmb_test::count_of(log, "Interval collection failed for cursor FOUR"), 3)
      << log << collector->Stderr();
  // A connection that never was cannot be lost: no restart, and the run's record stays in its
  // file, not moved to a backup by a restart's new start.
  EXPECT_EQ(jmb_test::count_of(log, "Restarting collector"), 0) << log;
  EXPECT_EQ(jmb_test::count_of(read_text_file(path), "QDR Collector for SQL Server, process"), 1)
      << log;
  EXPECT_EQ(read_text_file(backup).find("Start collecting."), std::string::npos) << log;
  collector->Signal(SIGTERM);
  EXPECT_TRUE(collector->WaitExit(60s)) << read_text_file(path);
}

}  // namespace
