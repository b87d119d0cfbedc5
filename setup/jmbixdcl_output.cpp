// Where the configuration code's text goes: the configuration log and standard output, and
// the three files being generated, each written beside the file it replaces and put in its
// place only when complete; and the directories on the way to a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <ctime>

#include "config_log_file.h"
#include "jmbixdcl.h"
#include "jmbstr.h"
#include "jutfile.h"
#include "layout.h"
#include "textlines.h"

namespace setup_detail {
TempFileMaker make_temp_file = mkstemp;
}  // namespace setup_detail

namespace {

std::string vformat(const char* format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  char small[256];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, ap);
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  return text;
}

}  // namespace

DbConfigList::OutputFile* DbConfigList::output_of(int level) {
  switch (level) {
    case LOG_INI_FILE:
      return &ini_file_;
    case LOG_INC_FILE:
      return &inc_file_;
    case LOG_BAT_FILE:
      return &bat_file_;
    default:
      return nullptr;
  }
}

void DbConfigList::WriteConfigLog(int level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  route(level, std::move(text));
}

void DbConfigList::route(int level, std::string text) {
  bool ends = !text.empty() && text.back() == '\n';
  const size_t width = text.size() - (ends ? 1 : 0);
  if (measure_) {
    if (!output_of(level)) return;
    measure_->widest = std::max(measure_->widest, width);
    if (width > CONFIG_LINE_WIDTH && measure_->first_too_wide.empty())
      measure_->first_too_wide = text;
    return;
  }
  // A longer line is cut to the width, before a character that would cross it, but keeps its
  // line end: without it the next line would be glued to the cut one. A file that holds a cut
  // line is not complete.
  bool cut = width > CONFIG_LINE_WIDTH;
  if (cut) {
    text.resize(utf8_boundary(text.data(), text.size(), CONFIG_LINE_WIDTH, false));
    if (ends) text.push_back('\n');
  }
  std::string where, what;
  if (OutputFile* file = output_of(level)) {
    if (!file->stream) return;
    write_text_mode(file->stream, text);
    file->cut = file->cut || cut;
    where = file->path;
    what = level == LOG_INI_FILE   ? "the instance ini file"
           : level == LOG_BAT_FILE ? "the instance batch file"
                                   : "the include file";
  } else {
    write_log(level, text);
    where = config_log_ ? config_log_name_ : "standard output";
    what = config_log_ ? "the configuration log" : "standard output";
  }
  if (!cut) return;
  // The warning names the output by its path when its line holds the path, else by what the
  // output is: it is never cut itself, so it never calls for a warning of its own.
  std::string warning = formatted("WARNING: a line longer than %zu characters was cut in '%s'\n",
                                  CONFIG_LINE_WIDTH, where.c_str());
  if (warning.size() - 1 > CONFIG_LINE_WIDTH)
    warning = formatted("WARNING: a line longer than %zu characters was cut in %s\n",
                        CONFIG_LINE_WIDTH, what.c_str());
  write_log(LOG_CONFIG, warning);
}

void DbConfigList::write_log(int level, const std::string& text) {
  if (level == LOG_CONFIG && console_echo_) fwrite(text.data(), 1, text.size(), stdout);
  if (config_log_) {
    fwrite(text.data(), 1, text.size(), config_log_);
    fflush(config_log_);
  }
}

int DbConfigList::OpenConfigLog(const char* path) {
  if (config_log_) CloseConfigLog();
  config_log_name_ = path ? path : "";
  config_log_ = open_config_log_file(path);
  return config_log_ ? 1 : 0;
}

FILE* DbConfigList::ReadConfigLog() {
  if (!config_log_ || fflush(config_log_) != 0) return nullptr;
  return jut::open_regular_stream(("/proc/self/fd/" + std::to_string(fileno(config_log_))).c_str());
}

void DbConfigList::CloseConfigLog() {
  if (config_log_) fclose(config_log_);
  config_log_ = nullptr;
  config_log_name_.clear();
}

void DbConfigList::LogTimestamped(const char* text) {
  if (!config_log_) return;
  time_t now = time(nullptr);
  struct tm local {};
  char stamp[64] = "";
  localtime_r(&now, &local);
  asctime_r(&local, stamp);
  fprintf(config_log_, "\n%s%s", stamp, text ? text : "");
  fflush(config_log_);
}

void DbConfigList::WriteIniBinPath() {
  WriteConfigLog(LOG_INI_FILE, kIniBinPathLine, GetBinPath(PATH_PLACEHOLDER).c_str());
}

void DbConfigList::WriteBatBinPath() {
  WriteConfigLog(LOG_BAT_FILE, "SET COLL_BINPATH=%s\n", GetBinPath(PATH_EFFECTIVE).c_str());
}

int DbConfigList::open_output(OutputFile& file, const char* path) {
  std::string temp = std::string(path ? path : "") + ".XXXXXX";
  int fd = setup_detail::make_temp_file(temp.data());
  if (fd < 0) return 0;
  // The new file takes the older one's place, and its mode with it.
  struct stat old {};
  if (stat(path, &old) == 0) fchmod(fd, old.st_mode & 07777);
  FILE* stream = fdopen(fd, "w+");
  if (!stream) {
    close(fd);
    unlink(temp.c_str());
    return 0;
  }
  file = {stream, path, temp};
  return 1;
}

bool DbConfigList::close_output(OutputFile& file) {
  if (!file.stream) return !file.cut;
  bool ok = fflush(file.stream) == 0 && fsync(fileno(file.stream)) == 0;
  ok = fclose(file.stream) == 0 && ok;
  file.stream = nullptr;
  return ok && !file.cut;
}

bool DbConfigList::place_output(OutputFile& file, bool keep) {
  bool placed = keep && rename(file.temp.c_str(), file.path.c_str()) == 0;
  if (!placed) unlink(file.temp.c_str());
  file = {};
  return placed;
}

int DbConfigList::open_init(const char* path) {
  if (open_output(ini_file_, path)) return 1;
  WriteConfigLog(LOG_CONFIG, "\nCan't open file '%s'\n", path);
  return 0;
}

int DbConfigList::open_bat(const char* path) {
  if (open_output(bat_file_, path)) return 1;
  WriteConfigLog(LOG_CONFIG, "\nCan't open file '%s'\n", path);
  return 0;
}

int DbConfigList::create_dir(const char* path) {
  std::string text = path ? path : "";
  size_t last = text.rfind('/');
  if (last != std::string::npos) {
    std::string dirs = text.substr(0, last);
    std::string prefix;
    size_t start = 0;
    while (true) {
      size_t end = dirs.find('/', start);
      prefix += dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
      prefix += '/';
      if (prefix.size() >= PATH_MAX) {
        WriteConfigLog(LOG_CONFIG, "\nERROR: create_dir(): can't create '%s'\n", prefix.c_str());
        return 0;
      }
      WriteConfigLog(LOG_CONFIG, "create_dir(): _mkdir('%s')\n", prefix.c_str());
      int rc = mkdir(prefix.c_str(), 0777);
      if (rc != 0 && errno == ENOENT) {
        WriteConfigLog(LOG_CONFIG, "\nERROR: create_dir(): can't create '%s'\n", prefix.c_str());
        return 0;
      }
      if (rc != 0)
        WriteConfigLog(LOG_CONFIG, "create_dir(): _mkdir return code %d, errno =%d \n", rc, errno);
      if (end == std::string::npos || end + 1 == dirs.size()) break;
      start = end + 1;
    }
  }
  WriteConfigLog(LOG_CONFIG, "create_dir(): exiting\n");
  return 1;
}
