#include "xa_stdio.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

namespace xa {

namespace {
StdDescriptors g_fds;
}  // namespace

const StdDescriptors& std_descriptors() { return g_fds; }

void record_std_descriptors() {
  g_fds.in = fileno(stdin);
  g_fds.out = fileno(stdout);
  g_fds.err = fileno(stderr);
}

long read_input(int fd, void* buffer, size_t count) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, count);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace detail {
void set_std_descriptors(const StdDescriptors& fds) { g_fds = fds; }
}  // namespace detail

}  // namespace xa
