// The lock of a configuration directory: an flock on "jmbcfg.lock" there. The descriptor is
// not handed to the installer tool or any other child, so the lock ends with the run.
#include "config_lock.h"

#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "jutfile.h"

bool ConfigDirLock::Acquire(const std::string& dir, std::string* error,
                            const std::function<void()>& waiting) {
  Release();
  const std::string path = dir + "/jmbcfg.lock";
  // The file holds nothing: whoever may configure here may open it, for reading is enough.
  // Never a link, never a FIFO waited on (every configuration run would wait with it).
  int fd = jut::open_lock_file(path.c_str(), 0644, jut::LOCK_READ_ONLY);
  if (fd < 0) {
    *error = path + ": " + (errno == EINVAL ? "not a regular file" : strerror(errno));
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
