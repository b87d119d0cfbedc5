// The reference rule of a cursor's SQL text.
#include "coll_reference.h"

#include <cstring>

#include "curs.h"

namespace {

constexpr int kReferenceScan = 50;
constexpr int kDotScan = 9;
constexpr char kStopCharacters[] = " '()*+,-/";

bool is_stop(char c) { return c == '\0' || std::strchr(kStopCharacters, c) != nullptr; }

const char* word_end(const char* p) {
  while (!is_stop(*p)) ++p;
  return p;
}

char form_at(const char* text) {
  for (int k = 1; k <= kReferenceScan && text[k] != '\0'; ++k) {
    if (text[k] == '.' && k <= kDotScan) return '.';
    if (text[k] == '%') return '%';
  }
  return 0;
}

}  // namespace

sql_reference read_reference(const char* at) {
  sql_reference ref;
  ref.form = form_at(at);
  if (ref.form == 0) {
    ref.end = at + 1;
    return ref;
  }
  const char* p = at + 1;
  if (ref.form == '%') {
    p = std::strchr(p, '%');
    ref.end = word_end(p);
    ref.word = std::string_view(p, static_cast<size_t>(ref.end - p));
    return ref;
  }
  while (*p == ' ') ++p;
  const char* name_end = p;
  while (*name_end != '.' && *name_end != ' ' && *name_end != '\0') ++name_end;
  ref.cursor = std::string_view(p, static_cast<size_t>(name_end - p));
  p = name_end;
  while (*p == ' ') ++p;
  if (*p == '.') ++p;
  while (*p == ' ') ++p;
  ref.end = word_end(p);
  ref.word = std::string_view(p, static_cast<size_t>(ref.end - p));
  return ref;
}

bool may_resolve(const sql_reference& ref) {
  if (ref.form == '%') return ref.word.size() > 1;
  const std::string_view name = ref.cursor;
  if (name.empty() || name.size() > static_cast<size_t>(CURSOR_NAME_MAX) || ref.word.empty())
    return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\'' && name[i] != '"') continue;
    const size_t close = name.find(name[i], i + 1);
    if (close == std::string_view::npos) return false;
    i = close;
  }
  return true;
}
