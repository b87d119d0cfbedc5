// The error-log reader: buffered reads at a file position of its own, UTF-16LE or UTF-8
// decoded to char16_t line by line.
#include "jsverror_reader.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "jmbstamp.h"
#include "jmbufil.h"
#include "jsverror_trace.h"

namespace jsv::errorlog {

namespace {

bool is_high(char16_t c) { return c >= 0xD800 && c < 0xDC00; }

// Bytes of the longest line a read takes (kLineCharacters units).
constexpr size_t kLineBytes = 2 * kLineCharacters;
// Characters after a read's end within which an error line that begins inside the line is
// whole: its stamp, its source word and the error line's text.
constexpr size_t kStampLook = 24 + kLogSourceMax + 64;
// Bytes the buffer holds at least: a read's characters and those looked at after them.
constexpr size_t kBufferLeast = kLineBytes + 2 * kStampLook + 16;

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

LogReader::LogReader(size_t block)
    : buffer_(std::max<size_t>(block, kBufferLeast)), block_(block < 16 ? 16 : block) {}

LogReader::~LogReader() {
  if (fd_ >= 0) close(fd_);
}

bool LogReader::Open(const std::string& path) {
  if (fd_ >= 0) close(fd_);
  // A FIFO named as the log would hold the open until a writer came, and a device or a
  // directory has no lines: only a regular file is opened (EINVAL for anything else).
  fd_ = open_regular_file(path.c_str());
  if (fd_ < 0) {
    error_ = fd_ == -2 ? EINVAL : errno;
    fd_ = -1;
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
  clock_.reset();
  unsigned char first[2];
  ssize_t got = pread(fd_, first, sizeof first, 0);
  encoding_ = encoding_of(first, got > 0 ? static_cast<size_t>(got) : 0);
  begin_ = end_ = 0;
  next_read_ = 0;
  in_step_ = true;
  line_start_ = true;
  inside_next_ = 0;
  return true;
}

const win::LogClock& LogReader::Clock() {
  if (!clock_) clock_ = win::error_log_clock(fd_);
  return *clock_;
}

time_t LogReader::Instant(const LineTime& time, time_t not_after) {
  struct tm digits {};
  digits.tm_year = time.year;
  digits.tm_mon = time.month - 1;
  digits.tm_mday = time.day;
  digits.tm_hour = time.hour;
  digits.tm_min = time.minute;
  digits.tm_sec = time.second;
  return Clock().clock.Instant(digits, not_after);
}

int64_t LogReader::Size() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

std::string LogReader::BytesAt(int64_t position, size_t n) const {
  std::string bytes(n, '\0');
  size_t got = 0;
  while (fd_ >= 0 && position >= 0 && got < n) {
    ssize_t r = pread(fd_, bytes.data() + got, n - got, position + static_cast<int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  bytes.resize(got);
  return bytes;
}

bool LogReader::Seek(int64_t position, Place place) {
  if (position < 0) return false;
  begin_ = end_ = 0;
  next_read_ = position;
  in_step_ = place == Place::line_start;
  line_start_ = in_step_;
  // A line's start sought inside the file may be a stamp that cut the line in front of it.
  inside_next_ = in_step_ && position > 0 ? -1 : 0;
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
    const size_t want = std::min(block_, buffer_.size() - end_);
    ssize_t got = pread(fd_, buffer_.data() + end_, want, next_read_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error_ = errno;
    if (got <= 0) return false;
    end_ += static_cast<size_t>(got);
    next_read_ += got;
    return true;
  }
}

bool LogReader::ReadLine(std::u16string* line, End* end) {
  if (inside_next_ < 0) {
    // The unit in front of the place: a line feed ends the line before, anything else was cut
    // there (a mark at the file's start is no line's).
    const bool utf16 = encoding_ == Encoding::utf16le;
    const int64_t at = Position();
    const std::string before = BytesAt(at - (utf16 ? 2 : 1), utf16 ? 2 : 1);
    const bool feed = utf16 ? before == std::string("\n\0", 2) : before == "\n";
    inside_next_ = !feed && at > (utf16 ? 2 : 1) ? 1 : 0;
  }
  End ended;
  bool read = encoding_ == Encoding::utf16le ? ReadUtf16(line, &ended) : ReadUtf8(line, &ended);
  if (!read) return false;
  // The rest of a line longer than a read begins no line, and so at no stamp.
  inside_ = line_start_ && inside_next_ == 1;
  line_start_ = ended == End::feed || ended == End::stamp;
  inside_next_ = ended == End::stamp ? 1 : 0;
  last_end_ = ended;
  if (end) *end = ended;
  return true;
}

namespace {

TRC1_RECORD(reader_record, "LogReader");

// The end of a UTF-16 line among the bytes p[0..available), p at a place in step: a line
// feed unit in step within kLineCharacters units, or a CR LF one byte out of step (stray
// bytes in front of it). No text in step forms such a CR LF: it would hold the unassigned
// character U+0A00.
struct LineEnd {
  enum Kind { none, in_step, out_of_step } kind = none;
  size_t end = 0;  // the place after the line feed
};
LineEnd utf16_line_end(const unsigned char* p, size_t available) {
  const size_t limit = std::min(available, kLineBytes + 1);
  for (size_t from = 0; from < limit;) {
    auto* hit = static_cast<const unsigned char*>(memchr(p + from, '\n', limit - from));
    if (!hit) break;
    const size_t k = static_cast<size_t>(hit - p);
    if (k + 1 < available && p[k + 1] == 0) {
      if (k % 2 == 0 && k + 2 <= kLineBytes) return {LineEnd::in_step, k + 2};
      if (k % 2 == 1 && k >= 3 && p[k - 2] == '\r' && p[k - 1] == 0)
        return {LineEnd::out_of_step, k + 2};
    }
    from = k + 1;
  }
  return {};
}

// Where the units of a line that ends out of step begin: after the last 8-bit line feed that
// leaves an even length (a stray line of 8-bit text goes whole), else one byte on.
size_t in_step_start(const unsigned char* p, size_t end) {
  for (size_t r = end - 4; r-- > 0;)
    if (p[r] == '\n' && (end - r - 1) % 2 == 0) return r + 1;
  return 1;
}

// Where a stamp inside the line may begin: after its first character, and after a byte-order
// mark that opens the file's first line.
size_t first_after_mark(const std::u16string& line) {
  return !line.empty() && line[0] == 0xFEFF ? 2 : 1;
}

void append_units(std::u16string* line, const unsigned char* p, size_t n) {
  const size_t old = line->size();
  line->resize(old + n);
  if constexpr (std::endian::native == std::endian::little) {
    // The file's little-endian units, wherever they lie in the buffer.
    memcpy(line->data() + old, p, 2 * n);
  } else {
    for (size_t k = 0; k < n; ++k)
      (*line)[old + k] = static_cast<char16_t>(p[2 * k] | p[2 * k + 1] << 8);
  }
}

}  // namespace

std::u16string LogReader::TextAt(int64_t position, size_t units, bool* whole) const {
  std::u16string text;
  if (encoding_ == Encoding::utf16le) {
    const std::string bytes = BytesAt(position, 2 * units);
    for (size_t k = 0; k + 1 < bytes.size() && (text.empty() || text.back() != u'\n'); k += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) |
                                           static_cast<unsigned char>(bytes[k + 1]) << 8));
  } else {
    const std::string bytes = BytesAt(position, 4 * units);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t k = 0; k < bytes.size() && text.size() < units &&
                       (text.empty() || text.back() != u'\n');) {
      size_t used;
      const char32_t cp = decode_sequence(p + k, bytes.size() - k, &used);
      text.push_back(cp >= 0x10000 ? u'\uFFFD' : static_cast<char16_t>(cp));
      k += used;
    }
  }
  // Whole: through its line feed, or as many characters as were asked for.
  *whole = (!text.empty() && text.back() == u'\n') || text.size() >= units;
  return text;
}

LogReader::CutFound LogReader::FindCut(const std::u16string& line, size_t span, size_t units,
                                       End end, const std::function<int64_t(size_t)>& after) {
  const size_t cut = next_log_cut(line.data(), span, first_after_mark(line));
  if (!(cut < units || (cut == units && end == End::cap))) return {};
  // The error line begun there is a cut's next entry only with its message behind it; a line
  // after it not written whole yet tells nothing, and the line waits for it.
  size_t feed = cut;
  while (line[feed] != u'\n') ++feed;
  bool whole = false;
  const std::u16string next = TextAt(after(feed), kNextLook, &whole);
  if (!whole && !closed_) return {CutFound::wait, cut};
  // A closed log's last line: its text, if any, opens the next log.
  if (next.empty()) return {CutFound::cut, cut};
  return {is_message_of(line.data() + cut, feed + 1 - cut, next.data(), next.size())
              ? CutFound::cut
              : CutFound::none,
          cut};
}

bool LogReader::ReadUtf16(std::u16string* line, End* end) {
  line->clear();
  const int64_t line_at = Position();
  size_t skip = 0;   // stray bytes in front of the line's units
  size_t units = 0;  // the line's units
  for (;;) {
    const unsigned char* p = buffer_.data() + begin_;
    const LineEnd found = utf16_line_end(p, Available());
    if (found.kind == LineEnd::in_step) {
      units = found.end / 2;
      *end = End::feed;
      break;
    }
    if (found.kind == LineEnd::out_of_step) {
      skip = in_step_start(p, found.end);
      if (in_step_)
        ERRORLOG_TRACE(reader_record,
                       "\t\tUTF-16 text out of step: %lld bytes skipped at offset %lld.\n",
                       static_cast<long long>(skip), static_cast<long long>(Position()));
      units = (found.end - skip) / 2;
      *end = End::feed;
      break;
    }
    if (Available() > kLineBytes) {
      // The characters looked at after a read's are in the buffer too, unless the file ends
      // before them: an error line that begins before the read's end runs past it.
      if (Available() < kLineBytes + 2 * kStampLook && Fill()) continue;
      // No line end within the characters a read takes: the line goes in pieces. A pair that
      // would not fit whole waits for the next read.
      units = kLineCharacters;
      if (is_high(static_cast<char16_t>(p[2 * units - 2] | p[2 * units - 1] << 8))) --units;
      *end = End::cap;
      break;
    }
    if (!Fill()) {
      // The end of the file: what is there is a line still being written (half a character
      // at its end is not used yet).
      units = Available() / 2;
      *end = End::file;
      if (units == 0) return false;
      break;
    }
  }
  // The units after the line's are looked at too: a stamp that begins within the line may
  // run past the characters a read takes.
  const size_t visible = (Available() - skip) / 2;
  append_units(line, buffer_.data() + begin_ + skip,
               std::min(visible, units + kStampLook));
  // A stamp right where a read's characters end opens the next entry too, not a line's rest.
  // The units looked at past a line's end are the next line's: its entry ends no cut.
  const size_t span = *end == End::cap ? line->size() : std::min(units, line->size());
  const CutFound found = FindCut(*line, span, units, *end, [&](size_t feed) {
    return line_at + static_cast<int64_t>(skip + 2 * (feed + 1));
  });
  if (found.kind == CutFound::cut) {
    units = found.at;
    *end = End::stamp;
  } else if (found.kind == CutFound::wait) {
    *end = End::file;
  }
  line->resize(units);
  begin_ += skip + 2 * units;
  if (*end == End::feed || *end == End::stamp) in_step_ = true;
  return true;
}

bool LogReader::ReadUtf8(std::u16string* line, End* end) {
  line->clear();
  // Where each unit's bytes begin, from the line's start: a line cut at a stamp inside it ends
  // at the stamp's first byte.
  unit_bytes_.clear();
  size_t bytes = 0;
  const int64_t start = Position();
  bool at_end = false;
  // The line's units once the characters a read takes are full; the units after them are
  // looked at too, since a stamp that begins within the line may run past them.
  constexpr size_t kOpen = static_cast<size_t>(-1);
  size_t units = kOpen;
  for (;;) {
    // A sequence is decoded only when it lies whole in the buffer, or the file ends in it.
    if (Available() < 4 && !at_end) at_end = !Fill();
    if (Available() == 0) {
      *end = End::file;
      if (line->empty()) return false;
      break;
    }
    const size_t most = units == kOpen ? kLineCharacters : kLineCharacters + kStampLook;
    const unsigned char* p = buffer_.data() + begin_;
    // A run of ASCII characters goes over as it is.
    const size_t limit = std::min(Available(), most - line->size());
    size_t run = 0;
    while (run < limit && p[run] < 0x80 && p[run] != '\n') ++run;
    if (run > 0) {
      size_t old = line->size();
      line->resize(old + run);
      for (size_t k = 0; k < run; ++k) {
        (*line)[old + k] = p[k];
        unit_bytes_.push_back(bytes + k);
      }
      begin_ += run;
      bytes += run;
      continue;
    }
    size_t used;
    char32_t cp = decode_sequence(p, Available(), &used);
    const size_t n = cp >= 0x10000 ? 2 : 1;
    if (line->size() + n > most) {
      if (units != kOpen) break;
      units = line->size();
      continue;
    }
    unit_bytes_.push_back(bytes);
    if (n == 2) {
      cp -= 0x10000;
      line->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      line->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      unit_bytes_.push_back(bytes);
    } else {
      line->push_back(static_cast<char16_t>(cp));
    }
    begin_ += used;
    bytes += used;
    if (cp == u'\n') {
      *end = End::feed;
      break;
    }
  }
  if (units == kOpen) {
    units = line->size();
  } else {
    *end = End::cap;
  }
  // A stamp right where a read's characters end opens the next entry too, not a line's rest.
  const CutFound found = FindCut(*line, line->size(), units, *end, [&](size_t feed) {
    return start + static_cast<int64_t>(unit_bytes_[feed] + 1);
  });
  if (found.kind == CutFound::cut) {
    units = found.at;
    *end = End::stamp;
  } else if (found.kind == CutFound::wait) {
    *end = End::file;
  }
  if (units < line->size()) {
    // The next line is read from there; what was read past it is read again.
    begin_ = end_ = 0;
    next_read_ = start + static_cast<int64_t>(unit_bytes_[units]);
    line->resize(units);
  }
  return true;
}

}  // namespace jsv::errorlog
