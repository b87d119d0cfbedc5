// System facts from uname and /proc/stat.
#include "system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace win {

bool os_version(OsVersion* out) {
  utsname name{};
  if (uname(&name) != 0) return false;
  *out = OsVersion{};
  return sscanf(name.release, "%d.%d", &out->major, &out->minor) >= 1;
}

DWORD processor_count() {
  std::ifstream in("/proc/stat");
  DWORD count = 0;
  for (std::string line; std::getline(in, line);) {
    // "cpu0 ...", "cpu1 ...": one line per processor online; "cpu " is the sum.
    if (line.size() > 3 && line.compare(0, 3, "cpu") == 0 && isdigit(static_cast<unsigned char>(line[3])))
      ++count;
  }
  if (count == 0) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<DWORD>(online) : 1;
  }
  return count;
}

}  // namespace win
