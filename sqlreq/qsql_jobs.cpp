// Code 14: one row per SQL Agent job with its state, its last and next run as row stamps and
// the counters of running and failed jobs, carried on from the previous sample through the
// request words: the sample's stamp is the server's clock in UTC, and a job's last run (the
// server's local time) is compared with it as an instant. Code 31: one row per linked or
// remote server.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "jmbstr.h"
#include "jmbutil.h"
#include "qsql_dbdev.h"
#include "qsql_query.h"
#include "server_clock.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

constexpr const char kJobs[] = "exec msdb..sp_help_job";
// The server's clock, read right before the job list: its local time and UTC, in style 120
// ("yyyy-mm-dd hh:mi:ss") whatever the session's language and date format.
constexpr const char kClock[] =
    "select convert(char(19), getdate(), 120) as server_time, convert(char(19), getutcdate(), "
    "120) as utc_time";
// The per-job statements name the job by the id sp_help_job gives. A name compared as a
// literal without the N prefix is first taken into msdb's code page, which loses the letters it
// lacks (a Cyrillic or Japanese name on a server of a Latin collation) and then finds no job.
constexpr const char kCategory[] =
    "select cat.category_id, cat.name from msdb..syscategories cat,"
    " msdb..sysjobs job where cat.category_id = job.category_id"
    " and job.job_id = '%s'";
constexpr const char kMessageId[] =
    "select top 1 h.sql_message_id from msdb.dbo.sysjobhistory h "
    "where h.job_id = '%s' and h.step_id != 0 order by h.instance_id asc";
constexpr const char kLastRun[] =
    "select top 1 h.run_duration,h.run_status from msdb.dbo.sysjobhistory h "
    "where h.job_id = '%s' and h.step_id = 0 order by h.instance_id desc";
// One row more than the request writes (DB_MAX_ROWS): the row past the bound is the cut it says.
constexpr const char kServers[] =
    "SELECT TOP 10001 ss.srvid,ss.srvstatus,ss.srvname,ss.srvnetname FROM master..sysservers ss;";
static_assert(DB_MAX_ROWS + 1 == 10001, "the server list reads one row past the bound");

constexpr const char kNoLastRun[] = "0000000000000003";
constexpr const char kNoNextRun[] = "0000000000000002";
// sp_help_job's columns, counted from 0.
enum JobColumn {
  job_id = 0,
  job_name = 2,
  enabled = 3,
  last_run_date = 19,
  last_run_time = 20,
  last_run_outcome = 21,
  next_run_date = 22,
  next_run_time = 23,
  execution_status = 25,
};
// Execution states of a job that is not running: idle and suspended.
constexpr unsigned STATUS_IDLE = 4;
constexpr unsigned STATUS_SUSPENDED = 5;
// Last-run status when the history holds none.
constexpr int STATUS_UNKNOWN = 5;

unsigned text_unsigned(const std::string& text) {
  return static_cast<unsigned>(text_integer(text));
}

// A counter word: negative or missing counts as 0.
unsigned counter_word(int argc, char** argv, int index) {
  if (index >= argc) return 0;
  long long value = text_integer(argv[index]);
  return value < 0 ? 0 : static_cast<unsigned>(value);
}

// The server's clock at the request: the instant (by its UTC) and the clock its local times
// are read on.
struct ServerNow {
  time_t instant = 0;
  win::ServerClock clock = win::ServerClock::Host();
};

// The 16-character stamp of digits.
std::string stamp_of(const struct tm& t) {
  return job_stamp(static_cast<uint32_t>((t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 +
                                         t.tm_mday),
                   static_cast<uint32_t>(t.tm_hour * 10000 + t.tm_min * 100 + t.tm_sec));
}

// The digits of a 16-character stamp ("CYYMMDDHHMMSSmmm", C the century from 1900); false
// for any other text.
bool digits_of_stamp(const std::string& stamp, struct tm* t) {
  if (stamp.size() != 16 ||
      !std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  auto number = [&stamp](size_t at, size_t n) { return std::stoi(stamp.substr(at, n)); };
  *t = {};
  t->tm_year = (number(0, 1) + 19) * 100 + number(1, 2) - 1900;
  t->tm_mon = number(3, 2) - 1;
  t->tm_mday = number(5, 2);
  t->tm_hour = number(7, 2);
  t->tm_min = number(9, 2);
  t->tm_sec = number(11, 2);
  return t->tm_mon >= 0 && t->tm_mon < 12 && t->tm_mday >= 1 && t->tm_mday <= 31 &&
         t->tm_hour < 24 && t->tm_min < 60 && t->tm_sec <= 60;
}

// Reads the server's clock; false (after its W line) when it could not be read. Its offset
// from UTC is the difference of its two times to the minute: a server of a zone that shares
// the host's offset then is read by the host's zone rules (daylight saving followed), any
// other by that offset.
bool read_server_clock(ServerNow* now) {
  int rc = 0;
  Query q = run_query(kClock, &rc);
  struct tm local {}, utc {};
  if (q != Query::done || row_count(current_set()) == 0 ||
      !win::stamp_digits(cell(current_set(), 0, 0), &local) ||
      !win::stamp_digits(cell(current_set(), 0, 1), &utc)) {
    WRITE_LOG_AT("wl", "mss0550", "doSQL '%.50s' failed", kClock);
    WRITE_LOG_AT("wl", "mss0550", "doSQL rc = %d", rc);
    return false;
  }
  now->instant = timegm(&utc);
  const time_t difference = timegm(&local) - now->instant;
  const long offset =
      static_cast<long>((difference >= 0 ? difference + 30 : difference - 30) / 60 * 60);
  now->clock = win::ServerClock::OfServerAt(offset, now->instant);
  return true;
}

// What a step that reads one job's detail found.
enum class Step { found, missing, end_pass };

// Runs one per-job statement: end_pass when it did not run or its rows could not be read; found
// when it gave a row; missing when it gave none (with read_failure_ends, said by a W line).
Step job_query(const std::string& sql, bool read_failure_ends, const char* what) {
  int rc = 0;
  Query q = run_query(sql, &rc);
  if (q == Query::not_run) {
    WRITE_LOG_AT("wl", "mss0550", "doSQL '%.50s' failed", sql.c_str());
    WRITE_LOG_AT("wl", "mss0550", "doSQL rc = %d", rc);
    return Step::end_pass;
  }
  const char* level = read_failure_ends ? "wl" : "t";
  if (q == Query::not_read) {
    // Rows not read (a link cut inside the answer) are never "no row": the job's history would
    // read as none, a duration of 0 and the status unknown.
    WRITE_LOG_AT("wl", "mss0515", "Process_row_results failed, %s", what);
    return Step::end_pass;
  }
  if (row_count(current_set()) == 0) {
    if (read_failure_ends || debug_on(3)) {
      WRITE_LOG_AT(level, "mss0520", "No rows in result set, %s", what);
    }
    return Step::missing;
  }
  return Step::found;
}

std::string last_cell(int c) {
  db_data* set = current_set();
  return cell(set, row_count(set) - 1, c);
}

struct Counters {
  unsigned running = 0;
  unsigned failed = 0;
  unsigned failure_total = 0;
  unsigned running_peak = 0;
  unsigned failure_peak = 0;
};

struct Job {
  std::string id, name;
  unsigned enabled = 0, status = 0, outcome = 0;
  unsigned long last_date = 0, last_time = 0, next_date = 0, next_time = 0;
  int category_id = 0;
  std::string category;
  int message_id = 0;
  int run_status = STATUS_UNKNOWN;
  long long duration = 0;  // seconds; -1 no data
};

// The category, message id, status and duration of a job; false when a statement ends the pass.
// Every job has a category (a deleted category's jobs go to another): a job without a category
// row is one that msdb no longer holds, deleted after the list was read. Its detail is no data,
// and its history, which went with it, is not asked for.
bool read_job_detail(Job* job) {
  std::string id = sql_literal(job->id);
  Step step = job_query(fill_statement(kCategory, {id}), true, "fetching category information");
  if (step == Step::end_pass) return false;
  if (step == Step::missing) {
    job->category_id = -1;
    job->category.assign(1, ' ');
    job->message_id = -1;
    job->run_status = -1;
    job->duration = -1;
    return true;
  }
  job->category_id = static_cast<int>(text_integer(last_cell(0)));
  job->category = last_cell(1);
  step = job_query(fill_statement(kMessageId, {id}), false, "fetching job completion message id");
  if (step == Step::end_pass) return false;
  job->message_id = step == Step::found ? static_cast<int>(text_integer(last_cell(0))) : 0;
  std::string last_run = fill_statement(kLastRun, {id});
  WRITE_LOG_AT("wl", "mss1111", "query  %s", last_run.c_str());
  step = job_query(last_run, false, "fetching job status and duration");
  if (step == Step::end_pass) return false;
  if (step == Step::found) {
    job->run_status = static_cast<int>(text_integer(last_cell(1)));
    unsigned hhmmss = text_unsigned(last_cell(0));
    WRITE_LOG_AT("wl", "mss1111", "job duration  %u", hhmmss);
    job->duration = hhmmss != 0 ? static_cast<unsigned>(hhmmss_to_seconds(hhmmss)) : 0;
  }
  return true;
}

void trace_job(const Job& j) {
  WRITE_LOG_AT("t", "mss0620", "Job id = '%s'", j.id.c_str());
  WRITE_LOG_AT("t", "mss0620", "Job name = '%s'", j.name.c_str());
  WRITE_LOG_AT("t", "mss0620", "Job enabled = %d", static_cast<int>(j.enabled));
  WRITE_LOG_AT("t", "mss0620", "Job category id = %d", j.category_id);
  WRITE_LOG_AT("t", "mss0620", "Job category name = %s", j.category.c_str());
  WRITE_LOG_AT("t", "mss0620", "Job status = %d", j.run_status);
  WRITE_LOG_AT("t", "mss0620", "Job duration = %lld", j.duration);
  WRITE_LOG_AT("t", "mss0620", "Job completion code = %d", j.message_id);
  WRITE_LOG_AT("t", "mss0620", "Job last run date = %lu", j.last_date);
  WRITE_LOG_AT("t", "mss0620", "Job last run time = %lu", j.last_time);
  WRITE_LOG_AT("t", "mss0620", "Job last run outcome = %d", static_cast<int>(j.outcome));
  WRITE_LOG_AT("t", "mss0620", "Job next run date = %lu", j.next_date);
  WRITE_LOG_AT("t", "mss0620", "Job next run time = %lu", j.next_time);
  WRITE_LOG_AT("t", "mss0620", "Job current execution status = %d", static_cast<int>(j.status));
}

// The name as the row shows it: through double_quotes, in a buffer with room for its growth,
// then the row rule, so that a name cannot end its field or its row.
std::string shown_name(const std::string& name) {
  std::vector<char> buffer(name.size() * 2 + 2, '\0');
  memcpy(buffer.data(), name.c_str(), name.size());
  double_quotes(buffer.data());
  return row_text(buffer.data());
}

void write_job(FILE* out, const Job& j, const std::string& last, const std::string& next,
               const Counters& c, const std::string& now) {
  fprintf(out,
          "->\"%s\"  \"%s\"  %u  %u  \"%s\"  %u  \"%s\"  %u  %u  \"%s\" %d \"%s\" %d %lld %d %u %u "
          "%u\n",
          row_text(j.id).c_str(), shown_name(j.name).c_str(), j.enabled, j.status, last.c_str(),
          j.outcome, next.c_str(), c.running, c.failed, now.c_str(), j.category_id,
          row_text(j.category).c_str(),
          j.run_status, j.duration, j.message_id, c.failure_total, c.running_peak,
          c.failure_peak);
}

void write_no_jobs(FILE* out, const std::string& now) {
  fprintf(out,
          "->\"%s\"  \"%s\"  %d  %d  \"%s\"  %d  \"%s\"  %d  %d  \"%s\" %d \"%s\" %d %d %d %d %d "
          "%d\n",
          " ", " ", -1, -1, kNoLastRun, -1, kNoLastRun, -1, -1, now.c_str(), -1, " ", -1, -1, -1,
          -1, -1, -1);
}

// The previous sample: its stamp as the request's words give it, and its instant.
struct Previous {
  std::string stamp;
  time_t instant = 0;
};

// The instant of a job's run, a date YYYYMMDD and a time HHMMSS of the server's clock: of a
// time its clock shows twice, the later instant that is not after the request. A run began
// before the request: one that reads after it was written before the server's clock fell back
// an hour, in the offset it had then (the clock is known by its offset at the request where
// the host's zone is another).
time_t run_instant(unsigned long date, unsigned long time, const ServerNow& now) {
  struct tm digits {};
  digits.tm_year = static_cast<int>(date / 10000) - 1900;
  digits.tm_mon = static_cast<int>(date / 100 % 100) - 1;
  digits.tm_mday = static_cast<int>(date % 100);
  digits.tm_hour = static_cast<int>(time / 10000);
  digits.tm_min = static_cast<int>(time / 100 % 100);
  digits.tm_sec = static_cast<int>(time % 100);
  const time_t read = now.clock.Instant(digits, now.instant);
  return read > now.instant && read - 3600 <= now.instant ? read - 3600 : read;
}

// The jobs of the current result, each row written as soon as its detail is read; false when
// a statement ended the pass before the last job. *written counts the rows written. A failure
// counts when the job's last run began after the previous sample.
bool write_jobs(FILE* out, const Previous& previous, const ServerNow& server,
                const std::string& now, Counters* c, int* written) {
  // The per-job statements replace the current results: the job list is read out first.
  db_data* list = current_set();
  std::vector<Job> jobs;
  for (int r = 0; r < row_count(list); ++r) {
    Job j;
    j.id = cell(list, r, job_id);
    j.name = cell(list, r, job_name);
    j.enabled = text_unsigned(cell(list, r, enabled));
    j.status = text_unsigned(cell(list, r, execution_status));
    j.last_date = static_cast<unsigned long>(text_integer(cell(list, r, last_run_date)));
    j.last_time = static_cast<unsigned long>(text_integer(cell(list, r, last_run_time)));
    j.outcome = text_unsigned(cell(list, r, last_run_outcome));
    j.next_date = static_cast<unsigned long>(text_integer(cell(list, r, next_run_date)));
    j.next_time = static_cast<unsigned long>(text_integer(cell(list, r, next_run_time)));
    jobs.push_back(std::move(j));
  }
  for (Job& j : jobs) {
    free_results();
    if (!read_job_detail(&j)) return false;
    if (debug_on(3)) trace_job(j);
    if (j.status != STATUS_IDLE && j.status != STATUS_SUSPENDED) {
      ++c->running;
      c->running_peak = std::max(c->running_peak, c->running);
      if (debug_on(4)) WRITE_LOG_AT("t", "mss0620", "Job is currently running");
    }
    std::string last = j.last_date == 0 ? kNoLastRun
                                        : job_stamp(static_cast<uint32_t>(j.last_date),
                                                    static_cast<uint32_t>(j.last_time));
    std::string next = j.next_date == 0 ? kNoNextRun
                                        : job_stamp(static_cast<uint32_t>(j.next_date),
                                                    static_cast<uint32_t>(j.next_time));
    if (debug_on(4)) {
      WRITE_LOG_AT("t", "mss0620", "Job last run timestamp = '%s'", last.c_str());
      WRITE_LOG_AT("t", "mss0620", "Job next run timestamp = '%s'", next.c_str());
    }
    if (debug_on(3)) {
      WRITE_LOG_AT("t", "mss0620",
                   "Previous sample timestamp = '%s'; last run timestamp = '%s'; next run "
                   "timestamp = '%s'",
                   previous.stamp.c_str(), last.c_str(), next.c_str());
    }
    if (j.outcome == 0 && j.last_date != 0 &&
        run_instant(j.last_date, j.last_time, server) > previous.instant) {
      ++c->failed;
      ++c->failure_total;
      c->failure_peak = std::max(c->failure_peak, c->failed);
      if (debug_on(3)) WRITE_LOG_AT("t", "mss0620", "Job failed during this sample interval");
    } else if (j.outcome == 0 && debug_on(3)) {
      WRITE_LOG_AT("t", "mss0620",
                   "Job last execution failed, but failure was not in this sample interval");
    }
    write_job(out, j, last, next, *c, now);
    ++*written;
  }
  return true;
}

}  // namespace

std::string job_stamp(uint32_t date, uint32_t time) {
  char text[48];
  snprintf(text, sizeof text, "%1.1u%06u%06u000", date / 1000000 - 19, date % 1000000, time);
  return text;
}

int qsql_job_detail(int argc, char** argv) {
  RequestState& s = state();
  Previous previous;
  previous.stamp = argc > 0 ? argv[0] : kNoLastRun;
  // Without the server's clock the row carries the caller's stamp back.
  std::string now = previous.stamp;
  Counters c;
  c.failure_total = counter_word(argc, argv, 1);
  c.running_peak = counter_word(argc, argv, 2);
  c.failure_peak = counter_word(argc, argv, 3);
  int written = 0;
  int rc = connect_request("mss0525");
  ServerNow server;
  if (rc == 0 && !read_server_clock(&server)) rc = STATEMENTS_FAILED;
  if (rc == 0) {
    struct tm utc {};
    gmtime_r(&server.instant, &utc);
    now = stamp_of(utc);
    // The first sample counts no failure from before it; nor does one whose previous stamp
    // is no time.
    struct tm digits {};
    previous.instant = previous.stamp != kNoLastRun && digits_of_stamp(previous.stamp, &digits)
                           ? timegm(&digits)
                           : server.instant;
    int step_rc = 0;
    Query q = run_query(kJobs, &step_rc);
    // A procedure's answer cannot be read in slices: past the access layer's row cap the
    // jobs it holds are written, and a W line says that the others were left out.
    if (cut_at_row_cap(q)) {
      say_cut_at_row_cap("mss0554", "jobs", kJobs);
      q = Query::done;
    }
    // A list or a job's detail that cannot be read (refused, a broken link) is a failure:
    // never "no jobs", nor success with fewer jobs than there are. A job gone since the list
    // was read is still written, its detail no data.
    if (q == Query::not_run) {
      WRITE_LOG_AT("wl", "mss0550", "doSQL '%s' failed", kJobs);
      WRITE_LOG_AT("wl", "mss0550", "doSQL rc = %d", step_rc);
      rc = STATEMENTS_FAILED;
    } else if (q == Query::not_read) {
      if (verbose_switch) WRITE_LOG_AT("wl", "mss0515", "Process_row_results failed");
      // A server without jobs answers the list's result set without rows: an answer without
      // it (informational messages alone) is no list.
      if (answered_without_set(step_rc)) {
        WRITE_LOG_AT("e", "mss0516", "No result set from '%s': the job list was not read",
                     kJobs);
      }
      rc = STATEMENTS_FAILED;
    } else if (row_count(current_set()) == 0) {
      WRITE_LOG_AT("wl", "mss0520", "No rows in result set");
    } else if (!write_jobs(s.out, previous, server, now, &c, &written)) {
      rc = STATEMENTS_FAILED;
    }
  }
  if (written == 0) write_no_jobs(s.out, now);
  handler_release();
  return rc;
}

int qsql_remote_servers() {
  RequestState& s = state();
  int rc = connect_request("mss0525");
  if (rc != 0) {
    handler_release();
    return rc;
  }
  int step_rc = 0;
  Query q = run_query(kServers, &step_rc);
  if (cut_at_row_cap(q)) {
    say_cut_at_row_cap("mss0554", "rows", kServers);
    q = Query::done;
  }
  // The local server's own row (id 0) is always in the list: a list that could not be read
  // (refused, a broken link) or holds no row is a failure, never "no servers".
  if (q == Query::not_run) {
    WRITE_LOG_AT("e", "mss0550", "doSQL '%.50s' failed (%s)", kServers,
                 dbx_server_said(s.connection).c_str());
    rc = STATEMENTS_FAILED;
  } else if (q == Query::not_read) {
    WRITE_LOG_AT("e", "mss0555", "SQL '%.50s' failed (%s)", kServers,
                 dbx_server_said(s.connection).c_str());
    rc = STATEMENTS_FAILED;
  } else if (row_count(current_set()) == 0) {
    WRITE_LOG_AT("e", "mss0520", "No rows in result set from '%.50s': not even the local server",
                 kServers);
    rc = STATEMENTS_FAILED;
  } else {
    db_data* set = current_set();
    for (int r = 0; r < row_count(set); ++r) {
      std::string name = unquoted_name(cell(set, r, 2));
      std::string net_name = unquoted_name(cell(set, r, 3));
      fprintf(s.out, "->%d\t%d\t%s\t%s\t%d\n", static_cast<int>(text_integer(cell(set, r, 0))),
              static_cast<int>(text_integer(cell(set, r, 1))),
              name.empty() ? "nodata" : name.c_str(),
              net_name.empty() ? "nodata" : net_name.c_str(),
              1);
    }
  }
  handler_release();
  return rc;
}

}  // namespace sqlreq
