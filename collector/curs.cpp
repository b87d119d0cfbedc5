// The cursor list: allocation, release with everything a cursor owns, look-up by name, and
// the cursor's own time window.
#include "curs.h"

#include <cstring>

#include "coll_chain.h"
#include "coll_clauses.h"
#include "coll_startup.h"
#include "jmbutil.h"

curs* cursor_list = nullptr;

namespace {

void free_load_texts(load_text* first) {
  while (first != nullptr) {
    load_text* next = first->next;
    MEM_FREE(first->text);
    MEM_FREE(first);
    first = next;
  }
}

}  // namespace

curs* new_cursor() { return new_record<curs>(); }

void make_single_version(curs* cursor) {
  cursor->vers_list = cursor;
  cursor->home = cursor;
}

void free_cursor(curs* c) {
  if (c == nullptr) return;
  if (debug_on(7)) write_log('T', "pcc0900", "Releasing cursor %s\n", c->cur_name);
  MEM_FREE(c->s_ptr);
  MEM_FREE(c->table_name);
  MEM_FREE(c->host_table);
  MEM_FREE(c->raw_insert_select);
  MEM_FREE(c->insert);
  MEM_FREE(c->insert_where);
  free_records(&c->column_list);
  free_records(&c->insert_cols);
  MEM_FREE(c->uuidbase);
  MEM_FREE(c->uuidpavc);
  MEM_FREE(c->uuidpcvc);
  free_load_texts(c->load_texts);
  MEM_FREE(c->fetch_exit);
  MEM_FREE(c->script);
  MEM_FREE(c->dummy_template);
  free_clauses(c);
  free_window_list(&c->saturday_windows);
  free_window_list(&c->sunday_windows);
  free_window_list(&c->mon_fri_windows);
  MEM_FREE(c);
}

void free_cursor_list() {
  while (cursor_list != nullptr) {
    curs* next = cursor_list->next;
    free_cursor(cursor_list);
    cursor_list = next;
  }
}

curs* find_cursor(const char* name) {
  for (curs* c = cursor_list; c != nullptr; c = c->next)
    if (std::strncmp(c->cur_name, name, CURSOR_NAME_MAX + 1) == 0) return c;
  return nullptr;
}

int next_cursor_window(curs* cursor, int64_t at) {
  if (cursor->demand != 0 || cursor->hold == 'Y') return 0;
  if (cursor->once != 0 && cursor->first_row != nullptr) return 0;
  day_windows windows{};
  windows.lists[SATURDAY_DAYS] = cursor->saturday_windows;
  windows.lists[SUNDAY_DAYS] = cursor->sunday_windows;
  windows.lists[MON_FRI_DAYS] = cursor->mon_fri_windows;
  window_span span = next_window(windows, nullptr, 0, at);
  cursor->window_start = static_cast<int32_t>(span.start);
  cursor->window_end = static_cast<int32_t>(span.end);
  return 0;
}
