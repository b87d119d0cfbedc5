// Security descriptors as file modes and groups.
#include "jmbsecu.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "jmbutil.h"
#include "jut.h"
#include "shared_memory.h"

namespace {

SECURITY_DESCRIPTOR process_sd;

constexpr uid_t kNoUid = static_cast<uid_t>(-1);
constexpr gid_t kNoGid = static_cast<gid_t>(-1);

// The uid of an account name, or kNoUid with *error set.
uid_t lookup_user(const char* name, int* error) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &found);
  if (found == nullptr) {
    *error = rc != 0 ? rc : SD_ERROR_NONE_MAPPED;
    return kNoUid;
  }
  return pw.pw_uid;
}

}  // namespace

int make_user_sd(SECURITY_DESCRIPTOR** sd, const char* account) {
  if (sd != nullptr) *sd = nullptr;
  process_sd = {0600, kNoGid, kNoUid};
  std::string name;
  if (account != nullptr && *account != '\0') {
    name = account;
  } else {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found);
    if (found == nullptr) {
      write_log('s', "nts0020", "Unable to get current user name. Error %d\n",
                rc != 0 ? rc : SD_ERROR_NONE_MAPPED);
      return -1;
    }
    name = std::string(pw.pw_name).substr(0, 1024);
    if (debug_on(3)) write_log('t', "nts0030", "current user name: %s\n", name.c_str());
  }
  int error = 0;
  uid_t uid = lookup_user(name.c_str(), &error);
  if (uid == kNoUid) {
    write_log('s', "nts0040", "Unable to check account info: '%s'. Error %d\n", name.c_str(),
              error);
    return -1;
  }
  process_sd.owner = uid;
  if (sd != nullptr) *sd = &process_sd;
  return 0;
}

int make_shared_object_sd(SECURITY_DESCRIPTOR** sd) {
  if (sd != nullptr) *sd = nullptr;
  process_sd = {0600, kNoGid, geteuid()};
  std::string group = jut::get_env(SHARED_GROUP_SETTING).value_or("");
  if (!group.empty()) {
    int error = 0;
    gid_t gid = kNoGid;
    if (!win::find_group(group, &gid, &error)) {
      if (error == 0) error = SD_ERROR_NONE_MAPPED;
      write_log('s', "nts0040", "Unable to check account info: '%s'. Error %d\n",
                group.c_str(), error);
      return error;
    }
    process_sd.mode = 0660;
    process_sd.group = gid;
  }
  if (sd != nullptr) *sd = &process_sd;
  return 0;
}

int apply_security_descriptor(int fd, const SECURITY_DESCRIPTOR* sd) {
  if (sd == nullptr) return 0;
  // Only a privileged process may give a file away; others keep it and grant by mode.
  uid_t owner = sd->owner != kNoUid && sd->owner != geteuid() && geteuid() == 0 ? sd->owner
                                                                                : kNoUid;
  if ((owner != kNoUid || sd->group != kNoGid) && fchown(fd, owner, sd->group) != 0) {
    return errno;
  }
  if (fchmod(fd, sd->mode) != 0) return errno;
  return 0;
}
