// The title cache file "regtitls.txt": one line per keyed map entry with its indexes, written
// once from a refreshed map and read back by the map loader in later processes.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "jmbufil.h"
#include "jutfile.h"
#include "ntreg_internal.h"

namespace {

// A written line holds at most this many characters before its line end, so that the reader
// (which keeps NTREG_FILE_LINE_MAX) reads it back whole.
constexpr int kLineMax = 1020;

// Only a regular file is ever removed: a name given by hand may be a device or a directory.
bool is_plain_file(const std::string& name) {
  int kind = check_file(name.c_str(), 0);
  return kind == 0 || kind == 1;
}

void report_write_error(const std::string& name) {
  int e = errno;
  NTREG_LOG("e", "uex2038", "fput error (%d %s), file=%s", e, strerror(e), name.c_str());
}

// Load the source, refresh it and write it to szTitleMap: 0, 8 refresh failed, 4 not written.
int make_title_file(const char16_t* source) {
  std::string name = ntreg::u8(gsT2N.szTitleMap);
  load_title_map(source);
  if (RefreshPerfData() != ERROR_SUCCESS) {
    NTREG_LOG("e", "jgs0001", "Unable to retrieve counter indexes");
    return 8;
  }
  if (write_title_list(gsT2N.szTitleMap) != 0) {
    NTREG_LOG("e", "jgs0001", "Unable to write initialize file %s", name.c_str());
    return 4;
  }
  return 0;
}

// Sets szTitleMap to the default place when it is none; true when it did.
bool use_default_name() {
  if (gsT2N.szTitleMap != nullptr) return false;
  gsT2N.szTitleMap = ntreg::default_title_file();
  return true;
}

}  // namespace

namespace ntreg {

char16_t* default_title_file() {
  char path[LOG_PATH_SIZE];
  make_log_path(path, "regtitls.txt");
  return wide_copy(u16(path));
}

}  // namespace ntreg

int write_title_list(const char16_t* file) {
  std::string name = ntreg::u8(file);
  NTREG_TRACE(4, "t", "uex2465", "write_title_list() creating title file %s with %lu titles",
              name.c_str(), static_cast<unsigned long>(gsT2N.dwMyLastIdx));
  // The lines go to a new file of this process beside the title file, which is then renamed
  // over it: a process that finds the title file (another request of the instance, or an
  // instance given the same place) loads it whole, never a part, and a write that fails leaves
  // nothing that the next run would take as made. The new file's name is one that nobody could
  // have put a link at first, and the rename replaces whatever stands at the title file's name.
  // A device named by hand (/dev/stdout) is written in place; another account's link to one is
  // a planted name like any other.
  int kind = check_file(name.c_str(), 0);
  bool replace = kind == 0 || kind == 1 || kind == 2 || !jut::link_of_trusted_owner(name.c_str());
  std::string written = name;
  FILE* f = nullptr;
  if (replace) {
    int fd = jut::create_file_beside(name, 0666, &written);
    f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (fd >= 0 && f == nullptr) close(fd);
  } else {
    f = jut::open_own_stream(name.c_str(), jut::OWN_DEVICE | jut::OWN_EXISTING | jut::OWN_EMPTY,
                             0666, nullptr);
  }
  if (f == nullptr) {
    int e = errno;
    NTREG_LOG("e", "uex2038", "fopen error (%d %s), file=%s", e, strerror(e), name.c_str());
    return 8;
  }
  int result = 0;
  for (DWORD i = 0; gsT2N.e != nullptr && i < gsT2N.dwMyLastIdx; ++i) {
    const tdsTitle2NameEntry& e = gsT2N.e[i];
    if (e.szTitleName == nullptr) continue;
    std::string key = ntreg::u8(e.szTitleName);
    std::string title = ntreg::u8(e.szTitle);
    char line[kLineMax + 2];
    int n = snprintf(line, sizeof line, "(%4.4lu,%4.4lu)\t%-45s\t%s;\n",
                     static_cast<unsigned long>(e.dwObjectIndex),
                     static_cast<unsigned long>(e.dwCounterIndex), key.c_str(), title.c_str());
    if (n < 0 || n > kLineMax + 1) {
      // A cut line would read back as another title; the entry is left out instead.
      NTREG_LOG("w", "uex2485", "write_title_list() line of %d characters for %s left out", n,
                key.c_str());
      continue;
    }
    NTREG_TRACE(5, "t", "uex2484", "write_title_list() title line: %s", line);
    if (fputs(line, f) == EOF) {
      report_write_error(name);
      result = 4;
    }
  }
  // Lines wait in the stream's buffer: a failure to write them shows only at the close.
  if (fflush(f) != 0 || ferror(f)) {
    report_write_error(name);
    result = 4;
  }
  fclose(f);
  bool enabled = gsT2N.e != nullptr && gsT2N.dwMyLastIdx > NTREG_BUFFER_MANAGER_ROW &&
                 gsT2N.e[NTREG_BUFFER_MANAGER_ROW].dwObjectIndex != 0;
  if (replace) {
    if (result == 0 && enabled && rename(written.c_str(), name.c_str()) != 0) {
      report_write_error(name);
      result = 4;
    }
    if (written != name) remove(written.c_str());  // left only when it was not renamed
  }
  if (!enabled) {
    NTREG_LOG("e", "uex2492", "write_title_list(): SQL Server Instance performance data is not enabled!");
    if (is_plain_file(name)) remove(name.c_str());
    ntreg_cmd_cleanupall();
    return 5;
  }
  return result;
}

int ntreg_cmd_createtitles(const char16_t* file) {
  // A process that has no map yet refreshes the one it would load.
  if (gsT2N.e == nullptr) load_title_map(gsT2N.szTitleMap);
  if (RefreshPerfData() != ERROR_SUCCESS) {
    NTREG_LOG("e", "jgs0001", "Unable to retrieve counter indexes");
    return 12;
  }
  return write_title_list(file);
}

int init_temp_title_file(const char16_t* source) {
  use_default_name();
  std::string name = ntreg::u8(gsT2N.szTitleMap);
  NTREG_TRACE(6, "i", "jgs0540", "init_temp_title_file creating file '%s' '%s'(unicode)",
              name.c_str(), name.c_str());
  int rc = make_title_file(source);
  if (rc == 0) {
    printf("->%s\n", name.c_str());
    fflush(stdout);
    return 0;
  }
  mem_free(gsT2N.szTitleMap, __FILE__, __LINE__, "szTitleMap");
  gsT2N.szTitleMap = nullptr;
  ntreg::free_title_map();
  gsT2N.dwTitleLastIdx = 0;
  return rc;
}

int cond_init_temp_title_file(const char16_t* source) {
  bool made = use_default_name();
  std::string name = ntreg::u8(gsT2N.szTitleMap);
  if (made) {
    NTREG_TRACE(6, "t", "jgs0004", "cond_init_temp_title_file creating file name %s", name.c_str());
  }
  NTREG_TRACE(5, "t", "jgs0002", "cond_init_temp_title_file cking %s", name.c_str());
  if (is_plain_file(name)) {
    NTREG_TRACE(6, "t", "jgs0003", "cond_init_temp_title_file() using existing file %s",
                name.c_str());
    return 0;
  }
  int rc = make_title_file(source);
  if (rc != 0) ntreg_cleanup(2);
  return rc;
}

int ntreg_cmd_cleanupall() {
  use_default_name();
  std::string name = ntreg::u8(gsT2N.szTitleMap);
  if (is_plain_file(name) && remove(name.c_str()) != 0) {
    NTREG_LOG("e", "jgs0001", "error deleting file %s", name.c_str());
  }
  ntreg_cleanup(2);
  return 0;
}

int ntreg_cmd_titles(const char16_t* file) {
  mem_free(gsT2N.szTitleMap, __FILE__, __LINE__, "szTitleMap");
  gsT2N.szTitleMap = ntreg_wide_dup(file);
  std::string name = ntreg::u8(file);
  int fd = open_regular_file(name.c_str());
  if (fd == -2) {
    NTREG_LOG("w", "uex2040", "Title file %s is not a regular file; it is not read", name.c_str());
  }
  if (fd < 0) return 4;
  close(fd);
  return 0;
}
