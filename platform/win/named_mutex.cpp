// Named mutex: an in-process fair lock in front of a robust process-shared mutex kept in the
// name's lock file.
#include "named_mutex.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "object_directory.h"
#include "services.h"
#include "shared_memory.h"

namespace win {

namespace {

using Clock = std::chrono::steady_clock;

// The end of a wait's budget, read from the clock only when a lock is found taken: a lock
// that nobody holds is taken without a look at the time.
class Deadline {
 public:
  explicit Deadline(DWORD timeout_ms) : timeout_ms_(timeout_ms) {}
  bool forever() const { return timeout_ms_ == INFINITE; }
  Clock::time_point at() {
    if (!known_) {
      at_ = Clock::now() + std::chrono::milliseconds(timeout_ms_);
      known_ = true;
    }
    return at_;
  }

 private:
  DWORD timeout_ms_;
  bool known_ = false;
  Clock::time_point at_;
};

// A timed lock that hands itself to its waiters in arrival order: with lines written in a
// tight loop by several threads, an unfair lock lets one thread take it again and again
// while another waits past its budget.
class FairLock {
 public:
  bool LockUntil(Deadline& deadline) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!locked_ && queue_.empty()) {
      locked_ = true;
      return true;
    }
    Waiter self;
    queue_.push_back(&self);
    while (!self.granted) {
      if (deadline.forever()) {
        self.cv.wait(guard);
      } else if (self.cv.wait_until(guard, deadline.at()) == std::cv_status::timeout &&
                 !self.granted) {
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

// The lock file's contents. `ready` is written last, once the mutex is made: a process that
// finds it set uses the mutex at once, one that does not makes it under the file's flock.
// `holder` and `boot` lie in what was padding before: processes of the earlier builds, which
// map the same 128 bytes, neither read nor write them (they stay 0 in a file they made, and
// a build that writes `holder` alone leaves `boot` 0).
struct SharedLock {
  std::atomic<uint32_t> ready;
  // Who holds the mutex, as its holder wrote it once it took it: its pid namespace (the
  // inode of /proc/self/ns/pid) in the high half, the thread id that the lock word names in
  // the low half; 0 once given back. The lock word's thread id counts in that namespace
  // alone.
  std::atomic<uint64_t> holder;
  // The boot a holder ran in (the 16 bytes of /proc/sys/kernel/random/boot_id, which a
  // container shares with its host; 0 when it could not be read), and the record of that
  // holder, both written before `holder`: they count only beside the same `holder`, never
  // beside one of a build that writes `holder` alone.
  std::atomic<uint64_t> boot[2];
  std::atomic<uint64_t> boot_holder;
  alignas(64) pthread_mutex_t mutex;
};
constexpr uint32_t kReady = 0x4a4d4c31;  // "JML1": this layout, made
constexpr off_t kSharedSize = sizeof(SharedLock);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(kSharedSize == 128, "the size that every build maps and checks");
static_assert(offsetof(SharedLock, holder) == 8 && offsetof(SharedLock, boot) == 16 &&
                  offsetof(SharedLock, boot_holder) == 32,
              "where the holder's record lies");
static_assert(offsetof(SharedLock, mutex) == 64, "where every build keeps the mutex");

}  // namespace

struct NamedMutexState {
  std::string dir;
  std::string path;
  ObjectAccess access;
  SharedLock* shared = nullptr;
  int open_error = 0;
  std::string refusal;
  std::atomic<bool> private_only{false};  // no lock file: this process's threads alone
  std::mutex notice_mutex;
  std::string remake_notice;
  FairLock mutex;
  std::atomic<pthread_t> owner{};
  std::atomic<bool> owned{false};
  int depth = 0;  // changed only by the owning thread
};

namespace {

// Makes the lock file, or opens it when it is there; -1 with errno otherwise. A file made here
// gets the access's mode and group: with the umask's mode, a file that one account of the
// instance made first could not be opened by the others.
int open_or_make(const std::string& path, const ObjectAccess& access) {
  const mode_t mode = access.mode & 0777;
  // Made and removed by others meanwhile: a few rounds settle it.
  for (int round = 0; round < 10; ++round) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      // The owner may always set the mode. A group this account may not give the file
      // leaves it the account's own: each other account then says that it cannot open it.
      (void)!fchmod(fd, mode);
      if (access.has_group()) (void)!fchown(fd, static_cast<uid_t>(-1), access.group);
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  errno = EAGAIN;
  return -1;
}

// Opens the lock file, made when missing, once it and its directory are found trusted; -1
// with errno otherwise, and with the reason in *why when what is there was refused.
int open_lock_file(const std::string& dir, const std::string& path, const ObjectAccess& access,
                   std::string* why) {
  struct stat st;
  if (!trusted_link(dir, why)) {
    errno = EACCES;
    return -1;
  }
  if (stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return -1;
    make_object_directory(dir, access);
    if (stat(dir.c_str(), &st) != 0) return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  if (!trusted_file(st, dir, access, why)) {
    errno = EACCES;
    return -1;
  }
  int fd = open_or_make(path, access);
  if (fd < 0) {
    // Something that is there and may not be opened: said when it is no lock file of ours.
    int error = errno;
    if (lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode))
        *why = path + " is a link";
      else if (!S_ISREG(st.st_mode))
        *why = path + " is not a regular file";
      else
        trusted_file(st, path, access, why);
    }
    errno = error;
    return -1;
  }
  // The file as opened, not as looked at before: it may have been made meanwhile.
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    *why = path + " is not a regular file";
    error = EINVAL;
  } else if (!trusted_file(st, path, access, why)) {
    error = EACCES;
  }
  if (error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// flock without a time-out: it is held only while a mutex is made, a few microseconds, and
// the kernel drops it when its holder dies.
void lock_file(int fd, int op) {
  while (flock(fd, op) != 0 && errno == EINTR) {
  }
}

void make_mutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

// Whether the mutex has what make_mutex gives its kind (robust, shared by processes). A
// mutex without is damage: one whose making was cut short (pthread_mutex_init clears it
// before it sets its kind, also in a process of the earlier build) locks as a plain mutex,
// private to each process, freed by no robust list when its holder dies, and whose lock
// word names no thread. The kind is glibc's, read as the lock word is (holder_thread), and
// compared with that of a mutex made here rather than with glibc's numbers; bits that glibc
// may add to a kind do not count.
bool of_made_kind(pthread_mutex_t* m) {
  static const int made = [] {
    pthread_mutex_t probe;
    make_mutex(&probe);
    int kind = probe.__data.__kind;
    pthread_mutex_destroy(&probe);
    return kind;
  }();
  int kind = std::atomic_ref<int>(m->__data.__kind).load(std::memory_order_relaxed);
  return made != 0 && (kind & made) == made;
}

// Maps the lock file's mutex, making it when no process has yet (or when its maker died part
// way); 0 or an errno.
int map_shared_lock(int fd, SharedLock** out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  void* mapped = MAP_FAILED;
  auto map = [&] {
    mapped = mmap(nullptr, kSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return mapped != MAP_FAILED;
  };
  // Mapped only when the file is long enough: a page beyond its end would fault.
  if (st.st_size >= kSharedSize) {
    if (!map()) return errno;
    auto* shared = static_cast<SharedLock*>(mapped);
    if (shared->ready.load(std::memory_order_acquire) == kReady) {
      *out = shared;
      return 0;
    }
  }
  lock_file(fd, LOCK_EX);
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (st.st_size < kSharedSize && (error = allocate_object_size(fd, kSharedSize)) != 0) {
  } else if (mapped == MAP_FAILED && !map()) {
    error = errno;
  } else {
    auto* shared = static_cast<SharedLock*>(mapped);
    if (shared->ready.load(std::memory_order_acquire) != kReady) {
      // One already of the made kind was made by a process that died before it marked it
      // (remake_mutex unmarks it meanwhile); another process may hold it by now.
      if (!of_made_kind(&shared->mutex)) make_mutex(&shared->mutex);
      shared->ready.store(kReady, std::memory_order_release);
    }
    *out = shared;
  }
  lock_file(fd, LOCK_UN);
  if (error != 0 && mapped != MAP_FAILED) munmap(mapped, kSharedSize);
  return error;
}

// A moment long past: a timed lock against it takes a free mutex or says at once why not.
// pthread_mutex_trylock is no use here: on a mutex left unrecoverable it says so, yet keeps
// the mutex taken.
constexpr struct timespec kLongAgo = {0, 0};

int take_now(pthread_mutex_t* m) {
  return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &kLongAgo);
}

// The thread that the lock word of a held mutex names (glibc keeps a robust mutex's owner in
// the futex word, as the kernel's robust-list handling expects); 0 when it names none.
pid_t holder_thread(pthread_mutex_t* m) {
  return std::atomic_ref<int>(m->__data.__lock).load() & FUTEX_TID_MASK;
}

// This process's pid namespace (the inode of /proc/self/ns/pid, a 32-bit number), 0 when it
// cannot be known. Read once; a child made by fork reads it again, as it may live in another
// namespace.
constexpr uint64_t kNamespaceUnread = ~uint64_t{0};
std::atomic<uint64_t> own_namespace{kNamespaceUnread};

uint64_t own_pid_namespace() {
  uint64_t ns = own_namespace.load(std::memory_order_relaxed);
  if (ns != kNamespaceUnread) return ns;
  static std::once_flag at_fork;
  std::call_once(at_fork, [] {
    pthread_atfork(nullptr, nullptr, [] { own_namespace.store(kNamespaceUnread); });
  });
  ns = win::pid_namespace_id();
  if (ns > UINT32_MAX) ns = 0;
  own_namespace.store(ns, std::memory_order_relaxed);
  return ns;
}

// Whether no thread of that id lives. Asked only when the answer can be trusted: the id is
// looked up among this process's pid namespace (kill) and in /proc, and a thread that either
// shows or that cannot be looked at counts as alive; a /proc that hides other users'
// processes says nothing of them.
bool thread_gone(pid_t tid) {
  if (tid <= 0) return false;
  if (kill(tid, 0) == 0 || errno != ESRCH) return false;
  struct stat st;
  if (stat(("/proc/" + std::to_string(tid)).c_str(), &st) == 0 || errno != ENOENT) return false;
  return stat("/proc/1", &st) == 0;
}

// What a holder writes beside the mutex once it took it (SharedLock::holder).
uint64_t holder_record(pid_t tid) {
  return own_pid_namespace() << 32 | static_cast<uint32_t>(tid);
}

// This boot's id as two words of its 16 bytes, in the order the text gives them; both 0 when
// it cannot be read. Read once: a process outlives no boot.
struct BootId {
  uint64_t words[2] = {0, 0};
  bool known() const { return words[0] != 0 || words[1] != 0; }
  bool operator==(const BootId&) const = default;
};

BootId read_boot_id() {
  BootId id;
  int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return id;
  char text[64] = {};
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  unsigned char bytes[16];
  size_t n = 0;
  int high = -1;
  for (ssize_t i = 0; i < got && n < sizeof bytes; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes[n++] = static_cast<unsigned char>(high << 4 | digit);
      high = -1;
    }
  }
  if (n == sizeof bytes) memcpy(id.words, bytes, sizeof bytes);
  return id;
}

const BootId& own_boot() {
  static const BootId id = read_boot_id();
  return id;
}

// The boot of the holder whose record is `record` (read with acquire before), or an unknown
// one when the boot beside it is another holder's.
BootId recorded_boot(SharedLock& shared, uint64_t record) {
  BootId id;
  id.words[0] = shared.boot[0].load(std::memory_order_relaxed);
  id.words[1] = shared.boot[1].load(std::memory_order_relaxed);
  if (shared.boot_holder.load(std::memory_order_relaxed) != record) return BootId{};
  return id;
}

// Writes this holder's record: its boot first, so that a reader that sees the thread sees
// the boot it ran in too.
void write_holder_record(SharedLock& shared, pid_t tid) {
  const uint64_t record = holder_record(tid);
  shared.boot[0].store(own_boot().words[0], std::memory_order_relaxed);
  shared.boot[1].store(own_boot().words[1], std::memory_order_relaxed);
  shared.boot_holder.store(record, std::memory_order_relaxed);
  shared.holder.store(record, std::memory_order_release);
}

// Whether the holder that the lock word names is gone, and why. Its thread id is judged only
// when the record beside the mutex names that same thread. A record of another boot is gone,
// whatever thread of that id or namespace lives in this one (no holder of this boot wrote it:
// after a remake the record stays 0 until the new holder writes its own). A record of this
// boot counts only in its own pid namespace; otherwise the holder is waited for as a live
// one: a holder of another namespace (a container that shares the run directory), whose
// thread ids mean nothing here; one that took the mutex a moment ago and has not written its
// record yet (that of the previous holder, or none, is still there); one of an earlier build,
// which writes no boot (the one beside its record is another holder's), or no record at all.
enum class Holder { lives, gone, of_earlier_boot };

Holder holder_state(SharedLock& shared, pid_t tid) {
  if (tid <= 0) return Holder::lives;
  uint64_t record = shared.holder.load(std::memory_order_acquire);
  if (record == 0 || static_cast<uint32_t>(record) != static_cast<uint32_t>(tid))
    return Holder::lives;
  BootId boot = recorded_boot(shared, record);
  if (boot.known() && own_boot().known() && !(boot == own_boot())) return Holder::of_earlier_boot;
  if (own_pid_namespace() == 0 || record != holder_record(tid)) return Holder::lives;
  return thread_gone(tid) ? Holder::gone : Holder::lives;
}

// Why the lock file's mutex must be made afresh, or "" when it is usable as it is. A mutex
// that fails to lock for another reason than being held: a holder that gave it back without
// marking it consistent leaves it unrecoverable for every process, and bytes that are no
// mutex of this build (a damaged file, or one made by a build whose mutex differs) fail every
// lock at once. A mutex held by a thread that no longer exists: the kernel marks a holder
// that dies (the owner-died rule), but not one whose death it never saw, as after a reboot or
// a power cut with the file on a lasting file system, or in a file restored from a copy;
// that holder never gives it back.
std::string mutex_fault(SharedLock& shared, int rc) {
  pthread_mutex_t* m = &shared.mutex;
  if (rc == ETIMEDOUT) {
    pid_t holder = holder_thread(m);
    switch (holder_state(shared, holder)) {
      case Holder::lives: return "";
      case Holder::gone:
        return "held by thread " + std::to_string(holder) + ", which no longer exists";
      case Holder::of_earlier_boot:
        return "held by thread " + std::to_string(holder) + " of an earlier boot";
    }
    return "";
  }
  if (rc == 0 || rc == EOWNERDEAD) return "";
  return std::string("held no usable mutex (") + strerror(rc) + ")";
}

// Makes the mutex afresh when it is unusable (mutex_fault). It is made under the file's flock,
// so that one process does it while the others find it made; waiters that sleep on the old
// lock word are woken to find the new one. 0 when the caller then holds it, or the lock's
// error (ETIMEDOUT: another process holds it, maybe having made it afresh first).
int remake_mutex(NamedMutexState& s) {
  std::string why;
  int fd = open_lock_file(s.dir, s.path, s.access, &why);
  if (fd < 0) return errno;
  lock_file(fd, LOCK_EX);
  pthread_mutex_t* m = &s.shared->mutex;
  int rc = 0;
  std::string fault;
  if (!of_made_kind(m))
    fault = "held no usable mutex (not a robust one shared by processes)";
  else
    fault = mutex_fault(*s.shared, rc = take_now(m));
  if (!fault.empty()) {
    {
      std::lock_guard<std::mutex> guard(s.notice_mutex);
      s.remake_notice = s.path + " " + fault;
    }
    // Unmarked while it is made: a process killed in the middle leaves a file that the next
    // one to open it makes afresh, and no half-made mutex marked made. The gone holder's
    // record goes with it: it never stands beside the new holder's thread.
    s.shared->ready.store(0, std::memory_order_release);
    s.shared->holder.store(0, std::memory_order_release);
    make_mutex(m);
    s.shared->ready.store(kReady, std::memory_order_release);
    rc = take_now(m);
    syscall(SYS_futex, &m->__data.__lock, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  }
  if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(m);
  lock_file(fd, LOCK_UN);
  close(fd);
  return rc;
}

// Takes the process-shared mutex by the deadline; 0 when held, ETIMEDOUT, or another error.
int lock_shared(NamedMutexState& s, Deadline& deadline) {
  pthread_mutex_t* m = &s.shared->mutex;
  int rc = of_made_kind(m) ? take_now(m) : remake_mutex(s);
  bool waited = false;
  bool holder_asked = false;
  for (int remakes = 0; rc != 0;) {
    if (rc == ETIMEDOUT && !waited) {
      // Another holds it: wait for it within the budget.
      waited = true;
      if (deadline.forever()) {
        rc = pthread_mutex_lock(m);
      } else {
        auto since = deadline.at().time_since_epoch();
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
        struct timespec until = {
            static_cast<time_t>(secs.count()),
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs)
                                  .count())};
        // steady_clock counts CLOCK_MONOTONIC: the wait keeps its length whatever the date.
        rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
      }
    } else if (rc == ETIMEDOUT && !holder_asked) {
      // The budget ran out: only then is the holder asked after, since a live one gives the
      // mutex back and the question costs a look into /proc.
      holder_asked = true;
      if (holder_state(*s.shared, holder_thread(m)) == Holder::lives) return rc;
      rc = remake_mutex(s);
    } else if (rc == EOWNERDEAD) {
      // Its holder died holding it: what it guarded may be left half done, as a Win32
      // abandoned mutex says, and the mutex is this thread's now.
      rc = pthread_mutex_consistent(m);
    } else if (rc != ETIMEDOUT && remakes++ < 2) {
      rc = remake_mutex(s);
      // Another process remade it and took it first: wait for it as for any holder.
      if (rc == ETIMEDOUT) waited = false;
    } else {
      return rc;
    }
  }
  return 0;
}

std::mutex registry_mutex;
std::map<std::string, std::weak_ptr<NamedMutexState>>& registry() {
  static auto* map = new std::map<std::string, std::weak_ptr<NamedMutexState>>;
  return *map;
}

}  // namespace

NamedMutex::NamedMutex(const std::string& name, const ObjectAccess& access) {
  // A name never leaves the run directory.
  std::string file = name;
  for (char& c : file)
    if (c == '/') c = '_';
  std::string dir = object_directory();
  std::string path = dir + "/" + file + ".lock";

  std::lock_guard<std::mutex> guard(registry_mutex);
  auto& map = registry();
  auto it = map.find(path);
  if (it != map.end()) state_ = it->second.lock();
  if (state_ && (state_->shared || state_->private_only)) return;
  state_ = std::make_shared<NamedMutexState>();
  state_->dir = dir;
  state_->path = path;
  state_->access = access;
  int fd = open_lock_file(dir, path, access, &state_->refusal);
  if (fd < 0) {
    state_->open_error = errno;
    return;
  }
  // The mapping outlives the descriptor; the file is opened again only to remake the mutex.
  state_->open_error = map_shared_lock(fd, &state_->shared);
  close(fd);
  if (state_->shared) map[path] = state_;
}

NamedMutex::~NamedMutex() {
  if (!state_) return;
  std::lock_guard<std::mutex> guard(registry_mutex);
  if (state_.use_count() == 1) {
    registry().erase(state_->path);
    if (state_->shared) munmap(state_->shared, kSharedSize);
  }
  state_.reset();
}

bool NamedMutex::IsOpen() const { return state_ && (state_->shared || state_->private_only); }
int NamedMutex::OpenError() const { return state_ ? state_->open_error : EINVAL; }
const std::string& NamedMutex::Refusal() const { return state_->refusal; }
const std::string& NamedMutex::Path() const { return state_->path; }

void NamedMutex::KeepToProcess() {
  std::lock_guard<std::mutex> guard(registry_mutex);
  if (!state_ || state_->shared) return;
  state_->private_only = true;
  registry()[state_->path] = state_;
}

std::string NamedMutex::TakeRemakeNotice() {
  if (!state_) return "";
  std::lock_guard<std::mutex> guard(state_->notice_mutex);
  return std::exchange(state_->remake_notice, std::string());
}

DWORD NamedMutex::Wait(DWORD timeout_ms) {
  if (!IsOpen()) return WAIT_FAILED;
  NamedMutexState& s = *state_;
  if (s.owned.load() && pthread_equal(s.owner.load(), pthread_self())) {
    ++s.depth;  // recursive ownership by its holder
    return WAIT_OBJECT_0;
  }
  // One budget for both waits: the caller's time-out covers the whole acquisition.
  Deadline deadline(timeout_ms);
  if (!s.mutex.LockUntil(deadline)) return WAIT_TIMEOUT;
  int rc = s.shared ? lock_shared(s, deadline) : 0;
  if (rc != 0) {
    s.mutex.Unlock();
    return rc == ETIMEDOUT ? WAIT_TIMEOUT : WAIT_FAILED;
  }
  // Whose thread id the lock word holds now: only a waiter of the same namespace may judge it.
  if (s.shared) write_holder_record(*s.shared, holder_thread(&s.shared->mutex));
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
  if (s.shared) {
    // No record of a holder that has given it back: the next one's thread id is judged only
    // once that one has written its own.
    s.shared->holder.store(0, std::memory_order_release);
    pthread_mutex_unlock(&s.shared->mutex);
  }
  s.mutex.Unlock();
  return true;
}

pthread_mutex_t* detail::shared_mutex(NamedMutex& mutex) {
  return mutex.state_ && mutex.state_->shared ? &mutex.state_->shared->mutex : nullptr;
}

}  // namespace win
