// The cursor list: allocation, release with everything a cursor owns, look-up by name, and
// the cursor's own time window.
#include "curs.h"

#include <cstring>
#include <unordered_set>

#include "coll_chain.h"
#include "coll_clauses.h"
#include "coll_compute.h"
#include "coll_decode.h"
#include "coll_script.h"
#include "coll_versions.h"
#include "eval_entry.h"
#include "jmbcoll.h"
#include "jmbcdiu.h"
#include "jmbutil.h"

// Cursors hang on cursor_list through next, and one cursor can have several versions, reached
// through home, root, the vers_list ring and the branches of IF nodes. Freeing a cursor walks them
// twice with for_each_version, gathering pointers in one RecordRelease. Look-up and window choice
// work on the given or listed record alone.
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
  release.AddList(c.evals, [&](eval_entry* e) { release.Add(e->value_text); });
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

namespace {

// The version and the versions below its IF statements, each once.
void visit_tree(curs* v, std::unordered_set<curs*>& seen, const std::function<void(curs*)>& visit) {
  // Marking v before descending visits a version shared by two branches once and stops a loop back
  // to an ancestor.
  if (v == nullptr || !seen.insert(v).second) return;
  visit(v);
  for (IF_NODE* n = v->if_chain; n != nullptr; n = n->next) {
    visit_tree(n->then_version, seen, visit);
    visit_tree(n->else_version, seen, visit);
  }
}

}  // namespace

// The four starting points share one seen set, so overlaps are skipped. After make_single_version,
// home and vers_list equal c, so the ring loop ends at once. c must not be null.
void for_each_version(curs* c, const std::function<void(curs*)>& visit) {
  std::unordered_set<curs*> seen;
  visit_tree(c, seen, visit);
  visit_tree(c->home, seen, visit);
  visit_tree(c->root, seen, visit);
  // The ring (a broken one ends at a record met before).
  for (curs* v = c->vers_list; v != nullptr && !seen.count(v); v = v->vers_list)
    visit_tree(v, seen, visit);
}

void free_cursor(curs* c) {
  if (c == nullptr) return;
  RecordRelease release;
  for_each_version(c, [&](curs* v) {
    // The condition is read after its node was added, and the second walk follows the same nodes
    // again, so Add must leave records readable.
    for (IF_NODE* n = v->if_chain; n != nullptr; n = n->next)
      if (release.Add(n)) release.Add(n->condition);
  });
  for_each_version(c, [&](curs* v) {
    release.Add(v);
    release_version(*v, release);
  });
}

void free_cursor_list() {
  while (cursor_list != nullptr) {
    // free_cursor does not unlink its record, so next is saved first.
    curs* next = cursor_list->next;
    if (debug_on(7))
      write_log('T', "cdc0305", "del_cur() Freeing storage for cursor:%s\n", cursor_list->cur_name);
    free_cursor(cursor_list);
    cursor_list = next;
  }
}

curs* find_cursor(const char* name) {
  // The extra character compares the terminator too, so a longer name beginning with a full-length
  // cursor name does not match.
  for (curs* c = cursor_list; c != nullptr; c = c->next)
    if (std::strncmp(c->cur_name, name, CURSOR_NAME_MAX + 1) == 0) return c;
  return nullptr;
}

int next_cursor_window(curs* cursor, int64_t at) {
  // A demand or held cursor keeps the window it had; the result is 0 here as well, so it does not
  // tell whether one was set.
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
