// The disk queries over statvfs, or over a fixture file of lines
//   DIR TOTAL FREE [AVAIL] [volume NAME]   a directory's volume (bytes; AVAIL defaults to FREE,
//                                          the volume's name to DIR)
//   fail DIR ERRNO                         a directory whose query fails (a number, or ENOENT,
//                                          ENOTDIR, EACCES)
// A directory takes the entry of its longest leading path in whole components ("/" and "\\"
// separate them); none is a missing path. Blank lines and lines beginning with "#" are comments.
#include "disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "win32_errors.h"

namespace win {

namespace {

struct FixtureEntry {
  std::string dir;
  bool fail = false;
  int error = 0;
  DiskSpace space;
};

struct Source {
  bool read = false;
  bool fixture = false;
  std::vector<FixtureEntry> entries;
};

std::mutex g_lock;
Source g_source;
long g_queries = 0;

DWORD win32_of_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

int errno_of_word(const std::string& word) {
  static const struct {
    const char* name;
    int number;
  } names[] = {{"ENOENT", ENOENT}, {"ENOTDIR", ENOTDIR}, {"EACCES", EACCES}, {"EPERM", EPERM}};
  for (const auto& n : names)
    if (word == n.name) return n.number;
  return atoi(word.c_str());
}

bool separator(char c) { return c == '/' || c == '\\'; }

// A drive root ("C:\\") keeps its separator; other directories lose their trailing ones.
std::string without_trailing_slashes(std::string dir) {
  while (dir.size() > 1 && separator(dir.back()) && !(dir.size() == 3 && dir[1] == ':'))
    dir.pop_back();
  return dir;
}

void read_fixture(const std::string& path, Source* source) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first[0] == '#') continue;
    FixtureEntry entry;
    if (first == "fail") {
      std::string error;
      words >> entry.dir >> error;
      entry.fail = true;
      entry.error = errno_of_word(error);
    } else {
      entry.dir = first;
      words >> entry.space.total >> entry.space.total_free;
      entry.space.avail = entry.space.total_free;
      std::string word;
      if (words >> word) {
        if (word == "volume") {
          words >> entry.space.volume;
        } else {
          entry.space.avail = strtoull(word.c_str(), nullptr, 10);
          if (words >> word && word == "volume") words >> entry.space.volume;
        }
      }
    }
    entry.dir = without_trailing_slashes(entry.dir);
    if (entry.space.volume.empty()) entry.space.volume = entry.dir;
    entry.space.mount = entry.dir;
    source->entries.push_back(entry);
  }
}

const Source& source() {
  if (!g_source.read) {
    g_source = Source{};
    g_source.read = true;
    const char* setting = getenv("JSV_DISK_SOURCE");
    if (setting && strncmp(setting, "file:", 5) == 0) {
      g_source.fixture = true;
      read_fixture(setting + 5, &g_source);
    }
  }
  return g_source;
}

// True when prefix is dir or one of its leading paths in whole components.
bool leads(const std::string& prefix, const std::string& dir) {
  if (dir.compare(0, prefix.size(), prefix) != 0) return false;
  return dir.size() == prefix.size() || separator(prefix.back()) || separator(dir[prefix.size()]);
}

bool fixture_space(const Source& s, const std::string& dir, DiskSpace* out) {
  const FixtureEntry* best = nullptr;
  std::string wanted = without_trailing_slashes(dir);
  for (const FixtureEntry& e : s.entries) {
    if (leads(e.dir, wanted) && (!best || e.dir.size() > best->dir.size())) best = &e;
  }
  if (!best) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (best->fail) {
    SetLastError(win32_of_errno(best->error));
    return false;
  }
  *out = best->space;
  return true;
}

// A mount point as /proc/self/mountinfo writes it, its escapes undone: a blank, a tab, a line
// end and a backslash stand there as \040, \011, \012 and \134.
std::string unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    bool octal = field[i] == '\\' && i + 3 < field.size();
    for (size_t k = 1; octal && k <= 3; ++k) octal = field[i + k] >= '0' && field[i + k] <= '7';
    if (!octal) {
      out += field[i];
      continue;
    }
    int code = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
    out += static_cast<char>(code);
    i += 3;
  }
  return out;
}

// For a kernel that gives no mount id: the longest mount point of /proc/self/mountinfo that
// leads the resolved path in whole components (a bind mount of a directory, or a file system
// mounted inside itself, lies on the same device as the mount above it). Empty when the list
// cannot be read.
std::string listed_mount(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string best;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    point = unescaped(point);
    bool leads = path.compare(0, point.size(), point) == 0 &&
                 (path.size() == point.size() || point.back() == '/' || path[point.size()] == '/');
    if (leads && point.size() > best.size()) best = point;
  }
  return best;
}

// The id of the mount that holds path; false when the kernel does not tell it.
bool mount_id_of(const std::string& path, uint64_t* id) {
  struct statx sx{};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
    return false;
  *id = sx.stx_mnt_id;
  return true;
}

// The mount point of the volume that holds dir: the highest directory above its resolved path
// on the same mount. A bind mount of a directory, a file system mounted inside itself and a
// mount that covers another each have an id of their own, and the walk costs a query per
// directory, never a read of the whole mount list (thousands of lines on a host of
// containers) per disk query. Without mount ids: the mount list's longest leading mount
// point, else the highest directory on the same device.
std::string mount_point(const std::string& dir, dev_t device) {
  char* real = realpath(dir.c_str(), nullptr);
  if (!real) return "";
  std::string path = real;
  free(real);
  uint64_t id = 0;
  bool by_id = mount_id_of(path, &id);
  if (!by_id) {
    std::string listed = listed_mount(path);
    if (!listed.empty()) return listed;
  }
  while (path != "/") {
    size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    uint64_t up = 0;
    struct stat st;
    bool same = by_id ? mount_id_of(parent, &up) && up == id
                      : stat(parent.c_str(), &st) == 0 && st.st_dev == device;
    if (!same) break;
    path = parent;
  }
  return path;
}

bool system_space(const std::string& dir, DiskSpace* out) {
  struct statvfs vfs;
  struct stat st;
  if (statvfs(dir.c_str(), &vfs) != 0 || stat(dir.c_str(), &st) != 0) {
    SetLastError(win32_of_errno(errno));
    return false;
  }
  uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  out->avail = static_cast<uint64_t>(vfs.f_bavail) * unit;
  out->total = static_cast<uint64_t>(vfs.f_blocks) * unit;
  out->total_free = static_cast<uint64_t>(vfs.f_bfree) * unit;
  out->volume = "dev:" + std::to_string(static_cast<unsigned long long>(st.st_dev));
  out->mount = mount_point(dir, st.st_dev);
  return true;
}

}  // namespace

bool disk_space(const std::string& dir, DiskSpace* out) {
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_queries;
  const Source& s = source();
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return s.fixture ? fixture_space(s, dir, out) : system_space(dir, out);
}

double available_share100(uint64_t total, uint64_t total_free, uint64_t avail) {
  // Readings that contradict each other count as the tighter one.
  if (total_free > total) total_free = total;
  if (avail > total_free) avail = total_free;
  uint64_t used = total - total_free;
  if (used + avail == 0) return 0;
  return static_cast<double>(avail) * 10000.0 / static_cast<double>(used + avail);
}

namespace detail {
void reset_disk_source() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_source.read = false;
}

long disk_queries() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_queries;
}
}  // namespace detail

}  // namespace win

BOOL GetDiskFreeSpaceExA(const char* dir, uint64_t* avail, uint64_t* total,
                         uint64_t* total_free) {
  win::DiskSpace space;
  if (!dir || !win::disk_space(dir, &space)) return 0;
  if (avail) *avail = space.avail;
  if (total) *total = space.total;
  if (total_free) *total_free = space.total_free;
  return 1;
}
