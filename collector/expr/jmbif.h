// The interpreter of the expression language: binding terms to cursor columns, percent and
// working variables, the operations and functions of the operator table, and the evaluation
// of a postfix array.
#pragma once

#include <cstddef>

#include "jmblex.h"

// Set by the select: 0 first evaluation of a select list, 1 first row of a new group, 2 a
// further row.
extern int32_t proc_mode;
// 0 no row yet, 1 a row failed, 2 the row belongs to the group, 3 a new group begins.
extern int32_t row_state;

void set_current_cursor(curs* cursor);
curs* current_cursor();

// The result term of the last operation (release with free_result_term), or null after a
// failure or when the array holds no operation.
TERM_TABLE* interpret(const Lexeme* postfix);
int bind_term(TERM_TABLE* term);
// Sets the term's numeric form (0, 2 or 3) and number from its value text.
void to_number(TERM_TABLE* term);
// 0 with *result negative, 0 or positive; 1 after a failure.
int compare_terms(TERM_TABLE* first, TERM_TABLE* second, int* result);
// A free-standing term (not in a term memory).
TERM_TABLE* alloc_term(int32_t term_type, int32_t data_type);
int copy_term(TERM_TABLE* target, TERM_TABLE* source);
// Hands a result term back to the free list of result terms.
void free_result_term(TERM_TABLE* term);
// Frees the free list itself (the end of the process or of a test).
void drop_free_result_terms();
// Notes that an operation held its integer result, past 32 bits, at this bound: the trace
// says so once for each expression that holds one.
void note_integer_held(int32_t bound);
// Replaces the term's value text: its own text field when it fits, else a buffer it owns.
void set_term_value(TERM_TABLE* term, const char* text);
// The same for the first length characters of text (which need not end there).
void set_term_value(TERM_TABLE* term, const char* text, size_t length);

// The handlers of the operator table.
int op_or(TERM_TABLE** args, TERM_TABLE* result);
int op_and(TERM_TABLE** args, TERM_TABLE* result);
int op_not(TERM_TABLE** args, TERM_TABLE* result);
int op_eq(TERM_TABLE** args, TERM_TABLE* result);
int op_ne(TERM_TABLE** args, TERM_TABLE* result);
int op_lt(TERM_TABLE** args, TERM_TABLE* result);
int op_ge(TERM_TABLE** args, TERM_TABLE* result);
int op_gt(TERM_TABLE** args, TERM_TABLE* result);
int op_le(TERM_TABLE** args, TERM_TABLE* result);
int op_assign(TERM_TABLE** args, TERM_TABLE* result);
int op_add(TERM_TABLE** args, TERM_TABLE* result);
int op_sub(TERM_TABLE** args, TERM_TABLE* result);
int op_mul(TERM_TABLE** args, TERM_TABLE* result);
int op_div(TERM_TABLE** args, TERM_TABLE* result);
int op_neg(TERM_TABLE** args, TERM_TABLE* result);
int op_row(TERM_TABLE** args, TERM_TABLE* result);
int op_sum(TERM_TABLE** args, TERM_TABLE* result);
int op_like(TERM_TABLE** args, TERM_TABLE* result);
