// The edits of decodes, iterate_where conditions and load predicates: the columns their rules
// compare and copy, and the cursors a rule runs.
#include <cstring>
#include <string>

#include "coll_clauses.h"
#include "coll_decode.h"
#include "coll_edit.h"
#include "jmbutil.h"

namespace {

// A column of a rule, found as the cursor names it; false after the step's message.
bool resolve(curs* c, const char* name, columns** col, curs** owner, const char* id,
             const char* text) {
  if (find_qualified_column(c, name, col, owner) == 0) return true;
  write_log('E', id, text, name, c->cur_name);
  return false;
}

// The ids a condition's columns are reported under.
struct RuleIds {
  const char* operand;
  const char* and_part;
};

// An in_list operand is found at its rule's first use. The edits run again after a version
// switch, and the list's cursor may have brought another version's lists: the rule finds its
// list anew at its next use, so that it reads the list the active version builds.
void forget_in_lists(decode* d) {
  bool any = false;
  for (decode_op* op = d->ops; op != nullptr; op = op->next) {
    if (op->operand_type == DV_IN_LIST) {
      op->operand_in_list = nullptr;
      any = true;
    }
    for (part* p = op->and_parts; p != nullptr; p = p->next) {
      if (p->operand_type != DV_IN_LIST) continue;
      p->operand_in_list = nullptr;
      any = true;
    }
  }
  if (any) d->ops->prepared = 0;
}

// The columns of one condition's rules and "and" parts, resolved in the cursor, and the
// cursors its rules run; 1 after any error, each reported.
int resolve_rules(curs* c, decode* d, const RuleIds& ids) {
  forget_in_lists(d);
  int failed = 0;
  for (decode_op* op = d->ops; op != nullptr; op = op->next) {
    if (op->operand_type == DV_COLUMN &&
        !resolve(c, op->operand_column, &op->operand_col, &op->operand_cursor, ids.operand,
                 "Operand column(%s) not in cursor %s\n"))
      failed = 1;
    if (op->replacement_type == DV_COLUMN &&
        !resolve(c, op->replacement_column, &op->repl_col, &op->repl_cursor, "pde3885",
                 "Replacement column(%s) not in cursor %s\n"))
      failed = 1;
    if (op->replacement_type == DV_CURSOR) {
      // The entry names the cursor to run; the run records its row numbers.
      op->repl_cursor = find_cursor(op->replacement_column);
      op->curslist = op->repl_cursor;
      if (op->repl_cursor == nullptr) {
        write_log('E', "pde3890", "Cursor to run (%s) not found %s\n", op->replacement_column,
                  c->cur_name);
        failed = 1;
      }
    }
    for (part* p = op->and_parts; p != nullptr; p = p->next)
      if (p->operand_type == DV_COLUMN &&
          !resolve(c, p->operand_column, &p->operand_col, &p->operand_cursor, ids.and_part,
                   "'And' column(%s) not in cursor %s\n"))
        failed = 1;
  }
  return failed;
}

columns* own_column(curs* c, const char* name) {
  for (columns* col = c->column_list; col != nullptr; col = col->next)
    if (std::strncmp(col->col_name, name, COL_NAME_MAX + 1) == 0) return col;
  return nullptr;
}

int close_step(int failed, const char* fail_id, const char* fail_text, const char* ok_id,
               const char* ok_text) {
  if (failed != 0)
    write_log('E', fail_id, "%s", fail_text);
  else
    write_log('I', ok_id, "%s", ok_text);
  return failed;
}

}  // namespace

int edit_decodes() {
  int failed = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    if (c->age_copy != 0) continue;
    for (decode* d = c->decodes; d != nullptr; d = d->next) {
      columns* col = own_column(c, d->column);
      if (col == nullptr) {
        write_log('E', "pde3900", "Decode Column (%s) not found in cursor %s\n", d->column, c->cur_name);
        failed = 1;
      } else {
        col->decode_ref = d;
      }
      failed |= resolve_rules(c, d, {"pde3880", "pde3895"});
    }
  }
  return close_step(failed, "pde3905", "Decode edits failed\n", "pde3910", "Decode edits successful\n");
}

int edit_iterate_where() {
  int failed = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    if (c->age_copy != 0 || c->iterate_where == nullptr) continue;
    curs* driver = c->iterate != nullptr ? c->iterate->cursor : nullptr;
    for (iterate_where_rec* w = c->iterate_where; w != nullptr; w = w->next) {
      decode* d = w->condition;
      if (d == nullptr) continue;
      forget_in_lists(d);
      std::string name = d->column;
      size_t dot = name.find('.');
      if (driver != nullptr && dot != std::string::npos && name.compare(0, dot, driver->cur_name) == 0)
        name = name.substr(dot + 1);
      w->column = driver != nullptr ? own_column(driver, name.c_str()) : nullptr;
      if (w->column == nullptr) {
        write_log('E', "pit4485", "ITERATE_WHERE Column (%s) not found in cursor %s\n", d->column,
                  driver != nullptr ? driver->cur_name : c->iterate != nullptr ? c->iterate->name : "");
        failed = 1;
      }
      for (decode_op* op = d->ops; op != nullptr; op = op->next)
        for (part* p = op->and_parts; p != nullptr; p = p->next)
          if (p->operand_type == DV_COLUMN &&
              !resolve(c, p->operand_column, &p->operand_col, &p->operand_cursor, "pit4480",
                       "'And' column(%s) not in cursor %s\n"))
            failed = 1;
    }
  }
  return close_step(failed, "pit4490", "ITERATE_WHERE edits failed\n", "pit4495",
                    "ITERATE_WHERE edits successful\n");
}

int edit_load_predicates() {
  int failed = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    for (load* l = c->loads; l != nullptr; l = l->next) {
      for (decode* d = l->where_decode; d != nullptr; d = d->next) {
        columns* col = own_column(c, d->column);
        if (col == nullptr) {
          write_log('E', "pde4215", "Load Column (%s) not found in cursor %s\n", d->column, c->cur_name);
          failed = 1;
        } else if (d == l->where_decode) {
          l->where_col = col;
        }
        failed |= resolve_rules(c, d, {"pde4205", "pde4210"});
      }
    }
  }
  return close_step(failed, "pde4220", "Load predicate editing failed\n", "pde4225",
                    "Load predicate editing successful\n");
}
