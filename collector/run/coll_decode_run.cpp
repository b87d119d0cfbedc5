// The decodes at run time: literals taken at the column's width, the rules tried in order
// against the merged value, and the replacement, scheduling or hold command of the rule found.
#include "coll_decode_run.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coll_clauses.h"
#include "coll_compute_run.h"
#include "coll_edit.h"
#include "coll_rows.h"
#include "eval_entry.h"
#include "jmbjsv.h"
#include "jmbstr.h"
#include "jmbutil.h"

int decode_held_below = 0;

namespace {

constexpr int HOLD_WORDS_MAX = 39;
constexpr int HOLD_TEXT_MAX = 4095;
constexpr int COMPARE_TEXT_MAX = 2048;
constexpr int16_t HW_FUNCTION = 7;
constexpr int16_t LW_FUNCTION = 8;

// A rule's or an "and" part's test, seen alike.
struct test_view {
  int16_t operatr;
  int16_t operand_type;
  double op_num;
  const char* operand;  // the start of its half
  columns* operand_col;
  curs* operand_cursor;
  in_list* list;
  int64_t mask;
};

// The left value of a comparison.
struct left_value {
  bool number;
  double num;  // NaN when the text is no finite number
  int64_t whole;
  std::string text;  // L characters
};

enum class outcome { holds, fails, skip };

// A literal of its half at the column's width: a number right-aligned, a text left-aligned.
const char* literal_at(const char* half, int16_t type, int length) {
  if (half == nullptr) return nullptr;
  return type == DV_NUMBER ? half + OPERANDLL - length : half;
}

int width_of(const columns* col) { return std::clamp<int>(col->col_length, 1, OPERANDLL); }

// The text between two marks.
std::string between(const char* mark, const char* text, size_t length) {
  std::string out(mark);
  out.append(text, length);
  return out.append(mark);
}

// The trace's phrase of each operator, by its code.
constexpr const char* OPERATOR_PHRASES[] = {
    nullptr,
    " Is equal to ",
    " Is greater than ",
    " Is less than ",
    " Is NULL ",
    " Is none of the above ",
    " Is greater than or equal to ",
    " Is less than or equal to ",
    " Is not equal to ",
    " Contains ",
    " In ",
    " Anded with ",
};

// A test as the decode listing shows it: its phrase and its operand.
std::string test_phrase(int16_t operatr, int16_t operand_type, const char* operand,
                        const char* operand_column, int64_t mask, int length) {
  if (operatr < DO_EQUAL || operatr > DO_AND_MASK) return "????????????????";
  std::string text = OPERATOR_PHRASES[operatr];
  if (operatr == DO_NULL || operatr == DO_DEFAULT) return text;
  if (operatr == DO_AND_MASK) {
    char number[24];
    std::snprintf(number, sizeof number, "%" PRId64, mask);
    return text.append(number);
  }
  switch (operand_type) {
    case DV_COLUMN: return text.append(between("\"", operand_column, std::strlen(operand_column)));
    case DV_IN_LIST: return text.append(operand_column);
    case DV_NUMBER:
    case DV_TEXT: {
      const char* at = literal_at(operand, operand_type, length);
      if (at == nullptr) return text;
      return text.append(between("'", at, static_cast<size_t>(length)));
    }
    default: return text;
  }
}

// The decode's rules as the trace lists them at its first use.
void list_decode(const decode_op* first, const columns* col) {
  write_log('T', "cde4230", "Decodes for column %s(%d,%d)\n", col->col_name, col->offset,
            col->col_length);
  int length = width_of(col);
  std::string name = between("\"", col->col_name, std::strlen(col->col_name));
  for (const decode_op* op = first; op != nullptr; op = op->next) {
    write_log('T', "cde4235", "if %s %.150s\n", name.c_str(),
              test_phrase(op->operatr, op->operand_type, op->operand, op->operand_column,
                          op->and_mask, length)
                  .c_str());
    for (const part* p = op->and_parts; p != nullptr; p = p->next)
      write_log('T', "cde4250", " and %.150s\n",
                test_phrase(p->operatr, p->operand_type, p->operand, p->operand_column,
                            p->and_mask, length)
                    .c_str());
    if (op->replacement_type == DV_COLUMN && op->repl_col != nullptr) {
      write_log('T', "cde4270", " Replace it with  column %s (%d,%d)\n",
                op->repl_col->col_name, op->repl_col->offset, op->repl_col->col_length);
    } else if (op->replacement_type == DV_CURSOR) {
      write_log('T', "cde4260", " Replace it with %s\n",
                (std::string("run ") + (op->repl_cursor != nullptr ? op->repl_cursor->cur_name
                                                                    : op->replacement_column))
                    .c_str());
    } else {
      const char* at = literal_at(op->replacement, op->replacement_type, length);
      std::string shown = at != nullptr ? between("'", at, static_cast<size_t>(length)) : "";
      write_log('T', "cde4260", " Replace it with %s\n", shown.c_str());
    }
  }
}

bool prepare(decode_op* first, const columns* col, curs* cursor) {
  for (decode_op* op = first; op != nullptr; op = op->next) {
    if (op->operand_type == DV_IN_LIST && op->operand_in_list == nullptr &&
        (op->operand_in_list = find_in_list_ref(op->operand_column)) == nullptr)
      return false;
    for (part* p = op->and_parts; p != nullptr; p = p->next)
      if (p->operand_type == DV_IN_LIST && p->operand_in_list == nullptr &&
          (p->operand_in_list = find_in_list_ref(p->operand_column)) == nullptr)
        return false;
  }
  if (cursor->traced != 0) list_decode(first, col);
  for (decode_op* op = first; op != nullptr; op = op->next) op->prepared = 1;
  return true;
}

// Other cursor's value for an operand or replacement column, or null; *skip when the decode
// is to be skipped for this row.
const char* column_value(const columns* col, curs* owner, const char* row, curs* cursor,
                         const char* id, const char* text, bool* skip) {
  *skip = false;
  if (owner == nullptr || owner == cursor) return row + col->offset;
  if (owner == cursor->age_to && cursor->aging_pending != 0) {
    if (cursor->traced != 0)
      write_log('T', "cde4360", "Skipping decode - refers to age_to cursor\n");
    *skip = true;
    return nullptr;
  }
  const char* at = other_cursor_value(cursor, col, owner);
  if (at == nullptr) {
    write_log('W', id, text, owner->cur_name);
    *skip = true;
  }
  return at;
}

int sign_of(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// The text read as a double; NaN when it reads as "nan", "inf" or a value beyond a double's
// range, which compares with nothing.
double text_number(const std::string& text) {
  double value = std::strtod(text.c_str(), nullptr);
  return std::isfinite(value) ? value : std::nan("");
}

// A column's value as a text of its whole width: the zero bytes that end an exit's value
// shorter than its column count as the blanks of a value the driver gave.
std::string column_text(const char* value, size_t length) {
  std::string text(value, length);
  size_t end = length;
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(end), text.end(), ' ');
  return text;
}

bool found_in(const std::string& haystack, const char* needle, size_t length) {
  while (length > 0 && needle[length - 1] == ' ') --length;
  return haystack.find(std::string(needle, length)) != std::string::npos;
}

// Compares bytes as unsigned, the shorter blank-padded.
int compare_padded(const char* a, size_t a_len, const char* b, size_t b_len) {
  size_t n = std::max(a_len, b_len);
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(i < a_len ? a[i] : ' ');
    auto y = static_cast<unsigned char>(i < b_len ? b[i] : ' ');
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool accepted(int16_t op, int cmp, bool found) {
  switch (op) {
    case DO_EQUAL: return cmp == 0;
    case DO_GREATER: return cmp > 0;
    case DO_LESS: return cmp < 0;
    case DO_GREATER_EQUAL: return cmp >= 0;
    case DO_LESS_EQUAL: return cmp <= 0;
    case DO_NOT_EQUAL: return cmp != 0;
    case DO_SEARCH:
    case DO_IN: return found;
    case DO_AND_MASK: return cmp != 0;
    default: return false;
  }
}

// Without the blanks at its end (a value keeps its first character).
std::string trimmed_end(const std::string& text) {
  size_t n = text.size();
  while (n > 1 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

// Whether the value is an item of the in_list text as its builder writes it: "( ", the items
// with " , " between them, " )"; a number column's items bare, a text column's between quotes
// with their own quotes doubled. Item by item, so that no value holding quotes and commas is
// found as a piece of the list.
bool in_list_holds(const char* list, size_t size, const left_value& left) {
  std::string wanted;
  if (left.number) {
    size_t first = left.text.find_first_not_of(' ');
    wanted = first == std::string::npos ? "0" : trimmed_end(left.text.substr(first));
  } else {
    wanted = trimmed_end(left.text);
  }
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < size && list[i] == ' ') ++i;
  };
  skip_blanks();
  if (i < size && list[i] == '(') ++i;
  while (i < size) {
    skip_blanks();
    if (i >= size || list[i] == ')') return false;
    std::string item;
    bool quoted = list[i] == '\'';
    if (quoted) {
      for (++i; i < size; ++i) {
        if (list[i] != '\'') {
          item += list[i];
        } else if (i + 1 < size && list[i + 1] == '\'') {
          item += '\'';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      item = trimmed_end(item);
    } else {
      while (i < size && list[i] != ',' && list[i] != ')') item += list[i++];
      item = trimmed_end(item);
    }
    if (quoted != left.number && item == wanted) return true;
    skip_blanks();
    if (i < size && list[i] == ',') ++i;
  }
  return false;
}

outcome run_test(const test_view& t, const left_value& left, const columns* col,
                 const char* row, curs* cursor, const char* missing_id, const char* missing) {
  int length = width_of(col);
  int cmp = 0;
  bool found = false;
  if (t.operatr == DO_AND_MASK) {
    cmp = sign_of(static_cast<double>(left.whole & t.mask));
    return accepted(t.operatr, cmp, found) ? outcome::holds : outcome::fails;
  }
  switch (t.operand_type) {
    case DV_NUMBER:
      if (t.operatr == DO_SEARCH)
        found = found_in(left.text, literal_at(t.operand, DV_NUMBER, length),
                         static_cast<size_t>(length));
      else if (std::isnan(left.num))
        return outcome::fails;
      else
        cmp = sign_of(left.num - t.op_num);
      break;
    case DV_COLUMN: {
      bool skip = false;
      const char* at = column_value(t.operand_col, t.operand_cursor, row, cursor, missing_id,
                                    missing, &skip);
      if (skip) return outcome::skip;
      size_t other = static_cast<size_t>(std::max<int16_t>(t.operand_col->col_length, 0));
      if (cursor->traced != 0)
        write_log('T', "cde4370", "For decode, right column %s has value %.*s\n",
                  t.operand_col->col_name, static_cast<int>(other), at);
      if (t.operatr == DO_SEARCH) {
        found = found_in(left.text, at, other);
      } else if (left.number) {
        double right = text_number(std::string(at, other));
        if (std::isnan(left.num) || std::isnan(right)) return outcome::fails;
        cmp = sign_of(left.num - right);
      } else {
        std::string right = column_text(at, other);
        cmp = compare_padded(left.text.data(), left.text.size(), right.data(), right.size());
      }
      break;
    }
    case DV_IN_LIST:
      // A list whose cursor gave no rows holds no value, whatever its placeholder text spells.
      found = t.list != nullptr && !t.list->placeholder && t.list->text != nullptr &&
              in_list_holds(t.list->text, static_cast<size_t>(std::max(t.list->text_len, 0)),
                            left);
      break;
    default: {
      const char* text = literal_at(t.operand, DV_TEXT, length);
      if (t.operatr == DO_SEARCH) {
        found = found_in(left.text, text, static_cast<size_t>(length));
      } else {
        // The whole column-wide values, whatever length the driver gave this value or the
        // row merged last: a value that is a prefix of the operand is another value.
        int over = std::max<int>(static_cast<int>(left.text.size()), length);
        cmp = compare_padded(left.text.data(), left.text.size(), text,
                             static_cast<size_t>(length));
        if (cursor->traced != 0)
          write_log('T', "cde4370",
                    "For decode, Compared left_value %.*s with decode_op->operand %.*s on "
                    "len:%d\n",
                    over, left.text.data(), length, text, over);
      }
    }
  }
  return accepted(t.operatr, cmp, found) ? outcome::holds : outcome::fails;
}

test_view view_of(const decode_op& op) {
  return {op.operatr,        op.operand_type,   op.op_num,          op.operand,
          op.operand_col,    op.operand_cursor, op.operand_in_list, op.and_mask};
}

test_view view_of(const part& p) {
  return {p.operatr,       p.operand_type,   p.op_num,          p.operand,
          p.operand_col,   p.operand_cursor, p.operand_in_list, p.and_mask};
}

bool is_separator(char ch) { return ch == ' ' || ch == ',' || ch == '\0'; }

// Lower-cased words of the text split at blanks and commas.
std::vector<std::string> command_words(const char* text, int length) {
  std::vector<std::string> words;
  std::string word;
  for (int i = 0; i <= length; ++i) {
    char ch = i < length ? text[i] : ' ';
    if (is_separator(ch)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
  }
  return words;
}

// Whether the first word is "hold" or "release" in any case: most replacements are values,
// and they are told apart without splitting them.
bool begins_command(const char* text, int length) {
  int i = 0;
  while (i < length && is_separator(text[i])) ++i;
  for (const char* word : {"hold", "release"}) {
    int n = static_cast<int>(std::strlen(word));
    if (i + n <= length && str_ncasecmp(text + i, word, n) == 0 &&
        (i + n == length || is_separator(text[i + n])))
      return true;
  }
  return false;
}

curs* previous_of(const curs* cursor) {
  curs* before = nullptr;
  for (curs* c = cursor_list; c != nullptr && c != cursor; c = c->next) before = c;
  return before;
}

curs* cursor_named(const std::string& word) {
  for (curs* c = cursor_list; c != nullptr; c = c->next)
    if (str_ncasecmp(c->cur_name, word.c_str(), CURSOR_NAME_MAX) == 0 &&
        word.size() <= CURSOR_NAME_MAX)
      return c;
  return nullptr;
}

// One hold or release command being carried out.
struct Command {
  curs* self;
  bool hold;
  bool deleting = false;

  bool traced(const curs* target) const { return self->trace != 0 || target->trace != 0; }

  void drop_rows(curs* target) const {
    if (!deleting) return;
    if (traced(target))
      write_log('T', "cde4457", "Deleting all rows for cursor (%s) due to decode in %s\n",
                target->cur_name, self->cur_name);
    delete_rows(target);
  }

  // Next, previous and named cursors.
  void one(curs* target, const char* id, const char* text) const {
    if (target == nullptr) return;
    drop_rows(target);
    if (hold) {
      if (target->hold != 'Y') {
        target->hold = 'Y';
        if (traced(target)) write_log('T', id, text, target->cur_name, self->cur_name);
      }
      target->held_by_decode = 1;
      return;
    }
    target->held_by_decode = 0;
    if (target->held_below == 0 && target->held_by_definition == 0 && target->hold != 'N') {
      target->hold = 'N';
      if (traced(target)) write_log('T', id, text, target->cur_name, self->cur_name);
    }
  }

  // "below": false when the rest of the command is ignored.
  bool below() const {
    if (hold == (decode_held_below != 0)) return false;
    for (curs* c = self->next; c != nullptr; c = c->next) {
      if (hold) {
        c->hold = 'Y';
        c->held_below = 1;
        drop_rows(c);
      } else {
        c->held_below = 0;
        drop_rows(c);
        if (c->held_by_decode == 0 && c->held_by_definition == 0) c->hold = 'N';
      }
    }
    decode_held_below = hold ? 1 : 0;
    if (hold)
      write_log('A', "cde4455", "Holding cursors below %s due to decode\n", self->cur_name);
    else
      write_log('A', "cde4460", "Releasing cursors below %s due to decode\n", self->cur_name);
    return true;
  }
};

}  // namespace

decode_op* match_decode(columns* col, const char* value, const char* row, int null_indicator,
                        curs* cursor, decode_op* first) {
  if (first == nullptr) return nullptr;
  if (first->prepared == 0) {
    if (!prepare(first, col, cursor)) return nullptr;
  } else if (cursor->traced != 0) {
    write_log('T', "cde4345", "Decoding for column %s(%d,%d)\n", col->col_name, col->offset,
              col->col_length);
  }
  if (null_indicator < 0) {
    for (decode_op* op = first; op != nullptr; op = op->next) {
      if (op->operatr != DO_NULL) continue;
      if (cursor->traced != 0)
        write_log('T', "cde4350", "Replacing %s with NULL option\n", col->col_name);
      return op;
    }
  }
  left_value left{col->data_type == 2, 0, 0,
                  column_text(value, static_cast<size_t>(std::max<int16_t>(col->col_length, 0)))};
  {
    std::string digits = left.text;
    left.num = text_number(digits);
    left.whole = std::strtoll(digits.c_str(), nullptr, 10);
  }
  decode_op* fallback = nullptr;
  int n = 0;
  for (decode_op* op = first; op != nullptr; op = op->next) {
    if (cursor->traced != 0) write_log('T', "cde4355", " Decode loop:%d\n", ++n);
    if (op->operatr == DO_NULL) continue;
    if (op->operatr == DO_DEFAULT) {
      fallback = op;
      continue;
    }
    outcome o = run_test(view_of(*op), left, col, row, cursor, "cde4365",
                         "Decode, referenced cursor %s has no rows - skipping decode\n");
    if (o == outcome::skip) return nullptr;
    if (o == outcome::fails) continue;
    bool all = true;
    for (part* p = op->and_parts; p != nullptr && all; p = p->next) {
      outcome po = run_test(view_of(*p), left, col, row, cursor, "cde4385",
                            "In decode, referenced cursor %s has no rows - skipping decode\n");
      if (po == outcome::skip) return nullptr;
      all = po == outcome::holds;
    }
    if (all) return op;
  }
  return fallback;
}

int apply_decode(columns* col, char* value, const char* row, int null_indicator, curs* cursor) {
  decode* d = col->decode_ref;
  if (d == nullptr) return 0;
  int length = width_of(col);
  decode_op* op = match_decode(col, value, row, null_indicator, cursor, d->ops);
  if (op == nullptr) {
    if (cursor->traced != 0)
      write_log('T', "cde4405", "Am not replacing '%.*s' for column %s\n", length, value,
                col->col_name);
    return 0;
  }
  if (op->replacement_type == DV_CURSOR) {
    curs* target = op->repl_cursor;
    if (target == nullptr) return 0;
    if (cursor->traced != 0) write_log('T', "cde4410", "Scheduling cursor %s\n", target->cur_name);
    int32_t row_no = cursor->row_seq + 1;
    auto** tail = reinterpret_cast<scheduled_cursor**>(&cursor->scheduled);
    for (; *tail != nullptr; tail = &(*tail)->next)
      if ((*tail)->cursor == target && (*tail)->row_no == row_no) return 0;
    auto* entry = static_cast<scheduled_cursor*>(MEM_ALLOC(sizeof(scheduled_cursor)));
    if (entry == nullptr) return 0;
    *entry = {nullptr, target, row_no};
    *tail = entry;
    return 0;
  }
  if (op->replacement_type == DV_COLUMN && op->repl_col != nullptr) {
    bool skip = false;
    const char* at = column_value(op->repl_col, op->repl_cursor, row, cursor, "cde4420",
                                  "In decode, referenced cursor %s has no rows - skipping decode\n",
                                  &skip);
    if (at == nullptr) return 1;
    auto other = static_cast<size_t>(std::max<int16_t>(op->repl_col->col_length, 0));
    std::string was(value, static_cast<size_t>(col->col_length));
    auto own = static_cast<size_t>(col->col_length);
    std::string from(at, other);
    if (other == own) {
      std::memcpy(value, from.data(), own);
    } else if (col->data_type == 2) {
      std::memset(value, ' ', own);
      if (other >= own)
        std::memcpy(value, from.data() + other - own, own);
      else
        std::memcpy(value + own - other, from.data(), other);
    } else {
      std::memset(value, ' ', own);
      std::memcpy(value, from.data(), std::min(own, other));
    }
    if (cursor->traced != 0)
      write_log('T', "cde4415", "Replacing %s with %.*s\n", was.c_str(), col->col_length, value);
    return 0;
  }
  const char* replacement = literal_at(op->replacement, op->replacement_type, length);
  if (replacement == nullptr) return 0;
  if (cursor->traced != 0)
    write_log('T', "cde4450", "Replacing %.*s with %.*s\n", length, value, length, replacement);
  if (decode_hold_release(length, cursor, replacement) != 0) return 0;
  std::memcpy(value, replacement, static_cast<size_t>(length));
  return 0;
}

int decode_hold_release(int length, curs* cursor, const char* text) {
  if (length < 8 || !begins_command(text, std::min(length, HOLD_TEXT_MAX))) return 0;
  std::vector<std::string> words = command_words(text, std::min(length, HOLD_TEXT_MAX));
  if (words.size() < 2 || (words[0] != "hold" && words[0] != "release")) return 0;
  if (words.size() > HOLD_WORDS_MAX) {
    // Carrying out part of it could hold what was meant to be released: none of it runs.
    write_log('E', "cde4470", "Hold or release command of more than %d words refused, cursor %s\n",
              HOLD_WORDS_MAX, cursor->cur_name);
    return 1;
  }
  Command command{cursor, words[0] == "hold"};
  std::vector<std::string> used;
  auto take = [&](const std::string& word, const char* option) {
    if (word != option || std::find(used.begin(), used.end(), word) != used.end()) return false;
    used.push_back(word);
    return true;
  };
  bool hold = command.hold;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (take(w, "below")) {
      if (!command.below()) return 1;
    } else if (take(w, "next")) {
      command.one(cursor->next, hold ? "cde4456" : "cde4463",
                  hold ? "Holding next cursor (%s) due to decode in %s\n"
                       : "Releasing next cursor (%s) due to decode in %s\n");
    } else if (take(w, "previous")) {
      command.one(previous_of(cursor), hold ? "cde4459" : "cde4465",
                  hold ? "Holding previous cursor (%s) due to decode in %s\n"
                       : "Releasing previous cursors (%s) due to decode in %s\n");
    } else if (hold && take(w, "me")) {
      command.drop_rows(cursor);
      cursor->hold = 'Y';
      cursor->held_by_decode = 1;
      if (cursor->trace != 0)
        write_log('T', "cde4458", "Holding this cursor (%s) due to decode\n", cursor->cur_name);
    } else if (take(w, "delete")) {
      command.deleting = true;
    } else if (take(w, "resetdb")) {
      write_log('I', "cde4467", "Reconnecting to database because of decode in cursor %s\n",
                cursor->cur_name);
      // The fetch may still be merging rows that the connection holds: the connection is
      // dropped once it is done with them.
      reset_connection_after_fetch();
    } else if (take(w, "cursor")) {
      // The words after it name cursors; so does any word that is a cursor's name.
    } else if (curs* named = cursor_named(w)) {
      command.one(named, hold ? "cde4457" : "cde4464",
                  hold ? "Holding cursor (%s) due to decode in %s\n"
                       : "Releasing cursors (%s) due to decode in %s\n");
    } else if (std::find(used.begin(), used.end(), "cursor") != used.end()) {
      // An unknown cursor name is passed over.
    } else if (hold) {
      write_log('E', "dsd0110", "Unknown hold option %d:%s, cursor %s\n", static_cast<int>(i),
                w.c_str(), cursor->cur_name);
    } else {
      write_log('E', "dsd0120", "Unknown release option:%s, cursor %s\n", w.c_str(),
                cursor->cur_name);
      return 1;
    }
  }
  return 1;
}

int eval_compare(const columns* col, const char* value, const eval_entry* entry) {
  int length = col->col_length;
  if ((col->col_function == HW_FUNCTION || col->col_function == LW_FUNCTION) &&
      col->water_ptr != nullptr && *static_cast<const int16_t*>(col->water_ptr) != 0)
    value = static_cast<const char*>(col->water_ptr) + sizeof(int16_t);
  // Long values are reported, and still compared whole.
  if (length > COMPARE_TEXT_MAX)
    write_log('W', "cev1795", "Improper length on column string %s\n", col->col_name);
  if (entry->value_length > COMPARE_TEXT_MAX)
    write_log('W', "cev1800", "Improper length on constant string %s\n", entry->value_text);
  int cmp = 0;
  if (entry->value_form == EV_NUMBER && col->data_type == 2) {
    double number = text_number(std::string(value, static_cast<size_t>(std::max(length, 0))));
    if (std::isnan(number)) return 0;
    cmp = sign_of(number - entry->value_number);
  } else {
    cmp = compare_padded(value, static_cast<size_t>(std::max(length, 0)),
                         entry->value_text != nullptr ? entry->value_text : "",
                         static_cast<size_t>(std::max<int16_t>(entry->value_length, 0)));
  }
  int32_t flag = cmp < 0 ? entry->less : cmp == 0 ? entry->equal : entry->greater;
  return flag != 0 ? 1 : 0;
}

void release_scheduled(curs* cursor) {
  auto* entry = static_cast<scheduled_cursor*>(cursor->scheduled);
  while (entry != nullptr) {
    scheduled_cursor* next = entry->next;
    MEM_FREE(entry);
    entry = next;
  }
  cursor->scheduled = nullptr;
}
