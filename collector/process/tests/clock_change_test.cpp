// Passes of the schedule loop across the local clock's daylight-saving changes, in a time zone
// set by the test and on a clock of its own that its sleeps advance: the collector process, an
// interval cursor and a demand cursor's fresh time keep their distances in real time when the
// clock steps forward an hour in spring and back an hour in autumn.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "coll_schedule.h"
#include "coll_time.h"
#include "jmbcoll.h"
// After the system's own Win32 types: the ODBC headers define some of them as macros.
#include "distrib.h"
#include "jmbjsv.h"
#include "jmbutil.h"
#include "rows_support.h"
#include "unit_support.h"

namespace {

constexpr int32_t kForever = 2'000'000'000;
// Central European time: the clock steps to 03:00 at 02:00 on the last Sunday of March, and
// back to 02:00 at 03:00 on the last Sunday of October.
constexpr char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

time_t g_wall = 0;
time_t wall_clock() { return g_wall; }
void wall_sleep(int seconds) { g_wall += seconds; }

time_t utc(int year, int month, int day, int hour, int minute) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return timegm(&tm);
}

distrib* add_process(const char* name, int32_t interval) {
  auto* p = static_cast<distrib*>(MEM_ALLOC(sizeof(distrib)));
  std::memset(static_cast<void*>(p), 0, sizeof(distrib));
  std::snprintf(p->distrib_name, sizeof p->distrib_name, "%s", name);
  p->interval = interval;
  p->state = 1;
  p->classes[0] = 1;
  p->window_end = kForever;
  p->next = distrib_anchor;
  distrib_anchor = p;
  return p;
}

class ClockChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    coll_detail::set_sleep_seam(wall_sleep);
    sleep_setting = 10;
    quit_requested = 0;
    conn_state = 1;
    db_connected = 0;
  }
  void TearDown() override {
    free_processes();
    coll_detail::set_sleep_seam(nullptr);
  }

  coll_test::SettingsGuard settings_;
  coll_test::ZoneClock zone_{kZone, wall_clock};
};

// Real seconds between consecutive times.
std::vector<time_t> gaps(const std::vector<time_t>& times) {
  std::vector<time_t> out;
  for (size_t i = 1; i < times.size(); ++i) out.push_back(times[i] - times[i - 1]);
  return out;
}

TEST_F(ClockChangeTest, RunsAreNeitherHeldNorDoubledAcrossEitherChange) {
  struct Change {
    const char* name;
    time_t begin;  // half an hour before the change, in real time
  };
  const Change changes[] = {{"Spring", utc(2026, 3, 29, 0, 30) + 30},
                            {"Autumn", utc(2026, 10, 25, 0, 30) + 30}};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    coll_test::CursorListGuard cursors;
    g_wall = change.begin;
    // The first reading in this zone is the one the later ones are compared with.
    char stamp[15];
    schedule_now(stamp);
    distrib* collector = add_process("collector", 60);
    collector_process = collector;
    curs* interval = coll_test::hand_cursor("EVERY120", {{"A", 1, 2}});
    interval->virtual_ = 1;  // a run without a database
    interval->interval = 120;
    interval->window_end = kForever;
    curs* fresh = coll_test::hand_cursor("FRESH", {{"A", 1, 2}});
    fresh->demand = 1;

    std::vector<time_t> collector_runs;
    std::vector<time_t> cursor_runs;
    time_t fresh_from = 0;
    time_t stale_at = 0;
    while (g_wall < change.begin + 3600) {
      time_t now = g_wall;
      if (fresh_from == 0 && now >= change.begin + 1500) {
        // Fresh for ten minutes from five minutes before the change.
        fresh_from = now;
        fresh->stale_until = static_cast<int32_t>(schedule_now(stamp) + 600);
      }
      collector->last_status[0] = '\0';
      interval->rows_changed = 0;
      coll_detail::schedule_pass();
      if (collector->last_status[0] != '\0') collector_runs.push_back(now);
      if (interval->rows_changed != 0) cursor_runs.push_back(now);
      int64_t local = schedule_now(stamp);
      if (fresh_from != 0 && stale_at == 0 && local >= fresh->stale_until) stale_at = g_wall;
      ASSERT_GT(g_wall, now) << "every pass sleeps";
    }
    ASSERT_GE(collector_runs.size(), 59u);
    for (time_t gap : gaps(collector_runs)) EXPECT_EQ(gap, 60);
    ASSERT_GE(cursor_runs.size(), 29u);
    for (time_t gap : gaps(cursor_runs)) EXPECT_EQ(gap, 120);
    EXPECT_GE(stale_at - fresh_from, 600);
    EXPECT_LE(stale_at - fresh_from, 610);
    free_processes();
  }
}

}  // namespace
