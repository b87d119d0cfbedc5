// The state file of the error-log monitor: written in place, read back at the monitor's
// start.
#include "jsverror_state.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "jmbutil.h"
#include "jut.h"
#include "jutfile.h"

namespace jsv::errorlog {

namespace {

// What was said last: the state file could be written (or nothing was said), or it could not.
std::atomic<bool> unwritable_said{false};

// Said once in the message file when the state file cannot be written (a read-only home), and
// once when it can again.
void note_state_write(const std::string& path, bool written, const char* why) {
  if (unwritable_said.exchange(!written) == !written) return;
  if (!written)
    write_log('w', "avq5017",
              "The error-log state file %s cannot be written (%s): where the agent left off in "
              "the error log is not kept, and a restart may miss or repeat events\n",
              path.c_str(), why);
  else
    write_log('i', "avq5018", "The error-log state file %s can be written again\n",
              path.c_str());
  flush_message_stream();
}

}  // namespace

StateFileWriter::StateFileWriter(const std::string* path) {
  if (path) path_ = *path;
}

StateFileWriter::~StateFileWriter() { Close(); }

void StateFileWriter::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void StateFileWriter::Write(std::u16string_view date, std::u16string_view time, long offset,
                            std::u16string_view mark, bool line_feed) {
  if (path_.empty()) return;
  // Characters of date, time, the offset's digits, the mark, three blanks and a line feed.
  char bytes[2 * (64 + 64 + 24 + 64)];
  size_t n = 0;
  auto put = [&](char16_t c) {
    if (n + 2 > sizeof bytes) return;
    bytes[n++] = static_cast<char>(c & 0xFF);
    bytes[n++] = static_cast<char>(c >> 8);
  };
  for (char16_t c : date.substr(0, 64)) put(c);
  put(u' ');
  for (char16_t c : time.substr(0, 64)) put(c);
  put(u' ');
  char digits[24];
  int count = snprintf(digits, sizeof digits, "%ld", offset);
  for (int k = 0; k < count; ++k) put(static_cast<char16_t>(digits[k]));
  if (!mark.empty()) {
    put(u' ');
    for (char16_t c : mark.substr(0, 64)) put(c);
  }
  if (line_feed) put(u'\n');

  if (fd_ < 0) {
    // The home may be written by the instance's second account: a link, a FIFO or a second
    // name of another file at the name is never written through; the state is then not kept.
    const char* refused = nullptr;
    fd_ = jut::open_own_file(path_.c_str(), 0, 0600, &refused);
    if (fd_ < 0) {
      note_state_write(path_, false, refused ? refused : strerror(errno));
      return;
    }
    length_ = SIZE_MAX;  // what the file held before is not known
  }
  // Written, never stored through a mapping: another process may cut the file at any time,
  // and a store into a page cut off would end the agent. The file takes the line's length
  // when that changes; a line of the last one's length overwrites it in place.
  errno = 0;
  bool written = pwrite(fd_, bytes, n, 0) == static_cast<ssize_t>(n) &&
                 (n == length_ || ftruncate(fd_, static_cast<off_t>(n)) == 0);
  if (!written) {
    note_state_write(path_, false, errno ? strerror(errno) : "No space left on device");
    Close();
    return;
  }
  note_state_write(path_, true, nullptr);
  length_ = n;
}

bool read_state_line(const std::string& path, size_t characters, std::u16string* line,
                     bool* opened) {
  line->clear();
  int fd = jut::open_regular_file(path.c_str());
  *opened = fd >= 0;
  if (fd < 0) return false;
  std::string bytes(characters * 2, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t r = read(fd, bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  for (size_t k = 0; k + 1 < got; k += 2) {
    char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) |
                                       static_cast<unsigned char>(bytes[k + 1]) << 8);
    line->push_back(c);
    if (c == u'\n') break;
  }
  return !line->empty();
}

std::string state_file_path() {
  auto value = [](const char* name) { return jut::get_env(name).value_or(""); };
  std::string server = value("COLL_SERVERID");
  return value("COLL_HOME") + "/tmp/" + value("COLL_VERSION") + "/" + server + "/" + server +
         "_JSVERROR_EVENT";
}

}  // namespace jsv::errorlog
