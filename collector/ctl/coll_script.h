// The select-list descriptor of a script fetch exit: the items of the cursor's insert_select
// name dictionary elements, whose lengths and types describe the values the exit returns.
#pragma once

#include <cstdint>

#include "curs.h"

struct xda {
  int32_t count;
  char** values;         // each item's slice of the cursor's value buffer
  int32_t* lengths;
  int16_t* types;        // 2 number, 1 character
  int16_t** indicators;  // each to its own indicator, 1 at first
  int32_t count_again;
  char** names;          // into the insert_select text
  int32_t* name_lengths;
  int32_t* name_lengths_again;
  int16_t* indicator_store;
};

// Builds the cursor's xda and value buffer from its insert_select (whose select list it ends
// and splits in place): 0, or 1 after a message.
int build_script_xda(curs* cursor);

class RecordRelease;
// Notes the descriptor and the value buffer of the cursor for release.
void release_script_records(const curs& cursor, RecordRelease& release);
