// The computed columns of a row being merged: a math column's answer and the chain of column
// functions that rework a column's field in the row text.
#pragma once

#include "coll_compute.h"
#include "curs.h"

// Writes the column's math answer into its field of the row text. 0.
int do_math(curs* cursor, columns* col, char* row);
// The value of the math's work array (filled by do_math): 0 after a division by zero, NaN
// when a step gives no finite number (logged); do_math writes no figure as 0.
double do_arith(math_anchor* math, curs* cursor);
// Runs the chain's functions in order on the column's field: the first non-zero result, or 0.
int run_column_exits(curs* cursor, columns* col, char* row, column_exit* chain);

// The column functions, each on the column's field of the row text: 0, or 1 when refused.
int minutes_of_time(curs* cursor, columns* col, char* row);
int minutes_of_unix_time(curs* cursor, columns* col, char* row);
int timestamp_of_unix_time(curs* cursor, columns* col, char* row);
int substring_column(curs* cursor, columns* col, char* row);
int left_justify(curs* cursor, columns* col, char* row);
int right_justify(curs* cursor, columns* col, char* row);
int concat_columns(curs* cursor, columns* col, char* row);

// The value of another cursor's column as this cursor reads it (its matched base row or last
// row), or null when that cursor has no rows.
const char* other_cursor_value(const curs* reader, const columns* col, const curs* other);
