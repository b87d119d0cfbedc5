// The database-name filter: a condition on a query's database-name column built from the
// names and LIKE patterns of COLL_INCLUDE_DBNAMES.
#include <cstring>

#include "dbx_internal.h"
#include "jsvutil.h"

namespace {

// A term as a SQL string literal's content: single quotes doubled. The literal is a Unicode one
// (N'...'): one without the N prefix is first taken into the server's code page, which loses the
// letters it lacks (a Cyrillic name on a server of a Latin collation) and then matches nothing.
std::string literal(const std::string& term) {
  std::string out;
  for (char c : term) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string dbnames_filter(const char* column, int where) {
  std::string setting = dbaccess::setting("COLL_INCLUDE_DBNAMES");
  if (setting.empty()) return "";
  char delimiter = setting[0];
  std::string rest = setting.substr(1);
  if (rest.empty() || rest.back() != delimiter) rest += delimiter;
  std::string col = column != nullptr ? column : "";
  std::string names;
  std::string patterns;
  bool after_empty = false;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find(delimiter, pos);
    std::string term = rest.substr(pos, end - pos);
    pos = end + 1;
    if (term.empty()) {
      after_empty = true;
      continue;
    }
    if (after_empty) {
      patterns += col;
      patterns += " like N'";
      patterns += literal(term);
      patterns += "' or ";
    } else {
      if (names.empty()) {
        names = col;
        names += " in (";
      }
      names += "N'";
      names += literal(term);
      names += "', ";
    }
    after_empty = false;
  }
  if (names.empty() && patterns.empty()) return "";
  const char* open = where != 0 ? " where( " : " ( ";
  std::string out;
  if (!names.empty()) {
    names.replace(names.size() - 3, 3, "') ");
    out += open;
    out += names;
  }
  if (!patterns.empty()) {
    patterns.resize(patterns.size() - 4);
    out += names.empty() ? open : " or ";
    out += patterns;
  }
  out += ") ";
  return out;
}

}  // namespace

void add_include_dbnames_filter(std::string& query, const char* column, int where) {
  DBX_ENTER("add_include_dbnames_filter");
  DBX_PARM("column=<%s>\n", column != nullptr ? column : "");
  DBX_PARM("where=%d\n", where);
  query += dbnames_filter(column, where);
}

int add_include_dbnames_filter(char* query, size_t size, const char* column, int where) {
  if (query == nullptr) return 1;
  DBX_ENTER("add_include_dbnames_filter");
  DBX_PARM("column=<%s>\n", column != nullptr ? column : "");
  DBX_PARM("where=%d\n", where);
  std::string filter = dbnames_filter(column, where);
  size_t used = strnlen(query, size);
  if (used + filter.size() + 1 > size) {
    write_log('E', "msu1020", "Database name filter of %d bytes does not fit the query\n",
              static_cast<int>(filter.size()));
    return 1;
  }
  memcpy(query + used, filter.c_str(), filter.size() + 1);
  return 0;
}
