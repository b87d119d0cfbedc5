// Code 6: one row per database of the server with its identity, state, sizes and free space,
// growth room, growth since the previous request, transaction counters, oldest open
// transaction, last backup, replication figures, file names, user tables and options. Fields 1
// and 2 carry the running minima of data and log percent free over the rows so far.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "jmbntreg.h"
#include "jmbutil.h"
#include "qsql_counter_values.h"
#include "qsql_dbdev.h"
#include "qsql_dbrow.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

using dbrow::Field;
using dbrow::Variant;

// Process-wide for the life of the library: the data size each database had at the previous
// request, and the full-row format chosen at the first request.
std::map<int32_t, int64_t> g_growth_memory;
std::string g_full_format;

constexpr size_t kFileListMax = 840;
constexpr size_t kTransactionNameMax = 255;

// A running minimum of percent free, compared as unsigned numbers, over the databases that have
// the figure: one without it (-1) takes no part, where as an unsigned number it would stand as
// 4294967295. Written as the minimum; as -1 (no data) once one was asked and none had the
// figure; as 10000 before any was asked.
struct Minimum {
  uint32_t value = 10000;
  bool taken = false, asked = false;
  void Take(int64_t v) {
    asked = true;
    if (v < 0) return;
    value = taken ? std::min(value, static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
    taken = true;
  }
  // No data from here on, until a database has the figure again.
  void Clear() {
    asked = true;
    taken = false;
  }
  int64_t shown() const { return taken ? int64_t{value} : asked ? -1 : 10000; }
  // As a row without the figure of its own carries it: the minimum over the databases read so
  // far, -1 while none had it.
  int64_t carried() const { return taken ? int64_t{value} : -1; }
};

struct Replication {
  double rate = 0;
  int64_t replicated = 0;
  int32_t latency_ms = 0;
};

// A row made and not yet written: whether it is the last of the pass is known only once the
// databases after it turned out to be gone or there were none.
struct PendingRow {
  bool made = false;
  dbrow::Variant variant = dbrow::Variant::no_data;
  dbrow::Values values;
};

// What a request carries from database to database.
struct Pass {
  Minimum min_data, min_log;
  int rows_written = 0;
  int last_rd = 0;
  bool replication_read = false;
  std::map<std::string, Replication> replication;
  // A statement refused (or failing) in one database is said once a pass, not per database.
  bool opentran_said = false, replication_said = false;
  PendingRow pending;
};

// One database as the list gives it.
struct ListEntry {
  std::string name, owner;
  int32_t id = 0;
  int64_t status = 0;
};

// What one database's row is made of.
struct Database {
  ListEntry entry;
  int64_t counters[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  bool counters_missing = false;
  std::string error_status = "No", dbo_only = "No", single_user = "No", read_only = "No",
              select_into = "No", trunc_log = "No", torn_page = "No";
  int unavailable = 0, not_suspect = 1;
  std::string state_desc = "nodata";
  int published = 0;  // -1: not known (its state was not read)
  int access = 0;
  SpaceFigures space;
  int data_files = -1;
  bool space_done = false;
  std::string oldest_name = "nodata";
  int32_t oldest_spid = 0, oldest_min = 0, oldest_sec = 0;
  std::string backup = "nodata";
  std::string log_names, data_names;
  int64_t repl_rate = 0, replicated = 0, repl_latency = 0;
  int32_t user_tables = -1;
  int use_failed = 0;
  int32_t page_verify = -1, recovery = -1;
};

const char* yes_no(bool set) { return set ? "Yes" : "No"; }

// What a step says when its statement fails or gives no row: a level, an id and a text whose
// one conversion takes the statement (none: nothing). Gate 3 speaks only with debug level 3,
// gate 'v' only with the verbose switch.
struct Say {
  const char* level = nullptr;
  const char* id = nullptr;
  const char* text = nullptr;
  int gate = 0;
};
struct Messages {
  Say exec, fetch, empty;
  bool exec_rc = false;  // an exec failure also says "doSQL rc = %d"
};
const Say kDoSql{"wl", "mss0550", "doSQL '%s' failed"};
const Say kProcessRows{"wl", "mss0555", "Process rows failed for %s", 3};
const Say kNoOutput{"wl", "mss1030", "No output data from %s", 3};
const Say kSql50{"wl", "mss0555", "SQL '%.50s' failed"};
const Say kNoRows{"e", "mss0520", "No rows in result set"};

enum class Outcome { rows, no_rows, failed };

void say(const Say& s, const std::string& sql) {
  if (s.text == nullptr || (s.gate == 3 && !debug_on(3)) || (s.gate == 'v' && !verbose_switch))
    return;
  WRITE_LOG_AT(s.level, s.id, s.text, sql.c_str());
}

// One statement of a database's steps, its rows copied into rows.
Outcome step(const std::string& sql, Rows* rows, const Messages& m) {
  QueryResult q = run_query(state().connection, sql, rows);
  if (q.ran == Ran::exec_failed) {
    say(m.exec, sql);
    if (m.exec_rc) WRITE_LOG_AT(m.exec.level, m.exec.id, "doSQL rc = %d", q.rc);
    return Outcome::failed;
  }
  // An answer of informational messages alone, without a result set and without an error
  // (DBCC OPENTRAN where no transaction is open), is an answer without rows; an error of the
  // statement fails its read with another result.
  if (q.ran == Ran::fetch_failed && q.rc != 1) {
    say(m.fetch, sql);
    return Outcome::failed;
  }
  if (rows->rows.empty()) {
    say(m.empty, sql);
    return Outcome::no_rows;
  }
  return Outcome::rows;
}

const std::string& full_format() {
  if (!g_full_format.empty()) return g_full_format;
  g_full_format = dbrow::fixed_full_format();
  char* setting = get_env("COLL_JSVDBDFMT", 0, nullptr);
  if (setting != nullptr && row_format_ok(setting, g_full_format.c_str())) g_full_format = setting;
  MEM_FREE(setting);
  return g_full_format;
}

void no_data_row() {
  dbrow::Values none;
  fputs(dbrow::row(Variant::no_data, none, "").c_str(), state().out);
}

// The database list's statement; a where clause follows it.
const char* const kListSql =
    "select name, dbid, chsuid=substring(suser_sname(sid),1,72), status from master..sysdatabases";

// Runs a statement of the list's columns and takes its rows into list: name, id, owner and
// status by position. A result without a name column fails.
Outcome read_entries(const std::string& sql, const Messages& m, std::vector<ListEntry>* list) {
  Rows rows;
  Outcome outcome = step(sql, &rows, m);
  if (outcome != Outcome::rows) return outcome;
  if (rows.Col("name") < 0) return Outcome::failed;
  list->clear();
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    ListEntry e;
    e.name = rows.At(r, 0);
    e.id = atoi(rows.At(r, 1).c_str());
    e.owner = rows.At(r, 2);
    if (e.owner.empty()) e.owner = "n/a";
    e.status = atoll(rows.At(r, 3).c_str());
    list->push_back(e);
  }
  return Outcome::rows;
}

void read_counters(Database* db) {
  char* text = ntreg_database_counters_text(db->entry.name.c_str());
  std::istringstream in(text != nullptr ? text : "");
  MEM_FREE(text);
  int got = 0;
  long long v = 0;
  // The counters are 64-bit raw counts: sizes of 4 TB and more, and transaction counts that
  // pass 2^32 on a busy server, stay whole.
  // A counter the server does not have stays without data (-1), never a figure.
  while (got < 8 && in >> v) db->counters[got++] = counter_or_no_data(v);
  if (got == 0) db->counters_missing = true;
  if (debug_on(3)) {
    const int64_t* c = db->counters;
    WRITE_LOG_AT("t", "mss0557",
                 "Perfmon values - Data File Size '%lld'; Log File Size '%lld'; Log File %% Used "
                 "'%lld'; Active Transactions '%lld'; Transactions Per Second '%lld'; Write "
                 "Transactions Per Second '%lld' LogGrowth = '%lld'; LogByteFlushedPerSec = '%lld'",
                 static_cast<long long>(c[0]), static_cast<long long>(c[1]),
                 static_cast<long long>(c[2]), static_cast<long long>(c[3]),
                 static_cast<long long>(c[4]), static_cast<long long>(c[5]),
                 static_cast<long long>(c[6]), static_cast<long long>(c[7]));
  }
}

// The flags the status bits give; the error, read-only and availability ones only when asked.
void status_flags(Database* db, bool all) {
  int64_t s = db->entry.status;
  db->select_into = yes_no(s & 4);
  db->trunc_log = yes_no(s & 8);
  db->torn_page = yes_no(s & 16);
  db->dbo_only = yes_no(s & 2048);
  db->single_user = yes_no(s & 4096);
  if (!all) return;
  db->read_only = yes_no(s & 1024);
  bool error = (s & 0x83E0) != 0;
  db->error_status = yes_no(error);
  db->unavailable = error ? 1 : 0;
  db->not_suspect = (s & 256) ? 0 : 1;
}

void read_state(Database* db) {
  std::string sql = "select is_read_only, state, state_desc, is_published, is_in_standby from "
                    "sys.databases" + std::string(no_lock()) + " where name = " +
                    sql_name_literal(db->entry.name);
  Rows rows;
  Outcome got = step(sql, &rows, {kDoSql, kProcessRows, kNoOutput});
  if (got == Outcome::failed) {
    // Not read (refused to the login): the state is no data, and the flags stay as the
    // status bits give them; a database whose state was not read is not one without access.
    WRITE_LOG_AT("wl", "mss0563",
                 "The state of database '%s' could not be read (%s): it is no data in its row",
                 db->entry.name.c_str(), dbx_server_said(state().connection).c_str());
    // Whether it is published is not known either: its replication figures are no data.
    db->published = -1;
  }
  if (got != Outcome::rows) return;
  db->state_desc = rows.At(0, 2);
  db->published = atoi(rows.At(0, 3).c_str());
  if (verbose_switch) {
    WRITE_LOG_AT("wl", "mss1030", "Published status of database '%s' is '%d'.",
                 db->entry.name.c_str(), db->published);
  }
  db->read_only = yes_no(atoi(rows.At(0, 0).c_str()) == 1);
  db->not_suspect = 1;
  // Per state: error status, unavailable, and whether the database is suspect.
  struct StateRule {
    int state;
    bool error;
    int unavailable;
    int not_suspect;
  } const rules[] = {{0, false, 0, 1}, {1, false, 1, 1}, {2, true, 1, 1}, {3, true, 1, 1},
                     {4, true, 1, 0},  {5, true, 1, 1},  {6, false, 1, 1}};
  int st = atoi(rows.At(0, 1).c_str());
  for (const StateRule& r : rules) {
    if (r.state != st) continue;
    db->error_status = yes_no(r.error);
    db->unavailable = r.unavailable;
    db->not_suspect = r.not_suspect;
  }
}

// False when the pass over the databases is to end.
bool read_access(Database* db) {
  std::string sql = "select access=has_dbaccess(" + sql_name_literal(db->entry.name) + ")";
  Rows rows;
  if (step(sql, &rows, {kDoSql, {"wl", "mss0555", "process_row_results '%s' failed"}, {}}) !=
      Outcome::rows) {
    return false;
  }
  db->access = atoi(rows.At(0, 0).c_str());
  WRITE_LOG_AT("wl", "mss0550", "Acces to database '%s' is %d", db->entry.name.c_str(),
               db->access);
  return true;
}

void read_space(Database* db, Pass* pass) {
  const char* name = db->entry.name.c_str();
  SpaceInput in;
  in.data_kb = db->counters[0];
  in.log_kb = db->counters[1];
  in.log_percent = static_cast<int32_t>(db->counters[2]);
  int files = 0;
  in.rd = data_files_growth(name, &files, &in.room_kb, &in.unalloc_kb);
  db->data_files = files;
  pass->last_rd = in.rd;
  in.rl = log_files_growth(name, &in.log_room_kb, static_cast<double>(in.log_kb), in.log_percent);
  auto kept = g_growth_memory.find(db->entry.id);
  in.previous_kb = kept != g_growth_memory.end() ? kept->second : in.data_kb;
  g_growth_memory[db->entry.id] = in.data_kb;
  db->space = space_figures(in);
  db->space_done = true;
  if (debug_on(3)) {
    const SpaceFigures& f = db->space;
    WRITE_LOG_AT("t", "dbs0001", "Data size '%lld'; data free '%lld'; data percent free '%lld'; "
                 "data max '%lld'; growth '%f'", static_cast<long long>(f.data_size),
                 static_cast<long long>(f.data_free),
                 static_cast<long long>(f.data_percent_free),
                 static_cast<long long>(f.data_max), f.growth);
    WRITE_LOG_AT("t", "dbs0002", "Log size '%lld'; log free '%lld'; log percent free '%lld'; "
                 "log max '%lld'", static_cast<long long>(f.log_size),
                 static_cast<long long>(f.log_free), static_cast<long long>(f.log_percent_free),
                 static_cast<long long>(f.log_max));
  }
}

// The oldest open transaction of a database whose DBCC OPENTRAN failed: every figure no data,
// said once a pass with what the server answered.
void not_read_open_transaction(Database* db, Pass* pass, const dbx* d) {
  db->oldest_min = db->oldest_sec = db->oldest_spid = -1;
  db->oldest_name = "nodata";
  if (pass->opentran_said) return;
  pass->opentran_said = true;
  WRITE_LOG_AT("wl", "mss0560",
               "DBCC OPENTRAN failed in database '%s' (%s): the oldest open transaction of each "
               "database where it fails is no data; it needs sysadmin or db_owner",
               db->entry.name.c_str(), dbx_server_said(d).c_str());
}

void read_open_transaction(Database* db, Pass* pass) {
  if (db->access != 1) {
    WRITE_LOG_AT("wl", "mss0550", " database :'%s' is not accesible", db->entry.name.c_str());
    return;
  }
  std::string sql = "dbcc opentran (" + sql_identifier(db->entry.name) + ") with tableresults";
  Rows rows;
  Say exec = kDoSql, fetch{"wl", "mss0555", "process_row_results '%s' failed", 3};
  exec.gate = 3;
  if (step(sql, &rows, {exec, fetch, {}}) == Outcome::failed) {
    // Not read (refused to a login of neither sysadmin nor db_owner): no data, never "no open
    // transaction".
    not_read_open_transaction(db, pass, state().connection);
    return;
  }
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    const std::string& label = rows.At(r, 0);
    const std::string& value = rows.At(r, 1);
    if (label == "OLDACT_STARTTIME") {
      std::string age_sql =
          "select DATEDIFF (minute, '" + sql_literal(value) + "', getdate())";
      Rows age;
      Say fetch{"wl", "mss0555", "Process rows failed for  '%s'", 3};
      if (step(age_sql, &age, {kDoSql, fetch, {}}) == Outcome::failed) {
        db->oldest_min = db->oldest_sec = -1;
        break;
      }
      if (!age.rows.empty()) {
        db->oldest_min = atoi(age.At(age.rows.size() - 1, 0).c_str());
        db->oldest_sec = db->oldest_min * 60;
      }
    } else if (label == "OLDACT_SPID") {
      db->oldest_spid = atoi(value.c_str());
    } else if (label == "OLDACT_NAME") {
      db->oldest_name = value.empty() ? "nodata" : value.substr(0, kTransactionNameMax);
    }
  }
}

void read_backup(Database* db) {
  const char* date = "substring(convert(nvarchar(22),backup_finish_date,102),";
  std::string sql = std::string("select ") + date + "1,4), " + date + "6,2), " + date +
                    "9,2) from msdb..backupset" + no_lock() + " where database_name = " +
                    sql_name_literal(db->entry.name) + " order by backup_set_id desc";
  Rows rows;
  if (step(sql, &rows, {kDoSql, kProcessRows, kNoOutput}) == Outcome::rows)
    db->backup = rows.At(0, 0) + rows.At(0, 1) + rows.At(0, 2);
}

// A name joins a list while it fits; one that does not is dropped whole.
void add_name(std::string* list, const std::string& name) {
  if (list->size() + name.size() + 1 < kFileListMax + 1) *list += name + ";";
}

void read_file_names(Database* db) {
  if (db->access != 1) {
    WRITE_LOG_AT("wl", "mss0550", "No access to database : '%s'", db->entry.name.c_str());
    return;
  }
  std::string sql =
      "select filename, 'usage' = (case status & 0x40 when 0x40 then 'log only' else 'data "
      "only' end) from " + sql_identifier(db->entry.name) + "..sysfiles";
  Rows rows;
  if (step(sql, &rows, {kDoSql, {"wl", "mss0555", "SQL '%s' failed"}, {}, true}) ==
      Outcome::failed) {
    return;
  }
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    add_name(rows.At(r, 1) == "log only" ? &db->log_names : &db->data_names, rows.At(r, 0));
  }
  for (std::string* list : {&db->log_names, &db->data_names})
    if (!list->empty()) list->pop_back();
}

void read_replication(Database* db, Pass* pass) {
  const std::string& name = db->entry.name;
  if (db->published < 0) {
    db->repl_rate = db->replicated = db->repl_latency = -1;
    return;
  }
  if (db->published == 0) {
    WRITE_LOG_AT("wl", "mss0550", " database '%s' is not replicated", name.c_str());
    return;
  }
  if (!pass->replication_read) {
    std::string sql = "exec " + sql_identifier(name) + ".dbo.sp_replcounters";
    Rows rows;
    Messages m{{"wl", "mss0550", "doSQL '%.50s' failed"}, kSql50, {}};
    m.fetch.gate = 'v';
    if (step(sql, &rows, m) == Outcome::failed) {
      db->repl_rate = db->replicated = db->repl_latency = -1;
      if (!pass->replication_said) {
        pass->replication_said = true;
        WRITE_LOG_AT("wl", "mss0561",
                     "sp_replcounters failed in database '%s' (%s): the replication figures of "
                     "each published database where it fails are no data; it needs sysadmin or "
                     "db_owner",
                     name.c_str(), dbx_server_said(state().connection).c_str());
      }
    } else {
      pass->replication_read = true;
      int c_db = rows.Col("database"), c_rate = rows.Col("replication rate trans/sec");
      int c_repl = rows.Col("replicated transactions");
      int c_lat = rows.Col("replication latency (sec)");
      for (size_t r = 0; r < rows.rows.size(); ++r) {
        Replication rec;
        rec.rate = atof(rows.At(r, c_rate).c_str());
        rec.replicated = strtoll(rows.At(r, c_repl).c_str(), nullptr, 10);
        rec.latency_ms = static_cast<int32_t>(atof(rows.At(r, c_lat).c_str()) * 1000);
        pass->replication.emplace(rows.At(r, c_db), rec);
      }
    }
  }
  if (!pass->replication_read) return;
  auto found = pass->replication.find(name);
  if (found == pass->replication.end()) {
    WRITE_LOG_AT("e", "mss0515", "Record for '%s' publish database not found", name.c_str());
    db->repl_rate = db->replicated = db->repl_latency = -1;
    return;
  }
  double rate = found->second.rate * 100;
  if (rate > 2147483647.0) {
    WRITE_LOG_AT("e", "mss0515", "Replication rate value exceeds LONG_MAX, sending -1 to ZRP");
    db->repl_rate = -1;
  } else {
    db->repl_rate = static_cast<int64_t>(rate);
  }
  db->replicated = found->second.replicated;
  db->repl_latency = found->second.latency_ms;
  pass->replication.erase(found);
}

void read_user_tables(Database* db) {
  if (db->unavailable != 0 || db->access != 1) return;
  std::string sql = "select count(*) from " + sql_identifier(db->entry.name) + "..sysobjects" +
                    no_lock() + " where xtype = 'U'";
  Rows rows;
  if (step(sql, &rows, {kDoSql, kSql50, kNoRows}) == Outcome::rows)
    db->user_tables = atoi(rows.At(0, 0).c_str());
}

void use_database(Database* db) {
  if (db->unavailable != 0 || db->access != 1) {
    db->use_failed = 1;
    return;
  }
  std::string sql = "USE " + sql_identifier(db->entry.name);
  if (DoSQL(state().connection, sql.c_str()) != 0) {
    WRITE_LOG_AT("wl", "mss0550", "doSQL '%s' failed", sql.c_str());
    db->use_failed = 1;
  }
}

void read_options(Database* db) {
  std::string sql = "select page_verify_option,recovery_model from master.sys.databases" +
                    std::string(no_lock()) + " where name = " + sql_name_literal(db->entry.name);
  Rows rows;
  if (step(sql, &rows, {kDoSql, kSql50, kNoRows}) != Outcome::rows) return;
  db->page_verify = atoi(rows.At(0, 0).c_str());
  db->recovery = atoi(rows.At(0, 1).c_str());
  if (debug_on(3)) {
    WRITE_LOG_AT("wl", "mss0555", "Data return for DB %s is page_verify %d, recovery_model = %d",
                 db->entry.name.c_str(), db->page_verify, db->recovery);
  }
}

dbrow::Values values_of(const Database& db, const Pass& pass) {
  using dbrow::number;
  using dbrow::real;
  using dbrow::text;
  const SpaceFigures& s = db.space;
  dbrow::Values v;
  v[Field::MIN_DATA] = number(pass.min_data.shown());
  v[Field::MIN_LOG] = number(pass.min_log.shown());
  v[Field::NAME] = text(db.entry.name);
  v[Field::ID] = number(db.entry.id);
  v[Field::OWNER] = text(db.entry.owner);
  v[Field::ERROR_STATUS] = text(db.error_status);
  v[Field::DBO_ONLY] = text(db.dbo_only);
  v[Field::SINGLE_USER] = text(db.single_user);
  v[Field::READ_ONLY] = text(db.read_only);
  v[Field::SELECT_INTO] = text(db.select_into);
  v[Field::BACKUP] = text(db.backup);
  v[Field::TRUNC_LOG] = text(db.trunc_log);
  v[Field::TORN_PAGE] = text(db.torn_page);
  bool space = db.space_done;
  auto figure = [&](int64_t value) { return number(space ? value : -1); };
  v[Field::DATA_SIZE] = figure(s.data_size);
  v[Field::LOG_SIZE] = figure(s.log_size);
  v[Field::DATA_FREE] = figure(s.data_free);
  v[Field::LOG_FREE] = figure(s.log_free);
  v[Field::DATA_PCT_FREE] = figure(s.data_percent_free);
  v[Field::LOG_PCT_FREE] = figure(s.log_percent_free);
  v[Field::DATA_FILES] = number(space ? db.data_files : -1);
  v[Field::DATA_PCT_USED] = figure(s.data_percent_used);
  v[Field::UNAVAILABLE] = number(db.unavailable);
  v[Field::LOG_PCT_USED] = figure(s.log_percent_used);
  v[Field::OLDEST_MIN] = number(db.oldest_min);
  v[Field::NOT_SUSPECT] = number(db.not_suspect);
  v[Field::REPL_RATE] = number(db.repl_rate);
  v[Field::REPLICATED] = number(db.replicated);
  v[Field::REPL_LATENCY] = number(db.repl_latency);
  v[Field::LOG_MAX] = figure(s.log_max);
  v[Field::DATA_MAX] = figure(s.data_max);
  v[Field::DATA_SIZE_AGAIN] = figure(s.data_size_again);
  v[Field::GROWTH] = real(space ? s.growth : -1);
  v[Field::ACTIVE_TX] = number(db.counters[3]);
  // Transactions, write transactions and log bytes flushed count since the server's start.
  v[Field::TX_SEC] = number(cumulative_count(db.counters[4]));
  v[Field::LOG_NAMES] = text(db.log_names);
  v[Field::DATA_NAMES] = text(db.data_names);
  v[Field::WRITE_TX] = number(cumulative_count(db.counters[5]));
  v[Field::OLDEST_SPID] = number(db.oldest_spid);
  v[Field::OLDEST_SEC] = number(db.oldest_sec);
  v[Field::OLDEST_NAME] = text(db.oldest_name);
  v[Field::STATE_DESC] = text(db.state_desc);
  v[Field::USER_TABLES] = number(db.user_tables);
  v[Field::USE_FAILED] = number(db.use_failed);
  v[Field::LOG_GROWTHS] = number(db.counters[6]);
  v[Field::LOG_FLUSHED] = number(cumulative_count(db.counters[7]));
  v[Field::UNALLOCATED] = figure(s.unallocated);
  v[Field::AGG_FREE] = figure(s.aggregate_free);
  v[Field::AGG_PCT_FREE] = figure(s.aggregate_percent_free);
  v[Field::PAGE_VERIFY] = number(db.page_verify);
  v[Field::RECOVERY] = number(db.recovery);
  return v;
}

// Writes the row made before, if any.
void write_pending(Pass* pass) {
  PendingRow& p = pass->pending;
  if (!p.made) return;
  fputs(dbrow::row(p.variant, p.values, full_format()).c_str(), state().out);
  ++pass->rows_written;
  p.made = false;
}

// Makes the database's row; it is written when the next database's row is made or the pass
// ends.
void make_row(Database* db, Pass* pass) {
  if (pass->last_rd == -1 && db->space_done) {
    SpaceFigures& s = db->space;
    s.data_percent_free = s.data_free = s.data_max = s.log_max = s.aggregate_free =
        s.data_percent_used = s.aggregate_percent_free = -1;
  }
  if (pass->last_rd == -1) pass->min_data.Clear();
  Variant variant;
  if (db->unavailable == 1 || db->access != 1) {
    variant = Variant::unavailable;
  } else if (db->counters_missing) {
    variant = Variant::no_counters;
  } else {
    pass->min_log.Take(db->space.log_percent_free);
    if (db->use_failed != 0) {
      // Its data figures were not read: it takes no part in the data minimum, which stays no
      // data (never 100 % free) while no database had the figure.
      pass->min_data.Take(-1);
      variant = Variant::use_failed;
    } else {
      pass->min_data.Take(db->space.data_percent_free);
      variant = Variant::full;
    }
  }
  write_pending(pass);
  pass->pending = PendingRow{true, variant, values_of(*db, *pass)};
  // A row without figures of its own carries the minima of the databases before it, so that
  // the last row holds them over the whole server whatever the last database is (one without
  // access, offline, restoring or without counters), never 100 % free.
  if (variant == Variant::unavailable || variant == Variant::no_counters) {
    dbrow::Values& v = pass->pending.values;
    v[Field::MIN_DATA] = dbrow::number(pass->min_data.carried());
    v[Field::MIN_LOG] = dbrow::number(pass->min_log.carried());
  }
}

// How a database's steps ended: its row made, the database gone from the server meanwhile (no
// row), or the pass to end here.
enum class Detail { row, gone, end };

// The database's own entry, read again after its later statements: id, owner and status as
// the server has them now. No entry: the database was dropped while the pass ran.
Detail read_entry(Database* db) {
  std::string sql =
      std::string(kListSql) + " where name = N'" + sql_literal(db->entry.name) + "'";
  std::vector<ListEntry> entry;
  Messages m{{}, {"e", "mss0515", "Process_row_results failed", 'v'}, {}};
  Outcome got = read_entries(sql, m, &entry);
  if (got == Outcome::failed) return Detail::end;
  if (got == Outcome::no_rows) {
    WRITE_LOG_AT("wl", "mss0550", "Database '%s' is no longer on the server: passed over",
                 db->entry.name.c_str());
    return Detail::gone;
  }
  db->entry.id = entry[0].id;
  db->entry.owner = entry[0].owner;
  db->entry.status = entry[0].status;
  return Detail::row;
}

// One database's steps and its row.
Detail detail_of(const ListEntry& entry, Pass* pass) {
  Database db;
  db.entry = entry;
  read_counters(&db);
  status_flags(&db, true);
  if (database_version() > 8) read_state(&db);
  if (!read_access(&db)) return Detail::end;
  if (db.unavailable == 0 && db.access == 1) read_space(&db, pass);
  read_open_transaction(&db, pass);
  read_backup(&db);
  read_file_names(&db);
  read_replication(&db, pass);
  Detail got = read_entry(&db);
  if (got != Detail::row) return got;
  status_flags(&db, false);
  read_user_tables(&db);
  use_database(&db);
  read_options(&db);
  // A link broken by these last statements would make the database one the login cannot use;
  // the next database's first statement would end the pass, but the last one has none, and a
  // link the server closed is marked only by a next statement: the driver is asked.
  if (dbx_link_broken(state().connection)) return Detail::end;
  make_row(&db, pass);
  return Detail::row;
}

// database_rows' results when the server's list, filtered, holds no database, and when the
// pass ended short after rows were written (they stay in the output, which is no answer).
constexpr int NO_DATABASE = 1;
constexpr int PASS_ENDED = 2;

int database_rows() {
  // One reading of the databases object serves every database of the pass, and the title
  // map's refresh when the title file is made: read for each database, its cost would grow
  // with the square of the databases.
  NtregPass counters;
  int rc = ntreg_command("-cintmptlfl", "default", nullptr);
  if (rc != 0) {
    WRITE_LOG_AT("e", "mss0503", "Failure during creation of perflib counter index file; rc = %d",
                 rc);
    return -1;
  }
  if (handler_connect() != 0) {
    WRITE_LOG_AT("wl", "mss0510", "Could not connect to MS SQL Server");
    return -1;
  }
  std::string list_sql = kListSql;
  add_include_dbnames_filter(list_sql, "name", 1);
  std::vector<ListEntry> list;
  Messages m{{"wl", "fgrp104", "doSQL '%s' failed"},
             {"e", "mss0515", "Process_row_results failed"},
             {},
             true};
  Outcome got = read_entries(list_sql, m, &list);
  if (got == Outcome::no_rows) {
    char* filter = get_env("COLL_INCLUDE_DBNAMES", 0, nullptr);
    if (filter != nullptr) {
      WRITE_LOG_AT("w", "mss0520",
                   "No rows in result set: COLL_INCLUDE_DBNAMES names no database of the server "
                   "('%s'); nothing to report",
                   filter);
    } else {
      say(kNoRows, list_sql);
    }
    MEM_FREE(filter);
  }
  if (got != Outcome::rows) {
    // A filter that names no database of the server leaves nothing to report: the no-data
    // row is the answer then, and the summaries built on this request still answer. Only a
    // list that could not be read is a failure.
    return got == Outcome::no_rows ? NO_DATABASE : -1;
  }
  Pass pass;
  for (size_t i = 0; i < list.size(); ++i) {
    if (detail_of(list[i], &pass) != Detail::end) continue;
    // A link that broke, or a server that no longer answers, ends the pass short of the
    // databases after this one: the rows written are not the server's, and the request fails
    // rather than answering for fewer databases than there are.
    write_pending(&pass);
    WRITE_LOG_AT("e", "mss0521",
                 "The pass over the databases ended at '%s', database %zu of %zu: no answer",
                 list[i].name.c_str(), i + 1, list.size());
    return pass.rows_written > 0 ? PASS_ENDED : -1;
  }
  write_pending(&pass);
  // Every database of the list was dropped while the pass ran: nothing is left to report.
  return pass.rows_written > 0 ? 0 : NO_DATABASE;
}

}  // namespace

SpaceFigures space_figures(const SpaceInput& in) {
  SpaceFigures f;
  double D = static_cast<double>(in.data_kb), L = static_cast<double>(in.log_kb);
  int32_t P = in.log_percent;
  double max_data = D + in.room_kb;
  // A room of -1 beside growable logs is not known: no maximum, rather than one KB short.
  double log_max = in.rl == 99 ? L : in.log_room_kb < 0 ? -1 : std::trunc(L + in.log_room_kb);
  double data_max, aggregate_free;
  if (in.rd == 99) {
    data_max = D;
    aggregate_free = std::trunc(in.room_kb);
  } else {
    data_max = std::trunc(D + in.room_kb);
    aggregate_free = std::trunc(in.room_kb + in.unalloc_kb);
  }
  f.log_max = log_max < 0 ? -1 : hundredths_mb(log_max);
  f.data_max = hundredths_mb(data_max);
  f.aggregate_free = hundredths_mb(aggregate_free);
  f.unallocated = hundredths_mb(std::trunc(in.unalloc_kb));
  f.data_size_again = hundredths_mb(D);
  // A previous size of 0 leaves nothing to compare with: no growth rather than inf or nan. A
  // previous size that was not read gives no growth figure at all.
  double previous = static_cast<double>(in.previous_kb);
  if (in.previous_kb < 0) {
    f.growth = -1;
  } else {
    f.growth = previous == 0 ? 0 : (D - previous) / previous * 100 * 100;
  }
  double log_free_kb = -1;
  if (P != -1) {
    // A counter's percentage is taken as it comes: its product must not overflow.
    f.log_percent_used = int64_t{P} * 100;
    f.log_percent_free = 10000 - int64_t{P} * 100;
    log_free_kb = P != 0 ? std::trunc(L * (static_cast<double>(f.log_percent_free) * 0.0001)) : L;
  }
  double data_free_kb = D <= max_data ? std::trunc(max_data - D) : 0;
  auto percent = [](double part, double whole) {
    return whole == 0 ? 0 : static_cast<int64_t>(part / whole * 10000);
  };
  if (max_data == 0) {
    f.data_percent_free = 0;
    f.aggregate_percent_free = 0;
  } else if (in.rd == 99) {
    f.data_percent_free = percent(data_free_kb + 0.5, D);
    f.aggregate_percent_free = f.data_percent_free;
  } else {
    f.data_percent_free = percent(data_free_kb + 0.5, max_data);
    f.aggregate_percent_free = percent(data_free_kb + in.unalloc_kb, max_data);
  }
  f.data_percent_used = 10000 - f.data_percent_free;
  f.data_size = hundredths_mb(D);
  f.data_free = hundredths_mb(data_free_kb);
  f.log_size = hundredths_mb(L);
  f.log_free = log_free_kb == -1 ? -1 : hundredths_mb(log_free_kb);
  // A size the server's counters did not give (-1) is no data, and so is every figure built
  // from it: the maximum, the percentages and the growth. The free space and the room stand
  // on the files and the disks.
  if (in.data_kb < 0) {
    f.data_size = f.data_size_again = f.data_max = -1;
    f.data_percent_free = f.data_percent_used = f.aggregate_percent_free = -1;
    f.growth = -1;
  }
  if (in.log_kb < 0) f.log_size = f.log_free = f.log_max = -1;
  return f;
}

int qsql_database_detail(int, char**) {
  full_format();
  int result = database_rows();
  handler_release();
  if (result == PASS_ENDED) return -1;
  if (result != 0) no_data_row();
  return result == NO_DATABASE ? 0 : result;
}

}  // namespace sqlreq
