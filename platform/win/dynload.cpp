// Dynamic loading over dlopen and dlsym.
#include "dynload.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace win {

namespace {

std::mutex g_dir_lock;
std::string g_dir_override;

}  // namespace

std::string program_directory() {
  {
    std::lock_guard<std::mutex> guard(g_dir_lock);
    if (!g_dir_override.empty()) return g_dir_override;
  }
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string exe(path, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash);
}

void* load_library(const std::string& name, std::string* error) {
  std::string file = "lib" + name + ".so";
  std::string dir = program_directory();
  std::string first_error;
  // Beside the program (the build), then in lib/ beside its bin/ (an installation): asked by
  // path, as the loader's own search does not know the program's place when a sanitizer's
  // interceptor is the caller.
  for (const char* place : {"/", "/../lib/"}) {
    if (dir.empty() || !first_error.empty()) break;
    std::string path = dir + place + file;
    if (access(path.c_str(), F_OK) != 0) continue;
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* text = dlerror();
    first_error = text ? text : path;
  }
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) return handle;
  if (error) {
    const char* text = dlerror();
    *error = !first_error.empty() ? first_error : text ? text : file;
  }
  return nullptr;
}

void* load_library_file(const std::string& path, std::string* error) {
  if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  if (error) {
    const char* text = dlerror();
    *error = text ? text : path;
  }
  return nullptr;
}

void* find_export(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}

namespace detail {

void set_program_directory(const std::string& dir) {
  std::lock_guard<std::mutex> guard(g_dir_lock);
  g_dir_override = dir;
}

}  // namespace detail

}  // namespace win
