// Child processes and anonymous pipes over posix_spawn, poll and pidfd.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "jut.h"

extern char** environ;

namespace win {

namespace {

using Clock = std::chrono::steady_clock;

// After a kill, the pipes are read this long for what the group wrote before it died; a
// descendant that left the group may hold a pipe open for ever.
constexpr int KILL_GRACE_MS = 2000;
// Without pidfd, how often the end of a child without pipes is looked for.
constexpr int EXIT_POLL_MS = 20;
constexpr size_t READ_CHUNK = 65536;

std::vector<char*> argv_pointers(const ChildSpec& spec, std::vector<std::string>* storage) {
  *storage = spec.argv;
  if (storage->empty()) storage->push_back(spec.program);
  std::vector<char*> pointers;
  for (auto& word : *storage) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

// True when the child has ended; it is not reaped.
bool child_ended(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == ECHILD;
  return info.si_pid == pid;
}

void reap(ChildProcess* child) {
  if (child->reaped || child->pid <= 0) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  child->reaped = true;
  child->exited = true;
  child->status = r == child->pid ? status : 0;
}

// Reads what one pipe holds now; false at its end or on an error (the pipe is closed).
bool drain_once(int* fd, const OutputSink& sink) {
  char buffer[READ_CHUNK];
  long n = pipe_read(*fd, buffer, sizeof buffer);
  if (n <= 0) {
    close_fd(fd);
    return false;
  }
  if (sink) sink(buffer, static_cast<size_t>(n));
  return true;
}

// Holds SIGPIPE back in this thread while it writes to a pipe: a reader that has gone must
// give an error here, not end this process. A SIGPIPE that a write raised is taken away
// again, one that was pending before is left alone.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &before_);
  }
  ~SigpipeHeld() {
    int saved = errno;
    if (broken_ && !was_pending_) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_only_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    errno = saved;
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;
  void broken() { broken_ = true; }

 private:
  sigset_t pipe_only_, before_;
  bool was_pending_ = false;
  bool broken_ = false;
};

// Writes what the child's input pipe takes now; false once nothing more is to be written
// (all of it went, or the child will take no more).
bool feed_once(const ChildInput& in) {
  long n = pipe_write_now(*in.fd, in.data + *in.sent, in.size - *in.sent);
  if (n < 0) return false;
  *in.sent += static_cast<size_t>(n);
  return *in.sent < in.size;
}

// The input is done with: its pipe is closed, so that the child sees its end, unless all of
// it was written and the caller keeps the pipe for more.
void end_input(const ChildInput& in) {
  if (*in.sent < in.size || !in.keep_open) close_fd(in.fd);
}

// Resolves a program name without "/" along PATH, as the shell would.
std::string resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  std::string path = jut::get_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate =
        (end > start ? path.substr(start, end - start) : std::string(".")) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

}  // namespace

int create_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  return 0;
}

int close_fd(int* fd) {
  if (!fd || *fd < 0) return 0;
  int rc = close(*fd);
  *fd = -1;
  return rc == 0 || errno == EINTR ? 0 : errno;
}

int spawn_child(const ChildSpec& spec, ChildProcess* child) {
  if (!child || spec.program.empty()) return EINVAL;
  *child = ChildProcess{};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);

  auto place = [&](ChildStream how, int fd, int target, int flags) {
    if (how == ChildStream::fd && fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    else if (how == ChildStream::null)
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
  };
  place(spec.in, spec.in_fd, 0, O_RDONLY);
  place(spec.out, spec.out_fd, 1, O_WRONLY);
  place(spec.err, spec.err_fd, 2, O_WRONLY);
  // Descriptors that other code opened without close-on-exec would otherwise keep a pipe of
  // another child open, so its reader would never see the end.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  // Signals this process ignores (SIGPIPE in a service) are the child's default again.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (spec.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> storage;
  std::vector<char*> argv = argv_pointers(spec, &storage);
  pid_t pid = -1;
  int rc;
  {
    auto env_guard = jut::env_lock();
    if (spec.program.find('/') == std::string::npos)
      rc = posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), environ);
    else
      rc = posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc;
  child->pid = pid;
  return 0;
}

WaitOutcome wait_child(ChildProcess* child, int timeout_ms, int* out_fd, const OutputSink& out,
                       int* err_fd, const OutputSink& err, int* error,
                       const ChildInput* input) {
  int dummy_out = -1, dummy_err = -1;
  if (!out_fd) out_fd = &dummy_out;
  if (!err_fd) err_fd = &dummy_err;
  if (error) *error = 0;
  bool feeding = input && input->fd && *input->fd >= 0 && input->sent;
  if (feeding && *input->sent >= input->size) {
    end_input(*input);
    feeding = false;
  }
  if (!child || child->pid <= 0) {
    if (feeding) end_input(*input);
    close_fd(out_fd);
    close_fd(err_fd);
    if (error) *error = ECHILD;
    return WaitOutcome::failed;
  }
  const bool limited = timeout_ms >= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
  int pidfd = child->exited ? -1 : open_pidfd(child->pid);
  WaitOutcome outcome = WaitOutcome::ended;

  while (true) {
    if (!child->exited && pidfd < 0 && child_ended(child->pid)) child->exited = true;
    if (child->exited && *out_fd < 0 && *err_fd < 0) break;
    int wait_ms = -1;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        outcome = WaitOutcome::timed_out;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    if (!child->exited && pidfd < 0 && (wait_ms < 0 || wait_ms > EXIT_POLL_MS))
      wait_ms = EXIT_POLL_MS;
    pollfd fds[4];
    int n = 0;
    int at_out = -1, at_err = -1, at_pid = -1, at_in = -1;
    if (*out_fd >= 0) { at_out = n; fds[n++] = {*out_fd, POLLIN, 0}; }
    if (*err_fd >= 0) { at_err = n; fds[n++] = {*err_fd, POLLIN, 0}; }
    if (!child->exited && pidfd >= 0) { at_pid = n; fds[n++] = {pidfd, POLLIN, 0}; }
    if (feeding) { at_in = n; fds[n++] = {*input->fd, POLLOUT, 0}; }
    int rc = poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      outcome = WaitOutcome::failed;
      break;
    }
    if (at_out >= 0 && fds[at_out].revents) drain_once(out_fd, out);
    if (at_err >= 0 && fds[at_err].revents) drain_once(err_fd, err);
    if (at_pid >= 0 && fds[at_pid].revents) child->exited = true;
    if (at_in >= 0 && fds[at_in].revents && !feed_once(*input)) {
      end_input(*input);
      feeding = false;
    }
  }
  close_fd(&pidfd);
  // A child that has ended or is about to be killed takes no more input.
  if (feeding) end_input(*input);

  if (outcome != WaitOutcome::ended) {
    kill_child(child);
    // Whatever the group wrote before it died is still in the pipes.
    const auto grace_end = Clock::now() + std::chrono::milliseconds(KILL_GRACE_MS);
    while (*out_fd >= 0 || *err_fd >= 0) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(grace_end - Clock::now()).count();
      if (left <= 0) break;
      pollfd fds[2];
      int n = 0, at_out = -1, at_err = -1;
      if (*out_fd >= 0) { at_out = n; fds[n++] = {*out_fd, POLLIN, 0}; }
      if (*err_fd >= 0) { at_err = n; fds[n++] = {*err_fd, POLLIN, 0}; }
      int rc = poll(fds, static_cast<nfds_t>(n), static_cast<int>(left));
      if (rc < 0 && errno != EINTR) break;
      if (rc <= 0) continue;
      if (at_out >= 0 && fds[at_out].revents) drain_once(out_fd, out);
      if (at_err >= 0 && fds[at_err].revents) drain_once(err_fd, err);
    }
  }
  close_fd(out_fd);
  close_fd(err_fd);
  reap(child);
  return outcome;
}

int kill_child(ChildProcess* child) {
  if (!child || child->pid <= 0 || child->reaped) return ESRCH;
  // The group id stays the child's own until the child is reaped, so it names no stranger.
  int rc = kill(-child->pid, SIGKILL);
  if (rc != 0) rc = kill(child->pid, SIGKILL);
  int err = rc == 0 ? 0 : errno;
  reap(child);
  return err;
}

int child_exit_code(const ChildProcess& child) {
  if (!child.reaped || !WIFEXITED(child.status)) return -1;
  return WEXITSTATUS(child.status);
}

void release_child(ChildProcess* child) {
  if (!child || child->pid <= 0 || child->reaped) return;
  int status = 0;
  pid_t r = waitpid(child->pid, &status, WNOHANG);
  child->reaped = true;
  if (r == child->pid || (r < 0 && errno == ECHILD)) {
    child->exited = true;
    child->status = status;
    return;
  }
  pid_t pid = child->pid;
  std::thread([pid] {
    int s;
    while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

pid_t start_detached(const ChildSpec& spec, int* error) {
  int dummy = 0;
  if (!error) error = &dummy;
  *error = 0;
  if (spec.program.empty()) {
    *error = EINVAL;
    return -1;
  }
  // Everything the two forks need is made before them: after fork only calls that are safe
  // in a copy of a threaded process are made.
  std::string program = resolve_program(spec.program);
  std::vector<std::string> storage;
  std::vector<char*> argv = argv_pointers(spec, &storage);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) {
    *error = errno;
    return -1;
  }
  int report[2];   // the middle process: the program's pid and the errno of its fork
  int failure[2];  // the program: the errno of a failed exec; closed by a good one
  if (create_pipe(report) != 0) {
    *error = errno;
    close(devnull);
    return -1;
  }
  if (create_pipe(failure) != 0) {
    *error = errno;
    close(devnull);
    close(report[0]);
    close(report[1]);
    return -1;
  }
  pid_t middle;
  {
    auto env_guard = jut::env_lock();
    middle = fork();
    if (middle == 0) {
      setsid();
      pid_t pid = fork();
      if (pid == 0) {
        // A stream the caller keeps for the program is left as this process has it.
        const ChildStream how[3] = {spec.in, spec.out, spec.err};
        const int given[3] = {spec.in_fd, spec.out_fd, spec.err_fd};
        for (int target = 0; target < 3; ++target) {
          if (how[target] == ChildStream::fd && given[target] >= 0)
            dup2(given[target], target);
          else if (how[target] == ChildStream::null)
            dup2(devnull, target);
        }
        syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        execve(program.c_str(), argv.data(), environ);
        int err = errno;
        (void)!write(failure[1], &err, sizeof err);
        _exit(127);
      }
      int words[2] = {pid, pid < 0 ? errno : 0};
      (void)!write(report[1], words, sizeof words);
      _exit(0);
    }
  }
  int fork_error = errno;
  close(devnull);
  close(report[1]);
  close(failure[1]);
  if (middle < 0) {
    close(report[0]);
    close(failure[0]);
    *error = fork_error;
    return -1;
  }
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  int words[2] = {-1, EIO};
  long got = pipe_read(report[0], words, sizeof words);
  close(report[0]);
  if (got != static_cast<long>(sizeof words) || words[0] < 0) {
    close(failure[0]);
    *error = got == static_cast<long>(sizeof words) ? words[1] : EIO;
    return -1;
  }
  int exec_error = 0;
  got = pipe_read(failure[0], &exec_error, sizeof exec_error);
  close(failure[0]);
  if (got == static_cast<long>(sizeof exec_error)) {
    *error = exec_error;
    return -1;
  }
  return words[0];
}

long pipe_read(int fd, void* data, size_t size) {
  while (true) {
    ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

long pipe_write(int fd, const void* data, size_t size) {
  SigpipeHeld held;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pfd{fd, POLLOUT, 0};
        poll(&pfd, 1, 200);
        continue;
      }
      if (errno == EPIPE) held.broken();
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done < size ? -1 : static_cast<long>(done);
}

long pipe_write_now(int fd, const void* data, size_t size) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  SigpipeHeld held;
  while (true) {
    ssize_t n = write(fd, data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    if (errno == EPIPE) held.broken();
    return -1;
  }
}

std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

}  // namespace win
