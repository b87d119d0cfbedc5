// The term memories of the expression language: one active list in which terms of equal text
// are created once and shared.
#include <cstring>
#include <strings.h>

#include "jmbcoll.h"
#include "jmbif.h"
#include "jmbsqlz.h"
#include "jmbutil.h"

namespace {

TERM_TABLE* g_head = nullptr;
const auto kAllOnes = reinterpret_cast<TERM_TABLE*>(~uintptr_t{0});
// The size a term memory is registered with.
constexpr int64_t kRegisteredSize = 124;

// The first term of a new memory stands for the memory in the registration list.
void register_first_term(TERM_TABLE* term) {
  switch (register_memory(term, kRegisteredSize)) {
    case 0:
      return;
    case 1:
      write_log('S', "TRM0100", "Memory registration failed\n");
      coll_stop(0);
      return;
    case 2:
      write_log('W', "TRM0110", "Attempt to register same memory again\n");
      return;
    default:
      write_log('W', "TRM0120", "Unexpected function return\n");
      return;
  }
}

// A zeroed term of the type with its text (at most TERM_TEXT_LENGTH characters, checked by the
// lexer), appended to the active memory.
TERM_TABLE* new_term(int32_t term_type, int32_t data_type, const char* text) {
  TERM_TABLE* term = alloc_term(term_type, data_type);
  if (term == nullptr) return nullptr;
  // A lexed term is bound before it is read.
  term->edited = 0;
  term->value = nullptr;
  copy_text(term->text, sizeof term->text, text);
  TERM_TABLE** tail = &g_head;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = term;
  if (tail == &g_head) register_first_term(term);
  return term;
}

template <typename Match>
TERM_TABLE* find_term(Match match) {
  for (TERM_TABLE* term = g_head; term != nullptr; term = term->next)
    if (match(*term)) return term;
  return nullptr;
}

}  // namespace

void activate_term_memory(TERM_TABLE* head) {
  if (head == kAllOnes) {
    write_log('S', "TRM0150", "Invalid pointer: quitting\n");
    coll_stop(0);
    return;
  }
  g_head = head;
}

TERM_TABLE* put_aside_term_memory() {
  TERM_TABLE* head = g_head;
  g_head = nullptr;
  return head;
}

TERM_TABLE* active_term_memory() { return g_head; }

void release_term(TERM_TABLE* term) {
  if (term == nullptr) return;
  if (term->owns_value != 0 && term->value != term->text) MEM_FREE(term->value);
  if (term->owns_accumulator != 0) release_term(term->accumulator);
  if (term->saved_copy != nullptr) release_term(term->saved_copy);
  MEM_FREE(term);
}

int drop_term(TERM_TABLE* term) {
  if (term == nullptr) {
    write_log('W', "LEX0230", "Pointer to memory to free is NULL\n");
    return 1;
  }
  for (TERM_TABLE** link = &g_head; *link != nullptr; link = &(*link)->next) {
    if (*link != term) continue;
    if (link == &g_head) unregister_memory(term);
    *link = term->next;
    release_term(term);
    return 0;
  }
  write_log('W', "LEX0240", "TERM_TABLE structure to free not found\n");
  return 1;
}

void free_term_memory(TERM_TABLE** head) {
  TERM_TABLE* term = *head;
  if (term != nullptr) unregister_memory(term);
  while (term != nullptr) {
    TERM_TABLE* next = term->next;
    release_term(term);
    term = next;
  }
  *head = nullptr;
}

TERM_TABLE* share_name(const char* text) {
  TERM_TABLE* found = find_term([text](const TERM_TABLE& t) {
    return (t.term_type == TERM_NAME || t.term_type == TERM_ROW_LIST) &&
           strcasecmp(t.text, text) == 0;
  });
  if (found != nullptr) return found;
  TERM_TABLE* term = new_term(TERM_NAME, DATA_UNDEFINED, text);
  term->bare = 1;
  return term;
}

TERM_TABLE* share_number(const char* text, int32_t data_type) {
  TERM_TABLE* found = find_term([text, data_type](const TERM_TABLE& t) {
    return t.term_type == TERM_NUMBER && t.data_type == data_type &&
           std::strcmp(t.text, text) == 0;
  });
  return found != nullptr ? found : new_term(TERM_NUMBER, data_type, text);
}

TERM_TABLE* share_string(const char* text) {
  TERM_TABLE* found = find_term([text](const TERM_TABLE& t) {
    return t.term_type == TERM_STRING && std::strcmp(t.text, text) == 0;
  });
  return found != nullptr ? found : new_term(TERM_STRING, DATA_CHARACTER, text);
}

TERM_TABLE* share_column(const char* cursor, const char* column) {
  TERM_TABLE* found = find_term([cursor, column](const TERM_TABLE& t) {
    return t.term_type == TERM_COLUMN && t.bare == 0 && strcasecmp(t.cursor_name, cursor) == 0 &&
           strcasecmp(t.text, column) == 0;
  });
  if (found != nullptr) return found;
  TERM_TABLE* term = new_term(TERM_COLUMN, DATA_UNDEFINED, column);
  copy_text(term->cursor_name, sizeof term->cursor_name, cursor);
  return term;
}
