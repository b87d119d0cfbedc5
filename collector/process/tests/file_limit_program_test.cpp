// The collector whole under a file-size limit (`ulimit -f`, a unit's LimitFSIZE) that its next
// history record passes: the write fails as a full disk does, the torn record is taken back,
// the rows stay for the next turn and the collector runs on; the limit never ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "instance_fixture.h"
#include "odbc_env.h"
#include "scratch.h"

namespace {

using namespace std::chrono_literals;
using coll_test::Instance;
using coll_test::InstanceOptions;
using coll_test::read_text_file;

const char kProcesses[] =
    "process collector;\ntype local;\ninterval 60;\nsleep 1;\n"
    "process historian;\ntype local;\ninterval 1;\nend;\n";
const char kCursors[] =
    "cursor LIMITED;\nINSERT INTO limited (C) VALUES (:C^10);\n"
    "insert_select SELECT 'abcdefghij' AS C;\nhistory;\nend;\n";

TEST(CollectorFileSizeLimit, AHistoryWritePastTheLimitFailsAndTheCollectorRunsOn) {
  odbc_test::use_private_drivers();
  InstanceOptions options;
  options.server_id = jmb_test::unique_id("FSZ");
  Instance instance(options);
  std::string own = instance.home() + "/" + options.server_id + "_jsv";
  Instance::WriteFile(own + "proc.ctl", kProcesses);
  Instance::WriteFile(own + "coll.ctl", kCursors);
  // A little short of the limit: the first bytes of the next record fit, the rest do not.
  constexpr rlim_t kLimit = 1 << 20;
  const std::string history = instance.home() + "/LIMITED.HST";
  const std::string before(kLimit - 5, 'x');
  Instance::WriteFile(history, before);

  // The limit is the collector's from its start; this process keeps it only that long.
  struct rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit capped = saved;
  capped.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
  auto collector = instance.StartConsole({{"ODBCSYSINI", std::getenv("ODBCSYSINI")},
                                          {"JSV_ODBC_DRIVER", "SQLite3"},
                                          {"JSV_ODBC_EXTRA", "Database=" + instance.root() +
                                                                 "/limited.db"}});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

  const std::string failed = "History of cursor LIMITED not written to " + history +
                             ": File too large; its rows are kept for the next turn";
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), failed, coll_test::kStartBound))
      << read_text_file(instance.message_file()) << collector->Stderr()
      << "ended by signal " << collector->term_signal();
  EXPECT_FALSE(collector->WaitExit(2s)) << "ended by signal " << collector->term_signal();
  EXPECT_TRUE(read_text_file(history) == before) << "the torn record was not taken back";
  collector->Signal(SIGTERM);
  ASSERT_TRUE(collector->WaitExit(coll_test::kEndBound));
  EXPECT_EQ(collector->exit_status(), 0);
}

}  // namespace
