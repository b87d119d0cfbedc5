// The SQL request library inside this process.
#include "jmbusql.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "dynload.h"
#include "jmblost.h"
#include "jmbuexe.h"
#include "jmbutil.h"

namespace {

// Once loaded the library stays for the life of the process; a failed load is tried again
// on the next call.
std::mutex g_lock;
void* g_library = nullptr;
ExecSqlRequestFn g_exec = nullptr;
SetDebugLevelsFn g_set_debug = nullptr;

bool library_ready() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_library) {
    std::string error;
    g_library = win::load_library("jsvsqld", &error);
    if (!g_library) {
      WRITE_LOG_AT("w", "uex3047b", "LoadLibray(jsvdbdll.dll) failed");
      WRITE_LOG_AT("t", "uex3047b", "%s\n", error.c_str());
      return false;
    }
    g_exec = reinterpret_cast<ExecSqlRequestFn>(win::find_export(g_library, "execSqlRequest"));
    g_set_debug =
        reinterpret_cast<SetDebugLevelsFn>(win::find_export(g_library, "setDebugLevels"));
  }
  if (!g_exec || !g_set_debug) {
    WRITE_LOG_AT("w", "uex3047a", "DLL routines not found");
    return false;
  }
  return true;
}

}  // namespace

int run_sql_request_in_process(const char* parms, const char* out_file) {
  if (!library_ready()) return -1;
  // The library splits its parameters in place: it gets a copy of its own, whole.
  std::string text = parms ? parms : "";
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  uint16_t levels[DEBUG_LEVEL_COUNT];
  for (int i = 0; i < DEBUG_LEVEL_COUNT; ++i) levels[i] = debug_levels[i];
  g_set_debug(levels);
  FILE* messages = output_file();
  int rc = g_exec(copy.data(), out_file, messages ? messages : stdout);
  // The library has said the lines it lost, if the file takes lines again; this program's
  // count goes with it rather than wait for its next line.
  say_lost_lines_now();
  if (rc != 0) WRITE_LOG_AT("t", "uex3047a", "DLL returned %d", rc);
  return rc == 0 ? 0 : rc;
}
