// The legacy insert statement and its interface description file. The items of the file, in
// the order they are due, and the column types are tables.
#include "coll_legacy.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "coll_clauses.h"
#include "coll_hostvar.h"
#include "ctl_scan.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "jutfile.h"

namespace {

struct LegacyColumn {
  std::string name;
  const char* prefix;
};

// What the file has given so far.
struct Interface {
  std::string table;
  bool has_table = false;
  std::vector<LegacyColumn> columns;
};

enum class ItemKind { uuid, uuid_and_version, table, number, column };

// One item of the file; it is due while its field is still empty or 0.
struct Item {
  const char* spelling;
  const char* other_spelling;
  bool bracketed;  // the line begins with "[" and blanks before the keyword
  ItemKind kind;
  char* curs::*text_field;
  int32_t curs::*number_field;
};
constexpr Item kItems[] = {
    {"uuidbase", "UUIDBASE", true, ItemKind::uuid, &curs::uuidbase, nullptr},
    {"uuidpavc", "UUIDPAVC", false, ItemKind::uuid, &curs::uuidpavc, nullptr},
    {"uuidpcvc", "UUIDPCVC", false, ItemKind::uuid_and_version, &curs::uuidpcvc, nullptr},
    {"INTERFACE ", "interface ", false, ItemKind::table, nullptr, nullptr},
    {"OBJID", "objid", false, ItemKind::number, nullptr, &curs::objid},
    {"SET", "set", false, ItemKind::number, nullptr, &curs::set},
    {"COLUMN ", "column ", false, ItemKind::column, nullptr, nullptr},
};

struct ColumnType {
  char letter;
  const char* prefix;
};
constexpr ColumnType kColumnTypes[] = {
    {'I', "INT!"}, {'U', "INT!"}, {'L', "INT!"}, {'F', "FLOAT!"}, {'C', ""},
};

// Columns that carry the collector's own values.
struct PercentName {
  const char* column;
  const char* variable;
};
constexpr PercentName kPercentNames[] = {
    {"SYSTEMNAME", "%machine"}, {"TIMESTAMP", "%now_time"},
    {"SAMPLENO", "%sampleno"},  {"ROWNO", "%rowno"},
};

// The host variable of a column: its name, or the percent variable it stands for.
std::string variable_of(const LegacyColumn& col) {
  for (const PercentName& p : kPercentNames)
    if (col.name == p.column) return col.prefix + std::string(p.variable);
  return col.prefix + col.name;
}

bool due(const Item& item, const curs& c, const Interface& f) {
  switch (item.kind) {
    case ItemKind::uuid:
    case ItemKind::uuid_and_version:
      return c.*item.text_field == nullptr || (c.*item.text_field)[0] == '\0';
    case ItemKind::table:
      return !f.has_table;
    case ItemKind::number:
      return c.*item.number_field == 0;
    case ItemKind::column:
      return true;
  }
  return false;
}

// The line past the item's keyword, or null when the line is not the item's.
const char* keyword_end(const Item& item, const char* line) {
  if (item.bracketed) {
    if (*line != '[') return nullptr;
    ++line;
    while (*line == ' ') ++line;
  }
  for (const char* spelling : {item.spelling, item.other_spelling})
    if (std::strncmp(line, spelling, std::strlen(spelling)) == 0) return line + std::strlen(spelling);
  return nullptr;
}

// The text of the first parenthesised group; false when missing or empty.
bool group(const char* text, std::string* out) {
  int n = extract_parenthesized(text);
  if (n <= 0) return false;
  out->assign(parenthesized_text, static_cast<size_t>(n));
  return true;
}

std::string upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// Takes the line for the item: 0, or 1 when the statement fails.
int take(const Item& item, const char* rest, curs* c, Interface* f) {
  std::string value;
  switch (item.kind) {
    case ItemKind::uuid:
    case ItemKind::uuid_and_version: {
      if (!group(rest, &value)) return 1;
      c->*item.text_field = str_dup(value.c_str());
      if (item.kind == ItemKind::uuid) return 0;
      size_t skip = std::min(value.size(), std::strlen(rest));
      const char* open = std::strchr(rest + skip, '(');
      if (open == nullptr) {
        write_log('E', "cat1940", "No rpc_version\n");
        return 1;
      }
      std::string version;
      if (!group(open, &version)) {
        write_log('E', "cat1945", "No rpc_version\n");
        return 1;
      }
      c->rpc_version = static_cast<int32_t>(std::strtol(version.c_str(), nullptr, 10));
      return 0;
    }
    case ItemKind::table: {
      while (*rest == ' ') ++rest;
      // The line end that the reader keeps is no part of the name.
      std::string name(rest, std::strcspn(rest, " \r\n"));
      if (!word_fits(c, name, EVX_TABLE_NAME_MAX + 1)) return 1;
      f->table = name;
      f->has_table = true;
      return 0;
    }
    case ItemKind::number:
      if (!group(rest, &value)) return 1;
      c->*item.number_field = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
      return 0;
    case ItemKind::column: {
      while (*rest == ' ' || *rest == '(') ++rest;
      std::string name(rest, std::strcspn(rest, ", \r\n"));
      rest += name.size();
      while (*rest == ' ' || *rest == ',') ++rest;
      if (!word_fits(c, name, COL_NAME_MAX + 1)) return 1;
      char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*rest)));
      for (const ColumnType& t : kColumnTypes) {
        if (letter != '\0' && t.letter == letter) {
          f->columns.push_back({name, t.prefix});
          return 0;
        }
      }
      write_log('E', "cat1950", "Unknown column type for %s\n", name.c_str());
      return 1;
    }
  }
  return 1;
}

// Reads the file's lines, each item while it is due: 0, or 1 when the statement fails.
int read_interface(FILE* file, curs* c, Interface* f) {
  char line[EVX_LINE_SIZE];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    write_log('I', "cat1940", "%s", line);
    std::fflush(output_file());
    const char* text = line;
    while (*text == ' ') ++text;
    for (const Item& item : kItems) {
      if (!due(item, *c, *f)) continue;
      const char* rest = keyword_end(item, text);
      if (rest != nullptr && take(item, rest, c, f) != 0) return 1;
      break;
    }
  }
  return 0;
}

std::string build_statement(const Interface& f) {
  std::string names, values;
  for (const LegacyColumn& col : f.columns) {
    names += (names.empty() ? "" : " , ") + col.name;
    values += std::string(values.empty() ? "" : " , ") + ":" + variable_of(col);
  }
  return "INSERT INTO " + f.table + " (" + names + " ) VALUES (" + values + " ) ";
}

void trace_identifiers(const curs& c) {
  write_log('T', "cat1975", "Objid = %d, set = %d, rpc_version = %d\n", c.objid, c.set,
            c.rpc_version);
  if (c.uuidbase != nullptr) write_log('T', "cat1980", "Uuidbase = %s\n", c.uuidbase);
  if (c.uuidpavc != nullptr) write_log('T', "cat1985", "Uuidpavc = %s\n", c.uuidpavc);
  if (c.uuidpcvc != nullptr) write_log('T', "cat1990", "Uuidpcvc = %s\n", c.uuidpcvc);
}

}  // namespace

int parse_legacy_insert(const char* text, std::string* statement, curs* cursor) {
  std::string word(text, std::strcspn(text, " "));
  std::string name;
  for (char ch : word)
    if (ch != '!') name += ch;
  if (!word_fits(cursor, name, EVX_NAME_MAX + 1)) return 1;
  name += ".EVX";
  // The file is one of the current directory: a name that leads elsewhere is not opened.
  FILE* file =
      name.find('/') == std::string::npos ? jut::open_regular_stream(name.c_str()) : nullptr;
  if (file == nullptr) {
    write_log('E', "cat1935", "Can NOT open %s\n", name.c_str());
    return 1;
  }
  Interface f;
  int result = read_interface(file, cursor, &f);
  if (result == 0 && !f.has_table) {
    write_log('E', "cat1955", "Did not find DS table name\n");
    result = 1;
  }
  if (result == 0 && f.columns.empty()) {
    write_log('E', "cat1960", "Did not find DS column(s)\n");
    result = 1;
  }
  if (result == 0) {
    f.table = upper(f.table);
    for (LegacyColumn& col : f.columns) col.name = upper(col.name);
    std::string built = build_statement(f);
    if (static_cast<int>(built.size()) > STMT_MAX_TEXT) {
      write_log('E', "cat1971", "Cursor (%s). Deduced insert for %s exceeds %d characters\n",
                cursor->cur_name, name.c_str(), STMT_MAX_TEXT);
      result = 1;
    } else {
      *statement = built;
      for (const LegacyColumn& col : f.columns)
        if (parse_host_var(variable_of(col).c_str(), cursor) != 0) result = 1;
      write_log('I', "cat1970", "Deduced insert: %s\n", built.c_str());
      std::fflush(output_file());
      cursor->host_var_count = static_cast<int16_t>(f.columns.size());
      MEM_FREE(cursor->host_table);
      cursor->host_table = str_dup(f.table.c_str());
      if (cursor->table_name == nullptr) cursor->table_name = str_dup(f.table.c_str());
    }
  }
  std::fclose(file);
  if (result == 0 && cursor->trace != 0) trace_identifiers(*cursor);
  return result;
}
