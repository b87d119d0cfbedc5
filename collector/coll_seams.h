// Where the start-up, the stop and the schedule reach parts of the collector that are built
// apart: the process file, the control files, the cursors and the schedule loop. Until those
// parts exist each of these answers as a run without errors would (coll_seams.cpp).
#pragma once

// Step 12: the process file; 0 without errors. free_processes releases what it read.
int parse_process_ctl();
void free_processes();
// Step 13: logon id, password and server id joined with the process named "collector".
void join_collector_process();
// Step 19, in this order: the dictionary file, the collection file with its edits, the trace
// file (its result not used), and the evaluation file when an evaluator process exists.
int parse_dict_ctl();
int load_collection();
int parse_trace_ctl();
int evaluator_exists();
int parse_eval_ctl();
// The stop's release of every cursor and its rows.
void del_cur();
// The schedule loop: runs until the collector stops.
int schedule();
