// The error-log reader: buffered reads at a file position of its own, UTF-16LE or UTF-8
// decoded to char16_t line by line.
#include "jsverror_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace jsv::errorlog {

namespace {

bool is_high(char16_t c) { return c >= 0xD800 && c < 0xDC00; }

FileIdentity identity_from(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.known = true;
  return id;
}

// Length of the UTF-8 sequence a lead byte opens, 0 for a byte that opens none.
int sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b < 0xE0) return 2;
  if (b >= 0xE0 && b < 0xF0) return 3;
  if (b >= 0xF0 && b < 0xF5) return 4;
  return 0;
}

// The code point of a whole, well-formed sequence, or U+FFFD (then one byte is taken).
char32_t decode_sequence(const unsigned char* p, size_t available, size_t* used) {
  int n = sequence_length(p[0]);
  *used = 1;
  if (n == 1) return p[0];
  if (n == 0 || static_cast<size_t>(n) > available) return 0xFFFD;
  char32_t cp = p[0] & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (p[k] & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no characters.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) return 0xFFFD;
  *used = static_cast<size_t>(n);
  return cp;
}

}  // namespace

Encoding encoding_of(const unsigned char* first, size_t length) {
  if (length >= 2 && ((first[0] == 0xFF && first[1] == 0xFE) || first[1] == 0))
    return Encoding::utf16le;
  return Encoding::utf8;
}

FileIdentity identity_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  return identity_from(st);
}

LogReader::LogReader(size_t block) : buffer_(block < 16 ? 16 : block) {}

LogReader::~LogReader() {
  if (fd_ >= 0) close(fd_);
}

bool LogReader::Open(const std::string& path) {
  if (fd_ >= 0) close(fd_);
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    error_ = errno;
    close(fd_);
    fd_ = -1;
    return false;
  }
  identity_ = identity_from(st);
  unsigned char first[2];
  ssize_t got = pread(fd_, first, sizeof first, 0);
  encoding_ = encoding_of(first, got > 0 ? static_cast<size_t>(got) : 0);
  begin_ = end_ = 0;
  next_read_ = 0;
  return true;
}

int64_t LogReader::Size() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

bool LogReader::Seek(int64_t position) {
  if (position < 0) return false;
  if (encoding_ == Encoding::utf16le) position &= ~int64_t{1};
  begin_ = end_ = 0;
  next_read_ = position;
  return true;
}

bool LogReader::Fill() {
  if (fd_ < 0) return false;
  if (begin_ > 0) {
    memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) return true;
  for (;;) {
    ssize_t got = pread(fd_, buffer_.data() + end_, buffer_.size() - end_, next_read_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error_ = errno;
    if (got <= 0) return false;
    end_ += static_cast<size_t>(got);
    next_read_ += got;
    return true;
  }
}

bool LogReader::ReadLine(std::u16string* line, End* end) {
  End ended;
  bool read = encoding_ == Encoding::utf16le ? ReadUtf16(line, &ended) : ReadUtf8(line, &ended);
  if (read && end) *end = ended;
  return read;
}

namespace {

// The index of the first line feed among the units, or `units` when there is none.
size_t feed_among(const unsigned char* p, size_t units) {
  const size_t bytes = 2 * units;
  for (size_t from = 0; from < bytes;) {
    auto* hit = static_cast<const unsigned char*>(memchr(p + from, '\n', bytes - from));
    if (!hit) break;
    size_t at = static_cast<size_t>(hit - p);
    if (at % 2 == 0 && p[at + 1] == 0) return at / 2;
    from = at + 1;
  }
  return units;
}

void append_units(std::u16string* line, const unsigned char* p, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    // The buffer holds the file's little-endian units at an even offset.
    line->append(reinterpret_cast<const char16_t*>(p), n);
  } else {
    for (size_t k = 0; k < n; ++k)
      line->push_back(static_cast<char16_t>(p[2 * k] | p[2 * k + 1] << 8));
  }
}

}  // namespace

bool LogReader::ReadUtf16(std::u16string* line, End* end) {
  line->clear();
  for (;;) {
    if (Available() < 2 && (!Fill() || Available() < 2)) {
      // The end of the file, or half a character still being written: not used yet.
      *end = End::file;
      return !line->empty();
    }
    const unsigned char* p = buffer_.data() + begin_;
    const size_t room = kLineCharacters - line->size();
    const size_t take = std::min(Available() / 2, room);
    const size_t feed = feed_among(p, take);
    size_t n = feed < take ? feed + 1 : take;
    const bool full = feed == take && take == room;
    // A pair that would not fit whole waits for the next read.
    if (full && n > 0 && is_high(static_cast<char16_t>(p[2 * n - 2] | p[2 * n - 1] << 8))) --n;
    append_units(line, p, n);
    begin_ += 2 * n;
    if (feed < take || full) {
      *end = feed < take ? End::feed : End::cap;
      return true;
    }
  }
}

bool LogReader::ReadUtf8(std::u16string* line, End* end) {
  line->clear();
  bool at_end = false;
  for (;;) {
    // A sequence is decoded only when it lies whole in the buffer, or the file ends in it.
    if (Available() < 4 && !at_end) at_end = !Fill();
    if (Available() == 0) {
      *end = End::file;
      return !line->empty();
    }
    const unsigned char* p = buffer_.data() + begin_;
    // A run of ASCII characters goes over as it is.
    const size_t limit = std::min(Available(), kLineCharacters - line->size());
    size_t run = 0;
    while (run < limit && p[run] < 0x80 && p[run] != '\n') ++run;
    if (run > 0) {
      size_t old = line->size();
      line->resize(old + run);
      for (size_t k = 0; k < run; ++k) (*line)[old + k] = p[k];
      begin_ += run;
      continue;
    }
    size_t used;
    char32_t cp = decode_sequence(p, Available(), &used);
    const size_t units = cp >= 0x10000 ? 2 : 1;
    if (line->size() + units > kLineCharacters) {
      *end = End::cap;
      return true;
    }
    if (units == 2) {
      cp -= 0x10000;
      line->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      line->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      line->push_back(static_cast<char16_t>(cp));
    }
    begin_ += used;
    if (cp == u'\n') {
      *end = End::feed;
      return true;
    }
  }
}

}  // namespace jsv::errorlog
