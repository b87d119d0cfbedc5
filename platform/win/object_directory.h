// Where an instance's named objects live (exchange segments, semaphores, liveness and mutex
// lock files): its run directory ${JMB_RUN_DIR:-/run/jmb}, which only the instance's accounts
// may write, so that no other account can take an object's name before them.
#pragma once

#include <sys/stat.h>

#include <string>

namespace win {

struct ObjectAccess;  // shared_memory.h

// The run directory as set (or its default).
std::string object_directory();
// Where programs of the earlier builds kept their shared memory and semaphores: a directory
// that every account may write. Only looked at, never used for an object of this build.
constexpr const char* kEarlierObjectDirectory = "/dev/shm";

// Makes the directory and its missing parents, private to the instance's accounts (0770):
// with a shared group that group's too, whatever the umask, as one that the first account
// made with its own group would be refused by the second.
void make_object_directory(const std::string& dir, const ObjectAccess& access);
// Gives a directory of this account's to the access's group, mode 0770, when there is such a
// group; never through a link, so that no link can lead it to another directory of ours.
void give_directory_to_group(const std::string& dir, const ObjectAccess& access);

// Whether a directory or lock file may be trusted: the effective user's, root's or the
// access's group's, and written by no other user. In a directory that others may write anyone
// could have put a name first; another user's lock file could hold a mutex that never comes
// free. False with *why naming it and its owner.
bool trusted_file(const struct stat& st, const std::string& path, const ObjectAccess& access,
                  std::string* why);

// Whether an object that another process made may be used: it is ours, or the access's
// group's and closed to others (whoever can open it could read requests or forge rows). False
// with *why naming it and its owner.
bool trusted_object(const struct stat& st, const std::string& path, const ObjectAccess& access,
                    std::string* why);

// Whether a path that may be a link may be followed: it is no link, or the effective user's or
// root's. Another account's link would choose where the instance's files go. False with *why
// naming it and its owner.
bool trusted_link(const std::string& path, std::string* why);

// The running account as a refusal names it: its name and uid ("jmb, uid 998"), or the uid
// alone for an account without a name.
std::string running_account();

// Why the running account cannot make names in the directory: it cannot be reached, it is no
// directory, it may not be written (or is on a read-only file system), or it is missing and the nearest directory above it may
// not be written. One text that names the directory and the account; empty when none holds.
std::string directory_write_problem(const std::string& dir);

// What a line that gives an object's result number adds: ": " and the run directory's
// directory_write_problem, or "" when there is none.
std::string run_directory_note();

// Opens the directory (made when missing) once it is found to be a trusted directory: the
// descriptor, or -1 with errno (EACCES with *why when it was refused).
int open_object_directory(const std::string& dir, const ObjectAccess& access, std::string* why);

// The path of an object of a directory (the objects' own by default).
std::string object_path(const std::string& name, const std::string& dir = object_directory());
// Opens an existing object, never through a link: open's result and errno.
int open_object(const std::string& name, int flags, const std::string& dir = object_directory());

// Why the object of that name (or the directory that holds it) is not used for the access: it
// or its directory is another account's or open to others, a link or no regular file. Empty
// when nothing there is refused (also when the object is missing).
std::string object_refusal(const std::string& name, const ObjectAccess& access);

}  // namespace win
