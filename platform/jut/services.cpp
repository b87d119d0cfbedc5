// Basic services: program start-up, recursive locks made on first use, thread ids, whether an
// output is watched.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "jut.h"

namespace jut {
namespace detail {
void set_program_name(const char* name);
}

long thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

bool watched_output(int fd) {
  if (isatty(fd)) return true;
  std::optional<std::string> journal = get_env("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  struct stat st{};
  return journal && sscanf(journal->c_str(), "%llu:%llu", &device, &inode) == 2 &&
         fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}
}  // namespace jut

int UTL1_Main(int* /*argc*/, char*** argv, const char* program) {
  const char* name = program;
  if ((!name || !*name) && argv && *argv && (*argv)[0]) name = (*argv)[0];
  jut::detail::set_program_name(name ? name : "");
  jut::trace_reload();
  return 0;
}

namespace {
std::atomic<std::recursive_mutex*>* as_atomic(UTL1_LOCK* lock) {
  static_assert(sizeof(std::atomic<std::recursive_mutex*>) == sizeof(void*));
  return reinterpret_cast<std::atomic<std::recursive_mutex*>*>(lock);
}

std::recursive_mutex* lock_of(UTL1_LOCK* lock) {
  auto* a = as_atomic(lock);
  std::recursive_mutex* m = a->load(std::memory_order_acquire);
  if (m) return m;
  auto* fresh = new std::recursive_mutex;
  if (a->compare_exchange_strong(m, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;  // another thread made it first
  return m;
}
}  // namespace

int UTL1_GetLock(UTL1_LOCK* lock) {
  if (!lock) return -1;
  lock_of(lock)->lock();
  return 0;
}

int UTL1_ReleaseLock(UTL1_LOCK* lock) {
  if (!lock || !*lock) return -1;
  static_cast<std::recursive_mutex*>(*lock)->unlock();
  return 0;
}

int UTL1_DestroyLock(UTL1_LOCK* lock) {
  if (!lock || !*lock) return -1;
  delete as_atomic(lock)->exchange(nullptr);
  return 0;
}
