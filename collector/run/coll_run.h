// The run of one cursor with what surrounds its fetch: its pre-cursors and the cursors its
// decodes scheduled, the pruning of old rows, the connection check, iteration over a driver
// cursor, and the loads that carry values of its rows into virtual cursors.
#pragma once

#include "curs.h"

// Runs the pre-cursors, the cursor and the scheduled cursors; 0 or the first non-zero result.
// request is non-zero when an agent's request asked for the run; at is the run's day-number
// seconds (-1: now), from which a demand pre-cursor that ran well is fresh for its stale time.
int run_with_pre_cursors(curs* cursor, int request, int64_t at = -1);
// Runs the cursor once, iterating when it has an iterate: 0, 1 for a failed connection, or
// the fetch's result.
int run_cursor_pass(curs* cursor, int request);
// Whether a run replaces the cursor's rows (asked: an agent's request asks for the cursor).
bool renews_rows(const curs* cursor, bool asked);
// Computes every load of the cursor; with rows 0 the load targets get their defaults.
int Col_function_load(curs* cursor, int32_t rows);
// A column function over the cursor's current rows into output (the work column's length):
// 0, or 1 when it cannot be computed. The text form serves MIN and MAX of text columns.
int col_function_load(curs* cursor, columns* work, char* output);
int col_function_load_text(curs* cursor, columns* work, char* output);
// Writes a load's value (the source column's length, trimmed) into the target field: a number
// right-aligned keeping its rightmost characters, a text left-aligned keeping its first. 0.
int move_load_value(const columns* source, const columns* target, char* field, const char* value,
                    const curs* cursor);
// The first row holding the column's most frequent value (the value seen first among equal
// counts), or null when the cursor has no rows.
cursor_row* most_frequent_row(const columns* column, const curs* cursor);
