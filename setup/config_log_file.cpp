#include "config_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jmbsecu.h"

FILE* open_config_log_file(const char* path) {
  if (path == nullptr) return nullptr;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // The group may read what the account writes, never write it; without the group (unset,
  // unknown, or not this account's to give) the account alone.
  SECURITY_DESCRIPTOR* shared = nullptr;
  bool given = false;
  if (make_shared_object_sd(&shared) == 0 && shared != nullptr) {
    SECURITY_DESCRIPTOR log = *shared;
    log.mode &= ~0022u;
    given = apply_security_descriptor(fd, &log) == 0;
  }
  if (!given) fchmod(fd, 0600);
  FILE* file = fdopen(fd, "a");
  if (file == nullptr) close(fd);
  return file;
}
