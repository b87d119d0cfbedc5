// The system-monitor computations: twelve computed tables (caches, devices, engines, locks,
// the log, SQL activity, task switches) worked out from the monitor counters that other
// cursors collected, read through the select over collected rows.
#pragma once

struct r_exec_chain;

// The lines of the computation of exactly that name, each value between TABs; null when
// there is no such computation or it could not be completed (logged).
r_exec_chain* run_sysmon_proc(const char* name);

namespace coll_detail {
// Tests: the computations' term memory and the parsed selects go, with the cursors they name.
void forget_sysmon_memory();
}  // namespace coll_detail
