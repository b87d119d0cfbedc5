// Child processes and anonymous pipes: starting a program with its standard streams on pipes,
// files or the caller's own, waiting for it while its pipes are read, ending its whole
// process group at a time limit, detached programs that are reaped, and pipe reads and writes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace win {

// Where one standard stream of a child goes.
enum class ChildStream {
  inherit,  // the caller's own stream
  null,     // /dev/null
  fd,       // the descriptor given beside it (a pipe end or an open file)
};

struct ChildSpec {
  std::string program;             // file to run; a name without "/" is looked up along PATH
  std::vector<std::string> argv;   // argv[0] first; empty: the program alone
  ChildStream in = ChildStream::inherit;
  ChildStream out = ChildStream::inherit;
  ChildStream err = ChildStream::inherit;
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  bool own_group = true;           // the child leads a process group of its own
};

// A started child. The parent's ends of its pipes are kept by the caller.
struct ChildProcess {
  pid_t pid = -1;
  bool exited = false;   // the end was seen (the child may still wait to be reaped)
  bool reaped = false;
  int status = 0;        // wait status once reaped
};

// Makes an anonymous pipe whose ends are closed on exec; 0 or the errno.
int create_pipe(int fds[2]);
// Closes a descriptor when it is open and sets it to -1; 0 or the errno of close.
int close_fd(int* fd);

// Starts the child. 0, or the errno of the failure (ENOENT for a program that is not there).
// The child gets no descriptor of this process beyond its three standard streams.
int spawn_child(const ChildSpec& spec, ChildProcess* child);

// Receives bytes read from a child's pipe.
using OutputSink = std::function<void(const char* data, size_t size)>;

enum class WaitOutcome { ended, timed_out, failed };

// Bytes still to go to a child's standard input, written while the child is waited for.
struct ChildInput {
  int* fd = nullptr;          // the pipe's write end
  const char* data = nullptr;
  size_t size = 0;
  size_t* sent = nullptr;     // bytes of data already written; advanced as they go
  bool keep_open = false;     // leave the pipe open once everything is written
};

// Waits until the child has ended and every given pipe has reached its end, reading the
// pipes as data arrives so that a child never blocks on a full pipe, and writing the input
// (if any) as the child takes it. timeout_ms < 0: no limit; the limit covers the writing too.
// At the time limit the child's whole process group is killed (SIGKILL) and what is still
// buffered in the pipes is read for a short grace period. The read ends are closed before
// the call returns, and so is the input's pipe unless it was all written and is to be kept;
// the child is reaped. *error gets the errno of a failure.
WaitOutcome wait_child(ChildProcess* child, int timeout_ms, int* out_fd, const OutputSink& out,
                       int* err_fd, const OutputSink& err, int* error,
                       const ChildInput* input = nullptr);

// The exit code of a reaped child that ended by itself, else -1 (ended by a signal, or not
// reaped yet).
int child_exit_code(const ChildProcess& child);

// Ends the child's process group (or the child alone when it has none) with SIGKILL and
// reaps the child. 0 or the errno.
int kill_child(ChildProcess* child);

// Reaps the child if it has ended; a child still running is reaped later by a waiting
// thread, so that no ended child stays behind as a zombie.
void release_child(ChildProcess* child);

// Starts a program in a session of its own, with its standard streams where the spec says
// (the caller's own, /dev/null or a descriptor) and no other descriptor, and does not wait for
// it: an intermediate process starts it and ends at once, so that the program never becomes a
// zombie of this process. The program's pid, or -1 with *error set (the errno of the failed
// start, ENOENT when the program is not there).
pid_t start_detached(const ChildSpec& spec, int* error);

// Reads at most size bytes; the count, 0 at the end, or -1 (errno set). Retries interrupts.
long pipe_read(int fd, void* data, size_t size);
// Writes size bytes, retrying partial writes and interrupts; the count written or -1.
long pipe_write(int fd, const void* data, size_t size);
// Writes what the pipe takes now without waiting: the count (0 when it is full) or -1.
// The descriptor is made non-blocking for good.
long pipe_write_now(int fd, const void* data, size_t size);

// Splits a command line into words: blanks and tabs separate, a part in double quotes stays
// in one word (the quotes are dropped).
std::vector<std::string> split_command_line(const std::string& line);

}  // namespace win
