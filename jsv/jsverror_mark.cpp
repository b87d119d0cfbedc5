// Marks of the error log: the opening bytes and the last bytes in front of an offset signed,
// and the state file's word of them.
#include "jsverror_mark.h"

#include <cinttypes>
#include <cstdio>

#include "jsverror_text.h"

namespace jsv::errorlog {

namespace {

// FNV-1a over the bytes.
uint32_t sign_of(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

LogMark LogMarker::At(int64_t offset) {
  if (offset < 0) offset = 0;
  const size_t want = static_cast<size_t>(offset < kOpeningBytes ? offset : kOpeningBytes);
  // The opening is read again only while it was shorter than asked (the log was still short).
  if (opening_.size() < want) opening_ = file_.BytesAt(0, static_cast<size_t>(kOpeningBytes));
  const int64_t from = offset > kTailBytes ? offset - kTailBytes : 0;
  LogMark mark;
  mark.known = true;
  mark.inode = static_cast<uint64_t>(file_.identity().inode);
  mark.sign = sign_of(std::string_view(opening_).substr(0, want));
  mark.tail = sign_of(file_.BytesAt(from, static_cast<size_t>(offset - from)));
  return mark;
}

std::u16string_view LogMarker::Word(int64_t offset) {
  const LogMark mark = At(offset);
  char text[48];
  int n = snprintf(text, sizeof text, "%" PRIu64 ":%08" PRIx32 ":%08" PRIx32, mark.inode,
                   mark.sign, mark.tail);
  word_ = widen(std::string_view(text, n > 0 ? static_cast<size_t>(n) : 0));
  return word_;
}

bool read_mark_word(std::u16string_view word, LogMark* mark) {
  const std::string text = narrow(word);
  uint64_t inode = 0;
  uint32_t sign = 0, tail = 0;
  int used = 0;
  if (sscanf(text.c_str(), "%" SCNu64 ":%8" SCNx32 ":%8" SCNx32 "%n", &inode, &sign, &tail,
             &used) != 3 ||
      static_cast<size_t>(used) != text.size())
    return false;
  *mark = {true, inode, sign, tail};
  return true;
}

}  // namespace jsv::errorlog
