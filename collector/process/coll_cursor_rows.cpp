// The current rows of a cursor for a reader: its send rows, after a run of a demand cursor
// whose rows are stale or as its summary row, and the row copy the evaluator walks.
#include <cstddef>
#include <cstring>

#include "coll_fresh.h"
#include "coll_rows.h"
#include "coll_run.h"
#include "coll_schedule.h"
#include "coll_serve.h"
#include "jmbutil.h"
#include "row_block.h"
#include "send_row.h"

namespace {

// The summary row has room past the cursor's length, as the column functions expect.
constexpr size_t kSummarySlack = 20;

int64_t now_seconds() {
  char stamp[15];
  return schedule_now(stamp);
}

void copy_column(const cursor_row* from, const columns* col, cursor_row* to) {
  if (from == nullptr || col->col_length <= 0) return;
  std::memcpy(to->text + col->offset, from->text + col->offset, static_cast<size_t>(col->col_length));
}

// The entry's row text, which runs on past the record's declared field.
char* text_of(row_copy* entry) { return reinterpret_cast<char*>(entry) + offsetof(row_copy, text); }

}  // namespace

row_block* run_demand_cursor(curs* cursor) {
  if (cursor->hold == 'Y' || cursor->demand == 0 || cursor->age_copy != 0) return nullptr;
  int64_t now = now_seconds();
  mark_rows_fresh(cursor, now);
  if (run_cursor(now, cursor, 1) != 0) return nullptr;
  row_block* block =
      cursor->has_col_functions != 0 ? build_function_row(cursor, now) : make_row(cursor);
  // Nothing is kept between requests of a cursor that is never fresh.
  if (cursor->stale == 0) delete_rows(cursor);
  return block;
}

row_block* build_function_row(curs* cursor, int64_t now) {
  if (cursor->has_col_functions == 0) return nullptr;
  if (cursor->single_row == nullptr) {
    if (cursor->row_count == 0 && run_cursor(now, cursor, 1) != 0) return nullptr;
    cursor->single_row = new_cursor_row(cursor->length + kSummarySlack);
    cursor->rows_changed = 1;
    cursor->history_pending = 1;
  }
  if (cursor->rows_changed != 0) {
    cursor->rows_changed = 0;
    cursor_row* summary = cursor->single_row;
    std::memset(summary->text, ' ', cursor->length);
    for (columns* col = cursor->column_list; col != nullptr; col = col->next) {
      if (col->col_function != 0) {
        if (col_function_load(cursor, col, summary->text + col->offset) != 0) return nullptr;
      } else {
        copy_column(cursor->last_row, col, summary);
      }
    }
    // The other columns come from the row the minimum or maximum was found in.
    if (cursor->has_min_max != 0)
      for (columns* col = cursor->column_list; col != nullptr; col = col->next)
        if (col->col_function == 0) copy_column(cursor->current_row, col, summary);
  }
  return make_single_row(cursor);
}

row_block* get_cursor_rows(curs* cursor) {
  if (cursor->hold == 'Y') return nullptr;
  if (cursor->virtual_ != 0) return make_row(cursor);
  int64_t now = now_seconds();
  // An aged copy is never run: it answers the rows aged into it, which its cursor shares.
  if (cursor->demand != 0 && cursor->age_copy == 0 && !rows_fresh(cursor)) {
    if (renews_rows(cursor, true)) delete_rows(cursor);
    return run_demand_cursor(cursor);
  }
  if (cursor->has_col_functions != 0) return build_function_row(cursor, now);
  return make_row(cursor);
}

int copy_cursor_rows(curs* cursor, row_copy** result) {
  *result = nullptr;
  // Only the run or refresh of the rows is wanted here.
  row_block* block = get_cursor_rows(cursor);
  if (block == nullptr) return 1;
  release_row_block(block);

  size_t count = 0;
  for (const cursor_row* r = cursor->first_row; r != nullptr; r = r->next) ++count;
  // Each entry starts on a pointer's alignment: the text is rounded up to that.
  size_t text = (cursor->length + alignof(row_copy) - 1) / alignof(row_copy) * alignof(row_copy);
  size_t stride = offsetof(row_copy, text) + text;
  size_t bytes = stride * (count + 1);
  auto* base = static_cast<char*>(mem_alloc(bytes, __FILE__, __LINE__, "len"));
  if (base == nullptr) return 2;
  std::memset(base, 0, bytes);

  auto entry_at = [&](size_t i) { return reinterpret_cast<row_copy*>(base + i * stride); };
  size_t i = 0;
  for (const cursor_row* r = cursor->first_row; r != nullptr && i < count; r = r->next, ++i) {
    row_copy* e = entry_at(i);
    e->next = entry_at(i + 1);
    e->status = 1;
    std::memcpy(text_of(e), r->text, cursor->length);
  }
  row_copy* closing = entry_at(count);
  closing->next = nullptr;
  closing->status = 2;
  const cursor_row* last =
      cursor->has_col_functions != 0 ? cursor->single_row : cursor->last_row;
  if (last != nullptr) std::memcpy(text_of(closing), last->text, cursor->length);
  *result = entry_at(0);
  return 0;
}
