// The choice of every conditional cursor's version before a collection cycle: the conditions
// evaluated against the cursor's current data, the switch that keeps the slot's place, holds
// and aged rows, and the edits that bind columns anew when any cursor switched.
#include <strings.h>

#include <cstring>

#include "coll_chain.h"
#include "coll_clauses.h"
#include "coll_compute.h"
#include "coll_decode.h"
#include "coll_edit.h"
#include "coll_hostmerge.h"
#include "coll_rows.h"
#include "coll_seams.h"
#include "coll_time.h"
#include "coll_versions.h"
#include "jmbif.h"
#include "jmbutil.h"

namespace {

// The edits that bind columns and cursors to each other, rerun after a switch.
constexpr int (*kRebindSteps[])() = {
    edit_decodes,       edit_in_lists, edit_bases,           edit_maths,          edit_column_exits,
    edit_iterate_where, edit_loads,    edit_load_predicates, edit_qualified_names,
};

bool is_percent_name(const curs* c) { return strncasecmp(c->cur_name, "%CURSOR", 9) == 0; }

enum class Outcome { number, no_result, not_number, no_memory };

// The condition evaluated on a copy of its array (the interpreter may overwrite it).
Outcome evaluate(const Lexeme* condition, double* value) {
  size_t count = 0;
  while (condition[count] != nullptr) ++count;
  auto* copy = static_cast<Lexeme*>(
      mem_alloc((count + 1) * sizeof(Lexeme), __FILE__, __LINE__, "cond_size"));
  if (copy == nullptr) return Outcome::no_memory;
  std::memcpy(copy, condition, (count + 1) * sizeof(Lexeme));
  TERM_TABLE* result = interpret(copy);
  MEM_FREE(copy);
  if (result == nullptr) return Outcome::no_result;
  Outcome outcome = Outcome::number;
  if (result->data_type == DATA_INTEGER)
    *value = result->number.i;
  else if (result->data_type == DATA_FLOAT)
    *value = result->number.f;
  else
    outcome = Outcome::not_number;
  free_result_term(result);
  return outcome;
}

bool has_no_row(const curs* cursor) {
  return cursor->current_row == nullptr && cursor->last_row == nullptr &&
         !is_percent_cursor(cursor);
}

// A condition that reads a column of a cursor which has collected no row yet (the slot's own
// before its first run, or another cursor that runs later) cannot be decided now: the choice
// waits for the next cycle, and the missing value is no fault of the condition.
bool reads_cursor_without_row(const Lexeme* condition, const curs* slot) {
  for (; *condition != nullptr; ++condition) {
    if (lexeme_code(*condition) != LEXEME_TERM) continue;
    const TERM_TABLE* term = lexeme_term(*condition);
    if (term->term_type == TERM_COLUMN && term->bare == 0) {
      const curs* cursor = find_cursor(term->cursor_name);
      if (cursor != nullptr && has_no_row(cursor)) return true;
    } else if (term->bare != 0 && has_no_row(slot)) {
      for (const columns* col = slot->column_list; col != nullptr; col = col->next)
        if (std::strncmp(col->col_name, term->text, COL_NAME_MAX + 1) == 0) return true;
    }
  }
  return false;
}

// The version the conditions choose, or null after the message.
curs* walk_conditions(curs* slot) {
  IF_NODE* node = slot->root->if_chain;
  curs* chosen = slot->root;
  while (node != nullptr) {
    double value = 0;
    Outcome outcome = reads_cursor_without_row(node->condition, slot)
                          ? Outcome::no_result
                          : evaluate(node->condition, &value);
    switch (outcome) {
      case Outcome::no_memory:
        write_log('S', "CSL0005", "Can not acquire memory\n");
        return nullptr;
      case Outcome::no_result:
        write_log('T', "CSL0010", "Can not determine cursor %s version:         may be next time\n",
                  slot->cur_name);
        return nullptr;
      case Outcome::not_number:
        write_log('T', "CSL0020",
                  "Invalid conditional expression result for           cursor %s: will try next "
                  "time\n",
                  slot->cur_name);
        return nullptr;
      case Outcome::number:
        break;
    }
    if (debug_on(8))
      write_log('T', "CSL0015", "Cursor %s condition value %g\n", slot->cur_name, value);
    if (value != 0) {
      if (node->then_version == nullptr) {
        write_log('E', "CSL0030", "Something wrong with IF-tree for cursor %s\n", slot->cur_name);
        return nullptr;
      }
      chosen = node->then_version;
    } else if (node->else_version == nullptr) {
      return node->owner;
    } else {
      chosen = node->else_version;
    }
    node = chosen->if_chain;
  }
  return chosen;
}

// A whole-record copy that keeps the target's place in the cursor list.
void copy_keeping_link(curs* target, const curs* source) {
  curs* next = target->next;
  *target = *source;
  target->next = next;
}

void switch_version(curs* slot, curs* chosen) {
  curs* old_home = slot->home;
  char old_hold = old_home->hold;
  curs* earlier_target = slot->age_to;
  *old_home = *slot;
  if (earlier_target != nullptr && earlier_target->home != nullptr) {
    // The aged rows gathered under the old version go back to that version's aged copy.
    curs* aged_home = earlier_target->home;
    if (aged_home != earlier_target) copy_keeping_link(aged_home, earlier_target);
    old_home->age_to = aged_home;
  }
  copy_keeping_link(slot, chosen);
  if (old_home->held_below != 0 || old_home->held_by_decode != 0) slot->hold = old_home->hold;
  old_home->hold = old_hold;
  slot->held_below = old_home->held_below;
  slot->held_by_decode = old_home->held_by_decode;
  old_home->held_below = 0;
  old_home->held_by_decode = 0;
  std::memcpy(slot->last_time, old_home->last_time, sizeof slot->last_time);
  if (earlier_target == nullptr) return;
  // The slot keeps the listed target, also for a version that names none: the target's record
  // alone holds the rows aged into it. A slot left pointing at a version's own aged copy would
  // age into that copy and release rows the listed target still holds.
  if (slot->age_to != nullptr && slot->age_to != earlier_target)
    copy_keeping_link(earlier_target, slot->age_to);
  slot->age_to = earlier_target;
}

}  // namespace

int choose_cursor_version(curs* slot, const char* stamp) {
  if (slot->root == nullptr) return 0;
  activate_term_memory(*if_term_memory());
  curs* chosen = walk_conditions(slot);
  *if_term_memory() = put_aside_term_memory();
  if (chosen == nullptr) return -1;
  int result = 0;
  if (chosen != slot->home) {
    switch_version(slot, chosen);
    result = 1;
  }
  copy_text(slot->version_time, sizeof slot->version_time, stamp);
  return result;
}

void reset_edit_links() {
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    if (c->age_copy != 0) continue;
    if (c->decodes == nullptr && c->maths == nullptr && c->column_exits == nullptr) continue;
    for (columns* col = c->column_list; col != nullptr; col = col->next) {
      col->decode_ref = nullptr;
      col->math = nullptr;
      col->exits = nullptr;
    }
  }
}

namespace {

bool selectable(const curs* c) {
  return c->virtual_ == 0 && !is_percent_name(c) && c->age_copy == 0;
}

// One cursor's choice as the current cursor: -1 failed, 0 unchanged, 1 switched (logged).
int choose_and_note(curs* c, const char* stamp) {
  set_current_cursor(c);
  int result = choose_cursor_version(c, stamp);
  set_current_cursor(nullptr);
  if (result == 1 && verbose_env != 0)
    write_log('T', "CSL0100", "Cursor %s version changed\n", c->cur_name);
  return result;
}

// After a switch: the links between columns and cursors bound anew for the active versions,
// and the percent cursor's layout and segments rebuilt. False when a redone edit failed.
bool rebind_after_switch() {
  if (verbose_env != 0)
    write_log('T', "CSL0110", "There was cursor version change: redoing some edits\n");
  reset_edit_links();
  bool ok = true;
  for (auto step : kRebindSteps)
    if (step() != 0) ok = false;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    if (!is_percent_name(c)) continue;
    c->layout_set = 0;
    free_sel_pieces(c);
    c->sel_piece = nullptr;
  }
  return ok;
}

}  // namespace

int select_cursor_versions(const char* stamp) {
  if (cursor_list == nullptr) return 1;
  char now[15];
  if (stamp == nullptr) {
    current_timestamp(now);
    stamp = now;
  }
  bool failed = false;
  bool changed = false;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    if (!selectable(c)) continue;
    int result = choose_and_note(c, stamp);
    if (result < 0) failed = true;
    if (result == 1) changed = true;
  }
  if (changed && !rebind_after_switch()) failed = true;
  return failed ? 1 : 0;
}

int select_version_before_run(curs* slot) {
  if (slot->root == nullptr || !selectable(slot)) return 0;
  char now[15];
  current_timestamp(now);
  int result = choose_and_note(slot, now);
  if (result < 0) return 1;
  if (result == 1 && !rebind_after_switch()) return 1;
  return 0;
}
