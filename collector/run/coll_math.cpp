// The math columns: the terms of a row filled into the work array, reduced a parenthesis pair
// at a time, and the answer rounded, cut and placed right-aligned in the column's field.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "coll_compute_run.h"
#include "coll_fetch.h"
#include "coll_rows.h"
#include "jmbutil.h"

namespace {

constexpr int FIELD_MAX = 2048;
constexpr int16_t SLOT_USED = 0;

// One slot of the work array (16 bytes per term).
struct slot {
  double value;
  int16_t type;
};
static_assert(sizeof(slot) <= 16);

slot* slots_of(math_anchor* m) { return reinterpret_cast<slot*>(m->math); }

const char* operator_text(int16_t type, bool spaced) {
  switch (type) {
    case MW_OPEN: return spaced ? " (" : " (";
    case MW_CLOSE: return spaced ? " ) " : " )";
    case MW_ADD: return spaced ? " + " : " +";
    case MW_SUBTRACT: return spaced ? " - " : " -";
    case MW_MULTIPLY: return spaced ? " * " : " *";
    case MW_DIVIDE: return spaced ? " / " : " /";
    default: return nullptr;
  }
}

// The slots [lo, hi) as the trace shows them.
std::string span_text(const slot* s, int lo, int hi, bool expression) {
  std::string out;
  char number[64];
  for (int i = lo; i < hi; ++i) {
    if (s[i].type == MW_CONSTANT) {
      std::snprintf(number, sizeof number, expression ? " %f " : " %f", s[i].value);
      out += number;
    } else if (const char* op = operator_text(s[i].type, expression)) {
      out += op;
    } else if (expression) {
      std::snprintf(number, sizeof number, " ?%d-%f? ", s[i].type, s[i].value);
      out += number;
    } else {
      out += " nil";
    }
  }
  return out;
}

int next_number(const slot* s, int from, int hi) {
  for (int i = from; i < hi; ++i)
    if (s[i].type == MW_CONSTANT) return i;
  return -1;
}

// How a reduction ended: on with the next, or the whole math's answer is decided.
enum class Reduced { go_on, divided_by_zero, no_figure };

// Applies the operators of one precedence left to right within [lo, hi).
Reduced reduce(math_anchor* m, curs* cursor, slot* s, int lo, int hi, int16_t first,
               int16_t second) {
  for (int i = lo; i < hi; ++i) {
    if (s[i].type != first && s[i].type != second) continue;
    int left = -1;
    for (int j = i - 1; j >= lo && left < 0; --j)
      if (s[j].type == MW_CONSTANT) left = j;
    int right = next_number(s, i + 1, hi);
    double b = right >= 0 ? s[right].value : 0;
    // An expression that begins with an operator has 0 for its missing left operand.
    double a = left >= 0 ? s[left].value : 0;
    double answer = 0;
    const char* id = nullptr;
    const char* form = nullptr;
    switch (s[i].type) {
      case MW_MULTIPLY: answer = a * b; id = "rza3645"; form = "%f * %f = %f\n"; break;
      case MW_DIVIDE:
        if (b == 0) {
          if (cursor->tracem != 0)
            write_log('T', "rza3650", "Attempted divide by zero - forcing answer of 0 in %s\n",
                      m->name);
          return Reduced::divided_by_zero;
        }
        answer = a / b; id = "rza3655"; form = "%f / %f = %f\n"; break;
      case MW_ADD: answer = a + b; id = "rza3660"; form = "%f + %f = %f\n"; break;
      default: answer = a - b; id = "rza3665"; form = "%f - %f = %f\n"; break;
    }
    if (cursor->tracem != 0) write_log('T', id, form, a, b, answer);
    // A step beyond the range of a double would carry "inf" or "nan" into the field.
    if (!std::isfinite(answer)) {
      write_log('E', "rza3675",
                "Math statement %s for cursor %s gives no finite number, setting answer to 0\n",
                m->name, cursor->cur_name);
      return Reduced::no_figure;
    }
    int keep = left >= 0 ? left : i;
    s[keep].value = answer;
    s[keep].type = MW_CONSTANT;
    if (keep != i) s[i].type = SLOT_USED;
    if (right >= 0) s[right].type = SLOT_USED;
  }
  return Reduced::go_on;
}

// Reduces [lo, hi).
Reduced reduce_span(math_anchor* m, curs* cursor, slot* s, int lo, int hi) {
  if (cursor->tracem != 0)
    write_log('T', "rza3595", "do_arith: %.150s\n", span_text(s, lo, hi, false).c_str());
  Reduced products = reduce(m, cursor, s, lo, hi, MW_MULTIPLY, MW_DIVIDE);
  if (products != Reduced::go_on) return products;
  return reduce(m, cursor, s, lo, hi, MW_ADD, MW_SUBTRACT);
}

// The value of a reduction that decided the answer: 0 after a division by zero, no figure
// (NaN) after a step that is no finite number.
double decided_value(Reduced how) {
  return how == Reduced::divided_by_zero ? 0 : std::numeric_limits<double>::quiet_NaN();
}

// The field of the column as a double (leading blanks skipped).
double field_value(const char* at, int length) {
  char text[FIELD_MAX + 1];
  std::memcpy(text, at, static_cast<size_t>(length));
  text[length] = '\0';
  return std::strtod(text, nullptr);
}

// The answer as "%f" prints it in the C locale, cut after the decimals.
std::string answer_text(double answer, int decimals) {
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text - 1, answer, std::chars_format::fixed, 6);
  if (ec != std::errc()) return "0";
  std::string out(text, end);
  size_t point = out.find('.');
  if (point != std::string::npos)
    out.resize(decimals > 0 ? std::min(out.size(), point + 1 + static_cast<size_t>(decimals))
                            : point);
  return out.empty() ? "0" : out;
}

// Places the answer right-aligned in the column's field.
void place_answer(curs* cursor, columns* col, char* row, double answer, const math_anchor* m) {
  std::string text = answer_text(answer, m->decimals);
  auto length = static_cast<size_t>(std::max<int16_t>(col->col_length, 0));
  char* field = row + col->offset;
  std::memset(field, ' ', length);
  if (text.size() > length) {
    write_log('W', "rza3580", "Glopping off answer for %s in %s Source= %s, target= %d bytes\n",
              m->name, cursor->cur_name, text.c_str(), col->col_length);
    std::memcpy(field, text.data() + text.size() - length, length);
  } else {
    std::memcpy(field + length - text.size(), text.data(), text.size());
  }
  if (cursor->tracem != 0)
    write_log('T', "rza3590", "ans= %f , len= %d, len2= %d, offset= %d, row= %d\n", answer,
              col->col_length, static_cast<int>(text.size()), col->offset, cursor->length);
}

}  // namespace

const char* other_cursor_value(const curs* reader, const columns* col, const curs* other) {
  if (other->last_row == nullptr) return nullptr;
  return ref_column_value(reader, col->offset, other);
}

double do_arith(math_anchor* m, curs* cursor) {
  slot* s = slots_of(m);
  int count = m->word_count;
  if (count <= 0 || s == nullptr) {
    write_log('E', "rza3670", "Math execution error (%s)\n", cursor->cur_name);
    return 0;
  }
  for (int pass = 0; pass < m->open_count; ++pass) {
    int open = -1;
    for (int i = count - 1; i >= 0 && open < 0; --i)
      if (s[i].type == MW_OPEN) open = i;
    if (open < 0) break;
    int close = open + 1;
    while (close < count && s[close].type != MW_CLOSE) ++close;
    s[open].type = SLOT_USED;
    if (close < count) s[close].type = SLOT_USED;
    Reduced how = reduce_span(m, cursor, s, open + 1, close);
    if (how != Reduced::go_on) return decided_value(how);
  }
  Reduced how = reduce_span(m, cursor, s, 0, count);
  if (how != Reduced::go_on) return decided_value(how);
  int first = next_number(s, 0, count);
  return first >= 0 ? s[first].value : 0;
}

int do_math(curs* cursor, columns* col, char* row) {
  math_anchor* m = col->math;
  if (cursor->tracem != 0)
    write_log('T', "rza3525", "Doing math for %s.%s\n", cursor->cur_name, m->name);
  slot* s = slots_of(m);
  if (s != nullptr) std::memset(s, 0, static_cast<size_t>(m->word_count) * 16);
  bool no_figure = false;
  int i = 0;
  for (math_word* w = m->words; w != nullptr && s != nullptr; w = w->next, ++i) {
    s[i].type = w->type;
    s[i].value = w->value;
    if (w->type != MW_NAME) continue;
    const char* at = nullptr;
    if (w->cursor != nullptr && w->cursor != cursor) {
      curs* other = w->cursor;
      if (other == cursor->age_to && cursor->aging_pending != 0) {
        place_answer(cursor, col, row, m->initial, m);
        return 0;
      }
      at = other_cursor_value(cursor, w->col, other);
      if (at == nullptr) {
        if (other->age_copy == 0)
          write_log('E', "rza3530",
                    "Math statement %s for cursor %s references %s which has no rows, setting "
                    "answer to 0\n",
                    m->name, cursor->cur_name, other->cur_name);
        place_answer(cursor, col, row, 0, m);
        return 0;
      }
    } else if (w->col != nullptr) {
      at = row + w->col->offset;
    }
    int length = w->col != nullptr ? w->col->col_length : 0;
    if (cursor->tracem != 0)
      write_log('T', "rza3540", "Math: name = %s %.*s Len= %d, offset= %d\n", w->text, length,
                at != nullptr ? at : "", length, w->col != nullptr ? w->col->offset : 0);
    if (length > FIELD_MAX) {
      write_log('E', "rza3560", "Excessive size for math sending field %s\n", w->text);
      char* field = row + col->offset;
      std::memset(field, ' ', static_cast<size_t>(col->col_length));
      if (col->col_length > 0) field[col->col_length - 1] = '0';
      return 0;
    }
    s[i].type = MW_CONSTANT;
    s[i].value = at != nullptr && length > 0 ? field_value(at, length) : 0;
    // "nan", "inf" or a number beyond a double's range: the field holds no figure.
    if (!std::isfinite(s[i].value)) {
      write_log('E', "rza3570",
                "Math statement %s for cursor %s: %s holds no finite number, setting answer to "
                "0\n",
                m->name, cursor->cur_name, w->text);
      no_figure = true;
      break;
    }
  }
  if (cursor->tracem != 0 && s != nullptr && !no_figure)
    write_log('T', "rza3565", "Math: %.150s\n", span_text(s, 0, m->word_count, true).c_str());
  double answer = no_figure ? std::numeric_limits<double>::quiet_NaN() : do_arith(m, cursor);
  // A constant beyond a double's range that no step took up is no figure either.
  if (std::isinf(answer)) {
    write_log('E', "rza3675",
              "Math statement %s for cursor %s gives no finite number, setting answer to 0\n",
              m->name, cursor->cur_name);
    answer = std::numeric_limits<double>::quiet_NaN();
  }
  if (std::isnan(answer)) {
    // No figure: the math's 0, and a high or low mark stands as it is.
    answer = m->high_low != 0 && m->extreme_kept != 0 ? m->extreme : 0;
  } else if (m->high_low != 0) {
    if (m->extreme_kept == 0) {
      m->extreme = answer;
      m->extreme_kept = 1;
    } else if (m->high_low == 1 ? answer > m->extreme : answer < m->extreme) {
      m->extreme = answer;
    }
    answer = m->extreme;
  }
  if (answer > 0)
    answer += m->addend;
  else if (answer < 0)
    answer -= m->addend;
  place_answer(cursor, col, row, answer, m);
  return 0;
}
