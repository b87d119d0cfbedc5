// The collector whole, waiting for a SQL Server that runs (the recorded server through FreeTDS,
// its process named by the service entry's pid file) and whose error log is written as a real
// server writes it, header included: however its stamps stand to the server's start as the
// collector figures it (a log kept in UTC read on a host east of UTC, a clock stepped forward
// after the ready line), a running server is not held "Not Ready"; one that refuses the logon
// is not taken for ready.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "instance_fixture.h"
#include "process_times.h"
#include "recorded_server.h"

namespace {

using coll_test::contains;
using coll_test::Env;
using coll_test::Instance;
using coll_test::InstanceOptions;
using coll_test::kEndBound;
using coll_test::kStartBound;
using coll_test::read_text_file;

// The collector runs nothing that needs the server in the test's time.
const char kProcesses[] = "process collector;\ntype local;\ninterval 600;\nsleep 1;\nend;\n";
const char kCursors[] =
    "cursor ONE;\nINSERT INTO one (C) VALUES (:C^1);\ninsert_select SELECT 'x' AS C;\nend;\n";

// A line as the server writes it, stamped in a zone `offset` seconds east of UTC.
std::string line_in(time_t when, long offset, const std::string& text) {
  time_t shifted = when + offset;
  struct tm tm {};
  gmtime_r(&shifted, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S.00", &tm);
  return std::string(stamp) + " " + text + "\r\n";
}

// A start's error log, UTF-16LE with its mark as SQL Server on Linux writes it: its header (as
// SQL Server 2019 on Linux writes it, "UTC adjustment" naming the zone of the stamps) at the
// start, the ready line two seconds later.
std::string start_log(time_t start, long offset, const std::string& adjustment, pid_t pid) {
  std::string text =
      line_in(start, offset,
              "Server      Microsoft SQL Server 2019 (RTM-CU15) (KB5008996) - 15.0.4198.2 (X64) ") +
      "\tJan 12 2022 22:30:08 \r\n\tCopyright (C) 2019 Microsoft Corporation\r\n"
      "\tDeveloper Edition (64-bit) on Linux (Ubuntu 20.04.3 LTS) <X64>\r\n" +
      line_in(start, offset, "Server      UTC adjustment: " + adjustment) +
      line_in(start, offset, "Server      (c) Microsoft Corporation.") +
      line_in(start, offset, "Server      All rights reserved.") +
      line_in(start, offset, "Server      Server process ID is " + std::to_string(pid) + ".") +
      line_in(start, offset,
              "Server      Logging SQL Server messages in file '/var/opt/mssql/log/errorlog'.") +
      line_in(start + 1, offset, "spid9s      Starting up database 'master'.") +
      line_in(start + 2, offset,
              "spid9s      SQL Server is now ready for client connections. This is an "
              "informational message; no user action is required.");
  std::string wide = "\xFF\xFE";
  for (char c : text) wide += std::string{c, '\0'};
  return wide;
}

// An instance whose SQL Server is the recorded server (logon "sa" with the given password),
// its process named by the service entry's pid file, and its error log one start's.
class RecordedServerInstance {
 public:
  explicit RecordedServerInstance(const std::string& server_password) {
    InstanceOptions options;
    options.server_id = tds_recorded::own_loopback_address();
    options.sqlserver_running = false;  // the recorded server stands for it
    instance_ = std::make_unique<Instance>(options);
    server_ = std::make_unique<tds_recorded::RecordedServer>(tds_recorded::ServerOptions{
        std::string(JMB_TDS_FIXTURES) + "/counters.tds", server_password, 300,
        {"--address", options.server_id}});
    if (!server_->ok()) return;
    Instance::WriteFile(instance_->root() + "/mssql/sqlservr.pid",
                        std::to_string(server_->pid()) + "\n");
    instance_->SetSetting("COLL_PORT", std::to_string(server_->port()));
    instance_->SetSetting("COLL_LOGON", "sa");
    instance_->SetSetting("JSV_ODBC_DRIVER", "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so");
    instance_->SetSetting("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
    std::string own = instance_->home() + "/" + options.server_id + "_jsv";
    Instance::WriteFile(own + "proc.ctl", kProcesses);
    Instance::WriteFile(own + "coll.ctl", kCursors);
  }
  bool ok() const { return server_->ok(); }
  std::string Errors() const { return server_->Errors(); }
  Instance& instance() { return *instance_; }
  std::string Messages() const { return read_text_file(instance_->message_file()); }
  // The log's stamps: the server's start as the collector figures it, moved by shift seconds,
  // in the zone offset seconds east of UTC that its header names.
  void WriteLog(long shift, long offset, const std::string& adjustment) {
    time_t start = static_cast<time_t>(win::process_start_time(server_->pid()) / 10000000);
    Instance::WriteFile(instance_->errorlog(),
                        start_log(start + shift, offset, adjustment, server_->pid()));
  }

 private:
  std::unique_ptr<Instance> instance_;
  std::unique_ptr<tds_recorded::RecordedServer> server_;
};

TEST(CollectorReadiness, ARunningServerIsNotHeldNotReadyByAClockOrAZone) {
  struct Case {
    const char* what;
    const char* zone;  // the collector's TZ
    long shift;        // of every stamp, against the server's start as figured
    long log_offset;   // the zone of the log's stamps, seconds east of UTC
    const char* adjustment;
    bool by_logon;     // ready by the logon, the log's look having said nothing
  } cases[] = {
      {"a log kept in UTC, read nine hours east of UTC", "JST-9", 0, 0, "0:00", false},
      {"a log of a zone west of UTC, read east of UTC", "JST-9", 0, -4 * 3600, "-4:00", false},
      {"the clock stepped ten minutes forward after the ready line", "UTC0", -600, 0, "0:00",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedServerInstance recorded(InstanceOptions{}.password);
    ASSERT_TRUE(recorded.ok()) << recorded.Errors();
    recorded.WriteLog(c.shift, c.log_offset, c.adjustment);
    Instance& instance = recorded.instance();
    auto collector = instance.StartConsole(Env{{"TZ", c.zone}});
    ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
        << recorded.Messages() << collector->Stderr();
    std::string log = recorded.Messages();
    EXPECT_TRUE(contains(log, "SQL Server is ready to accept client connection")) << log;
    EXPECT_FALSE(contains(log, "Not Ready")) << log;
    EXPECT_EQ(contains(log, "but it takes a logon"), c.by_logon) << log;
    collector->Signal(SIGINT);
    EXPECT_TRUE(collector->WaitExit(kEndBound)) << recorded.Messages();
  }
}

// A server that refuses the collector's logon is not taken for ready when its log says nothing
// of its readiness: the collector waits, and a stop ends the wait.
TEST(CollectorReadiness, AServerThatRefusesTheLogonIsNotReady) {
  RecordedServerInstance recorded("not-the-password");
  ASSERT_TRUE(recorded.ok()) << recorded.Errors();
  recorded.WriteLog(-600, 0, "0:00");
  Instance& instance = recorded.instance();
  auto collector = instance.StartConsole(Env{{"TZ", "UTC0"}});
  ASSERT_TRUE(collector->WaitForText(instance.message_file(),
                                     "SQL Server is Not Ready to accept connection", kStartBound))
      << recorded.Messages() << collector->Stderr();
  std::string log = recorded.Messages();
  EXPECT_TRUE(contains(log, "Login failed for user 'sa'")) << log;
  EXPECT_FALSE(contains(log, "SQL Server is ready to accept client connection")) << log;
  collector->Signal(SIGTERM);
  ASSERT_TRUE(collector->WaitExit(kEndBound)) << recorded.Messages();
  EXPECT_EQ(collector->exit_status(), 0);
  EXPECT_FALSE(contains(recorded.Messages(), "Start collecting."));
}

}  // namespace
