// The words of one line of an answer file: bare words (a parenthesised part such as (10,2)
// belongs to the word before it), 'quoted texts' with '' for a quote, and commas; and a word
// read as a value literal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sql_values.h"

namespace tds_recorded {

struct Word {
  enum class Kind { bare, quoted, comma };
  Kind kind = Kind::bare;
  std::string text;  // a quoted text without its quotes, '' made one quote
  bool is(std::string_view bare) const { return kind == Kind::bare && text == bare; }
  // The word as the line wrote it, for messages.
  std::string shown() const;
};

// Splits a line; false with *error naming what is wrong (an unclosed quote or parenthesis).
bool split_words(std::string_view line, std::vector<Word>* out, std::string* error);

// A value literal: an integer, a decimal number, a quoted text, 0x hex digits or NULL.
bool read_literal(const Word& word, Literal* out);

}  // namespace tds_recorded
