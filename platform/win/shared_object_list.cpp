// Listing of the named shared objects for the operator tool.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "liveness.h"
#include "named_semaphore.h"
#include "shared_memory.h"

namespace win {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

std::vector<SharedObjectInfo> list_shared_objects(const std::string& prefix,
                                                  const std::vector<std::string>& suffixes,
                                                  const std::string& place) {
  std::vector<SharedObjectInfo> out;
  DIR* dir = opendir(place.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!suffixes.empty() &&
        std::none_of(suffixes.begin(), suffixes.end(),
                     [&](const std::string& s) { return ends_with(name, s); }))
      continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    SharedObjectInfo info;
    info.name = name;
    info.size = static_cast<uint64_t>(st.st_size);
    info.owner = st.st_uid;
    info.group = st.st_gid;
    info.mode = st.st_mode & 07777;
    LONG count = 0, maximum = 0;
    if (st.st_size == 0) {
      info.kind = "lock";
      info.in_use = group_in_use(name, place);
    } else if (peek_semaphore(name, &count, &maximum, place)) {
      info.kind = "semaphore";
      info.count = count;
      info.maximum = maximum;
    } else {
      info.kind = "segment";
    }
    out.push_back(info);
  }
  closedir(dir);
  std::sort(out.begin(), out.end(),
            [](const SharedObjectInfo& a, const SharedObjectInfo& b) { return a.name < b.name; });
  return out;
}

}  // namespace win
