// The error log's line shape: a line opens with its stamp, a date and a time word, and a source
// word ("2011-05-26 14:30:05.12 spid51      Error: ..."). A server that could write only part of
// a line (its volume full) writes its next line right behind that part. Only an error line is
// taken to begin there: text that clients choose (a log-on's name) and the server's own words
// (a CHECKDB line's date) may hold the look of a stamp, but never a whole error line that runs
// to the line's end and is followed by its message. Written once over any character type, so
// that the agent's UTF-16 reader and the reverse reader's 8-bit lines cut lines alike.
#pragma once

#include <cstddef>

// The longest source word of the line shape; a longer word opens no entry.
inline constexpr size_t kLogSourceMax = 64;

namespace jmb_detail {

template <typename Char>
bool stamp_blank(Char c) {
  return c == Char(' ') || c == Char('\t');
}

// The n characters at k are digits: their value, else -1.
template <typename Char>
int stamp_number(const Char* p, size_t size, size_t k, size_t n) {
  if (k + n > size) return -1;
  int v = 0;
  for (size_t i = k; i < k + n; ++i) {
    if (p[i] < Char('0') || p[i] > Char('9')) return -1;
    v = v * 10 + static_cast<int>(p[i] - Char('0'));
  }
  return v;
}

}  // namespace jmb_detail

// Whether the characters at `from` open an entry of the line shape: "YYYY-MM-DD HH:MM:SS.hh"
// (or thousandths, as older servers write them) of possible values, blanks, and a source word
// with the blank behind it. A word not whole yet (a line still being written) opens nothing.
template <typename Char>
bool opens_with_log_stamp(const Char* p, size_t size, size_t from = 0) {
  using jmb_detail::stamp_blank;
  using jmb_detail::stamp_number;
  // Each field: its place after `from`, its digits, its least and greatest value, and the
  // character behind it.
  static constexpr struct {
    size_t at, n;
    int least, most;
    char after;
  } kFields[] = {{0, 4, 0, 9999, '-'}, {5, 2, 1, 12, '-'}, {8, 2, 1, 31, ' '},
                 {11, 2, 0, 23, ':'},  {14, 2, 0, 59, ':'}, {17, 2, 0, 60, '.'}};
  for (const auto& f : kFields) {
    const int v = stamp_number(p, size, from + f.at, f.n);
    if (v < f.least || v > f.most || from + f.at + f.n >= size ||
        p[from + f.at + f.n] != Char(f.after))
      return false;
  }
  size_t k = from + 20;
  if (stamp_number(p, size, k, 2) < 0) return false;
  k += 2;
  if (stamp_number(p, size, k, 1) >= 0) ++k;
  if (k >= size || !stamp_blank(p[k])) return false;
  while (k < size && stamp_blank(p[k])) ++k;
  const size_t word = k;
  while (k < size && k - word <= kLogSourceMax && !stamp_blank(p[k]) && p[k] != Char('\r') &&
         p[k] != Char('\n'))
    ++k;
  return k > word && k - word <= kLogSourceMax && k < size && stamp_blank(p[k]);
}

// Where the first stamp of the line shape at or after `from` opens among the characters; size
// when none does.
template <typename Char>
size_t next_log_stamp(const Char* p, size_t size, size_t from) {
  for (size_t k = from; k + 22 < size; ++k) {
    if (p[k] >= Char('0') && p[k] <= Char('9') && opens_with_log_stamp(p, size, k)) return k;
  }
  return size;
}

// Whether a line's text is an error line's as the server writes it, whole: "Error: N,
// Severity: S, State: T." with nothing behind it but the line end. An entry that begins inside
// a line makes an event only so: a client's text in front of it (a log-on's user name) can hold
// the look of a stamp, but never the end of the server's line.
template <typename Char>
bool is_whole_error_text(const Char* p, size_t size) {
  size_t k = 0;
  auto blanks = [&] {
    while (k < size && jmb_detail::stamp_blank(p[k])) ++k;
  };
  auto take = [&](const char* w) {
    for (; *w; ++w, ++k)
      if (k >= size || p[k] != Char(*w)) return false;
    return true;
  };
  auto field = [&](const char* name, const char* after) {
    blanks();
    if (!take(name)) return false;
    blanks();
    if (!take(":")) return false;
    blanks();
    if (k < size && p[k] == Char('-')) ++k;
    const size_t first = k;
    while (k < size && p[k] >= Char('0') && p[k] <= Char('9')) ++k;
    return k > first && take(after);
  };
  if (!field("Error", ",") || !field("Severity", ",") || !field("State", ".")) return false;
  for (; k < size; ++k)
    if (!jmb_detail::stamp_blank(p[k]) && p[k] != Char('\r') && p[k] != Char('\n')) return false;
  return true;
}

// Whether two lines open with the same date, time and source words. The server writes an
// error's message line with its error line's stamp and source: an entry begun inside a line is
// an error line only when the line after it is so, which a client's text that ends a line with
// the look of an error line cannot foresee to the hundredth.
template <typename Char>
bool same_log_head(const Char* a, size_t a_size, const Char* b, size_t b_size) {
  size_t i = 0, k = 0;
  for (int word = 0; word < 3; ++word) {
    while (i < a_size && jmb_detail::stamp_blank(a[i])) ++i;
    while (k < b_size && jmb_detail::stamp_blank(b[k])) ++k;
    const size_t i0 = i, k0 = k;
    while (i < a_size && !jmb_detail::stamp_blank(a[i])) ++i;
    while (k < b_size && !jmb_detail::stamp_blank(b[k])) ++k;
    if (i == i0 || i - i0 != k - k0) return false;
    for (size_t n = 0; n < i - i0; ++n)
      if (a[i0 + n] != b[k0 + n]) return false;
  }
  return true;
}

// Where the text of an entry whose stamp opens at `from` begins: after its date, time and
// source words and the blanks behind them (size when it has none).
template <typename Char>
size_t log_text_start(const Char* p, size_t size, size_t from) {
  size_t k = from;
  for (int word = 0; word < 3; ++word) {
    while (k < size && jmb_detail::stamp_blank(p[k])) ++k;
    while (k < size && !jmb_detail::stamp_blank(p[k])) ++k;
  }
  while (k < size && jmb_detail::stamp_blank(p[k])) ++k;
  return k;
}

// Where a line that the server could not finish was cut: the first stamp of the line shape at
// or after `from` whose entry is a whole error line, running to the line's end: its line feed,
// or with `ended` the characters' end (lines given without their line end). size when none.
// A stamp inside a log-on's name or inside the server's own words is always followed by more
// of the server's line (the failure's reason and client, the rest of the sentence): such a
// line keeps its text whole. A client's RAISERROR text can end with a whole error line; the
// line after it decides (is_message_of).
template <typename Char>
size_t next_log_cut(const Char* p, size_t size, size_t from, bool ended = false) {
  for (size_t k = next_log_stamp(p, size, from); k < size; k = next_log_stamp(p, size, k + 1)) {
    size_t end = k;
    while (end < size && p[end] != Char('\n')) ++end;
    if (end == size && !ended) return size;  // no later stamp has a line end either
    const size_t text = log_text_start(p, end, k);
    if (is_whole_error_text(p + text, end - text)) return k;
  }
  return size;
}

// Whether `next` is the message line of the error line `error` that began inside a line: the
// server writes an error's message right after it with its stamp and source, and its message
// is no error line. A client's text that ends with the look of an error line cannot foresee
// the server's next stamp to the hundredth, and where the server's next line is a real error
// of the same stamp and source, that error stays an error of its own.
template <typename Char>
bool is_message_of(const Char* error, size_t error_size, const Char* next, size_t next_size) {
  if (!same_log_head(error, error_size, next, next_size)) return false;
  const size_t text = log_text_start(next, next_size, 0);
  return !is_whole_error_text(next + text, next_size - text);
}
