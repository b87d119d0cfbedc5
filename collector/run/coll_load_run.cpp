// The loads of a cursor after its rows are in: each copies a value of one of its rows, or an
// aggregate over them, into the single row of a virtual cursor; with no rows merged the
// targets take their dictionary defaults.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "coll_decode.h"
#include "coll_decode_run.h"
#include "coll_load_number.h"
#include "coll_rows.h"
#include "coll_run.h"
#include "dict_ctl.h"
#include "jmbutil.h"

namespace {

size_t length_of(const columns* col) {
  return col->col_length > 0 ? static_cast<size_t>(col->col_length) : 0;
}

std::string trimmed(const char* value, size_t length, const char* blanks) {
  std::string text(value, length);
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The target field in the virtual cursor's single row, or null when it has no row.
char* target_field(const load* l) {
  curs* target = l->target_cursor;
  if (target == nullptr || l->target_col == nullptr) return nullptr;
  cursor_row* row = target->single_row != nullptr ? target->single_row : target->last_row;
  return row != nullptr ? row->text + l->target_col->offset : nullptr;
}

// The dictionary variable named like the target column gives its initial value.
void set_default(const curs* cursor, const load* l, char* field) {
  if (cursor->trace != 0)
    write_log('T', "plo3100", "Setting defaults at loads for cur = %s\n", cursor->cur_name);
  const dict_entry* entry = find_dict_entry(l->target_col->col_name);
  if (entry == nullptr) return;
  size_t n = std::min(length_of(l->target_col), static_cast<size_t>(std::max<int16_t>(entry->length, 0)));
  std::memset(field, ' ', n);
  if (entry->initial != nullptr)
    std::memcpy(field, entry->initial, std::min(n, std::strlen(entry->initial)));
}

// The work column of a load whose source carries a column function: the parsed source record
// takes the cursor column's type, place, kept water value and length at every use, since a
// new layout of the cursor may move them.
columns* work_column(const load* l) {
  columns* work = l->source;
  const columns* from = l->source_col;
  if (work == nullptr || from == nullptr || work->col_function == 0) return nullptr;
  work->data_type = from->data_type;
  work->offset = from->offset;
  work->water_ptr = from->water_ptr;
  work->col_length = from->col_length;
  work->value_ref = from->value_ref;
  return work;
}

bool satisfies(curs* cursor, const load* l, const cursor_row* row) {
  return match_decode(l->where_col, row->text + l->where_col->offset, row->text, 1, cursor,
                      l->where_decode->ops) != nullptr;
}

// An aggregate over the rows that satisfy the predicate: right-aligned into the target. A
// result longer than the field keeps its rightmost characters, the significant ones of a
// number, and says so.
void put_where_result(const curs* cursor, const load* l, char* field, const std::string& text) {
  size_t n = length_of(l->target_col);
  const columns* source = l->source_col;
  if (cursor->trace != 0)
    write_log('T', "plo3107", "Moving '%s' from %s (%d:%d) to %s (%d:%d)\n", text.c_str(),
              source->col_name, source->col_length, source->data_type, l->target_col->col_name,
              l->target_col->col_length, l->target_col->data_type);
  std::memset(field, ' ', n);
  if (text.size() > n) {
    write_log('W', "plo3108", "Load result %s is longer than %s.%s (%d), keeping its rightmost characters\n",
              text.c_str(), l->target_cursor->cur_name, l->target_col->col_name,
              l->target_col->col_length);
    std::memcpy(field, text.data() + text.size() - n, n);
  } else {
    std::memcpy(field + n - text.size(), text.data(), text.size());
  }
}

// A WHERE load: the count, sum or average of the satisfying rows, or the first of them.
int load_where(curs* cursor, const load* l, char* field) {
  if (l->where_col == nullptr || l->where_decode == nullptr) return 0;
  bool aggregate = l->count != 0 || l->sum != 0 || l->average != 0;
  int64_t count = 0;
  int64_t whole_sum = 0;
  double sum = 0;
  const cursor_row* first = nullptr;
  size_t n = length_of(l->source_col);
  for (const cursor_row* row = first_current_row(cursor); row != nullptr;
       row = next_current_row(cursor, row)) {
    if (!satisfies(cursor, l, row)) continue;
    if (!aggregate) {
      first = row;
      break;
    }
    if (count < std::numeric_limits<int64_t>::max()) ++count;
    if (l->count != 0) continue;
    const char* value = column_value(cursor, row, l->source_col);
    if (value == nullptr) continue;
    load_number number = read_load_number(value, n);
    whole_sum = saturating_add(whole_sum, number.whole);
    sum += number.real;
  }
  if (!aggregate) {
    if (first == nullptr) return 0;
    return move_load_value(l->source_col, l->target_col, field,
                           column_value(cursor, first, l->source_col), cursor);
  }
  std::string text;
  if (l->count != 0) {
    text = std::to_string(count);
  } else if (l->sum != 0) {
    text = std::to_string(whole_sum);
  } else if (count == 0) {
    text = "0.0";
  } else {
    char average[400];
    std::snprintf(average, sizeof average, "%.2f", sum / static_cast<double>(count));
    text = average;
  }
  put_where_result(cursor, l, field, trimmed(text.data(), text.size(), " "));
  return 0;
}

// FROM MIN or MAX: the row whose min_max value is the smallest or largest, the first among
// equals.
const cursor_row* extreme_row(const curs* cursor, const columns* col, bool smallest) {
  const cursor_row* chosen = nullptr;
  const char* best = nullptr;
  size_t n = length_of(col);
  for (const cursor_row* row = first_current_row(cursor); row != nullptr;
       row = next_current_row(cursor, row)) {
    const char* value = column_value(cursor, row, col);
    if (value == nullptr) continue;
    int order = best == nullptr ? 0 : std::memcmp(value, best, n);
    if (best == nullptr || (smallest ? order < 0 : order > 0)) {
      chosen = row;
      best = value;
    }
  }
  return chosen;
}

}  // namespace

int move_load_value(const columns* source, const columns* target, char* field, const char* value,
                    const curs* cursor) {
  std::string text = trimmed(value, length_of(source), " \t");
  size_t n = length_of(target);
  if (cursor->trace != 0)
    write_log('T', "plo3095", "Moving '%.50s' from %s (%d:%d) to %s (%d:%d)\n", text.c_str(),
              source->col_name, static_cast<int>(text.size()), source->data_type, target->col_name,
              target->col_length, target->data_type);
  std::memset(field, ' ', n);
  if (source->data_type == 2) {
    if (text.size() > n)
      std::memcpy(field, text.data() + text.size() - n, n);
    else
      std::memcpy(field + n - text.size(), text.data(), text.size());
  } else {
    std::memcpy(field, text.data(), std::min(n, text.size()));
  }
  return 0;
}

cursor_row* most_frequent_row(const columns* col, const curs* cursor) {
  struct seen {
    int64_t count;
    cursor_row* first;
  };
  std::unordered_map<std::string, size_t> index;
  std::vector<seen> values;  // in the order first seen
  size_t n = length_of(col);
  for (cursor_row* row = first_current_row(cursor); row != nullptr;
       row = next_current_row(cursor, row)) {
    const char* value = column_value(cursor, row, col);
    if (value == nullptr) continue;
    auto [at, added] = index.emplace(std::string(value, n), values.size());
    if (added) values.push_back({0, row});
    ++values[at->second].count;
  }
  const seen* best = nullptr;
  for (const seen& v : values)
    if (best == nullptr || v.count > best->count) best = &v;
  return best != nullptr ? best->first : nullptr;
}

int Col_function_load(curs* cursor, int32_t rows) {
  int total = 0;
  for (load* l = cursor->loads; l != nullptr; l = l->next) {
    cursor->rows_changed = 1;
    cursor->history_pending = 1;
    char* field = target_field(l);
    if (field == nullptr || l->source_col == nullptr) continue;
    if (rows == 0) {
      set_default(cursor, l, field);
      continue;
    }
    if (columns* work = work_column(l)) {
      std::vector<char> value(length_of(work) + 1, ' ');
      int rc = col_function_load(cursor, work, value.data());
      if (rc != 0) {
        write_log('E', "plo3105", "Col_function_load() failed for load, cur = %s, load = %s\n",
                  cursor->cur_name, l->target_col->col_name);
        return rc;
      }
      total += move_load_value(l->source_col, l->target_col, field, value.data(), cursor);
      continue;
    }
    if (l->where != 0) {
      total += load_where(cursor, l, field);
      continue;
    }
    const cursor_row* chosen = nullptr;
    if (l->from == 0) {
      chosen = cursor->last_row;
    } else if (l->min != 0 || l->max != 0) {
      if (l->min_max_col != nullptr) chosen = extreme_row(cursor, l->min_max_col, l->min != 0);
    } else if (l->max_occurance != 0) {
      if (l->min_max_col != nullptr) chosen = most_frequent_row(l->min_max_col, cursor);
    } else {
      write_log('E', "plo3110", "Bad load directive %s\n", cursor->cur_name);
      continue;
    }
    if (chosen == nullptr) continue;
    const char* value = column_value(cursor, chosen, l->source_col);
    if (value != nullptr) total += move_load_value(l->source_col, l->target_col, field, value, cursor);
  }
  return total;
}
