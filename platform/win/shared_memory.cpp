// Named page-file mapping over a file of the run directory, checked before it is mapped.
#include "shared_memory.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "jut.h"
#include "object_directory.h"

namespace win {

DWORD error_from_errno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
    case ENAMETOOLONG: return ERROR_INVALID_PARAMETER;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    default: return ERROR_GEN_FAILURE;
  }
}

bool find_group(const std::string& name, gid_t* gid, int* error) {
  *error = 0;
  char* end = nullptr;
  long number = std::strtol(name.c_str(), &end, 10);
  if (!name.empty() && *end == '\0' && number >= 0) {
    *gid = static_cast<gid_t>(number);
    return true;
  }
  std::vector<char> buf(16384);
  group gr{};
  group* found = nullptr;
  *error = getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found);
  if (found == nullptr) return false;
  *gid = gr.gr_gid;
  return true;
}

ObjectAccess shared_group_access() {
  ObjectAccess access{0600};
  auto group = jut::get_env("COLL_SHARED_GROUP");
  gid_t gid;
  int error;
  if (group && !group->empty() && find_group(*group, &gid, &error)) {
    access.mode = 0660;
    access.group = gid;
  }
  return access;
}

int open_shared_object(const std::string& name, const ObjectAccess& access, bool* created,
                       DWORD* error) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    *error = ERROR_INVALID_PARAMETER;
    return -1;
  }
  // In the run directory, where no account but the instance's own can make a name first; its
  // names are then used only through the directory found trusted.
  std::string why;
  int dir = open_object_directory(object_directory(), access, &why);
  if (dir < 0) {
    *error = error_from_errno(errno);
    return -1;
  }
  int fd = -1;
  *error = ERROR_GEN_FAILURE;
  // Create and open race with a remover: a few rounds settle it.
  for (int round = 0; round < 10 && fd < 0; ++round) {
    fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                access.mode & 0777);
    if (fd >= 0) {
      // The umask must not widen or narrow what the instance's accounts were given.
      if (fchmod(fd, access.mode & 0777) != 0 ||
          (access.has_group() && fchown(fd, static_cast<uid_t>(-1), access.group) != 0)) {
        *error = error_from_errno(errno);
        close(fd);
        unlinkat(dir, name.c_str(), 0);
        fd = -1;
        break;
      }
      *created = true;
      *error = ERROR_SUCCESS;
      break;
    }
    if (errno != EEXIST) {
      *error = error_from_errno(errno);
      break;
    }
    fd = openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      *error = error_from_errno(errno == ELOOP ? EACCES : errno);
      break;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !trusted_object(st, name, access, &why)) {
      close(fd);
      fd = -1;
      *error = ERROR_ACCESS_DENIED;
      break;
    }
    *created = false;
    *error = ERROR_ALREADY_EXISTS;
  }
  close(dir);
  return fd;
}

int allocate_object_size(int fd, off_t size) {
  int rc = posix_fallocate(fd, 0, size);
  if (rc != EOPNOTSUPP && rc != EINVAL) return rc;
  // A file system without allocation: the size alone, as before.
  return ftruncate(fd, size) == 0 ? 0 : errno;
}

DWORD remove_shared_object(const std::string& name, const std::string& dir) {
  if (unlink(object_path(name, dir).c_str()) == 0) return ERROR_SUCCESS;
  return error_from_errno(errno);
}

SharedMemory::SharedMemory(const std::string& name, size_t size, const ObjectAccess& access)
    : name_(name), size_(size) {
  bool created = false;
  int fd = open_shared_object(name, access, &created, &error_);
  if (fd < 0) return;
  if (created) {
    if (int rc = allocate_object_size(fd, static_cast<off_t>(size)); rc != 0) {
      error_ = error_from_errno(rc);
      close(fd);
      remove_shared_object(name);
      return;
    }
  } else {
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != size) {
      close(fd);
      error_ = ERROR_INVALID_DATA;
      return;
    }
  }
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int err = errno;
  close(fd);
  if (view == MAP_FAILED) {
    error_ = error_from_errno(err);
    return;
  }
  view_ = view;
}

SharedMemory::~SharedMemory() {
  if (view_) munmap(view_, size_);
}

}  // namespace win
