// The two table-detail files: their place, the counts line, the percent slots and the choice
// of rows that requests 13 and 99 copy from a previous pass.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "jmbstr.h"
#include "jmbutil.h"
#include "jutfile.h"
#include "qsql_tbld.h"

namespace sqlreq {

namespace {

std::string env_part(const char* name) {
  char* value = get_env(name, 0, nullptr);
  std::string text = value != nullptr ? value : "";
  MEM_FREE(value);
  return text;
}

bool leaves_directory(const std::string& part) {
  return part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos;
}

}  // namespace

const char kTbldFragmentation[] =
    "select OBJECT_NAME(dmdb.object_id), dmdb.object_id, dmdb.avg_fragmentation_in_percent, "
    "ISNULL(DATEDIFF(minute, STATS_DATE(dmdb.object_id, dmdb.index_id), getdate()), 0) from "
    "sys.dm_db_index_physical_stats(%d, %lld, %lld, NULL, 'LIMITED') dmdb ";
const char kTbldSize[] =
    "select (sum(page_count)/128.0) from sys.dm_db_index_physical_stats(%u, %u, NULL, NULL, "
    "'DETAILED')";

std::string tbld_file(const char* suffix) {
  std::string home = env_part("COLL_HOME");
  // Without COLL_HOME the settings' home, as the collector's own temporary directory has it:
  // "/tmp/..." would be a directory any local account can make first.
  if (home.empty() && env_vars.home != nullptr) home = env_vars.home;
  if (home.empty()) home = ".";
  std::string version = env_part("COLL_VERSION");
  std::string server = env_part("COLL_SERVERID");
  if (leaves_directory(version) || leaves_directory(server)) {
    WRITE_LOG_AT("e", "jsvtbld002", "Invalid table detail directory: %s/tmp/%s/%s", home.c_str(),
                 version.c_str(), server.c_str());
    return "";
  }
  return home + "/tmp/" + version + "/" + server + "/" + server + suffix;
}

bool tbld_directory_ok(const std::string& file) {
  size_t slash = file.rfind('/');
  std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
  struct stat st {};
  const char* why = nullptr;
  if (lstat(dir.c_str(), &st) != 0) {
    why = strerror(errno);
  } else if (!S_ISDIR(st.st_mode)) {
    why = "not a directory";
  } else if (st.st_uid != geteuid()) {
    why = "owned by another account";
  } else if ((st.st_mode & S_IWOTH) != 0) {
    why = "writable by every account";
  }
  if (why == nullptr) return true;
  WRITE_LOG_AT("e", "jsvtbld002", "Table detail directory %s refused: %s", dir.c_str(), why);
  return false;
}

FILE* tbld_create_file(const std::string& path) {
  // A file left by an earlier pass, or a link put in its place, goes; the new one is made by
  // this call and never through a link.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
  int fd = jut::create_new_file(path.c_str(), 0666);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) close(fd);
  return f;
}

std::string counts_line(int total, const int histogram[TBLD_HISTOGRAM]) {
  std::string line;
  char field[16];
  snprintf(field, sizeof field, "%010d ", total);
  line += field;
  for (int percent = TBLD_HISTOGRAM - 1; percent >= 0; --percent) {
    snprintf(field, sizeof field, "%010d ", histogram[percent]);
    line += field;
  }
  return line + "\n";
}

int percent_slot(double fragmentation) {
  // Also NaN and values past either end land inside the histogram.
  if (!(fragmentation >= 1)) return 0;
  if (fragmentation >= 99) return 99;
  return static_cast<int>(fragmentation);
}

Slab choose_slab(int total, const int counts[TBLD_HISTOGRAM]) {
  Slab s;
  s.all = total <= TBLD_READ_MAX;
  if (total <= 1000) return s;
  for (int i = 0; i < TBLD_HISTOGRAM && s.above < TBLD_READ_MAX; ++i) {
    int percent = TBLD_HISTOGRAM - 1 - i;
    // The band that reaches the cap is the slab, also when it reaches it exactly: the bands
    // above it are then all the rows, and a slab of none would let every band below in.
    if (static_cast<long>(s.above) + counts[i] >= TBLD_READ_MAX) {
      s.low = percent;
      s.high = percent == 99 ? 100 : percent + 0.999999;
      s.quota = TBLD_READ_MAX - s.above;
      break;
    }
    s.above += counts[i];
  }
  return s;
}

std::string tbld_no_data_row() {
  char now[AGENT_TIME_LEN + 1];
  jmb_detail::time_text_at(detail::tbld_now(), now, sizeof now, 4);
  return std::string("->nodata\t-1\tnodata\t-1\t-1\t-1\t-1\t\"nodata\"\t-1\t\"") + now + "\"\n";
}

std::string tbld_name(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return out;
}

}  // namespace sqlreq
