// The parts of the collector that are not built yet, or only in part: the collection file is
// parsed and its loads resolved (the rest of its edit pass is not built), the trace and evaluation files answer as files without
// errors, and the schedule loop only waits: each sleep ends early on a quit request, which
// ends the collector through the stop routine.
#include "coll_seams.h"

#include "coll_decode.h"
#include "coll_parse.h"
#include "jmbcoll.h"

// Until the edit pass exists the collection file is parsed and its loads resolved (the pass's
// first and fourteenth steps); a failed step leaves no cursors behind, and start-up stops.
int load_collection() {
  int result = parse_collect_ctl();
  if (result == 0) result = edit_loads();
  if (result != 0) free_cursor_list();
  return result;
}
int parse_trace_ctl() { return 0; }
int parse_eval_ctl() { return 0; }
void del_cur() { free_cursor_list(); }

int schedule() {
  while (quit_requested == 0) {
    pause_gate();
    coll_sleep(60);
  }
  coll_stop(0);
  return 0;
}
