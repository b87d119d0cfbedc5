// Words, message quoting and character filters of the family's string routines.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jmbstr.h"
#include "jmbutil.h"

namespace {

constexpr const char* kDefaultSeparators = " \n\t\"'";
constexpr const char* kOpeners = "\"'({[<";
constexpr const char* kClosers = "\"')}]>";

constexpr int kQuoteBufferSize = 208;
constexpr int kQuoteMaxDefault = 201;
// printable_copy in mode 'c' may answer with the hex form of 32 bytes: 72 characters.
constexpr std::size_t kPrintableMin = 73;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The closer of a group that c opens, or 0 when c opens none under these separators.
char group_closer(char c, const char* separators) {
  if (c == '\0' || !std::strchr(separators, c)) return '\0';
  const char* opener = std::strchr(kOpeners, c);
  return opener ? kClosers[opener - kOpeners] : '\0';
}

bool ends_word(char c, const char* separators) {
  return c != '\0' && std::strchr(separators, c) && !std::strchr(kOpeners, c);
}

char* end_of(char* p) { return p + std::strlen(p); }

}  // namespace

int next_token(char** slots, int slot_count, char* text, const char* separators) {
  if (!slots || slot_count < 1) return 0;
  const char* seps = separators && *separators ? separators : kDefaultSeparators;
  int words = 0;
  char* p = text;
  while (p && words < slot_count - 1) {
    while (is_space(*p)) ++p;
    if (*p == '\0') break;
    char* raw_start = p;
    char* start;
    char* end;
    if (char closer = group_closer(*p, seps)) {
      start = p + 1;
      end = std::strchr(start, closer);
      if (!end) end = end_of(start);
    } else {
      // A word-ending separator here ends an empty word ("a,,b" has three words).
      start = p;
      end = p;
      while (*end && !ends_word(*end, seps)) ++end;
    }
    if (words == slot_count - 2) {
      // The last slot: when more text follows this word, the slot keeps all of the rest.
      char* after = *end ? end + 1 : end;
      while (is_space(*after)) ++after;
      if (*after) {
        slots[words++] = raw_start;
        break;
      }
    }
    slots[words++] = start;
    if (*end == '\0') break;
    *end = '\0';
    p = end + 1;
  }
  slots[words] = nullptr;
  return words;
}

int split_into(char** buffers, int buffer_size, char* text, const char* delimiters, int count) {
  if (!buffers || count <= 0) return 0;
  int words = 0;
  if (text && delimiters) {
    char* save = nullptr;
    for (char* word = strtok_r(text, delimiters, &save); word;
         word = words < count ? strtok_r(nullptr, delimiters, &save) : nullptr) {
      if (buffers[words] && buffer_size > 0)
        std::snprintf(buffers[words], static_cast<std::size_t>(buffer_size), "%s", word);
      if (++words >= count) break;
    }
  }
  for (int i = words; i < count; ++i) buffers[i] = nullptr;
  return words;
}

char* compact_words(char* out, int width, const char* text, int gap, char quote, char fill) {
  if (!out || width <= 0) return out;
  const int room = width - 1;
  int pos = 0;
  int kept = 0;  // end of the last word written: gap characters after it are not kept
  bool first = true;
  const char* p = text ? text : "";
  while (pos < room) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    const char* end;
    if (quote != '\0' && *p == quote) {
      end = std::strchr(p + 1, quote);
      end = end ? end + 1 : p + std::strlen(p);
    } else {
      end = p;
      while (*end && *end != ' ' && *end != '\t') ++end;
    }
    if (!first)
      for (int i = 0; i < gap && pos < room; ++i) out[pos++] = fill;
    const int word_start = pos;
    for (const char* c = p; c < end && pos < room; ++c) out[pos++] = *c;
    if (pos > word_start) kept = pos;
    first = false;
    p = end;
  }
  out[kept] = '\0';
  return out;
}

const char* quote_text(const char* value, int length, int maximum, int flags) {
  thread_local char buffers[2][kQuoteBufferSize];
  char* out = buffers[(flags & QUOTE_SECOND) ? 1 : 0];
  if (maximum <= 0 || maximum > kQuoteMaxDefault) maximum = kQuoteMaxDefault;
  if (!value) value = "";
  if (length <= 0) length = static_cast<int>(std::strlen(value));
  const bool quoted = (flags & QUOTE_QUOTED) != 0;

  char suffix[24] = "";
  if (flags & QUOTE_LENGTH)
    std::snprintf(suffix, sizeof suffix, quoted ? "'(%d)" : " (%d)", length);
  else if (quoted)
    std::strcpy(suffix, "'");

  std::string body;
  if (flags & (QUOTE_PRINTABLE | QUOTE_RAW)) {
    int n = (flags & QUOTE_PRINTABLE) ? length : std::min(length, maximum);
    std::vector<char> copy(std::max(static_cast<std::size_t>(n) + 1, kPrintableMin), '\0');
    if (printable_copy(copy.data(), value, n, (flags & QUOTE_PRINTABLE) ? 'c' : 'x'))
      body.assign(copy.data(), strnlen(copy.data(), copy.size()));
  } else {
    std::size_t n = strnlen(value, static_cast<std::size_t>(std::min(length, maximum)));
    std::size_t first = 0;
    auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (first < n && trimmed(value[first])) ++first;
    while (n > first && trimmed(value[n - 1])) --n;
    body.assign(value + first, n - first);
  }

  // The buffer is a cut-off: the body gives way so that the quote and length always fit.
  std::size_t pos = 0;
  if (quoted) out[pos++] = '\'';
  std::size_t suffix_len = std::strlen(suffix);
  std::size_t room = kQuoteBufferSize - 1 - pos - suffix_len;
  std::size_t body_len = std::min(body.size(), room);
  std::memcpy(out + pos, body.data(), body_len);
  pos += body_len;
  std::memcpy(out + pos, suffix, suffix_len + 1);
  return out;
}

int apply_char_action(char* place, char action) {
  if (!place) return 0;
  unsigned char c = static_cast<unsigned char>(*place);
  switch (action) {
    case '\0':
    case '-':
      return 0;
    case '<':
      *place = static_cast<char>(std::tolower(c));
      return 1;
    case '>':
      *place = static_cast<char>(std::toupper(c));
      return 1;
    case '=':
      return 1;
    default:
      *place = action;
      return 1;
  }
}

namespace {

bool class_matches(char cls, char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  switch (cls) {
    case '#': return std::isdigit(c) != 0;
    case '.': return std::isprint(c) == 0;
    case '<': return std::islower(c) != 0;
    case '>': return std::isupper(c) != 0;
    case '@': return std::isalpha(c) != 0;
    case '^': return std::isspace(c) != 0;
    case '=': return true;
    default: return cls == ch;
  }
}

}  // namespace

char* filter_chars(char* text, const char* actions, const char* classes) {
  if (!text) return text;
  if ((!actions || !*actions) && (!classes || !*classes)) {
    classes = "<";
    actions = ">";
  }
  const std::size_t action_count = actions ? std::strlen(actions) : 0;
  char* out = text;
  for (char* p = text; *p; ++p) {
    char c = *p;
    const char* cls = classes;
    std::size_t k = 0;
    while (cls && cls[k] && !class_matches(cls[k], c)) ++k;
    if (!cls || !cls[k]) {
      *out++ = c;
      continue;
    }
    if (apply_char_action(&c, k < action_count ? actions[k] : '\0')) *out++ = c;
  }
  *out = '\0';
  return text;
}

std::string row_text(const std::string& text) {
  std::string out = text;
  for (char& ch : out) {
    if (ch == '\r' || ch == '\n' || ch == '\t') ch = ' ';
    if (ch == '"') ch = '\'';
  }
  return out;
}
