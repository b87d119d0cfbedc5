// The collection file: its statements read into the cursor list, the checks and defaults of
// a completed cursor, and the select text built from its columns.
#pragma once

#include <cstdint>

#include "curs.h"

// Reads the collection file into the cursor list (the cursors there before are freed): 0,
// or 1 after errors.
int parse_collect_ctl();
// The checks and defaults of a completed cursor version; a failed check sets parse_error.
void edit_cursor_block(curs* version);
// The select text of the version into s_ptr: 0, or 1 when it has no column to fetch.
int build_select(curs* version);

namespace coll_detail {
// Seam for tests: the moment (day-number seconds) from which the cursors' first windows are
// computed after a clean parse; null: now.
using ParseClock = int64_t (*)();
void set_parse_clock(ParseClock clock);
}  // namespace coll_detail
