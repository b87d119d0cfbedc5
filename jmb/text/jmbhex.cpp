// Hex dump of memory blocks and the printable and hexadecimal copies it is made of.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "jmbutil.h"

namespace {

constexpr int PRINTABLE_READ_LIMIT = 150;  // kept or blank bytes read before a copy stops
constexpr int HEX_FALLBACK_BYTES = 32;

bool is_kept(unsigned char c) {
  return isalnum(c) || (c != 0 && strchr("\\/,()\"'=-$#", c) != nullptr);
}

}  // namespace

char* hex_text(char* out, const void* data, int length) {
  if (!out || !data) return nullptr;
  static const char digits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const unsigned char*>(data);
  char* p = out;
  for (int i = 0; i < length; ++i) {
    if (i > 0 && i % 4 == 0) *p++ = ' ';
    *p++ = digits[bytes[i] >> 4];
    *p++ = digits[bytes[i] & 15];
  }
  *p = 0;
  return out;
}

char* printable_copy(char* out, const void* data, int length, char mode) {
  if (!out || !data) return nullptr;
  const auto* bytes = static_cast<const unsigned char*>(data);
  bool compact = mode == 'c' || mode == 'C';
  char* p = out;
  int read = 0, readable = 0, run = 0, longest_run = 0;
  bool skipping = false;
  while (read < length && readable <= PRINTABLE_READ_LIMIT) {
    unsigned char c = bytes[read++];
    if (is_kept(c)) {
      ++readable;
      longest_run = std::max(longest_run, ++run);
      skipping = false;
      *p++ = static_cast<char>(c);
      continue;
    }
    run = 0;
    bool blank = isspace(c) != 0;
    if (blank) ++readable;
    if (skipping) continue;
    *p++ = blank ? ' ' : '.';
    skipping = compact;
  }
  *p = 0;
  if (compact && longest_run < 4 && readable * 2 <= read)
    hex_text(out, data, std::min(length, HEX_FALLBACK_BYTES));
  return out;
}

void hex_dump(const char* id, const void* data, int length) {
  if (!data) return;
  if (!id) id = "upx0100";
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (int offset = 0; offset < length; offset += 16) {
    int n = std::min(16, length - offset);
    char hex[40], printable[20];
    hex_text(hex, bytes + offset, n);
    printable_copy(printable, bytes + offset, n, 'x');
    write_log_at(nullptr, __FILE__, __LINE__, "tTP", id, "%03x: %-*s *%s*\n", offset, 35, hex,
                 printable);
  }
}
