// The lock of a configuration directory: an flock on "jmbcfg.lock" there. The descriptor is
// not handed to the installer tool or any other child, so the lock ends with the run.
#include "config_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

bool ConfigDirLock::Acquire(const std::string& dir, std::string* error,
                            const std::function<void()>& waiting) {
  Release();
  const std::string path = dir + "/jmbcfg.lock";
  // The file holds nothing: whoever may configure here may open it, for reading is enough.
  int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  int rc = flock(fd, LOCK_EX | LOCK_NB);
  if (rc != 0 && errno == EWOULDBLOCK) {
    if (waiting) waiting();
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
  }
  if (rc != 0) {
    *error = path + ": " + strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void ConfigDirLock::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}
