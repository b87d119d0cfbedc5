// JSON writing.
#include "json.h"

#include <cstdint>
#include <cstring>

namespace jaf::json {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
size_t valid_sequence(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n;
  unsigned cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// True when none of the eight bytes needs more than copying: no control character, no
// quote or backslash, nothing from 0x7F up.
bool plain_ascii(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  uint64_t w;
  memcpy(&w, p, sizeof w);
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return !((w & kHigh) | below_space | has_zero(w ^ (kOnes * '"')) |
           has_zero(w ^ (kOnes * '\\')) | has_zero(w ^ (kOnes * 0x7F)));
}

}  // namespace

void append_string(std::string& out, std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < bytes.size()) {
    // Plain printable ASCII goes over in one piece, found eight bytes at a time.
    size_t run = i;
    while (run + 8 <= bytes.size() && plain_ascii(bytes.data() + run)) run += 8;
    while (run < bytes.size()) {
      unsigned char b = static_cast<unsigned char>(bytes[run]);
      if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(bytes.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
      }
      ++i;
    } else {
      size_t n = valid_sequence(bytes, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
        // C1 controls are escaped as C0 ones are: a terminal would act on them.
        unsigned char d = static_cast<unsigned char>(bytes[i + 1]);
        out += "\\u00";
        out += hex[d >> 4];
        out += hex[d & 15];
        i += 2;
      } else {
        out.append(bytes.substr(i, n));
        i += n;
      }
    }
  }
  out += '"';
}

}  // namespace jaf::json
