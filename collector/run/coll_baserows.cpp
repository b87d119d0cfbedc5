// Base rows of the descriptor form: each base of a cursor is matched, by the value of its key
// column in the script exit's current line, to one current row of the base cursor.
#include <cstring>
#include <string>

#include "coll_clauses.h"
#include "coll_hostmerge.h"
#include "coll_rows.h"
#include "coll_script.h"
#include "jmbutil.h"

namespace {

// A base that keeps missing is warned about once until another name misses.
constexpr size_t kWarnedNameMax = 50;
std::string g_warned_name;

int descriptor_entry(const xda* descriptor, const base_rec* base) {
  if (descriptor == nullptr) return -1;
  for (int i = 0; i < descriptor->count; ++i)
    if (descriptor->name_lengths[i] == base->own_len &&
        std::memcmp(descriptor->names[i], base->own_column, static_cast<size_t>(base->own_len)) == 0)
      return i;
  return -1;
}

void trace_search(const curs* base_cursor, const base_rec* base, const char* key, int n) {
  write_log('T', "cba3355", "Looking for (%d) - (%.*s)\n", n, n, key);
  for (const cursor_row* row = first_current_row(base_cursor); row != nullptr;
       row = next_current_row(base_cursor, row))
    write_log('T', "cba3360", "    Found (%.*s)\n", n, row->text + base->col->offset);
}

void warn_miss(const base_rec* base) {
  std::string name(base->base_column, strnlen(base->base_column, kWarnedNameMax));
  if (name == g_warned_name) return;
  g_warned_name = name;
  write_log('W', "cba3350", "Failed to find source row matching %s. Using 'last_row'\n",
            base->base_column);
}

void match_one(const curs* cursor, base_rec* base, const xda* descriptor) {
  curs* base_cursor = base->cursor;
  base->matched = nullptr;
  if (base_cursor == nullptr) return;
  int entry = descriptor_entry(descriptor, base);
  if (entry < 0 || base->col == nullptr) {
    base->matched = base_cursor->last_row;
    write_log('E', "cba3330", "Failed to find SQLDA name %s. Using 'last_row'\n", base->own_column);
    return;
  }
  const char* key = descriptor->values[entry];
  int n = descriptor->lengths[entry];
  if (base->col->col_length < n) n = base->col->col_length;
  for (cursor_row* row = first_current_row(base_cursor); row != nullptr;
       row = next_current_row(base_cursor, row)) {
    if (std::memcmp(row->text + base->col->offset, key, static_cast<size_t>(n)) == 0) {
      base->matched = row;
      return;
    }
  }
  if (base_cursor->row_count == 0 && cursor->age_to == base_cursor) return;
  base->matched = base_cursor->last_row;
  if (base_cursor->dummy_last_row != 0 || base_cursor->conditional_dummy != 0) {
    if (cursor->trace != 0)
      write_log('T', "cba3345", "Using dummy last row in %s to match %s\n", base_cursor->cur_name,
                base->base_column);
    return;
  }
  warn_miss(base);
  if (cursor->trace != 0) trace_search(base_cursor, base, key, n);
}

}  // namespace

int match_base_rows(curs* cursor, const xda* descriptor) {
  for (base_rec* base = cursor->bases; base != nullptr; base = base->next)
    match_one(cursor, base, descriptor);
  int result = 0;
  for (const base_rec* base = cursor->bases; base != nullptr; base = base->next) {
    if (base->matched == nullptr && base->cursor != cursor->age_to) {
      write_log('E', "cba3365", "Have no base row in cursor %s\n",
                base->cursor != nullptr ? base->cursor->cur_name : base->cursor_name);
      result = 1;
    }
  }
  return result;
}

namespace coll_detail {
void forget_base_warning() { g_warned_name.clear(); }
}  // namespace coll_detail
