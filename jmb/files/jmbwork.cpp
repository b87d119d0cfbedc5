// The collector's control files and the work-file paths built from the settings block.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "jmbutil.h"
#include "jutfile.h"

namespace {

bool is_set(const char* text) { return text && text[0]; }

// Creates a directory and its missing parents; true when it exists afterwards.
bool make_directories(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      std::string part = dir.substr(0, pos);
      if (mkdir(part.c_str(), 0770) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void copy_bounded(char* buf, const std::string& text) {
  size_t n = std::min(text.size(), static_cast<size_t>(LOG_PATH_SIZE - 1));
  memcpy(buf, text.data(), n);
  buf[n] = 0;
}

}  // namespace

FILE* open_input_file(const char* path) {
  FILE* f = path ? jut::open_regular_stream(path) : nullptr;
  if (f)
    WRITE_LOG_AT("i", "uoi0025", "File %s opened\n", path);
  else if (verbose_switch)
    WRITE_LOG_AT("t", "uoi0030", "Could not open %s\n", path ? path : "");
  return f;
}

FILE* find_ctl_file(const char* type) {
  if (!type) return nullptr;
  for (int index = 0; index < 4; ++index) {
    const char* code = product_code(index);
    if (!code) break;
    std::string name = std::string(code) + type + ".ctl";
    std::string home = is_set(env_vars.home) ? std::string(env_vars.home) + "/" : "";
    std::string server = is_set(env_vars.serverid) ? env_vars.serverid : "";
    const std::string places[] = {
        home + (server.empty() ? "" : server + "/") + name,
        home + (server.empty() ? "" : server + "_") + name,
        home + name,
    };
    for (const auto& place : places) {
      if (FILE* f = jut::open_regular_stream(place.c_str())) {
        WRITE_LOG_AT("i", "uoi0025", "File %s opened\n", place.c_str());
        return f;
      }
      if (verbose_switch) WRITE_LOG_AT("t", "uoi0030", "Could not open %s\n", place.c_str());
    }
    std::string last = (is_set(env_vars.ctl_home) ? std::string(env_vars.ctl_home) + "/" : "") + name;
    if (FILE* f = open_input_file(last.c_str())) return f;
    WRITE_LOG_AT("e", "uoi0055", "Could not find a %s file\n", name.c_str());
  }
  return nullptr;
}

char* make_work_path(char* buf, const char* name, char mode) {
  static char fixed[LOG_PATH_SIZE];
  static std::once_flag made;
  static bool use_dot = false;
  static std::atomic<int> counter{0};
  if (!buf) buf = fixed;
  std::string path;
  if (is_set(env_vars.prefix_local)) {
    std::call_once(made, [] {
      if (!make_directories(env_vars.prefix_local)) {
        WRITE_LOG_AT("w", "utf0105", "Could not create path: %s, using '.'\n",
                     env_vars.prefix_local);
        use_dot = true;
      }
    });
    path = use_dot ? "." : env_vars.prefix_local;
    path += "/";
  }
  if (is_set(env_vars.hostname)) path = path + env_vars.hostname + "_";
  if (is_set(env_vars.version)) path = path + (env_vars.version + 1) + "_";
  if (is_set(env_vars.serverid)) path = path + env_vars.serverid + "_";
  if (mode != 'n' && mode != 'N') {
    // The counter runs 1 to 101 and starts again, so names made within one second differ.
    int n = counter.fetch_add(1) % 101 + 1;
    char now[16];
    path = path + hhmmss_text(now) + std::to_string(n) + "_";
  }
  if (name) path += name;
  copy_bounded(buf, path);
  return buf;
}
