// Pre-cursor, iterate, in_list, base and set_len clauses.
#include "coll_clauses.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "coll_chain.h"
#include "ctl_scan.h"
#include "jmbstr.h"
#include "jmbutil.h"

bool word_fits(const curs* cursor, const std::string& word, int size) {
  if (static_cast<int>(word.size()) < size) return true;
  write_log('E', "pcc0026", "Cursor (%s). Word %s is longer than %d characters\n",
            cursor->cur_name, word.c_str(), size - 1);
  return false;
}

// Four blanks after the text: the scanner looks ahead past a word's last character.
ClauseText::ClauseText(const char* text)
    : text_(std::string(text) + "    "), saved_depth_(paren_depth), saved_base_(stmt_base) {
  stmt_base = text_.data();
  paren_depth = 0;
}

ClauseText::~ClauseText() {
  paren_depth = saved_depth_;
  stmt_base = saved_base_;
}

int ClauseText::Next(char** at) {
  int n = next_word(*at, end());
  if (n > 0) *at = parse_word.text + parse_word.len;
  return n;
}

std::string ClauseText::Word() {
  return std::string(parse_word.text, static_cast<size_t>(parse_word.len));
}

namespace {

// The text up to the first of the stop characters (or the end).
std::string word_until(const char** text, const char* stops) {
  size_t n = std::strcspn(*text, stops);
  std::string word(*text, n);
  *text += n;
  return word;
}

void skip_blanks(const char** text) {
  while (**text == ' ') ++*text;
}

bool fits(const curs* cursor, const std::string& word, int size) {
  return word_fits(cursor, word, size);
}

void put(char* field, const std::string& word) { std::memcpy(field, word.c_str(), word.size() + 1); }

}  // namespace

int parse_pre_cursor(curs* cursor, const char* value) {
  std::string name = word_until(&value, " ");
  if (!fits(cursor, name, CLAUSE_CURSOR_NAME_SIZE)) return 1;
  auto* record = new_record<pre_cursor>();
  put(record->name, name);
  append_record(&cursor->pre_cursors, record);
  return 0;
}

int parse_iterate(curs* cursor, const char* value) {
  if (cursor->iterate != nullptr) {
    write_log('E', "pit3125", "Can only have one iterate on a cursor\n");
    return 1;
  }
  std::string name = word_until(&value, " ");
  if (!fits(cursor, name, CLAUSE_CURSOR_NAME_SIZE)) return 1;
  auto* record = new_record<iterate_rec>();
  put(record->name, name);
  cursor->iterate = record;
  return 0;
}

int parse_in_list(curs* cursor, const char* value) {
  const char* p = value;
  std::string column = word_until(&p, " ");
  skip_blanks(&p);
  if (std::strncmp(p, "using", 5) != 0) {
    write_log('E', "pin3260", "Invalid in_list format: %s\n", value);
    return 1;
  }
  p += 5;
  skip_blanks(&p);
  std::string name = word_until(&p, " ");
  if (!fits(cursor, column, IN_LIST_COLUMN_SIZE) || !fits(cursor, name, CLAUSE_NAME_SIZE))
    return 1;
  auto* record = new_record<in_list>();
  put(record->column, column);
  put(record->name, name);
  record->name_len = static_cast<int16_t>(name.size());
  clear_in_list(record);
  append_record(&cursor->in_lists, record);
  return 0;
}

void clear_in_list(in_list* list) {
  MEM_FREE(list->text);
  list->text = str_dup(IN_LIST_INITIAL_TEXT);
  list->text_len = static_cast<int32_t>(std::strlen(IN_LIST_INITIAL_TEXT));
  list->placeholder = true;
}

int parse_base(curs* cursor, const char* value) {
  const char* p = value;
  std::string base_cursor = word_until(&p, " ");
  skip_blanks(&p);
  if (std::strncmp(p, "on ", 3) != 0) {
    write_log('E', "pba3285", "Invalid base format: %s\n", value);
    return 1;
  }
  p += 3;
  skip_blanks(&p);
  std::string base_column = word_until(&p, " -");
  skip_blanks(&p);
  if (std::strncmp(p, "->", 2) != 0) {
    write_log('E', "pba3290", "Invalid base format: %s\n", value);
    return 1;
  }
  p += 2;
  skip_blanks(&p);
  std::string own = word_until(&p, " ");
  if (!fits(cursor, base_cursor, BASE_CURSOR_NAME_SIZE) ||
      !fits(cursor, base_column, CLAUSE_NAME_SIZE) || !fits(cursor, own, BASE_OWN_COLUMN_SIZE))
    return 1;
  auto* record = new_record<base_rec>();
  put(record->cursor_name, base_cursor);
  put(record->base_column, base_column);
  record->base_len = static_cast<int16_t>(base_column.size());
  put(record->own_column, own);
  record->own_len = static_cast<int16_t>(own.size());
  append_record(&cursor->bases, record);
  return 0;
}

int parse_set_len(curs* cursor, const char* value) {
  ClauseText text(value);
  char* at = text.begin();
  if (text.Next(&at) <= 0) {
    write_log('E', "pcl4540", "Invalid set_len syntax\n");
    return 1;
  }
  std::string name = ClauseText::Word();
  if (name.size() >= CLAUSE_NAME_SIZE) {
    write_log('E', "pcl4545", "Excessive text in set_len : %s\n", value);
    return 1;
  }
  if (name.find('.') != std::string::npos) {
    write_log('E', "pcl4550", "Can't use qualified name in set_len (%s)\n", value);
    return 1;
  }
  if (text.Next(&at) <= 0) {
    write_log('E', "pcl4555", "Missing numeric length value in set_len (%s)\n", value);
    return 1;
  }
  if ((parse_word.num_flags & PN_NUMBER) == 0) {
    write_log('E', "pcl4560", "Missing numeric length value in set_len (%s)\n", value);
    return 1;
  }
  std::string number = ClauseText::Word();
  if (!fits(cursor, number, 20)) return 1;
  long length = std::strtol(number.c_str(), nullptr, 10);
  if (length > SET_LEN_MAX) {
    write_log('E', "pcl4565", "Cannot set length greator than %d in %s\n", SET_LEN_MAX, value);
    return 1;
  }
  auto* record = new_record<set_len>("sizeof(*set_len)");
  put(record->name, name);
  record->length = static_cast<int16_t>(length);
  append_record(&cursor->set_lens, record);
  return 0;
}

void release_clause_records(const curs& c, RecordRelease& release) {
  release.AddList(c.pre_cursors);
  release.Add(c.iterate);
  release.AddList(c.in_lists, [&](in_list* l) { release.Add(l->text); });
  release.AddList(c.bases);
  release.AddList(c.set_lens);
}
