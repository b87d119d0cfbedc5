// The evaluation of a postfix array: binding of the argument terms, the result terms and
// their free list, and the numbers read from value texts.
#include "jmbif.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "coll_edit.h"
#include "coll_percent.h"
#include "coll_rows.h"
#include "curs.h"
#include "jmbutil.h"

int32_t proc_mode = 0;
int32_t row_state = 0;

namespace {

curs* g_current = nullptr;
TERM_TABLE* g_free_results = nullptr;
// The bound an operation of the evaluation under way held an integer result at, if any.
thread_local bool t_held = false;
thread_local int32_t t_held_at = 0;
constexpr int kMaxArguments = 100;
constexpr int32_t kExemptRule = 6;

// The column's current value, whole, into a buffer the term owns.
void read_column(TERM_TABLE* term) {
  // Outside a select a cursor's columns stand on its last row: a collection points at no row.
  const curs* cursor = term->bound_cursor;
  const cursor_row* row = cursor->current_row != nullptr ? cursor->current_row : cursor->last_row;
  const columns* column = term->bound_column;
  // A term bound before the cursor's first fetch takes the layout that fetch gave the column.
  term->length = column->col_length;
  term->data_type = column->data_type == 2 ? DATA_FLOAT : DATA_CHARACTER;
  const char* source = column_value(cursor, row, column);
  if (source == nullptr) {
    term->value = nullptr;
    return;
  }
  // A row holds its values blank padded to the column's width: the value ends before them.
  size_t length = strnlen(source, static_cast<size_t>(term->length));
  while (length > 0 && source[length - 1] == ' ') --length;
  set_term_value(term, source, length);
  if (term->data_type == DATA_FLOAT) {
    to_number(term);
  } else {
    // A character value changes row by row: its number is read anew when it is needed.
    term->numeric_form = 0;
  }
}

void bind_column(TERM_TABLE* term, curs* cursor, columns* column) {
  term->bound_cursor = cursor;
  term->bound_column = column;
  term->binding = &term->value;
  read_column(term);
}

int bind_bare_name(TERM_TABLE* term) {
  columns* column = nullptr;
  curs* owner = nullptr;
  if (g_current != nullptr && find_cursor_column(g_current, term->text, &column, &owner) == 0) {
    term->term_type = TERM_COLUMN;
    copy_text(term->cursor_name, sizeof term->cursor_name, g_current->cur_name);
    bind_column(term, owner, column);
    return 0;
  }
  if (debug_on(8))
    write_log('T', "Int0420", "%s in cursor %s assumed a working variable name\n", term->text,
              g_current != nullptr ? g_current->cur_name : "");
  term->term_type = TERM_NAME;
  if (term->data_type == DATA_UNDEFINED) term->data_type = DATA_CHARACTER;
  if (term->value == nullptr) term->value = term->text;
  term->binding = &term->value;
  return 0;
}

TERM_TABLE* take_result_term() {
  TERM_TABLE* term = g_free_results;
  if (term != nullptr) {
    g_free_results = term->next;
  } else {
    term = static_cast<TERM_TABLE*>(
        mem_alloc(sizeof(TERM_TABLE), __FILE__, __LINE__, "sizeof(TERM_TABLE)"));
    if (term == nullptr) {
      write_log('S', "Int0060", "Can not acquire memory\n");
      return nullptr;
    }
    std::memset(term, 0, sizeof(TERM_TABLE));
  }
  char* owned = term->owns_value != 0 ? term->value : nullptr;
  std::memset(term, 0, sizeof(TERM_TABLE));
  term->lexeme_code = LEXEME_TERM;
  term->term_type = TERM_NAME;
  term->edited = 1;
  term->value = term->text;
  if (owned != nullptr) MEM_FREE(owned);
  return term;
}

int check_argument(TERM_TABLE* arg, const OperatorEntry* op) {
  if (debug_on(8) && (arg->lexeme_code != LEXEME_TERM || arg->term_type < 1 ||
                      arg->term_type > 5 || arg->data_type < 0 || arg->data_type > 6)) {
    write_log('E', "TRM0200", "Term entry type is invalid\n");
    write_log('E', "Int0050", "Term block is invalid\n");
    return 1;
  }
  if (arg->edited == 0 && bind_term(arg) != 0) {
    write_log('E', "Int0052", "Term edit failed\n");
    return 1;
  }
  if (arg->value == nullptr) {
    write_log('E', "Int0090", "NULL value pointer for %s %s\n",
              arg->term_type == TERM_COLUMN ? "column" : "variable", arg->text);
    write_log('E', "Int0054", "Invalid argument\n");
    return 1;
  }
  // An empty value is reported with the trace but never changes the result.
  if (debug_on(8) && arg->value[0] == '\0' && op->arg_rule != kExemptRule)
    write_log('E', "Int0100", "No value for %s %s\n",
              arg->term_type == TERM_COLUMN ? "column" : "variable", arg->text);
  return 0;
}

}  // namespace

namespace {
void free_one_result_term(TERM_TABLE* term);
}  // namespace

void set_current_cursor(curs* cursor) { g_current = cursor; }
curs* current_cursor() { return g_current; }

void set_term_value(TERM_TABLE* term, const char* text) {
  set_term_value(term, text, std::strlen(text));
}

void set_term_value(TERM_TABLE* term, const char* text, size_t length) {
  char* owned = term->owns_value != 0 && term->value != term->text ? term->value : nullptr;
  if (length <= TERM_TEXT_LENGTH && term->edited != 0) {
    // A lexed term's text is its name: its value lives in a buffer of its own.
    if (owned != nullptr) MEM_FREE(owned);
    std::memcpy(term->text, text, length);
    term->text[length] = '\0';
    term->value = term->text;
    term->owns_value = 0;
    return;
  }
  if (owned == nullptr || static_cast<size_t>(term->value_capacity) < length) {
    if (owned != nullptr) MEM_FREE(owned);
    // A column's values change row by row: room for its width serves every row.
    size_t room = std::max(length, static_cast<size_t>(std::max<int16_t>(term->length, 0)));
    owned = static_cast<char*>(mem_alloc(room + 1, __FILE__, __LINE__, "s_len + 1"));
    if (owned == nullptr) {
      write_log('S', "TRM0030", "Can not acquire memory\n");
      term->value = nullptr;
      term->owns_value = 0;
      return;
    }
    term->value_capacity = static_cast<int32_t>(room);
  }
  std::memmove(owned, text, length);
  owned[length] = '\0';
  term->value = owned;
  term->owns_value = 1;
}

void to_number(TERM_TABLE* term) {
  const char* text = term->value != nullptr ? term->value : "";
  while (*text == ' ') ++text;
  const char* end = text + std::strlen(text);
  if (text == end) {
    term->numeric_form = DATA_INTEGER;
    term->number.f = 0;
    term->number.i = 0;
    return;
  }
  int32_t integer = 0;
  auto [ip, iec] = std::from_chars(text, end, integer);
  if (iec == std::errc() && ip == end) {
    term->number.i = integer;
    term->numeric_form = DATA_INTEGER;
    return;
  }
  double real = 0;
  auto [fp, fec] = std::from_chars(text, end, real);
  // "nan", "inf" and "infinity" are read as numbers too: none of them is one.
  if (fec == std::errc() && fp == end && std::isfinite(real)) {
    term->number.f = real;
    term->numeric_form = DATA_FLOAT;
    return;
  }
  term->numeric_form = 0;
  term->number.f = 0;
}

int bind_term(TERM_TABLE* term) {
  switch (term->term_type) {
    case TERM_STRING:
    case TERM_ROW_LIST:
      if (term->value == nullptr) term->value = term->text;
      term->binding = &term->value;
      return 0;
    case TERM_NUMBER:
      term->value = term->text;
      term->binding = &term->value;
      if (term->numeric_form == 0) to_number(term);
      return 0;
    case TERM_COLUMN:
    case TERM_NAME:
      break;
    default:
      write_log('E', "Int0430", "Invalid term type\n");
      return 1;
  }
  // A bare name binds under the current cursor; bound under another one, it binds anew.
  if (term->bare != 0 && term->bound_column != nullptr &&
      (g_current == nullptr || std::strcmp(term->cursor_name, g_current->cur_name) != 0)) {
    term->bound_column = nullptr;
    term->bound_cursor = nullptr;
    term->binding = nullptr;
    term->term_type = TERM_NAME;
    term->data_type = DATA_UNDEFINED;
    if (term->owns_value != 0 && term->value != term->text) MEM_FREE(term->value);
    term->value = nullptr;
    term->owns_value = 0;
  }
  if (term->bound_column != nullptr) {
    read_column(term);
    return 0;
  }
  if (term->binding != nullptr) return 0;  // a working variable
  if (term->term_type == TERM_COLUMN) {
    curs* cursor = cursor_list;
    while (cursor != nullptr && std::strcmp(cursor->cur_name, term->cursor_name) != 0)
      cursor = cursor->next;
    if (cursor == nullptr) {
      write_log('E', "Int0500", "Cursor %s not found for column %s\n", term->cursor_name,
                term->text);
      return 1;
    }
    columns* column = nullptr;
    curs* owner = nullptr;
    if (find_cursor_column(cursor, term->text, &column, &owner) != 0) {
      write_log('H', "Int0510", "Column %s not found for cursor %s\n", term->text,
                term->cursor_name);
      return 1;
    }
    bind_column(term, owner, column);
    return 0;
  }
  if (term->text[0] == '%') {
    columns* variable = find_percent_variable(term->text);
    if (variable == nullptr) {
      write_log('E', "Int0520", "Variable %s not found\n", term->text);
      return 1;
    }
    curs* percent = cursor_list;
    while (percent != nullptr && !is_percent_cursor(percent)) percent = percent->next;
    if (percent == nullptr) {
      write_log('E', "Int0520", "Variable %s not found\n", term->text);
      return 1;
    }
    bind_column(term, percent, variable);
    return 0;
  }
  return bind_bare_name(term);
}

void free_result_term(TERM_TABLE* term) {
  while (term != nullptr) {
    TERM_TABLE* held = term->held;
    term->held = nullptr;
    free_one_result_term(term);
    term = held;
  }
}

namespace {
void free_one_result_term(TERM_TABLE* term) {
  // A result shows a SUM's accumulator without owning it; a saved copy made for it by ROW
  // goes with it.
  if (term->owns_accumulator != 0) release_term(term->accumulator);
  term->accumulator = nullptr;
  term->owns_accumulator = 0;
  if (term->saved_copy != nullptr) release_term(term->saved_copy);
  term->saved_copy = nullptr;
  term->next = g_free_results;
  term->row_link = nullptr;
  g_free_results = term;
}
}  // namespace

void drop_free_result_terms() {
  while (g_free_results != nullptr) {
    TERM_TABLE* next = g_free_results->next;
    g_free_results->next = nullptr;
    release_term(g_free_results);
    g_free_results = next;
  }
}

void note_integer_held(int32_t bound) {
  if (t_held) return;
  t_held = true;
  t_held_at = bound;
}

namespace {

TERM_TABLE* evaluate_postfix(const Lexeme* postfix);

// The expression as its postfix array holds it: its terms and operators, in order.
std::string postfix_text(const Lexeme* postfix) {
  std::string text;
  for (int i = 0; i < MAX_LEXEMES && postfix[i] != nullptr; ++i) {
    if (!text.empty()) text += ' ';
    if (lexeme_code(postfix[i]) == LEXEME_TERM)
      text += lexeme_term(postfix[i])->text;
    else if (lexeme_code(postfix[i]) == LEXEME_OPERATOR)
      text += lexeme_operator(postfix[i])->name;
  }
  return text;
}

// An integer result held at its bound is said once for each expression (by its text), not at
// every row it is evaluated for.
void say_held(const Lexeme* postfix, int32_t bound) {
  static std::mutex lock;
  static std::set<std::string> said;
  std::string text = postfix_text(postfix);
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!said.insert(text).second) return;
  }
  write_log('T', "Int0350", "Integer result past 32 bits held at %ld in expression %.200s\n",
            static_cast<long>(bound), text.c_str());
}

}  // namespace

TERM_TABLE* interpret(const Lexeme* postfix) {
  // What an evaluation inside an operation held is its own.
  const bool outer_held = t_held;
  const int32_t outer_held_at = t_held_at;
  t_held = false;
  TERM_TABLE* result = evaluate_postfix(postfix);
  if (t_held) say_held(postfix, t_held_at);
  t_held = outer_held;
  t_held_at = outer_held_at;
  return result;
}

namespace {

TERM_TABLE* evaluate_postfix(const Lexeme* postfix) {
  static thread_local Lexeme places[MAX_LEXEMES];
  int count = 0;
  while (count < MAX_LEXEMES && postfix[count] != nullptr) {
    places[count] = postfix[count];
    ++count;
  }
  TERM_TABLE* results[MAX_LEXEMES];
  int result_count = 0;
  bool failed = false;
  for (int i = 0; i < count && !failed; ++i) {
    if (lexeme_code(places[i]) == LEXEME_TERM) continue;
    if (lexeme_code(places[i]) != LEXEME_OPERATOR) {
      write_log('E', "Int0040", "Invalid lexeme type\n");
      failed = true;
      break;
    }
    const OperatorEntry* op = lexeme_operator(places[i]);
    const int wanted = op->arity < 0 ? kMaxArguments : op->arity;
    TERM_TABLE* args[kMaxArguments + 1];
    int found = 0;
    for (int j = i - 1; j >= 0 && found < wanted; --j)
      if (places[j] != nullptr) {
        args[found++] = lexeme_term(places[j]);
        places[j] = nullptr;
      }
    if (op->arity >= 0 && found < op->arity) {
      write_log('E', "Int0056", "%s %s should have %i arguments\n",
                op->op_class == OP_OPERATION ? "operation" : "function", op->name, op->arity);
      failed = true;
      break;
    }
    // Collected from the nearest back: put them in source order.
    for (int a = 0, b = found - 1; a < b; ++a, --b) std::swap(args[a], args[b]);
    args[found] = nullptr;
    for (int a = 0; a < found && !failed; ++a) failed = check_argument(args[a], op) != 0;
    if (failed) break;
    TERM_TABLE* result = take_result_term();
    if (result == nullptr) {
      failed = true;
      break;
    }
    results[result_count++] = result;
    if (op->handler == nullptr) {
      write_log('E', "Int0125", "Procedure to perform %s %s not defined\n",
                op->op_class == OP_OPERATION ? "operation" : "function", op->name);
      failed = true;
    } else if (op->handler(args, result) != 0) {
      write_log('E', "Int0030", "Operation %s failed\n", op->name);
      failed = true;
    }
    places[i] = as_lexeme(result);
  }
  if (failed || result_count == 0) {
    for (int r = 0; r < result_count; ++r) free_result_term(results[r]);
    return nullptr;
  }
  TERM_TABLE* last = results[result_count - 1];
  if (last->term_type == TERM_ROW_LIST) {
    for (int r = 0; r + 1 < result_count; ++r) results[r]->held = results[r + 1];
    if (result_count > 1) {
      results[result_count - 2]->held = nullptr;
      last->held = results[0];
    }
    return last;
  }
  for (int r = 0; r + 1 < result_count; ++r) free_result_term(results[r]);
  return last;
}

}  // namespace
