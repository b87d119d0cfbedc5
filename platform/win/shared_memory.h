// Named page-file mapping: a file of that name in the run directory (object_directory.h), mapped
// whole. The opener checks owner, mode and size before it maps, so a foreign or short object is
// never used.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "object_directory.h"
#include "wintypes.h"

namespace win {

// Result numbers of the shared objects beside those of wintypes.h.
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_INVALID_DATA = 13;

// Who may use a shared object: its mode (never the umask's), and optionally a group that a
// second service account shares. An existing object is only used when it belongs to this
// process's user, or to the configured group with no access for others.
struct ObjectAccess {
  unsigned mode = 0600;
  gid_t group = static_cast<gid_t>(-1);
  bool has_group() const { return group != static_cast<gid_t>(-1); }
};

// The gid of a group given by name or number: false when there is none, with *error the
// lookup's error number (0 when the lookup worked and found no such group).
bool find_group(const std::string& name, gid_t* gid, int* error);
// What the instance's accounts share in its run directory (its lock files, the directories
// made there): the running account (0600), and with COLL_SHARED_GROUP naming a group of this
// system, that group too (0660). A group that cannot be found leaves the running account alone.
ObjectAccess shared_group_access();

// Creates the object of that name (exclusively) in the run directory or opens it when it exists.
// Returns the descriptor, with *created telling which; -1 with *error set to a Win32 result
// number (5 for an object of another user or with access for others, or for a run directory
// that another account may write: object_refusal says why).
int open_shared_object(const std::string& name, const ObjectAccess& access, bool* created,
                       DWORD* error);
// Removes the object of that name: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND or another result number.
DWORD remove_shared_object(const std::string& name, const std::string& dir = object_directory());
// The Win32 result number for an errno value.
DWORD error_from_errno(int err);
// Gives a new object (or lock file) its size with every page allocated, as a page-file
// section commits its pages when it is made: a full file system refuses the object now
// (ENOSPC) instead of killing the process that first writes to a page of it later. 0 or the
// errno value.
int allocate_object_size(int fd, off_t size);

class SharedMemory {
 public:
  // Creates or opens the mapping of that name of size bytes with read and write access and maps
  // it whole; a new one has all its pages (ERROR_NOT_ENOUGH_MEMORY when they cannot be
  // had). An existing object of another size is refused (ERROR_INVALID_DATA), never mapped
  // past its end.
  SharedMemory(const std::string& name, size_t size, const ObjectAccess& access);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  bool IsValid() const { return view_ != nullptr; }
  // ERROR_SUCCESS when this call created the mapping, ERROR_ALREADY_EXISTS when it opened
  // it, any other number when it failed.
  DWORD Error() const { return error_; }
  bool Existed() const { return error_ == static_cast<DWORD>(ERROR_ALREADY_EXISTS); }
  void* View() const { return view_; }
  size_t Size() const { return size_; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  size_t size_ = 0;
  void* view_ = nullptr;
  DWORD error_ = 0;
};

// What the operator tool shows of one object.
struct SharedObjectInfo {
  std::string name;        // without the leading "/"
  std::string kind;        // "segment", "semaphore" or "lock"
  uint64_t size = 0;
  uid_t owner = 0;
  gid_t group = 0;
  unsigned mode = 0;
  long count = -1;         // semaphores: current count and maximum
  long maximum = -1;
  bool in_use = false;     // locks: some process holds it
};

// Every shared object of a directory (the objects' own by default) whose name begins with
// prefix and ends with one of the suffixes (all objects when suffixes is empty), sorted by name.
std::vector<SharedObjectInfo> list_shared_objects(const std::string& prefix,
                                                  const std::vector<std::string>& suffixes,
                                                  const std::string& dir = object_directory());

}  // namespace win
