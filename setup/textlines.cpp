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
