// Code 23: database mirroring, the mirroring object's counters per database joined with the
// database's mirroring state and role from the server. Rows are written only once every
// database's query ran: a failing query leaves no partial answer.
#include <cstdlib>
#include <string>

#include "jmbntreg.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "qsql_counter_values.h"
#include "qsql_counters.h"
#include "qsql_sqltext.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

constexpr Shape S = Shape::scaled;
constexpr Shape A = Shape::as_is;
constexpr Shape C = Shape::count;
// The ".../sec" counters count since the server's start; the queues (KB), the transaction
// delay and the three times are gauges.
constexpr Shape kMirroring[] = {C, C, C, A, S, C, S, C, C, C, C, A, C, C, C, S, S, C, C, A, A};
constexpr size_t kValues = sizeof kMirroring / sizeof kMirroring[0];

// The name as a Unicode literal: one without the N prefix is first taken into the server's code
// page, which loses the letters it lacks (a Cyrillic name on a server of a Latin collation).
std::string mirroring_statement(const std::string& database) {
  return std::string("select m.mirroring_state, m.mirroring_role from sys.database_mirroring m") +
         no_lock() + " where m.database_id = db_id(N'" +
         sql_literal(database) + "')";
}

// State and role of one database; 0, or the failing call's result.
int mirroring_state(const std::string& database, int* state_out, int* role_out) {
  dbx* d = state().connection;
  std::string sql = mirroring_statement(database);
  int rc = DoSQL(d, sql.c_str());
  if (rc != 0) {
    WRITE_LOG_AT("wl", "mss0550", "doSQL '%s' failed", sql.c_str());
    WRITE_LOG_AT("wl", "mss0550", "doSQL rc = %d", rc);
    return rc;
  }
  rc = process_row_results(d, nullptr, sql.c_str());
  if (rc != 0) {
    if (verbose_switch) WRITE_LOG_AT("e", "mir0006", "Process_row_results failed");
    return rc;
  }
  db_data* set = d->current;
  if (set == nullptr || set->rowsUsed == 0 || set->rows[0] == nullptr) {
    WRITE_LOG_AT("e", "mir0007", "No rows in result set");
    *state_out = 4;
    *role_out = 1;
  } else {
    *state_out = atoi(cell(set, 0, 0).c_str());
    *role_out = atoi(cell(set, 0, 1).c_str());
    if (*role_out == 2) *role_out = 0;
  }
  freeDBresults(&d, 'a');
  return 0;
}

int mirroring_rows() {
  int rc = counter_index_file("mir0002", "mir0001");
  if (rc != 0) return 1;
  unsigned long failures = ntreg_read_failures();
  const char* raw = ntreg_get_mirroring_counters();
  std::string text = raw != nullptr ? raw : "";
  if (debug_on(3))
    WRITE_LOG_AT("t", "mir0004", "Results from ntreg_get_mirroring() : %s", text.c_str());
  // Counters that could not be read are a failure: the mirrored databases' rows would go
  // without a word. The no-data row stays for a server whose data hold none.
  if (text.empty() && ntreg_read_failures() != failures) {
    WRITE_LOG_AT("e", "mir0003",
                 "Could not get the Database Mirroring metrics.  Performance counters may not "
                 "be enabled correctly: they could not be read");
    return -1;
  }
  if (text.empty()) {
    if (debug_on(3)) {
      WRITE_LOG_AT("e", "mir0003",
                   "Could not get the Database Mirroring metrics.  Performance counters may not "
                   "be enabled correctly");
    }
    std::string row = "->nodata";
    for (int i = 0; i < 24; ++i) row += "\t-1";
    fputs((row + "\n").c_str(), state().out);
    return 0;
  }
  std::string rows;
  for (const CounterRecord& r : counter_records(text)) {
    if (debug_on(3)) WRITE_LOG_AT("t", "mir0004", "DB Name from results : %s", r.name.c_str());
    int mirror_state = 0;
    int role = 0;
    rc = mirroring_state(r.name, &mirror_state, &role);
    if (rc != 0) return rc;
    bool complete = false;
    std::string values = shaped_fields(r.values, kMirroring, kValues, &complete);
    if (!complete) {
      WRITE_LOG_AT("w", "mir0004", "Database '%s': %zu values where %zu are listed; written as -1",
                   r.name.c_str(), r.values.size(), kValues);
    }
    // 4 and 6 are both synchronized (6: failover potentially possible), the other states not.
    bool synchronized = mirror_state == 4 || mirror_state == 6;
    rows += "->\"" + row_text(r.name) + "\"\t" + (synchronized ? "1" : "0") + "\t" +
            std::to_string(mirror_state) + "\t" + std::to_string(role) + values + "\n";
  }
  fputs(rows.c_str(), state().out);
  return 0;
}

}  // namespace

int qsql_mirroring(int) {
  int rc = handler_connect();
  if (rc != 0) {
    WRITE_LOG_AT("wl", "mir0005", "Could not connect to MS SQL Server");
    return rc;
  }
  rc = mirroring_rows();
  handler_release();
  return rc;
}

}  // namespace sqlreq
