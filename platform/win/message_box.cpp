// The operator's message as one line on standard error.
#include "message_box.h"

#include <unistd.h>

#include <string>

int MessageBoxA(void* /*owner*/, const char* text, const char* caption, DWORD /*type*/) {
  std::string line =
      std::string(caption != nullptr ? caption : "") + ": " + (text != nullptr ? text : "") + "\n";
  // One write, so that the line is never mixed with another writer's.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return IDOK;
}
