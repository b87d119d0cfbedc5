// The parts of the collector that are not built yet: the trace and evaluation files answer as
// files without errors, and the schedule loop only waits: each sleep ends early on a quit
// request, which ends the collector through the stop routine. Versions and evaluations change
// nothing, a cursor's run is its fetch alone, and no request of the agent is answered.
#include "coll_seams.h"

#include "coll_fetch.h"
#include "coll_run.h"
#include "coll_serve.h"
#include "coll_time.h"
#include "jmbcoll.h"

int parse_trace_ctl() { return 0; }

int schedule() {
  while (quit_requested == 0) {
    pause_gate();
    coll_sleep(60);
  }
  coll_stop(0);
  return 0;
}

// The run of one cursor: only its fetch, without pre-cursors, iteration or loads.
int run_with_pre_cursors(curs* cursor, int request) { return run_cursor_pass(cursor, request); }

int run_cursor_pass(curs* cursor, int /*request*/) {
  char stamp[15];
  current_timestamp(stamp);
  int32_t total = 0;
  return prep_l_fetch(cursor, stamp, &total);
}

int Col_function_load(curs* /*cursor*/, int32_t /*rows*/) { return 0; }

int col_function_load(curs* /*cursor*/, columns* /*work*/, char* /*output*/) { return 1; }

int col_function_load_text(curs* /*cursor*/, columns* /*work*/, char* /*output*/) { return 1; }

// No requests are answered yet.
int do_evx() { return 100; }

row_block* get_cursor_rows(curs* /*cursor*/) { return nullptr; }

int copy_cursor_rows(curs* /*cursor*/, row_copy** result) {
  *result = nullptr;
  return 1;
}
