// The evaluator: the evaluation file's entries hung off their cursors, and the turn of the
// evaluator process that marks and logs the rows satisfying them.
#pragma once

#include <cstdint>

#include "curs.h"
#include "eval_entry.h"

struct row_copy;

// Codes of the evaluation file's keywords.
enum eval_keyword_code {
  EK_EVAL = 1, EK_VALUE = 2, EK_CURSOR = 3, EK_COLUMN = 4, EK_OPERATOR = 5, EK_NAME = 6, EK_END = 7,
};
// Column functions of an evaluation.
enum eval_function : int32_t {
  EF_NONE = 0, EF_MIN = 1, EF_MAX = 2, EF_AVG = 3, EF_WAVG = 4, EF_TREND = 5, EF_SUM = 6, EF_HW = 7,
  EF_LW = 8, EF_COUNT = 9,
};
// Reasons of a marked row.
enum eval_mark_reason : int16_t { EM_MAXIMUM = 1, EM_MINIMUM = 2, EM_SATISFIED = 3, EM_TURNED_FALSE = 4 };

// The code of a word of the given length (all lower or all upper case), 0 when unknown.
int eval_keyword(const char* word, int length);

// 1 when the value (the text at the column's place in a row) satisfies the entry, else 0.
int eval_predicate(const columns* column, const char* value, const eval_entry* entry);

// One cursor's evaluations over its row copy (rows entries then the closing one): rows marked,
// results set, and with send_false the row that turned an evaluation false marked too; then
// the marked rows logged. The answer of a computed column function, else 0.
int evaluate_row_copy(curs* cursor, row_copy* chain, int32_t rows, int send_false);
