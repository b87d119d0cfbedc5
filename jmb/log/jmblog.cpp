// Message log: the two writers, the instance's log mutex, the message file with its numbered
// backups and wrapping.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "jmbheld.h"
#include "jmblost.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "jut.h"
#include "jutfile.h"
#include "named_mutex.h"

namespace {

constexpr int WRITE_LOG_AT_HEADER = 96;
constexpr int WRITE_LOG_AT_TEXT = 7008;
constexpr int WRITE_LOG_HEADER = 56;
constexpr int WRITE_LOG_TEXT = 4000;
constexpr int MUTEX_NAME_SIZE = 256;
constexpr DWORD LOG_MUTEX_WAIT_MS = 250;
// Opening and closing the file are rare and must not be given up as easily as one line.
constexpr DWORD LOG_MUTEX_OPEN_WAIT_MS = 5000;
constexpr const char* VSPRINTF_ERROR = " *** vsprintf error **** ";

// The local time of day of a moment as "%H%M%S" in buf (9 characters at least).
char* hhmmss_of(time_t when, char* buf) {
  struct tm tm;
  localtime_r(&when, &tm);
  if (strftime(buf, 9, "%H%M%S", &tm) == 0) buf[0] = 0;
  return buf;
}

// Process-wide state of the log; touched only while the log mutex is held.
FILE* g_file = nullptr;
char g_path[LOG_PATH_SIZE] = "";
int g_backups = -1;
int g_wrap_limit = -1;
int32_t g_lines_at = 0;   // lines of write_log_at
int32_t g_lines_log = 0;  // lines of write_log
uint16_t g_open_failures = 0;
// The directory of the message file whose open failed first and why, until one opens.
std::string g_unopened;
std::string g_prefix;
bool g_in_wrap = false;  // a line of the file's (re)opening is being written
// The file is a duplicate of a host's stream (use_message_stream): the host wraps and rotates
// its file itself, so this log never does.
bool g_borrowed = false;

std::mutex g_mutex_create;
std::atomic<win::NamedMutex*> g_mutex{nullptr};
// Lines dropped, or not written to the message file, since the last line written: the next
// one written says how many.
std::atomic<uint64_t> g_lost{0};
bool g_saying_lost = false;  // the line that says them is being written
bool g_remake_said = false;

// The time of day of a header, worked out once a second per thread: the local time is the
// dearest part of a header.
const char* header_time() {
  thread_local time_t t_second = -1;
  thread_local char t_text[16];
  time_t now = time(nullptr);
  if (now != t_second) {
    hhmmss_of(now, t_text);
    t_second = now;
  }
  return t_text;
}

std::string_view thread_text();
void upper(char* text);

// A line of the log's own, made as write_log makes it.
__attribute__((format(printf, 3, 4))) std::string own_line(char level, const char* id,
                                                            const char* fmt, ...) {
  char header[WRITE_LOG_HEADER];
  snprintf(header, sizeof header, "%s%c (%s) ", id, level, header_time());
  upper(header);
  char text[LOG_PATH_SIZE + 256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::string line = header;
  line.append(thread_text()).append(text);
  return line;
}

// A line of the log's own straight to standard error (about its own mutex, say: it cannot wait
// for the mutex it is about).
void put_on_stderr(const std::string& line) {
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

// The name of the instance's log mutex: "LogMutex" and, for each of the server id and the
// service number that is set, "_" and its value. An unset one adds nothing: never "(null)".
std::string log_mutex_name() {
  std::string name = "LogMutex";
  for (const char* variable : {"COLL_SERVERID", "COLL_SERVICENUMBER"}) {
    auto value = jut::get_env(variable);
    if (value && !value->empty()) name += "_" + *value;
  }
  return name.substr(0, MUTEX_NAME_SIZE - 1);
}

// The instance's log mutex, made on first use. A lock file that cannot be used, whatever the
// reason (refused as another user's or one that others may write, or not to be opened or
// made: no right to, a name too long, a full file system), is not tried again: the lines of
// this process are then kept in order by a mutex of its own, and standard error says so
// once. Dropping them instead would lose every line of the process without a word.
win::NamedMutex* log_mutex() {
  win::NamedMutex* m = g_mutex.load(std::memory_order_acquire);
  if (m) return m;
  std::lock_guard<std::mutex> guard(g_mutex_create);
  m = g_mutex.load(std::memory_order_relaxed);
  if (m) return m;
  // Every account of the instance uses it, as its exchange objects: never the umask's mode.
  auto* made = new win::NamedMutex(log_mutex_name(), win::shared_group_access());
  if (!made->IsOpen()) {
    std::string why = made->Refusal();
    if (why.empty()) {
      why = "cannot use " + made->Path() + ": " + strerror(made->OpenError());
      std::string dir = made->Path().substr(0, made->Path().rfind('/'));
      if (std::string problem = win::directory_write_problem(dir); !problem.empty())
        why += " (" + problem + ")";
    }
    put_on_stderr(own_line('E', "cgn5002",
                  "       Log mutex not shared -- %s; lines are kept in order within this "
                  "process only\n",
                  why.c_str()));
    made->KeepToProcess();
  }
  g_mutex.store(made, std::memory_order_release);
  return made;
}

// Holds the log mutex for one scope.
class LogLock {
 public:
  explicit LogLock(DWORD wait_ms) {
    mutex_ = log_mutex();
    if (mutex_ && mutex_->Wait(wait_ms) != WAIT_OBJECT_0) mutex_ = nullptr;
    if (!mutex_) return;
    std::string notice = mutex_->TakeRemakeNotice();
    if (!notice.empty() && !g_remake_said) {
      g_remake_said = true;
      put_on_stderr(own_line('W', "cgn5003", "       Log mutex made afresh -- %s\n", notice.c_str()));
    }
  }
  ~LogLock() {
    if (mutex_) mutex_->Release();
  }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;
  bool held() const { return mutex_ != nullptr; }

 private:
  win::NamedMutex* mutex_;
};

// What the level letter asks of a line.
struct LevelRule {
  char letter;
  char written;  // 0: no level letter, no header
  bool flush;
  bool to_stderr;
  bool time_at;  // write_log_at puts the time on
};

constexpr LevelRule LEVEL_RULES[] = {
    {'I', 'I', false, false, false}, {'W', 'W', false, false, false},
    {'T', 'T', true, false, true},   {'H', 'T', true, false, true},
    {'E', 'E', true, true, false},   {'S', 'S', true, true, false},
    {'A', 'I', false, true, false},  {'-', 0, false, false, false},
    {'\0', 0, false, false, false},
};

LevelRule level_rule(char letter) {
  for (const auto& r : LEVEL_RULES)
    if (r.letter == letter) return r;
  return {letter, letter, false, true, false};
}

bool id_given(const char* id) { return id && id[0] && id[0] != ' '; }

// Appends to a fixed-size buffer, cutting what does not fit.
struct Bounded {
  char* buf;
  size_t size;
  size_t len = 0;
  Bounded(char* b, size_t s) : buf(b), size(s) { buf[0] = 0; }
  void add(const char* text, size_t n) {
    n = std::min(n, size - 1 - len);
    memcpy(buf + len, text, n);
    len += n;
    buf[len] = 0;
  }
  void add(const char* text) { add(text, strlen(text)); }
  void add(char c) { add(&c, 1); }
};

// Formats into buf of size bytes; a longer text is cut, keeping its final new-line.
void format_text(char* buf, size_t size, const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(buf, size, fmt ? fmt : "", copy);
  va_end(copy);
  if (n <= 0) {
    snprintf(buf, size, "%s", VSPRINTF_ERROR);
    return;
  }
  if (static_cast<size_t>(n) >= size) {
    size_t len = strlen(fmt);
    if (len && fmt[len - 1] == '\n') buf[size - 2] = '\n';
  }
}

// Headers are ids, letters and digits: their letters are upper-cased without a call into the
// locale each, which cost a tenth of a line; other bytes go to the locale as before.
void upper(char* text) {
  for (; *text; ++text) {
    auto c = static_cast<unsigned char>(*text);
    if (c >= 'a' && c <= 'z')
      *text = static_cast<char>(c - 'a' + 'A');
    else if (c >= 0x80)
      *text = static_cast<char>(toupper(c));
  }
}

// The base name of a source file without directory and extension.
std::string source_base(const char* file) {
  const char* base = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char* dot = strrchr(base, '.');
  return std::string(base, dot ? static_cast<size_t>(dot - base) : strlen(base));
}

// Room before a line's text for its header and "(thread id)": the line is made in place
// around the formatted text, without a copy.
constexpr size_t LINE_HEAD_ROOM = 128;
static_assert(LINE_HEAD_ROOM >= WRITE_LOG_AT_HEADER + sizeof "(-9223372036854775808)");

// A text buffer of n characters with the head room before it.
template <size_t n>
struct LineBuffer {
  char buf[LINE_HEAD_ROOM + n];
  char* text() { return buf + LINE_HEAD_ROOM; }
  static constexpr size_t size() { return n; }
};

// One line ready to go out: header, "(thread id)" and the text with its secrets masked.
struct Line {
  const char* data;
  size_t size;
  bool flush;
  bool to_stderr;
  int32_t* counter;
  std::string masked;  // holds the line when its text had a secret to mask
  // A copy on standard error that the code asks for the console ("l"), not the level, where
  // nobody watches standard error (neither a terminal nor the journal): left out beside the
  // message file, never into a file that a program's output is appended to and that nothing
  // rotates (a start without systemd), where each note of each run would pile up.
  bool unwatched_copy = false;
};

// Whether standard error is watched (a terminal, the journal), asked once per process.
bool stderr_watched() {
  static const bool watched = jut::watched_output(STDERR_FILENO);
  return watched;
}

// "(id)" of the calling thread, asked of the system once per thread (and again in a forked
// child).
thread_local char t_thread_text[32];
thread_local size_t t_thread_text_len = 0;
void forget_thread_id() { t_thread_text_len = 0; }
std::string_view thread_text() {
  static const int registered = pthread_atfork(nullptr, nullptr, forget_thread_id);
  (void)registered;
  if (!t_thread_text_len) {
    int n = snprintf(t_thread_text, sizeof t_thread_text, "(%ld)", jut::thread_id());
    t_thread_text_len = static_cast<size_t>(std::max(n, 0));
  }
  return {t_thread_text, t_thread_text_len};
}

// text lies LINE_HEAD_ROOM bytes into its buffer, which the header and thread id take.
Line make_line(const char* header, char* text, bool flush, bool to_stderr, int32_t* counter) {
  std::string_view tid = thread_text();
  size_t header_len = strlen(header), text_len = strlen(text);
  Line line{nullptr, 0, flush, to_stderr, counter, std::string()};
  if (jut::may_hold_secrets({text, text_len})) {
    std::string masked = jut::mask_secrets({text, text_len});
    line.masked.reserve(header_len + tid.size() + masked.size());
    line.masked.append(header, header_len).append(tid).append(masked);
    line.data = line.masked.data();
    line.size = line.masked.size();
    return line;
  }
  char* start = text - tid.size() - header_len;
  memcpy(start, header, header_len);
  memcpy(start + header_len, tid.data(), tid.size());
  line.data = start;
  line.size = header_len + tid.size() + text_len;
  return line;
}

// Writes the whole line in one call, so that an unbuffered stream gets it in one write; false
// when it did not all go.
bool put_line(const Line& line, FILE* to) {
  return fwrite(line.data, 1, line.size, to) == line.size;
}

// Writes a whole line to the message file's descriptor at its end, or leaves nothing of it:
// a part that went before the file system filled up or the file reached its size limit is
// cut off again, so that no half line is left for the next line to be joined to. The line
// goes out at once, not through a stream's buffer, whose failed write would only be seen, if
// ever, lines later: a line counts as written only once the file has it. True when all of it
// was written.
bool write_whole_line(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  if (done == size) return true;
  // Under the log mutex no other writer of the instance appended meanwhile: the part is the
  // file's last `done` bytes.
  struct stat st;
  if (done > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size >= static_cast<off_t>(done) &&
      ftruncate(fd, st.st_size - static_cast<off_t>(done)) != 0) {
    // Nothing more can be done here: the note of the gap follows the part.
  }
  return false;
}

// Counts a line that was not written, except the note of the lost lines itself: that note
// is tried again before the next line.
void count_lost() {
  if (!g_saying_lost) ++g_lost;
}

// The note of the lines lost since the last line written, put before the next, so that a gap
// in the log is never silent.
std::string lost_note(uint64_t lost) {
  return own_line('W', "cgn5004",
                  "       Lines lost -- %llu lines could not be written before this one\n",
                  static_cast<unsigned long long>(lost));
}

// Says the lines lost before a line that goes to standard output. While the note cannot be
// written either, the count waits for the next line. Called with the log mutex held.
void say_lost_lines() {
  uint64_t lost = g_lost.load();
  if (lost == 0 || g_saying_lost) return;
  g_saying_lost = true;
  int said = write_log('w', "cgn5004",
                       "       Lines lost -- %llu lines could not be written before this one\n",
                       static_cast<unsigned long long>(lost));
  g_saying_lost = false;
  // Lines dropped meanwhile by threads that could not take the mutex stay counted.
  if (said >= 0) g_lost -= lost;
}

// Writes a line to the message file (and standard error when asked), or to standard output,
// or to standard error alone. Called with the log mutex held. Lines lost before it are
// counted first, in a line of their own.
int emit(const Line& line) {
  if (g_file && !g_borrowed) wrap_output_file(&g_file, nullptr, line.counter);
  const int size = static_cast<int>(line.size);
  if (!g_file) {
    say_lost_lines();
    if (line.to_stderr) {
      put_line(line, stderr);
      fflush(stderr);
      return 1;
    }
    if (!g_prefix.empty()) return fprintf(stdout, "%s%.*s", g_prefix.c_str(), size, line.data);
    if (put_line(line, stdout)) return size;
    count_lost();
    return -1;
  }
  // The note of a gap goes in one write with the line after it: it is said once the file
  // takes a line again, never while the file has room for the note alone.
  uint64_t lost = g_lost.load();
  std::string joined;
  const char* data = line.data;
  size_t length = line.size;
  if (lost != 0) {
    joined = lost_note(lost);
    joined.append(line.data, line.size);
    data = joined.data();
    length = joined.size();
  }
  if (!write_whole_line(fileno(g_file), data, length)) {
    // Not in the file: the line goes to standard error instead, and the gap is said once
    // the file takes lines again.
    count_lost();
    return fprintf(stderr, "+ %.*s", size, line.data);
  }
  if (lost != 0) {
    // Lines dropped meanwhile by threads that could not take the mutex stay counted.
    g_lost -= lost;
    put_on_stderr(joined.substr(0, joined.size() - line.size));
  }
  if (line.to_stderr && !line.unwatched_copy) {
    put_line(line, stderr);
    fflush(stderr);
  }
  return size;
}

// Sets the standard-output prefix (level "@").
int set_prefix(const char* id) {
  g_prefix = id ? id : "";
  return 0;
}

void text_ends_with_newline(char* text, size_t size) {
  size_t len = strlen(text);
  if (len == 0 || text[len - 1] != '\n') {
    if (len + 1 >= size) len = size - 2;
    text[len] = '\n';
    text[len + 1] = 0;
  }
}

// The backup name k of the message file: its last character replaced by k.
std::string backup_name(const std::string& path, int k) {
  return path.substr(0, path.size() - 1) + std::to_string(k);
}

int clamp_backups(const std::optional<std::string>& value) {
  if (!value || value->empty()) return debug_on(4) ? 5 : 1;
  long n = strtol(value->c_str(), nullptr, 10);
  if (n >= 0) return n > 9 ? 9 : static_cast<int>(n);
  if (n >= -9) return 0;
  return n < -9999 ? 9999 : static_cast<int>(-n);
}

// Why the rotation left the message file where it was: the rename that failed and the
// system's error. Empty when the file moved or there was none to move.
struct RotationFailure {
  std::string from, to;
  int error = 0;
  bool operator==(const RotationFailure&) const = default;
  explicit operator bool() const { return error != 0; }
};

// Shifts the backups and moves the file to backup 1. A rename that fails for any reason but
// a missing source stops the rotation there: going on would put the file (or a newer backup)
// over one that could not be moved away, and truncating it afterwards would lose the rest.
RotationFailure rotate_backups(const std::string& path, int count) {
  if (count <= 0 || path.empty()) return {};
  remove(backup_name(path, count).c_str());
  auto move = [](const std::string& from, const std::string& to) -> RotationFailure {
    if (rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) return {};
    return {from, to, errno};
  };
  for (int k = count - 1; k >= 1; --k)
    if (auto failed = move(backup_name(path, k), backup_name(path, k + 1))) return failed;
  return move(path, backup_name(path, 1));
}

// The last rotation failure that was reported: a file that cannot be moved is said once,
// not at every wrap, until a rotation succeeds again.
RotationFailure g_reported_failure;

// Writes a line from inside the opening of the message file: it never wraps the file again.
void write_opening_line(const char* level, const char* id, const char* fmt, ...) {
  bool was = g_in_wrap;
  g_in_wrap = true;
  va_list ap;
  va_start(ap, fmt);
  vwrite_log_at(nullptr, __FILE__, __LINE__, level, id, fmt, ap);
  va_end(ap);
  g_in_wrap = was;
}

// A program started with standard input, output or error closed would get the message file on
// that descriptor, and what it writes there (the copies of lines on standard error, an exit's
// rows) would go into the file itself: a closed one is opened on /dev/null first.
void keep_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) return;
    if (null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

// The message file opened for appending, started afresh when `afresh`: every line goes to
// the file's end, after any line another process of the instance appended meanwhile (a second
// collector says there why it ends), never over it. A name that is no file of this account's
// own (a second account that may write in the logs directory could plant a link or a second
// name of any file the program may write, a FIFO that would hold the open, or a file of its
// own) is refused, said once on standard error, and left as it is.
FILE* open_for_appending(const char* path, bool afresh) {
  keep_standard_descriptors();
  const char* why = nullptr;
  FILE* file = jut::open_own_stream(path, jut::OWN_APPEND | (afresh ? jut::OWN_EMPTY : 0), 0666,
                                    &why);
  if (why != nullptr)
    put_on_stderr(own_line('E', "cgn5004", "       Message file refused -- %s is %s\n", path, why));
  // The log writes its lines whole to the descriptor (write_whole_line); what else is written
  // through the stream goes out at once too, in its place among the lines.
  if (file != nullptr) setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// Opens the message file; *appended says that the rotation could not move the old file, so
// that it is kept and written on rather than started afresh.
FILE* open_output_locked(const char* name, bool* appended) {
  *appended = false;
  if (g_backups < 0) g_backups = clamp_backups(jut::get_env("COLL_NUMOUTBAK"));
  if (!g_path[0]) make_log_path(g_path, name ? name : "col.out");
  if (g_file) {
    fclose(g_file);
    g_file = nullptr;
  }
  g_borrowed = false;
  RotationFailure failed = rotate_backups(g_path, g_backups);
  g_file = open_for_appending(g_path, !failed);
  if (g_file) {
    g_unopened.clear();
    *appended = static_cast<bool>(failed);
    if (failed && failed != g_reported_failure)
      write_opening_line("w", "cgn5001",
                         "       File not wrapped -- cannot rename %s to %s: %s; lines are "
                         "appended\n",
                         failed.from.c_str(), failed.to.c_str(), strerror(failed.error));
    g_reported_failure = failed;
    return g_file;
  }
  if (g_open_failures == 0) {
    int error = errno;
    printf("CAT1995E - Can't open message ouput file: %s\n", g_path);
    std::string path = g_path;
    size_t slash = path.rfind('/');
    g_unopened = (slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash)) +
                 ": " + strerror(error);
  }
  ++g_open_failures;
  g_path[0] = 0;
  if (g_open_failures == 1) return open_output_locked("colx.out", appended);
  return nullptr;
}

}  // namespace

int console_mode = 0;

int vwrite_log(char level, const char* id, const char* fmt, va_list ap) {
  char letter = static_cast<char>(toupper(static_cast<unsigned char>(level)));
  // A dropped trace line costs no mutex wait.
  if (letter == 'H' && !debug_on(0)) return 1;
  if (letter == '@') {
    LogLock lock(LOG_MUTEX_WAIT_MS);
    return lock.held() ? set_prefix(id) : -1;
  }
  LevelRule rule = level_rule(letter);

  char header[WRITE_LOG_HEADER];
  Bounded h(header, sizeof header);
  if (id_given(id) && rule.written) {
    if (id[0] == '.') {
      h.add(id + 1);
    } else {
      h.add(id);
      h.add(rule.written);
      h.add(" (");
      h.add(header_time());
      h.add(") ");
      upper(header);
    }
  }
  LineBuffer<WRITE_LOG_TEXT> text;
  format_text(text.text(), text.size(), fmt, ap);
  if (HeldLines* held = held_lines_of_thread(); held && held->Repeat(letter, id, text.text()))
    return 1;
  // The line is made before the mutex is taken: the mutex is held only to write it, which
  // leaves the other threads and processes of the instance their turn.
  Line made = make_line(header, text.text(), rule.flush, rule.to_stderr, &g_lines_log);
  LogLock lock(LOG_MUTEX_WAIT_MS);
  if (!lock.held()) {
    ++g_lost;
    return -1;
  }
  return emit(made);
}

int write_log(char level, const char* id, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vwrite_log(level, id, fmt, ap);
  va_end(ap);
  return n;
}

int vwrite_log_at(const char* context, const char* file, int line, const char* level,
                  const char* id, const char* fmt, va_list ap) {
  if (!level || !level[0]) level = "T";
  char letter = static_cast<char>(toupper(static_cast<unsigned char>(level[0])));
  const char* options = level + 1;
  // A preformatted line: "ccc9999L text", the eighth character is its level.
  const char* pre = nullptr;
  bool short_preformatted = false;  // shorter than its header: the text alone
  if (letter == 'X') {
    if (fmt && strlen(fmt) >= 9) {
      pre = fmt;
      letter = fmt[7];
    } else {
      short_preformatted = true;
      letter = '-';
    }
  }
  int trace_level = 0;
  if (letter == 'H' && !pre && isdigit(static_cast<unsigned char>(options[0])))
    trace_level = *options++ - '0';
  if (letter == 'H' && !debug_on(trace_level)) return 1;

  LevelRule rule = level_rule(letter);
  // A preformatted line carries its own id: its header stands even without the caller's.
  bool header_on = (id_given(id) || pre) && rule.written, time_on = rule.time_at;
  bool flush = rule.flush, to_stderr = rule.to_stderr, position = file && file[0];
  bool keep_case = false;
  for (const char* o = options; *o; ++o) {
    switch (*o) {
      case 'h': header_on = true; break;
      case 'H': header_on = false; break;
      case 't': time_on = true; break;
      case 'T': time_on = false; break;
      case 'f': flush = true; break;
      case 'F': flush = false; break;
      case 'l': to_stderr = true; break;
      case 'L': to_stderr = false; break;
      case 'p': position = file && file[0]; break;
      case 'P': position = false; break;
      case 'u': keep_case = true; break;
      case '-': return 0;
      case '*': abort();
      default: break;
    }
  }

  if (letter == '@') {
    LogLock lock(LOG_MUTEX_WAIT_MS);
    return lock.held() ? set_prefix(id) : -1;
  }

  char header[WRITE_LOG_AT_HEADER];
  Bounded h(header, sizeof header);
  if (header_on) {
    if (id_given(id)) h.add(id[0] == '.' ? id + 1 : id);
    if (pre)
      h.add(pre, 9);
    else if (rule.written) {
      h.add(rule.written);
      h.add(' ');
    }
    if (time_on) {
      h.add('(');
      h.add(header_time());
      h.add(") ");
    }
    if (position) {
      h.add(source_base(file).c_str());
      h.add('(');
      h.add(std::to_string(line).c_str());
      h.add(") ");
    }
    if (!keep_case) upper(header);
    if (context && context[0] && debug_on(6)) {
      h.add(context);
      h.add(' ');
    }
  }
  LineBuffer<WRITE_LOG_AT_TEXT> text;
  if (pre)
    snprintf(text.text(), text.size(), "%s", pre + 9);
  else if (short_preformatted)
    snprintf(text.text(), text.size(), "%s", fmt ? fmt : "");
  else
    format_text(text.text(), text.size(), fmt, ap);
  text_ends_with_newline(text.text(), text.size());
  if (HeldLines* held = held_lines_of_thread(); held != nullptr) {
    std::string own_id = pre ? std::string(pre, 7) : (id ? id : "");
    if (held->Repeat(letter, own_id.c_str(), text.text())) return 1;
  }
  Line made = make_line(header, text.text(), flush, to_stderr, &g_lines_at);
  // Asked before the mutex: the first asking reads the environment under its own lock.
  made.unwatched_copy = to_stderr && !rule.to_stderr && !stderr_watched();
  LogLock lock(LOG_MUTEX_WAIT_MS);
  if (!lock.held()) {
    ++g_lost;
    return -1;
  }
  return emit(made);
}

int write_log_at(const char* context, const char* file, int line, const char* level,
                 const char* id, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vwrite_log_at(context, file, line, level, id, fmt, ap);
  va_end(ap);
  return n;
}

char* hhmmss_text(char* buf) {
  static char fixed[9];
  return hhmmss_of(time(nullptr), buf ? buf : fixed);
}

char* make_log_path(char* buf, const char* name) {
  static char fixed[LOG_PATH_SIZE];
  if (!buf) buf = fixed;
  Bounded p(buf, LOG_PATH_SIZE);
  auto set = [](const char* v) { return v && v[0]; };
  if (set(env_vars.out)) {
    p.add(env_vars.out);
    p.add('/');
  }
  if (set(env_vars.hostname)) {
    p.add(env_vars.hostname);
    p.add('_');
  }
  if (set(env_vars.version)) {
    p.add(env_vars.version + 1);
    p.add('_');
  }
  if (set(env_vars.serverid)) {
    p.add(env_vars.serverid);
    p.add('_');
  }
  if (name) p.add(name);
  return buf;
}

FILE* open_output_file(const char* name) {
  LogLock lock(LOG_MUTEX_OPEN_WAIT_MS);
  if (!lock.held()) return nullptr;
  bool appended;
  return open_output_locked(name, &appended);
}

FILE* open_message_file_at(const char* path, bool afresh) {
  return path != nullptr ? open_for_appending(path, afresh) : nullptr;
}

void say_in_message_file(const char* name, char level, const char* id, const char* fmt, ...) {
  char path[LOG_PATH_SIZE];
  make_log_path(path, name);
  FILE* file = open_message_file_at(path, false);
  if (file != nullptr) use_message_stream(file);
  va_list ap;
  va_start(ap, fmt);
  vwrite_log(level, id, fmt, ap);
  va_end(ap);
  if (file != nullptr) {
    use_message_stream(nullptr);
    fclose(file);
  }
}

void close_output_file() {
  LogLock lock(LOG_MUTEX_OPEN_WAIT_MS);
  if (!lock.held()) {
    // Another thread may be writing: closing under it is worse than leaving the file open.
    if (FILE* f = g_file) fflush(f);
    return;
  }
  if (g_file) fclose(g_file);
  g_file = nullptr;
  g_borrowed = false;
}

int use_message_stream(FILE* stream) {
  LogLock lock(LOG_MUTEX_OPEN_WAIT_MS);
  if (!lock.held()) return -1;
  if (g_borrowed && g_file) fclose(g_file);
  if (g_borrowed) g_file = nullptr;
  g_borrowed = false;
  if (stream == nullptr) return 0;
  // Lines of the host already buffered go first, so that the two writers' lines keep order.
  fflush(stream);
  int fd = dup(fileno(stream));
  if (fd < 0) return -1;
  FILE* copy = fdopen(fd, "a");
  if (copy == nullptr) {
    close(fd);
    return -1;
  }
  setvbuf(copy, nullptr, _IONBF, 0);
  if (g_file) fclose(g_file);
  g_file = copy;
  g_borrowed = true;
  return 0;
}

void say_lost_lines_now() {
  if (g_lost.load() == 0) return;
  LogLock lock(LOG_MUTEX_WAIT_MS);
  if (!lock.held() || !g_file || g_saying_lost) return;
  if (!g_borrowed) wrap_output_file(&g_file, nullptr, &g_lines_log);
  uint64_t lost = g_lost.load();
  if (lost == 0 || !g_file) return;
  std::string note = lost_note(lost);
  if (!write_whole_line(fileno(g_file), note.data(), note.size())) return;
  // Lines dropped meanwhile by threads that could not take the mutex stay counted.
  g_lost -= lost;
  put_on_stderr(note);
}

void flush_message_stream() {
  LogLock lock(LOG_MUTEX_WAIT_MS);
  if (lock.held() && g_file) fflush(g_file);
}

void forget_log_state() {
  std::lock_guard<std::mutex> guard(g_mutex_create);
  if (g_file) fclose(g_file);
  g_file = nullptr;
  g_borrowed = false;
  g_path[0] = 0;
  g_backups = -1;
  g_wrap_limit = -1;
  g_lines_at = g_lines_log = 0;
  g_open_failures = 0;
  g_unopened.clear();
  g_prefix.clear();
  g_reported_failure = {};
  g_lost = 0;
  g_remake_said = false;
  delete g_mutex.exchange(nullptr);
}

FILE* output_file() { return g_file; }
const char* output_file_path() { return g_path; }
const char* message_file_unopened() { return g_unopened.c_str(); }

int wrap_output_file(FILE** file, const char* name, int32_t* counter) {
  if (!file || !*file) return 0;
  if (g_wrap_limit < 0) {
    auto value = jut::get_env("COLL_WRAPLINES");
    long n = value && !value->empty() ? strtol(value->c_str(), nullptr, 10) : 30000;
    g_wrap_limit = n < 0 ? 0 : static_cast<int>(std::min<long>(n, INT32_MAX));
  }
  if (g_wrap_limit == 0 || !counter) return 0;
  // The "File wrapped" line is written from inside a wrap: it counts as a line of its
  // writer but never wraps again, so that every new file starts with it.
  if (g_in_wrap) {
    if (*counter < g_wrap_limit) ++*counter;
    return 0;
  }
  if ((*counter)++ < g_wrap_limit) return 0;
  *counter = 0;
  fclose(*file);
  *file = nullptr;
  if (file != &g_file) {
    // The caller's variable is not the log's own: the log's file is the one just closed.
    g_file = nullptr;
  }
  bool appended;
  FILE* reopened = open_output_locked(name, &appended);
  *file = reopened;
  g_file = reopened;
  if (reopened && !appended) {
    char now[64];
    write_opening_line("i", "cgn5000", "       File wrapped -- %s\n",
                       time_text(now, sizeof now, 2));
  }
  return 0;
}

int redirect_stdout() {
  // Emptied and written only as a file of this account's own, as the message file.
  int fd = jut::open_own_file(make_log_path(nullptr, "col.log"), jut::OWN_EMPTY, 0666, nullptr);
  if (fd < 0) return 1;
  fflush(stdout);
  int moved = dup2(fd, STDOUT_FILENO);
  close(fd);
  return moved < 0 ? 1 : 0;
}
