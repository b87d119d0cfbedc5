// The cursor list: allocation, release with everything a cursor owns, look-up by name, and
// the cursor's own time window.
#include "curs.h"

#include <cstring>

#include "coll_chain.h"
#include "coll_clauses.h"
#include "coll_compute.h"
#include "coll_decode.h"
#include "coll_script.h"
#include "coll_startup.h"
#include "jmbcdiu.h"
#include "jmbutil.h"

curs* cursor_list = nullptr;

namespace {

// Everything that one version's record owns.
void release_version(const curs& c, RecordRelease& release) {
  release.Add(c.s_ptr);
  for (char* text : {c.table_name, c.host_table, c.raw_insert_select, c.insert, c.insert_where,
                     c.uuidbase, c.uuidpavc, c.uuidpcvc, c.script, c.dummy_template})
    release.Add(text);
  release.AddList(c.column_list, [&](columns* col) { release.Add(col->water_ptr); });
  release.AddList(c.insert_cols);
  release.AddList(c.load_texts, [&](load_text* t) { release.Add(t->text); });
  release.Add(c.fetch_exit);
  release_clause_records(c, release);
  release_decode_records(c, release);
  release_compute_records(c, release);
  release_script_records(c, release);
  release_exit_results(c, release);
  // The all-day window is shared by every cursor and never freed.
  for (time_window* list : {c.saturday_windows, c.sunday_windows, c.mon_fri_windows})
    if (list != all_day_window()) release.AddList(list);
}

}  // namespace

curs* new_cursor() { return new_record<curs>("sizeof(*curs)"); }

void make_single_version(curs* cursor) {
  cursor->vers_list = cursor;
  cursor->home = cursor;
}

void free_cursor(curs* c) {
  if (c == nullptr) return;
  RecordRelease release;
  // The slot, then the ring of versions from its home: a version's record is noted once.
  for (curs* v : {c, c->home}) {
    curs* first = v;
    while (v != nullptr && release.Add(v)) {
      release_version(*v, release);
      v = v->vers_list;
      if (v == first) break;
    }
  }
}

void free_cursor_list() {
  while (cursor_list != nullptr) {
    curs* next = cursor_list->next;
    if (debug_on(7))
      write_log('T', "cdc0305", "del_cur() Freeing storage for cursor:%s\n", cursor_list->cur_name);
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
