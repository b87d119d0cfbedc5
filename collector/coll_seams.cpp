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

// No requests are answered yet.
int do_evx() { return 100; }

row_block* get_cursor_rows(curs* /*cursor*/) { return nullptr; }

int copy_cursor_rows(curs* /*cursor*/, row_copy** result) {
  *result = nullptr;
  return 1;
}
