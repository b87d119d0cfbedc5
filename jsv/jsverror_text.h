// The text rules of the error-log reader: white space as the C library's wide functions see
// it, scanf over char16_t text, the split of a log line into date, time, source and text,
// line times, and UTF-8 forms cut at a character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace jsv::errorlog {

// Characters a blank in a scan format, and %s, take as white space.
inline bool is_space(char16_t c) {
  if (c == u' ' || (c >= u'\t' && c <= u'\r')) return true;
  if (c < 0x1680) return false;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

// A word of fixed room: a longer word is cut to the room.
template <size_t N>
struct Word {
  static constexpr size_t kRoom = N;
  char16_t text[N] = {};
  size_t length = 0;
  std::u16string_view view() const { return {text, length}; }
  void clear() { length = 0; }
  void assign(std::u16string_view s) {
    length = s.size() < N ? s.size() : N;
    s.copy(text, length);
  }
};

// Room of the date and time words: they hold the log's 10 and 11 characters, and with a
// blank each and any offset they stay within the 49 characters the monitor reads back from
// its state file.
using DateWord = Word<16>;
// Room of the source word; its UTF-8 form is cut to the event's 47 bytes later.
using SourceWord = Word<128>;

// Where one conversion of scan stores its value.
struct ScanTarget {
  enum Kind { Int, Long, Text } kind;
  void* value;
  size_t room = 0;          // Text: characters the buffer holds
  size_t* length = nullptr;  // Text: characters stored
};
inline ScanTarget into(int* v) { return {ScanTarget::Int, v}; }
inline ScanTarget into(long* v) { return {ScanTarget::Long, v}; }
template <size_t N>
ScanTarget into(Word<N>* w) {
  return {ScanTarget::Text, w->text, N, &w->length};
}

// scanf over the text with the conversions %d, %ld and %s: a blank in the format takes any
// white space or none, a conversion passes white space in front of it, any other character
// must match. Values are stored as they are converted (a number out of range is held at the
// type's limit). Returns the number of values stored, or -1 when the text ended before the
// first one.
int scan(std::u16string_view text, std::string_view format,
         std::initializer_list<ScanTarget> targets);

// The position of the ASCII needle in the text, or npos.
size_t find_ascii(std::u16string_view text, std::string_view needle);
inline bool contains(std::u16string_view text, std::string_view needle) {
  return find_ascii(text, needle) != std::u16string_view::npos;
}

// A line of the log taken apart: date, time and source words, and the text from the first
// non-blank after the source word to the end of the line, its line end included.
struct SplitLine {
  DateWord date;
  DateWord time;
  SourceWord source;
  std::u16string text;
};

// SplitErrorLogLine: fills *out from the line; returns where the text starts in the line. A
// line of fewer than three words gives empty words and text (and the line's length).
size_t SplitErrorLogLine(std::u16string_view line, SplitLine* out);

// The time of a log line as the log writes it: years since 1900, month 1 to 12, day, hour,
// minute, second.
struct LineTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// True when a is later than b, field by field from the year; equal times are not later.
bool TimeIsLater(const LineTime& a, const LineTime& b);

// The date word read with "%d-%d-%d" (a year above 1900 becomes years since 1900) and the
// time word with "%d:%d:%d" (hundredths ignored). False, and the time unchanged, when the
// word does not give all three numbers.
bool read_date(std::u16string_view word, LineTime* time);
bool read_time(std::u16string_view word, LineTime* time);

// Bytes of the UTF-8 form; a lone surrogate counts as U+FFFD.
size_t utf8_length(std::u16string_view text);
// Writes the UTF-8 form of as many whole characters as fit into room bytes (a surrogate pair
// is one character, never halved; a lone surrogate becomes U+FFFD). Returns the bytes
// written.
size_t utf8_within(std::u16string_view text, char* out, size_t room);

// ASCII or UTF-8 text as char16_t (tests and fixed texts).
std::u16string widen(std::string_view utf8);
// The UTF-8 form of the whole text.
std::string narrow(std::u16string_view text);

}  // namespace jsv::errorlog
