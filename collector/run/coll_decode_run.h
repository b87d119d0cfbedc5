// The decodes of a row being merged: the rule that holds for a column's value, the value it
// puts in its place, the cursors it schedules, and the hold and release commands a
// replacement can carry.
#pragma once

#include <cstdint>

#include "coll_decode.h"
#include "curs.h"

struct eval_entry;

// Set while a "hold below" is in force (process-wide).
extern int decode_held_below;

// The rule of the column's decode, from first, that holds for the value, or null.
decode_op* match_decode(columns* col, const char* value, const char* row, int null_indicator,
                        curs* cursor, decode_op* first);
// Applies the column's decode to its value in the row: 0, or 1 when a replacement column's
// cursor had no rows.
int apply_decode(columns* col, char* value, const char* row, int null_indicator, curs* cursor);
// Carries out a replacement of length characters that is a hold or release command: 1 when it
// was one, else 0.
int decode_hold_release(int length, curs* cursor, const char* text);
// Whether the value's relation to the entry's constant (less, equal or greater) is one the
// entry accepts; a high- or low-water column compares its kept value: 1 or 0.
int eval_compare(const columns* col, const char* value, const eval_entry* entry);
// Frees the cursor's scheduled list.
void release_scheduled(curs* cursor);
