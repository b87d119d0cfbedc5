// The rows that versions keep while they are not active. A version's home holds the rows of
// the time it was last active, and the aged copy of a version the rows aged under it; the
// active version's home and aged copy only repeat references the slot and the listed target
// hold, which may be stale, so they are never released from there.
#include <unordered_set>
#include <vector>

#include "coll_chain.h"
#include "coll_hostmerge.h"
#include "coll_rows.h"
#include "coll_versions.h"

namespace {

bool has_ring(const curs* c) { return c->vers_list != nullptr && c->vers_list != c; }

// Each member of the ring but the active home.
template <typename Visit>
void inactive_members(curs* slot, Visit visit) {
  curs* start = slot->vers_list;
  std::unordered_set<const curs*> seen;
  for (curs* v = start; v != nullptr && seen.insert(v).second; v = v->vers_list)
    if (v != slot->home && v != slot) visit(v);
}

}  // namespace

void unshare_inactive_version_rows() {
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    if (!has_ring(c) || c->age_copy != 0) continue;
    inactive_members(c, [](curs* v) {
      curs* copy = v->age_to;
      if (copy != nullptr && copy != v && copy->first_row == v->first_row) {
        copy->first_row = copy->last_row = nullptr;
        copy->row_count = 0;
      }
    });
  }
}

void release_inactive_version_rows(curs* slot) {
  if (!has_ring(slot)) return;
  std::unordered_set<const void*> released = {nullptr, slot->first_row, slot->nulls, slot->sel_piece};
  inactive_members(slot, [&](curs* v) {
    if (released.insert(v->first_row).second)
      delete_rows(v);
    else
      v->first_row = v->last_row = nullptr;
    if (released.insert(v->nulls).second) MEM_FREE(v->nulls);
    v->nulls = nullptr;
    if (released.insert(v->sel_piece).second) free_sel_pieces(v);
    v->sel_piece = nullptr;
  });
}

void release_aged_copy_ring(curs* target) {
  if (!has_ring(target)) return;
  // What the target itself holds is released by the caller; the active copy's record, whose
  // pieces the target repeats, and the inactive copies with their own rows and columns here.
  std::unordered_set<const void*> kept = {target->first_row, target->dummy_template};
  for (const columns* col = target->column_list; col != nullptr; col = col->next) kept.insert(col);
  curs* active = target->home;
  std::unordered_set<const curs*> seen = {target};
  std::vector<curs*> records;
  for (curs* v = target->vers_list; v != nullptr && seen.insert(v).second; v = v->vers_list)
    records.push_back(v);
  for (curs* v : records) {
    if (v != active) {
      if (kept.insert(v->first_row).second) delete_rows(v);
      if (v->column_list != nullptr && kept.insert(v->column_list).second)
        free_records(&v->column_list);
      if (kept.insert(v->dummy_template).second) MEM_FREE(v->dummy_template);
    }
    MEM_FREE(v);
  }
  target->home = target;
  target->vers_list = target;
}
