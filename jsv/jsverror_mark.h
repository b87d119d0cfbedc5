// Which log an offset was taken in. A log's first line holds the moment the server started
// it, so its opening bytes tell one log from another, and its identity tells a log from a copy
// of it; the bytes right in front of the offset tell a log written again in place with the same
// opening. The state file keeps the mark with its offset, as one word after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jsverror_reader.h"

namespace jsv::errorlog {

// Opening bytes of a log that a mark signs, at most: about its first line.
inline constexpr int64_t kOpeningBytes = 256;
// Bytes right in front of the offset that a mark signs, at most.
inline constexpr int64_t kTailBytes = 64;

struct LogMark {
  bool known = false;
  uint64_t inode = 0;
  uint32_t sign = 0;  // of the opening bytes in front of the offset
  uint32_t tail = 0;  // of the kTailBytes in front of the offset
  bool operator==(const LogMark& o) const {
    return known == o.known && inode == o.inode && sign == o.sign && tail == o.tail;
  }
};

// The marks of one open log at the offsets a reader passes, its opening bytes read once.
class LogMarker {
 public:
  explicit LogMarker(const LogReader& file) : file_(file) {}
  LogMark At(int64_t offset);
  // The state file's word of the mark at the offset, "inode:sign:tail" (signs in 8 hex
  // digits).
  std::u16string_view Word(int64_t offset);

 private:
  const LogReader& file_;
  std::string opening_;
  std::u16string word_;
};

// A mark from the state file's word: false for a word that is none.
bool read_mark_word(std::u16string_view word, LogMark* mark);

}  // namespace jsv::errorlog
