// Which library a driver name stands for, and how that driver reads braced values of its
// connection string.
#include <cctype>
#include <string>
#include <vector>

#include "dbx_internal.h"
#include "jsvutil.h"

namespace {

// Drivers that do not read braces by the ODBC rule, by the file name of their library.
struct DriverBraces {
  const char* library;  // file name, also with a version suffix (".so.0")
  dbaccess::detail::BraceRule rule;
};
constexpr DriverBraces kDriverBraces[] = {
    {"libtdsodbc.so", dbaccess::detail::BraceRule::freetds},
};

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace dbaccess {

std::string driver_library(SQLHENV henv, const std::string& name) {
  constexpr SQLSMALLINT kUnits = 1024;
  std::vector<SQLWCHAR> description(kUnits), attributes(4 * kUnits);
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLSMALLINT description_len = 0, attributes_len = 0;
    SQLRETURN rc = SQLDriversW(henv, direction, description.data(), kUnits, &description_len,
                               attributes.data(), static_cast<SQLSMALLINT>(attributes.size()),
                               &attributes_len);
    direction = SQL_FETCH_NEXT;
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    if (!same_name(from_wide(description.data(), wide_length(description.data(), kUnits - 1)),
                   name)) {
      continue;
    }
    // The attributes are "key=value" texts one after the other, ended by an empty one.
    size_t at = 0;
    while (at < attributes.size() && attributes[at] != 0) {
      size_t n = wide_length(attributes.data() + at, attributes.size() - at - 1);
      std::string pair = from_wide(attributes.data() + at, n);
      if (pair.size() > 7 && same_name(pair.substr(0, 7), "Driver=")) return pair.substr(7);
      at += n + 1;
    }
  }
  return name;
}

}  // namespace dbaccess

namespace dbaccess::detail {

BraceRule brace_rule(const std::string& library) {
  std::string file = library.substr(library.find_last_of('/') + 1);
  for (const DriverBraces& d : kDriverBraces) {
    std::string known = d.library;
    if (file == known || file.rfind(known + ".", 0) == 0) return d.rule;
  }
  return BraceRule::doubled;
}

}  // namespace dbaccess::detail
