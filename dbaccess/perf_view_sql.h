// The counter view's statements on a connection: the host's (the SQL request library's), or
// the reader's own. Kept apart from the performance-data types, whose Win32 names the ODBC
// headers define in their own way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct dbx;

// One row of sys.dm_os_performance_counters, names without the blanks the view pads them
// with and a NULL instance as "".
struct PerfViewRow {
  std::string object;
  std::string counter;
  std::string instance;
  int64_t value = 0;
  uint32_t type = 0;
};

// The statement that reads the whole view; one object's rows add a WHERE clause to it.
extern const char kPerfViewStatement[];
// The statement for one object's rows, its name quoted.
std::string perf_view_object_statement(const std::string& object);

// Runs a statement and appends its rows; false when it failed. The host's own results on its
// connection are left as they were.
bool run_perf_view_statement(const std::string& sql, std::vector<PerfViewRow>* rows);

// The connection the host hands over (none: the reader opens its own as the collector does).
void ntreg_use_dbx(dbx* d);
