// The parts of the collector that are not built yet, or only in part: the collection file is
// parsed (its edit pass is not built), the trace and evaluation files answer as files without
// errors, and the schedule loop only waits: each sleep ends early on a quit request, which
// ends the collector through the stop routine.
#include "coll_seams.h"

#include "coll_parse.h"
#include "jmbcoll.h"

// Until the edit pass exists the collection file is only parsed; a file in error leaves no
// cursors behind.
int load_collection() {
  if (parse_collect_ctl() == 0) return 0;
  free_cursor_list();
  return 1;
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
