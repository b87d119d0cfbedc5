// The select over collected rows: the session, the parsed select lists and conditions, the row
// loop with its groups, and the storing of the result.
#include "jmbsqlz.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "coll_rows.h"
#include "curs.h"
#include "jmbcoll.h"
#include "jmbexpwh.h"
#include "jmbif.h"
#include "jmbexout.h"
#include "jmbutil.h"

namespace {

// Answers a select over the rows a cursor holds. sel_execute takes the list and the condition
// through parsed_form, walks the rows with sel_open_first, sel_next_row and sel_last_row,
// evaluates the list for the rows that qualify and writes the outcome through store_result. It
// needs a session, opened by sel_begin and closed by sel_end. The session, the two requests and
// the pair proc_mode and row_state, through which the loop and the evaluation tell each other
// about groups, are global, so one select has to finish before the next begins.
const auto kClosed = reinterpret_cast<TERM_TABLE*>(~uintptr_t{0});
// Closed is a value of its own and not null, because a session opened with a null memory is a
// valid one.
TERM_TABLE* g_session = kClosed;
int64_t g_parse_count = 0;

// The last request of each sort and the parsed form found or made for it.
expr_request g_list_request{};
// Kept apart from the list's request, since a select with a condition evaluates both for the same
// row.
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
  // Evaluation copies postfix into work, so a request that lacks either one can not be used again.
  // Cursor names are the same when their first MAX_CURSOR_LEN characters are.
  if (request.sort != sort || request.postfix == nullptr || request.work == nullptr ||
      request.text == nullptr || request.cursor_name == nullptr ||
      std::strncmp(request.cursor_name, cursor, MAX_CURSOR_LEN) != 0)
    return false;
  // The lengths are compared first, which keeps memcmp inside both texts. X > 1;B and X > 1;C both
  // count 6 characters and match; X > 1 counts 5 and does not.
  if (sort == EXPR_CONDITION)
    return expr_text_length(text) == expr_text_length(request.text) &&
           std::memcmp(text, request.text, static_cast<size_t>(expr_text_length(text))) == 0;
  // The held text carries the row anchor and the caller's text does not, so the bytes can not be
  // compared directly.
  SelectListExpression held;
  held.SetText(request.text);
  return held.CompareText(text, 0) == 0;
}

// The list with its row anchor before a final ";" (the rest after a ";" is no part of it), in
// a buffer of its own.
char* extended_list(const char* list) {
  const int32_t counted = expr_text_length(list);
  // The check for a positive length keeps an empty list from reading the character before its
  // start.
  const bool ended = counted > 0 && list[counted - 1] == ';';
  const size_t plain = static_cast<size_t>(counted - (ended ? 1 : 0));
  // The 2 is for the semicolon and the NUL. SUM(X);B has 6 plain characters, so with the 4 of ,rfa
  // the buffer is 12 bytes and SUM(X),rfa; fills it exactly.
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
  // Takes the parser's array over and frees it on both ways out, so the caller must go on with the
  // returned one. Three entries need five slots: ROW goes to index 3 and the end marker to index
  // 4.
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
  // An answer of 2 is only logged and then treated like a text not found: parsing again costs time
  // but still gives a usable form.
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
  // Counted before the parse, so a text that fails counts too, and counts again when it is
  // repeated, because nothing is stored for it.
  ++g_parse_count;
  Lexeme* postfix = parse_condition(&pos);
  if (postfix == nullptr) {
    MEM_FREE(extended);
    *request = expr_request{};
    return false;
  }
  // The size takes in the end marker, because evaluate_request copies exactly this many bytes and
  // interpret needs the marker in its copy.
  int32_t size = (lexeme_count(postfix) + 1) * static_cast<int32_t>(sizeof(Lexeme));
  if (sort == EXPR_SELECT_LIST) {
    postfix = wrapped_in_row(postfix, &size);
    if (postfix == nullptr) {
      MEM_FREE(extended);
      return false;
    }
  }
  *request = expr_request{};
  // Once the store succeeds, the extended list and the array belong to the warehouse and are not
  // freed here. A condition is passed as the caller's own text.
  request->text = extended != nullptr ? extended : text;
  request->cursor_name = cursor;
  request->sort = sort;
  request->postfix = postfix;
  request->size = size;
  request->memory = active_term_memory() != nullptr ? active_term_memory() : g_session;
  // A failed store leaves both buffers with this function. The request is cleared after they are
  // freed, since it points at them and would otherwise be taken for a held form by the next
  // select.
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
  // The parsed array can be shared with the objects of other cursors, so interpret gets the work
  // array and the parsed form stays as it was. The caller must already have set the cursor's
  // current_row to the row meant.
  std::memcpy(request.work, request.postfix, static_cast<size_t>(request.size));
  set_current_cursor(cursor);
  TERM_TABLE* result = interpret(request.work);
  set_current_cursor(nullptr);
  return result;
}

void point_at(curs* cursor, cursor_row* row) { cursor->current_row = row; }

// Reads the whole text as a number of the kind; false when it is not one.
template <typename Number>
bool read_whole(const char* text, Number* out) {
  // The number must fill the text from its first character to its last: a leading blank or a
  // trailing letter fails. For 12abc the output is already 12 when false is returned, so it must
  // not be used then.
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, *out);
  return ec == std::errc() && p == end;
}

// Expects the row list that ROW builds: its row_link leads to the first column, and that column's
// row_link to the next. Only the first column is stored.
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
    // The caller gets the term's pointer and no copy, so the text is good only as long as the
    // storage behind it.
    case SEL_TARGET_TEXT:
      if (first->value == nullptr) {
        write_log('E', "SEL0620", "Invalid SELECT result structure\n");
        return 1;
      }
      *static_cast<const char**>(target) = first->value;
      return 0;
    case SEL_TARGET_INTEGER:
      if (first->data_type == DATA_CHARACTER) {
        // The text 1.5 is no whole integer, is read again as a double and is stored as 1. The text
        // 3000000000 overflows the first reading and fails the bound on the second, which ends in
        // SEL0630. The bound also keeps the cast within the range of int32_t.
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
    // Both types answer success and leave the target as it was.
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
  // A row that can not be evaluated costs only itself: the caller treats -1 like 0 and goes on to
  // the next row.
  if (answer < 0) write_log('W', "SEL0320", "Ignoring a row for cursor %s\n", cursor->cur_name);
  return answer;
}

}  // namespace

// Takes a memory that an earlier sel_end handed back, so that its terms are known again, or null
// to start without one.
void sel_begin(TERM_TABLE* memory) {
  g_session = memory;
  activate_term_memory(memory);
}

// The term memory passes to the caller, who opens another session with it or frees it. The parsed
// forms stay until forget_parsed.
void sel_end(TERM_TABLE** memory) {
  *memory = put_aside_term_memory();
  g_session = kClosed;
}

curs* find_curs(const char* name) {
  for (curs* cursor = cursor_list; cursor != nullptr; cursor = cursor->next)
    if (std::strcmp(cursor->cur_name, name) == 0) return cursor;
  return nullptr;
}

// The position is 0 while closed, -1 once opened and the row_no of the current row after that, so
// a row numbered 0 would read as a closed cursor.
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
  // Opening has already pointed the cursor at its first row, so the first call only takes its
  // number; moving on here would skip that row.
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

// Closes the select and puts the cursor back on its last row, so that later reads of a column see
// the newest row and not the one where the select ended.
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

// Answers 0 when a value was stored, 100 when there are no rows or none qualifies, and 1 on an
// error. With 100 the target keeps its old value.
int sel_execute(const char* list, const char* cursor_name, void* target, const char* where,
                int type) {
  if (!require_session()) return 1;
  curs* cursor = find_curs(cursor_name);
  if (cursor == nullptr) {
    write_log('E', "SEL0290", "Cursor %s not found\n", cursor_name);
    return 1;
  }
  // Both texts are parsed before the cursor is opened, so a text that does not parse leaves the
  // current row where it was.
  if (!parsed_form(&g_list_request, list, cursor_name, EXPR_SELECT_LIST)) return 1;
  if (where != nullptr && !parsed_form(&g_where_request, where, cursor_name, EXPR_CONDITION))
    return 1;
  int32_t position = 0;
  int answer = sel_open_first(cursor, &position);
  if (answer != 0) return answer;
  // proc_mode tells the evaluation which row it gets: 0 for the first that qualifies, 2 for a
  // further one, 1 for the first of a new group. A row_state of 0 means that no row has qualified
  // yet.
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
    // Set anew for each row, because the evaluation changes it to 3 when the row belongs to
    // another group.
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
    // The result is kept as the value so far: SUM(X) over 1, 2 and 3 gives 1, 3 and 6 in turn,
    // each replacing the one before.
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
    // The same row is evaluated a second time, since its first evaluation went into closing the
    // old group; without this its own value would be missing from the new one.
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
  // Stores the last group. Earlier groups went into the same target, so the caller is left with
  // this value alone.
  answer = store_result(result, target, type);
  free_result_term(result);
  return answer;
}

int sel_declare_variable(const char* name, int type, const void* value) {
  if (!require_session()) return 1;
  if (std::strlen(name) > TERM_TEXT_LENGTH) {
    write_log('E', "TRM0100", "Variable %s declaration failed\n", name);
    return 1;
  }
  TERM_TABLE* term = share_name(name);
  // A repeated declaration releases a value the term owned, but not when it points at the term's
  // own text, which is no separate block.
  if (term->owns_value != 0 && term->value != term->text) MEM_FREE(term->value);
  term->owns_value = 0;
  // A text is kept by pointer, so the caller's buffer must outlive its use by name. Numbers are
  // copied now, and later changes to the caller's variable are not seen.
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
  // The requests point at arrays the warehouse held, so they are emptied with it; otherwise
  // request_holds could accept a form that is gone.
  g_list_request = expr_request{};
  g_where_request = expr_request{};
}
}  // namespace sel_detail
