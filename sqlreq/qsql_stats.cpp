// Codes 8 to 12: one row of server-wide figures each (procedure cache, buffer cache, network,
// logons and licences, failed jobs). Figures are held in 32 bits as the rows write them; the
// products behind the percentages are taken in 64 bits so that large counts cannot wrap.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>

#include "jmbutil.h"
#include "qsql_query.h"
#include "qsql_sqltext.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

constexpr const char kFailedCount[] =
    "select count(*) from msdb.dbo.sysjobhistory where step_id = 0 and run_status = 0 and "
    "((instance_id > %lu ) or (run_date > %lu  and run_time > %lu))";
// The failed rows of the history since the window, each with every step of its job, read in
// slices of at most the access layer's row cap in the order of instance and step, each after
// the last row of the one before: a history kept long (raised limits, an agent's outage)
// holds more rows than one result can. TOP takes its number alone, as every server version
// does (SQL Server 2000 refuses it between parentheses).
constexpr const char kFailedDetail[] =
    "select top %d t.job_id, t.name, s.subsystem, s.command, h.run_date, h.run_time, "
    "h.instance_id, h.message, s.step_id from msdb.dbo.sysjobhistory h, msdb.dbo.sysjobs t, "
    "msdb.dbo.sysjobsteps s where t.job_id = h.job_id and t.job_id = s.job_id and h.run_status = "
    "0 and ((h.instance_id > %lu ) or (h.run_date > %lu  and run_time > %lu)) %sorder by "
    "h.instance_id, s.step_id";
constexpr const char kFailedAfter[] =
    "and (h.instance_id > %lld or (h.instance_id = %lld and s.step_id > %lld)) ";
constexpr const char kLogons[] =
    "select count(distinct net_address) from master..sysprocesses where net_address !=''";
constexpr const char kLicenseType[] = "select serverproperty('LicenseType')";
constexpr const char kNumLicenses[] = "select serverproperty('NumLicenses')";
constexpr const char kUserLicences[] = "dbcc userlicestats";
// Servers from 2005 (9.x) on mark their user sessions; the older ones numbered system
// processes below 51, which current servers pass.
constexpr const char kUserSessions9[] =
    "select count(*) from sys.dm_exec_sessions where is_user_process = 1";
constexpr const char kUserProcesses8[] =
    "select distinct count(*) from master.dbo.sysprocesses where spid > 50";
constexpr const char kMaxConnections9[] =
    "select isnull ((select value_in_use from sys.configurations where configuration_id = '103' "
    "and value_in_use > 0), (select @@max_connections))";
constexpr const char kMaxConnections8[] =
    "select isnull ((select value from master.dbo.syscurconfigs c, master.dbo.spt_values v where "
    "v.type = 'C' and v.name = 'user connections' and v.number = c.config and value > 0), "
    "(select @@max_connections))";
constexpr const char kNetStats[] = "dbcc sqlperf(netstats)";
constexpr const char kLruStats[] = "dbcc sqlperf(lrustats)";
constexpr const char kProcCache[] = "dbcc proccache";

// The first sample's run date: no failure before this request is counted.
constexpr uint32_t FIRST_SAMPLE_DATE = 9999;

// Runs a statement with the requests' shared messages; true when its results were read.
bool query(const std::string& sql) {
  int rc = 0;
  switch (run_query(sql, &rc)) {
    case Query::done:
      return true;
    case Query::not_run:
      WRITE_LOG_AT("wl", "mss0550", "doSQL '%.50s' failed", sql.c_str());
      return false;
    case Query::not_read:
      WRITE_LOG_AT("wl", "mss0555", "SQL '%.50s' failed", sql.c_str());
      return false;
  }
  return false;
}

// Column c of the last row of the current result; "" without rows.
std::string last_value(int c) {
  db_data* set = current_set();
  return cell(set, row_count(set) - 1, c);
}

// The value in column 2 of the last row whose column 1 is exactly name; found stays as it was
// when no row names it.
std::string named_value(const char* name, bool* found) {
  db_data* set = current_set();
  std::string value;
  for (int r = 0; r < row_count(set); ++r) {
    if (cell(set, r, 0) != name) continue;
    value = cell(set, r, 1);
    *found = true;
  }
  return value;
}

// A statistic of DBCC SQLPERF's rows by its name, in its 32-bit field (scaled first, for a
// ratio); -1 (no data) where no row names it.
int64_t statistic(const char* name, double scale = 0) {
  bool found = false;
  std::string value = named_value(name, &found);
  if (!found) return -1;
  if (scale == 0) return static_cast<uint32_t>(text_integer(value));
  return static_cast<uint32_t>(static_cast<int64_t>(text_real(value) * scale));
}

uint32_t hundredths_of_percent(int64_t part, int64_t whole) {
  return whole > 0 ? clamp32(part * 10000 / whole) : 0;
}

std::string format_statement(const char* format, uint32_t i, uint32_t d, uint32_t t) {
  char text[1024];
  snprintf(text, sizeof text, format, static_cast<unsigned long>(i), static_cast<unsigned long>(d),
           static_cast<unsigned long>(t));
  return text;
}

// A word of code 12 as the number it stands for: the words reach SQL only as numbers.
uint32_t word_number(const char* word) {
  return static_cast<uint32_t>(strtoul(word, nullptr, 10));
}

// The newest failed row of the history since the window: its instance id, run date and time.
struct NewestFailure {
  bool found = false;
  long long instance = 0, step = 0;
  uint32_t date = 0, time = 0;
};

// Reads every slice of the history since the window; false when one could not be read.
bool read_newest_failure(uint32_t i, uint32_t d, uint32_t t, NewestFailure* newest) {
  int read = 0;
  for (;;) {
    std::string after;
    if (newest->found) {
      after = sql_format(kFailedAfter, newest->instance, newest->instance, newest->step);
    }
    std::string sql = sql_format(kFailedDetail, DB_MAX_ROWS, static_cast<unsigned long>(i),
                                 static_cast<unsigned long>(d), static_cast<unsigned long>(t),
                                 after.c_str());
    if (!query(sql)) {
      if (read > 0) {
        WRITE_LOG_AT("e", "mss0553",
                     "Failed jobs: the job history could not be read past its first %d rows; "
                     "its failures are counted once it can be read",
                     read);
      }
      return false;
    }
    db_data* set = current_set();
    int rows = row_count(set);
    if (rows == 0) return true;
    long long instance = text_integer(cell(set, rows - 1, 6));
    long long step = text_integer(cell(set, rows - 1, 8));
    // A slice that ends where the one before ended would come again for ever.
    if (newest->found && instance == newest->instance && step == newest->step) {
      WRITE_LOG_AT("e", "mss0553",
                   "Failed jobs: the job history gave the same rows again after %d rows; its "
                   "failures are counted once it can be read",
                   read);
      return false;
    }
    newest->found = true;
    newest->instance = instance;
    newest->step = step;
    newest->date = static_cast<uint32_t>(text_integer(cell(set, rows - 1, 4)));
    newest->time = static_cast<uint32_t>(text_integer(cell(set, rows - 1, 5)));
    read += rows;
    free_results();
    if (rows < DB_MAX_ROWS) return true;
  }
}

}  // namespace

int qsql_failed_jobs(int argc, char** argv) {
  RequestState& s = state();
  // Short of its three words the request counts as the first sample.
  uint32_t passed_i = argc >= 3 ? word_number(argv[0]) : 0;
  uint32_t passed_d = argc >= 3 ? word_number(argv[1]) : FIRST_SAMPLE_DATE;
  uint32_t passed_t = argc >= 3 ? word_number(argv[2]) : 0;
  uint32_t i = passed_i, d = passed_d, t = passed_t;
  bool first_sample = d == FIRST_SAMPLE_DATE;
  if (first_sample) d = 0;
  int64_t n = 0;
  int rc = connect_request("mss0525");
  bool read = false;
  if (rc == 0 && query(format_statement(kFailedCount, i, d, t))) {
    n = clamp32(text_integer(last_value(0)));
    read = true;
    if (n != 0) {
      NewestFailure newest;
      read = read_newest_failure(i, d, t, &newest);
      if (read && newest.found) {
        i = static_cast<uint32_t>(newest.instance);
        d = newest.date;
        t = newest.time;
      }
    }
  }
  if (!read) {
    // The caller's values go back unchanged, the first-sample mark included, so that the
    // failures not read now are counted once the history can be read. Connected, a history
    // the server refused (a login without rights on msdb's history) or could not give whole is
    // no "no failed jobs" but the no-data count, and the row is still an answer: the server's
    // other figures beside it (the statistics the collector builds on it) stay answered.
    n = rc == 0 ? -1 : 0;
    i = passed_i;
    d = passed_d;
    t = passed_t;
  } else if (first_sample) {
    n = 0;
  }
  fprintf(s.out, "->%lld\t%lu\t%lu\t%lu\n", static_cast<long long>(n),
          static_cast<unsigned long>(i), static_cast<unsigned long>(d),
          static_cast<unsigned long>(t));
  handler_release();
  return rc;
}

int qsql_logons(int, char**) {
  RequestState& s = state();
  // A figure not read (a broken link, a refused statement, no connection) is no data (-1), and
  // so is every figure computed from it: never 0 logons or 100 % of the connections left.
  constexpr int64_t kNotRead = -1;
  int64_t logons = kNotRead, licences = kNotRead, processes = kNotRead, maximum = kNotRead;
  int rc = connect_request("mss0525");
  if (rc == 0) {
    if (query(kLogons)) logons = text_integer(last_value(0));
    freeDBresults(&s.connection, 'a');
    int version = configured_version();
    if (version >= 8) {
      if (query(kLicenseType)) {
        // Licences other than per seat count none: a use of 0.
        licences = 0;
        if (last_value(0) == "PER_SEAT") {
          licences = query(kNumLicenses) ? text_integer(last_value(0)) : kNotRead;
          freeDBresults(&s.connection, 'a');
        }
      }
    } else if (query(kUserLicences) && row_count(current_set()) > 0) {
      licences = text_integer(last_value(1));
      logons = text_integer(last_value(2));
    }
    if (query(version >= 9 ? kUserSessions9 : kUserProcesses8)) processes = text_integer(last_value(0));
    freeDBresults(&s.connection, 'a');
    if (query(version >= 9 ? kMaxConnections9 : kMaxConnections8)) {
      maximum = text_integer(last_value(0));
    }
  }
  // Figures held in 32 bits, as the row writes them.
  auto held = [](int64_t v) { return v == kNotRead ? kNotRead : int64_t{clamp32(v)}; };
  int64_t l = held(logons), c = held(licences), p = held(processes), m = held(maximum);
  int64_t remaining = kNotRead, remaining_share = kNotRead, use = kNotRead;
  if (p != kNotRead && m != kNotRead) {
    // More user processes than the maximum leaves no connection, not a wrapped count.
    remaining = std::max<int64_t>(m - p, 0);
    remaining_share = hundredths_of_percent(remaining, m);
  }
  if (c == 0) {
    use = 0;
  } else if (c != kNotRead && l != kNotRead) {
    use = clamp32(l * 100 / c * 100);
  }
  if (debug_on(3)) {
    WRITE_LOG_AT("t", "mss0556",
                 "SQL max logons %lld,    active logons %lld, remaining logons avail %lld",
                 static_cast<long long>(m), static_cast<long long>(p),
                 static_cast<long long>(remaining));
  }
  fprintf(s.out, "->%lld\t%lld\t%lld\t%lld\n", static_cast<long long>(l),
          static_cast<long long>(use), static_cast<long long>(remaining_share),
          static_cast<long long>(p));
  handler_release();
  return rc;
}

int qsql_netstats(int, char**) {
  RequestState& s = state();
  // Figures not read (no connection, the statement refused or cut, a row missing) are no data.
  int64_t reads = -1, writes = -1;
  int rc = connect_request("mss0525");
  if (rc == 0 && query(kNetStats)) {
    reads = statistic("Network Reads");
    writes = statistic("Network Writes");
  }
  fprintf(s.out, "->%lld\t%lld\n", static_cast<long long>(reads), static_cast<long long>(writes));
  handler_release();
  return rc;
}

int qsql_lrustats(int, char**) {
  RequestState& s = state();
  bool ok = false;
  int64_t average = -1, ratio = -1, maximum = -1, free_buffers = -1;
  if (connect_request("mss0525") == 0 && query(kLruStats)) {
    ok = true;
    ratio = statistic("Cache Hit Ratio", 100);
    maximum = statistic("Free Page Scan (Max)");
    average = statistic("Free Page Scan (Avg)");
    free_buffers = statistic("Free Buffers");
  }
  handler_release();
  fprintf(s.out, "->%lld\t%lld\t%lld\t%lld\n", static_cast<long long>(average),
          static_cast<long long>(ratio), static_cast<long long>(maximum),
          static_cast<long long>(free_buffers));
  return ok ? 0 : -1;
}

int qsql_proccache(int, char**) {
  RequestState& s = state();
  // The columns in the order they are looked for; the first missing one ends the look-up.
  static constexpr const char* kColumns[] = {"num proc buffs",  "num proc buffs used",
                                             "num proc buffs active", "proc cache size",
                                             "proc cache used", "proc cache active"};
  enum { buffers, buffers_used, buffers_active, cache_size, cache_used, cache_active, count };
  uint32_t value[count] = {};
  bool read = false;
  int rc = connect_request("mss0525");
  if (rc == 0 && query(kProcCache) && row_count(current_set()) > 0) {
    int offset[count];
    read = true;
    for (int k = 0; k < count && read; ++k) {
      offset[k] = getColOffset(current_set(), kColumns[k]);
      if (offset[k] < 0) {
        WRITE_LOG_AT("wl", "mss0555", "getColOffset for '%s' failed", kColumns[k]);
        read = false;
      }
    }
    for (int k = 0; k < count && read; ++k) {
      value[k] = static_cast<uint32_t>(text_integer(last_value(offset[k])));
    }
  }
  // Figures not read (the statement refused to a login of neither sysadmin nor db_owner, a
  // column missing) are no data, never a cache of 0 buffers. The row is still an answer when
  // connected, so that the server statistics built on it answer their other figures.
  if (!read) {
    fprintf(s.out, "->%d\t%d\t%d\t%d\t%d\t%d\n", -1, -1, -1, -1, -1, -1);
    handler_release();
    return rc;
  }
  fprintf(s.out, "->%lu\t%lu\t%lu\t%lu\t%lu\t%lu\n",
          static_cast<unsigned long>(hundredths_of_percent(value[buffers_active], value[buffers])),
          static_cast<unsigned long>(value[buffers]),
          static_cast<unsigned long>(hundredths_of_percent(value[buffers_used], value[buffers])),
          static_cast<unsigned long>(hundredths_of_percent(value[cache_active], value[cache_size])),
          static_cast<unsigned long>(value[cache_size]),
          static_cast<unsigned long>(hundredths_of_percent(value[cache_used], value[cache_size])));
  handler_release();
  return rc;
}

}  // namespace sqlreq
