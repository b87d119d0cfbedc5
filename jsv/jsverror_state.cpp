// The state file of the error-log monitor: written in place, read back at the monitor's
// start.
#include "jsverror_state.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "jut.h"

namespace jsv::errorlog {

StateFileWriter::StateFileWriter(const std::string* path) {
  if (path) path_ = *path;
}

namespace {

// The room of the mapping: more than the longest line the writer makes.
constexpr size_t kMapBytes = 4096;

}  // namespace

StateFileWriter::~StateFileWriter() { Close(); }

void StateFileWriter::Close() {
  if (map_) munmap(map_, kMapBytes);
  map_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void StateFileWriter::Write(std::u16string_view date, std::u16string_view time, long offset,
                            bool line_feed) {
  if (path_.empty()) return;
  // Characters of date, time, the offset's digits, two blanks and a line feed.
  char bytes[2 * (64 + 64 + 24)];
  static_assert(sizeof bytes <= kMapBytes);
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
  if (line_feed) put(u'\n');

  if (fd_ < 0) {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    void* map = mmap(nullptr, kMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    map_ = map == MAP_FAILED ? nullptr : static_cast<char*>(map);
    length_ = SIZE_MAX;  // what the file held before is not known
  }
  // The file takes the line's length first, so that every byte written lies inside it.
  bool written = n == length_ || ftruncate(fd_, static_cast<off_t>(n)) == 0;
  if (written && map_)
    memcpy(map_, bytes, n);
  else if (written)
    written = pwrite(fd_, bytes, n, 0) == static_cast<ssize_t>(n);
  if (!written) {
    Close();
    return;
  }
  length_ = n;
}

bool read_state_line(const std::string& path, size_t characters, std::u16string* line,
                     bool* opened) {
  line->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
