// The schedule loop: each pass takes a quit or a restart, runs the collector's interval
// cursors when they are due, gives every other due process its turn by its name, sleeps until
// the next process is due (or until the agent's next request, for a process that answers it)
// and then closes the connection after a served request or rereads the trace file.
#include "coll_schedule.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "coll_restart.h"
#include "coll_rows.h"
#include "coll_seams.h"
#include "coll_serve.h"
#include "coll_time.h"
#include "jmbcoll.h"
#include "jmbcomm.h"
#include "jmbheld.h"
#include "jmbjsv.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "trace_ctl.h"

int retrace_requested = 0;

namespace {

coll_detail::ScheduleClock g_clock = nullptr;
coll_detail::EvxSeam g_evx = nullptr;
bool g_served = false;

// The local clock's offset from UTC at the last reading, and the sum of its changes so far.
bool g_offset_known = false;
long g_utc_offset = 0;
int64_t g_clock_shift = 0;

// Every due time is a local time: when the local clock steps (a daylight-saving change), each
// moves with it, so that what was due in a minute is due in a minute still, neither an hour
// later nor at once. Windows stay where they are: they are times of the local day.
void move_due_times(int64_t by) {
  for (distrib* p = distrib_anchor; p != nullptr; p = p->next)
    if (p->next_time != 0) p->next_time = static_cast<int32_t>(p->next_time + by);
  std::unordered_set<curs*> moved;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    for_each_version(c, [by, &moved](curs* v) {
      if (!moved.insert(v).second) return;
      if (v->next_time != 0) v->next_time = static_cast<int32_t>(v->next_time + by);
      // 0 stands for "stale now", which stays so. The end of a cursor's freshness is shown in
      // local time; the steady clock decides it.
      if (v->stale_until != 0) v->stale_until = static_cast<int32_t>(v->stale_until + by);
    });
  }
}

void follow_clock_change(long utc_offset) {
  if (g_offset_known && utc_offset != g_utc_offset) {
    int64_t by = static_cast<int64_t>(utc_offset) - g_utc_offset;
    write_log('i', "cgn1537",
              "The local clock moved by %ld seconds (its offset from UTC changed): due times "
              "move with it\n",
              static_cast<long>(by));
    move_due_times(by);
    g_clock_shift += by;
  }
  g_offset_known = true;
  g_utc_offset = utc_offset;
}

int call_do_evx() { return g_evx != nullptr ? g_evx() : do_evx(); }

bool is_due(const distrib* p, int64_t at) {
  return at >= p->window_start && at >= p->next_time && (p->state & 1) != 0;
}

void set_status(distrib* p, const char* stamp, bool failed) {
  std::memcpy(p->last_run, stamp, 14);
  p->last_run[14] = '\0';
  std::memcpy(p->last_status, failed ? "FAIL" : "GOOD", 5);
}

void log_process(const char* id, const char* format, const distrib* p, int64_t start) {
  if (debug_on(8))
    write_log('t', id, format, p->distrib_name, static_cast<unsigned long>(p->state),
              static_cast<unsigned long>(p->window_start), static_cast<unsigned long>(p->window_end),
              static_cast<unsigned long>(p->next_time), static_cast<unsigned long>(start));
}

void quit() {
  if (db_connected) release_connection(1);
  if (coll_anchor != nullptr) {
    if (JMBCOMM("term", coll_anchor) != nullptr)
      write_log('e', "cgn1523", "Error terminating EVX IPC environment\n");
    coll_anchor = nullptr;
  }
  char now[TIME_TEXT_SIZE];
  write_log('a', "cgn1524", "Quit request received. %s\n", time_text(now, sizeof now, 2));
  coll_stop(0);
}

// The "evx" process: answers requests until one was answered or the collector is due. Each
// call leaves its time and status in the process, so a status request shows the last one.
void request_loop(distrib* p) {
  for (;;) {
    // A lost link (met by an interval cursor or a request) restarts the collector at the next
    // pass: answering on until the collector is due would only fail against a server that is
    // gone, or wait a minute for requests that do not come.
    if (conn_state == 2) return;
    pause_gate();
    int result = call_do_evx();
    if (debug_on(8))
      write_log('t', "cgn1533", "do_evx returned. ret = %d (100 = NO_REQUEST)\n", result);
    if (quit_requested != 0) return;
    char stamp[15];
    int64_t now = schedule_now(stamp);
    set_status(p, stamp, result < 0);
    if (result == 0) {
      g_served = true;
      return;
    }
    if (conn_state == 2) return;
    int64_t due = collector_process->next_time;
    if (now >= due) {
      if (debug_on(4))
        write_log('t', "cgn1534", "Go to collect at %d, collection time: %d\n",
                  static_cast<int>(now), static_cast<int>(due));
      return;
    }
    int64_t wait = std::min<int64_t>(sleep_setting, due - now);
    if (debug_on(4))
      write_log('t', "cgn1535", "Go to sleep for %d sec at %d; %d sec remain(s) until next collection\n",
                static_cast<int>(wait), static_cast<int>(now), static_cast<int>(due - now));
    bool came = await_request(static_cast<int>(wait));
    if (quit_requested != 0) return;
    // A request that came during the wait is taken at once.
    if (came) continue;
    if (debug_on(4))
      write_log('t', "cgn1536", "Get up time: %d, next collection time: %d\n",
                static_cast<int>(now + wait), static_cast<int>(due));
    if (now + wait == due) {
      if (debug_on(4))
        write_log('t', "cgn1534", "Go to collect at %d, collection time: %d\n",
                  static_cast<int>(now + wait), static_cast<int>(due));
      return;
    }
  }
}

// Whether the process answers the agent's requests at that time: an "evx" process that may
// run, is not held and is within its window.
bool takes_requests(const distrib* p, int64_t at) {
  return std::strcmp(p->distrib_name, "evx") == 0 && (p->state & 1) != 0 && p->hold != 'Y' &&
         at >= p->window_start && at < p->window_end;
}

// The processes whose turn is an action of their name: a non-zero result is a failed turn.
struct NamedTurn {
  const char* name;
  int (*run)(distrib* process, const char* stamp);
};
constexpr NamedTurn kNamedTurns[] = {
    {"historian", [](distrib*, const char* stamp) { return write_history(stamp); }},
    {"evaluator", [](distrib*, const char*) { return run_evaluations(); }},
    {"nevx", run_nevx_process},
};

// A process's turn by its whole name; "evx" keeps its own status, any other name logs its turn.
void take_turn(distrib* p) {
  char stamp[15];
  int64_t at = schedule_now(stamp);
  const char* name = p->distrib_name;
  if (std::strcmp(name, "evx") == 0) return request_loop(p);
  for (const NamedTurn& t : kNamedTurns) {
    if (std::strcmp(name, t.name) != 0) continue;
    return set_status(p, stamp, t.run(p, stamp) != 0);
  }
  char shifted[15];
  const char* when = stamp;
  if (p->time_offset != 0) when = seconds_to_timestamp(shifted, at + p->time_offset);
  log_dist_time(when, name);
}

// The time a process counts for the sleep, or -1 when it does not count: a held or disabled
// process other than the collector never runs by itself, and one outside its window is due
// at the window's start at the earliest.
int64_t counted_time(distrib* p, int64_t now) {
  if (p != collector_process && (p->hold == 'Y' || (p->state & 1) == 0)) return -1;
  if (now >= p->window_end) next_process_window(p, now);
  return std::max<int64_t>(p->next_time, p->window_start);
}

void sleep_until_next(int64_t start) {
  char stamp[15];
  int64_t now = schedule_now(stamp);
  int64_t sleep = sleep_setting;
  for (distrib* p = distrib_anchor; p != nullptr; p = p->next) {
    if (debug_on(8))
      write_log('t', "cgn1530",
                "schedule - d_ptr->distrib_name = %s, d_ptr->state = %lu, d_ptr->window_start = %lu, "
                "d_ptr->window_end = %lu, d_ptr->next_time = %lu, start_time = %lu current_time = %lu\n",
                p->distrib_name, static_cast<unsigned long>(p->state),
                static_cast<unsigned long>(p->window_start), static_cast<unsigned long>(p->window_end),
                static_cast<unsigned long>(p->next_time), static_cast<unsigned long>(start),
                static_cast<unsigned long>(now));
    int64_t due = counted_time(p, now);
    if (due < 0) continue;
    if (due <= now) {
      sleep = 0;
      break;
    }
    if (sleep >= due - now) {
      sleep = due - now;
      if (debug_on(8))
        write_log('t', "cgn1531",
                  "schedule - determine time to sleep - d_ptr->next_time = %lu, current_time = %lu, "
                  "sleep_now = %lu\n",
                  static_cast<unsigned long>(due), static_cast<unsigned long>(now),
                  static_cast<unsigned long>(sleep));
    }
  }
  sleep = std::min<int64_t>(sleep, sleep_setting);
  // A quit already raised, or a restart for a lost link, is taken after the sleep: sleeping
  // first would only delay it.
  if (sleep <= 0 || quit_requested != 0 || conn_state == 2) return;
  if (debug_on(4))
    write_log('t', "cgn1532", "Go to sleep for %d sec at %d until next collection\n",
              static_cast<int>(sleep), static_cast<int>(now));
  bool answering = false;
  for (const distrib* p = distrib_anchor; p != nullptr && !answering; p = p->next)
    answering = takes_requests(p, now);
  if (!answering) {
    coll_wait(static_cast<int>(sleep));
    return;
  }
  // The sleep is also a wait for the agent's next request, which ends it: the processes that
  // answer requests are then due at once, and every other keeps its time.
  if (!await_request(static_cast<int>(sleep))) return;
  char woke_stamp[15];
  int64_t woke = schedule_now(woke_stamp);
  for (distrib* p = distrib_anchor; p != nullptr; p = p->next)
    if (takes_requests(p, woke) && p->next_time > woke) p->next_time = static_cast<int32_t>(woke);
}

}  // namespace

int64_t schedule_now(char* stamp) {
  if (g_clock != nullptr) {
    int64_t now = g_clock();
    seconds_to_timestamp(stamp, now);
    return now;
  }
  long utc_offset = 0;
  int64_t now = current_local_seconds(stamp, &utc_offset);
  follow_clock_change(utc_offset);
  return now;
}

int64_t schedule_clock_shift() { return g_clock_shift; }

void coll_detail::schedule_pass() {
  if (debug_on(8)) write_log('t', "cgn1526", "schedule - top of while(TRUE) loop\n");
  g_served = false;
  char stamp[15];
  int64_t start = schedule_now(stamp);
  // The pass's start as the clock reads now: a clock change met during the pass moved the due
  // times, and the start moves with them.
  const int64_t shift_at_start = schedule_clock_shift();
  auto start_now = [&] { return start + (schedule_clock_shift() - shift_at_start); };

  if (quit_requested != 0) return quit();
  if (conn_state == 2) return restart_collector();

  distrib* collector = collector_process;
  log_process("cgn1527",
              "schedule - d_ptr->distrib_name = %s, d_ptr->state = %lu, d_ptr->window_start = %lu, "
              "d_ptr->window_end = %lu, d_ptr->next_time = %lu, start_time = %lu\n",
              collector, start);
  if (start >= collector->window_end) next_process_window(collector, start);
  if (is_due(collector, start)) {
    std::memcpy(collection_time, stamp, sizeof collection_time);
    select_cursor_versions();
    const long long tries = failed_connect_tries();
    if (run_interval_cursors() != 0) {
      HoldRepeats hold(failed_connect_tries() != tries ? outage_lines() : nullptr);
      write_log('e', "cgn1525", "One or more interval cursors failed\n");
    }
    collector->next_time = static_cast<int32_t>(start_now() + collector->interval);
  }

  for (distrib* p = distrib_anchor; p != nullptr; p = p->next) {
    int64_t at = start_now();
    log_process("cgn1528",
                "schedule - d_ptr = distrib_anchor loop: d_ptr->distrib_name = %s, d_ptr->state = "
                "%lu, d_ptr->window_start = %lu, d_ptr->window_end = %lu, d_ptr->next_time = %lu, "
                "start_time = %lu\n",
                p, at);
    if (quit_requested != 0) break;
    if (p == collector) continue;
    if (at >= p->window_end) next_process_window(p, at);
    if (!is_due(p, at) || p->hold == 'Y') continue;
    take_turn(p);
    p->next_time = static_cast<int32_t>(start_now() + p->interval);
  }
  if (debug_on(8)) write_log('t', "cgn1529", "schedule - after d_ptr = distrib_anchor loop\n");

  sleep_until_next(start_now());
  if (quit_requested != 0) return;
  if (g_served && db_connected)
    release_connection(collector->continuous == 'Y' ? 0 : 1);
  if (retrace_requested != 0) {
    retrace();
    retrace_requested = 0;
  }
}

bool coll_detail::pass_served_request() { return g_served; }

int schedule() {
  for (;;) coll_detail::schedule_pass();
}

void coll_detail::set_schedule_clock(ScheduleClock clock) { g_clock = clock; }
void coll_detail::set_do_evx_seam(EvxSeam seam) { g_evx = seam; }
