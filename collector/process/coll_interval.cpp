// The collector process's interval run: each cursor of its classes runs when its window is
// open and its interval has passed; and the run of one cursor, whose end is the collector
// process's last run and status.
#include <cstring>

#include "coll_fresh.h"
#include "coll_run.h"
#include "coll_schedule.h"
#include "coll_time.h"
#include "jmbcoll.h"
#include "jmbheld.h"
#include "jmbjsv.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

void set_collector_status(const char* stamp, bool failed) {
  distrib* p = collector_process;
  if (p == nullptr) return;
  std::memcpy(p->last_run, stamp, 14);
  p->last_run[14] = '\0';
  std::memcpy(p->last_status, failed ? "FAIL" : "GOOD", 5);
}

// Why a cursor is passed over this time, or null when it runs: the first rule that applies.
const char* bypass_reason(curs* c, int64_t at) {
  if (c->hold == 'Y') {
    // Its hold lifts for the next pass once nothing holds it any more.
    if (c->held_below == 0 && c->held_by_decode == 0 && c->held_by_definition == 0) c->hold = 'N';
    return "held";
  }
  if (c->demand != 0) return "demand";
  if (!has_class(collector_process, c)) return "class";
  if (at >= c->window_end) next_cursor_window(c, at);
  if (at < c->window_start) return "window";
  if (at < c->next_time) return "interval time";
  return nullptr;
}

struct BypassId {
  const char* why;
  const char* id;
};
constexpr BypassId kBypassIds[] = {{"held", "cgn1515"},
                                   {"demand", "cgn1516"},
                                   {"class", "cgn1517"},
                                   {"window", "cgn1518"},
                                   {"interval time", "cgn1519"}};

void log_bypass(const curs* c, const char* why) {
  if (!debug_on(5) || c->trace == 0) return;
  for (const BypassId& b : kBypassIds)
    if (std::strcmp(b.why, why) == 0)
      write_log('t', b.id, "Bypassing cursor %s, why = %s\n", c->cur_name, why);
}

}  // namespace

bool has_class(const distrib* process, const curs* cursor) {
  int k = cursor->class_;
  return k >= 0 && k < CLASS_COUNT && process->classes[k] != 0;
}

int run_interval_cursors() {
  char started[15];
  const int64_t start = schedule_now(started);
  const int64_t shift_at_start = schedule_clock_shift();
  int runs = 0;
  int failures = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    // The walk's start as the clock reads now, should a run have met a clock change.
    int64_t at = start + (schedule_clock_shift() - shift_at_start);
    if (quit_requested != 0) return 1;
    if (conn_state == 2) {
      if (debug_on(5))
        write_log('t', "cgn1514", "Exiting collection loop because of reDoInit\n");
      if (quit_requested != 0) return 1;
      break;
    }
    if (const char* why = bypass_reason(c, at)) {
      log_bypass(c, why);
      continue;
    }
    pause_gate();
    c->next_time = static_cast<int32_t>(at + c->interval);
    if (c->trace != 0) {
      char now[TIME_TEXT_SIZE];
      write_log('t', "cgn1520", "Interval collection at %s for %s\n",
                time_text(now, sizeof now, 2), c->cur_name);
    }
    std::memcpy(c->last_time, started, sizeof c->last_time);
    ++runs;
    const long long tries = failed_connect_tries();
    if (run_cursor(at, c) != 0) {
      // A run that failed on a failed try to connect fails alike pass after pass while the
      // server cannot be reached.
      HoldRepeats hold(failed_connect_tries() != tries ? outage_lines() : nullptr);
      write_log('e', "cgn1521", "Interval collection failed for cursor %s\n", c->cur_name);
      ++failures;
    }
  }
  char ended[15];
  schedule_now(ended);
  if (failures != 0) {
    release_connection(0);
    set_collector_status(ended, true);
    return failures;
  }
  for (curs* c = cursor_list; c != nullptr; c = c->next)
    std::memcpy(c->last_time, started, sizeof c->last_time);
  if (runs != 0) release_connection(0);
  set_collector_status(ended, false);
  return 0;
}

int run_cursor(int64_t at, curs* cursor, int request) {
  if (cursor->virtual_ != 0) {
    cursor->rows_changed = 1;
    cursor->history_pending = 1;
    return 0;
  }
  char run_stamp[15];
  seconds_to_timestamp(run_stamp, at);
  int rc = run_with_pre_cursors(cursor, request, at);
  char ended[15];
  int64_t end = schedule_now(ended);
  if (rc != 0) {
    mark_rows_stale(cursor);
    set_collector_status(ended, true);
    return 1;
  }
  std::memcpy(cursor->last_time, run_stamp, sizeof cursor->last_time);
  if (cursor->trace != 0) {
    char now[20];
    current_time_text(now);
    write_log('t', "cfe1645", "Time = %s, collected records in %d seconds\n", now,
              static_cast<int>(end - at));
  }
  set_collector_status(ended, false);
  return 0;
}
