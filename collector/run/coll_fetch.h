// One collection of one cursor from the database: the statement run through the collector's
// connection, each row of its first result set merged into a new row of the cursor, the
// post-processing of the run, the ageing of kept rows and the reading of other cursors' values.
#pragma once

#include <cstdint>

#include "curs.h"

struct db_data;
struct xda;

// Fetch statuses beyond 0: a no_sql row failed, a row failed (held), the statement or its
// results failed, no connection, renewing the connection failed, a fetch exit's command or
// request failed (it did not end with 0: its output is no answer).
constexpr int FETCH_NO_SQL_FAILED = 1;
constexpr int FETCH_MERGE_FAILED = 2;
constexpr int FETCH_STATEMENT_FAILED = 3;
constexpr int FETCH_NO_CONNECTION = 4;
constexpr int FETCH_RENEW_FAILED = 5;
constexpr int FETCH_EXIT_FAILED = 6;

// Marks the start of a run of the cursor: its start and the previous one's, and the distance
// between them in whole seconds (at least 1). The start's UTC seconds.
int32_t start_cursor_run(curs* cursor);
// Runs the cursor once with the run's 14-character time stamp; on status 0 the rows merged
// are added to *total. The status (above), or a fetch exit's own non-zero result.
int prep_l_fetch(curs* cursor, const char* stamp, int32_t* total);
// The post-processing at the end of a run. 0.
int fetch_cursor_rows(curs* cursor);
// Merges R's current row (none for a no_sql cursor) into a new row of the cursor, built in
// buffer: the row length, 0 on failure, -1 when a water record could not be allocated.
int merge_db_row(const char* stamp, char* buffer, curs* cursor, db_data* result);
// The descriptor form of the merge, for a script exit's lines: the values of the descriptor's
// entries (one data type per entry in types), each column followed by a NUL. As merge_db_row.
int merge_sqlda_row(char* buffer, const xda* descriptor, curs* cursor, const int32_t* types,
                    const char* stamp);
// Picks each base's row for R's current row: 0, or 1 when a base has none.
int match_base_rows_db(curs* cursor, const db_data* result);
// Where the other cursor's value at offset starts for the reading cursor, or null.
const char* ref_column_value(const curs* reader, int32_t offset, const curs* other);
// Releases result sets the cursor still links to.
void release_cursor_results(curs* cursor);
// Ages the cursor's rows by one step and drops those past its time limit. 0.
int age_rows(curs* cursor);
// The cursor's fetch exit (jmbfext.h): 0 when rows were merged, FETCH_EXIT_FAILED when its
// command or request did not end with 0, 1 when it gave no rows or could not be run.
int run_fetch_exit(curs* cursor, const char* stamp);
