// The system facts the operating-system exit reports: the kernel's version and the processors
// online, read from uname and /proc/stat.
#pragma once

#include <cstdint>

#include "wintypes.h"

namespace win {

struct OsVersion {
  int major = 0;
  int minor = 0;
};

// The kernel release's first two numbers; false when uname fails.
bool os_version(OsVersion* out);

// The processors online, as /proc/stat lists them (at least 1).
DWORD processor_count();

}  // namespace win
