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

// The view's names, one row per object and counter; and one object's rows. Each is read in
// slices of at most the access layer's row cap, ordered by its keys, each slice from the last
// row of the one before on (the rows read twice left out): a server with many databases has
// more rows in the view, and in its databases object, than one result may hold. False when a
// slice failed.
bool read_perf_view_names(std::vector<PerfViewRow>* rows);
bool read_perf_view_object(const std::string& object, std::vector<PerfViewRow>* rows);

// The connection the host hands over (none: the reader opens its own as the collector does).
void ntreg_use_dbx(dbx* d);
