// Target of the memory reader's tests: two statement blocks in its memory, their addresses
// and its pid on standard output; it waits on its standard input, then until it is killed.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
unsigned char g_first[8192];
unsigned char g_second[8192];

void fill(unsigned char* block, bool marked, const char* text) {
  size_t offset = marked ? 14 : 8;
  if (marked) block[8] = '!';
  memcpy(block + offset, text, strlen(text));
  uint16_t length = static_cast<uint16_t>(offset + strlen(text));
  memcpy(block + 2, &length, 2);
}
}  // namespace

int main() {
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  fill(g_first, true, "SELECT name FROM sys.databases WHERE \"x\"\t= 1");
  fill(g_second, false, "UPDATE t SET a = 1\nWHERE b = 2");
  printf("%d %p %p\n", static_cast<int>(getpid()), static_cast<void*>(g_first),
         static_cast<void*>(g_second));
  fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  // Input that ends at once (a test's /dev/null) still leaves the target to be read.
  for (;;) pause();
}
