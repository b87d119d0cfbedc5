// JSON writing.
#include "json.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// How many bytes from p on (of n) need nothing but copying: sixteen at a time where the
// processor has the instructions for it, then eight, then one.
size_t plain_run(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i below_space = _mm_set1_epi8(0x1F), quote = _mm_set1_epi8('"'),
                backslash = _mm_set1_epi8('\\'), del = _mm_set1_epi8(0x7F);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Compared as signed bytes, those from 0x80 up are negative: not above 0x1F either.
    __m128i printable = _mm_cmpgt_epi8(v, below_space);
    __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, del));
    unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(special, printable)));
    if (plain != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~plain));
  }
#endif
  while (i + 8 <= n && plain_ascii(p + i)) i += 8;
  for (; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(p[i]);
    if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') break;
  }
  return i;
}

}  // namespace

void append_string(std::string& out, std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < bytes.size()) {
    // Plain printable ASCII goes over in one piece.
    size_t run = i + plain_run(bytes.data() + i, bytes.size() - i);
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
