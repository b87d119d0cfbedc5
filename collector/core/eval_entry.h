// One evaluation of the evaluation file: a column of a cursor compared with a constant, and
// what its last turns gave.
#pragma once

#include <cstdint>

struct row_copy;

constexpr int EVAL_NAME_SIZE = 36;
constexpr int EVAL_CURSOR_NAME_SIZE = 12;
constexpr int EVAL_COLUMN_NAME_SIZE = 34;

// Forms of the constant.
enum eval_value_form : int32_t { EV_NONE = 0, EV_NUMBER = 1, EV_TEXT = 2 };

struct eval_entry {
  eval_entry* next;
  char name[EVAL_NAME_SIZE];
  char cursor_name[EVAL_CURSOR_NAME_SIZE];
  int32_t less;
  int32_t equal;
  int32_t greater;
  int16_t column_length;
  char column_name[EVAL_COLUMN_NAME_SIZE];
  int32_t value_form;
  double value_number;
  int32_t result;
  int32_t previous_result;
  int16_t value_length;
  char* value_text;  // owned
  int32_t function;
  int32_t sequence;
  row_copy* failed_row;
};
