// The collector in the foreground, whole, on the instance fixture: the start-up up to
// "Start collecting.", the interrupt, and the start-up failures.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "instance_fixture.h"
#include "jmbchan.h"
#include "scratch.h"
#include "services.h"

namespace {

using namespace std::chrono_literals;
using coll_test::Instance;
using coll_test::InstanceOptions;
using coll_test::read_text_file;

using coll_test::contains;
using coll_test::kEndBound;
using coll_test::kStartBound;

// The state the instance's lock publishes (what the agent looks at), and its holder.
DWORD instance_lock_state(const Instance& instance, DWORD* holder = nullptr) {
  std::string prefix = exchange_prefix("JSV", instance.options().server_id.c_str());
  DWORD state = 0, pid = 0;
  win::read_service_pid_file(win::service_pid_path(collector_lock_name(prefix)), &state, &pid);
  if (holder != nullptr) *holder = pid;
  return state;
}

TEST(CollectorConsole, StartsCollectingAndQuitsOnInterrupt) {
  Instance instance;
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << read_text_file(instance.message_file()) << collector->Stderr();
  std::string log = read_text_file(instance.message_file());
  for (const char* line :
       {"Checking 'MSSQLSERVER' service status.", " 'MSSQLSERVER' service is running.....",
        "Checking connection level for service 'MSSQLSERVER'",
        "SQL Server is ready to accept client connection"}) {
    EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
  }
  EXPECT_EQ(instance_lock_state(instance), static_cast<DWORD>(SERVICE_RUNNING))
      << "a collector that collects says that it runs";

  collector->Signal(SIGINT);
  ASSERT_TRUE(collector->WaitExit(kEndBound));
  EXPECT_EQ(collector->exit_status(), 0);
  log = read_text_file(instance.message_file());
  EXPECT_TRUE(contains(log, "Received interupt (2). Quitting.")) << log;
  EXPECT_TRUE(contains(log, "Collector ended")) << log;
  EXPECT_FALSE(contains(log, "Exiting collector at")) << "a quit is no unexpected exit";
  // The stored password was clear: the collector encrypted it and wrote it nowhere.
  for (const std::string& text : {log, collector->Stdout(), collector->Stderr()})
    EXPECT_FALSE(contains(text, instance.options().password));
}

// The instance of a server on another host names a service entry of its own for its server:
// its collector waits for that one, whatever this machine's SQL Server does (down here).
// The exchange's waits that are not whole numbers of seconds are said once, as the collector
// starts (before its wait for SQL Server), each with the seconds taken instead.
TEST(CollectorConsole, WaitsItCannotTakeAreSaidOnceAsItStarts) {
  Instance instance;
  instance.SetSetting("WAIT_TIMEOUT", "ten minutes");
  instance.SetSetting("COLL_WAIT_TIMEOUT", "0");
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << read_text_file(instance.message_file()) << collector->Stderr();
  collector->Signal(SIGINT);
  ASSERT_TRUE(collector->WaitExit(kEndBound));
  std::string log = read_text_file(instance.message_file());
  EXPECT_EQ(jmb_test::count_of(log, "CML1533W"), 2) << log;
  const size_t server_check = log.find("Checking 'MSSQLSERVER' service status.");
  for (const char* said :
       {"WAIT_TIMEOUT \"ten minutes\" is not a whole number of seconds from 1 to 31536000: 45 "
        "seconds are taken",
        "COLL_WAIT_TIMEOUT \"0\" is not a whole number of seconds from 1 to 31536000: 5 seconds "
        "are taken"}) {
    EXPECT_EQ(jmb_test::count_of(log, said), 1) << said << "\n" << log;
    EXPECT_LT(log.find(said), server_check) << said << "\n" << log;
  }
}

TEST(CollectorConsole, WaitsForTheServerEntryItsInstanceNames) {
  Instance instance;
  instance.SetServiceValue("OTHERHOSTS", "PidFile", instance.root() + "/mssql/sqlservr.pid");
  instance.SetServiceValue("MSSQLSERVER", "PidFile", instance.root() + "/mssql/none.pid");
  instance.SetSetting("JSV_SERVER_SERVICE", "OTHERHOSTS");
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << read_text_file(instance.message_file()) << collector->Stderr();
  std::string log = read_text_file(instance.message_file());
  EXPECT_TRUE(contains(log, "Checking 'OTHERHOSTS' service status.")) << log;
  EXPECT_FALSE(contains(log, "MSSQLSERVER")) << log;
  collector->Signal(SIGINT);
  ASSERT_TRUE(collector->WaitExit(kEndBound));
  EXPECT_EQ(collector->exit_status(), 0);
}

// A second collector of the instance says who runs and ends, before it touches the running
// one's message file or exchange.
TEST(CollectorConsole, SecondCollectorOfTheInstanceIsRefused) {
  Instance instance;
  auto first = instance.StartConsole();
  ASSERT_TRUE(first->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << first->Stderr();
  auto second = instance.StartConsole();
  ASSERT_TRUE(second->WaitExit(kStartBound));
  EXPECT_EQ(second->exit_status(), 1);
  const std::string line =
      "another collector of this instance runs, pid " + std::to_string(first->pid());
  EXPECT_TRUE(contains(second->Stderr(), line)) << second->Stderr();
  std::string log = read_text_file(instance.message_file());
  EXPECT_TRUE(contains(log, "Start collecting.")) << "the first one's file is kept\n" << log;
  EXPECT_TRUE(contains(log, line)) << log;

  // The message file's name replaced by a link meanwhile (a second account that may write in
  // the logs directory): the next one refused writes through it to nothing.
  const std::string victim = instance.root() + "/victim.txt";
  { std::ofstream(victim) << "kept\n"; }
  std::filesystem::rename(instance.message_file(), instance.root() + "/moved.out");
  std::filesystem::create_symlink(victim, instance.message_file());
  auto third = instance.StartConsole();
  ASSERT_TRUE(third->WaitExit(kStartBound));
  EXPECT_EQ(third->exit_status(), 1);
  EXPECT_TRUE(contains(third->Stderr(), line)) << third->Stderr();
  EXPECT_EQ(read_text_file(victim), "kept\n");
  EXPECT_TRUE(std::filesystem::is_symlink(instance.message_file()));

  EXPECT_FALSE(first->WaitExit(0ms));
  first->Signal(SIGINT);
  ASSERT_TRUE(first->WaitExit(kEndBound));
  EXPECT_EQ(first->exit_status(), 0);
}

// A fault ends the collector at once (a page of a mapping that a full file system cannot
// give, say): the end is said in its message file and on standard error.
TEST(CollectorConsole, AFaultEndsItWithALineSayingWhy) {
  Instance instance;
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << collector->Stderr();
  collector->Signal(SIGBUS);
  ASSERT_TRUE(collector->WaitExit(kEndBound));
  const std::string line = "COL9998S Collector ended by signal 7 (SIGBUS)";
  EXPECT_TRUE(contains(read_text_file(instance.message_file()), line))
      << read_text_file(instance.message_file());
  EXPECT_TRUE(contains(collector->Stderr(), line)) << collector->Stderr();
}

TEST(CollectorConsole, WithoutSignalHandlersAnInterruptEndsItUnannounced) {
  Instance instance;
  auto collector = instance.StartConsole({{"COLL_NOSIGNALS", "4"}});
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << collector->Stderr();
  collector->Signal(SIGINT);
  ASSERT_TRUE(collector->WaitExit(kEndBound));
  EXPECT_EQ(collector->term_signal(), SIGINT);
  std::string log = read_text_file(instance.message_file());
  EXPECT_FALSE(contains(log, "Received interupt"));
  EXPECT_FALSE(contains(log, "Collector ended"));
}

TEST(CollectorConsole, WithoutTheEnvironmentFileItExitsWithOne) {
  InstanceOptions options;
  options.jsvenv = false;
  Instance instance(options);
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitExit(kStartBound));
  EXPECT_EQ(collector->exit_status(), 1);
  std::string log = read_text_file(instance.message_file());
  EXPECT_TRUE(contains(log, "Unable to open jsvenv file exiting .....")) << log;
  EXPECT_TRUE(contains(log, "Exiting collector at")) << log;
  EXPECT_FALSE(contains(log, "Collector ended")) << "no stop routine before the control files";
}

TEST(CollectorConsole, MissingServerIdStopsWithTheOperatorMessage) {
  Instance instance;
  instance.RemoveSetting("COLL_SERVERID");
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitExit(kStartBound));
  EXPECT_EQ(collector->exit_status(), 1);
  // Without a server id the message file's name has none either.
  std::string log =
      read_text_file(instance.out_dir() + "/" + instance.options().host + "_SV_col.out");
  EXPECT_TRUE(contains(log, "Missing required environment variables.")) << log;
  EXPECT_TRUE(contains(log, "Collector ended")) << log;
  EXPECT_TRUE(contains(collector->Stderr(),
                       "QDR Collector: Not all keys are set properly in NT registry. Service "
                       "Stopped.\n"))
      << collector->Stderr();
}

// Asked for its usage, the collector prints one line and ends with 0, starting nothing: no
// message file, no exchange object.
TEST(CollectorConsole, HelpPrintsTheUsageAndStartsNothing) {
  Instance instance;
  for (const char* word : {"--help", "-h"}) {
    auto collector = instance.Start({word});
    ASSERT_TRUE(collector->WaitExit(kStartBound)) << word;
    EXPECT_EQ(collector->exit_status(), 0) << word;
    EXPECT_EQ(collector->Stdout(),
              "usage: jsvcoll -console -hkey 'JSV\\610\\INSTANCE' [-OPTION VALUE ...] (in the "
              "foreground), or jsvcoll -hkey 'JSV\\610\\INSTANCE' (as the service JSVCOLL<n>); "
              "see docs/collector.md\n")
        << word;
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(instance.root()))
    EXPECT_FALSE(e.path().string().ends_with(".out")) << e.path();
  std::string prefix = exchange_prefix("JSV", instance.options().server_id.c_str());
  EXPECT_FALSE(std::filesystem::exists(win::object_path(exchange_lock_name(prefix))));
}

// From its start the collector uses the exchange, also while it waits for SQL Server: the
// owner record names it, so that the agent tells a collector that is starting from one that is
// gone. Its lock says that it is starting: the agent answers at once while it waits, instead
// of leaving every sample to wait out its time for a collector that answers nothing.
TEST(CollectorConsole, WhileItWaitsForSqlServerItUsesTheExchange) {
  InstanceOptions options;
  options.sqlserver_running = false;
  Instance instance(options);
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitForText(instance.message_file(),
                                     "Checking 'MSSQLSERVER' service status.", kStartBound))
      << collector->Stderr();
  std::string prefix = exchange_prefix("JSV", options.server_id.c_str());
  ExchangeOwner owner;
  EXPECT_TRUE(read_exchange_owner(prefix, &owner));
  EXPECT_EQ(owner.pids, std::vector<pid_t>{collector->pid()});
  // The lock the agent looks at, held by the collector itself, starting.
  DWORD holder = 0;
  EXPECT_EQ(instance_lock_state(instance, &holder), static_cast<DWORD>(SERVICE_START_PENDING));
  EXPECT_EQ(holder, static_cast<DWORD>(collector->pid()));
  EXPECT_FALSE(contains(read_text_file(instance.message_file()), "Start collecting."));
  collector->Signal(SIGKILL);
  ASSERT_TRUE(collector->WaitExit(kEndBound));
  win::remove_group(exchange_lock_name(prefix), exchange_object_names(prefix), true);
}

// A stop (SIGTERM, or Ctrl-C) while the collector waits for SQL Server, for its service or for
// the server to take connections, ends it as a stop while it collects does: said, "Collector
// ended", the exchange's objects removed with it and exit status 0 (not the signal's default
// action, which leaves the objects for the next start).
TEST(CollectorConsole, AStopWhileItWaitsForSqlServerEndsItInOrder) {
  struct Case {
    const char* what;
    bool sqlserver_running;
    int sig;
    const char* reached;  // the message file says so once the collector waits there
  } cases[] = {
      {"for the service, SIGTERM", false, SIGTERM, "Checking 'MSSQLSERVER' service status."},
      {"for the server to take connections, SIGTERM", true, SIGTERM,
       "SQL Server is Not Ready to accept connection"},
      {"for the service, Ctrl-C", false, SIGINT, "Checking 'MSSQLSERVER' service status."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstanceOptions options;
    options.sqlserver_running = c.sqlserver_running;
    options.server_ready = false;
    Instance instance(options);
    auto collector = instance.StartConsole();
    ASSERT_TRUE(collector->WaitForText(instance.message_file(), c.reached, kStartBound))
        << collector->Stderr();
    std::string prefix = exchange_prefix("JSV", options.server_id.c_str());
    ASSERT_TRUE(std::filesystem::exists(win::object_path(exchange_lock_name(prefix))));
    collector->Signal(c.sig);
    ASSERT_TRUE(collector->WaitExit(kEndBound)) << read_text_file(instance.message_file());
    EXPECT_EQ(collector->term_signal(), 0);
    EXPECT_EQ(collector->exit_status(), 0);
    std::string log = read_text_file(instance.message_file());
    EXPECT_TRUE(contains(log, "Received interupt (" + std::to_string(c.sig) + "). Quitting."))
        << log;
    EXPECT_TRUE(contains(log, "Collector ended")) << log;
    EXPECT_FALSE(contains(log, "Start collecting.")) << log;
    EXPECT_FALSE(std::filesystem::exists(win::object_path(exchange_lock_name(prefix))))
        << "the exchange's objects are left";
  }
}


// A stop in the first moments of the start, as the collector joins the exchange, ends it as a
// later stop does: the stop is taken once the exchange is made, never by the signal's default
// action that left the exchange's objects until the next start.
TEST(CollectorConsole, AStopAsItJoinsTheExchangeEndsItInOrder) {
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    InstanceOptions options;
    options.sqlserver_running = false;
    options.server_ready = false;
    Instance instance(options);
    std::string prefix = exchange_prefix("JSV", options.server_id.c_str());
    auto collector = instance.StartConsole();
    const std::string lock = win::object_path(exchange_lock_name(prefix));
    auto until = std::chrono::steady_clock::now() + kStartBound;
    while (!std::filesystem::exists(lock) && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ASSERT_TRUE(std::filesystem::exists(lock)) << collector->Stderr();
    collector->Signal(SIGTERM);
    ASSERT_TRUE(collector->WaitExit(kEndBound)) << read_text_file(instance.message_file());
    EXPECT_EQ(collector->term_signal(), 0);
    EXPECT_EQ(collector->exit_status(), 0);
    EXPECT_TRUE(contains(read_text_file(instance.message_file()), "Collector ended"));
    EXPECT_FALSE(std::filesystem::exists(lock)) << "the exchange's objects are left";
  }
}

}  // namespace
