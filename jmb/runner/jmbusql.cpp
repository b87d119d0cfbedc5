// The SQL request library inside this process.
#include "jmbusql.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "dynload.h"
#include "jmbfailed.h"
#include "jmbheld.h"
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

// Requests failing one after another (a server that refuses the logon): each would say the
// same lines around the call. The first failed request is said whole, the same lines of those
// after it are held back, and their count is said about once a minute and once a request is
// answered again.
FailedTries g_failing;

void count_failed_request() {
  if (!g_failing.Failed()) return;
  HoldRepeats unheld(nullptr);
  hold_rest_of_scope(nullptr);
  WRITE_LOG_AT("w", "uex3052", "SQL requests still failing: %lld failed in %lld seconds",
               g_failing.tries(), g_failing.seconds());
}

void end_failing_requests() {
  if (g_failing.tries() == 0) return;
  long long seconds = g_failing.seconds();
  uint64_t held = g_failing.lines().held();
  long long tries = g_failing.Succeeded();
  HoldRepeats unheld(nullptr);
  hold_rest_of_scope(nullptr);
  WRITE_LOG_AT("i", "uex3053",
               "SQL requests answered again after %lld failed in %lld seconds, %llu repeated "
               "lines left out",
               tries, seconds, static_cast<unsigned long long>(held));
}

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
  if (rc != 0) {
    WRITE_LOG_AT("t", "uex3047a", "DLL returned %d", rc);
    count_failed_request();
  } else {
    end_failing_requests();
  }
  return rc == 0 ? 0 : rc;
}

HeldLines* sql_request_lines() {
  if (g_failing.tries() == 0) g_failing.lines().Clear();
  return &g_failing.lines();
}

HeldLines* failing_sql_request_lines() {
  return g_failing.tries() != 0 ? &g_failing.lines() : nullptr;
}
