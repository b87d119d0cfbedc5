// The send rows: a cursor's kept rows formatted column by column into the fixed-width binary
// rows the agent's tables read, handed out in registered row blocks.
#pragma once

#include "curs.h"
#include "row_block.h"

// Formats one row text into the destination, which holds the cursor's row_size zeroed bytes.
int format_send_row(curs* cursor, char* destination, const char* row_text);
// A registered block of every current row of the cursor, or null (no rows, no memory).
row_block* make_row(curs* cursor);
// A registered block of the cursor's single row, or null.
row_block* make_single_row(curs* cursor);
