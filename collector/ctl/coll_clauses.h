// Clauses of the collection file that name other cursors and columns: pre-cursors, the
// iterate cursor, in_list texts, base rows and set lengths. The names are resolved by the
// edit pass.
#pragma once

#include <cstdint>
#include <string>

#include "curs.h"

constexpr int CLAUSE_CURSOR_NAME_SIZE = 16;
constexpr int IN_LIST_COLUMN_SIZE = 52;
constexpr int CLAUSE_NAME_SIZE = 50;
constexpr int BASE_CURSOR_NAME_SIZE = 12;
constexpr int BASE_OWN_COLUMN_SIZE = 54;
constexpr int SET_LEN_MAX = 2048;
constexpr char IN_LIST_INITIAL_TEXT[] = "( 'ZIP' )";

struct pre_cursor {
  pre_cursor* next;
  char name[CLAUSE_CURSOR_NAME_SIZE];
  curs* cursor;
};

struct iterate_rec {
  char name[CLAUSE_CURSOR_NAME_SIZE];
  curs* cursor;
};

struct in_list {
  in_list* next;
  char column[IN_LIST_COLUMN_SIZE];
  columns* col;
  char* text;  // owned
  int32_t text_len;
  char name[CLAUSE_NAME_SIZE];
  int16_t name_len;
  // A value of a number column that is no number: the list is not merged into a statement.
  bool refused;
  // The text is the placeholder: the list's cursor has given no rows (yet), and the list holds
  // no value, not even the word the placeholder spells, which only keeps a statement valid.
  bool placeholder;
};

struct base_rec {
  base_rec* next;
  char cursor_name[BASE_CURSOR_NAME_SIZE];
  curs* cursor;
  int16_t own_len;
  char own_column[BASE_OWN_COLUMN_SIZE];
  int16_t base_len;
  char base_column[CLAUSE_NAME_SIZE];
  columns* col;
  cursor_row* matched;  // the base cursor's row for the row being merged
};

struct set_len {
  set_len* next;
  char name[CLAUSE_NAME_SIZE];
  int16_t length;
};

// Each takes the statement's value text; 0, or 1 after a message (an error of the file). A
// word longer than the field that takes it is refused, naming the cursor, the word and the
// limit.
int parse_pre_cursor(curs* cursor, const char* value);
int parse_iterate(curs* cursor, const char* value);
int parse_in_list(curs* cursor, const char* value);
// Puts the in_list back to the placeholder, which holds no value.
void clear_in_list(in_list* list);
int parse_base(curs* cursor, const char* value);
int parse_set_len(curs* cursor, const char* value);

// True when the word fits a field of `size` bytes with its terminator; otherwise an E line
// names the cursor, the word and the limit. Words are refused, never cut.
bool word_fits(const curs* cursor, const std::string& word, int size);

// A clause's own copy of its text for the word scanner, which reads a little past a word and
// may rewrite characters in it; the statement's parenthesis depth and word base are left as
// they were.
class ClauseText {
 public:
  explicit ClauseText(const char* text);
  ~ClauseText();
  ClauseText(const ClauseText&) = delete;
  ClauseText& operator=(const ClauseText&) = delete;

  char* begin() { return text_.data(); }
  char* end() { return text_.data() + text_.size(); }
  // The next word from *at: its length with parse_word set and *at past it; 0 when none is
  // left, -1 after a scanning error.
  int Next(char** at);
  // The word just scanned.
  static std::string Word();

 private:
  std::string text_;
  int saved_depth_;
  char* saved_base_;
};

class RecordRelease;
// Notes the clause records of the cursor for release.
void release_clause_records(const curs& cursor, RecordRelease& release);
