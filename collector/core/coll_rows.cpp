// A cursor's kept rows: appending, the limit, samples, the dummy last row, the transfer to an
// age_to target, and the send offsets.
#include "coll_rows.h"

#include <cstring>
#include <iterator>

#include "jmbcoll.h"
#include "jmbutil.h"

namespace {

void unlink_first(curs* cursor) {
  cursor_row* row = cursor->first_row;
  cursor->first_row = row->next;
  if (cursor->first_row == nullptr) cursor->last_row = nullptr;
  // A select or a minimum may have left the cursor on this row: it must not outlive it.
  if (cursor->current_row == row) cursor->current_row = nullptr;
  MEM_FREE(row);
  --cursor->row_count;
  cursor->rows_changed = 1;
}

void build_dummy_template(curs* cursor) {
  auto* tmpl = static_cast<char*>(MEM_ALLOC(cursor->length + 1));
  if (tmpl == nullptr) return;
  std::memset(tmpl, ' ', cursor->length);
  tmpl[cursor->length] = '\0';
  for (const columns* col = cursor->column_list; col != nullptr; col = col->next) {
    if (col->col_length <= 0 || col->offset < 0 ||
        static_cast<uint32_t>(col->offset + col->col_length) > cursor->length)
      continue;
    char* field = tmpl + col->offset;
    if (col->data_type == 2) {
      field[col->col_length - 1] = '0';
    } else {
      int n = col->col_length < 3 ? col->col_length : 3;
      std::memcpy(field, "N/A", static_cast<size_t>(n));
    }
  }
  cursor->dummy_template = tmpl;
}

}  // namespace

cursor_row* new_cursor_row(size_t text_length) {
  size_t size = CURSOR_ROW_HEADER + text_length + 1;
  auto* row = static_cast<cursor_row*>(MEM_ALLOC(size));
  if (row == nullptr) no_memory();
  std::memset(static_cast<void*>(row), 0, size);
  return row;
}

bool is_current_row(const curs* cursor, const cursor_row* row) {
  return cursor->samples == 0 || row->sample == cursor->cur_sample;
}

cursor_row* first_current_row(const curs* cursor) {
  cursor_row* row = cursor->first_row;
  while (row != nullptr && !is_current_row(cursor, row)) row = row->next;
  return row;
}

cursor_row* next_current_row(const curs* cursor, const cursor_row* row) {
  cursor_row* next = row->next;
  while (next != nullptr && !is_current_row(cursor, next)) next = next->next;
  return next;
}

int32_t current_row_count(const curs* cursor) {
  if (cursor->samples == 0) return cursor->row_count;
  int32_t n = 0;
  for (const cursor_row* r = first_current_row(cursor); r != nullptr; r = next_current_row(cursor, r))
    ++n;
  return n;
}

bool is_percent_cursor(const curs* cursor) { return std::strcmp(cursor->cur_name, "%CURSOR") == 0; }

const char* column_value(const curs* cursor, const cursor_row* row, const columns* col) {
  if (is_percent_cursor(cursor)) return static_cast<const char*>(col->value_ref);
  if (row == nullptr) return nullptr;
  return row->text + col->offset;
}

void append_row(curs* cursor, cursor_row* row) {
  row->sample = cursor->cur_sample;
  row->row_no = ++cursor->row_seq;
  row->next = nullptr;
  if (cursor->last_row != nullptr)
    cursor->last_row->next = row;
  else
    cursor->first_row = row;
  cursor->last_row = row;
  ++cursor->row_count;
  cursor->rows_changed = 1;
  cursor->history_pending = 1;
  if (cursor->row_limit > 0 && cursor->row_count > cursor->row_limit) unlink_first(cursor);
}

void say_limit_cut(const curs* cursor) {
  if (cursor->row_limit <= 0 || cursor->run_rows <= cursor->row_limit) return;
  write_log('W', "crl4520", "Cursor %s fetched %d rows, its limit keeps %d: the first %d dropped\n",
            cursor->cur_name, cursor->run_rows, cursor->row_limit,
            cursor->run_rows - cursor->row_limit);
}

int delete_rows(curs* cursor) {
  if (cursor->trace != 0)
    write_log('T', "pdr3000", "Deleting (%d) rows for cursor %s\n", cursor->row_count,
              cursor->cur_name);
  while (cursor->first_row != nullptr) unlink_first(cursor);
  cursor->row_count = 0;
  cursor->rows_changed = 1;
  return 0;
}

int drop_old_samples(curs* cursor) {
  // Widened: the oldest kept sample may lie below the 32-bit range early in a run.
  int64_t oldest_dropped = static_cast<int64_t>(cursor->cur_sample) - cursor->samples;
  while (cursor->first_row != nullptr && cursor->first_row->sample <= oldest_dropped)
    unlink_first(cursor);
  if (cursor->first_row == nullptr) cursor->row_count = 0;
  return 0;
}

int add_dummy_last_row(curs* cursor) {
  if (cursor->length == 0) return 0;
  if (cursor->dummy_template == nullptr) build_dummy_template(cursor);
  if (cursor->dummy_template == nullptr) return 0;
  auto* row = static_cast<cursor_row*>(MEM_ALLOC(cursor->length + 20 + CURSOR_ROW_HEADER));
  if (row == nullptr) return 0;
  std::memset(static_cast<void*>(row), 0, cursor->length + 20 + CURSOR_ROW_HEADER);
  row->sample = cursor->cur_sample;
  row->row_no = ++cursor->row_seq;
  row->length = static_cast<int32_t>(cursor->length);
  std::memcpy(row->text, cursor->dummy_template, cursor->length + 1);
  // The dummy row is not subject to the limit.
  if (cursor->last_row != nullptr)
    cursor->last_row->next = row;
  else
    cursor->first_row = row;
  cursor->last_row = row;
  ++cursor->row_count;
  if (cursor->trace != 0) {
    write_log('T', "cdu4515", "Added dummy last row\n");
    dump_row(row->row_no, row->text, row->length);
  }
  return 0;
}

int transfer_aged_rows(curs* cursor) {
  curs* target = cursor->age_to;
  if (target == nullptr) return 0;
  if (target->first_row == cursor->first_row) {
    cursor->first_row = nullptr;
    cursor->current_row = nullptr;
    cursor->last_row = nullptr;
    cursor->row_count = 0;
    if (cursor->trace != 0) write_log('T', "cag3705", "Skipping Copying\n");
    return 0;
  }
  delete_rows(target);
  if (cursor->trace != 0) {
    if (cursor->aged != 0)
      write_log('T', "cag3710", "PreCopying %d records from %s to %s\n", cursor->row_count,
                cursor->cur_name, target->cur_name);
    else if (cursor->aging_pending != 0)
      write_log('T', "cag3715", "PostCopying %d records from %s to %s\n", cursor->row_count,
                cursor->cur_name, target->cur_name);
    else
      write_log('T', "cag3720", "Incorrectly Copying %d records from %s to %s\n",
                cursor->row_count, cursor->cur_name, target->cur_name);
  }
  target->first_row = cursor->first_row;
  target->last_row = cursor->last_row;
  target->row_count = cursor->row_count;
  target->run_time = cursor->run_time;
  std::memcpy(target->last_time, cursor->last_time, sizeof target->last_time);
  target->length = cursor->length;
  target->rows_changed = cursor->rows_changed;
  target->history_pending = cursor->history_pending;
  target->cur_sample = cursor->cur_sample;
  target->row_seq = cursor->row_seq;
  target->layout_set = cursor->layout_set;
  target->history = 0;
  target->once = 1;
  target->age_copy = 1;
  if (cursor->aged != 0) {
    cursor->first_row = nullptr;
    cursor->current_row = nullptr;
    cursor->last_row = nullptr;
    cursor->row_count = 0;
  } else {
    // The first transfer: the target takes the layout the first fetch established.
    columns* from = cursor->column_list;
    columns* to = target->column_list;
    for (; from != nullptr && to != nullptr; from = from->next, to = to->next) {
      columns* link = to->next;
      *to = *from;
      to->next = link;
    }
  }
  cursor->aging_pending = 0;
  cursor->aged = 1;
  return 0;
}

namespace {

// How each send type sits in the send row. A fixed width of 0 takes the send length when one
// is set, else the default (0: the column's length).
struct SendForm {
  uint32_t align;  // 0: not sent, its offset is 0
  uint32_t width;
  uint32_t default_width;
  bool keeps_send_length;
};
constexpr SendForm kAsIs = {1, 0, 0, true};
constexpr SendForm kSendForms[] = {
    kAsIs,             // 0 as is
    {4, 4, 0, false},  // 1 integer
    {8, 8, 0, false},  // 2 float
    {1, 0, 16, true},  // 3 time stamp
    {0, 0, 0, false},  // 4 not sent
    {1, 8, 0, false},  // 5 64-bit integer
};

const SendForm& form_of(const columns* col) {
  bool known = col->send_type >= 0 && col->send_type < static_cast<int>(std::size(kSendForms));
  return known ? kSendForms[col->send_type] : kAsIs;
}

}  // namespace

send_place place_in_send_row(const columns* col, uint32_t at, uint32_t length) {
  const SendForm& form = form_of(col);
  if (form.align == 0) return {0, 0, false};
  uint32_t width = form.width;
  if (width == 0) {
    uint32_t fallback = form.default_width != 0 ? form.default_width : length;
    width = col->send_length > 0 ? static_cast<uint32_t>(col->send_length) : fallback;
  }
  return {(at + form.align - 1) / form.align * form.align, width, true};
}

uint32_t compute_send_offsets(curs* cursor) {
  uint32_t at = 0;
  for (columns* col = cursor->column_list; col != nullptr; col = col->next) {
    send_place place = place_in_send_row(col, at, static_cast<uint32_t>(col->col_length));
    col->send_offset = static_cast<int32_t>(place.offset);
    if (place.sent) at = place.offset + place.width;
    if (!form_of(col).keeps_send_length) col->send_length = 0;
  }
  return at;
}

void number_columns(curs* cursor) {
  int16_t n = 0;
  for (columns* col = cursor->column_list; col != nullptr; col = col->next) col->col_no = ++n;
}

int64_t systemtime_to_unix(const SYSTEMTIME& time) {
  // Days from 1970-01-01 of the civil date, months beyond 12 carried into the year.
  int64_t month0 = static_cast<int64_t>(time.wMonth) - 1;
  int64_t year = time.wYear + (month0 >= 0 ? month0 / 12 : (month0 - 11) / 12);
  int64_t m = month0 - (year - time.wYear) * 12 + 1;
  year -= m <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yoe = year - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468 + (static_cast<int64_t>(time.wDay) - 1);
  return days * 86400 + time.wHour * 3600LL + time.wMinute * 60LL + time.wSecond;
}
