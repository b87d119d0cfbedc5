// The restart of a service collector, whole, without a service manager: a decode drops the
// connection, the collector starts the shipped restart script and ends, and the script starts
// the collector again once the old one has ended, its output going where the old one's went; a
// collector that a restart started and that finds its predecessor still running waits for it
// instead of ending.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "instance_fixture.h"
#include "jmbsvc.h"
#include "odbc_env.h"
#include "scratch.h"
#include "services.h"

namespace {

using namespace std::chrono_literals;
using coll_test::contains;
using coll_test::Instance;
using coll_test::InstanceOptions;
using coll_test::read_text_file;

const char kProcesses[] =
    "process collector;\ntype local;\ninterval 60;\nsleep 1;\n"
    "process evx;\ntype local;\ninterval 1;\nend;\n";
// Asked once, the cursor's decode has the connection dropped: the collector restarts.
const char kCursors[] =
    "cursor RESETDB;\nINSERT INTO flag (C) VALUES (:C^1);\ninsert_select SELECT 'x' AS C;\n"
    "decode C = 'x' , 'release resetdb';\ndemand;\nend;\n";

// Whether the process lives (a zombie does not).
bool lives(pid_t pid) {
  std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(") ");
  return close != std::string::npos && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// The service's running pid once it is another than `other` and its message file says that
// process collects; 0 when none does within the bound.
DWORD next_running_collector(const Instance& instance, DWORD other) {
  auto deadline = std::chrono::steady_clock::now() + coll_test::kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    DWORD pid = check_service_status("JSVCOLL1");
    std::string log = read_text_file(instance.message_file());
    if (pid != 0 && pid != other && contains(log, "process " + std::to_string(pid) + ",") &&
        contains(log, "Start collecting."))
      return pid;
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}

int occurrences(const std::string& whole, const std::string& text) {
  int n = 0;
  for (size_t at = whole.find(text); at != std::string::npos; at = whole.find(text, at + 1)) ++n;
  return n;
}

// Ends a collector that is not this test's child.
void stop_foreign(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + coll_test::kEndBound;
  while (lives(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  if (lives(pid)) kill(pid, SIGKILL);
}

// Whatever collector the service runs when the test ends, the restart's among them, is ended.
struct ServiceCleanup {
  ~ServiceCleanup() { stop_foreign(static_cast<pid_t>(check_service_status("JSVCOLL1"))); }
};

TEST(CollectorServiceRestart, RestartScriptStartsOneCollectorOnceTheOldOneHasEnded) {
  odbc_test::use_private_drivers();
  InstanceOptions options;
  options.server_id = jmb_test::unique_id("RSV");
  Instance instance(options);
  ServiceCleanup cleanup;
  instance.SetSetting("COLL_SERVICENUMBER", "1");
  instance.AddService("JSVCOLL1");
  std::string own = instance.home() + "/" + options.server_id + "_jsv";
  Instance::WriteFile(own + "proc.ctl", kProcesses);
  Instance::WriteFile(own + "coll.ctl", kCursors);
  namespace fs = std::filesystem;
  std::string script = instance.ctl_dir() + "/jsvresat.cmd";
  fs::copy_file(std::string(COLL_DEFAULT_CTL_DIR) + "/jsvresat.cmd", script);
  fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);
  const coll_test::Env env = {{"ODBCSYSINI", std::getenv("ODBCSYSINI")},
                              {"JSV_ODBC_DRIVER", "SQLite3"},
                              {"JSV_ODBC_EXTRA", "Database=" + instance.root() + "/flag.db"}};

  auto first = instance.Start({"-hkey", instance.key_path()}, env);
  ASSERT_TRUE(first->WaitForText(instance.message_file(), "Start collecting.",
                                 coll_test::kStartBound))
      << read_text_file(instance.message_file()) << first->Stderr();
  // The script starts the collector from the instance's bin directory.
  fs::create_symlink(fs::read_symlink("/proc/" + std::to_string(first->pid()) + "/exe"),
                     instance.bin_dir() + "/jsvcoll");

  {
    coll_test::AgentSide agent(options.server_id, 60);
    ASSERT_NE(agent.anchor(), nullptr);
    ASSERT_NE(agent.Get("RESETDB"), nullptr)
        << agent.Error() << read_text_file(instance.message_file());
  }

  // The old collector ends by itself; its successor runs on, the only one.
  ASSERT_TRUE(first->WaitExit(coll_test::kStartBound)) << read_text_file(instance.message_file());
  EXPECT_EQ(first->exit_status(), 0);
  DWORD second = next_running_collector(instance, static_cast<DWORD>(first->pid()));
  ASSERT_NE(second, 0u) << read_text_file(instance.message_file());
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(lives(static_cast<pid_t>(second)));
  EXPECT_EQ(check_service_status("JSVCOLL1"), second);
  EXPECT_FALSE(contains(read_text_file(instance.message_file()), "another collector"))
      << read_text_file(instance.message_file());

  // A collector that a restart of the second started while the second still runs waits for
  // it, and runs once it has ended.
  coll_test::Env successor_env = env;
  successor_env.emplace_back("COLL_RESTARTED_FROM", std::to_string(second));
  auto third = instance.Start({"-hkey", instance.key_path()}, successor_env);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(third->WaitExit(0ms)) << third->Stderr();
  stop_foreign(static_cast<pid_t>(second));
  EXPECT_EQ(next_running_collector(instance, second), static_cast<DWORD>(third->pid()))
      << read_text_file(instance.message_file()) << third->Stderr();
  // The second wrote where the first was started to write: its operator stop's lines follow
  // the first one's end on the first one's standard error.
  std::string first_err = first->Stderr();
  EXPECT_TRUE(contains(first_err, "Quit request received")) << first_err;
  EXPECT_EQ(occurrences(first_err, "Collector ended"), 2) << first_err;
  third->Signal(SIGTERM);
  ASSERT_TRUE(third->WaitExit(coll_test::kEndBound));
  EXPECT_EQ(third->exit_status(), 0);
}

}  // namespace
