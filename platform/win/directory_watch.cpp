// The directory watch over inotify and an eventfd that wakes its wait for pause, resume and
// stop.
#include "directory_watch.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace win {

namespace {

// One read of notifications: the size the watcher has always asked for. An event name is at
// most NAME_MAX bytes, so one entry always fits.
constexpr size_t kReadBytes = 4096;
static_assert(kReadBytes >= sizeof(inotify_event) + NAME_MAX + 1);

constexpr uint32_t kWatched = IN_MODIFY | IN_CREATE | IN_MOVED_TO;

}  // namespace

std::vector<DirectoryChange> parse_notifications(const char* buffer, size_t length, bool* gone) {
  std::vector<DirectoryChange> out;
  size_t at = 0;
  while (at + sizeof(inotify_event) <= length) {
    inotify_event event;
    memcpy(&event, buffer + at, sizeof event);
    const char* name = buffer + at + sizeof event;
    size_t name_room = event.len;
    at += sizeof event + event.len;
    if (at > length) break;  // a torn entry: the kernel never writes one
    std::string file(name, strnlen(name, name_room));
    if (event.mask & IN_Q_OVERFLOW) {
      out.push_back({DirectoryChange::Overflow, ""});
    } else if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
      if (gone) *gone = true;
    } else if (event.mask & IN_MOVED_TO) {
      out.push_back({DirectoryChange::MovedTo, file});
    } else if (event.mask & IN_CREATE) {
      out.push_back({DirectoryChange::Created, file});
    } else if (event.mask & IN_MODIFY) {
      out.push_back({DirectoryChange::Modified, file});
    }
  }
  return out;
}

DirectoryWatch::DirectoryWatch() {
  control_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (control_fd_ < 0) control_error_ = errno;
}

DirectoryWatch::~DirectoryWatch() {
  if (notify_fd_ >= 0) close(notify_fd_);
  if (control_fd_ >= 0) close(control_fd_);
}

int DirectoryWatch::Open(const std::string& directory) {
  if (notify_fd_ >= 0) return EBUSY;
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return errno;
  if (inotify_add_watch(fd, directory.c_str(), kWatched | IN_ONLYDIR) < 0) {
    int error = errno;
    close(fd);
    return error;
  }
  notify_fd_ = fd;
  return 0;
}

bool DirectoryWatch::Wake(int* error) {
  if (control_fd_ < 0) {
    if (error) *error = control_error_ ? control_error_ : EBADF;
    return false;
  }
  uint64_t one = 1;
  while (write(control_fd_, &one, sizeof one) < 0) {
    // A full counter still wakes the waiter; only a real failure counts.
    if (errno == EAGAIN) return true;
    if (errno != EINTR) {
      if (error) *error = errno;
      return false;
    }
  }
  return true;
}

bool DirectoryWatch::Pause(int* error) {
  paused_.store(true);
  return Wake(error);
}

bool DirectoryWatch::Resume(int* error) {
  paused_.store(false);
  return Wake(error);
}

void DirectoryWatch::Stop() {
  stopped_.store(true);
  Wake(nullptr);
}

DirectoryWatch::Result DirectoryWatch::Next(std::vector<DirectoryChange>* changes, int* error) {
  changes->clear();
  if (control_fd_ < 0 || notify_fd_ < 0 || gone_) {
    *error = control_fd_ < 0 ? control_error_ : gone_ ? ENOENT : EBADF;
    return Failed;
  }
  for (;;) {
    if (stopped_.load()) return Stopped;
    pollfd fds[2] = {{control_fd_, POLLIN, 0}, {notify_fd_, POLLIN, 0}};
    // Paused: the notifications stay queued in the kernel until the resume.
    nfds_t count = paused_.load() ? 1 : 2;
    int ready = poll(fds, count, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return WaitFailed;
    }
    if (fds[0].revents) {
      uint64_t ignored;
      while (read(control_fd_, &ignored, sizeof ignored) < 0 && errno == EINTR) {
      }
      continue;  // look at the stop and pause flags again
    }
    if (count < 2 || !fds[1].revents) continue;
    alignas(inotify_event) char buffer[kReadBytes];
    ssize_t got = read(notify_fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      *error = errno;
      return Failed;
    }
    *changes = parse_notifications(buffer, static_cast<size_t>(got), &gone_);
    // The entries before the end of the watch are still handed over; the next wait fails.
    if (!changes->empty()) return Changes;
    if (gone_) {
      *error = ENOENT;
      return Failed;
    }
  }
}

}  // namespace win
