// The edits of maths and column exits: the columns a math reads and the column it computes,
// and the columns each exit chain reworks.
#include <cstring>
#include <set>
#include <string>

#include "coll_compute.h"
#include "coll_edit.h"
#include "jmbutil.h"

namespace {

columns* own_column(curs* c, const char* name) {
  for (columns* col = c->column_list; col != nullptr; col = col->next)
    if (std::strncmp(col->col_name, name, COL_NAME_MAX + 1) == 0) return col;
  return nullptr;
}

int position_of(const curs* c, const columns* wanted) {
  int n = 0;
  for (const columns* col = c->column_list; col != nullptr; col = col->next) {
    ++n;
    if (col == wanted) return n;
  }
  return 0;
}

// Every column named like a math takes its result: a send row may give one result to several
// fields, and a field left without it would be looked for among the statement's columns.
void attach_results(curs* c) {
  for (math_anchor* m = c->maths; m != nullptr; m = m->next) {
    for (columns* col = c->column_list; col != nullptr; col = col->next) {
      if (std::strncmp(col->col_name, m->name, COL_NAME_MAX + 1) != 0) continue;
      col->col_length = col->send_length > 0 ? col->send_length : 16;
      col->data_type = 2;
      col->typed = 1;
      col->col_no = static_cast<int16_t>(position_of(c, col));
      col->math = m;
    }
  }
}

// One name of a math: 0, or 1 after its message.
int resolve_term(curs* c, const math_anchor* m, math_word* w) {
  if ((w->col = own_column(c, w->text)) != nullptr) {
    w->cursor = c;
    return 0;
  }
  const char* dot = std::strchr(w->text, '.');
  if (dot == nullptr) {
    write_log('E', "pma3475", "In math, variable (%s) not matched\n", w->text);
    return 1;
  }
  std::string name(w->text, static_cast<size_t>(dot - w->text));
  curs* named = find_cursor(name.c_str());
  if (named == nullptr) {
    write_log('E', "pma3490", "Cursor (%s) not found in text '%s'\n", name.c_str(), w->text);
    return 1;
  }
  int failed = 0;
  if (named == c) {
    // Still resolved below, so the rest of the step reports as usual.
    write_log('E', "pma3495", "Qualified reference to own table in math, text = %s\n", w->text);
    failed = 1;
  }
  if (named == c->age_to)
    write_log('I', "pma3480", "Note -- referencing age_to cursor in (%s) for math (%s)\n", w->text,
              m->name);
  if (find_cursor_column(named, dot + 1, &w->col, &w->cursor) != 0) {
    write_log('E', "pma3500", "Column (%s) not found in %s\n", dot + 1, named->cur_name);
    return 1;
  }
  return failed;
}

int close_step(int failed, char level, const char* fail_id, const char* fail_text,
               const char* ok_id, const char* ok_text) {
  if (failed != 0)
    write_log(level, fail_id, "%s", fail_text);
  else
    write_log('I', ok_id, "%s", ok_text);
  return failed;
}

}  // namespace

int edit_maths() {
  int failed = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    attach_results(c);
    for (math_anchor* m = c->maths; m != nullptr; m = m->next) {
      columns* result = own_column(c, m->name);
      int own = result != nullptr ? position_of(c, result) : 0;
      for (math_word* w = m->words; w != nullptr; w = w->next) {
        if (w->type != MW_NAME) continue;
        failed |= resolve_term(c, m, w);
        if (w->col != nullptr && w->cursor == c && w->col->math != nullptr && w->col != result &&
            position_of(c, w->col) >= own) {
          write_log('E', "pma3510", "Math expression for col %s uses later math column %s\n",
                    m->name, w->col->col_name);
          failed = 1;
        }
      }
    }
  }
  return close_step(failed, 'S', "pma3515", "Math editing failed\n", "pma3520",
                    "Math editing successful\n");
}

int edit_column_exits() {
  int failed = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    std::set<const column_exit*> matched;
    for (columns* col = c->column_list; col != nullptr; col = col->next) {
      for (column_exit* chain = c->column_exits; chain != nullptr; chain = chain->next) {
        if (std::strncmp(chain->column, col->col_name, COMPUTE_NAME_SIZE) != 0) continue;
        col->exits = chain;
        matched.insert(chain);
        for (column_exit* e = chain; e != nullptr; e = e->next_exit) {
          if (e->routine == nullptr || e->routine->form != CXF_CONCAT) continue;
          columns* other = nullptr;
          curs* owner = c;
          if (find_qualified_column(c, e->concat_column, &other, &owner) != 0) {
            write_log('E', "pce4185", "Column (%s) in concatenate not found\n", e->concat_column);
            failed = 1;
            break;
          }
        }
      }
    }
    for (const column_exit* chain = c->column_exits; chain != nullptr; chain = chain->next) {
      if (matched.count(chain) != 0) continue;
      write_log('E', "pce4190", "Column %s in cursor %s not matched for column exit\n", chain->column,
                c->cur_name);
      failed = 1;
    }
  }
  return close_step(failed, 'E', "pce4195", "Column exit editing failed\n", "pce4200",
                    "Column exit editing was successful\n");
}
