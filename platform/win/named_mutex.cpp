// Named mutex: in-process recursive timed mutex plus an flock lock file per name.
#include "named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>

#include "jut.h"

namespace win {

namespace {

// A timed lock that hands itself to its waiters in arrival order: with lines written in a
// tight loop by several threads, an unfair lock lets one thread take it again and again
// while another waits past its budget.
class FairLock {
 public:
  bool LockUntil(std::chrono::steady_clock::time_point deadline, bool forever) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!locked_ && queue_.empty()) {
      locked_ = true;
      return true;
    }
    Waiter self;
    queue_.push_back(&self);
    while (!self.granted) {
      if (forever) {
        self.cv.wait(guard);
      } else if (self.cv.wait_until(guard, deadline) == std::cv_status::timeout && !self.granted) {
        queue_.remove(&self);
        return false;
      }
    }
    return true;
  }
  void Unlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (queue_.empty()) {
      locked_ = false;
      return;
    }
    Waiter* next = queue_.front();
    queue_.pop_front();
    next->granted = true;  // handed over: the lock stays taken
    next->cv.notify_one();
  }

 private:
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
  };
  std::mutex mutex_;
  bool locked_ = false;
  std::list<Waiter*> queue_;
};

}  // namespace

struct NamedMutexState {
  std::string path;
  int fd = -1;
  int open_error = 0;
  pid_t pid = 0;  // process that opened fd: a forked child must not share its lock
  FairLock mutex;
  std::atomic<pthread_t> owner{};
  std::atomic<bool> owned{false};
  int depth = 0;  // changed only by the owning thread
};

namespace {

// This process's id, kept current across fork by an at-fork handler so that a wait does not
// need a system call to notice that it runs in a child.
std::atomic<pid_t> g_process_id{0};
void note_child_process() { g_process_id.store(getpid()); }
pid_t current_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_process_id.store(getpid());
    pthread_atfork(nullptr, nullptr, note_child_process);
  });
  return g_process_id.load(std::memory_order_relaxed);
}

std::string lock_directory() {
  auto dir = jut::get_env("JMB_RUN_DIR");
  return dir && !dir->empty() ? *dir : std::string("/run/jmb");
}

// Creates the directory and its missing parents; the run directory is private to the
// instance's service accounts.
void make_directories(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      std::string part = dir.substr(0, pos);
      if (mkdir(part.c_str(), 0770) != 0 && errno != EEXIST) return;
    }
  }
}

int open_lock_file(NamedMutexState& s) {
  int fd = open(s.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0 && errno == ENOENT) {
    make_directories(s.path.substr(0, s.path.rfind('/')));
    fd = open(s.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  }
  if (fd < 0) return errno;
  s.fd = fd;
  s.pid = current_process();
  return 0;
}

std::mutex registry_mutex;
std::map<std::string, std::weak_ptr<NamedMutexState>>& registry() {
  static auto* map = new std::map<std::string, std::weak_ptr<NamedMutexState>>;
  return *map;
}

}  // namespace

NamedMutex::NamedMutex(const std::string& name) {
  // A name never leaves the run directory.
  std::string file = name;
  for (char& c : file)
    if (c == '/') c = '_';
  std::string path = lock_directory() + "/" + file + ".lock";

  std::lock_guard<std::mutex> guard(registry_mutex);
  auto& map = registry();
  auto it = map.find(path);
  if (it != map.end()) state_ = it->second.lock();
  if (state_ && state_->fd >= 0) return;
  state_ = std::make_shared<NamedMutexState>();
  state_->path = path;
  state_->open_error = open_lock_file(*state_);
  if (state_->fd >= 0) map[path] = state_;
}

NamedMutex::~NamedMutex() {
  if (!state_) return;
  std::lock_guard<std::mutex> guard(registry_mutex);
  if (state_.use_count() == 1) {
    registry().erase(state_->path);
    if (state_->fd >= 0) close(state_->fd);
  }
  state_.reset();
}

bool NamedMutex::IsOpen() const { return state_ && state_->fd >= 0; }
int NamedMutex::OpenError() const { return state_ ? state_->open_error : EINVAL; }
const std::string& NamedMutex::Path() const { return state_->path; }

DWORD NamedMutex::Wait(DWORD timeout_ms) {
  if (!IsOpen()) return WAIT_FAILED;
  NamedMutexState& s = *state_;
  if (s.owned.load() && pthread_equal(s.owner.load(), pthread_self())) {
    ++s.depth;  // recursive ownership by its holder
    return WAIT_OBJECT_0;
  }
  // One budget for both waits: the caller's time-out covers the whole acquisition.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!s.mutex.LockUntil(deadline, timeout_ms == INFINITE)) return WAIT_TIMEOUT;
  if (s.pid != current_process()) {
    // After a fork the descriptor is shared with the parent, and so would be its lock.
    close(s.fd);
    s.fd = -1;
    if ((s.open_error = open_lock_file(s)) != 0) {
      s.mutex.Unlock();
      return WAIT_FAILED;
    }
  }
  // flock has no time-out: poll without blocking, with short sleeps, inside the budget.
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    if (flock(s.fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      s.mutex.Unlock();
      return WAIT_FAILED;
    }
    auto now = std::chrono::steady_clock::now();
    if (timeout_ms != INFINITE && now >= deadline) {
      s.mutex.Unlock();
      return WAIT_TIMEOUT;
    }
    auto sleep = pause;
    if (timeout_ms != INFINITE)
      sleep = std::min(sleep, std::chrono::duration_cast<std::chrono::microseconds>(deadline - now));
    struct timespec ts = {0, static_cast<long>(sleep.count()) * 1000};
    nanosleep(&ts, nullptr);
    pause = std::min(pause * 2, std::chrono::microseconds(500));
  }
  s.depth = 1;
  s.owner.store(pthread_self());
  s.owned.store(true);
  return WAIT_OBJECT_0;
}

bool NamedMutex::Release() {
  if (!state_) return false;
  NamedMutexState& s = *state_;
  if (!s.owned.load() || !pthread_equal(s.owner.load(), pthread_self()) || s.depth == 0)
    return false;
  if (--s.depth > 0) return true;
  s.owned.store(false);
  flock(s.fd, LOCK_UN);
  s.mutex.Unlock();
  return true;
}

}  // namespace win
