// String routines of the family: fixed-width fields, trimming, comparison and allocated copies.
#include "jmbstr.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jmbutil.h"

namespace {

constexpr int kTrimSetMax = 19;  // characters of a trim set that are looked at
constexpr int kFatalTextMax = 111;
constexpr int kStrLenDebugLevel = 3;

int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

bool in_set(char c, const char* set, std::size_t set_len) {
  return c != '\0' && std::memchr(set, c, set_len) != nullptr;
}

}  // namespace

char* str_pad(char* field, const char* text, int width) {
  if (!field || width <= 0) return field;
  int n = text ? static_cast<int>(strnlen(text, static_cast<std::size_t>(width))) : 0;
  if (n > 0) std::memcpy(field, text, static_cast<std::size_t>(n));
  std::memset(field + n, ' ', static_cast<std::size_t>(width - n));
  return field;
}

char* copy_trim(char* dest, const char* src, int n) {
  if (!dest) return dest;
  if (n < 0) n = 0;
  if (dest == src) {
    // A field: look only inside its n characters and cut inside them.
    int end = n;
    while (end > 0 && (dest[end - 1] == ' ' || dest[end - 1] == '\0')) --end;
    if (end < n) dest[end] = '\0';
    return dest;
  }
  int len = src ? static_cast<int>(strnlen(src, static_cast<std::size_t>(n))) : 0;
  if (len > 0) std::memmove(dest, src, static_cast<std::size_t>(len));
  while (len > 0 && dest[len - 1] == ' ') --len;
  dest[len] = '\0';
  return dest;
}

char* str_trim(char* text, char where, const char* set) {
  if (!text) return text;
  if (!set || !*set) set = " ";
  std::size_t set_len = strnlen(set, kTrimSetMax);
  char side = static_cast<char>(std::toupper(static_cast<unsigned char>(where)));
  if (side == '\0') side = 'T';
  if (side == 'L' || side == 'B') {
    while (in_set(*text, set, set_len)) ++text;
  }
  if (side == 'T' || side == 'B') {
    std::size_t len = std::strlen(text);
    while (len > 0 && in_set(text[len - 1], set, set_len)) --len;
    text[len] = '\0';
  }
  return text;
}

char* trim_to_start(char* text, char where, const char* set) {
  if (!text) return text;
  char* start = str_trim(text, where, set);
  if (start != text) std::memmove(text, start, std::strlen(start) + 1);
  return text;
}

char* str_rtrim(char* text) {
  if (!text) return text;
  std::size_t len = std::strlen(text);
  while (len > 0 && std::isspace(static_cast<unsigned char>(text[len - 1]))) --len;
  text[len] = '\0';
  return text;
}

int right_align(char* field, int length) {
  if (!field || length <= 0) return 0;
  int end = length;
  while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
  int shift = length - end;
  if (shift > 0 && end > 0) std::memmove(field + shift, field, static_cast<std::size_t>(end));
  std::memset(field, ' ', static_cast<std::size_t>(shift));
  return shift;
}

std::size_t utf8_boundary(const char* text, std::size_t length, std::size_t at, bool forward) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto continues = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  if (text == nullptr || at == 0 || at >= length || !continues(at)) return at;
  // The lead byte at most three bytes back, and the length of the character it begins.
  std::size_t lead = at;
  while (lead > 0 && at - lead < 3 && continues(lead)) --lead;
  unsigned char first = byte(lead);
  std::size_t size = first >= 0xF0 && first <= 0xF4   ? 4
                     : first >= 0xE0 && first <= 0xEF ? 3
                     : first >= 0xC2 && first <= 0xDF ? 2
                                                      : 0;
  if (size == 0 || lead + size <= at) return at;
  // A character the text's end already cuts ends there.
  std::size_t end = lead + size < length ? lead + size : length;
  for (std::size_t i = lead + 1; i < end; ++i)
    if (!continues(i)) return at;
  return forward ? end : lead;
}

char* str_upper(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

char* str_lower(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = static_cast<char>(lower(*p));
  return text;
}

char* str_fill(char* text, char ch) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = ch;
  return text;
}

char* blank_text(int length) {
  if (length < 0) return nullptr;
  char* text = static_cast<char*>(mem_alloc(static_cast<std::size_t>(length) + 1, __FILE__,
                                            __LINE__, "jj +1"));
  if (!text) return nullptr;
  std::memset(text, ' ', static_cast<std::size_t>(length));
  text[length] = '\0';
  return text;
}

const char* int_text(int number) {
  thread_local char buffer[16];
  if (number <= 0) return nullptr;
  std::snprintf(buffer, sizeof buffer, "%d", number);
  return buffer;
}

int int_mod(int a, int b) {
  if (b == 0 || (b == -1 && a == INT_MIN)) return 0;
  return a % b;
}

unsigned long hex_value(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '"') ++text;
  unsigned long value = 0;
  for (; std::isxdigit(static_cast<unsigned char>(*text)); ++text) {
    int c = lower(*text);
    value = value * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return value;
}

int str_casecmp(const char* a, const char* b) {
  if (!a || !b) return (a || b) ? 1 : 0;
  for (;; ++a, ++b) {
    int d = lower(*a) - lower(*b);
    if (d != 0 || *a == '\0') return d;
  }
}

int str_ncasecmp(const char* a, const char* b, int n) {
  if (!a || !b) return (a || b) ? 1 : 0;
  for (int i = 0; i < n; ++i, ++a, ++b) {
    int d = lower(*a) - lower(*b);
    if (d != 0 || *a == '\0') return d;
  }
  return 0;
}

int str_prefix(const char* text, const char* prefix) {
  if (!text || !prefix) return (text || prefix) ? 1 : 0;
  return std::strncmp(text, prefix, std::strlen(prefix));
}

int str_caseprefix(const char* text, const char* prefix) {
  if (!text || !prefix) return (text || prefix) ? 1 : 0;
  return str_ncasecmp(text, prefix, static_cast<int>(std::strlen(prefix)));
}

const char* str_find_any(const char* text, const char* set) {
  if (!text || !set) return nullptr;
  const char* p = std::strpbrk(text, set);
  return p;
}

char* str_find_any(char* text, const char* set) {
  return const_cast<char*>(str_find_any(static_cast<const char*>(text), set));
}

const char* str_find_last_any(const char* text, const char* set) {
  if (!text || !set || !*set) return nullptr;
  const char* found = nullptr;
  for (const char* p = text; *p; ++p)
    if (std::strchr(set, *p)) found = p;
  return found;
}

char* str_find_last_any(char* text, const char* set) {
  return const_cast<char*>(str_find_last_any(static_cast<const char*>(text), set));
}

int str_len_max(const char* text, int maximum) {
  if (!text || maximum <= 0) return 0;
  int len = static_cast<int>(strnlen(text, static_cast<std::size_t>(maximum)));
  if (len == maximum && debug_on(kStrLenDebugLevel))
    write_log('t', "usl0305", "Exceeded max length on strlen:%.10s, %d\n", text + len, maximum);
  return len;
}

char* str_dup(const char* text) {
  if (!text) return nullptr;
  std::size_t len = std::strlen(text);
  char* copy = static_cast<char*>(
      mem_alloc(len + 1, __FILE__, __LINE__, "sizeof(char) * (strlen(charbuff)+1)"));
  if (!copy) fatal_error("Malloc error", 1);
  std::memcpy(copy, text, len + 1);
  return copy;
}

char* str_substr(const char* text, int start, int n) {
  if (!text || start < 0) return nullptr;
  std::size_t len = std::strlen(text);
  if (static_cast<std::size_t>(start) >= len) return nullptr;
  std::size_t alloclen = len - static_cast<std::size_t>(start);
  if (n < 0) n = 0;
  if (static_cast<std::size_t>(n) < alloclen) alloclen = static_cast<std::size_t>(n);
  char* copy = static_cast<char*>(mem_alloc(alloclen + 1, __FILE__, __LINE__, "alloclen +1"));
  if (!copy) return nullptr;
  std::memcpy(copy, text + start, alloclen);
  copy[alloclen] = '\0';
  return copy;
}

char* str_reverse_dup(const char* text) {
  if (!text) return nullptr;
  std::size_t len = std::strlen(text);
  char* copy = static_cast<char*>(mem_alloc(len + 1, __FILE__, __LINE__, "strlen(text)+1"));
  if (!copy) return nullptr;
  for (std::size_t i = 0; i < len; ++i) copy[i] = text[len - 1 - i];
  copy[len] = '\0';
  return copy;
}

char* agettime() {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(jmb_time(nullptr)));
  std::size_t len = std::strlen(digits);
  char* text = static_cast<char*>(
      mem_alloc(len + 1, __FILE__, __LINE__, "sizeof(char) * (strlen(ctime) + 1)"));
  if (!text) {
    write_log('e', "ust0000", "%s\n", "Malloc error in agettime()");
    write_log('e', "ust0000", "... Aborting execution!\n");
    std::exit(1);
  }
  std::memcpy(text, digits, len + 1);
  return text;
}

void fatal_error(const char* text, int flag) {
  write_log('e', "ust0000", "%.*s\n", kFatalTextMax, text ? text : "");
  if (flag > 0) write_log('e', "ust0000", "... Aborting execution!\n");
  std::exit(1);
}
