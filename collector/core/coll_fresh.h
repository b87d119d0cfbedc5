// How long a demand cursor's rows answer the agent's requests without a run: its stale time
// from a good run, counted on the steady clock, so that no step of the wall clock (a host's
// clock set back or on) keeps them fresh longer or makes them stale sooner. The record's
// stale_until keeps the end in the wall clock's day-number seconds, as the cursor records show
// it; 0 there stands for stale now.
#pragma once

#include <cstdint>

struct curs;

// Fresh from now for the cursor's stale time; wall_now is now in day-number seconds.
void mark_rows_fresh(curs* cursor, int64_t wall_now);
// Stale now: the next request runs the cursor.
void mark_rows_stale(curs* cursor);
// Whether the rows still answer a request without a run.
bool rows_fresh(const curs* cursor);
