// Decode rules of the collection file, the iterate_where condition written as one, and the
// loads that copy or aggregate a column into a virtual cursor, resolved once the whole file
// is read.
#pragma once

#include <cstdint>

#include "curs.h"

struct in_list;

// One cursor scheduled by a "run" rule for a row of the scheduling cursor.
struct scheduled_cursor {
  scheduled_cursor* next;
  curs* cursor;
  int32_t row_no;
};

// The operand area of a rule: the operand in its first half, the replacement in its second.
constexpr int OPERANDLL = 256;
// The longest number an operand or a replacement may be, in a rule and in an "and" part.
constexpr int DECODE_NUMBER_MAX = 183;
constexpr int PART_NUMBER_MAX = 23;
constexpr int DECODE_NAME_SIZE = 50;
// Appended to a condition so that it reads as a rule whose replacement is one blank.
constexpr char LOAD_TEXT_TAIL[] = " , ' '";

// Operators of a rule (operatr).
enum decode_operator : int16_t {
  DO_EQUAL = 1, DO_GREATER = 2, DO_LESS = 3, DO_NULL = 4, DO_DEFAULT = 5, DO_GREATER_EQUAL = 6,
  DO_LESS_EQUAL = 7, DO_NOT_EQUAL = 8, DO_SEARCH = 9, DO_IN = 10, DO_AND_MASK = 11,
};
// Operand and replacement types.
enum decode_value_type : int16_t {
  DV_NONE = 0, DV_NUMBER = 1, DV_TEXT = 2, DV_COLUMN = 3, DV_CURSOR = 4, DV_IN_LIST = 5,
};

// One "and" part of a rule.
struct part {
  part* next;
  int16_t operatr;
  int16_t operand_type;
  double op_num;
  int16_t operand_ll;
  char* operand;  // its own OPERANDLL bytes, blank filled
  char operand_column[DECODE_NAME_SIZE];
  columns* operand_col;
  curs* operand_cursor;
  int64_t and_mask;
  in_list* operand_in_list;  // found at the rule's first use, again after a version switch
};

// One rule of a column's decode.
struct decode_op {
  decode_op* next;
  int16_t prepared;
  int16_t operatr;
  int16_t operand_type;
  double op_num;
  int16_t operand_ll;
  char* operand;  // the area's start; null after "&", "NULL" and "DEFAULT"
  char operand_column[DECODE_NAME_SIZE];
  columns* operand_col;
  curs* operand_cursor;
  int16_t replacement_type;
  int16_t replacement_ll;
  char* replacement;  // the area's second half
  char replacement_column[DECODE_NAME_SIZE];
  columns* repl_col;
  curs* repl_cursor;
  part* and_parts;
  void* curslist;
  in_list* operand_in_list;
  int64_t and_mask;
  char* area;  // the 2 × OPERANDLL bytes that operand and replacement point into
};

// The rules of one column.
struct decode {
  decode* next;
  decode_op* ops;
  char column[DECODE_NAME_SIZE];
};

struct iterate_where_rec {
  iterate_where_rec* next;
  decode* condition;
  columns* column;  // of the iterated cursor, resolved by the edit pass
};

// One resolved "load" statement.
struct load {
  load* next;
  columns* source_col;  // the cursor's column
  columns* source;      // the parsed source, a record of its own
  curs* target_cursor;
  columns* target_col;
  int16_t min;
  int16_t max;
  int16_t count;
  int16_t sum;
  int16_t average;
  int16_t from;
  int16_t where;
  int16_t max_occurance;
  decode* where_decode;
  columns* min_max_col;
  columns* where_col;  // the predicate's column, resolved by the edit pass
};

// A rule for the cursor from its text: 0, or 1 after a message.
int parse_decode(curs* cursor, const char* text);
// An "and" part from text (up to end, a scanning copy) appended to *parts: the position after
// its operand, or null after a message (whole: the rule's text, for the messages).
char* parse_decode_part(part** parts, char* text, char* end, const curs* cursor);
// The cursor's iterate_where condition: 0, or 1 after a message.
int parse_iterate_where(const char* value, curs* cursor);
// Resolves the load texts of every cursor that has no loads yet: 0, or 1 after any error
// (every faulty load is reported).
int edit_loads();

// Notes the decode, iterate_where and load records of the cursor for release.
class RecordRelease;
void release_decode_records(const curs& cursor, RecordRelease& release);
