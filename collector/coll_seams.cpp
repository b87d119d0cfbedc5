// The parts of the collector that are not built yet: the trace and evaluation files answer as
// files without errors, and the schedule loop only waits: each sleep ends early on a quit
// request, which ends the collector through the stop routine.
#include "coll_seams.h"

#include "jmbcoll.h"

int parse_trace_ctl() { return 0; }
int parse_eval_ctl() { return 0; }

int schedule() {
  while (quit_requested == 0) {
    pause_gate();
    coll_sleep(60);
  }
  coll_stop(0);
  return 0;
}
