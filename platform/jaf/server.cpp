// The framework's main loop: the agent's socket, a small pool of request threads, quiet
// connections kept between requests, and the end on SIGTERM, SIGINT or EVX_Shutdown.
#include "server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "evx.h"
#include "jut.h"
#include "registry.h"

namespace {

int (*g_loader)() = nullptr;

// The framework's life in one word. jafmain and EVX_Shutdown each change it in one atomic step
// and act on what it held before, so every call is ordered before or after the loop's run
// whatever the timing: a call while the loop runs only asks it to end, and the managers end
// on the first call that finds no loop running (before jafmain, or after it has returned).
constexpr unsigned kLoopRunning = 1;
constexpr unsigned kEndRequested = 2;
std::atomic<unsigned> g_state{0};

bool end_requested() { return g_state.load() & kEndRequested; }

std::atomic<int> g_wake_read{-1};
std::atomic<int> g_wake_write{-1};
std::once_flag g_wake_once;

// Written once when the framework is to end; its read end then stays readable, so every
// thread that polls it sees the end.
void wake_all() {
  int fd = g_wake_write.load();
  if (fd >= 0) {
    ssize_t ignored = write(fd, "x", 1);
    (void)ignored;
  }
}

// The handlers that were in place before jafmain: a service wrapper that stops on SIGTERM
// still hears it.
struct sigaction g_old_term{}, g_old_int{};

void pass_on(const struct sigaction& old, int sig, siginfo_t* info, void* context) {
  if (old.sa_flags & SA_SIGINFO) {
    if (old.sa_sigaction) old.sa_sigaction(sig, info, context);
  } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN && old.sa_handler) {
    old.sa_handler(sig);
  }
}

void on_signal(int sig, siginfo_t* info, void* context) {
  int saved = errno;
  g_state.fetch_or(kEndRequested);
  wake_all();
  pass_on(sig == SIGTERM ? g_old_term : g_old_int, sig, info, context);
  errno = saved;
}

void make_wake_pipe() {
  std::call_once(g_wake_once, [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      g_wake_read.store(fds[0]);
      g_wake_write.store(fds[1]);
    }
  });
}

int env_number(const char* name, int fallback, int low, int high) {
  auto v = jut::get_env(name);
  if (!v || v->empty()) return fallback;
  char* end = nullptr;
  long n = strtol(v->c_str(), &end, 10);
  if (!end || *end || n < low || n > high) return fallback;
  return static_cast<int>(n);
}

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

namespace jaf {

namespace {

// Nothing at the path, or a file of the kind expected that is this agent's own: a file of
// another user's there means someone else claims the place.
bool own_or_absent(const std::string& path, mode_t kind, const char* kind_name,
                   std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = "cannot examine " + path + ": " + strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *error = path + " is a link";
    return false;
  }
  if ((st.st_mode & S_IFMT) != kind) {
    *error = path + " exists and is not a " + kind_name;
    return false;
  }
  if (st.st_uid != geteuid()) {
    *error = path + " belongs to uid " + std::to_string(st.st_uid) + ", not to this agent (uid " +
             std::to_string(geteuid()) + ")";
    return false;
  }
  return true;
}

}  // namespace

// The lock file says which agent owns the socket; the kernel drops it when that agent dies,
// so a socket file left by a crash is recognised as stale.
bool Server::claim_lock(std::string* error) {
  std::string lock_path = place_.path + ".lock";
  if (!own_or_absent(lock_path, S_IFREG, "regular file", error)) return false;
  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  struct stat st;
  if (lock_fd_ < 0 || fstat(lock_fd_, &st) != 0) {
    *error = "cannot open " + lock_path + ": " + strerror(errno);
    return false;
  }
  // Made by someone else between the look and the open.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    *error = lock_path + " is not this agent's own file";
    return false;
  }
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    *error = "another agent answers on " + place_.path;
    return false;
  }
  return true;
}

// A socket file of this user's that nobody listens on is a crashed agent's and goes.
bool Server::clear_old_socket(std::string* error) {
  if (!own_or_absent(place_.path, S_IFSOCK, "socket", error)) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, place_.path.c_str(), place_.path.size() + 1);
  // A live listener that holds no lock (its lock file was removed) still wins.
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (probe >= 0) close(probe);
  if (live) {
    *error = "another agent answers on " + place_.path;
    return false;
  }
  unlink(place_.path.c_str());
  return true;
}

bool Server::open_socket(std::string* error) {
  jaf::FrameworkSettings settings = jaf::framework_settings();
  place_ = socket_place(settings.subsystem);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (place_.path.size() >= sizeof addr.sun_path) {
    *error = "socket path " + place_.path + " is longer than " +
             std::to_string(sizeof addr.sun_path - 1) + " bytes";
    return false;
  }
  memcpy(addr.sun_path, place_.path.c_str(), place_.path.size() + 1);
  if (!prepare_socket_place(place_, error) || !claim_lock(error) || !clear_old_socket(error))
    return false;
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = "cannot create socket " + place_.path + ": " + strerror(errno);
    return false;
  }
  // No client can connect before listen, so the mode is right before anyone can use it.
  struct stat st;
  if (chmod(place_.path.c_str(), 0660) != 0 || lstat(place_.path.c_str(), &st) != 0 ||
      listen(listen_fd_, 128) != 0) {
    *error = "cannot prepare socket " + place_.path + ": " + strerror(errno);
    unlink(place_.path.c_str());
    return false;
  }
  socket_dev_ = st.st_dev;
  socket_ino_ = st.st_ino;
  return true;
}

void Server::close_socket() {
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    // Remove the file only while it is still the one this agent made.
    struct stat st;
    if (lstat(place_.path.c_str(), &st) == 0 && st.st_dev == socket_dev_ &&
        st.st_ino == socket_ino_)
      unlink(place_.path.c_str());
  }
  if (lock_fd_ >= 0) {
    close(lock_fd_);
    lock_fd_ = -1;
  }
}

int Server::run() {
  TRC1_RECORD(rec, "jafmain");
  wake_fd_ = g_wake_read.load();
  threads_ = env_number("JAF_THREADS", 4, 1, 64);
  max_clients_ = env_number("JAF_MAX_CLIENTS", 64, 1, 4096);
  started_ = time(nullptr);
  std::string error;
  if (!open_socket(&error)) {
    fprintf(stderr, "jaf: %s\n", error.c_str());
    if (TRC1_Sync(&rec) & TRC1_ERROR) TRC1_Printf(&rec, __LINE__, "%s\n", error.c_str());
    close_socket();
    return 1;
  }
  if (TRC1_Sync(&rec) & TRC1_DETAIL)
    TRC1_Printf(&rec, __LINE__, "answering on %s with %d request threads\n", place_.path.c_str(),
                threads_);
  if (pipe2(notify_, O_CLOEXEC | O_NONBLOCK) != 0) {
    fprintf(stderr, "jaf: cannot create a pipe: %s\n", strerror(errno));
    close_socket();
    return 1;
  }
  for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { worker(); });

  const long long kIdleLimitMs = 60000;  // a quiet connection is closed after a minute
  std::vector<pollfd> fds;
  while (!end_requested()) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (auto& c : returned_) idle_.push_back({std::move(c), now_ms()});
      returned_.clear();
    }
    fds.assign({{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {notify_[0], POLLIN, 0}});
    for (const auto& i : idle_) fds.push_back({i.connection->fd(), POLLIN, 0});
    int n = poll(fds.data(), fds.size(), 1000);
    if (n < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) break;
    if (fds[2].revents & POLLIN) {
      char drain[256];
      while (read(notify_[0], drain, sizeof drain) > 0) {
      }
    }
    // Connections with something to read go to the request threads; quiet ones too long idle
    // are closed. Walked backwards, as fds[3 + k] belongs to idle_[k].
    long long now = now_ms();
    bool queued = false;
    for (size_t k = idle_.size(); k-- > 0;) {
      bool ready = n > 0 && (fds[3 + k].revents & (POLLIN | POLLHUP | POLLERR));
      if (!ready && now - idle_[k].since_ms < kIdleLimitMs) continue;
      std::unique_ptr<jaf::Connection> c = std::move(idle_[k].connection);
      idle_.erase(idle_.begin() + static_cast<long>(k));
      if (!ready) {
        drop(std::move(c));
        continue;
      }
      std::lock_guard<std::mutex> guard(mutex_);
      queue_.push_back(std::move(c));
      queued = true;
    }
    if (queued) cv_.notify_all();
    if (n <= 0) {
      reap_watches(false);
      continue;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        usleep(100000);  // out of descriptors: give finished clients time to go
      continue;
    }
    if (clients_.load() >= max_clients_) {
      std::string refusal = jaf::error_line("too many clients");
      ssize_t ignored = send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)ignored;
      close(fd);
      continue;
    }
    ++clients_;
    idle_.push_back({std::make_unique<jaf::Connection>(fd, wake_fd_), now_ms()});
  }

  // New clients are refused from here on; requests in flight finish or are cut.
  close_socket();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
  reap_watches(true);
  std::string cut = jaf::error_line("the agent is ending");
  for (auto& c : queue_) c->write(cut, 100);
  queue_.clear();
  returned_.clear();
  idle_.clear();
  close(notify_[0]);
  close(notify_[1]);
  if (TRC1_Sync(&rec) & TRC1_DETAIL)
    TRC1_Printf(&rec, __LINE__, "ended after %lu requests\n", requests_.load());
  return 0;
}

void Server::worker() {
  while (true) {
    std::unique_ptr<jaf::Connection> connection;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      connection = std::move(queue_.front());
      queue_.pop_front();
    }
    serve(std::move(connection));
  }
}

void Server::give_back(std::unique_ptr<jaf::Connection> connection) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    returned_.push_back(std::move(connection));
  }
  ssize_t ignored = write(notify_[1], "r", 1);
  (void)ignored;
}

void Server::drop(std::unique_ptr<jaf::Connection> connection) {
  connection.reset();
  --clients_;
}

void Server::serve(std::unique_ptr<jaf::Connection> connection) {
  TRC1_RECORD(rec, "jaf request");
  std::string line;
  // The first line is on its way and must be whole within ten seconds; after an answer the
  // connection goes back to the main loop unless the next line is there already.
  int wait_ms = 10000;
  while (connection) {
    jaf::Connection::Read r = connection->read_line(&line, wait_ms);
    if (r == jaf::Connection::Idle && wait_ms == 0) {
      give_back(std::move(connection));
      return;
    }
    wait_ms = 0;
    if (r == jaf::Connection::TooLong) {
      if (!connection->write(jaf::error_line("request line longer than " +
                                             std::to_string(jaf::kMaxRequestLine) + " bytes")))
        break;
      continue;
    }
    if (r != jaf::Connection::Line) break;
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    ++requests_;
    bool keep = true;
    try {
      keep = handle(connection, line);
    } catch (const std::exception& e) {
      if (TRC1_Sync(&rec) & TRC1_ERROR)
        TRC1_Printf(&rec, __LINE__, "request \"%s\" failed: %s\n", line.c_str(), e.what());
      keep = connection && connection->write(jaf::error_line(std::string("request failed: ") + e.what()));
    } catch (...) {
      keep = connection && connection->write(jaf::error_line("request failed"));
    }
    if (!keep) break;
  }
  if (connection) drop(std::move(connection));  // a watch counts its client until it ends
}

void Server::reap_watches(bool all) {
  std::list<std::unique_ptr<Watch>> finished;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (all || (*it)->done.load()) {
        finished.push_back(std::move(*it));
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : finished)
    if (w->thread.joinable()) w->thread.join();
}

}  // namespace jaf

int EVX_RegisterAgentLoader(int (*loader)()) {
  g_loader = loader;
  return 0;
}

int jafmain(int, char**) {
  TRC1_RECORD(rec, "jafmain");
  make_wake_pipe();
  if (g_wake_read.load() < 0) {
    fprintf(stderr, "jaf: cannot create the framework's wake pipe: %s\n", strerror(errno));
    return 1;
  }
  unsigned before = g_state.load();
  do {
    if (before & kLoopRunning) {
      fprintf(stderr, "jaf: the framework's main loop is running already\n");
      return 1;
    }
  } while (!g_state.compare_exchange_weak(before, before | kLoopRunning));
  struct sigaction action{}, old_pipe{};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, &g_old_term);
  sigaction(SIGINT, &action, &g_old_int);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &old_pipe);

  int result = 0;
  if (g_loader && !end_requested()) {
    try {
      int rc = g_loader();
      if (rc != 0 && (TRC1_Sync(&rec) & TRC1_ERROR))
        TRC1_Printf(&rec, __LINE__, "the agent's loader returned %d\n", rc);
    } catch (...) {
      if (TRC1_Sync(&rec) & TRC1_ERROR)
        TRC1_Printf(&rec, __LINE__, "the agent's loader failed with an exception\n");
    }
  }
  if (!end_requested()) {
    jaf::Server server;
    result = server.run();
  }
  sigaction(SIGTERM, &g_old_term, nullptr);
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  g_state.fetch_and(~kLoopRunning);
  return result;
}

void EVX_Shutdown(int code) {
  unsigned before = g_state.fetch_or(kEndRequested);
  wake_all();
  if (!(before & kLoopRunning)) jaf::shutdown_managers(static_cast<unsigned long>(code));
}
