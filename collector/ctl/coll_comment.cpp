// The comments of a cursor's SQL.
#include "coll_comment.h"

#include <algorithm>

#include "coll_reference.h"

namespace {

// The first "--" outside quotes, bracketed names and /* */ comments (which nest). With
// `merged`, each reference gives way to its value, wherever it stands, as the merge has it: a
// number, a name or a quoted string, none of which begins a part or a comment.
const char* first_comment(const char* from, const char* end, bool merged) {
  char close = 0;    // the quote or ']' that ends the part begun
  int comments = 0;  // /* */ comments open
  for (const char* c = from; c < end; ++c) {
    if (merged && *c == '[') {
      sql_reference ref = read_reference(c);
      if (ref.form != 0) {
        c = ref.end - 1;
        continue;
      }
    }
    const char next = c + 1 < end ? c[1] : '\0';
    if (close != 0) {
      if (*c == close && next == close)
        ++c;  // a doubled quote or ']' is one character
      else if (*c == close)
        close = 0;
    } else if (*c == '/' && next == '*') {
      ++comments;
      ++c;
    } else if (comments > 0) {
      if (*c == '*' && next == '/') {
        --comments;
        ++c;
      }
    } else if (*c == '-' && next == '-') {
      return c;
    } else if (*c == '\'' || *c == '"') {
      close = *c;
    } else if (*c == '[') {
      close = ']';
    }
  }
  return nullptr;
}

// Whether every reference of the text could merge: the merge fails at the first that cannot,
// and the server then only ever gets the text as written.
bool may_merge(const char* from, const char* end) {
  for (const char* c = from; c < end; ++c) {
    if (*c != '[') continue;
    const sql_reference ref = read_reference(c);
    if (ref.form == 0) continue;
    if (!may_resolve(ref)) return false;
    c = ref.end - 1;
  }
  return true;
}

}  // namespace

const char* sql_comment(const char* from, const char* end, bool merges) {
  const char* merged = merges && may_merge(from, end) ? first_comment(from, end, true) : nullptr;
  const char* raw = first_comment(from, end, false);
  if (merged == nullptr || raw == nullptr) return merged != nullptr ? merged : raw;
  return std::min(merged, raw);
}
