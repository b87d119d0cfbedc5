// The fetch exits a cursor can name in its "fetch_exit" statement, and the cursor's own copy
// of the one it names, with the option that the letters after the name select.
#pragma once

#include <cstdint>

constexpr int FETCH_EXIT_NAME_SIZE = 16;
// The time limit of option 1 when no digits follow its letter.
constexpr int32_t FETCH_EXIT_DEFAULT_TIME = 30;

// One fetch exit. The built-in table is an array in search order; a cursor holds a copy.
struct fetch_ex {
  int16_t needs_script;  // 1 in every entry: the exit needs a script and a select
  int16_t exit_type;     // 1 to 5 external exits (also their result format), 9 internal
  char exit_name[FETCH_EXIT_NAME_SIZE];
  int32_t option;        // 0 none, 1 with a time limit, 2 without a wait, 7 the script exit
  int32_t time_value;    // seconds of option 1
};

// The built-in exits, in the order they are searched.
constexpr int FETCH_EXIT_COUNT = 8;
extern const fetch_ex fetch_exit_names[FETCH_EXIT_COUNT];

// The first exit whose name begins the word (without regard to case), copied into *copy with
// the option of the character after the name: "t" option 1 with the time of the digits after
// it (FETCH_EXIT_DEFAULT_TIME without any), "p" option 2. False when no exit matches.
bool select_fetch_exit(const char* word, int length, fetch_ex* copy);
