// The pid-file lock of our services. Two files per service in the run directory: a guard
// whose lock lets one process at a time be the service, and the pid file, which appears
// under its name only once it is locked and holds the pid, so a checker never reads a pid
// that its lock does not vouch for.
#include "service_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "jutfile.h"
#include "shared_memory.h"

namespace win {

namespace {

bool lock_whole(int fd) {
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The services' directory, made like the run directory it stands in (that one too when it is
// missing): 0770, and with a shared group that group's, so that each account of the instance
// can make its services' locks there whichever starts first. One of this account's that the
// group may not write (made by an earlier build with the account's own group, mode 0755) is
// given to the group. A link there is followed only when it is this account's or root's, as
// at the run directory, and what it leads to is never changed: another account's could lead
// it to a private directory of this account's. 0 or the errno value.
int prepare_services_dir(const std::string& dir) {
  if (dir.empty()) return 0;
  std::string why;
  if (!trusted_link(dir, &why)) return EACCES;
  ObjectAccess access = shared_group_access();
  make_object_directory(dir, access);
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_gid != access.group || (st.st_mode & 0070) != 0070)
    give_directory_to_group(dir, access);
  return 0;
}

// The system's reason for this thread's last lock that could not be taken: the result's number
// stands for several (a full device and a want of memory are both 8).
thread_local int t_lock_errno = 0;

LONG failed(int err) {
  t_lock_errno = err;
  return static_cast<LONG>(error_from_errno(err));
}

}  // namespace

std::string service_lock_problem(LONG rc) {
  const std::string dir = service_run_dir();
  std::string why;
  if (!trusted_link(dir, &why)) return why;
  why = directory_write_problem(dir.substr(0, dir.rfind('/')));
  if (why.empty()) why = directory_write_problem(dir);
  if (!why.empty()) return why;
  const int err = t_lock_errno;
  if (err != 0 && err != EACCES && err != EPERM)
    return "the pid lock in " + dir + " cannot be made: " + strerror(err) + " (error " +
           std::to_string(rc) + ")";
  return "the pid lock in " + dir + " cannot be made by " + running_account() + " (error " +
         std::to_string(rc) + ")";
}

ServicePidLock::ServicePidLock(std::string name) : name_(std::move(name)) {
  if (valid_service_name(name_)) path_ = service_pid_path(name_);
}

ServicePidLock::~ServicePidLock() { Release(); }

LONG ServicePidLock::Acquire(DWORD state) {
  if (Held()) return ERROR_SUCCESS;
  t_lock_errno = 0;
  if (!valid_service_name(name_)) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (state < SERVICE_STOPPED || state > SERVICE_PAUSED) return ERROR_INVALID_PARAMETER;
  std::string dir = service_run_dir();
  if (int rc = prepare_services_dir(dir); rc != 0) return failed(rc);

  std::string guard = dir + "/" + name_ + ".lock";
  // The run directory may be written by the instance's second account: a FIFO at the guard's
  // name is no lock (never waited on), and the pid file is made under a name nobody could
  // have planted first.
  int guard_fd = jut::open_lock_file(guard.c_str(), 0644);
  if (guard_fd < 0) return failed(errno);
  if (!lock_whole(guard_fd)) {
    int err = errno;
    close(guard_fd);
    if (err == EAGAIN || err == EACCES) return ERROR_SERVICE_ALREADY_RUNNING;
    return failed(err);
  }

  // From here this process is the service. A pid file left by a crash stays unlocked until
  // the new one, locked and written, takes its name.
  std::string pid_text = std::to_string(getpid()) + "\n";
  std::string temp;
  int pid_fd = jut::create_file_beside(path_, 0644, &temp);
  if (pid_fd < 0) {
    int err = errno;
    close(guard_fd);
    return failed(err);
  }
  // The pid namespace names where the pid counts: a reader of another one (a container that
  // shares the run directory) never takes it for a process of its own.
  std::string text = pid_text + std::to_string(state) + "\n";
  if (uint64_t ns = pid_namespace_id(); ns != 0) text += std::to_string(ns) + "\n";
  errno = 0;
  bool ok = lock_whole(pid_fd) &&
            write(pid_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fchmod(pid_fd, 0644) == 0 && rename(temp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    // A short write sets no errno: the device had no more room.
    int err = errno ? errno : ENOSPC;
    unlink(temp.c_str());
    close(pid_fd);
    close(guard_fd);
    return failed(err);
  }
  guard_fd_ = guard_fd;
  pid_fd_ = pid_fd;
  state_offset_ = static_cast<long>(pid_text.size());
  return ERROR_SUCCESS;
}

LONG ServicePidLock::SetState(DWORD state) {
  if (!Held()) return ERROR_INVALID_HANDLE;
  if (state < SERVICE_STOPPED || state > SERVICE_PAUSED) return ERROR_INVALID_PARAMETER;
  // One byte in place: a reader sees the old state or the new one, never half of either.
  char digit = static_cast<char>('0' + state);
  if (pwrite(pid_fd_, &digit, 1, state_offset_) != 1) {
    return static_cast<LONG>(error_from_errno(errno));
  }
  return ERROR_SUCCESS;
}

void ServicePidLock::Release() {
  if (pid_fd_ >= 0) {
    // Remove the name only while it still names our file.
    struct stat mine{};
    struct stat named{};
    if (fstat(pid_fd_, &mine) == 0 && stat(path_.c_str(), &named) == 0 &&
        mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
      unlink(path_.c_str());
    }
    close(pid_fd_);
    pid_fd_ = -1;
  }
  if (guard_fd_ >= 0) {
    close(guard_fd_);
    guard_fd_ = -1;
  }
}

}  // namespace win
