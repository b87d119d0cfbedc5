// Named semaphore: count, maximum and futex in a shared-memory object.
#include "named_semaphore.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

namespace win {

namespace {
constexpr uint32_t kMagic = 0x4A534D31;  // marks a fully made semaphore object
}

// The shared layout. The magic word is written last by the creator, so an opener never
// sees a half-made semaphore.
struct Semaphore::State {
  std::atomic<uint32_t> magic;
  int32_t maximum;
  std::atomic<int32_t> count;
  std::atomic<int32_t> waiters;
};
static_assert(sizeof(std::atomic<int32_t>) == 4 && std::atomic<int32_t>::is_always_lock_free);

namespace {

long futex(std::atomic<int32_t>* word, int op, int32_t value, const timespec* timeout) {
  // Not FUTEX_PRIVATE: the word is shared between processes.
  return syscall(SYS_futex, reinterpret_cast<int32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

Semaphore::Semaphore(const std::string& name, LONG initial, LONG maximum,
                     const ObjectAccess& access)
    : name_(name) {
  static_assert(sizeof(State) == 16);
  if (maximum < 1 || initial < 0 || initial > maximum) {
    error_ = ERROR_INVALID_PARAMETER;
    return;
  }
  bool created = false;
  int fd = open_shared_object(name, access, &created, &error_);
  if (fd < 0) return;
  int rc = created ? allocate_object_size(fd, sizeof(State)) : 0;
  if (rc != 0) {
    error_ = error_from_errno(rc);
    close(fd);
    remove_shared_object(name);
    return;
  }
  struct stat st;
  if (!created && (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(sizeof(State)))) {
    close(fd);
    error_ = ERROR_INVALID_DATA;
    return;
  }
  void* view = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int err = errno;
  close(fd);
  if (view == MAP_FAILED) {
    error_ = error_from_errno(err);
    if (created) remove_shared_object(name);
    return;
  }
  auto* s = static_cast<State*>(view);
  if (created) {
    s->maximum = maximum;
    s->count.store(initial);
    s->waiters.store(0);
    s->magic.store(kMagic, std::memory_order_release);
  } else {
    // Its creator may still be filling it in.
    for (int i = 0; i < 1000 && s->magic.load(std::memory_order_acquire) != kMagic; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (s->magic.load(std::memory_order_acquire) != kMagic || s->maximum < 1) {
      munmap(view, sizeof(State));
      error_ = ERROR_INVALID_DATA;
      return;
    }
  }
  state_ = s;
}

Semaphore::~Semaphore() {
  if (state_) munmap(state_, sizeof(State));
}

DWORD Semaphore::Release(LONG count, LONG* previous) {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (count < 1) return ERROR_INVALID_PARAMETER;
  int32_t c = state_->count.load();
  do {
    if (c > state_->maximum - count) return ERROR_TOO_MANY_POSTS;
  } while (!state_->count.compare_exchange_weak(c, c + count));
  if (previous) *previous = c;
  if (state_->waiters.load() > 0) futex(&state_->count, FUTEX_WAKE, count, nullptr);
  return ERROR_SUCCESS;
}

DWORD Semaphore::Wait(DWORD timeout_ms, const std::atomic<bool>* cancel) {
  return WaitFor(timeout_ms, cancel, true);
}

DWORD Semaphore::WaitPosted(DWORD timeout_ms, const std::atomic<bool>* cancel) {
  return WaitFor(timeout_ms, cancel, false);
}

DWORD Semaphore::WaitFor(DWORD timeout_ms, const std::atomic<bool>* cancel, bool take) {
  if (!state_) return WAIT_FAILED;
  using clock = std::chrono::steady_clock;
  const bool forever = timeout_ms == INFINITE;
  const auto deadline = clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  for (;;) {
    int32_t c = state_->count.load();
    if (!take && c > 0) return WAIT_OBJECT_0;
    while (c > 0) {
      if (state_->count.compare_exchange_weak(c, c - 1)) return WAIT_OBJECT_0;
    }
    if (cancel && cancel->load()) return WAIT_FAILED;
    timespec ts{};
    const timespec* tp = nullptr;
    if (!forever) {
      auto left = deadline - clock::now();
      if (left <= clock::duration::zero()) return WAIT_TIMEOUT;
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = ns / 1000000000;
      ts.tv_nsec = ns % 1000000000;
      tp = &ts;
    }
    // Announce the wait before sleeping; a release that raced in changed the count, and the
    // futex then returns at once instead of sleeping on a stale zero.
    state_->waiters.fetch_add(1);
    long rc = futex(&state_->count, FUTEX_WAIT, 0, tp);  // relative, on CLOCK_MONOTONIC
    int err = errno;
    state_->waiters.fetch_sub(1);
    if (rc != 0 && err != EAGAIN && err != EINTR && err != ETIMEDOUT) return WAIT_FAILED;
  }
}

void Semaphore::WakeAll() {
  if (state_) futex(&state_->count, FUTEX_WAKE, INT32_MAX, nullptr);
}

LONG Semaphore::Count() const { return state_ ? state_->count.load() : -1; }
LONG Semaphore::Maximum() const { return state_ ? state_->maximum : -1; }

bool peek_semaphore(const std::string& name, LONG* count, LONG* maximum,
                    const std::string& dir) {
  int fd = open_object(name, O_RDONLY | O_NONBLOCK, dir);
  if (fd < 0) return false;
  struct stat st;
  bool ok = false;
  if (fstat(fd, &st) == 0 && st.st_size == 16) {
    void* v = mmap(nullptr, 16, PROT_READ, MAP_SHARED, fd, 0);
    if (v != MAP_FAILED) {
      const auto* w = static_cast<const uint32_t*>(v);
      if (__atomic_load_n(&w[0], __ATOMIC_ACQUIRE) == kMagic) {
        *maximum = static_cast<LONG>(w[1]);
        *count = static_cast<LONG>(__atomic_load_n(&w[2], __ATOMIC_RELAXED));
        ok = true;
      }
      munmap(v, 16);
    }
  }
  close(fd);
  return ok;
}

}  // namespace win
