// The SQL Server discovery log: the one place where a discovery that found nothing can be
// diagnosed. Its path is fixed at the first line of the process, as it was once per loaded
// library.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "config_log_file.h"
#include "jmbdisc.h"
#include "jut.h"

namespace {

constexpr size_t kMaxLogPath = 1023;

struct ConfigLog {
  std::mutex mu;
  bool decided = false;
  std::string path;  // empty: nothing is written
};

ConfigLog& config_log() {
  static ConfigLog log;
  return log;
}

}  // namespace

void local_config_log(const char* format, ...) {
  ConfigLog& log = config_log();
  std::lock_guard<std::mutex> lock(log.mu);
  if (!log.decided) {
    log.decided = true;
    if (auto home = jut::get_env("OSTREL_HOME"); home && !home->empty()) {
      std::string path = *home + "/RUNHUB6_x64/logs/SV_LocalConfig.log";
      // A longer path counts as none, as it would not fit the path buffer.
      if (path.size() <= kMaxLogPath) {
        log.path = path;
        unlink(path.c_str());
      }
    }
  }
  if (log.path.empty()) return;
  va_list ap;
  va_start(ap, format);
  char* text = nullptr;
  int n = vasprintf(&text, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (FILE* out = open_config_log_file(log.path.c_str())) {
    fputs(text, out);
    fputs(" \n", out);
    fclose(out);
  }
  free(text);
}

namespace setup_detail {
void reset_config_log() {
  ConfigLog& log = config_log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.decided = false;
  log.path.clear();
}
}  // namespace setup_detail
