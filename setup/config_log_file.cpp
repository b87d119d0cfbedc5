#include "config_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "jmbsecu.h"

FILE* open_config_log_file(const char* path) {
  if (path == nullptr) return nullptr;
  // Without waiting: a FIFO that nobody reads refuses the open (ENXIO) instead of holding it.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return nullptr;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return nullptr;
  }
  // Only a file keeps what is written: a device or a FIFO named as the log (/dev/null, to keep
  // nothing) keeps its own mode, which is not the log's to change.
  if (S_ISREG(st.st_mode)) {
    // The group may read what the account writes, never write it; without the group (unset,
    // unknown, or not this account's to give) the account alone.
    SECURITY_DESCRIPTOR* shared = nullptr;
    unsigned wanted = 0600;
    bool given = false;
    if (make_shared_object_sd(&shared) == 0 && shared != nullptr) {
      SECURITY_DESCRIPTOR log = *shared;
      log.mode &= ~0022u;
      given = apply_security_descriptor(fd, &log) == 0;
      if (given) wanted = log.mode;
    }
    if (!given) fchmod(fd, 0600);
    // An older log of another account may be this one's to write but not to close to others:
    // then nothing goes into it.
    if (fstat(fd, &st) != 0 || (st.st_mode & 0077 & ~wanted) != 0) {
      close(fd);
      errno = EACCES;
      return nullptr;
    }
  }
  FILE* file = fdopen(fd, "a");
  if (file == nullptr) close(fd);
  return file;
}
