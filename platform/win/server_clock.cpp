// The clock of SQL Server's times: digits and instants in a fixed offset or the host's zone
// rules, and the zone an error log's header names.
#include "server_clock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "jutfile.h"

namespace win {

namespace {

// The header is the log's first lines: its zone is looked for in the first stamped lines of
// the file's first bytes. The newest stamp is looked for in its last bytes.
constexpr size_t kHeaderBytes = 16384;
constexpr int kHeaderStampedLines = 8;
constexpr size_t kTailBytes = 16384;

// Offsets a zone has had are looked for this far on either side of a stamp: further than any
// offset from UTC, so that a change whose hour the stamp's digits fall into is met.
constexpr time_t kProbe = 26 * 3600;

long offset_at(time_t t) {
  struct tm local {};
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}

// The digits read as a time of UTC.
time_t as_utc(const struct tm& digits) {
  struct tm copy = digits;
  copy.tm_isdst = 0;
  return timegm(&copy);
}

// The instants the host's zone shows as the digits, earliest first: none in an hour it skips,
// two in an hour it repeats.
std::vector<time_t> host_instants(time_t utc_digits) {
  std::vector<time_t> found;
  for (time_t probe : {utc_digits - kProbe, utc_digits, utc_digits + kProbe}) {
    const long offset = offset_at(probe);
    const time_t t = utc_digits - offset;
    if (offset_at(t) == offset && std::find(found.begin(), found.end(), t) == found.end())
      found.push_back(t);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// How the log's text is written: UTF-16 (by its byte-order mark, or a zero second byte) in
// either order, else 8 bits; and where its text begins.
struct Encoding {
  bool utf16 = false;
  bool big_endian = false;
  int64_t start = 0;
};

Encoding encoding_of(int fd) {
  unsigned char head[3] = {1, 1, 1};
  const ssize_t n = jut::read_at(fd, reinterpret_cast<char*>(head), sizeof head, 0);
  Encoding e;
  if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    e.utf16 = true;
    e.start = 2;
  } else if (n >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
    e.utf16 = e.big_endian = true;
    e.start = 2;
  } else if (n == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    e.start = 3;
  } else {
    e.utf16 = n >= 2 && head[1] == 0;
  }
  return e;
}

// The lines of the bytes at the position, as ASCII: a character beyond it reads as '?', which
// no stamp or header line holds.
std::vector<std::string> lines_at(int fd, const Encoding& e, int64_t position, size_t size) {
  std::string bytes(size, '\0');
  bytes.resize(
      static_cast<size_t>(std::max<ssize_t>(0, jut::read_at(fd, bytes.data(), size, position))));
  std::string text;
  if (!e.utf16) {
    text = bytes;
  } else {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const unsigned char a = static_cast<unsigned char>(bytes[i]);
      const unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
      const unsigned unit = e.big_endian ? (a << 8 | b) : (b << 8 | a);
      text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
  }
  std::vector<std::string> lines;
  for (size_t from = 0; from <= text.size();) {
    size_t end = std::min(text.find('\n', from), text.size());
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

}  // namespace

std::optional<long> utc_adjustment_of(std::string_view line) {
  static constexpr std::string_view kLabel = "UTC adjustment:";
  size_t at = line.find(kLabel);
  if (at == std::string_view::npos) return std::nullopt;
  at += kLabel.size();
  while (at < line.size() && line[at] == ' ') ++at;
  int sign = 1;
  if (at < line.size() && (line[at] == '-' || line[at] == '+')) sign = line[at++] == '-' ? -1 : 1;
  auto digits = [&line](size_t from, size_t* end) {
    long value = 0;
    size_t i = from;
    for (; i < line.size() && i < from + 2 && line[i] >= '0' && line[i] <= '9'; ++i)
      value = value * 10 + (line[i] - '0');
    *end = i;
    return i == from ? -1L : value;
  };
  size_t end = 0;
  long hours = digits(at, &end);
  if (hours < 0 || hours > 14 || end >= line.size() || line[end] != ':') return std::nullopt;
  size_t minutes_end = 0;
  long minutes = digits(end + 1, &minutes_end);
  if (minutes < 0 || minutes > 59 || minutes_end != end + 3) return std::nullopt;
  return sign * (hours * 3600 + minutes * 60);
}

bool stamp_digits(std::string_view text, struct tm* digits) {
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() < kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = text[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
  }
  auto number = [&text](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  struct tm t {};
  t.tm_year = number(0, 4) - 1900;
  t.tm_mon = number(5, 2) - 1;
  t.tm_mday = number(8, 2);
  t.tm_hour = number(11, 2);
  t.tm_min = number(14, 2);
  t.tm_sec = number(17, 2);
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 ||
      t.tm_min > 59 || t.tm_sec > 60)
    return false;
  *digits = t;
  return true;
}

ServerClock ServerClock::Host() { return ServerClock(true, 0); }

ServerClock ServerClock::Fixed(long offset) { return ServerClock(false, offset); }

ServerClock ServerClock::OfServerAt(long offset, time_t at) {
  return offset_at(at) == offset ? Host() : Fixed(offset);
}

time_t ServerClock::Instant(const struct tm& digits, time_t not_after) const {
  const time_t utc_digits = as_utc(digits);
  if (!host_) return utc_digits - offset_;
  const std::vector<time_t> found = host_instants(utc_digits);
  if (found.empty()) return utc_digits - offset_at(utc_digits - kProbe);
  for (auto t = found.rbegin(); t != found.rend(); ++t)
    if (*t <= not_after) return *t;
  return found.front();
}

struct tm ServerClock::Digits(time_t instant) const {
  struct tm digits {};
  if (host_) {
    localtime_r(&instant, &digits);
  } else {
    const time_t shifted = instant + offset_;
    gmtime_r(&shifted, &digits);
  }
  return digits;
}

time_t ServerClock::Midnight(time_t instant) const {
  struct tm day = Digits(instant);
  day.tm_hour = day.tm_min = day.tm_sec = 0;
  return Instant(day, instant);
}

LogClock error_log_clock(int fd) {
  LogClock found;
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return found;
  found.last_change = st.st_mtime;
  const Encoding e = encoding_of(fd);
  int64_t text_bytes = std::max<int64_t>(0, st.st_size - e.start);
  if (e.utf16) text_bytes &= ~int64_t{1};
  std::optional<long> adjustment;
  struct tm opened {};
  int stamped = 0;
  for (const std::string& line :
       lines_at(fd, e, e.start, static_cast<size_t>(std::min<int64_t>(kHeaderBytes, text_bytes)))) {
    struct tm digits {};
    if (!stamp_digits(line, &digits)) continue;
    if (stamped++ == 0) opened = digits;
    if ((adjustment = utc_adjustment_of(line)) || stamped == kHeaderStampedLines) break;
  }
  if (!adjustment) return found;
  const ServerClock fixed = ServerClock::Fixed(*adjustment);
  if (offset_at(fixed.Instant(opened, 0)) != *adjustment) {
    found.clock = fixed;
    return found;
  }
  // The host's zone had the header's offset when the log began. Where the two read the newest
  // stamp apart, the one that puts it nearer the log's last change is the server's.
  const int64_t tail = std::min<int64_t>(kTailBytes, text_bytes);
  const std::vector<std::string> last =
      lines_at(fd, e, e.start + text_bytes - tail, static_cast<size_t>(tail));
  for (auto line = last.rbegin(); line != last.rend(); ++line) {
    struct tm digits {};
    if (!stamp_digits(*line, &digits)) continue;
    const time_t by_host = found.clock.Instant(digits, found.last_change + kClockSkew);
    const time_t by_header = fixed.Instant(digits, 0);
    auto distance = [&found](time_t t) {
      return t > found.last_change ? t - found.last_change : found.last_change - t;
    };
    if (distance(by_header) < distance(by_host)) found.clock = fixed;
    break;
  }
  return found;
}

}  // namespace win
