// Lifetime of a group of named shared objects, as Win32 gives it: the objects live while some
// process uses them. A lock object per group, held shared while in use and exclusively to
// create or remove, makes the first user after a crash start from fresh objects and the last
// user remove them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "shared_memory.h"
#include "wintypes.h"

namespace win {

class ObjectGroup {
 public:
  ObjectGroup() = default;
  ~ObjectGroup();
  ObjectGroup(const ObjectGroup&) = delete;
  ObjectGroup& operator=(const ObjectGroup&) = delete;

  // Joins the group whose lock object is lock_name and whose objects are members. When no
  // other process uses the group this process is its first user: members left behind by a
  // crash are removed, and the group stays held exclusively until Share(), so the caller
  // makes fresh objects that nobody opens half-made. Otherwise waits at most timeout_ms for
  // a creator or remover to finish. ERROR_SUCCESS, ERROR_TIMEOUT, or why the lock object
  // could not be opened (5 for one of another user).
  DWORD Join(const std::string& lock_name, const std::vector<std::string>& members,
             const ObjectAccess& access, DWORD timeout_ms = 10000);
  bool Joined() const { return fd_ >= 0; }
  bool FirstUser() const { return first_user_; }
  // Lets other users in once the objects are made (the exclusive hold becomes shared).
  void Share();
  // Leaves the group; the last user removes the members and the lock object. True when
  // this call removed them.
  bool Leave();

 private:
  std::string lock_name_;
  std::vector<std::string> members_;
  std::string dir_;  // the run directory the group was joined in
  int fd_ = -1;
  pid_t pid_ = 0;  // the process that joined: a forked child shares the lock, not the use
  bool first_user_ = false;
};

// Test seam: called in Leave when another user still holds the group, before this one lets
// go, so a test can make a second user leave at that very moment. Empty in production.
void set_leave_refused_hook(std::function<void()> hook);

// True when some process holds the group's lock object of a directory (the objects' own by
// default): the group is in use.
bool group_in_use(const std::string& lock_name, const std::string& dir = object_directory());

// Removes the group's members and lock object when nobody uses it (or regardless with
// force). ERROR_SUCCESS, ERROR_BUSY-like ERROR_ACCESS_DENIED when in use, or another number.
DWORD remove_group(const std::string& lock_name, const std::vector<std::string>& members,
                   bool force, const std::string& dir = object_directory());

}  // namespace win
