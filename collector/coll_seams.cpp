// The parts of the collector that are not built yet: the evaluation file answers as a file
// without errors, versions and evaluations change nothing, and a cursor's run is its fetch
// alone.
#include "coll_seams.h"

#include "coll_fetch.h"
#include "coll_run.h"
#include "coll_serve.h"
#include "coll_time.h"
#include "jmbcoll.h"

int parse_eval_ctl() { return 0; }

int select_cursor_versions() { return 0; }

int run_evaluations() { return 0; }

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
