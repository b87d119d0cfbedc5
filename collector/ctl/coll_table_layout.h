// A table cursor's send row held to the layout of the agent's table of its name: the first
// difference in words, which the collection file's reader says at the INSERT and the answer to
// the agent says before it holds back rows the agent could not tell from right ones.
#pragma once

#include <cstdint>
#include <string>

#include "curs.h"

// The first place where the send row of the cursor's columns differs from the row of the
// agent's table named like the cursor ("field CONFIGNAME takes 30 bytes at offset 96, host
// variable CONFIGNAME gives 25"); empty when they agree, when the cursor names no table, or
// when a column's width is not known. With `as_read`, a column's own length is not known yet:
// a percent variable takes its variable's width, any other column without a send length the
// server's answer's (so nothing is said of it); else the columns' lengths are taken.
std::string table_layout_difference(const curs* cursor, bool as_read);

// What the collector sends of one row of the agent's table of that name (its row behind the
// header); 0 for no table.
uint32_t table_row_bytes(const char* name);
