// Where the start-up, the stop and the schedule reach the parts of the collector that are
// built apart: the collection, trace and evaluation files, the cursors, the schedule loop,
// the versions and the evaluations.
#pragma once

// Step 19, after the dictionary file, in this order: the collection file with its edits, the
// trace file (its result not used), and the evaluation file when an evaluator process exists.
int load_collection();
int parse_trace_ctl();
int parse_eval_ctl();
// The stop's release of every cursor and its rows.
void del_cur();
// The schedule loop: runs until the collector stops.
int schedule();

struct distrib;

// Each cycle of the schedule loop, before the interval cursors: the choice of every
// conditional cursor's version at the stamp (14 digits; null: now). 0, or 1 when the list is
// empty, a condition could not be evaluated or a redone edit failed.
int select_cursor_versions(const char* stamp = nullptr);

// The evaluator process's turn at the stamp (14 digits; null: now) for the process (null: the
// first process named "evaluator..."): the evaluations of the evaluation file over the cursors'
// rows. The answer for the last cursor handled, 0 when none was.
int run_evaluations(const char* stamp = nullptr, distrib* process = nullptr);
