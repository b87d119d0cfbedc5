// Test peer: a service of ours that holds its pid file until it is killed.
// Usage: jmb_svc_holder NAME [--ignore-term] [--state N]. Writes "ready" (or the result
// number) on standard output. With --ignore-term a stop request (SIGTERM) is ignored, as by a
// service that hangs while stopping; --state publishes the Win32 state N (default running).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service_lock.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  DWORD state = SERVICE_RUNNING;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ignore-term") == 0) signal(SIGTERM, SIG_IGN);
    if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc)
      state = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
  }
  win::ServicePidLock lock(argv[1]);
  LONG rc = lock.Acquire(state);
  if (rc != ERROR_SUCCESS) {
    std::printf("%d\n", static_cast<int>(rc));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0; i < 600; ++i) sleep(1);
  return 0;
}
