// The reverse line reader: blocks loaded from the end of a file towards its start, lines cut
// by a block boundary joined again, and read_backwards, which matches the search entries
// against each line and acts on the action entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "jmbsvc.h"
#include "jmbufil.h"
#include "jmbutf8.h"
#include "jmbutil.h"

namespace {

std::atomic<unsigned long> rb_options{0};

// Converter options for UTF-16 blocks: a bad unit becomes U+FFFD instead of ending the block.
constexpr int kUtf16Options = LCL2_OPT_SUBSTITUTE;

ssize_t pread_full(int fd, void* buf, size_t n, int64_t pos) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(pos + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return got > 0 ? static_cast<ssize_t>(got) : -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

void swap_pairs(unsigned char* p, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
}

int64_t data_end(const ReadBack* rb) { return rb->data_start + rb->file_size; }

// Loads the block before the one loaded last (read_back_previous_buffer). 1 loaded, 0 not.
int load_previous_block(ReadBack* rb) {
  int64_t want = rb->utf16 ? rb->block_size / 2 : rb->block_size;
  int64_t n = std::min(want, rb->toread);
  if (n <= 0) {
    if (debug_on(1)) {
      write_log('t', "urb0052", "read_back_previous_buffer, cursp=%d, toread=%d.\n",
                static_cast<int>(rb->block_begin), static_cast<int>(rb->toread));
    }
    return 0;
  }
  int64_t start = rb->block_begin - n;
  std::memset(rb->buffer, 0, sizeof rb->buffer);
  rb->lines.clear();
  rb->current = 0;
  int64_t base = start;  // file position of the first byte of text in the buffer
  int len = 0;
  int read_bytes = 0;
  if (!rb->utf16) {
    ssize_t got = pread_full(rb->fd, rb->buffer, static_cast<size_t>(n), start);
    if (got != n) {
      write_log('e', "urb0055", "read_back_previous_buffer read error: %d.\n", got < 0 ? errno : 0);
      return 0;
    }
    len = read_bytes = static_cast<int>(got);
  } else {
    auto* unicode = static_cast<unsigned char*>(
        mem_alloc(static_cast<size_t>(n) + 2, __FILE__, __LINE__, "ii_unicode"));
    if (unicode == nullptr) {
      write_log('e', "urb0056", "read_back_previous_buffer unicode_buffer memory allocation error\n");
      return 0;
    }
    ssize_t got = pread_full(rb->fd, unicode, static_cast<size_t>(n), start);
    if (got != n) {
      write_log('e', "urb0055", "read_back_previous_buffer read error: %d.\n", got < 0 ? errno : 0);
      mem_free(unicode, __FILE__, __LINE__, "ii_unicode");
      return 0;
    }
    read_bytes = static_cast<int>(got);
    // The converter reads the machine's order; a file written high byte first is turned.
    if (rb->big_endian) swap_pairs(unicode, static_cast<size_t>(n));
    size_t in_len = static_cast<size_t>(n);
    if (rb->has_surrogate) {
      unicode[in_len++] = rb->surrogate[0];
      unicode[in_len++] = rb->surrogate[1];
      rb->has_surrogate = false;
    }
    // The second half of a pair opens this block while its first half ends the block before:
    // keep it and put it after that block's last unit.
    size_t skip = 0;
    unsigned first = unicode[0] | unicode[1] << 8;
    if (rb->toread - n > 0 && in_len >= 2 && first >= 0xDC00 && first < 0xE000) {
      rb->surrogate[0] = unicode[0];
      rb->surrogate[1] = unicode[1];
      rb->has_surrogate = true;
      skip = 2;
      base += 2;
    }
    if (in_len > skip) {
      len = utf16_to_utf8(rb->buffer, RB_BLOCK_SIZE, reinterpret_cast<char*>(unicode) + skip,
                          static_cast<int>(in_len - skip), kUtf16Options);
    }
    mem_free(unicode, __FILE__, __LINE__, "ii_unicode");
    if (len == 0 && in_len > skip) {
      write_log('e', "urb0055", "read_back_previous_buffer read error: %d.\n", 0);
      return 0;
    }
  }
  rb->toread -= n;
  rb->block_begin = start;
  if (debug_on(1)) {
    write_log('t', "urb0053",
              "read_back_previous_buffer read=%d, converted=%d, blocksize=%d, cursp=%lld, "
              "toread=%lld.\n",
              read_bytes, len, rb->block_size, static_cast<long long>(start),
              static_cast<long long>(rb->toread));
  }

  bool own_break = std::memchr(rb->buffer, '\n', static_cast<size_t>(len)) != nullptr;
  if (!own_break && rb->toread > 0) {
    write_log('e', "urb0060", "read_back_previous_buffer Errorlog record longer than buffer\n");
    return 0;
  }
  // The line cut by the boundary with the later block: its first piece ends this block's
  // data, its second piece was carried from that block.
  int64_t carried_next = -1;
  if (rb->carry_len > 0) {
    std::memcpy(rb->buffer + len, rb->carry, static_cast<size_t>(rb->carry_len));
    carried_next = rb->carry_next;
  }
  int total = len + rb->carry_len;
  rb->carry_len = 0;
  rb->carry_next = -1;

  // Split into lines, keeping each line's byte position in the file. In a UTF-16 file a
  // character takes two bytes per unit: one unit, or two for a four-byte UTF-8 sequence.
  auto unit_bytes = [rb](unsigned char c) -> int64_t {
    if (!rb->utf16) return 1;
    if ((c & 0xC0) == 0x80) return 0;
    return c >= 0xF0 ? 4 : 2;
  };
  int64_t pos = base;
  int start_index = 0;
  int64_t start_pos = base;
  int first_break = -1;
  for (int i = 0; i < total; ++i) {
    unsigned char c = static_cast<unsigned char>(rb->buffer[i]);
    pos += unit_bytes(c);
    if (c != '\n') continue;
    int end = i;
    if (end > start_index && rb->buffer[end - 1] == '\r') --end;
    if (first_break < 0) first_break = i;
    rb->lines.push_back({start_index, end - start_index, start_pos, pos});
    start_index = i + 1;
    start_pos = pos;
  }
  if (start_index < total) {
    rb->lines.push_back({start_index, total - start_index, start_pos, pos});
  }
  if (carried_next >= 0 && !rb->lines.empty()) rb->lines.back().next_offset = carried_next;

  // More to read: the first line may begin in the earlier block; carry it there.
  if (rb->toread > 0 && first_break >= 0 && !rb->lines.empty()) {
    rb->carry_len = std::min(first_break + 1, RB_CARRY_MAX);
    std::memcpy(rb->carry, rb->buffer, static_cast<size_t>(rb->carry_len));
    rb->carry_next = rb->lines.front().next_offset;
    rb->lines.erase(rb->lines.begin());
  }
  for (const auto& line : rb->lines) {
    rb->buffer[line.start + line.length] = '\0';
  }
  rb->buffer[total] = '\0';
  rb->current = static_cast<int>(rb->lines.size());
  if (debug_on(1)) {
    write_log('t', "urb0075", "read_back_previous_buffer lines=%d.\n",
              static_cast<int>(rb->lines.size()));
  }
  if (debug_on(4)) dump_text(rb->buffer, total);
  return 1;
}

// Reads the line at a file position, bounded by the look-ahead size. False past the end.
bool read_line_at(const ReadBack* rb, int64_t pos, std::string* out, int64_t* next) {
  int64_t end = data_end(rb);
  if (pos < 0 || pos >= end) return false;
  int unit = rb->utf16 ? 2 : 1;
  unsigned char chunk[RB_LOOKAHEAD_SIZE];
  std::string raw;
  bool found = false;
  int64_t p = pos;
  *next = end;
  while (p < end && !found) {
    int64_t n = std::min<int64_t>(RB_LOOKAHEAD_SIZE, end - p);
    if (rb->utf16) n &= ~int64_t{1};
    ssize_t got = n > 0 ? pread_full(rb->fd, chunk, static_cast<size_t>(n), p) : 0;
    if (got <= 0) break;
    if (rb->big_endian) swap_pairs(chunk, static_cast<size_t>(got));
    for (ssize_t i = 0; i + unit <= got; i += unit) {
      bool lf = chunk[i] == '\n' && (unit == 1 || chunk[i + 1] == 0);
      if (lf) {
        found = true;
        *next = p + i + unit;
        break;
      }
      if (raw.size() < static_cast<size_t>(RB_LOOKAHEAD_SIZE)) {
        raw.append(reinterpret_cast<char*>(chunk + i), static_cast<size_t>(unit));
      }
    }
    p += got;
  }
  if (raw.size() >= static_cast<size_t>(unit) && raw[raw.size() - unit] == '\r' &&
      (unit == 1 || raw.back() == '\0')) {
    raw.resize(raw.size() - unit);
  }
  if (!rb->utf16) {
    *out = raw;
    return true;
  }
  out->assign(raw.size() * 2 + 4, '\0');
  int len = raw.empty() ? 0
                        : utf16_to_utf8(out->data(), static_cast<int>(out->size()), raw.data(),
                                        static_cast<int>(raw.size()), kUtf16Options);
  out->resize(static_cast<size_t>(len));
  return true;
}

}  // namespace

void set_read_backwards_options(unsigned long options) {
  rb_options = options;
  if (debug_on(1)) write_log('t', "urb0080", "Setting read_backwards options: 0x%lx.\n", options);
}

unsigned long read_backwards_options() { return rb_options; }

int read_back_init(ReadBack* rb, const char* path, int64_t max_bytes) {
  *rb = ReadBack{};
  rb->path = path != nullptr ? path : "";
  rb->fd = open(rb->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (rb->fd < 0) {
    write_log('e', "erb0120", "Could not open file: %s. errno=%d\n", rb->path.c_str(), errno);
    return 0;
  }
  struct stat st{};
  if (fstat(rb->fd, &st) != 0) {
    write_log('e', "erb0120", "Could not open file: %s. errno=%d\n", rb->path.c_str(), errno);
    return 0;
  }
  rb->file_size = st.st_size;
  rb->utf16 = (rb_options & READ_BACKWARDS_UTF16) != 0;
  if (rb->utf16) {
    unsigned char mark[2] = {0, 0};
    if (pread_full(rb->fd, mark, 2, 0) == 2) {
      // The mark's bytes tell the order: FF FE low byte first, FE FF high byte first.
      rb->bom = (mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF);
      rb->big_endian = mark[0] == 0xFE && mark[1] == 0xFF;
    }
    if (debug_on(1)) {
      write_log('t', "erb0121", "read_back_init: byte order reversal check: %s (0x%x)\n",
                rb->big_endian ? "true" : "false", static_cast<unsigned>(mark[0] | mark[1] << 8));
    }
    if (rb->bom) {
      rb->data_start = 2;
      rb->file_size -= 2;
    }
    rb->file_size &= ~int64_t{1};
  }
  rb->toread = max_bytes > 0 && max_bytes < rb->file_size ? max_bytes : rb->file_size;
  if (rb->utf16) rb->toread &= ~int64_t{1};
  rb->block_begin = data_end(rb);
  return load_previous_block(rb);
}

const char* read_back_next(ReadBack* rb) {
  while (rb->current <= 0) {
    if (!load_previous_block(rb)) return nullptr;
  }
  if (debug_on(1)) {
    write_log('t', "urb0070", "read_back_next size=%lld, cursp=%lld, toread=%lld, line=%d.\n",
              static_cast<long long>(rb->file_size), static_cast<long long>(rb->block_begin),
              static_cast<long long>(rb->toread), rb->current);
  }
  --rb->current;
  const char* line = rb->buffer + rb->lines[rb->current].start;
  if (debug_on(3)) write_log('t', "urb0070", "read_back_next line=%.40s.\n", line);
  return line;
}

const char* read_back_prev(ReadBack* rb, int mode) {
  if (mode == -1) {
    rb->walking = false;
    rb->walk_pos = -1;
    std::string().swap(rb->walk_line);
    return nullptr;
  }
  int count = static_cast<int>(rb->lines.size());
  // Where the block's lines end: the position after the last of them.
  int64_t beyond = count > 0 ? rb->lines.back().next_offset : -1;
  if (mode > 0) {
    int index = rb->current;
    if (index + 1 < count) {
      if (mode == 2) rb->current = index + 1;
      rb->walk_offset = rb->lines[index + 1].offset;
      const char* line = rb->buffer + rb->lines[index + 1].start;
      if (debug_on(3)) write_log('t', "urb0070", "read_back_prev line=%.40s.\n", line);
      return line;
    }
    int64_t pos = index < count ? rb->lines[index].next_offset : beyond;
    int64_t next = 0;
    if (!read_line_at(rb, pos, &rb->walk_line, &next)) return nullptr;
    rb->walk_offset = pos;
    if (debug_on(3)) write_log('t', "urb0071", "read_back_prev line=%.40s.\n", rb->walk_line.c_str());
    return rb->walk_line.c_str();
  }
  if (!rb->walking) {
    rb->walking = true;
    rb->walk_index = rb->current;
    rb->walk_pos = -1;
  }
  if (rb->walk_pos < 0) {
    if (rb->walk_index + 1 < count) {
      ++rb->walk_index;
      rb->walk_offset = rb->lines[rb->walk_index].offset;
      const char* line = rb->buffer + rb->lines[rb->walk_index].start;
      if (debug_on(3)) write_log('t', "urb0070", "read_back_prev line=%.40s.\n", line);
      return line;
    }
    rb->walk_pos = rb->walk_index < count ? rb->lines[rb->walk_index].next_offset : beyond;
    if (rb->walk_pos < 0) return nullptr;
  }
  int64_t next = 0;
  if (!read_line_at(rb, rb->walk_pos, &rb->walk_line, &next)) return nullptr;
  rb->walk_offset = rb->walk_pos;
  rb->walk_pos = next;
  if (debug_on(3)) write_log('t', "urb0071", "read_back_prev line=%.40s.\n", rb->walk_line.c_str());
  return rb->walk_line.c_str();
}

void read_back_close(ReadBack* rb) {
  if (rb->fd >= 0) close(rb->fd);
  rb->fd = -1;
  read_back_prev(rb, -1);
}

// ---------------------------------------------------------------------------------------------
// read_backwards

namespace {

constexpr size_t kPrevLineSize = 512;  // the matched line's copy and the joined text

// The time of a line's leading date and time; -1 when it has none.
int64_t line_time(const std::string& line) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, cs = 0;
  int n = std::sscanf(line.c_str(), "%4u %*1[/-] %2u %*1[/-] %2u %2u %*1[:.] %2u%*1[:.] %2u.%2u",
                      &y, &mo, &d, &h, &mi, &s, &cs);
  if (n < 6 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return -1;
  std::tm tm{};
  tm.tm_year = static_cast<int>(y) - 1900;
  tm.tm_mon = static_cast<int>(mo) - 1;
  tm.tm_mday = static_cast<int>(d);
  tm.tm_hour = static_cast<int>(h);
  tm.tm_min = static_cast<int>(mi);
  tm.tm_sec = static_cast<int>(s);
  return static_cast<int64_t>(timegm(&tm));
}

// The third blank-separated word of a line: the log's source of the line ("" when missing).
std::string line_source(const std::string& line) {
  size_t pos = 0;
  for (int word = 0; word < 3; ++word) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) return "";
    size_t end = line.find_first_of(" \t", pos);
    if (word == 2) return line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (end == std::string::npos) return "";
    pos = end;
  }
  return "";
}

// True when the line's last blank-separated word is a year: begins with a digit, above 1990.
bool ends_with_year(const char* line) {
  std::string text(line);
  size_t end = text.find_last_not_of(" \t");
  if (end == std::string::npos) return false;
  size_t start = text.find_last_of(" \t", end);
  start = start == std::string::npos ? 0 : start + 1;
  if (!std::isdigit(static_cast<unsigned char>(text[start]))) return false;
  return std::strtol(text.c_str() + start, nullptr, 10) > 1990;
}

struct Taken {
  bool have = false;
  std::string line;
  int64_t offset = 0;
};

int64_t current_offset(const ReadBack& rb) { return rb.lines[rb.current].offset; }

// "%PREV_LINE" for the system's own log: the line of the matched message, chosen by the
// log's time stamps and sources.
Taken prev_line_by_time(const ReadBack& at_match, ReadBack* rb, const std::string& matched,
                        long* line_number) {
  Taken taken;
  std::string m = matched.substr(0, kPrevLineSize - 1);
  int64_t k = line_time(m);
  std::string source = line_source(m);
  auto related = [&source](const std::string& line) {
    std::string s = line_source(line);
    return s == source || s == "kernel";
  };
  ReadBack probe = at_match;
  probe.walking = false;
  const char* next_text = read_back_prev(&probe, 1);
  bool has_next = next_text != nullptr;
  std::string next = has_next ? next_text : "";
  int64_t next_offset = probe.walk_offset;
  int64_t n = line_time(next);
  bool next_related = has_next && related(next);
  if (has_next && next_related && n - k < 5) return {true, next, next_offset};

  ReadBack earlier = at_match;
  earlier.walking = false;
  std::string earlier_line;
  int64_t s = -1;
  while (const char* line = read_back_next(&earlier)) {
    s = line_time(line);
    if (s != -1) {
      earlier_line = line;
      break;
    }
  }
  if (s == -1) return taken;
  bool earlier_related = related(earlier_line);
  if (has_next && (k - s >= 5 || !earlier_related)) {
    if ((!earlier_related && next_related) ||
        (earlier_related == next_related && k - s >= k - n)) {
      return {true, next, next_offset};
    }
  }
  // The message was written before the matched line: join the lines back to the one that
  // carries a time.
  std::string joined;
  while (const char* line = read_back_next(rb)) {
    ++*line_number;
    std::string text = line;
    joined = joined.empty() ? text : text + " " + joined;
    if (joined.size() > kPrevLineSize - 1) joined.resize(kPrevLineSize - 1);
    taken.offset = current_offset(*rb);
    if (line_time(text) != -1) break;
  }
  taken.have = !joined.empty();
  taken.line = joined;
  return taken;
}

// Does the search entry find its pattern in the line? Column of the match, or -1.
int find_pattern(const f_chain* entry, const std::string& line) {
  if (entry->line == nullptr) return -1;
  size_t column = entry->column > 0 ? static_cast<size_t>(entry->column) : 0;
  size_t length = std::strlen(entry->line);
  if (column + length > line.size()) return -1;
  size_t hit = line.find(entry->line, column, length);
  return hit == std::string::npos ? -1 : static_cast<int>(hit);
}

bool counts_left(const f_chain* search) {
  for (const f_chain* e = search->next; e != nullptr; e = e->next) {
    if (e->count != 0) return true;
  }
  return false;
}

}  // namespace

int read_backwards(const char* path, int64_t max_bytes, f_chain* search, f_chain* result) {
  ReadBack rb;
  if (search == nullptr || result == nullptr || !read_back_init(&rb, path, max_bytes)) {
    write_log('e', "erb0020", "read_backwards: fileName %s, initialization failed!\n",
              path != nullptr ? path : "");
    read_back_close(&rb);
    return 0;
  }
  bool own_log = env_vars.version != nullptr && strcasecmp(env_vars.version, "jsv") == 0;
  int added = 0;
  long line_number = 0;
  bool stop = false;
  while (!stop) {
    const char* text = read_back_next(&rb);
    if (text == nullptr) break;
    ++line_number;
    const long this_line = line_number;
    const std::string line = text;
    const int64_t offset = current_offset(rb);

    // Pattern entries: the first that finds its pattern decides.
    f_chain* entry = nullptr;
    int column = -1;
    for (f_chain* e = search->next; e != nullptr; e = e->next) {
      if (e->code <= 0 || e->count <= 0) continue;
      column = find_pattern(e, line);
      if (column < 0) continue;
      entry = e;
      break;
    }
    if (entry != nullptr) {
      bool no_severity =
          entry->code == 4 && line.find("Severity:", static_cast<size_t>(column)) == std::string::npos;
      bool excluded = entry->data != nullptr && *entry->data != '\0' &&
                      line.find(entry->data) != std::string::npos;
      if (no_severity || excluded) entry = nullptr;
    }
    f_chain* matched = nullptr;
    ReadBack at_match;
    if (entry != nullptr) {
      if (verbose_switch) {
        write_log('t', "erb0023", "read_backwards, Found:%d. line=%s\n", static_cast<int>(offset),
                  line.c_str());
      }
      size_t after = static_cast<size_t>(column) + std::strlen(entry->line);
      matched = chainAdd(line.c_str(), entry->code, entry->count, nullptr, offset);
      if (matched != nullptr) {
        matched->data = matched->line + std::min(after, line.size());
        matched->column = static_cast<int16_t>(column);
        chainInsertLast(result, matched);
        ++added;
      }
      --entry->count;
      if (entry->code == 1) break;
      at_match = rb;
      at_match.walking = false;
    }

    // Action entries.
    bool took = false;
    f_chain* link_node = matched;
    for (f_chain* e = search->next; e != nullptr && !stop; e = e->next) {
      if (e->code >= 0 || e->count <= 0 || e->line == nullptr) continue;
      Taken taken;
      bool beside_match = false;
      if (entry != nullptr && e->code == -entry->code) {
        if (std::strcmp(e->line, "%NEXT_LINE") == 0) {
          if (const char* l = read_back_next(&rb)) {
            ++line_number;
            taken = {true, l, current_offset(rb)};
          } else {
            stop = true;
          }
        } else if (std::strcmp(e->line, "%PREV_LINE") == 0) {
          beside_match = true;
          if (own_log) {
            taken = prev_line_by_time(at_match, &rb, line, &line_number);
          } else {
            ReadBack probe = at_match;
            if (const char* l = read_back_prev(&probe, 1)) taken = {true, l, probe.walk_offset};
          }
        } else if (std::strcmp(e->line, "%PREV_LINE_TIME") == 0) {
          beside_match = true;
          ReadBack probe = at_match;
          while (const char* l = read_back_prev(&probe, -2)) {
            if (ends_with_year(l)) {
              taken = {true, l, probe.walk_offset};
              break;
            }
          }
          if (!taken.have) write_log('w', "erb0030", "Can't find timestamp\n");
        } else if (std::strcmp(e->line, "%GET_TIMESTAMP") == 0) {
          ReadBack probe = at_match;
          while (const char* l = read_back_next(&probe)) {
            if (ends_with_year(l)) {
              taken = {true, l, current_offset(probe)};
              break;
            }
          }
          if (!taken.have) write_log('w', "erb0035", "Can't find timestamp\n");
        }
      }
      if (!taken.have && this_line == 1 && std::strcmp(e->line, "%LAST_LINE") == 0) {
        taken = {true, line, offset};
      }
      if (!taken.have) continue;
      if (verbose_switch) {
        write_log('t', "erb0050", "read_backwards, Found:%d. line=%s\n",
                  static_cast<int>(taken.offset), taken.line.c_str());
      }
      f_chain* node = chainAdd(taken.line.c_str(), e->code, e->count, nullptr, taken.offset);
      --e->count;
      took = true;
      if (node == nullptr) continue;
      ++added;
      if (beside_match && link_node != nullptr) {
        linkAfter(link_node, node);
      } else {
        chainInsertLast(result, node);
        link_node = node;
      }
    }
    if ((entry != nullptr || took) && !counts_left(search)) break;
  }
  read_back_close(&rb);
  return added;
}
