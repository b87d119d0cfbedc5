// The run directory as the place of the instance's named objects, and its trust rule.
#include "object_directory.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "jut.h"
#include "jutfile.h"
#include "shared_memory.h"

namespace win {

namespace {

std::string uid_text(uid_t uid) { return "uid " + std::to_string(uid); }

// Whose a directory is and its mode, as a refusal says it: "uid 0's, group 0, mode 0755".
std::string owner_and_mode(const struct stat& st) {
  char mode[8];
  snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return uid_text(st.st_uid) + "'s, group " + std::to_string(st.st_gid) + ", mode " + mode;
}

}  // namespace

std::string running_account() {
  uid_t uid = geteuid();
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr)
    return std::string(found->pw_name) + ", " + uid_text(uid);
  return uid_text(uid);
}

std::string directory_write_problem(const std::string& dir) {
  struct stat st;
  std::string at = dir.empty() ? "." : dir;
  bool missing = false;
  while (stat(at.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return at + " cannot be reached by " + running_account() + ": " + strerror(errno);
    missing = true;
    size_t slash = at.find_last_of('/');
    at = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
  }
  if (!S_ISDIR(st.st_mode)) return at + " is not a directory";
  if (faccessat(AT_FDCWD, at.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return "";
  // A read-only file system refuses every account, whatever the mode says.
  std::string why = errno == EROFS ? at + " cannot be written: " + strerror(EROFS)
                                   : at + " may not be written by " + running_account() + " (" +
                                         owner_and_mode(st) + ")";
  return missing ? dir + " cannot be made: " + why : why;
}

std::string object_directory() {
  auto dir = jut::get_env("JMB_RUN_DIR");
  std::string run = dir && !dir->empty() ? *dir : std::string("/run/jmb");
  while (run.size() > 1 && run.back() == '/') run.pop_back();
  return run;
}

std::string object_path(const std::string& name, const std::string& dir) {
  return (dir == "/" ? "" : dir) + "/" + name;
}

int open_object(const std::string& name, int flags, const std::string& dir) {
  return open(object_path(name, dir).c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

void give_directory_to_group(const std::string& dir, const ObjectAccess& access) {
  if (!access.has_group()) return;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // As for a lock file: a group this account may not give leaves the directory its own.
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
      fchown(fd, static_cast<uid_t>(-1), access.group) == 0)
    (void)!fchmod(fd, 0770);
  close(fd);
}

void make_object_directory(const std::string& dir, const ObjectAccess& access) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      std::string part = dir.substr(0, pos);
      if (mkdir(part.c_str(), 0770) != 0) {
        if (errno != EEXIST) return;
        continue;
      }
      // Through a descriptor: in a parent the group may write, what stands at the name by now
      // may be another account's link.
      give_directory_to_group(part, access);
    }
  }
}

bool trusted_object(const struct stat& st, const std::string& path, const ObjectAccess& access,
                    std::string* why) {
  if (st.st_uid == geteuid()) return true;
  if (access.has_group() && st.st_gid == access.group && (st.st_mode & 007) == 0) return true;
  *why = path + " belongs to " + uid_text(st.st_uid) + ", not to " + uid_text(geteuid());
  if (access.has_group())
    *why += ", nor to group " + std::to_string(access.group) + " closed to others";
  return false;
}

bool trusted_file(const struct stat& st, const std::string& path, const ObjectAccess& access,
                  std::string* why) {
  uid_t me = geteuid();
  bool of_group = access.has_group() && st.st_gid == access.group;
  if (st.st_uid != me && st.st_uid != 0 && !of_group) {
    *why = path + " belongs to " + uid_text(st.st_uid) + ", not to " + uid_text(me) + " or root";
    if (access.has_group())
      *why += ", nor to group " + std::to_string(access.group) + " (it is group " +
              std::to_string(st.st_gid) + "'s)";
    return false;
  }
  if (st.st_mode & S_IWOTH) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *why = path + " may be written by every user (" + uid_text(st.st_uid) + "'s, mode " + mode +
           ")";
    return false;
  }
  return true;
}

bool trusted_link(const std::string& path, std::string* why) {
  struct stat st;
  if (jut::link_of_trusted_owner(path.c_str()) || lstat(path.c_str(), &st) != 0) return true;
  *why = path + " is a link of " + uid_text(st.st_uid) + ", not of " + uid_text(geteuid()) +
         " or root";
  return false;
}

std::string run_directory_note() {
  std::string why = directory_write_problem(object_directory());
  return why.empty() ? why : ": " + why;
}

int open_object_directory(const std::string& dir, const ObjectAccess& access, std::string* why) {
  if (!trusted_link(dir, why)) {
    errno = EACCES;
    return -1;
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    make_object_directory(dir, access);
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return -1;
  // The directory as opened: the one whose names the caller then uses.
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (!trusted_file(st, dir, access, why))
    error = EACCES;
  if (error == 0) return fd;
  close(fd);
  errno = error;
  return -1;
}

std::string object_refusal(const std::string& name, const ObjectAccess& access) {
  const std::string dir = object_directory();
  std::string why;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return "";
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (!trusted_link(dir, &why) || !trusted_file(st, dir, access, &why)) return why;
  const std::string path = object_path(name, dir);
  if (lstat(path.c_str(), &st) != 0) return "";
  if (S_ISLNK(st.st_mode)) return path + " is a link";
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if (!trusted_object(st, path, access, &why)) return why;
  return "";
}

}  // namespace win
