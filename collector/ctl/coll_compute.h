// Clauses that compute a column's value: the column exits that rework a column (substring,
// justification, concatenation, time conversions) and the math expressions whose result
// becomes a column. The names they hold are resolved by the edit pass.
#pragma once

#include <cstdint>

#include "curs.h"

constexpr int COMPUTE_NAME_SIZE = 50;
constexpr int COLUMN_EXIT_ROUTINE_MAX = 19;
constexpr int SUBSTR_MAX = 2048;
constexpr int SUBSTR_NUMBER_MAX = 9;
constexpr int MATH_NUMBER_MAX = 49;

// What a column-exit routine reads after its name.
enum column_exit_form : int16_t { CXF_NONE = 0, CXF_SUBSTR = 1, CXF_CONCAT = 3 };

// One entry of the routine table; the handler is the column functions' own.
struct column_exit_routine {
  const char* upper;
  const char* lower;
  column_exit_form form;
};
constexpr int COLUMN_EXIT_ROUTINE_COUNT = 7;
extern const column_exit_routine column_exit_routines[COLUMN_EXIT_ROUTINE_COUNT];

// One exit of a column; the exits of one column form a chain, the chains a list.
struct column_exit {
  column_exit* next;       // the next column's chain
  column_exit* next_exit;  // the next exit of the same column
  int16_t first;
  int16_t second;
  char column[COMPUTE_NAME_SIZE];
  const column_exit_routine* routine;
  char concat_column[COMPUTE_NAME_SIZE];
};

// Word types of a math expression.
enum math_word_type : int16_t {
  MW_NAME = 1, MW_OPEN = 2, MW_CLOSE = 3, MW_CONSTANT = 4, MW_ADD = 5, MW_SUBTRACT = 6,
  MW_MULTIPLY = 7, MW_DIVIDE = 8,
};

struct math_word {
  math_word* next;
  char text[COMPUTE_NAME_SIZE];
  int16_t type;
  double value;
  columns* col;   // resolved by the edit pass
  curs* cursor;
};

// One math clause: its result name, options and words.
struct math_anchor {
  math_anchor* next;
  math_word* words;
  char name[COMPUTE_NAME_SIZE];
  int16_t word_count;
  int16_t open_count;
  unsigned char* math;  // work array of word_count × 16 bytes
  int16_t decimals;
  int16_t round;
  double addend;
  double extreme;
  int16_t high_low;  // 1 high, 2 low
  int16_t extreme_kept;
  double initial;
};

// The clause parsers: 0, or 1 after a message (an error of the file).
int parse_column_exit(const char* value, curs* cursor);
int parse_math(curs* cursor, const char* value);

class RecordRelease;
// Notes the column-exit and math records of the cursor for release.
void release_compute_records(const curs& cursor, RecordRelease& release);
