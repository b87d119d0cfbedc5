#include "stop_point.h"

#include <signal.h>

#include "jut.h"

namespace jut {

void stop_point(const char* step) {
  static bool stopped = false;
  if (stopped || get_env("JMB_STOP_AT") != step) return;
  stopped = true;
  raise(SIGSTOP);
}

}  // namespace jut
