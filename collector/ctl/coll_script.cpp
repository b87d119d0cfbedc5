// The script exit's select-list descriptor, read from the cursor's insert_select.
#include "coll_script.h"

#include <array>
#include <cstring>

#include "coll_chain.h"
#include "dict_ctl.h"
#include "jmbutil.h"

namespace {

template <typename T>
T* new_array(int count, const char* label) {
  return static_cast<T*>(new_block(sizeof(T) * static_cast<size_t>(count), label));
}

bool begins(const char* text, const char* word) {
  return std::strncmp(text, word, std::strlen(word)) == 0;
}

void skip_blanks(char** p) {
  while (**p == ' ') ++*p;
}

// The arrays that the descriptor owns.
std::array<void*, 8> xda_arrays(const xda& x) {
  return {x.values, x.lengths, x.types, x.indicators, x.names, x.name_lengths,
          x.name_lengths_again, x.indicator_store};
}

void free_xda(xda* x) {
  if (x == nullptr) return;
  for (void* block : xda_arrays(*x)) MEM_FREE(block);
  MEM_FREE(x);
}

// The end of the select list: "FROM " or "from ", also at the end of a longer word; the
// parentheses on the way become blanks and the commas are counted.
char* end_of_select_list(char* p, int* count) {
  *count = 1;
  for (; *p != '\0'; ++p) {
    if (*p == '(' || *p == ')') {
      *p = ' ';
    } else if (*p == ',') {
      ++*count;
    } else if (begins(p, "FROM ") || begins(p, "from ")) {
      return p;
    }
  }
  return nullptr;
}

}  // namespace

int build_script_xda(curs* cursor) {
  auto* xda_ptr = new_record<xda>("sizeof(*xda_ptr)");
  char* p = cursor->raw_insert_select;
  skip_blanks(&p);
  if (!begins(p, "SELECT ") && !begins(p, "select ")) {
    write_log('E', "pcc3990", "Invalid insert_select\n");
    free_xda(xda_ptr);
    return 1;
  }
  p += 7;
  skip_blanks(&p);
  if (*p == '(') ++p;
  int count = 0;
  char* from = end_of_select_list(p, &count);
  if (from == nullptr) {
    write_log('E', "pcc4000", "Bad insert_select text\n");
    free_xda(xda_ptr);
    return 1;
  }
  *from = '\0';
  xda& x = *xda_ptr;
  x.count = x.count_again = count;
  x.values = new_array<char*>(count, "xda values");
  x.lengths = new_array<int32_t>(count, "xda lengths");
  x.types = new_array<int16_t>(count, "xda types");
  x.indicators = new_array<int16_t*>(count, "xda indicators");
  x.indicator_store = new_array<int16_t>(count, "xda indicator values");
  x.names = new_array<char*>(count, "xda names");
  x.name_lengths = new_array<int32_t>(count, "xda name lengths");
  x.name_lengths_again = new_array<int32_t>(count, "xda name lengths");
  size_t bufl = 0;
  for (int i = 0; i < count; ++i) {
    x.indicator_store[i] = 1;
    x.indicators[i] = &x.indicator_store[i];
    size_t n = std::strcspn(p, " (,");
    bool at_end = p[n] == '\0';
    p[n] = '\0';
    x.names[i] = p;
    x.name_lengths[i] = x.name_lengths_again[i] = static_cast<int32_t>(n);
    const dict_entry* e = n < DICT_NAME_SIZE ? find_dict_entry(p) : nullptr;
    if (e == nullptr) {
      write_log('E', "pcc4005", "No dictionary entry found for %s\n", p);
      write_log('E', "pcc4010", "Script parsing failed\n");
      free_xda(xda_ptr);
      return 1;
    }
    x.lengths[i] = e->length;
    x.types[i] = e->numeric == DICT_NUMERIC ? 2 : 1;
    bufl += static_cast<size_t>(e->length);
    p += at_end ? n : n + 1;
    skip_blanks(&p);
    if (*p == ',') ++p;
    skip_blanks(&p);
  }
  auto* buffer = static_cast<char*>(new_block(bufl == 0 ? 1 : bufl, "bufl"));
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    x.values[i] = buffer + at;
    at += static_cast<size_t>(x.lengths[i]);
  }
  MEM_FREE(cursor->buffer);
  cursor->buffer = buffer;
  free_xda(cursor->script_xda);
  cursor->script_xda = xda_ptr;
  return 0;
}

void release_script_records(const curs& c, RecordRelease& release) {
  if (c.script_xda != nullptr && release.Add(c.script_xda))
    for (void* block : xda_arrays(*c.script_xda)) release.Add(block);
  // A virtual cursor's buffer lies inside its row.
  if (c.virtual_ == 0) release.Add(c.buffer);
}
