// Base rows for an exit's result row, and the column types of a cursor whose exit gave none.
#include "jmbccmr.h"

#include <algorithm>
#include <cstring>

#include "coll_clauses.h"
#include "coll_edit.h"
#include "coll_rows.h"
#include "jmbcdiu.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

// The key of the base in the exit row: its text and length, false when no column has its name.
bool exit_key(const cdiu::db_data* results, const cdiu::row_data* row, const base_rec* base,
              const char* name, const char** key, int* length) {
  if (results == nullptr || row == nullptr || base->col == nullptr) return false;
  size_t name_len = std::strlen(name);
  for (int32_t i = 0; i < results->colcount; ++i) {
    if (str_ncasecmp(results->Acoldata[i].name, name, name_len) != 0) continue;
    const cdiu::row_value& v = row->values[i];
    *key = v.value != nullptr ? v.value : row->buffer + v.offset;
    *length = std::min<int>(v.length, base->col->col_length);
    return true;
  }
  return false;
}

void match_one(curs* cursor, base_rec* base, const cdiu::db_data* results,
               const cdiu::row_data* row) {
  curs* base_cursor = base->cursor;
  base->matched = nullptr;
  if (base_cursor == nullptr) return;
  const char* name = base->col != nullptr ? base->col->col_name : base->base_column;
  const char* key = nullptr;
  int n = 0;
  if (!exit_key(results, row, base, name, &key, &n)) {
    base->matched = base_cursor->last_row;
    write_log('E', "cmr3330", "Failed to find database column %s using 'last_row'\n", name);
    return;
  }
  for (cursor_row* r = first_current_row(base_cursor); r != nullptr;
       r = next_current_row(base_cursor, r)) {
    const char* value = r->text + base->col->offset;
    if (debug_on(7))
      write_log('T', "cmr3331", "Base Compare s_ptr=%.*s t_ptr=%.*s\n", n, value, n, key);
    if (std::memcmp(value, key, static_cast<size_t>(n)) == 0) {
      base->matched = r;
      return;
    }
  }
  base->matched = base_cursor->last_row;
  if (base_cursor->row_count == 0 && base_cursor == cursor->age_to) return;
  if (base_cursor->dummy_last_row != 0 || base_cursor->conditional_dummy != 0) {
    if (cursor->trace != 0)
      write_log('T', "cmr3345", "Using dummy last row in %s to match %s\n", base_cursor->cur_name,
                name);
  } else {
    write_log('W', "cmr3350", "Failed to find matching source row %s using 'last_row'\n", name);
  }
  if (cursor->trace == 0) return;
  write_log('T', "cmr3355", "Looking for \"%.*s\"\n", n, key);
  for (cursor_row* r = first_current_row(base_cursor); r != nullptr;
       r = next_current_row(base_cursor, r))
    write_log('T', "cmr3360", "  -->  Found \"%.*s\"\n", n, r->text + base->col->offset);
}

}  // namespace

int match_base_rows_exit(curs* cursor, const cdiu::db_data* results, const cdiu::row_data* row) {
  for (base_rec* base = cursor->bases; base != nullptr; base = base->next)
    match_one(cursor, base, results, row);
  for (const base_rec* base = cursor->bases; base != nullptr; base = base->next) {
    if (base->matched == nullptr && base->cursor != cursor->age_to) {
      write_log('E', "cmr3365", "Have no base row in cursor %s\n",
                base->cursor != nullptr ? base->cursor->cur_name : base->cursor_name);
      return 1;
    }
  }
  return 0;
}

int ccmr_set_column_types(curs* cursor, const cdiu::column_data* /*columns*/, int32_t count) {
  int32_t running = 0;
  columns* last = nullptr;
  for (columns* col = cursor->column_list; col != nullptr; col = col->next) {
    int derived = type_derived_column(cursor, col);
    if (derived < 0) return 0;
    if (derived == 0 && col->occurrence > 0) {
      write_log('E', "cdu4525", "Occurance (%d) exceeds column limit (%d)\n", col->occurrence,
                count);
      return 0;
    } else if (derived == 0) {
      write_log('E', "cdu4530", "Name (%s) not resolved no coldata for cursor %s\n", col->col_name,
                cursor->cur_name);
      cursor->hold = 'Y';
      return 0;
    }
    col->offset = running;
    running += col->col_length + 1;
    last = col;
  }
  if (last != nullptr) cursor->length = static_cast<uint32_t>(last->offset + last->col_length + 1);
  return 0;
}
