// The opens of files by name: regular files read, own files written, new names made
// exclusively, whole files replaced through a new name, lock files.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "jutfile.h"

namespace jut {

namespace {

// Blocking again: the opens above never wait, the reads and writes after them may.
void clear_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

bool write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Why an opened name is no file to write, or null.
const char* refusal(const struct stat& st, int options) {
  if (S_ISCHR(st.st_mode) && (options & OWN_DEVICE) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != geteuid()) return "another account's file";
  if (st.st_nlink > 1) return "a file with a second name";
  return nullptr;
}

// A character device reached through the link at the path, opened; -1 when the link leads
// to anything else, or is another account's.
int open_linked_device(const char* path, int flags) {
  struct stat st{};
  if (!link_of_trusted_owner(path) || stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
  int fd = open(path, (flags & ~(O_NOFOLLOW | O_CREAT)) | O_NOCTTY);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The descriptor that one of the system's names of the process's own streams names
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) when it is open for writing; else -1.
// Nobody can plant those names, and what stands behind them (a pipe, a file the shell opened)
// is what the process was given to write to.
int held_for_writing(const char* path) {
  std::string_view name(path);
  int held = -1;
  if (name == "/dev/stdout") {
    held = 1;
  } else if (name == "/dev/stderr") {
    held = 2;
  } else {
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
      if (!name.starts_with(prefix) || name.size() == prefix.size() ||
          name.size() - prefix.size() > 6)
        continue;
      held = 0;
      for (char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9') return -1;
        held = held * 10 + (c - '0');
      }
    }
  }
  if (held < 0) return -1;
  int flags = fcntl(held, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? held : -1;
}

uint64_t random_part() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
    return value;
  // Without the kernel's random numbers: the clock and a count, still never a name that was
  // taken (the open below is exclusive), only one easier to foresee.
  static std::atomic<uint64_t> count{0};
  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
         (++count * 0x9E3779B97F4A7C15ull);
}

}  // namespace

bool link_of_trusted_owner(const char* path) {
  struct stat st{};
  if (path == nullptr || lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  return st.st_uid == geteuid() || st.st_uid == 0;
}

int open_regular_file(const char* path, int options) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const bool no_link = (options & READ_NO_LINK) != 0;
  struct stat st{};
  if ((no_link ? lstat(path, &st) : stat(path, &st)) != 0) return -1;
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return -2;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -2;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (no_link ? O_NOFOLLOW : 0));
  if (fd < 0 && errno == ELOOP && no_link) return -2;
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -2;
  }
  // Reads of a regular file never wait; the flag goes so that the caller's stream is an
  // ordinary one.
  clear_nonblock(fd);
  return fd;
}

FILE* open_regular_stream(const char* path) {
  int fd = open_regular_file(path);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "r");
  if (stream == nullptr) close(fd);
  return stream;
}

ssize_t read_at(int fd, char* data, size_t size, int64_t position) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, data + got, size - got, static_cast<off_t>(position + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool read_regular_file(const char* path, size_t limit, std::string* text) {
  text->clear();
  int fd = open_regular_file(path);
  if (fd < 0) return false;
  struct stat st{};
  if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    errno = EFBIG;
    return false;
  }
  // One byte past the limit tells a file that grew beyond it since.
  char chunk[65536];
  int error = 0;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    text->append(chunk, static_cast<size_t>(n));
    if (text->size() > limit) {
      error = EFBIG;
      break;
    }
  }
  close(fd);
  if (error != 0) {
    text->clear();
    errno = error;
    return false;
  }
  return true;
}

int open_own_file(const char* path, int options, mode_t mode, const char** why) {
  if (why != nullptr) *why = nullptr;
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if ((options & OWN_DEVICE) != 0) {
    // Written where the stream stands, as through the shell's 2>&1: never emptied here.
    if (int held = held_for_writing(path); held >= 0) return fcntl(held, F_DUPFD_CLOEXEC, 0);
  }
  int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if ((options & OWN_APPEND) != 0) flags |= O_APPEND;
  if ((options & OWN_EXISTING) == 0) flags |= O_CREAT;
  int fd = open(path, flags, mode);
  struct stat st{};
  const char* refused = nullptr;
  if (fd < 0) {
    // ELOOP for a link, ENXIO for a FIFO that nobody reads: what stands at the name says why.
    int error = errno;
    if (lstat(path, &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        if ((options & OWN_DEVICE) != 0) fd = open_linked_device(path, flags);
        if (fd < 0) refused = "a link";
      } else {
        // Also where it may not be opened at all: another account's file is said as such.
        refused = refusal(st, options);
      }
    }
    if (fd < 0 && refused == nullptr) {
      errno = error;
      return -1;
    }
  }
  if (fd >= 0) {
    if (fstat(fd, &st) != 0) {
      int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    refused = refusal(st, options);
  }
  if (refused != nullptr) {
    if (fd >= 0) close(fd);
    if (why != nullptr) *why = refused;
    errno = EPERM;
    return -2;
  }
  clear_nonblock(fd);
  // Emptied only now that it is known to be this account's own file.
  if ((options & OWN_EMPTY) != 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

FILE* open_own_stream(const char* path, int options, mode_t mode, const char** why) {
  int fd = open_own_file(path, options, mode, why);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, (options & OWN_APPEND) != 0 ? "a" : "w");
  if (stream == nullptr) close(fd);
  return stream;
}

int create_new_file(const char* path, mode_t mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int create_file_beside(const std::string& path, mode_t mode, std::string* name) {
  // A name of this process alone would be foreseen, and one planted there would stop every
  // write: a taken name is passed over for another.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char part[40];
    snprintf(part, sizeof part, ".%ld.%016llx.tmp", static_cast<long>(getpid()),
             static_cast<unsigned long long>(random_part()));
    std::string candidate = path + part;
    int fd = create_new_file(candidate.c_str(), mode);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool replace_file(const std::string& path, std::string_view text, mode_t mode) {
  std::string temp;
  int fd = create_file_beside(path, mode, &temp);
  if (fd < 0) return false;
  struct stat old{};
  bool ok = true;
  if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && old.st_uid == geteuid() &&
      old.st_nlink == 1)
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  // On the disk before the rename: after a crash the name holds the old file or the whole
  // new one, never an empty one.
  ok = ok && write_all(fd, text) && fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = error;
  }
  return ok;
}

int open_lock_file(const char* path, mode_t mode, int options) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const int access = (options & LOCK_READ_ONLY) != 0 ? O_RDONLY : O_RDWR;
  int fd = open(path, access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return -1;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  clear_nonblock(fd);
  return fd;
}

}  // namespace jut
