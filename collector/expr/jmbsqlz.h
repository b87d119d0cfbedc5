// The select over collected rows: a select list and a WHERE condition in the expression
// language, evaluated row by row over one cursor's rows inside a select session, and the
// helpers that computations use to walk rows and gather result lines.
#pragma once

#include <cstdint>

#include "jmblex.h"

struct r_exec_chain;

// Target types of sel_execute: 1 a text pointer, 2 a 32-bit integer, 3 a 32-bit float; 4 and 5
// store nothing.
constexpr int SEL_TARGET_TEXT = 1;
constexpr int SEL_TARGET_INTEGER = 2;
constexpr int SEL_TARGET_FLOAT = 3;

// Opens the session on the term memory (makes it active); sel_end hands it back.
void sel_begin(TERM_TABLE* memory);
void sel_end(TERM_TABLE** memory);

// 0 when a value was stored, 100 when no row qualified or the cursor has no rows, 1 after an
// error.
int sel_execute(const char* list, const char* cursor_name, void* target, const char* where,
                int type);
// Stores the column's current value in the target, or with a variable name fills the working
// variable of that name from it (the cached term, when given, receives the variable and saves
// the lookups next time). 0, or 1 after an error.
int sel_column_value(const char* column, const char* cursor_name, void* target, int type,
                     const char* variable, TERM_TABLE** cached);
// 0, or 1 after an error.
int sel_declare_variable(const char* name, int type, const void* value);

int sel_open_first(curs* cursor, int32_t* position);
int sel_next_row(curs* cursor, int32_t* position);
int sel_last_row(curs* cursor, int32_t* position);
// The cursor with exactly that name, or null.
curs* find_curs(const char* name);
// Appends the text as a new line of the chain. 0.
int add_exec_line(const char* text, r_exec_chain** chain);

// Records the first term of a new term memory (a negative size: none). 0 registered, 2 already
// registered, 1 no list or no memory.
int register_memory(const void* pointer, int64_t size);
// Forgets a freed memory's first term: 0, or 1 when it was not registered.
int unregister_memory(const void* pointer);

namespace sel_detail {
// How many times a select list or condition was lexed (the tests see the cache at work).
int64_t parse_count();
// Frees the cached parsed forms.
void forget_parsed();
}  // namespace sel_detail
