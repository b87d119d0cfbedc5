// Liveness lock of a group of shared objects: open-file-description locks on the group's
// lock object. They are dropped by the kernel when their holder dies, conflict between two
// holders even in one process, and turn from exclusive to shared without a gap.
#include "liveness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace win {

namespace {

bool try_lock(int fd, short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// A remover may have unlinked the lock object between our open and our lock: a lock on
// the old object means nothing to the processes that come after.
bool still_named(int fd, const std::string& name, const std::string& dir) {
  int other = open_object(name, O_RDONLY | O_NONBLOCK, dir);
  if (other < 0) return false;
  struct stat a, b;
  bool same = fstat(fd, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
              a.st_ino == b.st_ino;
  close(other);
  return same;
}

std::function<void()>& leave_refused_hook() {
  static std::function<void()> hook;
  return hook;
}

void remove_members(const std::vector<std::string>& members, const std::string& dir) {
  for (const auto& m : members) remove_shared_object(m, dir);
}

}  // namespace

void set_leave_refused_hook(std::function<void()> hook) {
  leave_refused_hook() = std::move(hook);
}

ObjectGroup::~ObjectGroup() { Leave(); }

DWORD ObjectGroup::Join(const std::string& lock_name, const std::vector<std::string>& members,
                        const ObjectAccess& access, DWORD timeout_ms) {
  Leave();
  lock_name_ = lock_name;
  members_ = members;
  dir_ = object_directory();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool created = false;
    DWORD error = 0;
    int fd = open_shared_object(lock_name, access, &created, &error);
    if (fd < 0) return error;
    if (try_lock(fd, F_WRLCK)) {
      if (!still_named(fd, lock_name, dir_)) {
        close(fd);
        continue;
      }
      // Nobody else holds the group: whatever is left is from processes that died.
      remove_members(members, dir_);
      fd_ = fd;
      pid_ = getpid();
      first_user_ = true;
      return ERROR_SUCCESS;
    }
    // In use. A creator or remover holds it exclusively only for a moment.
    bool shared = false;
    while (!(shared = try_lock(fd, F_RDLCK)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!shared) {
      close(fd);
      return ERROR_TIMEOUT;
    }
    if (!still_named(fd, lock_name, dir_)) {
      close(fd);
      continue;
    }
    fd_ = fd;
    pid_ = getpid();
    first_user_ = false;
    return ERROR_SUCCESS;
  }
}

void ObjectGroup::Share() {
  if (fd_ >= 0) try_lock(fd_, F_RDLCK);
}

bool ObjectGroup::Leave() {
  if (fd_ < 0) return false;
  bool removed = false;
  // Only the last user gets the exclusive hold; the others just let go. A forked child
  // shares its parent's lock, so it must never take that as being the last user (nor let
  // go of the lock: that would drop the parent's hold).
  if (pid_ == getpid()) {
    bool last = try_lock(fd_, F_WRLCK);
    if (!last) {
      auto hook = leave_refused_hook();  // a copy: the hook may replace itself
      if (hook) hook();
      // Users leaving together each see the other's shared hold. Letting go before trying
      // once more makes the last of them to try find no other hold.
      try_lock(fd_, F_UNLCK);
      last = try_lock(fd_, F_WRLCK);
    }
    if (last && still_named(fd_, lock_name_, dir_)) {
      remove_members(members_, dir_);
      remove_shared_object(lock_name_, dir_);
      removed = true;
    }
  }
  close(fd_);
  fd_ = -1;
  first_user_ = false;
  return removed;
}

bool group_in_use(const std::string& lock_name, const std::string& dir) {
  int fd = open_object(lock_name, O_RDONLY | O_NONBLOCK, dir);
  if (fd < 0) return false;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  bool in_use = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  close(fd);
  return in_use;
}

DWORD remove_group(const std::string& lock_name, const std::vector<std::string>& members,
                   bool force, const std::string& dir) {
  int fd = open_object(lock_name, O_RDWR | O_NONBLOCK, dir);
  if (fd >= 0) {
    bool held = try_lock(fd, F_WRLCK);
    if (!held && !force) {
      close(fd);
      return ERROR_ACCESS_DENIED;
    }
    remove_members(members, dir);
    remove_shared_object(lock_name, dir);
    close(fd);
    return ERROR_SUCCESS;
  }
  if (errno != ENOENT && !force) return error_from_errno(errno);
  remove_members(members, dir);
  return ERROR_SUCCESS;
}

}  // namespace win
