// jsvserv's counters: one statement per counter, the figures in 64 bits, and the row.
#include "serv_counters.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>

#include "exit_frame.h"
#include "jmbutil.h"

namespace serv {

namespace {

// Where a figure is read: the object of the counter view (none: the counter name alone, as
// the compatibility view of the oldest servers is asked) and the counter's name as the
// server's documentation writes it, so that a case-sensitive collation still finds it.
struct Reading {
  Figure figure;
  const char* object;
  const char* counter;
};

// Servers from 2012 (11.x) on: the buffer manager has neither stolen nor total pages; the
// memory manager's kilobytes stand for them (total pages are derived, not read).
constexpr Reading kCurrent[] = {
    {STOLEN, "Memory Manager", "Stolen Server Memory (KB)"},
    {TOTAL_MEMORY, "Memory Manager", "Total Server Memory (KB)"},
    {CACHE_MEMORY, "Memory Manager", "SQL Cache Memory (KB)"},
    {CONNECTION_MEMORY, "Memory Manager", "Connection Memory (KB)"},
    {OPTIMIZER_MEMORY, "Memory Manager", "Optimizer Memory (KB)"},
    {LAZY_WRITES, "Buffer Manager", "Lazy writes/sec"},
    {PAGE_READS, "Buffer Manager", "Page reads/sec"},
    {READAHEAD, "Buffer Manager", "Readahead pages/sec"},
    {PAGE_WRITES, "Buffer Manager", "Page writes/sec"},
    {CHECKPOINT_PAGES, "Buffer Manager", "Checkpoint pages/sec"},
    {MIXED_ALLOCATIONS, "Access Methods", "Mixed page allocations/sec"},
};

// Servers before 2012, which count stolen and total pages in the buffer manager.
constexpr Reading kBefore2012[] = {
    {STOLEN, nullptr, "Stolen pages"},
    {TOTAL_MEMORY, nullptr, "Total Server Memory (KB)"},
    {CACHE_MEMORY, nullptr, "SQL Cache Memory (KB)"},
    {CONNECTION_MEMORY, nullptr, "Connection Memory (KB)"},
    {OPTIMIZER_MEMORY, nullptr, "Optimizer Memory (KB)"},
    {LAZY_WRITES, nullptr, "Lazy writes/sec"},
    {PAGE_READS, nullptr, "Page reads/sec"},
    {READAHEAD, nullptr, "Readahead pages/sec"},
    {PAGE_WRITES, nullptr, "Page writes/sec"},
    {CHECKPOINT_PAGES, nullptr, "Checkpoint pages/sec"},
    {TOTAL_PAGES, nullptr, "Total pages"},
    {MIXED_ALLOCATIONS, nullptr, "Mixed Page Allocations/Sec"},
};

constexpr int FIRST_KILOBYTE_VERSION = 11;

std::string statement(const Reading& r) {
  if (r.object == nullptr) {
    return std::string("select cntr_value from master..sysperfinfo where counter_name = '") +
           r.counter + "'";
  }
  // The object's name begins with the instance's prefix ("SQLServer:", "MSSQL$NAME:"), and
  // the view pads it with blanks.
  return std::string("select cntr_value from sys.dm_os_performance_counters where object_name "
                     "like '%:") +
         r.object + "%' and counter_name = '" + r.counter + "'";
}

bool any_missing(const Figures& f, std::initializer_list<Figure> list) {
  for (Figure x : list)
    if (f.value[x] == NO_DATA) return true;
  return false;
}

// The figure in pages from a figure in KB (8 KB a page), no data staying no data.
int64_t pages(int64_t kilobytes) { return kilobytes == NO_DATA ? NO_DATA : kilobytes / 8; }

// A cumulative counter in the positive range of a 32-bit field: modulo 2^31, no data staying
// no data.
int64_t wrapped(int64_t counter) {
  constexpr int64_t kRange = int64_t{1} << 31;
  return counter < 0 ? counter : counter % kRange;
}

// "%.2d" of the row: at least two digits, the no-data value as it is.
std::string two_digits(int64_t v) {
  if (v == NO_DATA) return "-1";
  char text[32];
  snprintf(text, sizeof text, "%.2" PRId64, v);
  return text;
}

}  // namespace

int configured_major_version() {
  return env_vars.dbversion != nullptr ? atoi(env_vars.dbversion) : 0;
}

Figures read_figures(dbx* d, int major_version) {
  Figures f;
  bool before_2012 = major_version > 0 && major_version < FIRST_KILOBYTE_VERSION;
  f.kilobytes = !before_2012;
  std::span<const Reading> readings = before_2012 ? std::span<const Reading>(kBefore2012)
                                                  : std::span<const Reading>(kCurrent);
  for (const Reading& r : readings) {
    std::string sql = statement(r);
    int rc = DoSQL(d, sql.c_str());
    if (rc != 0) {
      WRITE_LOG_AT("wl", "mss0550", "doSQL '%s' failed", sql.c_str());
      WRITE_LOG_AT("wl", "mss0550", "doSQL rc = %d", rc);
      // Figures never read are no data, never a plausible 0 or a sum built on one.
      WRITE_LOG_AT("e", "mss0552", "Statement '%s' failed: its figure and the later ones are -1",
                   sql.c_str());
      break;
    }
    if (process_row_results(d, nullptr, sql.c_str()) != 0)
      WRITE_LOG_AT("e", "mss0515", "Process_row_results failed, %s", sql.c_str());
    const char* value = exits::first_value(d);
    if (!value) {
      // A counter this server does not have: no data, never a plausible 0.
      WRITE_LOG_AT("e", "mss0520", "No rows in result set, %s", sql.c_str());
      f.value[r.figure] = NO_DATA;
    } else {
      f.value[r.figure] = strtoll(value, nullptr, 10);
    }
    freeDBresults(&d, 'y');
  }
  if (f.kilobytes) f.value[TOTAL_PAGES] = pages(f.value[TOTAL_MEMORY]);
  return f;
}

std::string figure_row(const Figures& f) {
  const int64_t* v = f.value;
  int64_t data_kb =
      any_missing(f, {TOTAL_MEMORY, OPTIMIZER_MEMORY, CONNECTION_MEMORY, CACHE_MEMORY})
          ? NO_DATA
          : v[TOTAL_MEMORY] - v[OPTIMIZER_MEMORY] - v[CONNECTION_MEMORY] - v[CACHE_MEMORY];
  int64_t stolen_kb = f.kilobytes || v[STOLEN] == NO_DATA ? v[STOLEN] : v[STOLEN] * 8;
  int64_t stolen_pages = f.kilobytes ? pages(v[STOLEN]) : v[STOLEN];
  char text[512];
  snprintf(text, sizeof text,
           "->%s\t%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64
           "\t%s\t%" PRId64 "\t%" PRId64 "\n",
           two_digits(data_kb).c_str(), two_digits(stolen_kb).c_str(), wrapped(v[LAZY_WRITES]),
           stolen_pages, wrapped(v[PAGE_READS]), wrapped(v[READAHEAD]), wrapped(v[PAGE_WRITES]),
           wrapped(v[CHECKPOINT_PAGES]), two_digits(v[TOTAL_MEMORY]).c_str(), v[TOTAL_PAGES],
           wrapped(v[MIXED_ALLOCATIONS]));
  return text;
}

}  // namespace serv
