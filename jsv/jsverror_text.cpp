// The error-log text rules: white space, the scan, the line split, line times and UTF-8.
#include "jsverror_text.h"

#include <climits>

#include "jmbutf8.h"

namespace jsv::errorlog {

namespace {

bool is_high(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool is_low(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

size_t skip_space(std::u16string_view s, size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

size_t skip_word(std::u16string_view s, size_t i) {
  while (i < s.size() && !is_space(s[i])) ++i;
  return i;
}

// A decimal number with an optional sign at i: false when no digit follows. The value is held
// at the limits of long.
bool read_number(std::u16string_view s, size_t* i, long* value) {
  size_t at = *i;
  bool negative = false;
  if (at < s.size() && (s[at] == u'+' || s[at] == u'-')) negative = s[at++] == u'-';
  if (at >= s.size() || s[at] < u'0' || s[at] > u'9') return false;
  long v = 0;
  for (; at < s.size() && s[at] >= u'0' && s[at] <= u'9'; ++at) {
    int digit = s[at] - u'0';
    if (negative) {
      v = v < (LONG_MIN + digit) / 10 ? LONG_MIN : v * 10 - digit;
    } else {
      v = v > (LONG_MAX - digit) / 10 ? LONG_MAX : v * 10 + digit;
    }
  }
  *i = at;
  *value = v;
  return true;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int scan(std::u16string_view text, std::string_view format,
         std::initializer_list<ScanTarget> targets) {
  const ScanTarget* target = targets.begin();
  int stored = 0;
  size_t i = 0;
  auto ended = [&] { return stored == 0 ? -1 : stored; };
  for (size_t f = 0; f < format.size(); ++f) {
    char c = format[f];
    if (is_ascii_space(c)) {
      i = skip_space(text, i);
      continue;
    }
    if (c != '%') {
      if (i >= text.size()) return ended();
      if (text[i] != static_cast<char16_t>(static_cast<unsigned char>(c))) return stored;
      ++i;
      continue;
    }
    if (++f < format.size() && format[f] == 'l') ++f;
    if (f >= format.size() || target == targets.end()) return stored;
    i = skip_space(text, i);
    if (i >= text.size()) return ended();
    if (format[f] == 's') {
      size_t end = skip_word(text, i);
      size_t n = end - i < target->room ? end - i : target->room;
      text.substr(i, n).copy(static_cast<char16_t*>(target->value), n);
      *target->length = n;
      i = end;
    } else {
      long v;
      if (!read_number(text, &i, &v)) return stored;
      if (target->kind == ScanTarget::Long) {
        *static_cast<long*>(target->value) = v;
      } else {
        *static_cast<int*>(target->value) =
            v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
      }
    }
    ++target;
    ++stored;
  }
  return stored;
}

size_t find_ascii(std::u16string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  const char16_t first = static_cast<unsigned char>(needle[0]);
  for (size_t at = text.find(first); at != std::u16string_view::npos;
       at = text.find(first, at + 1)) {
    if (text.size() - at < needle.size()) break;
    size_t k = 1;
    while (k < needle.size() && text[at + k] == static_cast<unsigned char>(needle[k])) ++k;
    if (k == needle.size()) return at;
  }
  return std::u16string_view::npos;
}

size_t SplitErrorLogLine(std::u16string_view line, SplitLine* out) {
  size_t bounds[6];
  // A UTF-16 log's byte-order mark opens its first line; the date follows it.
  size_t i = !line.empty() && line[0] == 0xFEFF ? 1 : 0;
  for (int w = 0; w < 3; ++w) {
    i = skip_space(line, i);
    bounds[2 * w] = i;
    i = skip_word(line, i);
    bounds[2 * w + 1] = i;
  }
  if (bounds[5] == bounds[4]) {
    out->date.clear();
    out->time.clear();
    out->source.clear();
    out->text.clear();
    return line.size();
  }
  out->date.assign(line.substr(bounds[0], bounds[1] - bounds[0]));
  out->time.assign(line.substr(bounds[2], bounds[3] - bounds[2]));
  out->source.assign(line.substr(bounds[4], bounds[5] - bounds[4]));
  size_t text = skip_space(line, bounds[5]);
  out->text.assign(line.substr(text));
  return text;
}

bool TimeIsLater(const LineTime& a, const LineTime& b) {
  const int x[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
  const int y[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
  for (int k = 0; k < 6; ++k)
    if (x[k] != y[k]) return x[k] > y[k];
  return false;
}

bool read_date(std::u16string_view word, LineTime* time) {
  int year, month, day;
  if (scan(word, "%d-%d-%d", {into(&year), into(&month), into(&day)}) != 3) return false;
  time->year = year > 1900 ? year - 1900 : year;
  time->month = month;
  time->day = day;
  return true;
}

bool read_time(std::u16string_view word, LineTime* time) {
  int hour, minute, second;
  if (scan(word, "%d:%d:%d", {into(&hour), into(&minute), into(&second)}) != 3) return false;
  time->hour = hour;
  time->minute = minute;
  time->second = second;
  return true;
}

namespace {

// The code point at i and the units it takes; a lone surrogate reads as U+FFFD.
char32_t code_point_at(std::u16string_view s, size_t i, size_t* units) {
  char16_t c = s[i];
  *units = 1;
  if (is_high(c) && i + 1 < s.size() && is_low(s[i + 1])) {
    *units = 2;
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
  }
  if (is_high(c) || is_low(c)) return 0xFFFD;
  return c;
}

size_t utf8_bytes(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

}  // namespace

size_t utf8_length(std::u16string_view text) {
  size_t n = 0;
  for (size_t i = 0, units; i < text.size(); i += units) {
    if (text[i] < 0x80) {
      units = 1;
      ++n;
      continue;
    }
    n += utf8_bytes(code_point_at(text, i, &units));
  }
  return n;
}

size_t utf8_within(std::u16string_view text, char* out, size_t room) {
  size_t n = 0;
  for (size_t i = 0, units; i < text.size(); i += units) {
    char32_t cp = code_point_at(text, i, &units);
    size_t bytes = utf8_bytes(cp);
    if (n + bytes > room) break;
    if (bytes == 1) {
      out[n] = static_cast<char>(cp);
    } else if (bytes == 2) {
      out[n] = static_cast<char>(0xC0 | (cp >> 6));
      out[n + 1] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (bytes == 3) {
      out[n] = static_cast<char>(0xE0 | (cp >> 12));
      out[n + 1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[n + 2] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[n] = static_cast<char>(0xF0 | (cp >> 18));
      out[n + 1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[n + 2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[n + 3] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    n += bytes;
  }
  return n;
}

std::u16string widen(std::string_view utf8) { return utf8_to_utf16(utf8); }

std::string narrow(std::u16string_view text) {
  std::string out(utf8_length(text), '\0');
  out.resize(utf8_within(text, out.data(), out.size()));
  return out;
}

}  // namespace jsv::errorlog
