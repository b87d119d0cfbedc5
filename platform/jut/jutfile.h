// The opens of files by name that every program of the family makes, in one place: where a
// second account may write in a directory (the logs directory of two service accounts), a
// link, a FIFO or a second name of another file at a name never turns a read into a wait or a
// write into a write of another file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace jut {

// Opens a regular file for reading (close on exec): a FIFO, a device, a socket or a directory
// is refused before it is opened, and a name swapped to one meanwhile is opened without waiting
// for a writer. A link is followed. The descriptor; -1 with errno when the path cannot be
// opened; -2 when it names no regular file (errno EISDIR for a directory, else EINVAL).
// With READ_NO_LINK a link at the name is refused too (-2, errno ELOOP): for a file whose
// place vouches for it, such as a pid file whose lock tells whether its service runs.
constexpr int READ_NO_LINK = 0x1;
int open_regular_file(const char* path, int options = 0);
// The same as a stream for reading; null when the path cannot be opened or names no regular
// file.
FILE* open_regular_stream(const char* path);
// The whole of a regular file of at most `limit` bytes. False with errno: the open's, EISDIR
// or EINVAL for a name that is no regular file, EFBIG for a larger file.
bool read_regular_file(const char* path, size_t limit, std::string* text);
// Up to `size` bytes of the open file at the position, through interrupted and short reads:
// the bytes read (fewer at the file's end or a failure).
ssize_t read_at(int fd, char* data, size_t size, int64_t position);

// Options of open_own_file.
constexpr int OWN_APPEND = 0x1;    // every write goes to the file's end
constexpr int OWN_EMPTY = 0x2;     // emptied, once it is known to be this account's own
constexpr int OWN_DEVICE = 0x4;    // a character device, named or reached through a link of
                                   // this account's or root's, is written as it is
                                   // (/dev/null), and so is a stream of the process's
                                   // named as /dev/stdout, /dev/stderr, /dev/fd/N or
                                   // /proc/self/fd/N
constexpr int OWN_EXISTING = 0x8;  // never made when missing
// Opens for writing a regular file of the running account's own, made with `mode` (less the
// umask) when missing. Refused, and left as it is: a link, anything but a regular file (a
// FIFO is never waited on), another account's file, and a file with a second name (a hard
// link would carry the writes to a file elsewhere). The descriptor; -1 with errno when it
// cannot be opened; -2 when refused, with *why saying why ("a link", "not a regular file",
// "another account's file", "a file with a second name").
int open_own_file(const char* path, int options, mode_t mode, const char** why);
// The same as a stream ("a" with OWN_APPEND, else "w"); null when not opened (*why set when
// refused, else null).
FILE* open_own_stream(const char* path, int options, mode_t mode, const char** why);

// Whether the path may be followed where it is a link: it is no link (or names nothing), or a
// link of the running account's or root's. Another account's link, made where that account may
// write, would choose what this account's writes reach.
bool link_of_trusted_owner(const char* path);

// Makes a new file at the name for reading and writing: never an existing name (a FIFO, a
// file or a link, even one to nothing, fails with EEXIST), never through a link. The
// descriptor, or -1 with errno.
int create_new_file(const char* path, mode_t mode);
// Makes a new file beside the path, under a name of its own that nobody could have taken
// before (the path, the pid and a random part), to be renamed over the path once whole. The
// descriptor with *name set, or -1 with errno.
int create_file_beside(const std::string& path, mode_t mode, std::string* name);
// Replaces the file at the path with the text, at once: the text is written to a new file
// beside it that is then renamed over the name, so that a reader finds the old file or the
// new one, and whatever stood at the name (a link, a FIFO, a second name of another file) is
// replaced, never written through. The new file takes the mode of the old one when that was
// a regular file of this account's of that one name, else `mode` less the umask. The text is
// on the disk before the rename. False with errno.
bool replace_file(const std::string& path, std::string_view text, mode_t mode);

// Opens or makes a lock file for reading and writing (for flock or a lock of its bytes): never
// through a link, never waiting on a FIFO; anything but a regular file is refused with -1 and
// errno EINVAL.
// With LOCK_READ_ONLY it is opened for reading only, which is enough for flock and lets every
// account that may read it take the lock.
constexpr int LOCK_READ_ONLY = 0x1;
int open_lock_file(const char* path, mode_t mode, int options = 0);

}  // namespace jut
