#include "config_log_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "jmbsecu.h"
#include "jutfile.h"

namespace {

// Gives the open log the mode of the installation's shared objects less any write right of
// the group: the group may read what the account writes, never write it; without the group
// (unset, unknown, or not this account's to give) the account alone. False when the log stays
// open to others (an older log of another account, which this account may write but not
// close).
bool close_to_others(int fd) {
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
  struct stat st {};
  return fstat(fd, &st) == 0 && (st.st_mode & 0077 & ~wanted) == 0;
}

// The names the configuration code gives its logs: the installation's, each put's (after the
// instance's name as it was typed) and the discovery's.
bool is_config_log_name(const std::string& name) {
  return name == "jsvsetx.log" || name == "SV_LocalConfig.log" ||
         (name.starts_with("dbcfg_") && name.ends_with(".log"));
}

}  // namespace

FILE* open_config_log_file(const char* path) {
  if (path == nullptr) return nullptr;
  // Only the account's own file of one name is written (a FIFO that nobody reads is refused
  // at once, never waited on); a device named as the log (/dev/null, to keep nothing) keeps
  // its own mode, which is not the log's to change.
  int fd = jut::open_own_file(path, jut::OWN_APPEND | jut::OWN_DEVICE, 0600, nullptr);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && !close_to_others(fd))) {
    close(fd);
    errno = EACCES;
    return nullptr;
  }
  FILE* file = fdopen(fd, "a");
  if (file == nullptr) close(fd);
  return file;
}

void close_config_logs(const std::string& dir, const std::string& also) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const struct dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (!is_config_log_name(name) && name != also) continue;
    // Only a log of the account's own, of one name: a link, a second name of another file or
    // another account's log is left as it is.
    int fd = jut::open_own_file((dir + "/" + name).c_str(), jut::OWN_APPEND | jut::OWN_EXISTING,
                                0600, nullptr);
    if (fd < 0) continue;
    close_to_others(fd);
    close(fd);
  }
  closedir(listing);
}
