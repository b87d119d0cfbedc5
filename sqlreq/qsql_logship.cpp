// Codes 27 to 29: log shipping from the monitor tables of msdb: the recorded errors, the
// latest sessions with the job behind each, and the primary and secondary databases with
// whether their last two successful sessions lie further apart than their threshold.
#include <string>
#include <vector>

#include "jmbstr.h"
#include "jmbutil.h"
#include "qsql_dbdev.h"
#include "qsql_query.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

// year/month/day hour:minute parts of a time column, as the statements below select them.
#define LOG_TIME_PARTS(column)                                            \
  "substring(convert(nvarchar(22)," column ",102),1,4), "                 \
  "substring(convert(nvarchar(22)," column ",102),6,2), "                 \
  "substring(convert(nvarchar(22)," column ",102),9,2), "                 \
  "substring(convert(nvarchar(22)," column ",108),1,2), "                 \
  "substring(convert(nvarchar(22)," column ",108),4,2)"

// The lists a request keeps at most DB_MAX_ROWS of ask for one row more: a monitor of more
// sends no more than that, and the row past the bound is the cut the request says.
constexpr const char kErrors[] =
    "select TOP 10001 agent_type, session_id, database_name, sequence_number, " LOG_TIME_PARTS(
        "log_time") ", message, source, db_id(database_name) from "
                    "msdb..log_shipping_monitor_error_detail order by agent_id, agent_type, "
                    "log_time";
constexpr const char kSessions[] =
    "select TOP 100 agent_type, session_id, database_name, session_status, " LOG_TIME_PARTS(
        "log_time") ", message, db_id(database_name), agent_id from "
                    "msdb..log_shipping_monitor_history_detail order by log_time_utc DESC "
                    ",agent_id, agent_type, session_id";
constexpr const char kJobOfAgent[] =
    "select top(1) j.name from msdb..sysjobs j, msdb..sysjobhistory h where j.job_id = h.job_id "
    "and upper(h.message) like '%%%s%%' ";
constexpr const char kPrimaries[] =
    "select TOP 10001 primary_id, primary_server, primary_database, backup_threshold, last_backup_file, "
    LOG_TIME_PARTS("last_backup_date") ", db_id(primary_database) from "
    "msdb..log_shipping_monitor_primary order by primary_server";
constexpr const char kSecondaries[] =
    "select TOP 10001 secondary_id, secondary_server, secondary_database, restore_threshold, "
    "last_restored_file, " LOG_TIME_PARTS("last_restored_date") ", db_id(secondary_database) "
    "from msdb..log_shipping_monitor_secondary order by primary_server";
// The name as a Unicode literal: one without the N prefix is first taken into the server's code
// page, which loses the letters it lacks (a Cyrillic name on a server of a Latin collation).
// The sessions and their gap by their UTC times, as the sessions list orders them: the local
// times of two sessions across a daylight-saving change lie an hour off.
constexpr const char kLatestSessions[] =
    "select top(2) " LOG_TIME_PARTS("log_time_utc") ", message from "
    "msdb..log_shipping_monitor_history_detail where database_name = N'%s' and session_status = "
    "2 order by log_time_utc desc";

constexpr const char kMinutesBetween[] = "select datediff(minute,'%s','%s')";

#undef LOG_TIME_PARTS
static_assert(DB_MAX_ROWS + 1 == 10001, "the capped lists read one row past the bound");

constexpr size_t JOB_NAME_MAX = 127;
constexpr size_t MESSAGE_MAX = 511;

// The message ids of one request.
struct Ids {
  const char* connect;
  const char* failed;
  const char* empty;
};
constexpr Ids kErrorIds{"lse0005", "lse0006", "lse0007"};
constexpr Ids kJobIds{"lsj0005", "lsj0006", "lsj0007"};
constexpr Ids kDatabaseIds{"lsd0005", "lsd0006", "lsd0007"};

// The W line of a list past the access layer's row cap, whose first rows are written.
void say_rows_cut(const char* id, const std::string& sql) {
  WRITE_LOG_AT("w", id, "More than %d rows from : %s; the first %d are written", DB_MAX_ROWS,
               sql.c_str(), DB_MAX_ROWS);
}

// What a statement that must give rows gave.
enum class Got { rows, none, failed };

// Runs a statement that must give rows, with its message when it gives none or fails. With
// capped_rows, a list longer than the access layer's row cap, whose read fails with the cap's
// rows kept, gives those rows and a W line rather than none: a monitor full of errors is no
// "no errors".
Got rows_got(const std::string& sql, const Ids& ids, bool capped_rows = false) {
  int rc = 0;
  Query q = run_query(sql, &rc);
  if (q == Query::not_run) {
    WRITE_LOG_AT("e", ids.failed, "DoSQL failed for : %s", sql.c_str());
    return Got::failed;
  }
  if (capped_rows && cut_at_row_cap(q)) {
    say_rows_cut(ids.failed, sql);
    return Got::rows;
  }
  if (q == Query::not_read) {
    if (verbose_switch) {
      WRITE_LOG_AT("e", ids.failed, "Process_row_results failed for : %s", sql.c_str());
    }
    return Got::failed;
  }
  if (row_count(current_set()) == 0) {
    WRITE_LOG_AT("e", ids.empty, "No rows in result set from : %s", sql.c_str());
    return Got::none;
  }
  return Got::rows;
}

bool rows_of(const std::string& sql, const Ids& ids, bool capped_rows = false) {
  return rows_got(sql, ids, capped_rows) == Got::rows;
}

// "%s/%s/%s %s:%s" from five columns from first on, as the server sent them.
std::string log_time(const db_data* set, int r, int first) {
  return cell(set, r, first) + "/" + cell(set, r, first + 1) + "/" + cell(set, r, first + 2) +
         " " + cell(set, r, first + 3) + ":" + cell(set, r, first + 4);
}

std::string blank_if_empty(const std::string& text) { return text.empty() ? " " : text; }

int number(const db_data* set, int r, int c) {
  return static_cast<int>(text_integer(cell(set, r, c)));
}

// The job whose history names the agent, or "nodata".
std::string job_of_agent(const std::string& agent) {
  if (!rows_of(fill_statement(kJobOfAgent, {sql_literal(agent)}), kJobIds)) return "nodata";
  return cut_characters(row_text(cell(current_set(), 0, 0)), JOB_NAME_MAX);
}

struct Database {
  int role;  // 0 primary, 1 secondary
  std::string name;
  int id;
  int threshold;
  std::string last_file;
  std::string last_time;
};

// The latest successful session's message and whether the last two lie further apart than
// the database's own threshold: 1 or 0 as read, -1 (no data) while the history could not be
// read, never "within the threshold" for sessions the login may not see. The message and its
// source are "none" for a history without sessions, "nodata" for one not read.
void write_database(const Database& db) {
  RequestState& s = state();
  std::string message = "none";
  std::string source = "none";
  int exceeded = 0;
  Got got = rows_got(fill_statement(kLatestSessions, {sql_literal(db.name)}), kJobIds);
  if (got == Got::failed) {
    exceeded = -1;
    message = source = "nodata";
  }
  if (got == Got::rows) {
    db_data* history = current_set();
    bool known = true;
    std::string first_message = cut_characters(row_text(cell(history, 0, 5)), MESSAGE_MAX);
    if (row_count(history) == 2) {
      std::string older = log_time(history, 1, 0);
      std::string newer = log_time(history, 0, 0);
      std::string sql = fill_statement(kMinutesBetween, {sql_literal(older), sql_literal(newer)});
      if (debug_on(3)) WRITE_LOG_AT("t", "mss9557", "Date Diff : %s", sql.c_str());
      if (rows_of(sql, kJobIds)) {
        int minutes = number(current_set(), 0, 0);
        if (debug_on(3)) WRITE_LOG_AT("t", "mss9557", "Date differnce : %d", minutes);
        exceeded = minutes > db.threshold ? 1 : 0;
      } else {
        known = false;
        exceeded = -1;
      }
    }
    if (known) {
      message = first_message;
      source = db.role == 0 ? "LSBackup" : "LSRestore";
    } else {
      message = source = "nodata";
    }
  }
  // Every text of the row passes the row rule: a name from the server cannot make rows.
  fprintf(s.out, "->%d\t\"%s\"\t%d\t%d\t%d\t\"%s\"\t\"%s\"\t\"%s\"\t\"%s\"\n", db.role,
          row_text(db.name).c_str(), db.id, db.threshold, exceeded,
          db.last_file.empty() ? "none" : row_text(db.last_file).c_str(),
          row_text(db.last_time).c_str(), message.c_str(), source.c_str());
}

// One list of databases; false (after its message) when it cannot be read. A list past the
// access layer's row cap gives the rows it holds and a W line.
bool write_databases(const char* sql, int role) {
  int rc = 0;
  Query q = run_query(sql, &rc);
  if (cut_at_row_cap(q)) {
    say_rows_cut("lsd0006", sql);
    q = Query::done;
  }
  if (q == Query::not_run) {
    WRITE_LOG_AT("e", "lsd0006", "DoSQL failed for : %s", sql);
    return false;
  }
  if (q == Query::not_read || row_count(current_set()) == 0) {
    if (verbose_switch) {
      if (q == Query::not_read) {
        WRITE_LOG_AT("e", "lsd0006", "Process_row_results failed for : %s", sql);
      } else {
        WRITE_LOG_AT("e", "lsd0007", "No rows in result set from : %s", sql);
      }
    }
    return q != Query::not_read;
  }
  // The list is read whole first: the statements per database replace the current results.
  db_data* list = current_set();
  std::vector<Database> databases;
  for (int r = 0; r < row_count(list); ++r) {
    databases.push_back({role, cell(list, r, 2), number(list, r, 10), number(list, r, 3),
                         cell(list, r, 4), log_time(list, r, 5)});
  }
  for (const Database& db : databases) {
    free_results();
    write_database(db);
  }
  return true;
}

// The request's rows between its connect and its release; the connect result, or a failure
// when a list could not be read: a monitor table refused to the login, or a broken link, is
// never "no errors", "no sessions" or "no log-shipped databases".
int with_connection(const Ids& ids, bool (*write_rows)()) {
  int rc = connect_request(ids.connect);
  if (rc == 0 && !write_rows()) rc = STATEMENTS_FAILED;
  handler_release();
  return rc;
}

bool write_errors() {
  Got got = rows_got(kErrors, kErrorIds, true);
  if (got != Got::rows) return got == Got::none;
  db_data* set = current_set();
  for (int r = 0; r < row_count(set); ++r) {
    fprintf(state().out, "->%d\t\"%s\"\t%d\t%d\t\"%s\"\t\"%s\"\t\"%s\"\n", number(set, r, 0),
            row_text(blank_if_empty(cell(set, r, 2))).c_str(), number(set, r, 11),
            number(set, r, 3), row_text(log_time(set, r, 4)).c_str(),
            row_text(cell(set, r, 9)).c_str(), row_text(cell(set, r, 10)).c_str());
  }
  return true;
}

bool write_sessions() {
  Got got = rows_got(kSessions, kJobIds);
  if (got != Got::rows) return got == Got::none;
  // The job look-ups replace the current results: the sessions are read out first.
  db_data* set = current_set();
  struct Session {
    int agent_type, id, session, status;
    std::string name, message, time, agent;
  };
  std::vector<Session> sessions;
  for (int r = 0; r < row_count(set); ++r) {
    std::string name = cell(set, r, 2);
    sessions.push_back({number(set, r, 0), name.empty() ? -1 : number(set, r, 10),
                        number(set, r, 1), number(set, r, 3), row_text(blank_if_empty(name)),
                        row_text(cell(set, r, 9)), row_text(log_time(set, r, 4)),
                        cell(set, r, 11)});
  }
  for (const Session& x : sessions) {
    free_results();
    std::string job = job_of_agent(x.agent);
    fprintf(state().out, "->%d\t%d\t\"%s\"\t%d\t%d\t\"%s\"\t\"%s\"\t\"%s\"\n", x.agent_type,
            x.id, x.name.c_str(), x.session, x.status, x.message.c_str(), x.time.c_str(),
            job.c_str());
  }
  return true;
}

bool write_both_lists() {
  return write_databases(kPrimaries, 0) && write_databases(kSecondaries, 1);
}

}  // namespace

int qsql_logship_errors(int) { return with_connection(kErrorIds, write_errors); }

int qsql_logship_jobs(int) { return with_connection(kJobIds, write_sessions); }

int qsql_logship_databases(int) { return with_connection(kDatabaseIds, write_both_lists); }

}  // namespace sqlreq
