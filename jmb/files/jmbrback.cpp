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
#include <string>
#include <strings.h>
#include <vector>

#include "jmbstamp.h"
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

// UTF-16 text as bytes of the file, in either byte order. A line ends after a line feed
// unit; a line feed whose unit is out of step with the lines around it (one stray byte, a
// line of 8-bit text, a torn write) ends a line only with a carriage return in front, which
// no text in step forms (it would hold the unassigned character U+0A00).
struct Utf16Bytes {
  const unsigned char* p;
  size_t size;
  bool big_endian;
  bool unit(size_t i, unsigned char c) const {
    return i + 1 < size && p[i + (big_endian ? 1 : 0)] == c && p[i + (big_endian ? 0 : 1)] == 0;
  }
  bool cr_lf(size_t lf) const { return lf >= 2 && unit(lf - 2, '\r') && unit(lf, '\n'); }
};

// Where the units of a line of the bytes [from, to) begin when to ends it in step: from, for
// an even length. An odd length holds stray bytes: the units begin after the last 8-bit line
// feed that leaves an even length (a stray line of 8-bit text goes whole), else one byte on.
size_t in_step_start(const unsigned char* p, size_t from, size_t to) {
  if ((to - from) % 2 == 0) return from;
  for (size_t r = to >= 5 ? to - 5 : 0; r + 1 > from && r + 5 <= to; --r) {
    if (p[r] == '\n' && (to - r - 1) % 2 == 0) return r + 1;
    if (r == 0) break;
  }
  return from + 1;
}

void log_skipped(const ReadBack* rb, int64_t at, int64_t bytes) {
  write_log('w', "urb0062",
            "read_backwards: %lld bytes out of step in UTF-16 file %s skipped at %lld.\n",
            static_cast<long long>(bytes), rb->path.c_str(), static_cast<long long>(at));
}

// The UTF-8 form of the line's units [from, to) without its line end, into out (room bytes):
// the bytes written.
int line_utf8(const Utf16Bytes& text, size_t from, size_t to, char* out, int room) {
  if (to >= from + 2 && text.unit(to - 2, '\n')) to -= 2;
  if (to >= from + 2 && text.unit(to - 2, '\r')) to -= 2;
  if (to <= from || room <= 0) return 0;
  std::string units(reinterpret_cast<const char*>(text.p + from), to - from);
  // The converter reads the machine's order; a file written high byte first is turned.
  if (text.big_endian) swap_pairs(reinterpret_cast<unsigned char*>(units.data()), units.size());
  return utf16_to_utf8(out, room, units.data(), static_cast<int>(units.size()), kUtf16Options);
}

// The block [start, start + n) is read: what is left to read, and the trace of it.
void block_read(ReadBack* rb, int64_t start, int64_t n, int read, int converted) {
  rb->toread -= n;
  rb->block_begin = start;
  if (debug_on(1)) {
    write_log('t', "urb0053",
              "read_back_previous_buffer read=%d, converted=%d, blocksize=%d, cursp=%lld, "
              "toread=%lld.\n",
              read, converted, rb->block_size, static_cast<long long>(start),
              static_cast<long long>(rb->toread));
  }
}

// The block's lines are in place (total bytes of the buffer): the reader stands behind the
// last of them. Returns 1, a block loaded.
int lines_loaded(ReadBack* rb, int total) {
  rb->current = static_cast<int>(rb->lines.size());
  if (debug_on(1)) {
    write_log('t', "urb0075", "read_back_previous_buffer lines=%d.\n",
              static_cast<int>(rb->lines.size()));
  }
  if (debug_on(4)) dump_text(rb->buffer.data(), total);
  return 1;
}

bool read_line_at(const ReadBack* rb, int64_t pos, std::string* out, int64_t* next);

// The line being carried, which ends at end, is longer than the reader reads whole: it is
// passed over, its bytes dropped back to its start, and the reading goes on before it.
void pass_over(ReadBack* rb, int64_t end) {
  write_log('w', "urb0060", "read_back_previous_buffer Errorlog record longer than buffer\n");
  rb->passing_over = true;
  rb->passed_next = end;
  rb->carry.clear();
  rb->raw_carry.clear();
  rb->carry_next = -1;
}

// The line passed over begins at from (the part's start, where the part begins inside it): it
// is the newest line of the block loaded, a plain one, its text its first bytes as the forward
// walk reads them, so that the lines around it stay neighbours of it and not of each other.
void add_passed_over(ReadBack* rb, int64_t from) {
  std::string text;
  int64_t next = 0;
  if (!read_line_at(rb, from, &text, &next)) text.clear();
  const int at = static_cast<int>(rb->buffer.size());
  rb->buffer.insert(rb->buffer.end(), text.begin(), text.end());
  rb->buffer.push_back('\0');
  rb->lines.push_back({at, static_cast<int>(text.size()), from, rb->passed_next, true});
  rb->passing_over = false;
}

// The block holds no line end of its own: all of it belongs to the line carried from the
// block after it, which began in a block before. The carried piece grows by the block, or the
// line is passed over once it is longer than a line read whole; at the part's start a line
// passed over is the block's one line. Returns 1 (a block loaded).
template <typename Carry>
int carry_on(ReadBack* rb, Carry* carry, const void* block, size_t n) {
  if (!rb->passing_over) {
    if (carry->size() + n > static_cast<size_t>(RB_LINE_MAX)) {
      pass_over(rb, rb->block_begin + static_cast<int64_t>(carry->size() + n));
    } else {
      const auto* bytes = static_cast<const typename Carry::value_type*>(block);
      carry->insert(carry->begin(), bytes, bytes + n);
    }
  }
  rb->buffer.assign(1, '\0');
  if (rb->passing_over && rb->toread == 0) add_passed_over(rb, rb->block_begin);
  return lines_loaded(rb, 0);
}

// A UTF-16 block: its bytes and those carried from the later block cut into lines, from the
// end towards the start. The line ends met so far give the step; a CR LF out of step with
// them changes it, and the one line between is read from its first byte in step.
int load_utf16_block(ReadBack* rb, int64_t start, int64_t n) {
  std::vector<unsigned char> raw(static_cast<size_t>(n) + rb->raw_carry.size());
  ssize_t got = pread_full(rb->fd, raw.data(), static_cast<size_t>(n), start);
  if (got != n) {
    write_log('e', "urb0055", "read_back_previous_buffer read error: %d.\n", got < 0 ? errno : 0);
    return 0;
  }
  std::copy(rb->raw_carry.begin(), rb->raw_carry.end(), raw.begin() + n);
  rb->raw_carry.clear();
  Utf16Bytes text{raw.data(), raw.size(), rb->big_endian};

  // Line ends (the place after each line feed) from the newest.
  std::vector<size_t> ends;
  int step = rb->step;
  for (size_t i = raw.size() >= 2 ? raw.size() - 2 : 0; raw.size() >= 2; --i) {
    if (text.unit(i, '\n')) {
      int parity = static_cast<int>((start + static_cast<int64_t>(i)) & 1);
      if (parity == step || text.cr_lf(i)) {
        ends.push_back(i + 2);
        step = parity;
      }
    }
    if (i == 0) break;
  }
  block_read(rb, start, n, static_cast<int>(got), static_cast<int>(raw.size()));
  // The newest line feed that begins in the block's own bytes.
  const auto own = std::find_if(ends.begin(), ends.end(),
                                [n](size_t end) { return end - 2 < static_cast<size_t>(n); });
  if (own == ends.end() && (rb->toread > 0 || rb->passing_over)) {
    return carry_on(rb, &rb->raw_carry, raw.data(), raw.size());
  }
  if (own != ends.end() && !rb->passing_over &&
      raw.size() - *own > static_cast<size_t>(RB_LINE_MAX))
    pass_over(rb, start + static_cast<int64_t>(raw.size()));
  // Where the line passed over begins: the bytes after the block's last line end.
  int64_t passed_from = -1;
  if (rb->passing_over) {
    passed_from = start + static_cast<int64_t>(*own);
    raw.resize(*own);
    text = {raw.data(), raw.size(), rb->big_endian};
    ends.erase(ends.begin(), own);
  }
  rb->step = step;
  // More to read: the first line may begin in the earlier block; carry its bytes there.
  size_t first = 0;
  if (rb->toread > 0) {
    first = ends.back();
    rb->raw_carry.assign(raw.begin(), raw.begin() + static_cast<ptrdiff_t>(first));
  }
  // The lines in file order: [first, ends.back()), ..., [ends[0], raw.size()).
  std::vector<size_t> cuts(ends.rbegin(), ends.rend());
  if (cuts.empty() || cuts.front() != first) cuts.insert(cuts.begin(), first);
  if (cuts.back() != raw.size()) cuts.push_back(raw.size());
  // Three bytes of UTF-8 at most for each unit, and a NUL after each line.
  rb->buffer.assign(raw.size() / 2 * 3 + cuts.size() + 1, '\0');
  const int room = static_cast<int>(rb->buffer.size()) - 1;
  int total = 0;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    size_t from = cuts[k], to = cuts[k + 1];
    size_t units = in_step_start(raw.data(), from, to);
    if (units != from) log_skipped(rb, start + static_cast<int64_t>(from), units - from);
    // Stray bytes after the last line end (a torn write of one byte) hold no character: they
    // are no line of the file.
    if (to - units < 2) continue;
    int length = line_utf8(text, units, to, rb->buffer.data() + total, room - total);
    rb->lines.push_back({total, length, start + static_cast<int64_t>(from),
                         start + static_cast<int64_t>(to)});
    rb->buffer[static_cast<size_t>(total + length)] = '\0';
    total += length + 1;
  }
  if (passed_from >= 0) add_passed_over(rb, passed_from);
  return lines_loaded(rb, total);
}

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
  rb->lines.clear();
  rb->current = 0;
  if (rb->utf16) return load_utf16_block(rb, start, n);
  std::vector<char>& buffer = rb->buffer;
  buffer.assign(static_cast<size_t>(n) + rb->carry.size() + 1, '\0');
  ssize_t got = pread_full(rb->fd, buffer.data(), static_cast<size_t>(n), start);
  if (got != n) {
    write_log('e', "urb0055", "read_back_previous_buffer read error: %d.\n", got < 0 ? errno : 0);
    return 0;
  }
  int len = static_cast<int>(got);
  block_read(rb, start, n, len, len);

  const auto* last_break =
      static_cast<const char*>(memrchr(buffer.data(), '\n', static_cast<size_t>(len)));
  if (last_break == nullptr && (rb->toread > 0 || rb->passing_over))
    return carry_on(rb, &rb->carry, buffer.data(), static_cast<size_t>(len));
  if (last_break != nullptr && !rb->passing_over &&
      static_cast<size_t>(buffer.data() + len - last_break - 1) + rb->carry.size() >
          static_cast<size_t>(RB_LINE_MAX))
    pass_over(rb, start + len + static_cast<int64_t>(rb->carry.size()));
  // The line cut by the boundary with the later block: its first piece ends this block's
  // data, its second piece was carried from that block. After a line passed over, the bytes
  // behind this block's last line end are its start.
  int64_t carried_next = -1;
  int64_t passed_from = -1;
  int total = len;
  if (rb->passing_over) {
    total = static_cast<int>(last_break - buffer.data()) + 1;
    passed_from = start + total;
  } else if (!rb->carry.empty()) {
    std::memcpy(buffer.data() + len, rb->carry.data(), rb->carry.size());
    carried_next = rb->carry_next;
    total += static_cast<int>(rb->carry.size());
  }
  rb->carry.clear();
  rb->carry_next = -1;

  // Split into lines, keeping each line's byte position in the file.
  int64_t pos = start;
  int start_index = 0;
  int64_t start_pos = start;
  int first_break = -1;
  for (int i = 0; i < total; ++i) {
    unsigned char c = static_cast<unsigned char>(buffer[static_cast<size_t>(i)]);
    ++pos;
    if (c != '\n') continue;
    int end = i;
    if (end > start_index && buffer[static_cast<size_t>(end - 1)] == '\r') --end;
    if (first_break < 0) first_break = i;
    rb->lines.push_back({start_index, end - start_index, start_pos, pos});
    start_index = i + 1;
    start_pos = pos;
  }
  if (start_index < total) {
    rb->lines.push_back({start_index, total - start_index, start_pos, pos});
  }
  if (carried_next >= 0 && !rb->lines.empty()) rb->lines.back().next_offset = carried_next;

  // More to read: the first line may begin in the earlier block; carry it there whole.
  if (rb->toread > 0 && first_break >= 0 && !rb->lines.empty()) {
    rb->carry.assign(buffer.data(), static_cast<size_t>(first_break) + 1);
    rb->carry_next = rb->lines.front().next_offset;
    rb->lines.erase(rb->lines.begin());
  }
  for (const auto& line : rb->lines) {
    buffer[static_cast<size_t>(line.start + line.length)] = '\0';
  }
  buffer[static_cast<size_t>(total)] = '\0';
  if (passed_from >= 0) add_passed_over(rb, passed_from);
  return lines_loaded(rb, total);
}

// The end (the place after the line feed) of the UTF-16 line that begins at pos: a line feed
// in step with pos, or a CR LF out of step with it; the data's end when none follows.
int64_t utf16_line_end(const ReadBack* rb, int64_t pos, int64_t end) {
  constexpr size_t kOverlap = 3;  // enough for a CR LF across two reads
  unsigned char chunk[RB_LOOKAHEAD_SIZE + kOverlap];
  size_t kept = 0;  // bytes of the read before, right in front of p
  int64_t p = pos;
  while (p < end) {
    int64_t n = std::min<int64_t>(RB_LOOKAHEAD_SIZE, end - p);
    ssize_t got = pread_full(rb->fd, chunk + kept, static_cast<size_t>(n), p);
    if (got <= 0) break;
    const Utf16Bytes text{chunk, kept + static_cast<size_t>(got), rb->big_endian};
    const int64_t base = p - static_cast<int64_t>(kept);
    for (size_t i = 0; i + 1 < text.size; ++i) {
      int64_t at = base + static_cast<int64_t>(i);
      if (at < pos || !text.unit(i, '\n')) continue;
      if ((at - pos) % 2 == 0 || (at - 2 >= pos && text.cr_lf(i))) return at + 2;
    }
    p += got;
    size_t keep = std::min(kOverlap, text.size);
    std::memmove(chunk, chunk + text.size - keep, keep);
    kept = keep;
  }
  return end;
}

// Reads the line at a file position, whole up to RB_LINE_MAX bytes. False past the end.
bool read_line_at(const ReadBack* rb, int64_t pos, std::string* out, int64_t* next) {
  int64_t end = data_end(rb);
  if (pos < 0 || pos >= end) return false;
  if (rb->utf16) {
    *next = utf16_line_end(rb, pos, end);
    // The line's bytes, whole up to RB_LINE_MAX; its line end beyond that.
    const size_t length = static_cast<size_t>(*next - pos);
    const size_t taken = std::min<size_t>(length, RB_LINE_MAX + 4);
    std::vector<unsigned char> bytes(taken);
    ssize_t got = taken > 0 ? pread_full(rb->fd, bytes.data(), taken, pos) : 0;
    if (got != static_cast<ssize_t>(taken)) return false;
    size_t from = taken == length ? in_step_start(bytes.data(), 0, taken) : length % 2;
    size_t to = taken == length ? taken : from + ((RB_LINE_MAX - from) & ~size_t{1});
    if (to < from + 2) return false;  // stray bytes at the data's end, no line
    const Utf16Bytes text{bytes.data(), bytes.size(), rb->big_endian};
    out->assign((to - from) * 2 + 4, '\0');
    out->resize(static_cast<size_t>(
        line_utf8(text, from, to, out->data(), static_cast<int>(out->size()))));
    return true;
  }
  unsigned char chunk[RB_LOOKAHEAD_SIZE];
  std::string raw;
  bool found = false;
  int64_t p = pos;
  *next = end;
  while (p < end && !found) {
    int64_t n = std::min<int64_t>(RB_LOOKAHEAD_SIZE, end - p);
    ssize_t got = n > 0 ? pread_full(rb->fd, chunk, static_cast<size_t>(n), p) : 0;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n') {
        found = true;
        *next = p + i + 1;
        break;
      }
      if (raw.size() < static_cast<size_t>(RB_LINE_MAX)) {
        raw.push_back(static_cast<char>(chunk[i]));
      }
    }
    p += got;
  }
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  *out = raw;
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
  // A log named by hand may be a FIFO, which would hold the open until a writer comes, or a
  // device: only a regular file is read.
  rb->fd = open_regular_file(rb->path.c_str());
  if (rb->fd == -2) {
    rb->fd = -1;
    write_log('e', "erb0120", "Could not open file: %s. It is not a regular file\n",
              rb->path.c_str());
    return 0;
  }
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
  }
  rb->toread = max_bytes > 0 && max_bytes < rb->file_size ? max_bytes : rb->file_size;
  // The part of a UTF-16 file begins at a character, an even place from the file's start: one
  // byte earlier where it would begin on a character's second byte (an odd part, or an odd size
  // while the last line is being written).
  if (rb->utf16 && rb->toread < rb->file_size && (data_end(rb) - rb->toread) % 2 != 0)
    ++rb->toread;
  rb->block_begin = data_end(rb);
  // The newest lines are taken to end in step with the file's end.
  rb->step = static_cast<int>(rb->block_begin & 1);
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
  const char* line = rb->buffer.data() + rb->lines[rb->current].start;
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
      const char* line = rb->buffer.data() + rb->lines[index + 1].start;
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
      const char* line = rb->buffer.data() + rb->lines[rb->walk_index].start;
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

// Where the line's text begins: after its first three blank-separated words (date, time and
// source of an error-log line) and the blanks behind them; npos when it has none.
size_t line_text_start(const std::string& line) {
  size_t pos = 0;
  for (int word = 0; word < 3; ++word) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) return pos;
    pos = line.find_first_of(" \t", pos);
    if (pos == std::string::npos) return pos;
  }
  return line.find_first_not_of(" \t", pos);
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

// With the text-start option, an error line that begins inside a line, runs to its end and
// has its message in the line after it begins a new entry (jmbstamp.h): the server could not
// finish the line in front of it. Where it begins; npos when the line holds none. Without a
// line after it (null: the log's last line, or one not known) nothing tells a message from a
// client's text that ends with the look of an error line: the line stays whole.
size_t entry_inside(const std::string& line, const char* after) {
  // After the line's first character, and after a UTF-8 byte-order mark that opens the file.
  const size_t from = line.rfind("\xEF\xBB\xBF", 0) == 0 ? 4 : 1;
  const size_t cut = next_log_cut(line.data(), line.size(), from, true);
  if (cut >= line.size() || after == nullptr ||
      !is_message_of(line.data() + cut, line.size() - cut, after, std::strlen(after)))
    return std::string::npos;
  return cut;
}

// The same for a line read by the reader: the line after it is read on a copy of the reader
// (there: the line after its current one), only when the line holds such an error line.
size_t entry_inside(const std::string& line, const ReadBack& there) {
  const size_t from = line.rfind("\xEF\xBB\xBF", 0) == 0 ? 4 : 1;
  if (next_log_cut(line.data(), line.size(), from, true) >= line.size()) return std::string::npos;
  ReadBack probe = there;
  probe.walking = false;
  return entry_inside(line, read_back_prev(&probe, 1));
}

// An entry that begins inside a line is an error line only when its text is one whole, to the
// line's end, and the line after it (null when none is there) is its message: a client's text
// in front of the stamp could hold its look.
bool whole_error_entry(const std::string& entry, const char* after) {
  const size_t text = line_text_start(entry);
  if (text == std::string::npos || !is_whole_error_text(entry.data() + text, entry.size() - text))
    return false;
  return after == nullptr || is_message_of(entry.data(), entry.size(), after, std::strlen(after));
}

struct Taken {
  bool have = false;
  std::string line;
  int64_t offset = 0;
};

int64_t current_offset(const ReadBack& rb) { return rb.lines[rb.current].offset; }
// The current line was passed over (longer than a line read whole): a plain line.
bool current_passed_over(const ReadBack& rb) { return rb.lines[rb.current].passed_over; }

// The reader stands at the first line of the part read while the part begins inside the file:
// that line may be cut.
bool at_part_first_line(const ReadBack& rb) {
  return rb.toread == 0 && rb.current == 0 && rb.block_begin > rb.data_start;
}

// Where the part read begins inside the file, a reader of the same file that reaches
// kLookBackBytes further back, standing at the line that holds the byte at offset. False when
// it finds none.
bool wide_reader_at(const ReadBack& at_line, int64_t offset, ReadBack* wide) {
  constexpr int64_t kLookBackBytes = 32 * 1024;
  if (!read_back_init(wide, at_line.path.c_str(), data_end(&at_line) - offset + kLookBackBytes))
    return false;
  while (read_back_next(wide) != nullptr) {
    if (current_offset(*wide) <= offset) return true;
  }
  return false;
}

// The reader stands at the part read's first line, and the whole line begins in front of the
// part (MAXREADSZ_ERRORLOG cut it): the piece is no line of its own, whatever its words look
// like (a client's message can hold the look of a whole line). A piece that is the whole
// line's entry begun inside it (the next entry behind a line the server could not finish) is
// one.
bool cut_by_part_start(const ReadBack& at_line) {
  if (!at_part_first_line(at_line)) return false;
  const int64_t line = current_offset(at_line);
  ReadBack wide;
  bool cut = wide_reader_at(at_line, line, &wide) && current_offset(wide) < line;
  if (cut) {
    const std::string whole = wide.buffer.data() + wide.lines[wide.current].start;
    const size_t inside = entry_inside(whole, wide);
    cut = inside == std::string::npos ||
          whole.compare(inside, std::string::npos,
                        at_line.buffer.data() + at_line.lines[at_line.current].start) != 0;
  }
  read_back_close(&wide);
  return cut;
}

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

// Whether the line is an error line as a code-4 entry takes one with the text-start option:
// the entry's pattern opens the line's text, "Severity:" follows, no exclusion text.
bool is_error_line(const f_chain* search, const std::string& line) {
  const size_t text = line_text_start(line);
  if (text == std::string::npos) return false;
  for (const f_chain* e = search->next; e != nullptr; e = e->next) {
    if (e->code != 4 || e->line == nullptr) continue;
    const size_t length = std::strlen(e->line);
    if (line.compare(text, length, e->line) != 0) continue;
    if (line.find("Severity:", text) == std::string::npos) continue;
    if (e->data != nullptr && *e->data != '\0' && line.find(e->data) != std::string::npos) continue;
    return true;
  }
  return false;
}

// Lines that look like error lines right in front of the probe's current line, at most
// kLongestRun (a longer run is taken as even). The message at message_at ends the run: the
// error it belongs to lies in the log before. *at_part_start: the walk reached the first line
// of the part read, or ran out there, while the part begins inside the file: that line may be
// cut, so the run tells nothing.
int error_run(ReadBack* probe, const f_chain* search, int64_t message_at, bool* at_part_start) {
  constexpr int kLongestRun = 256;
  probe->walking = false;
  int run = 0;
  // The line after the one looked at: first the probe's own.
  std::string after = probe->buffer.data() + probe->lines[probe->current].start;
  for (;;) {
    const char* before = run < kLongestRun ? read_back_next(probe) : nullptr;
    *at_part_start = run < kLongestRun && at_part_first_line(*probe);
    if (before == nullptr || current_offset(*probe) == message_at || current_passed_over(*probe))
      return run;
    const std::string line = before;
    // A line that holds the start of another entry: that entry is its last, and the part in
    // front of it was cut, so the run ends there.
    const size_t inside = entry_inside(line, after.c_str());
    if (inside != std::string::npos) {
      const std::string entry = line.substr(inside);
      *at_part_start = false;
      const bool error = is_error_line(search, entry) && whole_error_entry(entry, after.c_str());
      return run + (error ? 1 : 0);
    }
    if (!is_error_line(search, line)) return run;
    ++run;
    after = line;
  }
}

// With the text-start option, the line after an error line is that error's message, whatever
// words open it (a client's RAISERROR ... WITH LOG writes the whole of it): it matches no
// pattern entry. A message that looks like an error line is no error, so of a run of lines
// that look like error lines every other one is a message: the line is one when the run in
// front of it is odd. Looked at on a copy of the reader, which stands at the line. Where the
// part read (MAXREADSZ_ERRORLOG) begins within the run, the run is read again by a reader that
// reaches further back.
bool follows_error_line(const ReadBack& at_line, const f_chain* search, int64_t message_at) {
  ReadBack probe = at_line;
  bool at_part_start = false;
  int run = error_run(&probe, search, message_at, &at_part_start);
  if (!at_part_start) return run % 2 == 1;
  // The same line in the wider reader, then the run in front of it.
  const int64_t line = current_offset(at_line);
  ReadBack wide;
  if (wide_reader_at(at_line, line, &wide) && current_offset(wide) == line)
    run = error_run(&wide, search, message_at, &at_part_start);
  read_back_close(&wide);
  return run % 2 == 1;
}

bool counts_left(const f_chain* search) {
  for (const f_chain* e = search->next; e != nullptr; e = e->next) {
    if (e->count != 0) return true;
  }
  return false;
}

}  // namespace

int read_backwards(const char* path, int64_t max_bytes, f_chain* search, f_chain* result,
                   int64_t message_at) {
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
    std::string line = text;
    const int64_t offset = current_offset(rb);
    // A line that holds the start of another entry: only that entry is whole, and it is read
    // as the line (at the line's offset).
    const bool text_start = (rb_options & READ_BACKWARDS_TEXT_START) != 0;
    const size_t inside = text_start ? entry_inside(line, rb) : std::string::npos;
    if (inside != std::string::npos) line.erase(0, inside);

    // Pattern entries: the first that finds its pattern decides; a line passed over matches
    // none.
    f_chain* entry = nullptr;
    int column = -1;
    for (f_chain* e = current_passed_over(rb) ? nullptr : search->next; e != nullptr;
         e = e->next) {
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
      bool inside_text = text_start && static_cast<size_t>(column) != line_text_start(line);
      if (no_severity || excluded || inside_text) entry = nullptr;
      if (entry != nullptr && inside != std::string::npos) {
        // An entry begun inside a line follows the part cut in front of it: no error's message.
        ReadBack probe = rb;
        probe.walking = false;
        if (entry->code != 4 || !whole_error_entry(line, read_back_prev(&probe, 1)))
          entry = nullptr;
      } else if (entry != nullptr && text_start &&
                 (offset == message_at || cut_by_part_start(rb) ||
                  follows_error_line(rb, search, message_at))) {
        entry = nullptr;
      }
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
      // A message that holds the start of another entry ends in front of it. The line after a
      // message taken right behind its error line is read as the walk's second line.
      if (beside_match && text_start) {
        ReadBack probe = at_match;
        probe.walking = false;
        const char* after = nullptr;
        if (read_back_prev(&probe, 0) != nullptr && probe.walk_offset == taken.offset)
          after = read_back_prev(&probe, 0);
        const size_t cut = entry_inside(taken.line, after);
        if (cut != std::string::npos) taken.line.erase(cut);
      }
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
