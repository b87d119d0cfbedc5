// How the loads and the column functions read a kept value: leading blanks skipped, a 64-bit
// integer that saturates instead of wrapping, the double beside it, and the NULL marker.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

// A value read as a number. An integer that cannot be read (out of range) counts as the
// largest 64-bit value; error holds the errno of the failed conversion, else 0.
struct load_number {
  int64_t whole;
  double real;
  int error;
};

inline load_number read_load_number(const char* value, size_t length) {
  std::string text(value, length);
  const char* p = text.c_str();
  while (*p == ' ') ++p;
  load_number n{};
  errno = 0;
  long long whole = std::strtoll(p, nullptr, 10);
  n.error = errno;
  n.whole = n.error != 0 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(whole);
  n.real = std::strtod(p, nullptr);
  return n;
}

// The sum, or the largest or smallest 64-bit value when the addition overflows.
inline int64_t saturating_add(int64_t sum, int64_t value) {
  int64_t result = 0;
  if (!__builtin_add_overflow(sum, value, &result)) return result;
  return value > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// A merged NULL: "NULL" at the start of a field shorter than 5, "NULL " of a longer one. A
// field shorter than 4 cannot hold the marker, so nothing beyond the field is looked at.
inline bool is_null_value(const char* value, size_t length) {
  if (length < 4) return false;
  return std::memcmp(value, "NULL ", length < 5 ? 4 : 5) == 0;
}

// The number of digits after the decimal point of a value (0 without a point).
inline int decimals_of(const char* value, size_t length) {
  const char* point = static_cast<const char*>(std::memchr(value, '.', length));
  if (point == nullptr) return 0;
  int digits = 0;
  for (const char* p = point + 1; p < value + length && *p >= '0' && *p <= '9'; ++p) ++digits;
  return digits;
}
