// The column functions: each reworks the column's field of the row being merged in place.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#include "coll_compute_run.h"
#include "coll_edit.h"
#include "coll_percent.h"
#include "coll_time.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

constexpr int TIME_FIELD_LENGTH = 16;

// The chain entry whose function runs now; its parameters are the function's.
const column_exit* current_exit = nullptr;

using column_function = int (*)(curs*, columns*, char*);
// In the order of column_exit_routines.
constexpr column_function handlers[COLUMN_EXIT_ROUTINE_COUNT] = {
    right_justify, left_justify,         minutes_of_time,       substring_column,
    concat_columns, minutes_of_unix_time, timestamp_of_unix_time,
};

size_t length_of(const columns* col) {
  return col->col_length > 0 ? static_cast<size_t>(col->col_length) : 0;
}

// The field with leading and trailing blanks removed.
std::string trimmed(const char* at, size_t length) {
  size_t first = 0;
  while (first < length && at[first] == ' ') ++first;
  size_t last = length;
  while (last > first && at[last - 1] == ' ') --last;
  return std::string(at + first, last - first);
}

// Blank-fills the field and writes the text right-aligned (its first characters when longer).
void put_right(char* field, size_t length, const std::string& text) {
  std::memset(field, ' ', length);
  size_t n = std::min(length, text.size());
  std::memcpy(field + length - n, text.data(), n);
}

void put_left(char* field, size_t length, const std::string& text) {
  std::memset(field, ' ', length);
  std::memcpy(field, text.data(), std::min(length, text.size()));
}

// The row's time stamp (of "%now_time") in day-number seconds.
int64_t row_seconds() {
  int length = 0;
  const char* now = percent_storage("%now_time", &length);
  if (now == nullptr) {
    char stamp[15];
    current_timestamp(stamp);
    return timestamp_to_seconds(stamp);
  }
  std::string stamp(now, 14);
  return timestamp_to_seconds(stamp.c_str());
}

// Whole minutes from the stamp to the row's time, rounded, 0 for a time to come.
int64_t minutes_since(const char* stamp14) {
  int64_t seconds = row_seconds() - timestamp_to_seconds(stamp14);
  return (std::max<int64_t>(0, seconds) + 30) / 60;
}

// The 16-character local time text YYYYMMDDHHMMSS00 of the 32-bit time in the field's first
// four bytes.
std::string unix_time_text(const char* field, curs* cursor) {
  int32_t value = 0;
  std::memcpy(&value, field, sizeof value);
  if (cursor->traced != 0) write_log('T', "qdr4049", "UNIX time() value: %d\n", value);
  time_t t = value;
  tm local{};
  localtime_r(&t, &local);
  int year = local.tm_year + 1900;
  if (year < 1900) year = local.tm_year < 81 ? 2000 + local.tm_year : 1900 + local.tm_year;
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", year, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(text, TIME_FIELD_LENGTH);
}

void make_number(columns* col) {
  col->data_type = 2;
  col->typed = 1;
}

}  // namespace

int run_column_exits(curs* cursor, columns* col, char* row, column_exit* chain) {
  for (column_exit* e = chain; e != nullptr; e = e->next_exit) {
    if (e->routine == nullptr) continue;
    current_exit = e;
    auto index = static_cast<size_t>(e->routine - column_exit_routines);
    if (index >= COLUMN_EXIT_ROUTINE_COUNT) continue;
    int rc = handlers[index](cursor, col, row);
    if (rc != 0) return rc;
  }
  return 0;
}

int minutes_of_time(curs* cursor, columns* col, char* row) {
  if (cursor->show_cursor != 0)
    write_log('T', "qdr4045", "Minutes call for %s in cursor %s\n", col->col_name, cursor->cur_name);
  if (col->col_length != TIME_FIELD_LENGTH) {
    write_log('E', "qdr4046", "Minutes calculation for column %% when length != 16\n");
    return 1;
  }
  char* field = row + col->offset;
  // MM/DD/YYYY HH:MM
  char stamp[15];
  std::memcpy(stamp, field + 6, 4);
  std::memcpy(stamp + 4, field, 2);
  std::memcpy(stamp + 6, field + 3, 2);
  std::memcpy(stamp + 8, field + 11, 2);
  std::memcpy(stamp + 10, field + 14, 2);
  std::memcpy(stamp + 12, "00", 3);
  put_right(field, length_of(col), std::to_string(minutes_since(stamp)));
  make_number(col);
  return 0;
}

int minutes_of_unix_time(curs* cursor, columns* col, char* row) {
  if (cursor->show_cursor != 0 || cursor->traced != 0)
    write_log('T', "qdr4047", "Minutes2 call for %s in cursor %s\n", col->col_name,
              cursor->cur_name);
  if (col->col_length != TIME_FIELD_LENGTH) {
    write_log('E', "qdr4048", "Minutes2 calculation for column %% when length != 16\n");
    return 1;
  }
  char* field = row + col->offset;
  std::string text = unix_time_text(field, cursor);
  if (cursor->traced != 0)
    write_log('T', "qdr4050", "Converted Timestamp value = %s\n", text.c_str());
  std::string minutes = std::to_string(minutes_since(text.substr(0, 14).c_str()));
  if (cursor->traced != 0)
    write_log('T', "qdr4051", "Converted Minutes value = %s\n", minutes.c_str());
  put_right(field, length_of(col), minutes);
  make_number(col);
  return 0;
}

int timestamp_of_unix_time(curs* cursor, columns* col, char* row) {
  if (cursor->show_cursor != 0 || cursor->traced != 0)
    write_log('T', "qdr4052", "Timestamp call for %s in cursor %s\n", col->col_name,
              cursor->cur_name);
  if (col->col_length != TIME_FIELD_LENGTH) {
    write_log('E', "qdr4053", "Timestamp calculation for column %% when length != 16\n");
    return 1;
  }
  char* field = row + col->offset;
  std::string text = unix_time_text(field, cursor);
  if (cursor->traced != 0)
    write_log('T', "qdr4055", "Converted Timestamp value = %s\n", text.c_str());
  put_right(field, length_of(col), text);
  make_number(col);
  return 0;
}

int substring_column(curs* cursor, columns* col, char* row) {
  int start = current_exit != nullptr ? current_exit->first : 1;
  int count = current_exit != nullptr ? current_exit->second : 0;
  int length = col->col_length;
  if (start > length || start < 1) {
    write_log('E', "qdr4056", "Substring starting position exceeds length of %s in cursor %s\n",
              col->col_name, cursor->cur_name);
    return 1;
  }
  if (length < start + count) {
    write_log('W', "qdr4060", "Substring starting plus len exceeds length of %s in cursor %s\n",
              col->col_name, cursor->cur_name);
    count = length - start;
  }
  char* field = row + col->offset;
  // The bytes of a UTF-8 character that either end cuts are left out.
  size_t from = utf8_boundary(field, length_of(col), static_cast<size_t>(start - 1), true);
  size_t to = utf8_boundary(field, length_of(col),
                            static_cast<size_t>(start - 1 + std::max(count, 0)), false);
  put_left(field, length_of(col), std::string(field + from, to > from ? to - from : 0));
  return 0;
}

int left_justify(curs* cursor, columns* col, char* row) {
  if (cursor->show_cursor != 0)
    write_log('T', "qdr4065", "Left justify call for %s in cursor %s\n", col->col_name,
              cursor->cur_name);
  char* field = row + col->offset;
  size_t length = length_of(col);
  if (length == 0 || field[0] != ' ') return 0;
  std::string text = trimmed(field, length);
  if (text.empty()) return 0;
  // Only the leading blanks go: trailing ones stay where trimming took them from.
  size_t first = 0;
  while (field[first] == ' ') ++first;
  put_left(field, length, std::string(field + first, length - first));
  return 0;
}

int right_justify(curs* cursor, columns* col, char* row) {
  if (cursor->show_cursor != 0)
    write_log('T', "qdr4075", "Right justify call for %s in cursor %s\n", col->col_name,
              cursor->cur_name);
  char* field = row + col->offset;
  size_t length = length_of(col);
  if (length == 0 || field[length - 1] != ' ') return 0;
  size_t last = length;
  while (last > 0 && field[last - 1] == ' ') --last;
  if (last == 0) return 0;
  put_right(field, length, std::string(field, last));
  return 0;
}

int concat_columns(curs* cursor, columns* col, char* row) {
  if (current_exit == nullptr) return 1;
  columns* second = nullptr;
  curs* owner = cursor;
  if (find_qualified_column(cursor, current_exit->concat_column, &second, &owner) != 0 ||
      second == nullptr)
    return 1;
  const char* at = row + second->offset;
  if (owner != nullptr && owner != cursor) {
    at = other_cursor_value(cursor, second, owner);
    if (at == nullptr) {
      write_log('W', "ccf4580", "In concat, second column (%s) is in cursor(%s) with no rows\n",
                second->col_name, owner->cur_name);
      return 1;
    }
  }
  std::string added = trimmed(at, length_of(second));
  if (added.empty()) return 0;
  char* field = row + col->offset;
  size_t length = length_of(col);
  std::string result = trimmed(field, length) + added;
  if (result.size() > length) result.resize(length);
  if (col->data_type == 2)
    put_right(field, length, result);
  else
    put_left(field, length, result);
  return 0;
}
