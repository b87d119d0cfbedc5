// The rows a cursor keeps: their records, which of them are current, how they are appended,
// limited, dropped, aged to another cursor and released, their trace dumps, the send offsets
// of the columns and the time conversion of the start-up wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "curs.h"
#include "wintypes.h"

// One kept row: a header and its text, allocated and freed in one piece. Sample and row
// number are as wide as the cursor's counters, so a long-running cursor never wraps them.
struct cursor_row {
  cursor_row* next;
  int32_t length;  // of the text for virtual, percent and dummy rows; 0 for fetched rows
  int32_t age;     // seconds kept, for a cursor with a time limit
  int32_t sample;
  int32_t row_no;
  char text[1];  // allocated longer
};
constexpr size_t CURSOR_ROW_HEADER = offsetof(cursor_row, text);

// A zeroed row with room for text_length characters and a NUL; the collector ends without
// memory.
cursor_row* new_cursor_row(size_t text_length);

// The current rows: those of the current sample when the cursor keeps samples, else all.
bool is_current_row(const curs* cursor, const cursor_row* row);
cursor_row* first_current_row(const curs* cursor);
cursor_row* next_current_row(const curs* cursor, const cursor_row* row);
int32_t current_row_count(const curs* cursor);

// The place of a column's value in a row of the cursor: the value reference for the columns
// of the percent cursor (their storage lives elsewhere), else the row text at the offset.
// Null when there is no row to read.
const char* column_value(const curs* cursor, const cursor_row* row, const columns* col);
bool is_percent_cursor(const curs* cursor);

// The merges' append: the row takes the current sample and the next row number, goes to the
// end, and a row limit pushes the oldest row out.
void append_row(curs* cursor, cursor_row* row);

// At the end of a run that merged more rows than the limit keeps (its first rows pushed out by
// its own later ones): one W line with the cursor, the rows fetched and the rows kept. Rows of
// earlier runs pushed out by this run's are the limit's ordinary work and are not said.
void say_limit_cut(const curs* cursor);

int delete_rows(curs* cursor);
int drop_old_samples(curs* cursor);
int add_dummy_last_row(curs* cursor);
int transfer_aged_rows(curs* cursor);

// Where a column goes in the send row when the columns before it end at `at`: its offset (on
// its kind's alignment) and width (its send length, its kind's fixed width, or `length`, which
// stands for the column's own); sent false, offset and width 0, for a column not sent.
struct send_place {
  uint32_t offset;
  uint32_t width;
  bool sent;
};
send_place place_in_send_row(const columns* col, uint32_t at, uint32_t length);
// Sets each column's send offset; answers the send row's size.
uint32_t compute_send_offsets(curs* cursor);

void dump_row(int row_no, const char* text, int length);
void dump_send_row(const curs* cursor, const char* send_row);
void dump_cursor_columns(curs* cursor);
void log_dist_time(const char* time_text, const char* process_name);
void number_columns(curs* cursor);

// A broken-down UTC time to seconds since 1970, as timegm does (fields out of range carry
// into the next larger one).
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
int64_t systemtime_to_unix(const SYSTEMTIME& time);

namespace coll_detail {
// Seam for tests: forget the cursor that dump_send_row described last.
void forget_dumped_cursor();
}  // namespace coll_detail
