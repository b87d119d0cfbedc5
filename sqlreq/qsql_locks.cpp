// Code 4: one row per lock on the server with the name of the locked table, in the lock-row
// format that the setting COLL_JSVLOCKSFMT may replace once per process.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "jmbstr.h"
#include "jmbutil.h"
#include "qsql_query.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

constexpr const char kFixedFormat[] = "->\"%s \"\t%u\t\"%s \"\t%u\t\"%s \"\t%d\t%u\t%u%s";
constexpr const char kNoData[] = "->\"nodata\"\t-1\t\" \"\t-1\t\" \"\t-1\t1\t-1\n";

// Sent as it stands: the server's plan cache knows it by its exact text. The entity a lock is
// associated with is an object id for object locks and a heap or B-tree (hobt) id for page,
// key, row and hobt locks; both belong to the lock's own database, so the hobt ids are turned
// into table ids there (kPartitions), never against master's partitions. Resource types are
// compared as the server writes them, upper case, so a case-sensitive collation matches too.
// It asks for one row more than the request writes (DB_MAX_ROWS): a server of more locks
// sends no more than that, and the row past the bound is the cut the request says.
constexpr const char kLockStatement[] =
    "SELECT DISTINCT TOP (10001) PIDHOLD = request_session_id, DBID\t= resource_database_id, TBID\t= CASE "
    "resource_type WHEN 'OBJECT' THEN resource_associated_entity_id ELSE 0 END, HOBTID = CASE "
    "WHEN resource_type IN ('PAGE', 'KEY', 'RID', 'HOBT') THEN resource_associated_entity_id "
    "ELSE 0 END, UDBNAME = DB_NAME(resource_database_id), LOCKTYPE = request_mode, LCKRSCTYPE = "
    "CASE resource_type WHEN 'DATABASE' THEN 2 WHEN 'FILE' then 3 WHEN 'OBJECT'   THEN 5 WHEN "
    "'PAGE' then 6 WHEN 'KEY'      THEN 7 WHEN 'EXTENT' then 8 WHEN 'RID'      THEN 9 WHEN "
    "'APPLICATION' then 10 ELSE 1 END, LCKRQSTATE = CASE request_status WHEN 'GRANT' THEN 1   "
    "WHEN 'CONVERT' THEN 2 WHEN 'WAIT' THEN 3 ELSE -1 END, PAGE\t= CASE resource_type WHEN "
    "'PAGE' THEN  SUBSTRING(resource_description,CHARINDEX(':',resource_description)+1,100) "
    "ELSE '-1' END FROM sys.dm_tran_locks ORDER BY resource_database_id  ";
static_assert(DB_MAX_ROWS + 1 == 10001, "the lock statement reads one row past the bound");

// Run in the lock's database, whose id is merged as a number: the tables of its locked
// heaps and B-trees.
constexpr const char kPartitions[] =
    "SELECT HOBTID = hobt_id, TBID = object_id FROM sys.partitions WHERE hobt_id IN (SELECT "
    "resource_associated_entity_id FROM sys.dm_tran_locks WHERE resource_database_id = %s AND "
    "resource_type IN ('PAGE', 'KEY', 'RID', 'HOBT'))";

// Kept for the life of the library once the first lock request chose it.
std::string g_lock_format;

const std::string& lock_format() {
  if (!g_lock_format.empty()) return g_lock_format;
  g_lock_format = kFixedFormat;
  char* setting = get_env("COLL_JSVLOCKSFMT", 0, nullptr);
  if (setting != nullptr && row_format_ok(setting, kFixedFormat)) {
    g_lock_format = setting;
    WRITE_LOG_AT("i", "mss0950", "Override for COLL_JSVLOCKSFMT='%s'", setting);
  }
  MEM_FREE(setting);
  return g_lock_format;
}

enum Column {
  PIDHOLD, DBID, TBID, HOBTID, UDBNAME, LOCKTYPE, PAGE, LCKRSCTYPE, LCKRQSTATE, COLUMNS
};
constexpr const char* kColumnNames[COLUMNS] = {"PIDHOLD", "DBID",     "TBID",
                                               "HOBTID",  "UDBNAME",  "LOCKTYPE",
                                               "PAGE",    "LCKRSCTYPE", "LCKRQSTATE"};

// What the walk over the lock rows remembers from row to row.
struct Walk {
  std::string database;
  std::string table_id;
  std::string table_name;
  int status = 0;
  std::map<long long, long long> hobt_tables;  // the database's locked hobts and their tables
  std::set<std::string> written;                 // the rows written, each once
};

// The table name of the row's table id into walk; false when the row is to be left out.
// `lock` names the row (its process, database and mode) in the line that leaves it out, so
// that the lock gone can be told from the others of its table.
bool find_table_name(dbx* d, long long table_id, const std::string& lock, Walk* walk) {
  std::string id = std::to_string(table_id);
  if (walk->status != 0 || (!walk->table_id.empty() && walk->table_id == id)) return true;
  walk->table_id = id;
  std::string sql = "select TABLENAME = name from sysobjects with (nolock) where id =  " + id + " ";
  int rc = DoSQL(d, sql.c_str());
  if (rc != 0) {
    WRITE_LOG_AT("w", "mss0562", "Unable to query table name for tbid = %s; lock left out: %s",
                 id.c_str(), lock.c_str());
  } else {
    rc = process_row_results(d, nullptr, sql.c_str());
    if (rc != 0)
      WRITE_LOG_AT("wl", "mss0564", "SQL '%.50s' failed; lock left out: %s", sql.c_str(),
                   lock.c_str());
  }
  walk->status = rc;
  if (rc != 0) {
    walk->table_name.clear();
    return false;
  }
  db_data* names = d->current;
  if (names == nullptr || names->rowsUsed == 0 || names->rows[0] == nullptr) {
    WRITE_LOG_AT("e", "mss0566", "No table name found %s ", id.c_str());
    walk->table_name.clear();
  } else {
    int c = getColOffset(names, "TABLENAME");
    walk->table_name = c < 0 ? "" : cell(names, 0, c);
  }
  // The name is kept: its result set would only grow the connection's list lock by lock.
  freeDBresults(&d, 'a');
  return true;
}

// The tables of the locked hobts of the database that rows first .. of the lock result hold,
// read in that database (the current one). A failure leaves their table ids 0.
void read_hobt_tables(dbx* d, db_data* locks, const int* col, int first, Walk* walk) {
  walk->hobt_tables.clear();
  bool any = false;
  for (int r = first; r < locks->maxNumRows && r < DB_MAX_ROWS && !any; ++r) {
    if (locks->rows[r] == nullptr) continue;
    if (cell(locks, r, col[UDBNAME]) != walk->database) break;
    any = atoll(cell(locks, r, col[HOBTID]).c_str()) != 0;
  }
  if (!any) return;
  std::string id = std::to_string(atoll(cell(locks, first, col[DBID]).c_str()));
  std::string sql = fill_statement(kPartitions, {id});
  int rc = DoSQL(d, sql.c_str());
  if (rc == 0) rc = process_row_results(d, nullptr, sql.c_str());
  if (rc != 0) {
    WRITE_LOG_AT("w", "mss0968", "Unable to read the partitions of database = %s",
                 walk->database.c_str());
    return;
  }
  db_data* set = d->current;
  if (set == nullptr || set == locks) return;
  int hobt = getColOffset(set, "HOBTID");
  int table = getColOffset(set, "TBID");
  // Every locked hobt of the database is mapped, however many: the cap is the lock list's.
  for (int r = 0; hobt >= 0 && table >= 0 && r < set->rowsUsed; ++r) {
    if (set->rows[r] == nullptr) continue;
    walk->hobt_tables[atoll(cell(set, r, hobt).c_str())] = atoll(cell(set, r, table).c_str());
  }
  // As with the table names: the lock result stays, this one would only grow the list.
  freeDBresults(&d, 'a');
}

// The table id of a lock row: its object's for an object lock, its hobt's table for page, key,
// row and hobt locks, else 0.
long long table_of(db_data* locks, const int* col, int r, const Walk& walk) {
  long long object = strtoll(cell(locks, r, col[TBID]).c_str(), nullptr, 10);
  if (object != 0) return object;
  auto found = walk.hobt_tables.find(atoll(cell(locks, r, col[HOBTID]).c_str()));
  return found != walk.hobt_tables.end() ? found->second : 0;
}

// Writes the rows of the lock result set; the number written.
int write_lock_rows(dbx* d, db_data* locks, const int* col) {
  RequestState& s = state();
  const std::string& format = lock_format();
  Walk walk;
  int written = 0;
  for (int r = 0; r < locks->maxNumRows && r < DB_MAX_ROWS; ++r) {
    if (locks->rows[r] == nullptr) continue;
    std::string database = cell(locks, r, col[UDBNAME]);
    if (walk.database.empty() || walk.database != database) {
      walk.database = database;
      std::vector<char> name(database.begin(), database.end());
      name.push_back('\0');
      walk.status = DB_to_use(d, name.data());
      if (walk.status != 0) {
        WRITE_LOG_AT("w", "mss0960", "Unable to use database = %s", database.c_str());
        walk.table_name.clear();
        walk.hobt_tables.clear();
      } else {
        walk.table_id.clear();
        read_hobt_tables(d, locks, col, r, &walk);
      }
    }
    long long table_id = table_of(locks, col, r, walk);
    auto number = [&](Column c) { return atoll(cell(locks, r, col[c]).c_str()); };
    std::string lock = "process " + std::to_string(static_cast<uint32_t>(number(PIDHOLD))) +
                       ", database = " + database + ", mode = " + cell(locks, r, col[LOCKTYPE]);
    if (!find_table_name(d, table_id, lock, &walk)) continue;
    // Locks on several heaps or B-trees of one table are one row, as for any other lock.
    std::string key = cell(locks, r, col[LOCKTYPE]) + '\t' + cell(locks, r, col[PIDHOLD]) + '\t' +
                      cell(locks, r, col[DBID]) + '\t' + std::to_string(table_id) + '\t' +
                      cell(locks, r, col[PAGE]) + '\t' + cell(locks, r, col[LCKRSCTYPE]) + '\t' +
                      cell(locks, r, col[LCKRQSTATE]);
    if (!walk.written.insert(key).second) continue;
    // Each value goes with the fixed format's type, which the setting was checked against.
    fprintf(s.out, format.c_str(), row_text(cell(locks, r, col[LOCKTYPE])).c_str(),
            static_cast<uint32_t>(number(PIDHOLD)), row_text(database).c_str(),
            static_cast<uint32_t>(number(DBID)), row_text(walk.table_name).c_str(),
            static_cast<int>(number(PAGE)), static_cast<uint32_t>(number(LCKRSCTYPE)),
            static_cast<uint32_t>(number(LCKRQSTATE)), "\n");
    ++written;
  }
  return written;
}

// Connects, runs the lock statement and writes its rows; the status of the steps.
int lock_rows(int* written) {
  RequestState& s = state();
  int rc = handler_connect();
  if (rc != 0) {
    WRITE_LOG_AT("wl", "mss0952", "Could not connect to MS SQL Server");
    return rc;
  }
  dbx* d = s.connection;
  rc = DoSQL(d, "USE \"master\"");
  if (rc != 0) {
    WRITE_LOG_AT("wl", "mss0954", "Could not connect to master database");
    return rc;
  }
  rc = DoSQL(d, kLockStatement);
  if (rc != 0) {
    WRITE_LOG_AT("e", "mss0955", "The server's locks could not be read");
    return rc;
  }
  rc = process_row_results(d, nullptr, kLockStatement);
  // A busy server may hold more locks than one result: those the cap allows are written.
  if (cut_at_row_cap(rc)) {
    say_cut_at_row_cap("mss0956", "locks", kLockStatement);
    rc = 0;
  }
  if (rc != 0) {
    WRITE_LOG_AT("e", "mss0956", "The server's locks could not be read to their end");
    return rc;
  }
  db_data* locks = d->current;
  if (locks == nullptr || locks->rowsUsed == 0) {
    WRITE_LOG_AT("e", "mss0958", "No rows in result set");
    return 0;
  }
  int col[COLUMNS];
  for (int c = 0; c < COLUMNS; ++c) {
    col[c] = getColOffset(locks, kColumnNames[c]);
    if (col[c] < 0) return 1;
  }
  *written = write_lock_rows(d, locks, col);
  return 0;
}

}  // namespace

int qsql_lock_detail(int, char**) {
  lock_format();
  int written = 0;
  int result = lock_rows(&written);
  if (written == 0) fputs(kNoData, state().out);
  handler_release();
  return result;
}

namespace detail {
void reset_lock_format() { g_lock_format.clear(); }
}  // namespace detail

}  // namespace sqlreq
