// Virtual cursors bound to dictionary variables, the SERVSTAT return-code slot, and the aging
// set-up: a cursor's age_to target becomes its aged copy.
#include <cstdio>
#include <cstring>

#include "coll_chain.h"
#include "coll_edit.h"
#include "coll_rows.h"
#include "dict_ctl.h"
#include "jmbutil.h"

namespace {

constexpr int kSqlrcMin = 6;

columns* g_sqlrc = nullptr;

bool is_servstat(const curs* c) {
  return std::strcmp(c->cur_name, "SERVSTAT") == 0 || std::strcmp(c->cur_name, "servstat") == 0;
}
bool is_sqlrc(const columns* col) {
  return std::strcmp(col->col_name, "SQLRC") == 0 || std::strcmp(col->col_name, "sqlrc") == 0;
}

int bind_virtual(curs* c) {
  c->demand = 1;
  c->interval = 0;
  size_t total = 0;
  for (const columns* col = c->column_list; col != nullptr; col = col->next) {
    const dict_entry* entry = find_dict_entry(col->col_name);
    if (entry == nullptr) {
      write_log('E', "pvt2185", "Host var not matched: %s.%s (%d)\n", c->cur_name, col->col_name,
                col->name_len);
      return 1;
    }
    total += static_cast<size_t>(entry->length) + 1;
  }
  MEM_FREE(c->first_row);
  cursor_row* row = new_cursor_row(total);
  row->sample = 1;
  row->row_no = 1;
  row->length = static_cast<int32_t>(total);
  c->first_row = c->last_row = c->single_row = row;
  c->row_count = 1;
  c->row_seq = 1;
  c->cur_sample = 1;
  c->length = static_cast<uint32_t>(total);
  c->rows_changed = 1;
  c->history_pending = 1;
  c->buffer = row->text;
  int32_t offset = 0;
  for (columns* col = c->column_list; col != nullptr; col = col->next) {
    const dict_entry* entry = find_dict_entry(col->col_name);
    char* value = c->buffer + offset;
    col->offset = offset;
    col->value_ref = value;
    col->typed = 1;
    col->ref_flag = 1;
    col->col_length = entry->length;
    col->db_length = entry->length;
    col->data_type = 1;
    copy_dict_initial(*entry, value);
    value[entry->length] = '\0';
    offset += entry->length + 1;
    if (verbose_env != 0)
      write_log('T', "pvt2195", " Init %s.%s = '%s'\n", c->cur_name, col->col_name,
                entry->secret ? "********" : value);
    if (is_servstat(c) && is_sqlrc(col)) {
      if (col->col_length >= kSqlrcMin)
        g_sqlrc = col;
      else
        write_log('W', "pvt2190", "SQLRC in SERVSTAT is too short at %d (at least 6)\n",
                  col->col_length);
    }
  }
  return 0;
}

bool names_age_to(const curs* c) { return c->age_to_name[0] != '\0'; }
bool has_versions(const curs* c) { return c->vers_list != nullptr && c->vers_list != c; }

// The aged copy's source while the edit runs: the target's status text holds its name.
void record_source(curs* target, const curs* source) {
  std::memset(target->rc_text, 0, RC_TEXT_SIZE);
  std::memcpy(target->rc_text, source->cur_name, std::strlen(source->cur_name));
}
bool has_other_source(const curs* target, const curs* source) {
  char name[RC_TEXT_SIZE + 1] = {};
  std::memcpy(name, target->rc_text, RC_TEXT_SIZE);
  return name[0] != '\0' && name[0] != ' ' && std::strcmp(name, source->cur_name) != 0;
}

// What the target's own statements held gives way to the copies of another cursor.
void discard_own_definition(curs* target) {
  curs* own = new_cursor();
  *own = *target;
  own->next = nullptr;
  own->if_chain = nullptr;
  own->root = nullptr;
  make_single_version(own);
  free_cursor(own);
}

// A version of a cursor with versions gets an aged copy of its own, made from a duplicate of
// the target record; the copies form the target's version ring, and the first one discards
// what the target held and records the cursor as its source.
int add_version_copy(curs* target, curs* version) {
  bool first = target->rc_text[0] == '\0' || target->rc_text[0] == ' ';
  if (first) {
    discard_own_definition(target);
    // Only its name and place stay until the copy of the active version fills it.
    curs kept = *target;
    std::memset(static_cast<void*>(target), 0, sizeof *target);
    target->next = kept.next;
    std::memcpy(target->cur_name, kept.cur_name, sizeof target->cur_name);
    std::memcpy(target->age_to_name, kept.age_to_name, sizeof target->age_to_name);
    target->age_to = kept.age_to;
    target->age_copy = 1;
    target->demand = 1;
    record_source(target, version);
  }
  curs* copy = new_cursor();
  std::memcpy(copy->cur_name, target->cur_name, sizeof copy->cur_name);
  std::memcpy(copy->age_to_name, target->age_to_name, sizeof copy->age_to_name);
  copy->next = target->next;
  int result = make_aged_copy(copy, version);
  if (first) {
    // The target is the ring's entry until the copy of the active version fills it.
    target->vers_list = copy;
    copy->vers_list = copy;
  } else {
    copy->vers_list = target->vers_list->vers_list;
    target->vers_list->vers_list = copy;
  }
  return result;
}

// 0, or 1 after the messages of the cursor.
int age_one(curs* c) {
  if (c->virtual_ != 0) {
    write_log('E', "pag3680", "Can't copy from a virtual table\n");
    return 1;
  }
  if (debug_on(8))
    write_log('T', "SZF1110", "curs %p, vers_list %p, name %s, hold %c\n", static_cast<void*>(c),
              static_cast<void*>(c->vers_list), c->cur_name, c->hold);
  int failed = 0;
  bool versioned = has_versions(c);
  curs* first = versioned ? c->home : c;
  curs* v = first;
  do {
    if (debug_on(8))
      write_log('T', "smf1120", "vers %p, vers_list %p, name %s, hold %c\n", static_cast<void*>(v),
                static_cast<void*>(v->vers_list), v->cur_name, v->hold);
    if (names_age_to(v)) {
      curs* target = find_cursor(v->age_to_name);
      if (std::strcmp(v->age_to_name, c->cur_name) == 0) {
        // Its rows would age into itself and a demand copy would take its place: it would
        // never collect again.
        write_log('E', "pag3670", "Can't age_to yourself in cursor %s\n", c->cur_name);
        failed = 1;
      } else if (target == nullptr) {
        write_log('E', "pag3690", "Age-to Cursor (%s) not found\n", v->age_to_name);
        failed = 1;
      } else if (target->virtual_ != 0) {
        write_log('E', "pag3675", "Can't copy to virtual table\n");
        failed = 1;
      } else if (has_other_source(target, v)) {
        write_log('E', "pag3685", "Duplicate attempts to 'age_to' the same cursor %s\n",
                  target->cur_name);
        failed = 1;
      } else if (!versioned) {
        v->age_to = target;
        if (make_aged_copy(target, v) != 0) failed = 1;
        record_source(target, v);
      } else if (add_version_copy(target, v) != 0) {
        failed = 1;
      } else {
        c->age_to = target;
        // The slot holds a copy of its active version made before the copies: it ages as
        // that version does from its first run on.
        if (v == c->home) c->aging_pending = v->aging_pending;
      }
    }
    v = v->vers_list;
  } while (v != nullptr && v != first);
  return failed;
}

}  // namespace

int bind_virtual_cursors() {
  g_sqlrc = nullptr;
  for (curs* c = cursor_list; c != nullptr; c = c->next)
    if (c->virtual_ != 0 && bind_virtual(c) != 0) return 1;
  return 0;
}

void set_servstat_sqlrc(int code) {
  if (g_sqlrc == nullptr || g_sqlrc->value_ref == nullptr) return;
  auto* field = static_cast<char*>(g_sqlrc->value_ref);
  std::memset(field, ' ', static_cast<size_t>(g_sqlrc->col_length));
  if (code == 0 || code == 100 || code == 1403) return;
  char text[16];
  int n = std::snprintf(text, sizeof text, "%d", code);
  if (n > g_sqlrc->col_length) n = g_sqlrc->col_length;
  std::memcpy(field, text, static_cast<size_t>(n));
}

int make_aged_copy(curs* target, curs* source) {
  discard_own_definition(target);

  curs* next = target->next;
  char name[sizeof target->cur_name];
  char age_to_name[sizeof target->age_to_name];
  std::memcpy(name, target->cur_name, sizeof name);
  std::memcpy(age_to_name, target->age_to_name, sizeof age_to_name);
  curs* own_target = target->age_to;
  *target = *source;
  target->next = next;
  std::memcpy(target->cur_name, name, sizeof name);
  std::memcpy(target->age_to_name, age_to_name, sizeof age_to_name);
  target->age_to = own_target;
  target->age_copy = 1;
  target->demand = 1;
  target->in_lists = nullptr;
  target->bases = nullptr;
  target->maths = nullptr;
  // The copy never runs its own loads: without the texts, the load edit builds none for it.
  target->loads = nullptr;
  target->load_texts = nullptr;
  target->pre_cursors = nullptr;
  target->iterate = nullptr;
  target->decodes = nullptr;
  target->if_chain = nullptr;
  target->parent_if = nullptr;
  target->root = nullptr;
  target->sel_piece = nullptr;
  make_single_version(target);
  target->column_list = nullptr;
  for (const columns* col = source->column_list; col != nullptr; col = col->next) {
    auto* copy = new_record<columns>();
    *copy = *col;
    copy->next = nullptr;
    append_record(&target->column_list, copy);
  }
  target->aging_pending = 1;
  source->aging_pending = 1;
  source->age_to = target;
  target->bypass = 0;
  target->held_below = 0;
  return 0;
}

void refresh_aged_copies() {
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    if (!has_versions(c) || c->age_to == nullptr || c->home == nullptr) continue;
    curs* active_copy = c->home->age_to;
    curs* target = c->age_to;
    if (active_copy == nullptr || active_copy == target) continue;
    curs* next = target->next;
    char source[RC_TEXT_SIZE];
    std::memcpy(source, target->rc_text, RC_TEXT_SIZE);
    *target = *active_copy;
    target->next = next;
    std::memcpy(target->rc_text, source, RC_TEXT_SIZE);
  }
}

int edit_age_to() {
  int failed = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next)
    if (c->age_copy == 0 && (names_age_to(c) || has_versions(c))) failed |= age_one(c);
  refresh_aged_copies();
  if (failed != 0)
    write_log('E', "pag3700", "Age_to editing failed\n");
  else
    write_log('I', "pag3695", "Age_to editing successful\n");
  for (curs* c = cursor_list; c != nullptr; c = c->next) std::memset(c->rc_text, 0, RC_TEXT_SIZE);
  return failed;
}
