// The schedule loop and what it runs in turn: the interval cursors, one cursor's run, the
// history files, the "nevx" dump and the restart after a lost connection.
#pragma once

#include <cstdint>

struct curs;
struct distrib;

// Set by the agent's "RETRACE": the loop rereads the trace file after its next sleep.
extern int retrace_requested;

// The interval cursors of the collector process: 0 every run succeeded, 1 a quit was seen,
// else the number of failed runs.
int run_interval_cursors();
// Whether the cursor's class belongs to the process.
bool has_class(const distrib* process, const curs* cursor);
// One run of the cursor at the day-number seconds; request is non-zero for an agent's
// request. 0 success, 1 failure.
int run_cursor(int64_t at, curs* cursor, int request = 0);
// One line per current row of every cursor with new rows for its history file: 0, or 1 when
// a history file cannot be opened.
int write_history(const char* stamp);
// Writes the send rows of the process's cursors to the message file. 0.
int run_nevx_process(distrib* process, const char* stamp);

// The current day-number seconds and their 14-character stamp (a buffer of 15). A reading
// after the local clock's offset from UTC changed (a daylight-saving change) first moves the
// due times of every process and cursor by the change.
int64_t schedule_now(char* stamp);
// The sum of the clock changes met so far: a time read before a change, plus the growth of
// this since that reading, is a time as the clock reads now.
int64_t schedule_clock_shift();

namespace coll_detail {
// Seams for tests: the loop's clock (day-number seconds) and the request handler that the
// "evx" process calls; null puts the real ones back. The sleep has its own seam (jmbcoll.h).
using ScheduleClock = int64_t (*)();
void set_schedule_clock(ScheduleClock clock);
using EvxSeam = int (*)();
void set_do_evx_seam(EvxSeam seam);
// The write of history records to their open file (as write(2)); null puts the real one back.
using HistoryWriteSeam = long (*)(int fd, const void* data, unsigned long size);
void set_history_write_seam(HistoryWriteSeam seam);
// One pass of the loop (schedule runs it for good). A quit ends in coll_stop.
void schedule_pass();
// Whether the last pass answered a request.
bool pass_served_request();
}  // namespace coll_detail
