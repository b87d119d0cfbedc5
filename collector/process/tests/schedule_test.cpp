// Passes of the schedule loop on hand-built processes, with its clock, its sleep and the
// request handler of "evx" replaced: which process runs, what the pass sleeps, the connection
// after an answered request, the history files, the "nevx" dump and the quit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "coll_rows.h"
#include "coll_schedule.h"
#include "coll_serve.h"
#include "coll_time.h"
#include "jmbcoll.h"
#include "distrib.h"
#include "jmbjsv.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "planted.h"
#include "rows_support.h"
#include "scratch.h"
#include "unit_support.h"

namespace {

using coll_test::hand_cursor;
using coll_test::hand_row;

// 2026-12-14 10:00:00 in day-number seconds.
const int64_t kStart = timestamp_to_seconds("20261214100000");
constexpr int32_t kForever = 2'000'000'000;

int64_t g_now = 0;
std::vector<int> g_sleeps;
std::vector<int64_t> g_evx_calls;
// What the request handler does when called: its result, and the seconds its wait takes.
std::function<int()> g_evx;

std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

int64_t fake_clock() { return g_now; }
void fake_sleep(int seconds) {
  g_sleeps.push_back(seconds);
  g_now += seconds;
}
int fake_evx() {
  g_evx_calls.push_back(g_now);
  return g_evx ? g_evx() : 100;
}

distrib* add_process(const std::string& name, int32_t interval) {
  auto* p = static_cast<distrib*>(MEM_ALLOC(sizeof(distrib)));
  std::memset(static_cast<void*>(p), 0, sizeof(distrib));
  std::snprintf(p->distrib_name, sizeof p->distrib_name, "%s", name.c_str());
  p->interval = interval;
  p->state = 1;
  p->classes[0] = 1;
  p->window_start = 0;
  p->window_end = kForever;
  distrib** tail = &distrib_anchor;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = p;
  if (name == "collector") collector_process = p;
  return p;
}

curs* history_cursor(const std::string& name) {
  curs* c = hand_cursor(name, {{"A", 1, 3}, {"B", 1, 2}});
  c->window_end = kForever;
  c->history = 1;
  return c;
}

class ScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = env_vars.home;
    console_mode = 1;
    g_now = kStart;
    g_sleeps.clear();
    g_evx_calls.clear();
    g_evx = nullptr;
    coll_detail::set_schedule_clock(fake_clock);
    coll_detail::set_sleep_seam(fake_sleep);
    coll_detail::set_do_evx_seam(fake_evx);
    coll_detail::set_stop_throws(true);
    coll_detail::reset_stop();
    sleep_setting = 10;
    quit_requested = 0;
    conn_state = 1;
    db_connected = 0;
    home_ = jmb_test::scratch_dir() + "/schedule";
    std::string command = "rm -rf '" + home_ + "' && mkdir -p '" + home_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    SetHome(home_);
  }
  // The settings guard frees the home text the test leaves in the block.
  static void SetHome(const std::string& path) {
    if (env_vars.home != saved_home_) mem_free(const_cast<char*>(env_vars.home), __FILE__, __LINE__, "home");
    env_vars.home = str_dup(path.c_str());
  }
  void TearDown() override {
    free_processes();
    coll_detail::set_schedule_clock(nullptr);
    coll_detail::set_sleep_seam(nullptr);
    coll_detail::set_do_evx_seam(nullptr);
    coll_detail::set_request_wait_seam(nullptr);
    coll_detail::set_stop_throws(false);
    coll_detail::reset_stop();
    quit_requested = 0;
    conn_state = 1;
    db_connected = 0;
    console_mode = 0;
  }
  // One pass; true when it ended in the stop.
  static bool Pass() {
    try {
      coll_detail::schedule_pass();
    } catch (const coll_detail::StopThrown&) {
      return true;
    }
    return false;
  }

  coll_test::SettingsGuard settings_;
  coll_test::CursorListGuard cursors_;
  std::string home_;
  static inline const char* saved_home_ = nullptr;
};

TEST_F(ScheduleTest, CollectorEveryMinuteAndEvxAnswersUntilItIsDue) {
  distrib* collector = add_process("collector", 60);
  distrib* evx = add_process("evx", 1);
  g_evx = [] {
    g_now += 5;  // the exchange's wait for a request
    return 100;
  };
  ASSERT_FALSE(Pass());
  EXPECT_EQ(collector->next_time, kStart + 60);
  EXPECT_STREQ(collector->last_status, "GOOD");
  EXPECT_STREQ(collection_time, "20261214100000");
  // evx waited in turns of its request wait and the sleep, never past the collector's time.
  ASSERT_FALSE(g_evx_calls.empty());
  EXPECT_EQ(g_evx_calls.front(), kStart);
  EXPECT_EQ(g_now, kStart + 60);
  for (int s : g_sleeps) EXPECT_LE(s, 10);
  EXPECT_STREQ(evx->last_status, "GOOD");
  size_t calls = g_evx_calls.size();

  ASSERT_FALSE(Pass());
  EXPECT_EQ(collector->next_time, kStart + 120) << "the collector ran again a minute later";
  EXPECT_STREQ(collection_time, "20261214100100");
  EXPECT_GT(g_evx_calls.size(), calls);
}

TEST_F(ScheduleTest, SleepIsTheTimeToTheNextProcessCappedBySleepSetting) {
  struct Case {
    const char* name;
    int32_t collector_due_in;  // seconds from the pass's start
    bool due_worker;           // a process of interval 0, due again at once
    std::vector<int> sleeps;
  };
  const Case cases[] = {
      {"NextDueInThreeSleepsThree", 3, false, {3}},
      {"NextDueLaterSleepsTheSetting", 45, false, {10}},
      {"OneDueDoesNotSleep", 3, true, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    free_processes();
    g_sleeps.clear();
    g_now = kStart;
    distrib* collector = add_process("collector", 60);
    collector->next_time = static_cast<int32_t>(kStart + k.collector_due_in);
    if (k.due_worker) add_process("worker", 0);
    ASSERT_FALSE(Pass());
    EXPECT_EQ(g_sleeps, k.sleeps);
  }
}

// The message file as it was on disk when the pass went to sleep.
std::string g_file_at_sleep;

TEST_F(ScheduleTest, LinesWrittenBeforeTheSleepAreInTheFileWhileItSleeps) {
  add_process("collector", 60)->next_time = static_cast<int32_t>(kStart + 30);
  coll_test::LogMark mark;
  write_log('I', "tst0001", "A row an evaluator logged\n");
  g_file_at_sleep.clear();
  coll_detail::set_sleep_seam([](int seconds) {
    g_file_at_sleep = read_file(output_file_path());
    fake_sleep(seconds);
  });
  ASSERT_FALSE(Pass());
  EXPECT_EQ(g_sleeps, std::vector<int>{10});
  EXPECT_NE(g_file_at_sleep.find("TST0001I"), std::string::npos) << mark.Text();
}

TEST_F(ScheduleTest, HeldAndOutsideWindowProcessesAreNotRunAndDoNotMakeThePassSpin) {
  distrib* collector = add_process("collector", 60);
  collector->next_time = static_cast<int32_t>(kStart + 30);
  distrib* held = add_process("historian", 300);
  held->hold = 'Y';
  held->next_time = static_cast<int32_t>(kStart - 100);
  distrib* outside = add_process("nevx", 60);
  outside->next_time = static_cast<int32_t>(kStart - 100);
  outside->window_start = static_cast<int32_t>(kStart + 5);
  outside->window_end = static_cast<int32_t>(kStart + 50);
  for (int pass = 0; pass < 3; ++pass) ASSERT_FALSE(Pass());
  EXPECT_EQ(held->next_time, kStart - 100);
  EXPECT_STREQ(held->last_status, "") << "a held process never runs";
  // The first pass sleeps until the window opens; the process runs in the next pass.
  ASSERT_GE(g_sleeps.size(), 1u);
  EXPECT_EQ(g_sleeps[0], 5);
  for (int s : g_sleeps) EXPECT_GT(s, 0) << "no pass sleeps 0 for a process that cannot run";
  EXPECT_STREQ(outside->last_status, "GOOD");
}

TEST_F(ScheduleTest, AnsweredRequestClosesTheConnectionUnlessTheCollectorIsContinuous) {
  for (char continuous : {'N', 'Y'}) {
    SCOPED_TRACE(continuous);
    free_processes();
    g_now = kStart;
    distrib* collector = add_process("collector", 60);
    collector->continuous = continuous;
    collector->next_time = static_cast<int32_t>(kStart + 60);
    add_process("evx", 1);
    conn_state = 0;
    db_connected = 1;
    g_evx = [] { return 0; };
    ASSERT_FALSE(Pass());
    EXPECT_TRUE(coll_detail::pass_served_request());
    EXPECT_EQ(g_evx_calls.size() > 0, true);
    EXPECT_EQ(db_connected, continuous == 'Y' ? 1 : 0);
    g_evx_calls.clear();
  }
}

// The waits of a pass for the agent's next request (replacing the sleep where an "evx" process
// answers requests): the seconds each was given, and a request that came after `after` seconds
// of it (-1: none came, the wait runs its time).
std::vector<int> g_request_waits;
int g_request_after = -1;
bool fake_request_wait(int seconds) {
  g_request_waits.push_back(seconds);
  if (g_request_after < 0 || g_request_after > seconds) {
    g_now += seconds;
    return false;
  }
  g_now += g_request_after;
  return true;
}

// A request that comes while the pass sleeps after an answered request ends the sleep, and
// the next pass answers it at once; the collector's interval run keeps its time. A request
// that comes during the request loop's wait is taken at once too.
TEST_F(ScheduleTest, ARequestEndsTheSleepAndIsAnsweredAtOnce) {
  coll_detail::set_request_wait_seam(fake_request_wait);
  g_request_waits.clear();
  distrib* collector = add_process("collector", 600);
  collector->next_time = static_cast<int32_t>(kStart + 600);
  distrib* evx = add_process("evx", 300);
  sleep_setting = 300;
  g_evx = [] { return 0; };
  g_request_after = 2;
  ASSERT_FALSE(Pass());
  EXPECT_EQ(g_sleeps, std::vector<int>{}) << "the sleep is a wait for a request";
  EXPECT_EQ(g_request_waits, std::vector<int>{300});
  EXPECT_EQ(evx->next_time, kStart + 2) << "the request made evx due";
  ASSERT_FALSE(Pass());
  EXPECT_EQ(g_evx_calls, (std::vector<int64_t>{kStart, kStart + 2}));
  EXPECT_EQ(collector->next_time, kStart + 600);

  // In the request loop: no request within the exchange's wait, then one 4 s into the
  // loop's wait.
  g_evx_calls.clear();
  g_request_waits.clear();
  evx->next_time = static_cast<int32_t>(g_now);
  static int calls;
  calls = 0;
  g_evx = [] {
    g_now += 5;
    return ++calls == 1 ? 100 : 0;
  };
  g_request_after = 4;
  ASSERT_FALSE(Pass());
  ASSERT_EQ(g_evx_calls.size(), 2u);
  EXPECT_EQ(g_evx_calls[1], g_evx_calls[0] + 5 + 4);
  EXPECT_EQ(g_request_waits.front(), 300);
  EXPECT_EQ(collector->next_time, kStart + 600);
}

// Only an "evx" process that could answer now makes the sleep a wait for a request: held, or
// outside its window, its requests wait for it as before.
TEST_F(ScheduleTest, AnEvxThatCannotAnswerLeavesThePlainSleep) {
  coll_detail::set_request_wait_seam(fake_request_wait);
  g_request_after = 0;
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "outside its window");
    free_processes();
    g_sleeps.clear();
    g_request_waits.clear();
    g_now = kStart;
    add_process("collector", 60)->next_time = static_cast<int32_t>(kStart + 30);
    distrib* evx = add_process("evx", 1);
    if (held) {
      evx->hold = 'Y';
    } else {
      evx->window_start = static_cast<int32_t>(kStart + 100);
      evx->window_end = static_cast<int32_t>(kStart + 200);
    }
    ASSERT_FALSE(Pass());
    EXPECT_EQ(g_sleeps, std::vector<int>{10});
    EXPECT_EQ(g_request_waits, std::vector<int>{});
  }
}

// A lost link (SQLSTATE 08S01: the server went, or failed over) restarts the collector at the
// next pass, and that pass comes at once: the request loop ends at the request that met it and
// the pass does not sleep. Answering on until the collector is due (a minute with the shipped
// process file) would only fail against the server that is gone.
TEST_F(ScheduleTest, ALostLinkEndsThePassAtOnceForTheRestart) {
  add_process("collector", 60)->next_time = static_cast<int32_t>(kStart + 60);
  distrib* evx = add_process("evx", 1);
  g_evx = [] {
    g_now += 1;
    conn_state = 2;
    return -1;
  };
  ASSERT_FALSE(Pass());
  EXPECT_EQ(g_evx_calls, std::vector<int64_t>{kStart});
  EXPECT_EQ(g_sleeps, std::vector<int>{});
  EXPECT_EQ(g_now, kStart + 1);
  EXPECT_STREQ(evx->last_status, "FAIL");
  EXPECT_EQ(conn_state, 2) << "left for the next pass, which restarts the collector";
}

TEST_F(ScheduleTest, FailedRequestMarksEvxFailed) {
  distrib* collector = add_process("collector", 60);
  collector->next_time = static_cast<int32_t>(kStart + 60);
  distrib* evx = add_process("evx", 1);
  g_evx = [] { return -1; };
  ASSERT_FALSE(Pass());
  EXPECT_STREQ(evx->last_status, "FAIL");
}

TEST_F(ScheduleTest, HistorianAppendsALinePerCurrentRowEveryTurn) {
  add_process("collector", 60)->next_time = static_cast<int32_t>(kStart + 600);
  distrib* historian = add_process("historian", 300);
  curs* c = history_cursor("HISTC");
  hand_row(c, {"abc", "12"});
  hand_row(c, {"de", "3"});
  c->history_pending = 1;
  curs* quiet = history_cursor("QUIET");
  hand_row(quiet, {"x", "y"});
  quiet->history_pending = 0;  // no new rows since its last history: nothing written

  ASSERT_FALSE(Pass());
  g_now = kStart + 300;
  c->history_pending = 1;
  ASSERT_FALSE(Pass());
  EXPECT_STREQ(historian->last_status, "GOOD");
  std::string expected =
      "20261214100000abc12\n20261214100000de 3 \n20261214100500abc12\n20261214100500de 3 \n";
  EXPECT_EQ(read_file(home_ + "/HISTC.HST"), expected);
  EXPECT_EQ(read_file(home_ + "/QUIET.HST"), "");
}

TEST_F(ScheduleTest, HistoryOfACursorWithoutLengthIsAWarningAndUnopenableFileAFailure) {
  add_process("collector", 60)->next_time = static_cast<int32_t>(kStart + 600);
  distrib* historian = add_process("historian", 300);
  curs* empty = hand_cursor("NOLEN", {});
  empty->window_end = kForever;
  empty->history = empty->history_pending = 1;
  coll_test::LogMark log;
  ASSERT_FALSE(Pass());
  EXPECT_NE(log.Text().find("Cursor (NOLEN) needs history but has no length"),
            std::string::npos)
      << log.Text();
  EXPECT_STREQ(historian->last_status, "GOOD");

  SetHome("/nonexistent/dir");
  historian->next_time = static_cast<int32_t>(g_now);
  empty->history_pending = 1;
  ASSERT_FALSE(Pass());
  EXPECT_NE(log.Text().find("Can't open /nonexistent/dir/NOLEN.HST"), std::string::npos)
      << log.Text();
  EXPECT_STREQ(historian->last_status, "FAIL");
}

// A history file on a full disk: the turn fails with a line that names the file and the error,
// and the rows stay pending until a later turn writes them.
TEST_F(ScheduleTest, HistoryOnAFullDiskStaysPendingAndFailsTheTurn) {
  add_process("collector", 60)->next_time = static_cast<int32_t>(kStart + 600);
  distrib* historian = add_process("historian", 300);
  curs* c = history_cursor("FULL");
  hand_row(c, {"abc", "12"});
  c->history_pending = 1;
  const std::string path = home_ + "/FULL.HST";
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  coll_test::LogMark log;
  ASSERT_FALSE(Pass());
  EXPECT_STREQ(historian->last_status, "FAIL");
  EXPECT_EQ(c->history_pending, 1);
  EXPECT_NE(log.Text().find("CHI1645E"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("not written to " + path + ": No space left on device"),
            std::string::npos)
      << log.Text();

  ASSERT_EQ(unlink(path.c_str()), 0);
  g_now = kStart + 300;
  ASSERT_FALSE(Pass());
  EXPECT_STREQ(historian->last_status, "GOOD");
  EXPECT_EQ(c->history_pending, 0);
  EXPECT_EQ(read_file(path), "20261214100500abc12\n");
}

// The history files stand in the instance's home: a link, a FIFO or a second name of another
// file at a history file's name is refused like a file that cannot be opened (the rows stay
// pending), never written through or waited on.
TEST_F(ScheduleTest, AHistoryFileNamePlantedInTheHomeIsRefusedNotWrittenThrough) {
  add_process("collector", 60)->next_time = static_cast<int32_t>(kStart + 600);
  distrib* historian = add_process("historian", 300);
  curs* c = history_cursor("PLANT");
  hand_row(c, {"abc", "12"});
  const std::string path = home_ + "/PLANT.HST";
  for (const auto& kind : jmb_test::kPlantedKinds) {
    SCOPED_TRACE(kind.what);
    jmb_test::PlantedName planted(path, kind.kind);
    historian->next_time = static_cast<int32_t>(g_now);
    c->history_pending = 1;
    coll_test::LogMark log;
    ASSERT_FALSE(Pass());
    EXPECT_STREQ(historian->last_status, "FAIL");
    EXPECT_EQ(c->history_pending, 1);
    EXPECT_NE(log.Text().find("Can't open " + path), std::string::npos) << log.Text();
    planted.ExpectOutsideKept();
    EXPECT_TRUE(planted.StillPlanted());
  }
}

// One history file that cannot be opened fails the turn and stays pending, but the cursors
// after it still get their records: a bad file never holds the others back.
TEST_F(ScheduleTest, AnUnopenableHistoryFileHoldsBackOnlyItsOwnCursor) {
  add_process("collector", 60)->next_time = static_cast<int32_t>(kStart + 600);
  distrib* historian = add_process("historian", 300);
  curs* bad = history_cursor("BAD");
  curs* second = history_cursor("SECOND");
  curs* third = history_cursor("THIRD");
  for (curs* c : {bad, second, third}) {
    hand_row(c, {"abc", "12"});
    c->history_pending = 1;
  }
  ASSERT_EQ(mkdir((home_ + "/BAD.HST").c_str(), 0700), 0);
  coll_test::LogMark log;
  ASSERT_FALSE(Pass());
  EXPECT_STREQ(historian->last_status, "FAIL");
  EXPECT_EQ(bad->history_pending, 1);
  EXPECT_EQ(second->history_pending, 0);
  EXPECT_EQ(third->history_pending, 0);
  EXPECT_EQ(read_file(home_ + "/SECOND.HST"), "20261214100000abc12\n");
  EXPECT_EQ(read_file(home_ + "/THIRD.HST"), "20261214100000abc12\n");
  EXPECT_NE(log.Text().find("Can't open " + home_ + "/BAD.HST"), std::string::npos) << log.Text();

  // Once the file can be opened, the next turn writes the rows it held back, and only those.
  ASSERT_EQ(rmdir((home_ + "/BAD.HST").c_str()), 0);
  g_now = kStart + 300;
  ASSERT_FALSE(Pass());
  EXPECT_STREQ(historian->last_status, "GOOD");
  EXPECT_EQ(read_file(home_ + "/BAD.HST"), "20261214100500abc12\n");
  EXPECT_EQ(read_file(home_ + "/SECOND.HST"), "20261214100000abc12\n");
}

// The history file that the write seams change, and the calls of a seam so far.
std::string g_rotated_path;
int g_seam_calls = 0;

// The first write takes half of the records, as a write that meets a full disk does, and the
// next one fails; in between, the file is moved away and a new one made under its name, as a
// log rotation would.
long write_then_rotate(int fd, const void* data, unsigned long size) {
  if (g_seam_calls++ == 0) {
    ssize_t n = write(fd, data, size / 2);
    std::rename(g_rotated_path.c_str(), (g_rotated_path + ".1").c_str());
    if (FILE* f = std::fopen(g_rotated_path.c_str(), "w")) {
      std::fputs("new\n", f);
      std::fclose(f);
    }
    return n;
  }
  errno = ENOSPC;
  return -1;
}

// A write that fails part-way takes back exactly its own bytes from the file it wrote to, and
// the rows stay pending: at a file-size limit, and when the file was moved away and another
// made under its name meanwhile (which is left as it is).
TEST_F(ScheduleTest, AHistoryWriteThatFailsPartWayLeavesTheFileAsItWas) {
  add_process("collector", 60)->next_time = static_cast<int32_t>(kStart + 6000);
  distrib* historian = add_process("historian", 300);
  curs* c = history_cursor("LIMIT");
  hand_row(c, {"abc", "12"});
  hand_row(c, {"de", "3"});
  const std::string path = home_ + "/LIMIT.HST";
  g_rotated_path = path;
  // Close to the limit, so that the first record fits and the second does not.
  const size_t limit = 1 << 20;
  const std::string before(limit - 30, 'x');
  struct Case {
    const char* name;
    bool rotate;
  };
  for (const Case& k : {Case{"AtAFileSizeLimit", false}, Case{"RotatedMeanwhile", true}}) {
    SCOPED_TRACE(k.name);
    std::remove((path + ".1").c_str());
    {
      FILE* f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fwrite(before.data(), 1, before.size(), f);
      std::fclose(f);
    }
    c->history_pending = 1;
    historian->next_time = static_cast<int32_t>(g_now);
    struct rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    struct rlimit capped = saved;
    capped.rlim_cur = limit;
    g_seam_calls = 0;
    if (k.rotate)
      coll_detail::set_history_write_seam(write_then_rotate);
    else
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
    bool stopped = Pass();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    coll_detail::set_history_write_seam(nullptr);
    ASSERT_FALSE(stopped);
    EXPECT_STREQ(historian->last_status, "FAIL");
    EXPECT_EQ(c->history_pending, 1);
    const std::string written = read_file(k.rotate ? path + ".1" : path);
    EXPECT_EQ(written.size(), before.size());
    EXPECT_TRUE(written == before) << "the torn record was not taken back";
    if (k.rotate) {
      EXPECT_EQ(read_file(path), "new\n") << "the new file is not touched";
    }

    // The next turn, with room, writes both records whole.
    g_now += 300;
    ASSERT_FALSE(Pass());
    EXPECT_STREQ(historian->last_status, "GOOD");
    EXPECT_EQ(c->history_pending, 0);
  }
  const std::string last = read_file(path);
  EXPECT_EQ(last.substr(0, 4), "new\n");
  EXPECT_EQ(last.size(), 4u + 2 * 20) << last;
}

// What happens to the history file between its open and the write that fails part-way.
enum class Meanwhile { kTruncatedInPlace, kAppendedByAnotherWriter };
Meanwhile g_meanwhile;

// Lets the file change under its name without being replaced, writes half of the records and
// fails as a full disk.
long change_then_write(int fd, const void* data, unsigned long size) {
  if (g_seam_calls++ == 0) {
    if (g_meanwhile == Meanwhile::kTruncatedInPlace) {
      if (truncate(g_rotated_path.c_str(), 0) != 0) return -1;
    } else if (FILE* f = std::fopen(g_rotated_path.c_str(), "a")) {
      std::fputs("other\n", f);
      std::fclose(f);
    }
    return write(fd, data, size / 2);
  }
  errno = ENOSPC;
  return -1;
}

// The cut-back of a failed write takes back its own bytes only: a file emptied in place
// meanwhile (as a copy-and-truncate rotation does) is not filled up again with NULs, and a
// line another writer appended stays.
TEST_F(ScheduleTest, AFailedHistoryWriteTakesBackOnlyItsOwnBytes) {
  add_process("collector", 60)->next_time = static_cast<int32_t>(kStart + 6000);
  distrib* historian = add_process("historian", 300);
  curs* c = history_cursor("CHANGED");
  hand_row(c, {"abc", "12"});
  hand_row(c, {"de", "3"});
  const std::string path = home_ + "/CHANGED.HST";
  g_rotated_path = path;
  const std::string before = "20261214090000old11\n20261214090500old22\n20261214091000old33\n";
  struct Case {
    const char* name;
    Meanwhile meanwhile;
    std::string left;  // the file after the failed turn
  };
  const Case cases[] = {
      {"TruncatedInPlace", Meanwhile::kTruncatedInPlace, ""},
      {"AppendedByAnotherWriter", Meanwhile::kAppendedByAnotherWriter, before + "other\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    {
      FILE* f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(before.c_str(), f);
      std::fclose(f);
    }
    c->history_pending = 1;
    historian->next_time = static_cast<int32_t>(g_now);
    g_meanwhile = k.meanwhile;
    g_seam_calls = 0;
    coll_detail::set_history_write_seam(change_then_write);
    bool stopped = Pass();
    coll_detail::set_history_write_seam(nullptr);
    ASSERT_FALSE(stopped);
    EXPECT_STREQ(historian->last_status, "FAIL");
    EXPECT_EQ(c->history_pending, 1);
    const std::string left = read_file(path);
    EXPECT_EQ(left.find('\0'), std::string::npos) << "the file was filled with NULs";
    EXPECT_EQ(left, k.left);
    g_now += 300;
  }
}

TEST_F(ScheduleTest, NevxWritesTheSendRowsOfItsCursors) {
  add_process("collector", 60)->next_time = static_cast<int32_t>(kStart + 600);
  add_process("nevx", 60);
  curs* c = hand_cursor("NV", {{"NAME", 1, 4}, {"N", 2, 5, 1}});
  c->window_end = kForever;
  c->insert = str_dup("INSERT INTO nv (NAME, N) VALUES (:NAME, :INT!N)");
  hand_row(c, {"abcd", "   42"});
  curs* other = hand_cursor("OTHER", {{"X", 1, 1}});
  other->window_end = kForever;
  other->class_ = 3;  // not one of the process's classes
  hand_row(other, {"x"});
  coll_test::LogMark log;
  ASSERT_FALSE(Pass());
  std::string text = log.Text();
  EXPECT_NE(text.find("Nevx for NV"), std::string::npos) << text;
  EXPECT_NE(text.find("CPR1890I"), std::string::npos) << text;
  EXPECT_NE(text.find(")INSERT INTO nv (NAME, N)"), std::string::npos) << text;
  EXPECT_NE(text.find("CPR1895I"), std::string::npos) << text;
  EXPECT_NE(text.find(")#=1,n=NAME,l=4,o=0,ll=4:abcd"), std::string::npos) << text;
  EXPECT_NE(text.find(")#=2,n=N,l=2,o=4,ll=4:42"), std::string::npos) << text;
  EXPECT_EQ(text.find("Nevx for OTHER"), std::string::npos) << text;
}

TEST_F(ScheduleTest, QuitRaisedDuringARequestStopsAtTheNextPass) {
  add_process("collector", 60)->next_time = static_cast<int32_t>(kStart + 60);
  add_process("evx", 1);
  g_evx = [] {
    quit_requested = 1;
    return 100;
  };
  coll_test::LogMark log;
  ASSERT_FALSE(Pass());
  EXPECT_EQ(g_evx_calls.size(), 1u) << "the request loop ends at the quit";
  EXPECT_TRUE(Pass());
  EXPECT_NE(log.Text().find("Quit request received."), std::string::npos) << log.Text();
}

}  // namespace
