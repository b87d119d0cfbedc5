// Text lines with either line end in, CR LF out.
#include "textlines.h"

#include <cstdlib>

bool read_text_line(FILE* in, std::string& line, bool* ended) {
  line.clear();
  char* buf = nullptr;
  size_t size = 0;
  ssize_t n = getline(&buf, &size, in);
  if (n < 0) {
    free(buf);
    if (ended) *ended = false;
    return false;
  }
  line.assign(buf, static_cast<size_t>(n));
  free(buf);
  bool has_end = !line.empty() && line.back() == '\n';
  if (has_end) line.pop_back();
  if (has_end && !line.empty() && line.back() == '\r') line.pop_back();
  if (ended) *ended = has_end;
  return true;
}

size_t whole_characters(std::string_view text, size_t width) {
  if (text.size() <= width) return text.size();
  // A character has at most three continuation bytes after its first.
  size_t at = width;
  while (at > 0 && width - at < 3 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  // The length its first byte gives: a character that ends at the width, followed by stray
  // continuation bytes, stays; so does a byte that leads no character.
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead >= 0xF8   ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 1;
  return length > 1 && at + length > width ? at : width;
}

std::string blanks_cut(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool write_text_mode(FILE* out, std::string_view text) {
  bool ok = true;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view part = text.substr(0, end);
    ok = fwrite(part.data(), 1, part.size(), out) == part.size() && ok;
    if (end == std::string_view::npos) break;
    ok = fputs("\r\n", out) >= 0 && ok;
    text.remove_prefix(end + 1);
  }
  return ok;
}
