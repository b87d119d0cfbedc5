// The check of a row-format setting against its request's fixed format: the setting is taken
// only when printing it with the fixed format's values is as safe as printing the fixed one.
#include <cstring>
#include <string>
#include <vector>

#include "sqlreq.h"

namespace sqlreq {

namespace {

// The length modifiers and conversion letter of each conversion; false for a text that holds
// anything else than flags, digit widths and precisions, "%%" and plain characters.
bool conversions(const char* format, std::vector<std::string>* out) {
  static const char kLetters[] = "diouxXeEfFgGaAcsp";
  static const char kModifiers[] = "hlLqjzt";
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && strchr("-+ #0", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    std::string conversion;
    while (*p != '\0' && strchr(kModifiers, *p) != nullptr) conversion += *p++;
    // "*" and "$" take values the row does not give; "%n" writes to memory.
    if (*p == '\0' || strchr(kLetters, *p) == nullptr) return false;
    conversion += *p;
    out->push_back(conversion);
  }
  return true;
}

}  // namespace

bool row_format_ok(const char* candidate, const char* fixed) {
  if (candidate == nullptr || fixed == nullptr || strlen(candidate) > ROW_FORMAT_MAX) return false;
  std::vector<std::string> want;
  std::vector<std::string> got;
  if (!conversions(fixed, &want) || !conversions(candidate, &got)) return false;
  return want == got;
}

}  // namespace sqlreq
