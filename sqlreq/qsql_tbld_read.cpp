// Requests 13 and 99 while a worker runs: the rows of the previous pass, at most 10000, the
// most fragmented first, read under the mutex so that the worker never replaces the file
// while it is being read, and only when the pass is of the server reached now.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "jmbonce.h"
#include "jmbutil.h"
#include "jmbwait.h"
#include "jutfile.h"
#include "qsql_query.h"
#include "qsql_tbld.h"

namespace sqlreq {

namespace {

// The counts line whole: the row total and the counters of 99 percent down to 0.
bool read_counts(FILE* f, int* total, int counts[TBLD_HISTOGRAM]) {
  std::string line;
  int c;
  while ((c = getc(f)) != EOF && c != '\n') line += static_cast<char>(c);
  const char* p = line.c_str();
  char* end = nullptr;
  long n = strtol(p, &end, 10);
  if (end == p) return false;
  *total = static_cast<int>(n < 0 ? 0 : n);
  for (int i = 0; i < TBLD_HISTOGRAM; ++i) {
    p = end;
    long v = strtol(p, &end, 10);
    counts[i] = end == p || v < 0 ? 0 : static_cast<int>(v);
  }
  return true;
}

// The next line into buffer (with its line end); a line longer than TBLD_LINE_MAX is passed
// over whole with a W line. False at the end of the file.
bool next_line(FILE* f, char* buffer, int size) {
  while (fgets(buffer, size, f) != nullptr) {
    size_t length = strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') return true;
    if (static_cast<int>(length) < size - 1) return true;  // the file's last line
    int c;
    while ((c = getc(f)) != EOF && c != '\n') {
    }
    WRITE_LOG_AT("w", "jsvtbldfrd0525", "Table detail line longer than %d characters passed over",
                 TBLD_LINE_MAX);
  }
  return false;
}

// Copies the chosen rows; the number written.
int copy_rows(FILE* f, int total, const Slab& slab) {
  FILE* out = state().out;
  char line[TBLD_LINE_MAX + 2];
  int above = 0;
  int in_slab = 0;
  while (next_line(f, line, sizeof line)) {
    if (line[0] == '\n' || line[0] == '\0' || line[0] == '#') continue;
    if (strlen(line) < 4) continue;
    const char* row = line + 4;
    bool newline = row[strlen(row) - 1] == '\n';
    if (slab.all) {
      fputs(row, out);
      if (!newline) fputc('\n', out);
      // A file holding more rows than its counts line says still gives at most the cap.
      if (++above >= TBLD_READ_MAX) break;
      continue;
    }
    double v = atoi(line);
    bool take = false;
    if (slab.above > 0 && v >= slab.low + 1) {
      take = true;
      ++above;
    } else if (in_slab < slab.quota && v >= slab.low && v <= slab.high) {
      take = true;
      ++in_slab;
    }
    if (take) {
      fputs(row, out);
      if (!newline) fputc('\n', out);
    }
    if (above + in_slab >= TBLD_READ_MAX) break;
  }
  if (verbose_switch) {
    WRITE_LOG_AT("wl", "jsvtbldfrd0525", "No of rows read [%d]", total);
    WRITE_LOG_AT("wl", "jsvtbldfrd0525", "temp_row_cnt = %d temp_last_slab_row_cnt %d \n", above,
                 in_slab);
  }
  return above + in_slab;
}

// The server line after the counts line, when the file has one (a file of the release before
// has none); the file is left at the line after it.
std::optional<std::string> read_server_line(FILE* f) {
  long at = ftell(f);
  char line[TBLD_LINE_MAX + 2];
  if (at >= 0 && fgets(line, sizeof line, f) != nullptr) {
    if (std::optional<std::string> server = tbld_server_of_line(line)) return server;
  }
  if (at >= 0) fseek(f, at, SEEK_SET);
  return std::nullopt;
}

// Whether the pass of that server is this server's: the name of the server reached now, on the
// request's connection. *rc is the request's result: a failed connect's, or a failure when the
// name was not read. Says why a pass is not answered. The caller holds the mutex meanwhile: the
// worker's move of a finished pass waits at most for a logon and one statement.
bool pass_of_server_reached(const std::string& server, int* rc) {
  *rc = connect_request("jsvtbldfrd0525");
  std::optional<std::string> reached;
  if (*rc == 0) {
    reached = tbld_server_name(state().connection, true);
    if (!reached) *rc = STATEMENTS_FAILED;
  }
  handler_release();
  const bool same = reached && !reached->empty() && tbld_same_server(*reached, server);
  // Said once for a pass and the server reached, not at every sample until the next pass.
  static std::mutex lock;
  static AnswerMemory said;
  AnswerMemory::Change change;
  {
    std::lock_guard<std::mutex> guard(lock);
    change = said.Record("table detail pass",
                         same ? "" : server + "\t" + (reached ? *reached : std::string()));
  }
  if (same) return true;
  if (change != AnswerMemory::Change::failed) return false;
  if (reached && !reached->empty()) {
    WRITE_LOG_AT("w", "jsvtbldfrd0526",
                 "Table detail pass of server '%s' not answered: the server reached is '%s'; "
                 "its own pass comes with the next run",
                 server.c_str(), reached->c_str());
  } else {
    WRITE_LOG_AT("w", "jsvtbldfrd0526",
                 "Table detail pass of server '%s' not answered: the server reached could not be "
                 "asked its name",
                 server.c_str());
  }
  return false;
}

}  // namespace

namespace detail {
long tbld_mutex_wait_ms() {
  // As the agent waits, by the one reading of the setting; a value it cannot take is said by
  // the host program as it starts.
  long seconds = read_wait_setting("WAIT_TIMEOUT", AGENT_WAIT_DEFAULT).seconds;
  return seconds * 1000 - 500;
}
}  // namespace detail

int qsql_tbld_read_prev() {
  FILE* out = state().out;
  std::string name = tbld_file("_TBLD_PREV");
  std::timed_mutex* mutex = table_detail_mutex();
  long wait = detail::tbld_mutex_wait_ms();
  if (mutex == nullptr || !mutex->try_lock_for(std::chrono::milliseconds(wait < 0 ? 0 : wait))) {
    fputs(tbld_no_data_row().c_str(), out);
    return 0;
  }
  // Rows from a directory others could write would be theirs, not the worker's.
  FILE* f =
      name.empty() || !tbld_directory_ok(name) ? nullptr : jut::open_regular_stream(name.c_str());
  if (f == nullptr) {
    WRITE_LOG_AT("wl", "jsvtbldfrd0525", "Could not open temp file for table detail [%s]",
                 name.c_str());
    fputs(tbld_no_data_row().c_str(), out);
    mutex->unlock();
    return 0;
  }
  int total = 0;
  int counts[TBLD_HISTOGRAM] = {};
  int written = 0;
  int rc = 0;
  bool counted = read_counts(f, &total, counts);
  // A pass of another server is no answer for the server reached now (a fail-over to another
  // server at the same address), nor is one whose server cannot be told; a pass that names no
  // server, as those of the release before, is answered as it stands.
  std::optional<std::string> server = counted ? read_server_line(f) : std::nullopt;
  if (server && !pass_of_server_reached(*server, &rc)) counted = false;
  if (counted) {
    if (verbose_switch)
      WRITE_LOG_AT("wl", "jsvtbldfrd0525", "No of rows availble in file[%d]", total);
    Slab slab = choose_slab(total, counts);
    if (verbose_switch && total > 1000) {
      WRITE_LOG_AT("wl", "jsvtbldfrd0525",
                   "last_pct_slab_low = %lf last_pct_slab_high = %lf lact_pct_slab_rows_tobe_read "
                   "= %d rows_tobe_read [%d]",
                   slab.low, slab.high, slab.quota, slab.above);
    }
    written = copy_rows(f, total, slab);
  }
  fclose(f);
  if (written == 0) fputs(tbld_no_data_row().c_str(), out);
  mutex->unlock();
  return rc;
}

}  // namespace sqlreq
