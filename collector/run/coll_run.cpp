// The run of one cursor with what surrounds its fetch: pre-cursors first, the cursors that
// its decodes scheduled after it, the pruning of kept rows, the connection check, and the
// iteration over a driver cursor with its own post-processing.
#include "coll_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "coll_clauses.h"
#include "coll_decode.h"
#include "coll_decode_run.h"
#include "coll_fetch.h"
#include "coll_fresh.h"
#include "coll_hostmerge.h"
#include "coll_rows.h"
#include "coll_time.h"
#include "coll_versions.h"
#include "distrib.h"
#include "jmbjsv.h"
#include "jmbutil.h"

namespace {

// The real end of a cursor's row list. A scheduled cursor or an iteration may have deleted or
// appended rows of the cursor whose last row they borrowed, so the saved pointer is never put
// back blindly: it could point at a freed row or cut rows off the list.
cursor_row* tail_of(const curs* cursor) {
  cursor_row* row = cursor->first_row;
  while (row != nullptr && row->next != nullptr) row = row->next;
  return row;
}

// The last row of the cursor with that row number, or null.
cursor_row* row_numbered(const curs* cursor, int32_t row_no) {
  cursor_row* found = nullptr;
  for (cursor_row* row = cursor->first_row; row != nullptr; row = row->next)
    if (row->row_no == row_no) found = row;
  return found;
}

// The local clock's day-number seconds: the schedule's time of a run.
int32_t now_seconds() {
  char now[15];
  current_timestamp(now);
  return static_cast<int32_t>(timestamp_to_seconds(now));
}

// Runs the scheduled list that the cursor's decodes built during its last run; the list is
// taken over first, so that entries added meanwhile wait for the next run. 0, or the result
// of the first entry that failed (the rest are dropped).
int run_scheduled(curs* scheduler, int request, const char* warning_id) {
  auto* entry = static_cast<scheduled_cursor*>(scheduler->scheduled);
  scheduler->scheduled = nullptr;
  int result = 0;
  while (entry != nullptr) {
    scheduled_cursor* next = entry->next;
    if (result == 0) {
      // The scheduled cursor reads the row that triggered the decode as the scheduler's last
      // row; a cursor that scheduled itself appends to its own list, so it keeps its tail.
      bool borrow = entry->cursor != scheduler;
      if (borrow) {
        if (cursor_row* row = row_numbered(scheduler, entry->row_no)) scheduler->last_row = row;
      }
      result = run_cursor_pass(entry->cursor, request);
      if (borrow) scheduler->last_row = tail_of(scheduler);
      if (result != 0 && next != nullptr)
        write_log('W', warning_id, "Post cursor failed, breaking the chain\n");
    }
    MEM_FREE(entry);
    entry = next;
  }
  return result;
}

// Connects when the cursor needs the database and it is not connected: 0, or 1 after the
// collector process and the cursor were marked with the failure.
int check_connection(curs* cursor) {
  if (cursor->fetch_exit != nullptr || cursor->no_sql != 0 || db_connected != 0) return 0;
  int rc = collector_process != nullptr ? connect_to_SqlServer(collector_process) : 1;
  if (rc == 0) {
    db_connected = 1;
    conn_state = 0;
    return 0;
  }
  if (collector_process != nullptr) {
    std::memcpy(collector_process->last_status, "CNCT", 5);
    current_timestamp(collector_process->last_run);
  }
  if (conn_state != 2) conn_state = 1;
  cursor->rc = rc;
  char text[RC_TEXT_SIZE + 12];
  std::snprintf(text, sizeof text, "%16d", rc);
  std::memcpy(cursor->rc_text, text, RC_TEXT_SIZE);
  return 1;
}

// True when the driver row passes the cursor's iterate_where condition (or there is none).
bool passes_iterate_where(curs* cursor, const cursor_row* row) {
  const iterate_where_rec* where = cursor->iterate_where;
  if (where == nullptr || where->condition == nullptr) return true;
  if (where->column == nullptr) return false;
  return match_decode(where->column, row->text + where->column->offset, row->text, 1, cursor,
                      where->condition->ops) != nullptr;
}

// One run of the cursor for every row of its driver, gathered into one new sample.
int iterate_cursor(curs* cursor, curs* driver) {
  start_cursor_run(cursor);
  if (driver->trace != 0)
    write_log('T', "cit3140", "Iterating from Cursor %s which has %d rows\n", driver->cur_name,
              current_row_count(driver));
  cursor->row_seq = 0;
  int32_t sample = cursor->cur_sample;
  // The driver's rows must stay as they are while they are walked: a fetch whose decodes
  // delete or add driver rows ends the iteration rather than follow a freed row.
  cursor_row* driver_first = driver->first_row;
  int32_t driver_count = driver->row_count;
  int result = 0;
  char stamp[15];
  current_timestamp(stamp);  // one time for the rows of the one sample
  for (cursor_row* row = first_current_row(driver); row != nullptr;
       row = next_current_row(driver, row)) {
    if (!passes_iterate_where(cursor, row)) continue;
    driver->last_row = row;
    cursor->cur_sample = sample;
    if (driver->trace != 0) write_log('T', "cit3145", "Iteration on row %d\n", row->row_no);
    int32_t total = 0;
    result = prep_l_fetch(cursor, stamp, &total);
    if (result != 0) {
      write_log('E', "cit3150", "Iteration broken for cursor %s, cursor %s rc= %d\n",
                driver->cur_name, cursor->cur_name, result);
      break;
    }
    if (driver->first_row != driver_first || driver->row_count != driver_count) {
      write_log('E', "cit3152", "Rows of cursor %s changed while iterating %s, iteration ended\n",
                driver->cur_name, cursor->cur_name);
      break;
    }
  }
  driver->last_row = tail_of(driver);
  cursor->cur_sample = sample + 1;
  int32_t row_no = 0;
  for (cursor_row* row = cursor->first_row; row != nullptr; row = row->next) {
    row->sample = cursor->cur_sample;
    row->row_no = ++row_no;
  }
  if (cursor->trace != 0)
    write_log('T', "cit3155", "Iteration produced %d rows in sample %d for %s\n", row_no,
              cursor->cur_sample, cursor->cur_name);
  // The loads see the whole iteration as one run: every row merged since the row sequence
  // started at 0, not only those of the last driver row.
  cursor->run_rows = cursor->row_seq;
  say_limit_cut(cursor);
  if (cursor->loads != nullptr) Col_function_load(cursor, cursor->row_seq);
  if (cursor->in_lists != nullptr) build_in_list_texts(cursor);
  if (cursor->dummy_last_row != 0 || (cursor->conditional_dummy != 0 && cursor->row_count == 0))
    add_dummy_last_row(cursor);
  cursor->run_end = static_cast<int32_t>(current_utc_seconds());
  cursor->run_elapsed = cursor->run_end - cursor->run_start;
  return result;
}

// The cursors of the run under way, from the one asked for down to the pre-cursor running
// now: a pre-cursor met again (pre-cursors that name each other) is not run a second time.
std::vector<const curs*> chain;

bool in_chain(const curs* cursor) {
  return std::find(chain.begin(), chain.end(), cursor) != chain.end();
}

// A pre-cursor's rows emptied for its run when the run replaces them.
void renew_rows_of_pre_cursor(curs* pre) {
  if (renews_rows(pre, false)) delete_rows(pre);
}

// Asked for by the agent, a conditional cursor's version is chosen again now that its
// pre-cursors have rows (an interval run keeps the choice the cycle made, which decided it).
// A switch brings in the rows the chosen version held when a cycle switched it out, and its
// fresh time: when the chosen version replaces its rows, they are emptied, whatever the
// version before the switch did with its own (an aged or "once" one keeps them), so that the
// cursor holds this run's alone; a version that replaces its rows has no age_to, so none of
// them is shared with an aged copy. The cursor keeps the fresh time the request gave it.
void choose_version_for_request(curs* cursor, bool asked) {
  const curs* active = cursor->home;
  const int32_t stale_until = cursor->stale_until;
  const int64_t fresh_until_ms = cursor->fresh_until_ms;
  select_version_before_run(cursor);
  if (cursor->home == active) return;
  if (asked) {
    cursor->stale_until = stale_until;
    cursor->fresh_until_ms = fresh_until_ms;
  }
  if (renews_rows(cursor, asked)) delete_rows(cursor);
}

// A demand pre-cursor is fresh from a good run for its stale time, like its own run on request;
// a failed run (its rows are gone or incomplete) leaves it stale, so that a request of its own
// runs it again and reports what failed instead of answering what the run left.
void note_pre_cursor_run(curs* pre, int result, int64_t at) {
  if (result != 0)
    mark_rows_stale(pre);
  else if (pre->demand != 0)
    mark_rows_fresh(pre, at);
}

// The pre-cursors (each with its own pre-cursors first, so that what it reads has rows), the
// cursor and its scheduled list, whose failure is reported under warning_id. asked: the cursor
// is the one the run is for.
int run_in_chain(curs* cursor, int request, int64_t at, bool asked, const char* warning_id) {
  chain.push_back(cursor);
  int result = 0;
  for (pre_cursor* pre = cursor->pre_cursors; pre != nullptr && result == 0; pre = pre->next) {
    curs* p = pre->cursor;
    if (p == nullptr || in_chain(p)) continue;
    if (p->hold == 'Y') {
      result = run_cursor_pass(p, request);  // not run, and neither are its pre-cursors
      continue;
    }
    renew_rows_of_pre_cursor(p);
    result = run_in_chain(p, request, at, false, "cfe3195");
    note_pre_cursor_run(p, result, at);
  }
  if (result == 0 && request != 0) choose_version_for_request(cursor, asked);
  if (result == 0) result = run_cursor_pass(cursor, request);
  if (result == 0) result = run_scheduled(cursor, request, warning_id);
  chain.pop_back();
  return result;
}

}  // namespace

// A demand cursor keeps no rows between its runs, except one that names an age_to, which
// hands them to its target instead (its target shares them), and, run for another cursor, a
// "once" cursor, which keeps the rows it has. An agent's request empties the demand cursor it
// asks for first, "once" or not. The age_to is judged by the name the cursor's active version
// gives: the slot of a cursor with versions carries the listed target whenever any of its
// versions ages, also while the active one names none and replaces its rows.
bool renews_rows(const curs* cursor, bool asked) {
  bool ages = static_cast<unsigned char>(cursor->age_to_name[0]) > ' ';
  if (cursor->demand == 0 || ages || cursor->age_copy != 0) return false;
  return asked || cursor->once == 0;
}

int run_with_pre_cursors(curs* cursor, int request, int64_t at) {
  return run_in_chain(cursor, request, at >= 0 ? at : now_seconds(), true, "pfe3200");
}

int run_cursor_pass(curs* cursor, int /*request*/) {
  if (cursor->hold == 'Y') {
    if (cursor->trace != 0)
      write_log('T', "cit3143", "Not running held cursor %s.\n", cursor->cur_name);
    return 0;
  }
  if (cursor->time_limit != 0) age_rows(cursor);
  if (cursor->samples != 0) drop_old_samples(cursor);
  if (cursor->empty != 0 && cursor->aged == 0 && cursor->aging_pending == 0) delete_rows(cursor);
  if (check_connection(cursor) != 0) return 1;
  iterate_rec* iterate = cursor->iterate;
  if (iterate != nullptr && iterate->cursor != nullptr)
    return iterate_cursor(cursor, iterate->cursor);
  char stamp[15];
  current_timestamp(stamp);
  int32_t total = 0;
  return prep_l_fetch(cursor, stamp, &total);
}
