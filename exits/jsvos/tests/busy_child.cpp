// A busy process of two threads for the processor figures: named by its first argument, it
// prints its pid and the second thread's id, then both threads spin until it is killed.
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<long> g_tid{0};
std::atomic<unsigned long> g_sink{0};

void spin() {
  for (unsigned long n = 0;; ++n) g_sink.store(n, std::memory_order_relaxed);
}

void* second_thread(void*) {
  g_tid = syscall(SYS_gettid);
  spin();
  return nullptr;
}
}  // namespace

int main(int argc, char** argv) {
  // The name before the thread starts, so that both tasks carry it.
  if (argc > 1) prctl(PR_SET_NAME, argv[1], 0, 0, 0);
  pthread_t t;
  if (pthread_create(&t, nullptr, second_thread, nullptr) != 0) return 1;
  while (g_tid == 0) usleep(1000);
  printf("%d %ld\n", static_cast<int>(getpid()), g_tid.load());
  fflush(stdout);
  spin();
}
