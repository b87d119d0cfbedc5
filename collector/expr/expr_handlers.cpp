// The operations and functions of the expression language: arithmetic, comparison, logic,
// LIKE, assignment, and the running sum and row of the select.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "jmbcoll.h"
#include "jmbif.h"
#include "jmbutil.h"

namespace {

// An integer result beyond 32 bits saturates (noted for the trace); the fraction is cut
// toward zero.
int32_t to_int32(double value) {
  if (std::isnan(value)) return 0;
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // Past the bounds once the fraction is cut.
  if (value >= static_cast<double>(kMax) + 1.0 || value <= static_cast<double>(kMin) - 1.0)
    note_integer_held(value > 0 ? kMax : kMin);
  if (value >= static_cast<double>(kMax)) return kMax;
  if (value <= static_cast<double>(kMin)) return kMin;
  return static_cast<int32_t>(value);
}

double number_of(const TERM_TABLE* term) {
  return term->numeric_form == DATA_INTEGER ? term->number.i : term->number.f;
}

// The term gets the number in the form (integer or float) with its text.
void set_number(TERM_TABLE* term, double value, int32_t form) {
  char text[400];
  if (form == DATA_INTEGER) {
    const int32_t integer = to_int32(value);
    std::snprintf(text, sizeof text, "%li", static_cast<long>(integer));
    term->number.f = 0;
    term->number.i = integer;
  } else {
    std::snprintf(text, sizeof text, "%lf", value);
    term->number.f = value;
  }
  term->data_type = form;
  term->numeric_form = form;
  set_term_value(term, text);
}

void set_truth(TERM_TABLE* result, bool truth) { set_number(result, truth ? 1 : 0, DATA_INTEGER); }

// An integer, or a float within the range of a double.
bool finite_number(const TERM_TABLE* term) {
  if (term->numeric_form == DATA_INTEGER) return true;
  return term->numeric_form == DATA_FLOAT && std::isfinite(term->number.f);
}

// The number of an arithmetic argument, converting a character value.
bool numeric_argument(TERM_TABLE* term, double* value, int32_t* form) {
  switch (term->data_type) {
    case 1:
    case 4:
    case 6:
      if (term->numeric_form != DATA_INTEGER && term->numeric_form != DATA_FLOAT) to_number(term);
      if (term->numeric_form == 0) {
        write_log('E', "Int0315",
                  "Can't convert argument %s to numeric for an arithmetic operation\n",
                  term->text);
        return false;
      }
      break;
    case 2:
    case 3:
    case 5:
      if (!finite_number(term)) {
        write_log('E', "Int0310", "Invalid argument type: %s\n", term->text);
        return false;
      }
      break;
    default:
      write_log('E', "Int0320", "Invalid argument type: %s\n", term->text);
      return false;
  }
  *value = number_of(term);
  *form = term->numeric_form;
  return true;
}

// Both arguments' numbers; a float argument makes a float result.
bool two_numbers(TERM_TABLE** args, double* a, double* b, int32_t* form) {
  int32_t fa = 0;
  int32_t fb = 0;
  if (!numeric_argument(args[0], a, &fa) || !numeric_argument(args[1], b, &fb)) return false;
  *form = fa == DATA_FLOAT || fb == DATA_FLOAT ? DATA_FLOAT : DATA_INTEGER;
  return true;
}

// A result beyond the range of a double is no number: the operation fails.
bool finite_result(const char* operation, double value) {
  if (std::isfinite(value)) return true;
  write_log('E', "Int0345", "Result of %s operation is not a finite number\n", operation);
  return false;
}

template <typename Op>
int arithmetic(const char* name, TERM_TABLE** args, TERM_TABLE* result, Op op) {
  double a = 0;
  double b = 0;
  int32_t form = 0;
  if (!two_numbers(args, &a, &b, &form)) return 1;
  const double value = op(a, b);
  if (!finite_result(name, value)) return 1;
  set_number(result, value, form);
  return 0;
}

bool is_true(const TERM_TABLE* term) { return number_of(term) != 0; }

template <typename Test>
int comparison(TERM_TABLE** args, TERM_TABLE* result, Test test) {
  int order = 0;
  if (compare_terms(args[0], args[1], &order) != 0) return 1;
  set_truth(result, test(order));
  return 0;
}

int compare_numbers(const TERM_TABLE* a, const TERM_TABLE* b) {
  const double x = number_of(a);
  const double y = number_of(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

size_t trimmed_length(const char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

// Whether the value matches the pattern: "_" one character (or none at the end of the
// value), "%" any run of characters.
bool like(const std::string& value, const std::string& pattern) {
  size_t v = 0;
  size_t p = 0;
  char current = 0;
  bool tail = false;
  bool match = true;
  if (!pattern.empty()) {
    while (match) {
      if (current != 0) {
        ++p;
        if (current == '_' && v < value.size()) ++v;
      }
      size_t wild = pattern.find_first_of("_%", p);
      if (wild == std::string::npos) wild = pattern.size();
      const std::string segment = pattern.substr(p, wild - p);
      const char next = wild < pattern.size() ? pattern[wild] : 0;
      if (segment.size() > value.size() - v) {
        match = false;
        break;
      }
      if (current != '%') {
        if (!segment.empty()) {
          if (value.compare(v, segment.size(), segment) != 0) {
            match = false;
            break;
          }
          tail = false;
          v += segment.size();
        }
      } else if (segment.empty()) {
        tail = true;
      } else {
        size_t at = value.find(segment, v);
        if (at == std::string::npos) {
          match = false;
          break;
        }
        tail = false;
        v = at + segment.size();
      }
      p = wild;
      current = next;
      if (p >= pattern.size()) break;
    }
  }
  if (match && v < value.size()) {
    if (current == '_') ++v;
    if (v < value.size()) match = tail;
  }
  return match;
}

}  // namespace

int compare_terms(TERM_TABLE* first, TERM_TABLE* second, int* result) {
  if (first->data_type == DATA_CHARACTER) {
    if (first->value[0] == '\0')
      write_log('W', "Int0180", "Value for %s %s is an empty string\n",
                first->term_type == TERM_COLUMN ? "column" : "variable", first->text);
    if (second->data_type == DATA_CHARACTER) {
      if (second->value[0] == '\0')
        write_log('W', "Int0185", "Value for %s %s is an empty string\n",
                  second->term_type == TERM_COLUMN ? "column" : "variable", second->text);
      const size_t a = trimmed_length(first->value);
      const size_t b = trimmed_length(second->value);
      if (a != b) {
        *result = static_cast<int>(a) - static_cast<int>(b);
        return 0;
      }
      const int order = std::memcmp(first->value, second->value, a);
      *result = order < 0 ? -1 : order > 0 ? 1 : 0;
      return 0;
    }
    if (second->data_type != DATA_INTEGER && second->data_type != DATA_FLOAT) {
      write_log('E', "Int0200", "Invalid argument type\n");
      return 1;
    }
    if (first->numeric_form == 0) to_number(first);
    if (first->numeric_form == 0) {
      write_log('E', "Int0190", "Arguments for COMPARE operation are incomparable\n");
      return 1;
    }
  } else if (first->data_type == DATA_INTEGER || first->data_type == DATA_FLOAT) {
    if (second->data_type == DATA_CHARACTER) {
      if (second->numeric_form == 0) to_number(second);
      if (second->numeric_form == 0) {
        write_log('E', "Int0210", "Arguments for COMPARE operation are incomparable\n");
        return 1;
      }
    } else if (second->data_type != DATA_INTEGER && second->data_type != DATA_FLOAT) {
      write_log('E', "Int0220", "Invalid argument type\n");
      return 1;
    }
  } else {
    write_log('E', "Int0230", "Invalid argument type\n");
    return 1;
  }
  // A number column whose text is no number, or a value beyond a double's range, compares
  // with nothing: no comparison with it is ever true.
  if (!finite_number(first) || !finite_number(second)) {
    write_log('E', "Int0210", "Arguments for COMPARE operation are incomparable\n");
    return 1;
  }
  *result = compare_numbers(first, second);
  return 0;
}

TERM_TABLE* alloc_term(int32_t term_type, int32_t data_type) {
  auto* term = static_cast<TERM_TABLE*>(
      mem_alloc(sizeof(TERM_TABLE), __FILE__, __LINE__, "sizeof(TERM_TABLE)"));
  if (term == nullptr) {
    write_log('S', "TRM0010", "Can not acquire memory\n");
    coll_stop(0);
    return nullptr;
  }
  std::memset(term, 0, sizeof(TERM_TABLE));
  term->lexeme_code = LEXEME_TERM;
  term->term_type = term_type;
  term->data_type = data_type;
  term->edited = 1;
  term->value = term->text;
  return term;
}

int copy_term(TERM_TABLE* target, TERM_TABLE* source) {
  if (source->value == nullptr) {
    write_log('E', "TRM0020", "Invalid TERM_TABLE structure\n");
    return 1;
  }
  const std::string value = source->value;
  target->data_type = source->data_type;
  target->numeric_form = source->numeric_form;
  target->number = source->number;
  target->term_type = TERM_NAME;
  set_term_value(target, value.c_str());
  return 0;
}

int op_or(TERM_TABLE** args, TERM_TABLE* result) {
  if (args[0]->numeric_form == 0 || args[1]->numeric_form == 0) {
    write_log('E', "Int0150", "Arguments for OR operation must be I_NUMERIC\n");
    return 1;
  }
  set_truth(result, is_true(args[0]) || is_true(args[1]));
  return 0;
}

int op_and(TERM_TABLE** args, TERM_TABLE* result) {
  if (args[0]->numeric_form == 0 || args[1]->numeric_form == 0) {
    write_log('E', "Int0160", "Arguments for AND operation must be I_NUMERIC\n");
    return 1;
  }
  set_truth(result, is_true(args[0]) && is_true(args[1]));
  return 0;
}

int op_not(TERM_TABLE** args, TERM_TABLE* result) {
  if (args[0]->numeric_form == 0) {
    write_log('E', "Int0170", "Argument for NOT operation must be numeric\n");
    return 1;
  }
  set_truth(result, !is_true(args[0]));
  return 0;
}

int op_eq(TERM_TABLE** a, TERM_TABLE* r) { return comparison(a, r, [](int o) { return o == 0; }); }
int op_ne(TERM_TABLE** a, TERM_TABLE* r) { return comparison(a, r, [](int o) { return o != 0; }); }
int op_lt(TERM_TABLE** a, TERM_TABLE* r) { return comparison(a, r, [](int o) { return o < 0; }); }
int op_ge(TERM_TABLE** a, TERM_TABLE* r) { return comparison(a, r, [](int o) { return o >= 0; }); }
int op_gt(TERM_TABLE** a, TERM_TABLE* r) { return comparison(a, r, [](int o) { return o > 0; }); }
int op_le(TERM_TABLE** a, TERM_TABLE* r) { return comparison(a, r, [](int o) { return o <= 0; }); }

int op_add(TERM_TABLE** a, TERM_TABLE* r) {
  return arithmetic("+", a, r, [](double x, double y) { return x + y; });
}
int op_sub(TERM_TABLE** a, TERM_TABLE* r) {
  return arithmetic("-", a, r, [](double x, double y) { return x - y; });
}
int op_mul(TERM_TABLE** a, TERM_TABLE* r) {
  return arithmetic("*", a, r, [](double x, double y) { return x * y; });
}

int op_div(TERM_TABLE** args, TERM_TABLE* result) {
  double a = 0;
  double b = 0;
  int32_t form = 0;
  if (!two_numbers(args, &a, &b, &form)) return 1;
  if (b == 0) {
    write_log('E', "Int0340", "Can not divide by 0\n");
    return 1;
  }
  if (!finite_result("/", a / b)) return 1;
  set_number(result, a / b, DATA_FLOAT);
  return 0;
}

int op_neg(TERM_TABLE** args, TERM_TABLE* result) {
  double a = 0;
  int32_t form = 0;
  if (!numeric_argument(args[0], &a, &form)) return 1;
  set_number(result, -a, form);
  return 0;
}

int op_like(TERM_TABLE** args, TERM_TABLE* result) {
  const std::string value(args[0]->value, trimmed_length(args[0]->value));
  const std::string pattern(args[1]->value, trimmed_length(args[1]->value));
  set_truth(result, like(value, pattern));
  return 0;
}

int op_assign(TERM_TABLE** args, TERM_TABLE* result) {
  TERM_TABLE* target = args[0];
  TERM_TABLE* source = args[1];
  // A constant is shared by every expression of its memory: it never changes.
  if (target->term_type == TERM_STRING || target->term_type == TERM_NUMBER) {
    write_log('E', "Int0300", "Invalid argument type\n");
    return 1;
  }
  if (source->data_type == DATA_UNDEFINED ||
      (source->data_type != DATA_CHARACTER && source->numeric_form == 0)) {
    write_log('E', source->data_type == DATA_UNDEFINED ? "Int0250" : "Int0260",
              "Assignment operation source argument is not properly defined\n");
    return 1;
  }
  if (source->value == nullptr) {
    write_log('E', "Int0265", "No value for assignment operation source argument\n");
    return 1;
  }
  if (target->data_type == DATA_UNDEFINED) {
    target->data_type = source->data_type;
    target->numeric_form = source->numeric_form;
  }
  if (target->data_type == DATA_CHARACTER) {
    const std::string text = source->value;
    set_term_value(target, text.c_str());
    target->numeric_form = 0;
    set_truth(result, !text.empty());
    return 0;
  }
  if (target->data_type != DATA_INTEGER && target->data_type != DATA_FLOAT) {
    write_log('E', "Int0300", "Invalid argument type\n");
    return 1;
  }
  if (source->data_type == DATA_CHARACTER && source->numeric_form == 0) to_number(source);
  if (source->data_type == DATA_CHARACTER && source->numeric_form == 0) {
    write_log('E', "Int0270", "Argument %s value can not be converted into number\n",
              source->text);
    return 1;
  }
  if (source->data_type != DATA_CHARACTER && source->data_type != DATA_INTEGER &&
      source->data_type != DATA_FLOAT) {
    write_log('E', "Int0280", "Invalid argument type\n");
    return 1;
  }
  const double value = number_of(source);
  set_number(target, value, target->data_type);
  set_truth(result, number_of(target) != 0);
  return 0;
}

int op_sum(TERM_TABLE** args, TERM_TABLE* result) {
  TERM_TABLE* x = args[0];
  double value = 0;
  int32_t form = 0;
  if (proc_mode == 0 || proc_mode == 1) {
    if (!numeric_argument(x, &value, &form)) return 1;
    if (x->accumulator == nullptr) {
      x->accumulator = alloc_term(TERM_NAME, x->data_type);
      if (x->accumulator == nullptr) return 1;
      x->owns_accumulator = 1;
    }
    set_number(x->accumulator, value, form);
  } else if (proc_mode == 2) {
    TERM_TABLE* acc = x->accumulator;
    if (acc == nullptr || (acc->numeric_form != DATA_INTEGER && acc->numeric_form != DATA_FLOAT)) {
      write_log('S', "SEL0150", "A TERM_TABLE struct corrupted\n");
      return 1;
    }
    if (!numeric_argument(x, &value, &form)) return 1;
    // The sum turns float once a float is added.
    const int32_t sum_form = form == DATA_FLOAT ? DATA_FLOAT : acc->numeric_form;
    if (!finite_result("SUM", value + number_of(acc))) return 1;
    set_number(acc, value + number_of(acc), sum_form);
  } else {
    write_log('S', "SEL0140", "Corrupted: quitting\n");
    coll_stop(0);
    return 1;
  }
  copy_term(result, x->accumulator);
  result->accumulator = x->accumulator;
  return 0;
}

int op_row(TERM_TABLE** args, TERM_TABLE* result) {
  int count = 0;
  while (args[count] != nullptr) ++count;
  TERM_TABLE* anchor = count > 0 ? args[count - 1] : nullptr;
  TERM_TABLE* first = nullptr;
  TERM_TABLE** link = &first;
  bool differs = false;
  for (int m = 0; m + 1 < count; ++m) {
    TERM_TABLE* arg = args[m];
    if (arg->accumulator != nullptr) {
      *link = arg->accumulator;
    } else {
      if (proc_mode == 0 || arg->saved_copy == nullptr) {
        if (arg->saved_copy == nullptr) arg->saved_copy = alloc_term(TERM_NAME, arg->data_type);
        if (arg->saved_copy == nullptr || copy_term(arg->saved_copy, arg) != 0) return 1;
      } else if (proc_mode == 1) {
        if (copy_term(arg->saved_copy, arg) != 0) return 1;
      } else if (proc_mode == 2) {
        int order = 0;
        if (compare_terms(arg, arg->saved_copy, &order) != 0) return 1;
        differs = differs || order != 0;
      }
      *link = arg->saved_copy;
    }
    link = &(*link)->row_link;
  }
  *link = nullptr;
  if (proc_mode < 0 || proc_mode > 2) {
    write_log('S', "SEL0300", "Invalid proc_mode value\n");
    return 1;
  }
  row_state = differs ? 3 : 2;
  for (TERM_TABLE* term : {anchor, result}) {
    if (term == nullptr) continue;
    term->term_type = TERM_ROW_LIST;
    term->data_type = DATA_UNDEFINED;
    term->row_link = first;
  }
  return 0;
}
