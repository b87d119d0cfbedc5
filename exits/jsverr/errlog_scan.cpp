// The error-log scan of jsverr.
#include "errlog_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jmbstr.h"
#include "jmbufil.h"
#include "jmbutf8.h"
#include "jmbutil.h"
#include "server_clock.h"

namespace errscan {

namespace {

constexpr char kFallbackStamp[] = "2000-12-31 23:59:00.00";

enum Code { kStart = 1, kError = 4, kMessage = -4, kDump = 5, kLastLine = -9 };

// Bytes of the older log's tail read to tell whether it ends with an error line.
constexpr int64_t kOlderTail = 64 * 1024;
// Entries at the start of a log before its first event: the server's version (over four lines,
// and an empty one on Windows), its time zone, copyright, rights and process id. The server
// writes after them the message of an error line that ended the log before.
constexpr int kHeaderEntries = 5;

// One result line of the reverse reader with what the first pass read from it: the digits of
// its stamp, as the server's clock shows them, and their instant.
struct Found {
  int code = 0;
  int column = 0;
  std::string line;
  time_t time = -1;
  struct tm tm = {};
  int severity = -1;
};

std::string word_at(const std::string& line, int index, size_t* end = nullptr) {
  size_t at = 0;
  for (int i = 0;; ++i) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return "";
    size_t stop = line.find_first_of(" \t", at);
    if (stop == std::string::npos) stop = line.size();
    if (i == index) {
      if (end) *end = stop;
      return line.substr(at, stop - at);
    }
    at = stop;
  }
}

std::string formatted(const struct tm& tm, const char* layout) {
  char text[64];
  return strftime(text, sizeof text, layout, &tm) ? text : "";
}

// The clock of the log's stamps (the zone its header names) and its last change; the host's
// clock when the log cannot be read.
win::LogClock log_clock(const std::string& path) {
  const int fd = open_regular_file(path.c_str());
  if (fd < 0) return {};
  const win::LogClock clock = win::error_log_clock(fd);
  close(fd);
  return clock;
}

// Single quotes become double quotes, so that the quotes around the text stay balanced. The
// text of an 8-bit log is in the locale's code page: converted, a character the page cannot
// read as U+FFFD, never the end of the text. The reader gives a UTF-16 log's text in UTF-8
// already.
std::string message_text(std::string text, bool utf8_already) {
  for (char& c : text)
    if (c == '\'') c = '"';
  if (utf8_already) return text;
  std::vector<char> utf8(text.size() * 3 + 1);
  int n = local_to_utf8(utf8.data(), static_cast<int>(utf8.size()), text.data(),
                        static_cast<int>(text.size()), LCL2_OPT_SUBSTITUTE);
  return n > 0 ? std::string(utf8.data(), static_cast<size_t>(n)) : text;
}

void add_error_entry(f_chain* search, int version, int count) {
  chainAppend(search, version >= 7 ? "Error:" : "Error :", kError, count,
              const_cast<char*>("OS Error :"), 0);
}

// Lines are those whose text opens with the pattern, and never an error's message line: a user
// name or any other text a client can put into a message (RAISERROR ... WITH LOG writes a whole
// message line) never makes an error, a dump or the server's start.
void set_options(const std::string& path) {
  set_read_backwards_options((log_is_utf16(path) ? READ_BACKWARDS_UTF16 : 0) |
                             READ_BACKWARDS_TEXT_START);
}

// Generations of the log looked at, at most (".1" to ".99").
constexpr int kGenerations = 99;

std::string generation(const std::string& log, int g) {
  return g == 0 ? log : log + "." + std::to_string(g);
}

// Whether a line opens an entry of the log: its first words are a date and a time. Any other
// line (one that opens with a tab, an empty one) continues the entry before it.
bool opens_entry(const std::string& opening) {
  int year, month, day, hour, minute, second;
  return sscanf(opening.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute,
                &second) == 6;
}

// Where the first line after the log's header begins (the line after its last entry's
// continuation lines; the file's end when nothing follows); -1 when the log holds no whole
// header.
int64_t header_end(const std::string& path) {
  // Only a regular file, as every other read of the log: a FIFO would hold the open.
  int fd = open_regular_file(path.c_str());
  if (fd < 0) return -1;
  unsigned char head[16 * 1024];
  const ssize_t got = pread(fd, head, sizeof head, 0);
  close(fd);
  const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
  const bool mark = n >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) ||
                               (head[0] == 0xFE && head[1] == 0xFF));
  // The encoding as log_is_utf16 tells it, from the bytes already read.
  const bool utf16 = n >= 2 && (mark || head[1] == 0);
  const bool big_endian = mark && head[0] == 0xFE;
  const size_t step = utf16 ? 2 : 1;
  auto unit = [&](size_t i) -> unsigned {
    if (!utf16) return head[i];
    return big_endian ? head[i] << 8 | head[i + 1] : head[i] | head[i + 1] << 8;
  };
  const size_t first = mark ? 2 : 0;
  int entries = 0;
  size_t i = first;
  while (i + step <= n) {
    const size_t at = i;
    std::string opening;  // the line's first characters, those beyond ASCII as '?'
    bool feed = false;
    for (; i + step <= n && !feed; i += step) {
      const unsigned c = unit(i);
      feed = c == '\n';
      if (!feed && opening.size() < 64) opening.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    // The file's first line opens the first entry, whatever it holds.
    const bool entry = at == first || opens_entry(opening);
    if (entry && entries == kHeaderEntries) return static_cast<int64_t>(at);
    // A line still being written (or beyond what was read): only a next entry's date and time
    // tell the header whole.
    if (!feed) return -1;
    if (entry) ++entries;
  }
  return entries == kHeaderEntries && n < sizeof head ? static_cast<int64_t>(i) : -1;
}

int64_t opening_message(const std::string& log, int g, int version);

// Whether generation g (1 and up) of the log ends with an error line, as the scan tells error
// lines from messages: the newest error line of its tail is its last line.
bool ends_with_error_line(const std::string& log, int g, int version) {
  const std::string path = generation(log, g);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  // Where the tail reaches its first line after the header, that line is the message of an
  // error line that ended the generation before it, if one did (the server started the two logs
  // one right after the other).
  const int64_t opening = header_end(path);
  const int64_t message_at =
      opening >= 0 && st.st_size - opening <= kOlderTail ? opening_message(log, g, version) : -1;
  f_chain search{}, result{};
  add_error_entry(&search, version, 1);
  chainAppend(&search, "%LAST_LINE", kLastLine, 1, nullptr, 0);
  set_options(path);
  read_backwards(path.c_str(), kOlderTail, &search, &result, message_at);
  chainFreeAll(&search);
  const f_chain* error = nullptr;
  const f_chain* last = nullptr;
  for (const f_chain* n = result.next; n; n = n->next) {
    if (n->code == kError) error = n;
    if (n->code == kLastLine) last = n;
  }
  const bool ends = error && last && error->offset == last->offset;
  chainFreeAll(&result);
  return ends;
}

// Where the message of the error line that ended generation g+1 begins in generation g (0: the
// log itself): its first line after the header. -1 when that generation does not end with an
// error line.
int64_t opening_message(const std::string& log, int g, int version) {
  if (g >= kGenerations || !ends_with_error_line(log, g + 1, version)) return -1;
  return header_end(generation(log, g));
}

std::vector<Found> read_log(const ScanInput& input) {
  const int64_t message_at = opening_message(input.path, 0, input.version);
  f_chain search{}, result{};
  chainAppend(&search, "Logging SQL Server messages in file", kStart, 1, nullptr, 0);
  add_error_entry(&search, input.version, 9999);
  chainAppend(&search, "%PREV_LINE", kMessage, 9999, nullptr, 0);
  chainAppend(&search, "create symptom dump", kDump, 9999, nullptr, 0);
  set_options(input.path);
  read_backwards(input.path.c_str(), input.max_read, &search, &result, message_at);
  chainFreeAll(&search);
  std::vector<Found> found;
  for (f_chain* n = result.next; n; n = n->next) {
    Found f;
    f.code = n->code;
    f.column = n->column;
    f.line = n->line ? n->line : "";
    found.push_back(std::move(f));
  }
  chainFreeAll(&result);
  return found;
}

struct Summary {
  int total = 0;
  int below_minimum = 0;
  unsigned after_stamp = 0;
  int max_after_stamp = 0;
  std::string newest_after_stamp;
  time_t newest_after = 0;
  unsigned max_severity = 0;
  std::string max_stamp = "0000000000000003";
  std::string start_text;
  long long log_size = -1;
};

}  // namespace

bool log_is_utf16(const std::string& path) {
  // Only a regular file: a FIFO named as the log would hold the open until a writer comes.
  int fd = open_regular_file(path.c_str());
  if (fd < 0) return false;
  unsigned char head[2] = {1, 1};
  ssize_t n = pread(fd, head, 2, 0);
  close(fd);
  if (n < 2) return false;
  bool mark = (head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF);
  return mark || head[1] == 0;
}

ErrorFields read_error_line(const std::string& line) {
  ErrorFields f;
  int s0 = -1, s1 = -1, e0 = -1, e1 = -1;
  unsigned state = 0;
  // Positions instead of fixed fields: a word of any length is read whole and cut after.
  int n = sscanf(line.c_str(), "%*s %*s %n%*s%n Error : %n%*[^,]%n, Severity : %*u, State : %u",
                 &s0, &s1, &e0, &e1, &state);
  if (s1 > s0 && s0 >= 0) {
    f.source = line.substr(static_cast<size_t>(s0),
                           std::min<size_t>(static_cast<size_t>(s1 - s0), kSourceMax));
    ++f.read;
  }
  if (e1 > e0 && e0 >= 0) {
    f.error_id = line.substr(static_cast<size_t>(e0),
                             std::min<size_t>(static_cast<size_t>(e1 - e0), kErrorIdMax));
    ++f.read;
  }
  if (n == 1) {
    f.state = state;
    ++f.read;
  }
  return f;
}

int severity_of(const std::string& line, size_t column) {
  size_t at = line.find("Severity", std::min(column, line.size()));
  if (at == std::string::npos) return -1;
  at += 8;
  while (at < line.size() && line[at] == ' ') ++at;
  if (at >= line.size() || line[at] != ':') return -1;
  ++at;
  while (at < line.size() && line[at] == ' ') ++at;
  if (at >= line.size() || line[at] < '0' || line[at] > '9') return -1;
  long value = strtol(line.c_str() + at, nullptr, 10);
  return value >= 1 && value <= 0x7fffffff ? static_cast<int>(value) : -1;
}

bool line_digits(const std::string& line, struct tm* tm) {
  // Only the line's start can hold its time.
  std::string text = line.substr(0, 48);
  for (size_t i = 3; i + 2 < text.size(); ++i) {
    auto digit = [&text](size_t k) { return text[k] >= '0' && text[k] <= '9'; };
    if (text[i] == '.' && text[i - 3] == ':' && digit(i - 2) && digit(i - 1) && digit(i + 1) &&
        digit(i + 2)) {
      text.erase(i, 3);
      break;
    }
  }
  return str2tm(text.c_str(), tm);
}

std::string process_digits(const std::string& message_line) {
  std::string word = word_at(message_line, 2);
  return word.size() > 4 ? word.substr(4) : "";
}

std::string agent_time(const struct tm& tm) {
  int century = (tm.tm_year + 1900) / 100 - 19;
  return std::to_string(century) + formatted(tm, "%y%m%d%H%M%S") + "000";
}

std::string interval_stamp(const char* word) {
  if (!word) {
    write_log('w', "eer0010", "No timestamp given; using '%s'.\n", kFallbackStamp);
    return kFallbackStamp;
  }
  if (strlen(word) != 16) {
    write_log('w', "eer0008", "Invalid timestamp format '%s'; using '%s'\n", word, kFallbackStamp);
    return kFallbackStamp;
  }
  char text[32];
  snprintf(text, sizeof text, "%4.4s-%2.2s-%2.2s %2.2s:%2.2s:%2.2s.00", word, word + 4, word + 6,
           word + 8, word + 10, word + 12);
  if (debug_on(0)) write_log('i', "eer0012", "Using timestamp '%s'\n", text);
  return text;
}

int scan_error_log(const ScanInput& input, FILE* out) {
  std::vector<Found> found = read_log(input);
  // A log that holds none of them (only its ready line, or its start cut off by the read size)
  // still gets the summary row: the readers of its figures have their row, with no error.
  if (found.empty())
    write_log('e', "eer0205", "Could not find any of the required strings in the error log\n");
  const time_t now = input.now ? input.now : time(nullptr);
  // Stamps are the server's clock, read in the zone the log's header names: ages, windows and
  // the count since the previous sample are taken between instants.
  const win::LogClock log = log_clock(input.path);
  const time_t midnight = log.clock.Midnight(now);
  // The previous sample's stamp is the collector's, its host's local time: of an hour the
  // host's clock shows twice, the later instant that is not after now.
  struct tm previous {};
  const time_t interval = str2tm(input.stamp.c_str(), &previous)
                              ? win::ServerClock::Host().Instant(previous, now)
                              : -1;
  Summary sum;
  sum.newest_after_stamp = input.stamp;
  time_t start = -1;
  struct tm start_digits {};

  // First pass, newest line first: times and severities of every line, the summary figures.
  // The server writes its lines in order: of digits its clock shows twice (the hour repeated
  // when it falls back), the later instant that is not after the newer line's; the newest not
  // after the log's last change.
  time_t newer = log.last_change + win::kClockSkew;
  for (Found& f : found) {
    if (line_digits(f.line, &f.tm)) {
      f.time = log.clock.Instant(f.tm, newer);
      newer = std::min(newer, f.time);
    }
    if (f.code == kStart) {
      start = f.time;
      start_digits = f.tm;
    } else if (f.code == kError) {
      f.severity = severity_of(f.line, static_cast<size_t>(f.column));
      if (f.severity < 1) {
        write_log('w', "sve0102", "no (or zero) severity in line=%s\n", f.line.c_str());
        f.severity = -1;
      }
      if (f.time != -1 && f.time > interval) {
        ++sum.after_stamp;
        if (f.severity > sum.max_after_stamp) sum.max_after_stamp = f.severity;
        if (f.time > sum.newest_after) {
          sum.newest_after = f.time;
          sum.newest_after_stamp = formatted(f.tm, "%Y-%m-%d %H:%M:%S.00");
        }
        if (verbose_switch)
          write_log('t', "sve0120", "Msg ('%s') is within current interval (after '%s').\n",
                    f.line.c_str(), input.stamp.c_str());
      }
      if (f.severity < input.min_severity) {
        ++sum.below_minimum;
        if (verbose_switch)
          write_log('t', "sve0110", "Error msg below minimum severity level (%u): '%s'\n",
                    static_cast<unsigned>(input.min_severity), f.line.c_str());
      }
      if (verbose_switch)
        write_log('t', "sve0111", "Comparing sev %u with max sev so far %u\n",
                  static_cast<unsigned>(f.severity), sum.max_severity);
      if (f.severity > 0 && static_cast<unsigned>(f.severity) > sum.max_severity) {
        sum.max_severity = static_cast<unsigned>(f.severity);
        sum.max_stamp = agent_time(f.tm);
        if (verbose_switch)
          write_log('t', "sve0112", "New max severity msg: Sev %u  Timestamp '%s'  '%s'\n",
                    sum.max_severity, sum.max_stamp.c_str(), f.line.c_str());
      }
      ++sum.total;
    } else if (f.code == kDump) {
      ++sum.total;
    }
  }
  if (verbose_switch) write_log('t', "sve0100", "Total errors found: '%d'\n", sum.total);
  if (start == -1) {
    write_log('w', "eer0220", "Unable to get server start time. Using midnight\n");
    start = midnight;
    start_digits = log.clock.Digits(midnight);
  }
  sum.start_text = formatted(start_digits, "%Y/%m/%d %H:%M:%S");
  time_t window_start = input.window == -24 ? midnight
                        : input.window == 0 ? start
                                            : now - static_cast<time_t>(input.window) * 3600;
  sum.log_size = file_size(input.path.c_str());

  // Second pass: the rows of the window, newest first.
  const bool utf16 = log_is_utf16(input.path);
  int rows = 0;
  int first_age = 0;
  for (size_t i = 0; i < found.size() && rows < kMaxRows; ++i) {
    const Found& f = found[i];
    if (f.time == -1 || f.time < window_start) continue;
    std::string source, error_id, message, message_line;
    long long state = 0;
    int severity = 0;
    if (f.code == kError) {
      if (f.severity < input.min_severity) continue;
      ErrorFields e = read_error_line(f.line);
      if (e.read < 3) write_log('w', "sve0104", "Missing field in %s\n", f.line.c_str());
      source = e.source;
      error_id = e.error_id;
      state = e.state;
      severity = f.severity;
      const Found* next = i + 1 < found.size() ? &found[i + 1] : nullptr;
      if (!next || next->code != kMessage) {
        write_log('e', "qer0225", "errlog sequence error:\n");
        write_log('e', "qer0226", "line1=%s\n", f.line.c_str());
        write_log('e', "qer0227", "line2=%s\n", next ? next->line.c_str() : "<NONEXISTANT>");
      } else {
        message_line = next->line;
        size_t column = static_cast<size_t>(f.column);
        message = column < message_line.size() ? message_line.substr(column) : "";
      }
    } else if (f.code == kDump) {
      size_t end = 0;
      source = word_at(f.line, 2, &end);
      if (source.empty()) {
        source = "Unknown";
      } else {
        source = source.substr(0, kSourceMax);
        size_t rest = f.line.find_first_not_of(" \t", end);
        message = rest == std::string::npos ? "" : f.line.substr(rest);
      }
      severity = input.min_severity;
      error_id = "DUMP";
      message_line = f.line;
    } else {
      continue;
    }
    message = message_text(message, utf16);
    std::string stamp = agent_time(f.tm);
    char checked[50];
    if (tcpin(stamp.c_str(), static_cast<int>(stamp.size()), checked) != 0) {
      write_log('t', "sve0230", "Message time is not in valid format %s \n", stamp.c_str());
      continue;
    }
    // A stamp far from now (a damaged or hand-made line) gives an age beyond an int: held at
    // its bounds rather than converted out of range.
    double minutes = (difftime(now, f.time) + 0.5) / 60;
    int age = minutes >= INT_MAX ? INT_MAX
              : minutes <= INT_MIN ? INT_MIN
                                   : static_cast<int>(minutes);
    if (rows == 0) first_age = age;
    // Fields are split at blanks: an empty one is written as the summary row writes it, ' ',
    // so that the age after it keeps its place.
    std::string digits = process_digits(message_line);
    if (digits.empty()) digits = "' '";
    fprintf(out,
            "-> %s %d %s %d %d %lld %s '%s' '%s' %lld %d %d %d %u \"%s\" %d %u '%s' %s %d\n",
            stamp.c_str(), age, error_id.c_str(), severity, severity, state, source.c_str(),
            message.c_str(), sum.start_text.c_str(), sum.log_size, sum.total, rows,
            sum.below_minimum, sum.after_stamp, sum.newest_after_stamp.c_str(),
            sum.max_after_stamp, sum.max_severity, sum.max_stamp.c_str(),
            digits.c_str(), first_age);
    ++rows;
  }
  if (rows == 0) {
    fprintf(out,
            "-> %s 0  \" \"  0  0  0  jsverr ' ' '%s' %lld %d  0 %d %u \"%s\" %d %u '%s' ' '\n",
            "0000000000000001", sum.start_text.c_str(), sum.log_size, sum.total,
            sum.below_minimum, sum.after_stamp, sum.newest_after_stamp.c_str(),
            sum.max_after_stamp, sum.max_severity, sum.max_stamp.c_str());
  }
  return rows;
}

}  // namespace errscan
