// Outputs of a whole server list: the numbered list on standard output, the dump file, and
// the line that a failed dump leaves in "JMBDISC.LOG" when that file exists.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "jmbdisc.h"
#include "jutfile.h"

namespace {
constexpr const char* kHeaders[] = {
    nullptr,
    "\n\n\t\t\tList of Oracle Server found on the system\n",
    "\n\n\t\t\tList of Sybase Server found on the system\n",
    "\n\n\t\t\tList of MSSQL Server found on the system\n",
    "\n\n\t\t\tList of INFORMIX Server found on the system\n",
};
}  // namespace

int PrintServerLists(const DbServerList& list, int type) {
  int count = list.GetServerCount(type);
  if (type < DB_TYPE_ORACLE || type > DB_TYPE_INFORMIX) return count;
  fputs(kHeaders[type], stdout);
  fputs("\t\t=======================================================\n", stdout);
  for (int i = 0; i < count; ++i)
    printf("\t\t%d) %s\n", i + 1, list.GetServerAt(i, type)->GetServerName().c_str());
  return count;
}

void WriteServerList(const DbServerList& list, const char* path, int type) {
  FILE* out = path ? jut::open_own_stream(path, jut::OWN_EMPTY, 0666, nullptr) : nullptr;
  if (!out) {
    append_disc_log(("Failed open file : " + std::string(path ? path : "")).c_str());
    return;
  }
  for (int i = 0; i < list.GetServerCount(type); ++i) list.GetServerAt(i, type)->Dump(out);
  fclose(out);
}

void append_disc_log(const char* text) {
  if (!text) return;
  // Written only into a log that someone made to ask for it.
  int fd = jut::open_own_file("JMBDISC.LOG", jut::OWN_APPEND | jut::OWN_EXISTING, 0666, nullptr);
  if (fd < 0) return;
  std::string line = std::string(text) + "\r\n";
  ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
}
