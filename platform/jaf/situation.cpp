// Predicates and the reading of a situation.
#include "situation.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jaf {

namespace {

// Length of the UTF-8 sequence that starts at s[i] (1 for a byte that starts none).
size_t sequence_length(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

bool parse_int(const char* text, long long* value) {
  if (!text) return false;
  while (*text == ' ') ++text;
  if (!*text) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  if (errno == ERANGE) return false;
  while (end && *end == ' ') ++end;
  if (!end || *end) return false;
  *value = v;
  return true;
}

template <typename T>
int ordered(_IntfOper op, const T& a, const T& b) {
  switch (op) {
    case INTF_OP_EQ: return a == b;
    case INTF_OP_NE: return a != b;
    case INTF_OP_LT: return a < b;
    case INTF_OP_GT: return a > b;
    case INTF_OP_GE: return a >= b;
    case INTF_OP_LE: return a <= b;
    default: return 0;
  }
}

}  // namespace

std::string upper_name(std::string_view name) {
  std::string u(name);
  for (auto& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

std::string_view trim_field(const char* field, size_t length) {
  if (!field) return {};
#if defined(__SSE2__)
  // Fields are mostly padding: sixteen bytes at a time where the processor has the
  // instructions for it, up to the last that is neither a blank nor a zero.
  while (length >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + length - 16));
    __m128i padding = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                   _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    unsigned kept = ~static_cast<unsigned>(_mm_movemask_epi8(padding)) & 0xFFFF;
    if (kept) return {field, length - 16 + static_cast<size_t>(32 - __builtin_clz(kept))};
    length -= 16;
  }
#endif
  // Eight bytes at a time while all are blanks or zeros (a byte b is one of them when
  // b & 0xDF is 0).
  while (length >= 8) {
    uint64_t word;
    memcpy(&word, field + length - 8, sizeof word);
    if (word & 0xDFDFDFDFDFDFDFDFull) break;
    length -= 8;
  }
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == '\0')) --length;
  return {field, length};
}

bool like_match(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      t += sequence_length(text, t);
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Let the last star swallow one more character and try again from there.
      resume += sequence_length(text, resume);
      t = resume;
      p = star;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

int compare_characters(_IntfOper op, std::string_view field, std::string_view value) {
  value = trim_field(value.data(), value.size());
  if (op == INTF_OP_LIKE) return like_match(field, value) ? 1 : 0;
  // Byte order, as unsigned characters.
  int c = field.compare(value);
  return ordered(op, c, 0);
}

int compare_integer(_IntfOper op, long long field, const char* value) {
  if (op == INTF_OP_LIKE)
    return like_match(std::to_string(field), trim_field(value, value ? strlen(value) : 0)) ? 1 : 0;
  long long v = 0;
  if (!parse_int(value, &v)) return 0;
  return ordered(op, field, v);
}

const char* operator_name(int op) {
  static const char* const names[] = {"None", "EQ", "NE", "GE", "LE", "LT",
                                      "GT",   "OR", "AND", "NOT", "LIKE"};
  if (op < 0 || op > 10) return "illegal";
  return names[op];
}

namespace {

// The words and signs of the compare operators: what a situation takes, and what jafq's usage
// lists.
const struct {
  const char* word;
  _IntfOper op;
} kCompareOperators[] = {
    {"EQ", INTF_OP_EQ}, {"=", INTF_OP_EQ},  {"==", INTF_OP_EQ}, {"NE", INTF_OP_NE},
    {"!=", INTF_OP_NE}, {"<>", INTF_OP_NE}, {"LT", INTF_OP_LT}, {"<", INTF_OP_LT},
    {"GT", INTF_OP_GT}, {">", INTF_OP_GT},  {"GE", INTF_OP_GE}, {">=", INTF_OP_GE},
    {"LE", INTF_OP_LE}, {"<=", INTF_OP_LE}, {"LIKE", INTF_OP_LIKE}};

}  // namespace

bool compare_operator_from_word(std::string_view word, _IntfOper* op) {
  std::string u = upper_name(word);
  for (const auto& w : kCompareOperators)
    if (u == w.word) {
      *op = w.op;
      return true;
    }
  return false;
}

std::string compare_operator_words() {
  std::string words;
  for (const auto& w : kCompareOperators) words += (words.empty() ? "" : " ") + std::string(w.word);
  return words;
}

bool parse_situation(const std::vector<std::string>& words, const TableShape& shape,
                     std::vector<SituationElement>* elements, std::string* error) {
  elements->clear();
  size_t i = 0;
  while (i < words.size()) {
    SituationElement e;
    if (!elements->empty()) {
      std::string join = upper_name(words[i]);
      if (join == "AND")
        e.logical_op = INTF_OP_AND;
      else if (join == "OR")
        e.logical_op = INTF_OP_OR;
      else {
        *error = "expected AND or OR, found \"" + words[i] + "\"";
        return false;
      }
      if (++i >= words.size()) {
        *error = "condition missing after " + join;
        return false;
      }
    }
    e.column = upper_name(words[i]);
    const Attribute* attribute = nullptr;
    for (const auto& a : shape.attributes)
      if (a.upper == e.column) {
        attribute = &a;
        break;
      }
    if (!attribute) {
      *error = "unknown attribute \"" + words[i] + "\"";
      return false;
    }
    if (i + 1 >= words.size()) {
      *error = "operator missing after \"" + words[i] + "\"";
      return false;
    }
    _IntfOper op;
    if (!compare_operator_from_word(words[i + 1], &op)) {
      *error = "unknown operator \"" + words[i + 1] + "\"";
      return false;
    }
    e.compare_op = op;
    if (i + 2 >= words.size()) {
      *error = "value missing after \"" + words[i] + " " + words[i + 1] + "\"";
      return false;
    }
    e.text = words[i + 2];
    if (e.text.size() > 4096) {
      *error = "value of \"" + words[i] + "\" is too long";
      return false;
    }
    bool integer = attribute->type == ATTR_INTEGER || attribute->type == ATTR_INTEGER64;
    if (integer && op != INTF_OP_LIKE) {
      long long v = 0;
      if (!parse_int(e.text.c_str(), &v) ||
          (attribute->type == ATTR_INTEGER && (v < INT32_MIN || v > INT32_MAX))) {
        *error = "value \"" + e.text + "\" of " + e.column + " is not an integer";
        return false;
      }
      // A 64-bit value beyond 32 bits travels as its text only.
      bool fits = v >= INT32_MIN && v <= INT32_MAX;
      e.data_type = fits ? FILTER_DATA_INTEGER : FILTER_DATA_CHAR;
      e.integer = fits ? static_cast<int32_t>(v) : 0;
    } else {
      e.data_type = FILTER_DATA_CHAR;
    }
    elements->push_back(std::move(e));
    i += 3;
  }
  return true;
}

}  // namespace jaf
