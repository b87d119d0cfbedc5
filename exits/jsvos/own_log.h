// The operating-system exit's own log: "<home>/<host>_sv_<server id>_jsvos.out", emptied at
// its first line of a run. A name that cannot be built safely from the settings (no home, a
// host or server id holding "/") writes no file: its lines are dropped.
#pragma once

#include <string>

namespace oslog {

// The file's path, or "" when the settings cannot name one safely.
std::string own_log_path(const char* home, const char* host, const char* server_id);

// One line "%s  %s():line no. %d           %s\n" with the local time.
void own_log(const char* routine, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void close_own_log();

}  // namespace oslog

#define OWN_LOG(routine, ...) oslog::own_log(routine, __LINE__, __VA_ARGS__)
