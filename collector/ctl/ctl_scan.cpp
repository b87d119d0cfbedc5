// The word scanner of the control files.
#include "ctl_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "jmbutil.h"

char stmt_buffer[STMT_BUFFER_SIZE];
char* stmt_end = stmt_buffer;
char* stmt_cursor = stmt_buffer;
char* stmt_base = stmt_buffer;
int paren_depth = 0;
uint16_t parse_error = 0;
char syntax_message[SYNTAX_MESSAGE_SIZE];
parse_word_rec parse_word;
char parenthesized_text[PARENTHESIZED_MAX + 1];

namespace {

// Only the blank separates words: a TAB is a character of a word like any other.
constexpr char kBlank = ' ';
constexpr char kShiftOut = 0x0E;
constexpr char kShiftIn = 0x0F;
// A quoted part that closes later than this in its word is refused.
constexpr int kQuotedWordMax = 15998;
constexpr int kSyntaxTextMax = 255;

bool is_delimiter(char c) { return c != '\0' && std::strchr(" ,():?+-*/=<>~", c) != nullptr; }
constexpr bool is_arithmetic(char c) { return c == '+' || c == '-' || c == '*' || c == '/'; }
bool is_comparison(char c) { return c != '\0' && std::strchr("~<|>=", c) != nullptr; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Where " , Text = " begins in syntax_message (0: no text).
size_t g_text_at = 0;

void place_word(char* at) {
  stmt_cursor = at;
  parse_word.text = at;
  parse_word.pos = static_cast<int16_t>(at - stmt_base);
}

int word_of(int length, uint16_t flags) {
  parse_word.len = static_cast<int16_t>(length);
  parse_word.flags |= flags;
  return length;
}

bool number_begins(const char* p, const char* end) {
  if (is_digit(*p)) return true;
  bool has_next = p + 1 < end;
  if ((*p == '+' || *p == '-') && has_next) return is_digit(p[1]) || p[1] == '.';
  return *p == '.' && has_next && is_digit(p[1]);
}

// Two dashes, which begin a comment in SQL: no number takes them in.
bool two_dashes(const char* p, const char* end) { return p + 1 < end && p[0] == '-' && p[1] == '-'; }

// A number: digits, a sign, one decimal point and whatever else is no delimiter, up to a
// blank, an upper-case "E" or a closing parenthesis; an exponent may follow after blanks.
int scan_number(char* p, char* end) {
  char* q = p;
  if (*q == '+' || *q == '-') ++q;
  bool point = false;
  for (; q < end && *q != '\0'; ++q) {
    if (*q == '.') {
      if (point) break;
      point = true;
      continue;
    }
    if (*q == 'E' || *q == '|' || is_delimiter(*q)) break;
  }
  parse_word.num_flags = PN_NUMBER | (point ? PN_DECIMAL_POINT : 0);
  char* e = q;
  while (e < end && *e == kBlank) ++e;
  if (e + 1 < end && (*e == 'e' || *e == 'E') &&
      (e[1] == '+' || e[1] == '-' || is_digit(e[1])) && !two_dashes(e + 1, end)) {
    *e = 'E';
    for (++e; e < end && *e != '\0' && (*e == '+' || *e == '-' || !is_delimiter(*e)) &&
              !two_dashes(e, end);
         ++e) {
    }
    parse_word.num_flags |= PN_EXPONENT;
    q = e;
  }
  return word_of(static_cast<int>(q - p), PW_LITERAL);
}

// An ordinary word, quoted parts included; in a host variable a parenthesised part and the
// arithmetic characters belong to the word.
int scan_ordinary(char* p, char* end, bool host) {
  char* start = p;
  int opened = 0;
  while (p < end && *p != '\0') {
    char c = *p;
    if (c == '\'' || c == '"' || c == kShiftOut) {
      char close = c == kShiftOut ? kShiftIn : c;
      parse_word.flags |= PW_LITERAL;
      if (c == '\'') parse_word.num_flags |= PN_APOSTROPHE;
      if (c == '"') parse_word.num_flags |= PN_DOUBLE_QUOTE;
      char* q = p + 1;
      while (q < end && *q != close) ++q;
      const char* text = parse_word.text;
      if (q >= end) {
        return syntax_error(c == kShiftOut ? "Missing an ending SHIFT_IN within max word length"
                                           : "Missing an ending \" or ' within max word length",
                            text, static_cast<int>(end - text), parse_word.pos);
      }
      if (q - text > kQuotedWordMax) {
        return syntax_error(c == kShiftOut ? "Excessive length in a DBCS string"
                                           : "Excessive length in a string with a \" or '",
                            text, static_cast<int>(q + 1 - text), parse_word.pos);
      }
      p = q + 1;
      continue;
    }
    if (c == kBlank) break;
    if (c == '(') {
      if (!host) break;
      ++opened;
    } else if (c == ')') {
      if (opened == 0) break;
      --opened;
    } else if (p > start) {
      if (c == ',' || c == ';' || c == ':' || is_comparison(c)) break;
      if (!host && is_arithmetic(c)) break;
      if (host && c == '*' && p[-1] == '.') parse_word.flags |= PW_ALL_COLUMNS;
    }
    if (c == '.') parse_word.flags |= PW_QUALIFIED;
    ++p;
  }
  return word_of(static_cast<int>(p - parse_word.text), 0);
}

}  // namespace

void begin_statement() {
  stmt_cursor = stmt_buffer;
  stmt_base = stmt_buffer;
  parse_error = 0;
}

int next_word(char* from, char* end) {
  parse_word = parse_word_rec{};
  if (from == nullptr || from >= end) return 0;
  char* p = from;
  while (p < end && *p == kBlank) ++p;
  if (p >= end || *p == '\0') return 0;
  if (*p == '(') {
    ++paren_depth;
    place_word(p);
    return word_of(1, PW_PARENTHESIS);
  }
  if (*p == ')') {
    --paren_depth;
    place_word(p);
    parse_word.len = 1;
    if (paren_depth < 0)
      return syntax_error("Right parenthesis without preceeding Left parenthesis", p, 1,
                          parse_word.pos);
    return word_of(1, PW_PARENTHESIS);
  }
  place_word(p);
  if (number_begins(p, end)) return scan_number(p, end);
  if (*p == '-') return word_of(1, PW_ARITHMETIC);
  if (*p == ',') return word_of(1, PW_COMMA);
  bool host = *p == ':';
  if (host) {
    // The word is the name after the colon; its position stays at the colon.
    parse_word.flags |= PW_HOST_VARIABLE;
    ++p;
    while (p < end && *p == kBlank) ++p;
    parse_word.text = p;
    if (p >= end || *p == '\0') return 0;
  }
  char c = *p;
  if (c == '+' || c == '*' || c == '/' || (host && c == '-')) return word_of(1, PW_ARITHMETIC);
  if (is_comparison(c)) {
    bool next_compares = p + 1 < end && is_comparison(p[1]);
    if (c == '|' && p + 1 < end && p[1] == '|') return word_of(2, PW_CONCATENATION);
    return word_of(next_compares ? 2 : 1, c == '|' ? 0 : PW_COMPARISON);
  }
  return scan_ordinary(p, end, host);
}

int syntax_error(const char* message, const char* text, int length, int position) {
  int n = std::snprintf(syntax_message, sizeof syntax_message, "Syntax error - ");
  if (position != 0)
    n += std::snprintf(syntax_message + n, sizeof syntax_message - n, "Position = %d ",
                       position + 1);
  n += std::snprintf(syntax_message + n, sizeof syntax_message - n, "%s", message);
  g_text_at = 0;
  if (length != 0 && text != nullptr && n < static_cast<int>(sizeof syntax_message)) {
    g_text_at = static_cast<size_t>(n);
    std::snprintf(syntax_message + n, sizeof syntax_message - n, ", Text = %.*s",
                  std::min(length, kSyntaxTextMax), text);
  }
  parse_error = 1;
  return -1;
}

const char* syntax_message_hiding_text() {
  static char hidden[SYNTAX_MESSAGE_SIZE];
  size_t keep = g_text_at != 0 ? g_text_at : std::strlen(syntax_message);
  std::snprintf(hidden, sizeof hidden, "%.*s%s", static_cast<int>(keep), syntax_message,
                g_text_at != 0 ? ", Text = ********" : "");
  return hidden;
}

int next_script_word(char* from, char* end) {
  if (from == nullptr || from >= end || *from == '\0') return 0;
  char* p = from;
  while (p < end && *p == kBlank) ++p;
  if (p < end && *p == ',') {
    ++p;
    while (p < end && *p == kBlank) ++p;
  }
  parse_word.text = p;
  parse_word.flags = 0;
  if (p >= end || *p == '\0') return 0;
  char* q = p;
  if (*p == '\'' || *p == '"' || *p == '\t') {
    // A TAB quotes as the two quotes do: the computed tables write each value between TABs.
    parse_word.flags = PW_QUOTED_ITEM;
    for (q = p + 1; q < end && *q != '\0' && *q != *p; ++q) {
    }
    if (q < end && *q == *p) ++q;
    if (q - p < 2) return 0;
  } else {
    while (q < end && *q != '\0' && *q != kBlank && *q != ',') ++q;
  }
  parse_word.len = static_cast<int16_t>(q - p);
  return static_cast<int>(q - p);
}

int pad_blanks(char* text, int width) {
  int length = static_cast<int>(std::strlen(text));
  if (length >= width) return 0;
  std::memset(text + length, kBlank, static_cast<size_t>(width - length));
  return width - length;
}

int extract_parenthesized(const char* text) {
  const char* open = nullptr;
  for (int i = 0; text != nullptr && i < PARENTHESIZED_MAX && text[i] != '\0'; ++i) {
    if (text[i] == '(') {
      open = text + i;
      break;
    }
  }
  if (open == nullptr) {
    write_log('E', "cat1925", "No opening parenthesis\n");
    return 0;
  }
  const char* inside = open + 1;
  int n = 0;
  while (n < PARENTHESIZED_MAX && inside[n] != '\0' && inside[n] != ')') ++n;
  if (inside[n] != ')') {
    write_log('E', "cat1930", "No ending parenthesis\n");
    return 0;
  }
  std::memcpy(parenthesized_text, inside, static_cast<size_t>(n));
  parenthesized_text[n] = '\0';
  return n;
}
