// Writing answers as columns and CSV.
#include "output.h"

namespace jaf::output {

namespace {

// Looks at one byte alone, so bytes from 0x80 up pass: they may belong to a longer UTF-8 sequence,
// and is_c1() judges those.
bool needs_escape_c0(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A C1 control in UTF-8: C2 80 to C2 9F.
bool is_c1(std::string_view text, size_t i) {
  // The length is tested before the next byte is read, so a C2 that ends the text counts as no
  // control.
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

void append_escape(std::string& out, unsigned code) {
  static const char hex[] = "0123456789abcdef";
  switch (code) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\u00";
      out += hex[(code >> 4) & 15];
      out += hex[code & 15];
  }
}

bool has_control(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (needs_escape_c0(static_cast<unsigned char>(text[i])) || is_c1(text, i)) return true;
  return false;
}

}  // namespace

std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (needs_escape_c0(c)) {
      append_escape(out, c);
    } else if (is_c1(text, i)) {
      append_escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

size_t display_width(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string csv_field(std::string_view text) {
  // A line break counts as a control, so such a field is quoted and passes through visible(),
  // which keeps a record on one line. An empty field stays unquoted.
  bool quote = text.find_first_of(",\"") != std::string_view::npos || has_control(text) ||
               (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return std::string(text);
  std::string out = "\"";
  // Doubling after visible() is enough, since its escapes add no quotes: a"b becomes "a""b".
  for (char c : visible(text)) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string csv_line(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    line += csv_field(fields[i]);
  }
  return line + "\n";
}

std::string pad(const std::string& text, size_t width, bool right) {
  size_t w = display_width(text);
  // The sizes are unsigned, so without the test a text of 7 in a column of 5 would wrap to a huge
  // count. Such a text is kept whole.
  std::string fill(w < width ? width - w : 0, ' ');
  return right ? fill + text : text + fill;
}

std::string table_line(const Columns& columns, const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < columns.names.size(); ++i) {
    bool last = i + 1 == columns.names.size();
    // A short row gets empty cells and surplus cells are dropped; widths and numeric are indexed
    // unchecked and need an entry for each name.
    std::string c = i < cells.size() ? cells[i] : "";
    line += last && !columns.numeric[i] ? c : pad(c, columns.widths[i], columns.numeric[i]);
    if (!last) line += "  ";
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

void write_text(const std::string& text, FILE* out) { fwrite(text.data(), 1, text.size(), out); }

}  // namespace jaf::output
