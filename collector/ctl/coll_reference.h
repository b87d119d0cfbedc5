// Where a reference to another cursor's value or to a percent variable stands in a cursor's SQL
// text, and where it ends: the one rule that the merge, the check of the statement's comments
// and the tools that show the merged text all read.
#pragma once

#include <string_view>

// A reference read at a "[" of the text.
struct sql_reference {
  char form = 0;                // '.' (CURSOR.WORD), '%' (a percent variable) or 0 (no reference)
  std::string_view cursor;      // the cursor's name ('.' form)
  std::string_view word;        // the column or in_list ('.'), the variable with its '%' ('%')
  const char* end = nullptr;    // the first character after the reference, which stays text
};

// The reference that the "[" at `at` opens in a text that ends with a zero: "[" with a "."
// within 9 positions or a "%" within 50 (whichever comes first); otherwise form 0 and `end` just
// past the "[". Everything from the "[" to the word's end gives way to the value.
sql_reference read_reference(const char* at);

// Whether a cursor or a percent variable could answer the reference: a percent variable has a
// name, and the cursor's name is one a cursor statement can give (1 to 8 characters, each quote
// in it closed) with a word after it. The merge fails on one that cannot, and the cursor then
// runs its text as written for good (`[a]' OR t.c` in a string, `x % 2`).
bool may_resolve(const sql_reference& ref);
