// The parts of the collector that are not built yet: the evaluation file answers as a file
// without errors, and versions and evaluations change nothing.
#include "coll_seams.h"

int parse_eval_ctl() { return 0; }

int select_cursor_versions() { return 0; }

int run_evaluations() { return 0; }
