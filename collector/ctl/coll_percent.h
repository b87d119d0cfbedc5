// The percent variables: the collector's own values (server id, host, times, row numbers,
// return codes, the agent's request parameters) as the columns of the cursor "%CURSOR", each
// reading its value in place from the variable's storage.
#pragma once

#include <cstdint>

#include "curs.h"

constexpr int PERCENT_NUMBER_LENGTH = 21;
constexpr int PERCENT_PARM_COUNT = 40;
// The longest value an agent's request parameter gives a "%parm" column; its storage holds
// that and a terminator, blank-filled to at least the number width.
constexpr int PERCENT_PARM_MAX = 256;

// Appends "%CURSOR" to the cursor list: 0, or 1 when its columns cannot be built.
int build_percent_cursor();
// The column of "%CURSOR" of that name (any case), or null.
columns* find_percent_variable(const char* name);

// The storage of a variable (its length in *length), or null for an unknown name.
char* percent_storage(const char* name, int* length = nullptr);
// Writes a number variable as a 21-character right-aligned decimal text.
void put_percent_number(const char* name, int64_t value);
// The same into a number variable's storage found before (percent_storage).
void write_percent_number(char* field, int64_t value);
// The 21-character value of "%parm" with that index (0 to 39), or null.
char* percent_parm(int index);
