// How jafq writes an answer: aligned columns for a person at a terminal, with every control
// character shown as an escape so that no field can steer the terminal, and CSV whose fields
// are written whole, whatever bytes they hold, one record per line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace jaf::output {

// The text with every control character (U+0000 to U+001F, U+007F, U+0080 to U+009F) written
// as an escape: \n, \r and \t, else \u followed by four hex digits. Other bytes stay.
std::string visible(std::string_view text);

// Characters as a terminal counts them: a UTF-8 sequence is one.
size_t display_width(std::string_view text);

// One CSV field: quoted when it holds a comma, a quote, a control character or a blank at
// either end, quotes doubled and control characters written as by visible().
std::string csv_field(std::string_view text);
std::string csv_line(const std::vector<std::string>& fields);

// Aligned columns: numeric ones to the right; the last column is not padded.
struct Columns {
  std::vector<std::string> names;
  std::vector<size_t> widths;
  std::vector<bool> numeric;
};
// The cells must be visible() already.
std::string table_line(const Columns& columns, const std::vector<std::string>& cells);
std::string pad(const std::string& text, size_t width, bool right);

// Writes the whole text, zero bytes included.
void write_text(const std::string& text, FILE* out = stdout);

}  // namespace jaf::output
