// The error log read line by line as char16_t text: the encoding taken from the file's first
// bytes, each read at most 2047 characters through its line feed, positions in file bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jsverror_text.h"
#include "server_clock.h"

namespace jsv::errorlog {

// UTF-16 little-endian (FF FE, or a zero second byte) or UTF-8 (anything else). A byte-order
// mark stays part of the first line.
enum class Encoding { utf8, utf16le };
Encoding encoding_of(const unsigned char* first, size_t length);

// Which file a name stood for: device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
  bool operator==(const FileIdentity& o) const {
    return known == o.known && device == o.device && inode == o.inode;
  }
};
// The identity of the file now under the path; unknown when there is none.
FileIdentity identity_of(const std::string& path);

// Characters one read takes at most: a longer line is read in pieces.
inline constexpr size_t kLineCharacters = 2047;

class LogReader {
 public:
  // block: bytes read from the file at a time. The time-window scan reads 2048-byte chunks
  // and asks for no more; the live parser reads large blocks.
  explicit LogReader(size_t block = 64 * 1024);
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // Opens the file for reading and takes its encoding and identity: false with error() set
  // (also for a path that names no regular file, which is not opened).
  bool Open(const std::string& path);
  int error() const { return error_; }
  Encoding encoding() const { return encoding_; }
  const FileIdentity& identity() const { return identity_; }
  // The file's size now (it may grow while it is read).
  int64_t Size() const;
  // The clock of the log's stamps (the zone its header names, server_clock.h) and its last
  // change, read from the file when first asked for.
  const win::LogClock& Clock();
  // The instant of a line's time on the log's clock. Of digits the clock shows twice (the hour
  // repeated when it falls back), the later instant not after `not_after`; the server writes
  // its lines in order, so a line read newest first is not after the newer line's instant, and
  // by default none after the log's last change.
  time_t Instant(const LineTime& time, time_t not_after);
  time_t Instant(const LineTime& time) { return Instant(time, Newest()); }
  // The latest instant a line of the log may have: its last change, allowing the skew of a
  // volume another host serves.
  time_t Newest() { return Clock().last_change + win::kClockSkew; }
  // Up to n bytes at the position, apart from the lines read (fewer at the file's end).
  std::string BytesAt(int64_t position, size_t n) const;

  // Goes to the byte position; false for a negative position. A place inside a line (a
  // chunk's start) takes the first UTF-16 line end of either step as its own without a trace.
  enum class Place { line_start, anywhere };
  bool Seek(int64_t position, Place place = Place::line_start);
  int64_t Position() const { return next_read_ - static_cast<int64_t>(end_ - begin_); }
  // Whether the next read begins a line: after a line feed, or at a position sought as a line's
  // start. The piece after a read that ended without its line feed is the rest of that line,
  // whatever its words: never a line of its own. PlaceNow() gives it to a Seek back to here.
  bool AtLineStart() const { return line_start_; }
  Place PlaceNow() const { return line_start_ ? Place::line_start : Place::anywhere; }

  // How a line read ended: at its line feed, at the characters a read takes, at the end of
  // the file without a line feed (a line still being written, or a log's last line), or in
  // front of a stamp of the log's line shape inside it (jmbstamp.h): the server could not
  // finish the line (its volume full) and wrote its next one right behind the part it wrote.
  enum class End { feed, cap, file, stamp };
  // Reads the next line into *line (its line feed included): false when nothing is left or
  // the read failed. In UTF-16 a line feed counts in step with the place the line begins;
  // stray bytes (a line written in 8 bits, a torn write) put the lines after them one byte
  // out of step, and a CR LF out of step then ends the line: the step changes there, the
  // stray bytes in front of the line's units are skipped (traced) and the line is given from
  // the first byte in step. A stamp of the line shape after a line's first character ends the
  // line in front of it (End::stamp), and the next line begins there.
  bool ReadLine(std::u16string* line, End* end = nullptr);
  // Of the line read last: how it ended, and whether it began at a stamp inside a line (the
  // part in front of it was cut), also when read from a place sought there.
  End LastEnd() const { return last_end_; }
  bool Inside() const { return inside_; }
  // The file gets no more lines (a log the server rolled over): an error line inside its last
  // line with no line after it has its text at the next log's start, as an error line that
  // ends a log has, rather than a line still being written.
  void SetClosed(bool closed) { closed_ = closed; }

 private:
  // Reads more bytes behind those not used yet: false at the end of the file or on failure.
  bool Fill();
  size_t Available() const { return end_ - begin_; }
  bool ReadUtf16(std::u16string* line, End* end);
  bool ReadUtf8(std::u16string* line, End* end);
  // Characters of a line's beginning looked at to tell whether it is an error's message.
  static constexpr size_t kNextLook = 256;
  // Up to `units` characters at the byte position, through the first line feed; *whole when
  // they end at it or are as many as asked for (else the file ends before them).
  std::u16string TextAt(int64_t position, size_t units, bool* whole) const;
  // Where the characters read for a line (span of them; its units, through its line feed or to
  // a read's limit) are cut in front of an error line that begins inside them: a cut only when
  // the line after that error line is its message; wait when that line is not written whole
  // yet (in a closed file: a cut when none is there). after(k): the file position behind the
  // line feed at character k.
  struct CutFound {
    enum Kind { none, cut, wait } kind = none;
    size_t at = 0;
  };
  CutFound FindCut(const std::u16string& line, size_t span, size_t units, End end,
                   const std::function<int64_t(size_t)>& after);

  int fd_ = -1;
  int error_ = 0;
  std::optional<win::LogClock> clock_;
  Encoding encoding_ = Encoding::utf8;
  FileIdentity identity_;
  std::vector<unsigned char> buffer_;  // holds a whole line of the longest a read takes
  size_t block_;                       // bytes read at a time
  size_t begin_ = 0;  // first byte not used yet
  size_t end_ = 0;    // end of the bytes read
  int64_t next_read_ = 0;  // file position of buffer_[end_]
  bool in_step_ = true;    // the position is a line's start, not a place inside one
  bool line_start_ = true;  // the next read begins a line (AtLineStart)
  // The next read begins at a stamp inside a line; unknown (-1) after a seek, until the unit in
  // front of the place is looked at.
  int inside_next_ = 0;
  bool inside_ = false;
  bool closed_ = false;
  End last_end_ = End::feed;
  std::vector<size_t> unit_bytes_;  // UTF-8: where each unit of the line read begins
};

}  // namespace jsv::errorlog
