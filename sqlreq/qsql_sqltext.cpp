// Quoting of names and values in statement texts.
#include "qsql_sqltext.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "jmbutil.h"

namespace sqlreq {

namespace {

// The text with each quote doubled, between the given ends.
std::string doubled(const std::string& text, char quote, const char* ends) {
  std::string out(ends);
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  out += ends;
  return out;
}

}  // namespace

std::string sql_identifier(const std::string& name) { return doubled(name, '"', "\""); }

std::string sql_literal(const std::string& text) { return doubled(text, '\'', ""); }

std::string sql_name_literal(const std::string& name) { return "N" + doubled(name, '\'', "'"); }

const char* no_lock() {
  char* setting = get_env("COLL_DBCC_NO_LOCK", 0, nullptr);
  bool on = setting != nullptr && atoi(setting) == 1;
  MEM_FREE(setting);
  return on ? " with (nolock)" : "";
}

std::string sql_format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char buffer[1024];
  vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  return buffer;
}

}  // namespace sqlreq
