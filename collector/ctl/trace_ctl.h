// The trace file's reading (parse_trace_ctl, coll_seams.h) and the agent's "RETRACE".
#pragma once

// The code of a keyword of the trace file, spelled all in lower or all in upper case; 0 for
// any other word.
int trace_keyword(const char* word, int length);
// Clears the trace, traced and tracem switches of every cursor slot and the debug, trace and
// echo switches; the show switches stay.
void clear_trace_switches();
// The switches cleared, then the trace file read again.
void retrace();
