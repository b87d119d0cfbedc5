// The select over collected rows: the session, the parsed select lists and conditions, the row
// loop with its groups, and the storing of the result.
#include "jmbsqlz.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "coll_edit.h"
#include "coll_rows.h"
#include "coll_time.h"
#include "curs.h"
#include "jmbcoll.h"
#include "jmbexpwh.h"
#include "jmbif.h"
#include "jmbexout.h"
#include "jmbutil.h"

namespace {

const auto kClosed = reinterpret_cast<TERM_TABLE*>(~uintptr_t{0});
TERM_TABLE* g_session = kClosed;
int64_t g_parse_count = 0;

// The last request of each sort and the parsed form found or made for it.
expr_request g_list_request{};
expr_request g_where_request{};

bool require_session() {
  if (g_session != kClosed) return true;
  write_log('S', "SEL1010", "SQL-like processing not initialized: quitting\n");
  coll_stop(0);
  return false;
}

// The request already holds this text's parsed form for the cursor.
bool request_holds(const expr_request& request, const char* text, const char* cursor,
                   int32_t sort) {
  if (request.sort != sort || request.postfix == nullptr || request.work == nullptr ||
      request.text == nullptr || request.cursor_name == nullptr ||
      std::strncmp(request.cursor_name, cursor, MAX_CURSOR_LEN) != 0)
    return false;
  if (sort == EXPR_CONDITION)
    return expr_text_length(text) == expr_text_length(request.text) &&
           std::memcmp(text, request.text, static_cast<size_t>(expr_text_length(text))) == 0;
  SelectListExpression held;
  held.SetText(request.text);
  return held.CompareText(text, 0) == 0;
}

// The list with its row anchor before a final ";" (the rest after a ";" is no part of it), in
// a buffer of its own.
char* extended_list(const char* list) {
  const int32_t counted = expr_text_length(list);
  const bool ended = counted > 0 && list[counted - 1] == ';';
  const size_t plain = static_cast<size_t>(counted - (ended ? 1 : 0));
  const size_t len = plain + SELECT_LIST_SUFFIX_LENGTH + 2;
  char* text = static_cast<char*>(MEM_ALLOC(len));
  if (text == nullptr) {
    write_log('S', "SEL0133", "Can not acquire memory: qutting\n");
    coll_stop(0);
    return nullptr;
  }
  std::memcpy(text, list, plain);
  std::memcpy(text + plain, SELECT_LIST_SUFFIX, SELECT_LIST_SUFFIX_LENGTH);
  size_t used = plain + SELECT_LIST_SUFFIX_LENGTH;
  if (ended) text[used++] = ';';
  text[used] = '\0';
  return text;
}

// The parser's array as ROW(list, rfa): one slot longer, ROW in the end marker's place.
Lexeme* wrapped_in_row(Lexeme* postfix, int32_t* size) {
  const int32_t count = lexeme_count(postfix);
  const size_t len = static_cast<size_t>(count + 2) * sizeof(Lexeme);
  auto* wrapped = static_cast<Lexeme*>(MEM_ALLOC(len));
  if (wrapped == nullptr) {
    free_lexemes(postfix);
    write_log('S', "SEL0135", "Can not acquire memory: quitting\n");
    coll_stop(0);
    return nullptr;
  }
  std::memcpy(wrapped, postfix, static_cast<size_t>(count) * sizeof(Lexeme));
  free_lexemes(postfix);
  wrapped[count] = as_lexeme(row_operator());
  wrapped[count + 1] = nullptr;
  *size = static_cast<int32_t>(len);
  return wrapped;
}

struct SortMessages {
  const char* lookup_id;
  const char* store_id;
};
constexpr SortMessages kListMessages{"SEL0130", "SEL0138"};
constexpr SortMessages kConditionMessages{"SEL0144", "SEL0147"};

// The request filled with the parsed form of the text for the cursor: held already, found or
// derived in the warehouse, or parsed now and stored. false after a parse failure.
bool parsed_form(expr_request* request, const char* text, const char* cursor, int32_t sort) {
  if (request_holds(*request, text, cursor, sort)) return true;
  const SortMessages& messages = sort == EXPR_SELECT_LIST ? kListMessages : kConditionMessages;
  *request = expr_request{};
  request->text = text;
  request->cursor_name = cursor;
  request->sort = sort;
  const int found = warehouse_lookup(request);
  if (found == 1) return true;
  if (found == 2)
    write_log('W', messages.lookup_id, "Error trying to get a parsed expression: will parse again\n");

  char* extended = nullptr;
  if (sort == EXPR_SELECT_LIST) {
    extended = extended_list(text);
    if (extended == nullptr) return false;
  }
  const char* pos = extended != nullptr ? extended : text;
  ++g_parse_count;
  Lexeme* postfix = parse_condition(&pos);
  if (postfix == nullptr) {
    MEM_FREE(extended);
    *request = expr_request{};
    return false;
  }
  int32_t size = (lexeme_count(postfix) + 1) * static_cast<int32_t>(sizeof(Lexeme));
  if (sort == EXPR_SELECT_LIST) {
    postfix = wrapped_in_row(postfix, &size);
    if (postfix == nullptr) {
      MEM_FREE(extended);
      return false;
    }
  }
  *request = expr_request{};
  request->text = extended != nullptr ? extended : text;
  request->cursor_name = cursor;
  request->sort = sort;
  request->postfix = postfix;
  request->size = size;
  request->memory = active_term_memory() != nullptr ? active_term_memory() : g_session;
  if (warehouse_store(request) != 0) {
    write_log('S', messages.store_id, "Can not store a lexed block: quitting\n");
    MEM_FREE(extended);
    free_lexemes(postfix);
    *request = expr_request{};
    coll_stop(0);
    return false;
  }
  return true;
}

// Evaluates the request's parsed form from a fresh copy in its work array.
TERM_TABLE* evaluate_request(const expr_request& request, curs* cursor) {
  std::memcpy(request.work, request.postfix, static_cast<size_t>(request.size));
  set_current_cursor(cursor);
  TERM_TABLE* result = interpret(request.work);
  set_current_cursor(nullptr);
  return result;
}

void point_at(curs* cursor, cursor_row* row) { cursor->current_row = row; }

// Reads the whole text as a number of the kind; false when it is not one ("nan" and "inf"
// are none).
template <typename Number>
bool read_whole(const char* text, Number* out) {
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, *out);
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(*out)) return false;
  }
  return ec == std::errc() && p == end;
}

int store_result(TERM_TABLE* result, void* target, int type) {
  const TERM_TABLE* first = result != nullptr && result->term_type == TERM_ROW_LIST
                                ? result->row_link
                                : nullptr;
  if (first == nullptr) {
    write_log('E', "SEL0600", "Invalid SELECT result structure\n");
    return 1;
  }
  if (type >= 1 && type <= 3 && first->row_link != nullptr)
    write_log('W', "SEL0610",
              "Can not store a row into variable: taking just the first column of the row\n");
  const double number = first->numeric_form == DATA_INTEGER ? first->number.i : first->number.f;
  switch (type) {
    case SEL_TARGET_TEXT:
      if (first->value == nullptr) {
        write_log('E', "SEL0620", "Invalid SELECT result structure\n");
        return 1;
      }
      *static_cast<const char**>(target) = first->value;
      return 0;
    case SEL_TARGET_INTEGER:
      if (first->data_type == DATA_CHARACTER) {
        int32_t integer = 0;
        double real = 0;
        if (read_whole(first->value, &integer)) {
          *static_cast<int32_t*>(target) = integer;
        } else if (read_whole(first->value, &real) && std::fabs(real) < 2147483648.0) {
          *static_cast<int32_t*>(target) = static_cast<int32_t>(real);
        } else {
          write_log('E', "SEL0630", "Value of %s can not be converted into number\n", first->text);
          return 1;
        }
      } else if (first->data_type == DATA_INTEGER || first->data_type == DATA_FLOAT) {
        *static_cast<int32_t*>(target) =
            std::fabs(number) < 2147483648.0 ? static_cast<int32_t>(number) : 0;
      } else {
        write_log('E', "SEL0640", "Invalid data type\n");
        return 1;
      }
      return 0;
    case SEL_TARGET_FLOAT:
      if (first->data_type == DATA_CHARACTER) {
        float real = 0;
        if (!read_whole(first->value, &real)) {
          write_log('E', "SEL0650", "Value of %s can not be converted into number\n", first->text);
          return 1;
        }
        *static_cast<float*>(target) = real;
      } else if (first->data_type == DATA_INTEGER || first->data_type == DATA_FLOAT) {
        *static_cast<float*>(target) = static_cast<float>(number);
      } else {
        write_log('E', "SEL0660", "Invalid data type\n");
        return 1;
      }
      return 0;
    case 4:
    case 5:
      return 0;
    default:
      write_log('E', "SEL0670", "Invalid target type\n");
      return 1;
  }
}

// 1 when the row qualifies, 0 when it does not, -1 when it can not be evaluated.
int row_qualifies(const expr_request& where, curs* cursor) {
  TERM_TABLE* result = evaluate_request(where, cursor);
  int answer = -1;
  if (result == nullptr) {
    write_log('E', "SEL0050", "Can not evaluate a row for cursor %s:       may be next time\n",
              cursor->cur_name);
  } else if (result->numeric_form != DATA_INTEGER && result->numeric_form != DATA_FLOAT) {
    write_log('E', "SEL0060",
              "Invalid conditional expression result for         cursor %s: will try next time\n",
              cursor->cur_name);
  } else {
    answer = (result->numeric_form == DATA_INTEGER ? result->number.i != 0
                                                   : result->number.f != 0)
                 ? 1
                 : 0;
  }
  free_result_term(result);
  if (answer < 0) write_log('W', "SEL0320", "Ignoring a row for cursor %s\n", cursor->cur_name);
  return answer;
}

}  // namespace

void sel_begin(TERM_TABLE* memory) {
  g_session = memory;
  activate_term_memory(memory);
}

void sel_end(TERM_TABLE** memory) {
  *memory = put_aside_term_memory();
  g_session = kClosed;
}

curs* find_curs(const char* name) {
  for (curs* cursor = cursor_list; cursor != nullptr; cursor = cursor->next)
    if (std::strcmp(cursor->cur_name, name) == 0) return cursor;
  return nullptr;
}

int sel_open_first(curs* cursor, int32_t* position) {
  cursor_row* first = first_current_row(cursor);
  if (first == nullptr) {
    write_log('W', "SEL0010", "Cursor %s has no data\n", cursor->cur_name);
    return 100;
  }
  point_at(cursor, first);
  *position = -1;
  return 0;
}

int sel_next_row(curs* cursor, int32_t* position) {
  if (*position == 0) {
    write_log('E', "SEL0030", "Cursor %s is not open for select\n", cursor->cur_name);
    return -1;
  }
  if (*position == -1) {
    *position = cursor->current_row->row_no;
    return 0;
  }
  cursor_row* next = next_current_row(cursor, cursor->current_row);
  if (next == nullptr) return 100;
  point_at(cursor, next);
  *position = next->row_no;
  return 0;
}

int sel_last_row(curs* cursor, int32_t* position) {
  cursor->layout_set = 0;
  if (*position == 0) {
    write_log('E', "SEL0015", "Cursor %s is not open for select\n", cursor->cur_name);
    return 1;
  }
  *position = 0;
  if (cursor->last_row == nullptr) {
    write_log('W', "SEL0020", "Cursor %s has no last row\n", cursor->cur_name);
    return 1;
  }
  point_at(cursor, cursor->last_row);
  return 0;
}

int sel_execute(const char* list, const char* cursor_name, void* target, const char* where,
                int type) {
  if (!require_session()) return 1;
  curs* cursor = find_curs(cursor_name);
  if (cursor == nullptr) {
    write_log('E', "SEL0290", "Cursor %s not found\n", cursor_name);
    return 1;
  }
  if (!parsed_form(&g_list_request, list, cursor_name, EXPR_SELECT_LIST)) return 1;
  if (where != nullptr && !parsed_form(&g_where_request, where, cursor_name, EXPR_CONDITION))
    return 1;
  int32_t position = 0;
  int answer = sel_open_first(cursor, &position);
  if (answer != 0) return answer;
  proc_mode = 0;
  row_state = 0;
  TERM_TABLE* result = nullptr;
  for (;;) {
    answer = sel_next_row(cursor, &position);
    if (answer == 100) break;
    if (answer == -1) {
      free_result_term(result);
      return 1;
    }
    if (answer != 0) {
      write_log('S', "SEL0300", "Process for cursor %s corrupted: quitting\n", cursor->cur_name);
      coll_stop(0);
      return 1;
    }
    if (where != nullptr && row_qualifies(g_where_request, cursor) != 1) continue;
    row_state = 2;
    free_result_term(result);
    result = evaluate_request(g_list_request, cursor);
    if (result == nullptr) {
      write_log('E', "SEL0100", "Can not process a row for cursor %s:       may be next time\n",
                cursor->cur_name);
      row_state = 1;
      sel_last_row(cursor, &position);
      return 1;
    }
    proc_mode = 2;
    if (row_state == 2) continue;
    if (row_state != 3) {
      write_log('W', "SEL0120", "Ignoring a row for cursor %s\n", cursor->cur_name);
      continue;
    }
    // A new group: the last group's value is stored, then the row starts the new one.
    if (store_result(result, target, type) != 0) {
      free_result_term(result);
      sel_last_row(cursor, &position);
      return 1;
    }
    proc_mode = 1;
    free_result_term(result);
    result = evaluate_request(g_list_request, cursor);
    if (result == nullptr) {
      sel_last_row(cursor, &position);
      return 1;
    }
    row_state = 2;
    proc_mode = 2;
  }
  if (sel_last_row(cursor, &position) != 0) {
    free_result_term(result);
    return 1;
  }
  if (row_state == 0) return 100;
  answer = store_result(result, target, type);
  free_result_term(result);
  return answer;
}

namespace {

// A column's current value without the blanks that pad it to the column's width.
std::string current_value(curs* cursor, const columns* column) {
  const char* source = column_value(cursor, cursor->current_row, column);
  if (source == nullptr) return {};
  size_t length = strnlen(source, static_cast<size_t>(column->col_length));
  while (length > 0 && source[length - 1] == ' ') --length;
  return std::string(source, length);
}

// The number at the start of the text (after blanks); 0 when there is none. An integer beyond
// 32 bits saturates.
int32_t leading_integer(const std::string& text) {
  const char* begin = text.c_str();
  while (*begin == ' ') ++begin;
  int64_t wide = 0;
  auto [p, ec] = std::from_chars(begin, text.c_str() + text.size(), wide);
  if (ec == std::errc::result_out_of_range) wide = *begin == '-' ? INT32_MIN : INT32_MAX;
  if (wide > INT32_MAX) return INT32_MAX;
  if (wide < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(wide);
}

double leading_float(const std::string& text) {
  const char* begin = text.c_str();
  while (*begin == ' ') ++begin;
  double real = 0;
  std::from_chars(begin, text.c_str() + text.size(), real);
  return std::isfinite(real) ? real : 0;
}

bool valid_term(const TERM_TABLE* term) {
  return term->lexeme_code == LEXEME_TERM && term->term_type >= TERM_STRING &&
         term->term_type <= TERM_ROW_LIST && term->data_type >= 0 && term->data_type <= 6;
}

// A cached binding holds for the cursor it was made for while that cursor's version stamp is
// set and older than the current collection cycle: a newer version may lay out its columns
// anew.
bool binding_holds(const TERM_TABLE* term, const curs* cursor) {
  return term->value_column != nullptr &&
         std::strncmp(term->cursor_name, cursor->cur_name, MAX_CURSOR_LEN) == 0 &&
         cursor->version_time[0] != '\0' &&
         std::strncmp(cursor->version_time, collection_time, sizeof collection_time - 1) < 0;
}

// The column of the cursor by its name (cut to a term's text length), or null after the message.
columns* column_named(curs* cursor, const char* name, curs** owner, const char* id) {
  char cut[TERM_TEXT_LENGTH + 1];
  copy_text(cut, sizeof cut, name);
  columns* column = nullptr;
  if (find_cursor_column(cursor, cut, &column, owner) != 0) {
    write_log('E', id, "Column %s not found for cursor %s\n", cut, cursor->cur_name);
    return nullptr;
  }
  return column;
}

int bind_variable(TERM_TABLE* term, curs* cursor, const char* name) {
  curs* owner = nullptr;
  columns* column = column_named(cursor, name, &owner, "SEL0830");
  if (column == nullptr) return 1;
  // A working variable: the interpreter reads its value, never a column of its own.
  term->term_type = TERM_NAME;
  term->bound_column = nullptr;
  term->bound_cursor = nullptr;
  term->binding = &term->value;
  term->value_column = column;
  term->value_cursor = owner;
  copy_text(term->cursor_name, sizeof term->cursor_name, cursor->cur_name);
  term->length = column->col_length;
  return 0;
}

// The variable's value read from its column into a buffer it owns, then stored in the target
// by its data type.
int read_variable(TERM_TABLE* term, void* target) {
  const std::string value = current_value(term->value_cursor, term->value_column);
  // An owned buffer holds at least its text: it is kept when that is long enough.
  const bool reuse = term->owns_value != 0 && term->value != nullptr && term->value != term->text &&
                     static_cast<size_t>(term->value_capacity) >= value.size();
  if (!reuse) {
    if (term->owns_value != 0 && term->value != term->text) MEM_FREE(term->value);
    term->owns_value = 0;
    term->value = nullptr;
    const size_t length = std::max(value.size(), static_cast<size_t>(term->length));
    char* buffer = static_cast<char*>(mem_alloc(length + 1, __FILE__, __LINE__, "term->len + 1"));
    if (buffer == nullptr) {
      write_log('S', "SEL0840", "Can not acquire memory: quitting\n");
      coll_stop(0);
      return 1;
    }
    term->value = buffer;
    term->owns_value = 1;
    term->value_capacity = static_cast<int32_t>(length);
  }
  std::memcpy(term->value, value.c_str(), value.size() + 1);
  switch (term->data_type) {
    case DATA_CHARACTER:
      // Its number is read anew whenever an expression needs it.
      term->numeric_form = 0;
      *static_cast<const char**>(target) = term->value;
      break;
    case DATA_INTEGER:
      term->numeric_form = DATA_INTEGER;
      term->number.f = 0;
      term->number.i = leading_integer(value);
      *static_cast<int32_t*>(target) = term->number.i;
      break;
    default:
      term->numeric_form = DATA_FLOAT;
      term->number.f = static_cast<float>(leading_float(value));
      *static_cast<float*>(target) = static_cast<float>(term->number.f);
      break;
  }
  return 0;
}

// Without a variable: the column's current value as a number, straight into the target.
int store_column_value(curs* cursor, const char* name, void* target, int type) {
  curs* owner = nullptr;
  columns* column = column_named(cursor, name, &owner, "SEL0850");
  if (column == nullptr) return 1;
  switch (type) {
    case SEL_TARGET_TEXT:
      write_log('E', "SEL0860", "Char target type requires a declared term variable\n");
      return 1;
    case SEL_TARGET_INTEGER:
      *static_cast<int32_t*>(target) = leading_integer(current_value(owner, column));
      return 0;
    case SEL_TARGET_FLOAT:
      *static_cast<float*>(target) = static_cast<float>(leading_float(current_value(owner, column)));
      return 0;
    default:
      write_log('E', "SEL0870", "Invalid target type\n");
      return 1;
  }
}

}  // namespace

int sel_column_value(const char* column, const char* cursor_name, void* target, int type,
                     const char* variable, TERM_TABLE** cached) {
  if (!require_session()) return 1;
  curs* cursor = find_curs(cursor_name);
  if (cursor == nullptr) {
    write_log('E', "SEL0810", "Cursor %s not found\n", cursor_name);
    return 1;
  }
  TERM_TABLE* term = cached != nullptr ? *cached : nullptr;
  if (term != nullptr && debug_on(8) && !valid_term(term)) {
    write_log('W', "SEL0815", "Pointer to invalid term block is passed\n");
    term = nullptr;
  }
  if (term != nullptr) {
    if (!binding_holds(term, cursor)) term->value_column = nullptr;
  } else if (variable == nullptr) {
    return store_column_value(cursor, column, target, type);
  } else {
    // A longer name would be cut to another variable's.
    term = std::strlen(variable) <= TERM_TEXT_LENGTH ? share_name(variable) : nullptr;
    if (term == nullptr) {
      write_log('E', "SEL0820", "Variable %s allocation failed\n", variable);
      return 1;
    }
    if (type < SEL_TARGET_TEXT || type > SEL_TARGET_FLOAT) {
      write_log('E', "SEL0825", "Invalid data type passed for variable %s.\n", variable);
      return 1;
    }
    term->data_type = type;
    // The name may have stood for another column before: it is bound to the one asked for.
    term->value_column = nullptr;
  }
  if (term->value_column == nullptr && bind_variable(term, cursor, column) != 0) return 1;
  if (read_variable(term, target) != 0) return 1;
  if (cached != nullptr) *cached = term;
  return 0;
}

int sel_declare_variable(const char* name, int type, const void* value) {
  if (!require_session()) return 1;
  if (std::strlen(name) > TERM_TEXT_LENGTH) {
    write_log('E', "TRM0100", "Variable %s declaration failed\n", name);
    return 1;
  }
  TERM_TABLE* term = share_name(name);
  if (term->owns_value != 0 && term->value != term->text) MEM_FREE(term->value);
  term->owns_value = 0;
  term->value_column = nullptr;
  switch (type) {
    case 1:
      term->value = const_cast<char*>(static_cast<const char*>(value));
      term->numeric_form = 0;
      break;
    case 2:
      term->number.f = 0;
      term->number.i = *static_cast<const int32_t*>(value);
      term->numeric_form = DATA_INTEGER;
      term->value = term->text;
      break;
    case 3:
      term->number.f = *static_cast<const float*>(value);
      term->numeric_form = DATA_FLOAT;
      term->value = term->text;
      break;
    default:
      write_log('S', "TRM0110", "Invalid data type for variable %s\n", name);
      return 1;
  }
  term->data_type = type;
  term->binding = &term->value;
  term->bare = 0;
  return 0;
}

int add_exec_line(const char* text, r_exec_chain** chain) {
  r_exec_chain* node = new_exec_line(text, std::strlen(text));
  if (node == nullptr) {
    write_log('S', "SEL1000", "Can not acquire memory: quitting\n");
    coll_stop(0);
    return 0;
  }
  while (*chain != nullptr) chain = &(*chain)->next;
  *chain = node;
  return 0;
}

namespace sel_detail {
int64_t parse_count() { return g_parse_count; }
void forget_parsed() {
  warehouse_clear();
  g_list_request = expr_request{};
  g_where_request = expr_request{};
}
}  // namespace sel_detail
