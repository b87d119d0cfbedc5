// The merge of an external exit's result rows into new rows of a cursor (the exit form of the
// merge family), the base rows of such a row, and the column types of a cursor whose exit
// gave no row when a dummy row is wanted.
#pragma once

#include <cstdint>

#include "curs.h"

namespace cdiu {
struct db_data;
struct row_data;
struct column_data;
}  // namespace cdiu

// The work row of the merge: no layout may be wider.
constexpr int32_t CCMR_WORK_ROW_SIZE = 12000;

// Merges the row of the exit results into a new row of the cursor built in buffer (every
// column followed by a NUL): the row length, 0 on failure, -1 when a water record could not
// be allocated.
int ccmr_mergeResults(char* buffer, curs* cursor, const cdiu::db_data* results,
                      const cdiu::row_data* row, const char* stamp);
// Picks each base's row for the exit row's key values: 0, or 1 when a base has none.
int match_base_rows_exit(curs* cursor, const cdiu::db_data* results, const cdiu::row_data* row);
// Types and lengths of the cursor's columns without any exit result (called with none and
// 0). Always 0.
int ccmr_set_column_types(curs* cursor, const cdiu::column_data* columns, int32_t count);
