// Host variables of the collection file: a word after a colon becomes a column of its
// cursor, with its type and function prefixes and its send length; and the rewriting of the
// model insert statement with the reading of its column list.
#pragma once

#include "curs.h"

// The longest host-variable word the parser hands on.
constexpr int HOST_VAR_WORD_MAX = 255;

// Appends a column made from the word (without its colon, terminated) to the cursor. 0, or 1
// when the word's occurrence or send length lies outside 1 to 32767 (logged, naming the
// cursor; the column is appended all the same).
int parse_host_var(const char* word, curs* cursor);
// Rewrites the values group of the cursor's insert text to one "?" per column and reads its
// column list into insert_cols. 0, or 1 (logged, except for a name over 49 characters).
int edit_insert(curs* cursor, int length);
