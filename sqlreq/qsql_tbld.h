// Table detail: the schedule and its next-run routines, the worker thread that collects one row
// per index into a working file and moves it onto the previous-pass file, and the requests that
// answer from that file (13, 99) or collect on their own (98).
#pragma once

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sqlreq.h"

namespace sqlreq {

// ---- Schedule ------------------------------------------------------------------------------

struct ScheduleSettings {
  int daily = 0;
  int weekly = 0;
  int monthly = 0;
  int hour = 0;
  int minute = 0;
};
enum class ScheduleKind { none, daily, weekly, monthly };
struct Schedule {
  ScheduleKind kind = ScheduleKind::none;
  int value = 1;
  int hour = 0;
  int minute = 0;
};

// COLL_TBLD_DAILY_FREQUENCY and the others, each as atoi reads it.
ScheduleSettings read_schedule_settings();
// The routine and its N; limits compared unsigned, so a negative value counts as above them.
Schedule choose_schedule(const ScheduleSettings& settings);
// Seconds from now to the schedule's next run.
long next_run(const Schedule& schedule);

bool is_leap_year(int year);
// Seconds from now to hour:minute on the date days after now's date.
long add_days(int days, time_t now, int hour, int minute);
long next_daily_run(int n, int hour, int minute);
long next_weekly_run(int n, int hour, int minute);
long next_monthly_run(int n, int hour, int minute);
// Sleeps of one step (60 seconds) before a run W seconds ahead: whole minutes of W, plus one.
int wait_steps(long w);

// The fragmentation of one index (database, object and index id) and the size of one table
// (database and object id), shared by the worker and request 98.
extern const char kTbldFragmentation[];
extern const char kTbldSize[];

// The databases of a pass, taken one at a time: the query for the next one excludes those
// taken (by list with COLL_INCLUDE_DBNAMES, else by the range of the first and last id).
class DatabaseChoice {
 public:
  DatabaseChoice();
  std::string Query() const;
  // Adds the id; false, and nothing added, when it was taken before.
  bool Take(int id);
  // The statement that counts the usable databases not taken yet.
  std::string Remaining() const;

 private:
  std::string filter_;  // the usable databases: the status test and the include list
  std::string base_;
  bool include_ = false;
  std::vector<int> taken_;
  std::string exclusion_ = " and dbid not in (";
};

// The fragmentation and statistics age of one index (the 'LIMITED' scan), and the size of one
// table in megabytes (the 'DETAILED' scan), on the caller's connection; the lines are said
// under the caller's ids: a statement that fails or is not read to its end always, with the
// server's message; no fragmentation row at debug level 4.
struct FragmentationIds {
  const char* run;
  const char* read;
  const char* empty;
};
enum class IndexFigures {
  read,
  // The server gave no row: the index has no statistics, and no row of its own.
  none,
  // Refused, timed out or cut short on a sound link: its figures are no data.
  not_read,
  // The link to the server broke: nothing after it can be read.
  link_broken,
};
IndexFigures index_fragmentation(dbx* d, bool timed, int database, long long object,
                                 long long index, const FragmentationIds& ids,
                                 double* fragmentation, long long* age);
// None when the size could not be read; a table without pages is 0.
std::optional<double> table_size(dbx* d, bool timed, int database, long long object,
                                 const FragmentationIds& ids);
// True once the link of the calling thread's connection is known to be broken.
bool tbld_link_broken();

// ---- Files ---------------------------------------------------------------------------------

constexpr int TBLD_HISTOGRAM = 100;
// Rows at most that requests 13 and 99 return, and that request 98 collects.
constexpr int TBLD_READ_MAX = 10000;
constexpr int TBLD_SYNC_MAX = 2000;
// Longest line the previous-pass reader takes; a longer one is passed over whole.
constexpr int TBLD_LINE_MAX = 1534;

// COLL_HOME/tmp/COLL_VERSION/COLL_SERVERID/<server id><suffix>, the settings' home standing
// for an unset COLL_HOME; "" when a part would leave its directory.
std::string tbld_file(const char* suffix);
// True when the file's directory is this account's own: a directory, not a link, owned by the
// account and not writable by every account. Logs why not.
bool tbld_directory_ok(const std::string& file);
// Creates the file anew for writing, without following a link in its place; null on failure.
FILE* tbld_create_file(const std::string& path);

// The counts line: the row total, then the counters of 99 percent down to 0.
std::string counts_line(int total, const int histogram[TBLD_HISTOGRAM]);
// Histogram slot of a fragmentation in percent: its whole part, kept within 0 to 99.
int percent_slot(double fragmentation);

// Which rows of a previous-pass file of total rows to copy. counts[i] holds the rows of
// (99 - i) percent.
struct Slab {
  bool all = true;  // total up to TBLD_READ_MAX: every row
  int above = 0;    // P: rows of the bands above the slab
  double low = 0;   // L
  double high = 0;  // H
  int quota = 0;    // Q: rows allowed from the slab
};
Slab choose_slab(int total, const int counts[TBLD_HISTOGRAM]);

// The ten-field no-data row of 13 and 99 with the time of writing.
std::string tbld_no_data_row();
// CR, LF and TAB of a name made blanks: the rows are read back line by line and field by field.
std::string tbld_name(const std::string& name);

// ---- The server of a pass ------------------------------------------------------------------

// The name the server on the connection gives itself ("" when it gives none); none when the
// statement did not run or was not read to its end.
std::optional<std::string> tbld_server_name(dbx* d, bool timed);
// The worker's file line that names the server of its pass, after the counts line; readers of
// the release before pass over it as they pass over every line that begins with "#".
std::string tbld_server_line(const std::string& name);
// The server a line names; none when it is no server line.
std::optional<std::string> tbld_server_of_line(const std::string& line);
// Two server names that name one server.
bool tbld_same_server(const std::string& a, const std::string& b);

// ---- Worker and requests -------------------------------------------------------------------

// Frame step 7: reads the schedule and starts the worker when one is set and none runs.
// 0, or -1 when the mutex or the thread could not be made.
int start_table_detail_worker();
// True once the worker was started in this process.
bool table_detail_worker_started();
// The mutex that guards the previous-pass file; none until a worker was started.
std::timed_mutex* table_detail_mutex();

// A connection the caller keeps (the record it points into goes with it).
int tbld_connect(const char* server, const char* logon, const char* password, dbx** connection);
void tbld_release(dbx** connection);

// The worker's routine; run directly by request 13 when no worker runs.
int qsql_jsvtbldata_threaded(void* unused);
// Request 13: the previous-pass file while a worker runs, else one synchronous pass.
int qsql_table_detail(int argc, char** argv);
int qsql_tbld_read_prev();
int qsql_tbld_sync(int argc, char** argv);

namespace detail {
// Seams for tests: the worker's clock (local time is taken from it) and its sleep of one
// step; none puts back the real ones. Set them before a worker starts.
void set_tbld_clock(time_t (*clock)());
void set_tbld_sleep(void (*sleep_step)());
time_t tbld_now();
// The mutex wait of requests 13 and 99 in milliseconds.
long tbld_mutex_wait_ms();
}  // namespace detail

}  // namespace sqlreq
