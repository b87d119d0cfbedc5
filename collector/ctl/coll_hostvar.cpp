// Host variables and the model insert statement.
#include "coll_hostvar.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coll_chain.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

struct Prefix {
  const char* upper;
  const char* lower;
  int16_t value;
  bool col_function;  // sets has_col_functions
  bool min_max;       // sets has_min_max
};

// Only the two spellings are prefixes: a mixed-case one is part of the name.
constexpr Prefix kTypePrefixes[] = {
    {"INT64!", "int64!", 5, false, false}, {"INT!", "int!", 1, false, false},
    {"FLOAT!", "float!", 2, false, false}, {"TS!", "ts!", 3, false, false},
    {"NS!", "ns!", 4, false, false},
};
constexpr Prefix kFunctionPrefixes[] = {
    {"MIN!", "min!", 1, true, true},     {"MAX!", "max!", 2, true, true},
    {"AVG!", "avg!", 3, true, false},    {"WAVG!", "wavg!", 4, true, false},
    {"TREND!", "trend!", 5, true, false}, {"SUM!", "sum!", 6, true, false},
    {"HW!", "hw!", 7, false, false},     {"LW!", "lw!", 8, false, false},
    {"COUNT!", "count!", 9, true, false},
};

template <size_t N>
const Prefix* match_prefix(const Prefix (&table)[N], const char* text) {
  for (const Prefix& p : table)
    if (std::strncmp(text, p.upper, std::strlen(p.upper)) == 0 ||
        std::strncmp(text, p.lower, std::strlen(p.lower)) == 0)
      return &p;
  return nullptr;
}

// Occurrences and send lengths are kept in 16 bits.
constexpr long kFieldMax = 32767;

// The number the text begins with (a sign allowed), held within a long.
long leading_number(const char* text) {
  errno = 0;
  long n = std::strtol(text, nullptr, 10);
  return errno == ERANGE ? (n < 0 ? LONG_MIN : LONG_MAX) : n;
}

// What a host-variable word gives its column: an occurrence, a send length, or why not.
struct HostVarParse {
  const char* word;
  const curs* cursor;
  bool refused = false;

  void Refuse(const char* id, const char* what, long value) {
    write_log('E', id, "Cursor (%s). %s %ld of host variable %s is outside 1 to %ld\n",
              cursor->cur_name, what, value, word, kFieldMax);
    refused = true;
  }

  // The digits of an occurrence at the text, if it begins with one (0 counts as 1).
  void Occurrence(const char* text, columns* col) {
    if (!std::isdigit(static_cast<unsigned char>(*text))) return;
    long n = leading_number(text);
    if (n > kFieldMax) return Refuse("pcc0028", "Occurrence", n);
    col->occurrence = static_cast<int16_t>(n == 0 ? 1 : n);
  }

  // A type prefix, then the digits of an occurrence.
  const char* TypeAndDigits(const char* text, columns* col) {
    if (const Prefix* p = match_prefix(kTypePrefixes, text)) {
      col->send_type = p->value;
      text += std::strlen(p->upper);
    }
    Occurrence(text, col);
    return text;
  }
};

}  // namespace

int parse_host_var(const char* word, curs* cursor) {
  columns* new_mem = static_cast<columns*>(MEM_ALLOC(sizeof(*new_mem)));
  columns* col = new_mem;
  if (col == nullptr) no_memory();
  std::memset(static_cast<void*>(col), 0, sizeof(columns));
  if (std::strchr(word, '.') != nullptr) col->qualified = 1;
  HostVarParse parse{word, cursor};
  const char* text = word;
  parse.Occurrence(text, col);
  text = parse.TypeAndDigits(text, col);
  if (const Prefix* f = match_prefix(kFunctionPrefixes, text)) {
    col->col_function = f->value;
    if (f->col_function) cursor->has_col_functions = 1;
    if (f->min_max) cursor->has_min_max = 1;
    text += std::strlen(f->upper);
  }
  text = parse.TypeAndDigits(text, col);
  std::string name(text);
  size_t caret = name.find('^');
  if (caret != std::string::npos) {
    long length = leading_number(name.c_str() + name.rfind('^') + 1);
    if (length < 1 || length > kFieldMax)
      parse.Refuse("pcc0027", "Send length", length);
    else
      col->send_length = static_cast<int16_t>(length);
    name.resize(caret);
  }
  if (name.size() > COL_NAME_MAX) {
    write_log('W', "pcc0025", "Warning, truncating col_name %s\n", word);
    name.resize(COL_NAME_MAX);
  }
  col->name_len = static_cast<int16_t>(name.size());
  std::memcpy(col->col_name, name.data(), name.size());
  append_record(&cursor->column_list, col);
  return parse.refused ? 1 : 0;
}

int edit_insert(curs* cursor, int length) {
  int count = 0;
  for (const columns* c = cursor->column_list; c != nullptr; c = c->next) ++count;
  if (count == 0) {
    write_log('W', "cev1820", "No host variables in INSERT\n");
    std::fflush(output_file());
    return 1;
  }
  char* text = cursor->insert;
  // The opening parenthesis that matches the last closing one, found backwards.
  int close = length - 1;
  while (close > 0 && text[close] != ')') --close;
  int open = -1;
  if (length >= 2 && close > 0) {
    int depth = 0;
    for (int i = close; i > 0; --i) {
      if (text[i] == ')') ++depth;
      if (text[i] == '(' && --depth == 0) {
        open = i;
        break;
      }
    }
  }
  if (open <= 0) {
    write_log('W', "cev1825", "Insert parentheses dont match-up\n");
    std::fflush(output_file());
    return 1;
  }
  std::string rewritten(text, static_cast<size_t>(open));
  rewritten += "(";
  for (int i = 0; i < count; ++i) rewritten += i == 0 ? "?" : ",?";
  rewritten += ")";
  char* copy = str_dup(rewritten.c_str());
  MEM_FREE(cursor->insert);
  cursor->insert = copy;

  const char* p = std::strchr(copy, '(') + 1;
  while (*p != '\0' && *p != ')') {
    while (*p == ' ' || *p == ',') ++p;
    size_t n = std::strcspn(p, ", )");
    if (n == 0) break;
    if (n > COL_NAME_MAX) return 1;
    if (n >= HOST_COL_NAME_SIZE) {
      // Accepted by the length rule but longer than the name field: refused, never cut.
      write_log('E', "pcc0476", "Cursor (%s). Insert column %.*s exceeds %d characters\n",
                cursor->cur_name, static_cast<int>(n), p, HOST_COL_NAME_SIZE - 1);
      return 1;
    }
    auto* name = new_record<host_col>();
    std::memcpy(name->name, p, n);
    append_record(&cursor->insert_cols, name);
    ++cursor->insert_col_count;
    p += n;
  }
  return 0;
}
