// The own log of the operating-system exit.
#include "own_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "jmbutil.h"

namespace oslog {

namespace {

FILE* g_file = nullptr;
bool g_tried = false;

// A part of the file name: an unset setting is empty, and only a "/" could lead out of the
// home (the parts are joined into one name, so "." and ".." alone are plain text there).
bool safe_part(const char* text) { return !text || strchr(text, '/') == nullptr; }

}  // namespace

std::string own_log_path(const char* home, const char* host, const char* server_id) {
  if (!home || !home[0] || !safe_part(host) || !safe_part(server_id)) return "";
  return std::string(home) + "/" + (host ? host : "") + "_sv_" + (server_id ? server_id : "") +
         "_jsvos.out";
}

void own_log(const char* routine, int line, const char* format, ...) {
  if (!g_tried) {
    g_tried = true;
    // The home is COLL_HOME's alone: the settings block falls back on the current directory,
    // and a run by hand would leave its log wherever it ran.
    const char* set = getenv("COLL_HOME");
    const char* home = set && set[0] ? env_vars.home : nullptr;
    std::string path = own_log_path(home, env_vars.hostname, env_vars.serverid);
    // Started afresh at each run, never through a link planted under its name.
    if (!path.empty()) g_file = open_message_file_at(path.c_str(), true);
  }
  if (!g_file) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char stamp[64];
  time_t now = time(nullptr);
  tm local{};
  // The host's own clock: the exit's own log line.
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  fprintf(g_file, "%s  %s():line no. %d           %s\n", stamp, routine, line, text);
}

void close_own_log() {
  if (g_file) fclose(g_file);
  g_file = nullptr;
}

}  // namespace oslog
