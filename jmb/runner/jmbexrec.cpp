// Exit record lines and the child's side of the line dialogue.
#include "jmbexrec.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jmbstr.h"
#include "jmbutil.h"

namespace {

constexpr int RECORD_MAX = EXIT_RECORD_SIZE - 1;
constexpr int FIRST_FIELD = 3;
constexpr int BLANKED_TO = 13;
constexpr int X_RECORD_LENGTH = 55;
constexpr int X_TEXT_WIDTH = 50;

char upper(int c) { return static_cast<char>(toupper(c & 0xff)); }

// Writes the record's columns left to right; nothing beyond RECORD_MAX is ever written.
class Columns {
 public:
  explicit Columns(char* buffer) : buf_(buffer) {}
  void at(int column) { pos_ = column < RECORD_MAX ? column : RECORD_MAX; }
  void put(char c) {
    if (pos_ < RECORD_MAX) buf_[pos_++] = c;
  }
  void text(const char* t) {
    for (; t && *t && pos_ < RECORD_MAX; ++t) buf_[pos_++] = *t;
  }
  void padded(const char* t, int width) {
    int room = RECORD_MAX - pos_;
    int n = width < room ? width : room;
    str_pad(buf_ + pos_, t, n);
    pos_ += n;
  }
  void number(int value, int width) {
    if (width > RECORD_MAX - pos_) return;
    pad_number(buf_ + pos_, value, width);
    pos_ += width;
  }
  void formatted(const char* fmt, va_list ap) {
    int room = RECORD_MAX - pos_ + 1;
    int n = vsnprintf(buf_ + pos_, static_cast<size_t>(room), fmt ? fmt : "", ap);
    if (n > 0) pos_ += n < room ? n : room - 1;
  }
  char* here() { return buf_ + pos_; }
  void end() { buf_[pos_] = '\0'; }

 private:
  char* buf_;
  int pos_ = 0;
};

bool has_text(const char* t) { return t && t[0]; }

}  // namespace

char* pad_number(char* dest, int number, int width) {
  if (!dest || width <= 0) return dest;
  char digits[16];
  int n = snprintf(digits, sizeof digits, "%d", number);
  if (n > width) {
    memcpy(dest, digits, static_cast<size_t>(width));
    write_log('e', "uex4900", "Truncated digits in conversion. was=%d\n", number);
    return dest;
  }
  memset(dest, '0', static_cast<size_t>(width - n));
  memcpy(dest + (width - n), digits, static_cast<size_t>(n));
  return dest;
}

int vmake_exit_record(char* buffer, int letter, va_list ap) {
  if (!buffer) return 0;
  buffer[0] = '!';
  buffer[1] = static_cast<char>(letter);
  memset(buffer + 2, ' ', BLANKED_TO - 2);
  Columns c(buffer);
  c.at(FIRST_FIELD);
  switch (letter) {
    case 'A':
    case 'Z':
      c.at(2);
      break;
    case 'C': {
      const char* name = va_arg(ap, const char*);
      int type = va_arg(ap, int);
      int number = va_arg(ap, int);
      c.padded(name, 32);
      c.put(' ');
      c.put(upper(type));
      c.put(' ');
      c.number(number, 4);
      break;
    }
    case 'D':
    case 'O':
      c.text(va_arg(ap, const char*));
      break;
    case 'I': {
      int sub = va_arg(ap, int);
      if (sub != 'I' && sub != 'P' && sub != 'S') break;
      c.put(static_cast<char>(sub));
      c.put(' ');
      if (sub == 'I') {
        int count = va_arg(ap, int);
        int width = va_arg(ap, int);
        c.number(count, 4);
        c.put(' ');
        c.number(width, 4);
      } else if (sub == 'S') {
        int code = va_arg(ap, int);
        int id = va_arg(ap, int);
        int result = va_arg(ap, int);
        const char* name = va_arg(ap, const char*);
        int status = va_arg(ap, int);
        c.number(code, 4);
        c.put(' ');
        c.number(id, 4);
        c.put(' ');
        c.number(result, 8);
        c.put(' ');
        c.padded(name, 8);
        c.put(' ');
        c.put(upper(status));
      }
      break;
    }
    case 'M': {
      int level = va_arg(ap, int);
      const char* id = va_arg(ap, const char*);
      const char* fmt = va_arg(ap, const char*);
      char* start = c.here();
      c.text(id);
      c.put(static_cast<char>(level));
      c.end();
      str_upper(start);
      c.put(' ');
      c.formatted(fmt, ap);
      break;
    }
    case 'S': {
      int sub = va_arg(ap, int);
      const char* text = va_arg(ap, const char*);
      c.put(static_cast<char>(sub));
      c.put(' ');
      if (sub == 'D') {
        c.padded(text, 16);
      } else if (sub == 'P') {
        const char* second = va_arg(ap, const char*);
        c.padded(text, 16);
        if (has_text(second)) {
          c.put(' ');
          c.text(second);
        }
      } else if (has_text(text)) {
        c.text(text);
      }
      break;
    }
    case 'X': {
      int sub = va_arg(ap, int);
      c.put(static_cast<char>(sub));
      c.put(' ');
      if (sub == 'I' || sub == 'R') {
        c.number(va_arg(ap, int), 4);
      } else if (sub != 'X') {
        const char* text = va_arg(ap, const char*);
        // A longer text is cut at its field: the record keeps its length.
        c.padded(has_text(text) ? text : "", X_TEXT_WIDTH);
      }
      while (c.here() < buffer + X_RECORD_LENGTH) c.put(' ');
      break;
    }
    default:
      break;
  }
  c.end();
  return 0;
}

int make_exit_record(char* buffer, int letter, ...) {
  va_list ap;
  va_start(ap, letter);
  int rc = vmake_exit_record(buffer, letter, ap);
  va_end(ap);
  return rc;
}

int send_to_collector(const char* record, FILE* stream) {
  if (!record || !stream) return 4;
  if (debug_on(7)) WRITE_LOG_AT("t", "uex5987", "sending to collector: %.70s\n", record);
  if (fprintf(stream, "%s\n", record) < 0 || fflush(stream) != 0) {
    int error = errno;
    if (verbose_switch)
      WRITE_LOG_AT("t", "uex5988", "fprint to collector failed, errno %d %s\n", error,
                   strerror(error));
    return 4;
  }
  return 0;
}

int finish_exit_output(int rc) {
  int error = fflush(stdout) != 0 ? errno : 0;
  // A write that failed before leaves the stream's error mark, its errno long gone.
  if (error == 0 && ferror(stdout) != 0) error = EIO;
  if (error == 0) return rc;
  WRITE_LOG_AT("e", "uex5996", "Rows on standard output not written whole: %s (errno %d)\n",
               strerror(error), error);
  return rc != 0 ? rc : 4;
}

int read_from_collector(char* buffer, CollectorRead mode, bool* cut, size_t* length_out,
                        FILE* in) {
  if (cut != nullptr) *cut = false;
  if (length_out != nullptr) *length_out = 0;
  if (!buffer) return 0;
  buffer[0] = '\0';
  // Bytes are counted as they come, not measured up to the first zero byte: a line that holds
  // one keeps its length, and a long one is seen as long whatever it holds.
  size_t length = 0;
  int c = EOF;
  while (length < static_cast<size_t>(RECORD_MAX) && (c = getc(in)) != EOF) {
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[length] = '\0';
  if (ferror(in) || length == 0) {
    buffer[0] = '\0';
    if (ferror(in)) {
      int error = errno;
      WRITE_LOG_AT("t", "uex5993", "Error reading from stdin pipe.  errno=%d %s\n", error,
                   strerror(error));
      if (mode == CollectorRead::end_process) exit(2);
      clearerr(in);
      return -1;
    }
    return 0;
  }
  if (length == static_cast<size_t>(RECORD_MAX) && buffer[length - 1] != '\n') {
    // A line of the longest length, or a longer one: the rest of it up to its line feed is
    // passed over, so that the next read starts at the parent's next line.
    while ((c = getc(in)) != EOF && c != '\n') {
      if (cut != nullptr && c != '\r') *cut = true;
    }
  }
  if (length >= 2 && buffer[length - 1] == '\n') {
    buffer[--length] = '\0';
    if (length >= 1 && buffer[length - 1] == '\r') buffer[--length] = '\0';
  }
  if (length_out != nullptr) *length_out = length;
  if (debug_on(7)) WRITE_LOG_AT("t", "uex5995", "read from stdin pipe. '%.70s'\n", buffer);
  return static_cast<unsigned char>(buffer[1]);
}
