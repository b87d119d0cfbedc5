// The framework's main loop: the agent's socket, the clients' connections moved on without
// waiting, two small pools of request threads, and the end on SIGTERM, SIGINT or EVX_Shutdown.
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

#include <algorithm>
#include <cstring>

#include "evx.h"
#include "jut.h"
#include "jutfile.h"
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

// The pause, and the pipe through which a change of it wakes the running loop (-1 when none
// runs); the mutex keeps the pipe from closing under a writer.
std::atomic<bool> g_paused{false};
std::mutex g_loop_pipe_mutex;
int g_loop_pipe = -1;

// Why the last main loop could not answer requests; "" when it could.
std::mutex g_failure_mutex;
std::string g_start_failure;

void set_start_failure(const std::string& why) {
  std::lock_guard<std::mutex> guard(g_failure_mutex);
  g_start_failure = why;
}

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

std::string start_failure() {
  std::lock_guard<std::mutex> guard(g_failure_mutex);
  return g_start_failure;
}

namespace {

constexpr long long kIdleLimitMs = 60000;  // a quiet connection is closed after a minute
constexpr long long kLineLimitMs = 10000;  // a line once begun must be whole within this
// A client that took nothing for this long gives its answer's memory up to a waiting request,
// and is not waited for while the agent ends.
constexpr long long kStalledMs = 1000;
// The threads of the pool that answers from the agent's own memory: its requests never wait
// on another process, so a few keep up with every client.
constexpr int kOwnLaneThreads = 2;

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
  lock_fd_ = jut::open_lock_file(lock_path.c_str(), 0600);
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
  served_ = served_id(settings.subsystem);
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
  client_timeout_ms_ = env_number("JAF_CLIENT_TIMEOUT", 10, 1, 3600) * 1000LL;
  answer_budget_ = static_cast<size_t>(env_number("JAF_ANSWER_MEMORY", 32, 1, 65536)) << 20;
  started_ = time(nullptr);
  std::string error;
  if (!open_socket(&error)) {
    set_start_failure(error);
    fprintf(stderr, "jaf: %s\n", error.c_str());
    if (TRC1_Sync(&rec) & TRC1_ERROR) TRC1_Printf(&rec, __LINE__, "%s\n", error.c_str());
    close_socket();
    return 1;
  }
  if (TRC1_Sync(&rec) & TRC1_DETAIL)
    TRC1_Printf(&rec, __LINE__, "answering on %s with %d request threads\n", place_.path.c_str(),
                threads_);
  if (pipe2(notify_, O_CLOEXEC | O_NONBLOCK) != 0) {
    set_start_failure(std::string("cannot create a pipe: ") + strerror(errno));
    fprintf(stderr, "jaf: %s\n", start_failure().c_str());
    close_socket();
    return 1;
  }
  {
    std::lock_guard<std::mutex> guard(g_loop_pipe_mutex);
    g_loop_pipe = notify_[1];
  }
  for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { worker(kOthersLane); });
  for (int i = 0; i < kOwnLaneThreads; ++i) workers_.emplace_back([this] { worker(kOwnLane); });

  std::vector<pollfd> fds;
  while (true) {
    long long now = now_ms();
    if (!stopping_ && end_requested()) begin_stop();
    paused_ = g_paused.load();
    size_t away;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      working_ -= returned_.size();
      for (auto& s : returned_) {
        s->since_ms = now;
        sessions_.push_back(std::move(s));
      }
      returned_.clear();
      away = working_;
    }
    for (auto& s : take_abandoned()) close_session(std::move(s));
    // Every session moves on as far as it can without waiting.
    std::vector<std::unique_ptr<Session>> kept;
    kept.reserve(sessions_.size());
    for (auto& s : sessions_) {
      // A client kept waiting by the pause has not been idle: its clocks start again.
      if (paused_ && s->state == Session::Reading) s->since_ms = s->line_started_ms = now;
      if (timed_out(*s, now)) {
        close_session(std::move(s));
        continue;
      }
      short revents = s->revents;
      s->revents = 0;
      advance(s, revents, now);
      if (s) kept.push_back(std::move(s));
    }
    sessions_.swap(kept);
    make_room(now);
    if (stopping_ && sessions_.empty() && away == 0) {
      std::lock_guard<std::mutex> guard(mutex_);
      if (working_ == 0) break;
    }

    fds.assign({{paused_ ? -1 : listen_fd_, POLLIN, 0}, {stopping_ ? -1 : wake_fd_, POLLIN, 0},
                {notify_[0], POLLIN, 0}});
    for (const auto& s : sessions_) {
      short events = 0;
      if (s->state == Session::Reading) events = POLLIN;
      if (s->state == Session::Sending) events = POLLOUT;
      if (s->state == Session::Watching)
        events = static_cast<short>(POLLIN | (s->connection->queued() ? POLLOUT : 0));
      // A Waiting session is not polled (poll skips a negative descriptor): it moves on when
      // answer memory is given back, and then the loop is awake.
      // Nor is a Reading one while paused: its request stays where it is.
      bool still = s->state == Session::Waiting || (paused_ && s->state == Session::Reading);
      fds.push_back({still ? -1 : s->connection->fd(), events, 0});
    }
    int n = poll(fds.data(), fds.size(), 1000);
    if (n < 0) {
      if (errno != EINTR) break;
      continue;
    }
    for (size_t k = 0; k < sessions_.size(); ++k) sessions_[k]->revents = fds[3 + k].revents;
    if (fds[2].revents & POLLIN) {
      char drain[256];
      while (read(notify_[0], drain, sizeof drain) > 0) {
      }
    }
    if (!paused_ && listen_fd_ >= 0 && (fds[0].revents & POLLIN)) accept_client(now_ms());
  }

  close_socket();
  {
    std::lock_guard<std::mutex> guard(g_loop_pipe_mutex);
    g_loop_pipe = -1;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    workers_end_ = true;
  }
  for (auto& cv : cv_) cv.notify_all();
  for (auto& t : workers_) t.join();
  // Only a failed poll leaves sessions here; they are cut.
  for (auto& s : returned_) sessions_.push_back(std::move(s));
  returned_.clear();
  for (auto& s : sessions_) {
    if (s->watch) finish_watch(*s);
    --clients_;
  }
  sessions_.clear();
  close(notify_[0]);
  close(notify_[1]);
  if (TRC1_Sync(&rec) & TRC1_DETAIL)
    TRC1_Printf(&rec, __LINE__, "ended after %lu requests\n", requests_.load());
  return 0;
}

// New clients are refused from here on; requests in flight finish and their answers are sent,
// watches end with an error line, clients between requests are closed. A client that takes
// nothing for kStalledMs is cut (timed_out) rather than waited for.
void Server::begin_stop() {
  stopping_ = true;
  close_socket();
}

void Server::accept_client(long long now) {
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
      usleep(100000);  // out of descriptors: give finished clients time to go
    return;
  }
  if (clients_.load() >= max_clients_) {
    std::string refusal = jaf::error_line("too many clients");
    ssize_t ignored = send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
    close(fd);
    return;
  }
  ++clients_;
  auto s = std::make_unique<Session>();
  s->connection = std::make_unique<Connection>(fd, &buffers_);
  s->since_ms = now;
  sessions_.push_back(std::move(s));
}

// While a request waits for answer memory, clients that have taken nothing for a while are
// cut, those holding the most first, until the waiting request fits: a client that reads
// nothing cannot keep the others from their samples.
void Server::make_room(long long now) {
  bool waiting = false;
  std::vector<Session*> stalled;
  for (const auto& s : sessions_) {
    waiting = waiting || s->state == Session::Waiting;
    if (s->state == Session::Sending && s->rows && now - s->since_ms >= kStalledMs)
      stalled.push_back(s.get());
  }
  if (!waiting) return;
  std::sort(stalled.begin(), stalled.end(),
            [](Session* a, Session* b) { return a->rows->bytes > b->rows->bytes; });
  for (Session* victim : stalled) {
    if (answer_bytes_.load() < answer_budget_) break;
    for (auto& s : sessions_)
      if (s.get() == victim) close_session(std::move(s));
  }
  for (auto& s : sessions_)
    if (s && s->state == Session::Waiting) advance(s, 0, now);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), nullptr), sessions_.end());
}

bool Server::timed_out(const Session& s, long long now) const {
  switch (s.state) {
    case Session::Reading:
      return s.connection->partial_line() ? now - s.line_started_ms > kLineLimitMs
                                          : now - s.since_ms > kIdleLimitMs;
    case Session::Sending:
    case Session::Watching:
      // The clock runs only while answer text waits for the client. While the agent ends, a
      // client that takes nothing holds the end no longer than a moment.
      return now - s.since_ms > (stopping_ ? std::min(client_timeout_ms_, kStalledMs)
                                           : client_timeout_ms_);
    case Session::Working:
    case Session::Waiting: break;
  }
  return false;
}

void Server::advance(std::unique_ptr<Session>& s, short revents, long long now) {
  Session& x = *s;
  Connection& c = *x.connection;
  if (x.discard) {
    close_session(std::move(s));
    return;
  }
  while (true) {
    if (stopping_ && !x.closing && x.state != Session::Working) {
      x.closing = true;
      if (x.state == Session::Watching) {
        x.end_watch = true;
        to_workers(std::move(s));
        return;
      }
      // A request that came but was not taken up yet is told why it gets no answer.
      if ((x.state == Session::Reading && c.line_ready() && c.partial_line()) ||
          x.state == Session::Waiting)
        c.queue(jaf::error_line("the agent is ending"));
      if (x.state == Session::Reading || x.state == Session::Waiting) x.state = Session::Sending;
    }
    switch (x.state) {
      case Session::Working: return;
      case Session::Waiting:
        if (answer_bytes_.load() < answer_budget_) to_workers(std::move(s));
        return;
      case Session::Reading: {
        if (paused_) return;
        if (!(revents & (POLLIN | POLLHUP | POLLERR)) && !c.line_ready()) return;
        revents = 0;
        bool was_partial = c.partial_line();
        std::string line;
        Connection::Read r = c.read_line(&line);
        x.since_ms = now;
        if (r == Connection::Partial) {
          if (!was_partial) x.line_started_ms = now;
          return;
        }
        if (r == Connection::End) {
          close_session(std::move(s));
          return;
        }
        if (r == Connection::TooLong) {
          c.queue(jaf::error_line("request line longer than " +
                                  std::to_string(jaf::kMaxRequestLine) + " bytes"));
          x.state = Session::Sending;
          continue;
        }
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        ++requests_;
        x.request = std::move(line);
        to_workers(std::move(s));
        return;
      }
      case Session::Sending: {
        Connection::Send r = c.send_queued();
        if (r == Connection::Broken) {
          close_session(std::move(s));
          return;
        }
        if (r == Connection::Sent || c.queued() == 0) x.since_ms = now;
        if (c.queued() > 0) return;
        if (x.rows) {
          to_workers(std::move(s));
          return;
        }
        if (x.closing) {
          close_session(std::move(s));
          return;
        }
        // A next line begun before this answer gets its time from now.
        x.state = Session::Reading;
        x.line_started_ms = now;
        continue;
      }
      case Session::Watching: {
        bool gone = (revents & (POLLIN | POLLHUP | POLLERR)) && !c.discard_input();
        revents = 0;
        Connection::Send r = gone ? Connection::Broken : c.send_queued();
        if (r == Connection::Broken || x.watch->sink->broken()) {
          close_session(std::move(s));
          return;
        }
        if (r == Connection::Sent || c.queued() == 0) x.since_ms = now;
        return;
      }
    }
  }
}

// A sample or a watch of a table that waits on another process (a collector that may not
// answer for a minute) may hold its thread that long; everything else (the framework's own
// answers, the tables the agent keeps in memory, the rest of an answer already taken) runs
// on threads of its own, so that it is never kept waiting behind such samples.
Server::Lane Server::lane_of(const Session& s) {
  if (s.rows) return kOwnLane;
  if (s.watch) return s.watch->manager->AnswersFromMemory() ? kOwnLane : kOthersLane;
  Request request;
  std::string error;
  if (!parse_request(s.request, &request, &error)) return kOwnLane;
  if (request.verb != Request::Sample && request.verb != Request::Watch) return kOwnLane;
  TableManager* manager = find_manager(request.table);
  return manager == nullptr || manager->AnswersFromMemory() ? kOwnLane : kOthersLane;
}

void Server::to_workers(std::unique_ptr<Session> s) {
  Lane lane = lane_of(*s);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    s->state = Session::Working;
    queue_[lane].push_back(std::move(s));
    ++working_;
  }
  cv_[lane].notify_one();
}

// A watch's table object leaves its manager's list on a request thread, as it came: a table's
// own teardown may take its time.
void Server::close_session(std::unique_ptr<Session> s) {
  if (s->watch) {
    s->end_watch = true;
    s->discard = true;
    to_workers(std::move(s));
    return;
  }
  --clients_;
}

// A request still queued whose client has hung up is not worked: a sample of a table that
// waits on another process would hold a request thread for that whole wait, and the client's
// place meanwhile. A client that only shut its sending side still reads its answer; a watch,
// or the rest of an answer, is left to the thread that ends it.
std::vector<std::unique_ptr<Session>> Server::take_abandoned() {
  std::vector<std::unique_ptr<Session>> gone;
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& queue : queue_) {
    for (auto it = queue.begin(); it != queue.end();) {
      Session& s = **it;
      pollfd p{s.connection->fd(), 0, 0};
      bool hung_up = !s.watch && !s.end_watch && !s.rows && poll(&p, 1, 0) == 1 &&
                     (p.revents & (POLLHUP | POLLERR));
      if (!hung_up) {
        ++it;
        continue;
      }
      gone.push_back(std::move(*it));
      it = queue.erase(it);
      --working_;
    }
  }
  return gone;
}

void Server::worker(Lane lane) {
  auto& queue = queue_[lane];
  while (true) {
    std::unique_ptr<Session> s;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_[lane].wait(lock, [this, &queue] { return workers_end_ || !queue.empty(); });
      if (queue.empty()) return;
      s = std::move(queue.front());
      queue.pop_front();
    }
    work(*s);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      returned_.push_back(std::move(s));
    }
    ssize_t ignored = write(notify_[1], "r", 1);
    (void)ignored;
  }
}

void Server::work(Session& s) {
  TRC1_RECORD(rec, "jaf request");
  if (s.end_watch) {
    finish_watch(s);
    s.end_watch = false;
    s.state = Session::Sending;
    return;
  }
  try {
    if (s.rows)
      next_rows(s);
    else
      answer(s);
  } catch (const std::exception& e) {
    if (TRC1_Sync(&rec) & TRC1_ERROR)
      TRC1_Printf(&rec, __LINE__, "request \"%s\" failed: %s\n", s.request.c_str(), e.what());
    s.rows.reset();
    s.connection->queue(jaf::error_line(std::string("request failed: ") + e.what()));
  } catch (...) {
    s.rows.reset();
    s.connection->queue(jaf::error_line("request failed"));
  }
  if (s.state == Session::Waiting) return;
  s.state = s.watch ? Session::Watching : Session::Sending;
  // What the socket takes now goes at once, not after the main loop has the session back; a
  // client found gone here is found gone again there.
  if (s.state == Session::Sending) s.connection->send_queued();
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
    set_start_failure(std::string("cannot create the framework's wake pipe: ") + strerror(errno));
    fprintf(stderr, "jaf: %s\n", jaf::start_failure().c_str());
    return 1;
  }
  unsigned before = g_state.load();
  do {
    if (before & kLoopRunning) {
      fprintf(stderr, "jaf: the framework's main loop is running already\n");
      return 1;
    }
  } while (!g_state.compare_exchange_weak(before, before | kLoopRunning));
  set_start_failure("");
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

void EVX_PauseRequests(bool paused) {
  g_paused.store(paused);
  std::lock_guard<std::mutex> guard(g_loop_pipe_mutex);
  if (g_loop_pipe >= 0) {
    ssize_t ignored = write(g_loop_pipe, "p", 1);
    (void)ignored;
  }
}

void EVX_Shutdown(int code) {
  unsigned before = g_state.fetch_or(kEndRequested);
  wake_all();
  if (!(before & kLoopRunning)) jaf::shutdown_managers(static_cast<unsigned long>(code));
}
