// The finders of the edit pass: columns by name or position across a cursor's versions,
// qualified names, percent variables and in_list references; and the layout of a cursor's
// columns built without a database result.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coll_clauses.h"
#include "coll_edit.h"
#include "coll_percent.h"
#include "coll_script.h"
#include "coll_time.h"
#include "jmbutil.h"

namespace {

constexpr size_t kCursorPartMax = 20;

// The column of the name, or at the position counted down in *remaining.
columns* search_columns(curs* cursor, const char* name, bool positional, int* remaining) {
  for (columns* col = cursor->column_list; col != nullptr; col = col->next) {
    if (positional) {
      if (--*remaining == 0) return col;
    } else if (std::strncmp(col->col_name, name, COL_NAME_MAX + 1) == 0) {
      return col;
    }
  }
  return nullptr;
}

// The cursor's version was chosen in an earlier selection than the current one.
bool selected_before(const curs* cursor) {
  return cursor->version_time[0] != '\0' && collection_time[0] != '\0' &&
         std::strncmp(cursor->version_time, collection_time, sizeof collection_time) < 0;
}

int not_found(columns** column, curs** owner) {
  *column = nullptr;
  *owner = nullptr;
  return 1;
}

}  // namespace

int find_cursor_column(curs* cursor, const char* name, columns** column, curs** owner) {
  bool positional = std::isdigit(static_cast<unsigned char>(name[0])) != 0;
  int remaining = positional ? std::atoi(name) : 0;
  if (positional && remaining <= 0) remaining = 1;
  if (columns* col = search_columns(cursor, name, positional, &remaining)) {
    *column = col;
    *owner = cursor;
    return 0;
  }
  if (cursor->vers_list == nullptr || cursor->vers_list == cursor) return not_found(column, owner);
  if (cursor->version_time[0] != '\0')
    write_log('W', "pde5000",
              "Column %s not found in the active version of the cursor %s:going through inactive "
              "versions\n",
              name, cursor->cur_name);
  columns* best = nullptr;
  curs* best_version = nullptr;
  // The ring may or may not hold the cursor's own record; its active home repeats the cursor.
  curs* start = cursor->vers_list;
  curs* v = start;
  for (; v != nullptr; v = v->vers_list == start ? nullptr : v->vers_list) {
    if (v == cursor || v == cursor->home) continue;
    columns* col = search_columns(v, name, positional, &remaining);
    if (col == nullptr) continue;
    // The most recently activated version wins; without stamps, the first in the ring.
    const char* best_stamp = best_version != nullptr ? best_version->version_time : "";
    if (best == nullptr || std::strncmp(v->version_time, best_stamp, sizeof v->version_time) > 0) {
      best = col;
      best_version = v;
    }
  }
  if (best == nullptr) return not_found(column, owner);
  write_log('W', "pde5010",
            "Column %s found in alternative version of the cursor %s:"
            " incorrect data or abend possible.\n",
            name, cursor->cur_name);
  *column = best;
  *owner = best_version;
  return 0;
}

int find_qualified_column(curs* cursor, const char* text, columns** column, curs** owner) {
  for (columns* col = cursor->column_list; col != nullptr; col = col->next) {
    if (std::strncmp(col->col_name, text, COL_NAME_MAX + 1) == 0) {
      *column = col;
      return 0;
    }
  }
  if (text[0] == '%') {
    columns* col = find_percent_variable(text);
    if (col == nullptr) {
      write_log('E', "pde3950", "Column %s not found\n", text);
      return 1;
    }
    *column = col;
    *owner = find_cursor("%CURSOR");
    return 0;
  }
  const char* dot = std::strchr(text, '.');
  if (dot == nullptr) {
    write_log('E', "pde3955", "Column %s not found\n", text);
    return 1;
  }
  if (static_cast<size_t>(dot - text) >= kCursorPartMax) {
    write_log('E', "pde3960", "Cursor name too long in %s\n", text);
    return 1;
  }
  std::string name(text, static_cast<size_t>(dot - text));
  curs* named = find_cursor(name.c_str());
  if (named == nullptr) {
    write_log('E', "pde3965", "Cursor %s not found in text %s\n", name.c_str(), text);
    return not_found(column, owner);
  }
  // Neither cursor changed its version in this selection: what was resolved for them stands.
  if (*column != nullptr && *owner != nullptr && selected_before(named) && selected_before(cursor))
    return 0;
  if (find_cursor_column(named, dot + 1, column, owner) != 0) {
    write_log('H', "pde3970", "Column (%s) not found in text '%s'\n", dot + 1, text);
    return 1;
  }
  return 0;
}

in_list* find_in_list_ref(const char* text) {
  const char* dot = std::strchr(text, '.');
  if (dot == nullptr || static_cast<size_t>(dot - text) > kCursorPartMax) {
    write_log('E', "pin4500", "In_list reference in decode is invalid : %s\n", text);
    return nullptr;
  }
  std::string name(text, static_cast<size_t>(dot - text));
  curs* cursor = find_cursor(name.c_str());
  if (cursor == nullptr) {
    write_log('E', "pin4505", "In_list reference in decode is to non-existent cursor : %s\n", text);
    return nullptr;
  }
  for (in_list* list = cursor->in_lists; list != nullptr; list = list->next)
    if (std::strcmp(list->name, dot + 1) == 0) return list;
  write_log('E', "pin4510", "In_list reference in decode is to non-existent in_list : %s\n", text);
  return nullptr;
}

int type_derived_column(curs* cursor, columns* col) {
  if (col->col_name[0] == '%') {
    const columns* var = find_percent_variable(col->col_name);
    if (var == nullptr) {
      write_log('E', "pdu4520", "Un-identified percent variable %s\n", col->col_name);
      cursor->hold = 'Y';
      return -1;
    }
    col->typed = var->typed;
    col->data_type = var->data_type;
    col->col_length = var->col_length;
    // Every percent column reads its variable in place.
    col->value_ref = var->value_ref;
  } else if (col->source_col != nullptr) {
    col->typed = col->source_col->typed;
    col->data_type = col->source_col->data_type;
    col->col_length = col->source_col->col_length;
  } else if (col->math != nullptr) {
    col->typed = 1;
    col->data_type = 2;
    col->col_length = 21;
  } else {
    return 0;
  }
  return 1;
}

int fill_percent_variables(curs* cursor, const xda* descriptor, const int32_t* types) {
  int32_t offset = 0;
  int count = descriptor != nullptr ? descriptor->count : 0;
  for (columns* col = cursor->column_list; col != nullptr; col = col->next) {
    int derived = type_derived_column(cursor, col);
    if (derived < 0) return 0;
    if (derived == 0 && col->occurrence > 0) {
      if (col->occurrence > count) {
        write_log('E', "cdu4525", "Occurance (%d) exceeds sqlda limit (%d)\n", col->occurrence, count);
        return 0;
      }
      int i = col->occurrence - 1;
      col->typed = 1;
      col->col_length = static_cast<int16_t>(descriptor->lengths[i]);
      col->data_type = static_cast<int16_t>(types != nullptr ? types[i] : descriptor->types[i]);
    } else if (derived == 0) {
      if (descriptor == nullptr) {
        write_log('E', "cdu4530", "Name (%s) not resolved in non_sql cursor %s\n", col->col_name,
                  cursor->cur_name);
        cursor->hold = 'Y';
        return 0;
      }
      for (int i = 0; i < count; ++i) {
        if (descriptor->name_lengths[i] == col->name_len &&
            std::memcmp(descriptor->names[i], col->col_name, static_cast<size_t>(col->name_len)) == 0) {
          col->typed = 1;
          col->col_length = static_cast<int16_t>(descriptor->lengths[i]);
          col->db_length = col->col_length;
          col->data_type = static_cast<int16_t>(types != nullptr ? types[i] : descriptor->types[i]);
          break;
        }
      }
      if (col->col_length == 0) {
        write_log('E', "cdu4535", "No sqlda entry found for %s.%s (%d)\n", cursor->cur_name,
                  col->col_name, col->name_len);
        return 0;
      }
    }
    col->offset = offset;
    offset += col->col_length + 1;
    cursor->length = static_cast<uint32_t>(offset);
  }
  return 0;
}
