// The edit pass: the collection file's parse and its edits in their order, and the edits of
// the clauses that name other cursors and columns. Each edit reports every error of its step
// before it fails, so one start-up shows every unresolved name of that step.
#include "coll_edit.h"

#include <cstring>
#include <string>

#include "coll_clauses.h"
#include "coll_parse.h"
#include "coll_percent.h"
#include "coll_rows.h"
#include "coll_seams.h"
#include "jmbcoll.h"
#include "jmbjsv.h"
#include "jmbutil.h"

namespace {

struct EditStep {
  int (*run)();
  bool checked;  // false: the result does not end the pass
};

// A cursor list without what a previous parse left; the parse itself only frees records.
int parse_step() {
  del_cur();
  return parse_collect_ctl();
}

constexpr EditStep kSteps[] = {
    {parse_step, true},           {build_percent_cursor, true}, {bind_virtual_cursors, true},
    {edit_age_to, true},          {link_cursor_versions, false}, {edit_decodes, true},
    {edit_pre_cursors, true},     {edit_in_lists, true},        {edit_bases, true},
    {edit_maths, true},           {edit_column_exits, true},    {edit_iterates, true},
    {edit_iterate_where, true},   {edit_loads, true},           {edit_load_predicates, true},
    {edit_qualified_names, true},
};

// The closing line of an edit that has one.
int close_step(int failed, char fail_level, const char* fail_id, const char* fail_text,
               const char* ok_id, const char* ok_text) {
  if (failed != 0)
    write_log(fail_level, fail_id, "%s", fail_text);
  else
    write_log('I', ok_id, "%s", ok_text);
  return failed != 0 ? 1 : 0;
}

bool same_column_name(const columns* col, const char* name) {
  size_t n = std::strlen(name);
  return static_cast<size_t>(col->name_len) == n && std::strncmp(col->col_name, name, n) == 0;
}

}  // namespace

int load_collection() {
  // The cursors about to be made have no connection of their own yet: the first one that
  // needs the database connects. One still open is closed, so that the marks stay true.
  release_connection(1);
  db_connected = 0;
  conn_state = 1;
  for (const EditStep& step : kSteps) {
    int result = step.run();
    if (step.checked && result != 0) {
      del_cur();
      coll_stop(-1001);
      return result;
    }
  }
  return 0;
}

int edit_pre_cursors() {
  int failed = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    for (pre_cursor* pre = c->pre_cursors; pre != nullptr; pre = pre->next) {
      if (std::strcmp(pre->name, c->cur_name) == 0) {
        write_log('E', "ppr3115", "Can't pre_cursor yourself in cursor %s\n", c->cur_name);
        failed = 1;
      } else if ((pre->cursor = find_cursor(pre->name)) == nullptr) {
        write_log('E', "ppr3120", "Pre_cursor %s not found for cursor %s\n", pre->name, c->cur_name);
        failed = 1;
      }
    }
  }
  return failed;
}

int edit_in_lists() {
  int failed = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    for (in_list* list = c->in_lists; list != nullptr; list = list->next) {
      list->col = nullptr;
      for (columns* col = c->column_list; col != nullptr && list->col == nullptr; col = col->next)
        if (same_column_name(col, list->column)) list->col = col;
      if (list->col == nullptr) {
        write_log('E', "pin3260", "Referenced column(%s) not found for in_list %s, Cursor %s\n",
                  list->column, list->name, c->cur_name);
        failed = 1;
      }
    }
  }
  return close_step(failed, 'E', "pin3270", "In_list editing failed\n", "pin3265",
                    "In_list editing successful\n");
}

int edit_bases() {
  int failed = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    for (base_rec* base = c->bases; base != nullptr; base = base->next) {
      if (std::strcmp(base->cursor_name, c->cur_name) == 0) {
        write_log('E', "pba3295", "Can't use yourself as base cursor(%s)\n", base->cursor_name);
        failed = 1;
        continue;
      }
      curs* named = find_cursor(base->cursor_name);
      if (named == nullptr) {
        write_log('E', "pba3300", "Base cursor (%s) not found, cursor %s\n", base->cursor_name,
                  c->cur_name);
        failed = 1;
        continue;
      }
      if (named->virtual_ != 0) {
        write_log('E', "pba3305", "Base cursor (%s) cannot be a virtual table, cursor %s\n",
                  base->cursor_name, c->cur_name);
        failed = 1;
        continue;
      }
      if (debug_on(8))
        write_log('T', "smf1140", "Base cursor (%s) col (%s)\n", base->cursor_name, base->base_column);
      if (find_cursor_column(named, base->base_column, &base->col, &base->cursor) != 0) {
        write_log('E', "pba3310", "Referenced column(%s) not found for base %s, curs->cur_name\n",
                  base->base_column, base->cursor_name);
        failed = 1;
      }
    }
  }
  return close_step(failed, 'S', "pba3325", "Base references editing failed\n", "pba3320",
                    "Base references editing successful\n");
}

int edit_iterates() {
  int failed = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    iterate_rec* it = c->iterate;
    if (it == nullptr) continue;
    if (std::strcmp(it->name, c->cur_name) == 0) {
      write_log('E', "pit3130", "Can't iterate yourself in cursor %s\n", c->cur_name);
      failed = 1;
    } else if ((it->cursor = find_cursor(it->name)) == nullptr) {
      write_log('E', "pit3135", "Iterator %s not found for cursor %s\n", it->name, c->cur_name);
      failed = 1;
    }
  }
  return failed;
}

int edit_qualified_names() {
  int failed = 0;
  int resolved = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    for (columns* col = c->column_list; col != nullptr; col = col->next) {
      if (col->qualified == 0) continue;
      std::string name(col->col_name, static_cast<size_t>(col->name_len));
      size_t dot = name.find('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        write_log('E', "pmg3160", "Qualified name (%s) is invalid\n", col->col_name);
        failed = 1;
        continue;
      }
      std::string cursor_part = name.substr(0, dot);
      std::string column_part = name.substr(dot + 1);
      curs* source = find_cursor(cursor_part.c_str());
      if (source == nullptr) {
        write_log('E', "pmg3165", "Source cursor (%s) not found for %s\n", cursor_part.c_str(),
                  col->col_name);
        failed = 1;
        continue;
      }
      if (source == c) {
        write_log('E', "pmg3170", "Cant reference to the same cursor for %s\n", col->col_name);
        failed = 1;
        continue;
      }
      if (source == c->age_to) {
        // Refused, though still resolved below, so the rest of the step reports as usual.
        write_log('E', "pmg3175", "Column reference (%s) to own aged data not allowed\n",
                  col->col_name);
        failed = 1;
      }
      if (find_cursor_column(source, column_part.c_str(), &col->source_col, &col->source_cursor) != 0) {
        write_log('E', "pmg3180", "Source column (%s) not found for %s\n", column_part.c_str(),
                  col->col_name);
        failed = 1;
        continue;
      }
      ++resolved;
    }
  }
  if (failed != 0) {
    write_log('E', "pmg3185", "Qualified name resolution failed\n");
    return 1;
  }
  write_log('I', "pmg3190", "Qualified name resolution successful, %d resolved\n", resolved);
  return 0;
}
