// The select-list descriptor of a script fetch exit: one entry per column of the exit's
// output, with its value place, length, type, null indicator and name.
#pragma once

#include <cstdint>

struct xda {
  int32_t count;
  char** values;
  int32_t* lengths;
  int16_t* types;  // 2 number, 1 character
  int16_t** indicators;
  int32_t count_again;
  char** names;
  int32_t* name_lengths;
  int32_t* name_lengths_again;
};
