// Request 98: table detail collected in the request itself, at most 2000 rows, on the
// request's connection; servers of version 8 and older give fragmentation only in the
// messages of "dbcc showcontig", which are read back from the connection's diagnostics.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "jmbutil.h"
#include "qsql_sqltext.h"
#include "qsql_tbld.h"

namespace sqlreq {

namespace {

constexpr const char kDatabases[] = "select name, database_id, state from sys.databases";
constexpr const char kIndexes[] =
    "select TOP(%d) st.name,st.object_id,si.indid, si.name from sys.tables st,sysindexes si where "
    "si.id = st.object_id and first != 0 ";
// The old server's table name comes from a message into a buffer of this size.
constexpr size_t kTableNameSize = 384;

unsigned long cut_value(double value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return 4294967295UL;
  return static_cast<unsigned long>(value);
}

// A figure as the row writes it: never negative, never wider than its field; -1 is no data.
long long figure(double value) { return static_cast<long long>(cut_value(value)); }

// What the old server's messages said about one index.
struct Showcontig {
  std::string table;
  bool have_table = false;
  double density = 0;
  bool have_density = false;
};

Showcontig read_messages(const dbx* d) {
  Showcontig s;
  for (int i = 0; i < d->numDiagRecs && i < DBX_MAX_DIAG_RECS; ++i) {
    const char* text = d->diag_rec[i];
    if (text == nullptr) continue;
    if (verbose_switch) WRITE_LOG_AT("t", "mss0565", "Diag rec: %s", text);
    if (strstr(text, "<<7943>>") != nullptr) {
      const char* open = strchr(text, '\'');
      const char* close = open != nullptr ? strchr(open + 1, '\'') : nullptr;
      if (close != nullptr) {
        // Cut to the buffer the name is kept in, never past it.
        size_t length = std::min(static_cast<size_t>(close - open - 1), kTableNameSize - 1);
        s.table.assign(open + 1, length);
        s.have_table = true;
        if (verbose_switch) WRITE_LOG_AT("t", "mss0570", "Table name: <%s>", s.table.c_str());
      }
    }
    if (strstr(text, "<<7949>>") != nullptr) {
      const char* percent = strrchr(text, '%');
      if (percent != nullptr) {
        const char* start = percent;
        while (start > text && start[-1] != ' ') --start;
        std::string number(start, percent);
        char* end = nullptr;
        double v = strtod(number.c_str(), &end);
        if (end != number.c_str()) {
          s.density = v;
          s.have_density = true;
          if (verbose_switch) WRITE_LOG_AT("t", "mss0575", "Scan density: <%f>", v);
        }
      }
    }
  }
  return s;
}

class SyncCollection {
 public:
  explicit SyncCollection(dbx* d) : d_(d) {}
  void Run();
  int rows() const { return rows_; }
  // The database list could not be read, or a broken link ended the pass before its last
  // database: its rows are no answer.
  bool ended_short() const { return ended_short_; }

 private:
  bool Full() const { return rows_ >= TBLD_SYNC_MAX; }
  void Current(const std::string& name, int id);
  void Old(const std::string& name, int id);
  // The last row's first column of a statement's result; "" when it failed or had none.
  bool LastValue(const std::string& sql, std::string* value);
  // Age, fragmentation and size -1 when not read.
  void Row(const std::string& database, int id, const std::string& table, long long object,
           long long age, long long fragmentation100, long long size100,
           const std::string& index, long long index_id);

  // True, with an E line, once the link is broken: the databases after it are not read.
  bool LinkBroken(const std::string& name);
  // Says, always, that the database's table list was not read: its tables have no rows.
  void TablesNotListed(const std::string& name);
  // The same for the indexes of an old server's database from the one whose figures failed.
  void IndexesLeftOut(const std::string& name, long long object, long long index_id);

  dbx* d_;
  int rows_ = 0;
  bool ended_short_ = false;
};

bool SyncCollection::LinkBroken(const std::string& name) {
  // Asked of the driver as well: a link the server closed fails its statement without the mark,
  // which only a next statement would set, and the last database has none.
  if (!dbx_link_broken(d_)) return false;
  ended_short_ = true;
  WRITE_LOG_AT("e", "mss0521",
               "The table detail pass ended at database '%s': the link to the server is broken; "
               "the pass is no answer",
               name.c_str());
  return true;
}

void SyncCollection::TablesNotListed(const std::string& name) {
  WRITE_LOG_AT("wl", "mss0522",
               "Database '%s': its table list could not be read (%s); its tables are left out",
               name.c_str(), dbx_server_said(d_).c_str());
}

void SyncCollection::IndexesLeftOut(const std::string& name, long long object,
                                    long long index_id) {
  WRITE_LOG_AT("wl", "mss0523",
               "Database '%s': its indexes from object %lld index %lld on are left out",
               name.c_str(), object, index_id);
}

void SyncCollection::Run() {
  std::string sql = kDatabases;
  add_include_dbnames_filter(sql, "name", 1);
  // A list that cannot be read is a failure, never "no tables".
  if (DoSQL(d_, sql.c_str()) != 0) {
    WRITE_LOG_AT("e", "mss0550", "doSQL '%.50s' failed", sql.c_str());
    ended_short_ = true;
    return;
  }
  if (process_row_results(d_, nullptr, sql.c_str()) != 0) {
    WRITE_LOG_AT("e", "mss0515", "Process_row_results failed for '%.50s'", sql.c_str());
    ended_short_ = true;
    return;
  }
  db_data* databases = d_->current;
  if (databases == nullptr || databases->rowsUsed == 0) {
    WRITE_LOG_AT("e", "mss0520", "No rows in result set");
    return;
  }
  bool current_server = env_vars.dbversion != nullptr && atoi(env_vars.dbversion) > 8;
  for (int r = 0; r < databases->rowsUsed && !Full(); ++r) {
    if (databases->rows[r] == nullptr) continue;
    std::string name = cell(databases, r, 0);
    int id = atoi(cell(databases, r, 1).c_str());
    if (debug_on(3))
      WRITE_LOG_AT("t", "mss0620", "Obtaining table information for database '%s'", name.c_str());
    if (atoi(cell(databases, r, 2).c_str()) != 0) continue;
    if (LinkBroken(name)) return;
    if (current_server) {
      Current(name, id);
    } else {
      Old(name, id);
    }
    if (LinkBroken(name)) return;
  }
}

bool SyncCollection::LastValue(const std::string& sql, std::string* value) {
  value->clear();
  if (DoSQL(d_, sql.c_str()) != 0) {
    WRITE_LOG_AT("wl", "mss0550", "doSQL '%.50s' failed", sql.c_str());
    return false;
  }
  dbx* d = d_;
  if (process_row_results(d_, nullptr, sql.c_str()) != 0) {
    WRITE_LOG_AT("wl", "mss0555", "SQL '%.50s' failed", sql.c_str());
    freeDBresults(&d, 'a');
    return false;
  }
  db_data* set = d_->current;
  bool found = set != nullptr && set->rowsUsed > 0;
  if (!found) {
    WRITE_LOG_AT("e", "mss0520", "No rows in result set");
  } else {
    *value = cell(set, set->rowsUsed - 1, 0);
  }
  freeDBresults(&d, 'a');
  return found;
}

void SyncCollection::Current(const std::string& name, int id) {
  std::string use = "use " + sql_identifier(name);
  int rc = DoSQL(d_, use.c_str());
  if (rc != 0) {
    WRITE_LOG_AT("wl", "mss0550", "doSQL '%.50s' failed", use.c_str());
    WRITE_LOG_AT("wl", "mss0550", "doSQL rc = %d", rc);
    return;
  }
  std::string list = sql_format(kIndexes, TBLD_SYNC_MAX - rows_);
  dbx* d = d_;
  if (DoSQL(d_, list.c_str()) != 0) {
    WRITE_LOG_AT("wl", "mss0551", "DoSql failed for '%s'", list.c_str());
    TablesNotListed(name);
    return;
  }
  if (process_row_results(d_, nullptr, list.c_str()) != 0) {
    if (verbose_switch)
      WRITE_LOG_AT("e", "mss0515", "Process_row_results failed for '%.50s'", list.c_str());
    TablesNotListed(name);
    freeDBresults(&d, 'a');
    return;
  }
  db_data* indexes = d_->current;
  if (indexes == nullptr || indexes->rowsUsed == 0) {
    WRITE_LOG_AT("e", "mss0520", "No rows in result set for '%.50s'", list.c_str());
    freeDBresults(&d, 'a');
    return;
  }
  for (int r = 0; r < indexes->rowsUsed && r < DB_MAX_ROWS && !Full(); ++r) {
    if (indexes->rows[r] == nullptr) continue;
    std::string table = cell(indexes, r, 0);
    long long object = atoll(cell(indexes, r, 1).c_str());
    long long index_id = atoll(cell(indexes, r, 2).c_str());
    double fragmentation = 0;
    long long age = 0;
    IndexFigures figures = index_fragmentation(d_, true, id, object, index_id,
                                               {"mss0551", "mss0515", "mss0520"}, &fragmentation,
                                               &age);
    // An index without statistics has no row; on a broken link the pass ends (the caller
    // finds the link's mark).
    if (figures == IndexFigures::none) continue;
    if (figures == IndexFigures::link_broken) break;
    std::optional<double> size = table_size(d_, true, id, object, {"mss0550", "mss0555", "mss0520"});
    std::string index = index_id == 0 || index_id == 255 ? "" : cell(indexes, r, 3);
    bool read = figures == IndexFigures::read;
    Row(name, id, table, object, read ? std::max(age, 0LL) : -1,
        read ? figure(std::trunc(fragmentation * 100)) : -1,
        size ? figure(std::trunc(*size * 100)) : -1, index, index_id);
  }
  freeDBresults(&d, 'a');
}

void SyncCollection::Old(const std::string& name, int id) {
  std::string list =
      "select id, indid, name from " + sql_identifier(name) + ".dbo.sysindexes where first != 0";
  dbx* d = d_;
  if (DoSQL(d_, list.c_str()) != 0) {
    WRITE_LOG_AT("wl", "mss0551", "select id, indid, name from \"%s\".dbo.sysindexes failed",
                 name.c_str());
    return;
  }
  if (process_row_results(d_, nullptr, list.c_str()) != 0) {
    if (verbose_switch) WRITE_LOG_AT("e", "mss0515", "Process_row_results failed");
    TablesNotListed(name);
    freeDBresults(&d, 'a');
    return;
  }
  db_data* indexes = d_->current;
  if (indexes == nullptr || indexes->rowsUsed == 0) {
    WRITE_LOG_AT("e", "mss0520", "No rows in result set");
    freeDBresults(&d, 'a');
    return;
  }
  std::string use = "use " + sql_identifier(name);
  for (int r = 0; r < indexes->rowsUsed && r < DB_MAX_ROWS && !Full(); ++r) {
    if (indexes->rows[r] == nullptr) continue;
    long long object = atoll(cell(indexes, r, 0).c_str());
    long long index_id = atoll(cell(indexes, r, 1).c_str());
    std::string showcontig = sql_format("dbcc showcontig(%lld, %lld)", object, index_id);
    int rc = DoSQL(d_, use.c_str());
    const std::string* failed = &use;
    if (rc == 0) {
      rc = DoSQL(d_, showcontig.c_str());
      failed = &showcontig;
    }
    if (rc != 0) {
      WRITE_LOG_AT("wl", "mss0550", "doSQL '%.50s' failed", failed->c_str());
      WRITE_LOG_AT("wl", "mss0550", "doSQL rc = %d", rc);
      IndexesLeftOut(name, object, index_id);
      break;
    }
    Showcontig s = read_messages(d_);
    if (!s.have_table || !s.have_density) {
      WRITE_LOG_AT("e", "jsw0002",
                   "Exiting Data Row (tableid = %d) because tblname, indexid, and/or scan_density "
                   "were not found",
                   static_cast<int>(object));
      IndexesLeftOut(name, object, index_id);
      break;
    }
    unsigned long fragmentation100 = cut_value(std::trunc((100 - s.density) * 100));
    unsigned long age = 0;
    std::string date;
    if (LastValue(sql_format("use %s select STATS_DATE (%lld, %lld)", sql_identifier(name).c_str(),
                             object, index_id),
                  &date) &&
        !date.empty()) {
      std::string minutes;
      if (LastValue("select DATEDIFF (minute, '" + sql_literal(date) + "', getdate())", &minutes)) {
        long long v = atoll(minutes.c_str());
        age = v > 0 ? static_cast<unsigned long>(v) : 0;
      }
    }
    std::string size_sql = "select (sum(used)/128.0) from " + sql_identifier(name) +
                           ".dbo.sysindexes i, " + sql_identifier(name) + ".dbo.sysobjects o ";
    size_sql += std::string(" ") + (name == "tempdb" ? "(nolock)" : "") +
                " where indid in (0,1,255) and i.id=o.id and o.name=" + sql_name_literal(s.table);
    std::string size;
    unsigned long size100 = 0;
    if (LastValue(size_sql, &size)) size100 = cut_value(std::trunc(atof(size.c_str()) * 100));
    std::string index = index_id == 0 || index_id == 255 ? "" : cell(indexes, r, 2);
    Row(name, id, s.table, object, age, fragmentation100, size100, index, index_id);
  }
  freeDBresults(&d, 'a');
}

void SyncCollection::Row(const std::string& database, int id, const std::string& table,
                         long long object, long long age, long long fragmentation100,
                         long long size100, const std::string& index, long long index_id) {
  fprintf(state().out, "->\"%s\"\t%lu\t\"%s\"\t%lu\t%lld\t%lld\t%lld\t\"%s\"\t%lu\n",
          tbld_name(database).c_str(), static_cast<unsigned long>(static_cast<uint32_t>(id)),
          tbld_name(table).c_str(), static_cast<unsigned long>(static_cast<uint32_t>(object)), age,
          fragmentation100, size100, tbld_name(index).c_str(),
          static_cast<unsigned long>(static_cast<uint32_t>(index_id)));
  ++rows_;
}

}  // namespace

int qsql_tbld_sync(int, char**) {
  RequestState& s = state();
  int rows = 0;
  // A refused login is a failure, as for every other request; the no-data row still follows.
  int rc = handler_connect();
  if (rc != 0) {
    WRITE_LOG_AT("wl", "mss0525", "Could not connect to MS SQL Server");
  } else {
    SyncCollection collection(s.connection);
    collection.Run();
    rows = collection.rows();
    if (collection.ended_short()) rc = -1;
  }
  if (rows == 0) fputs("->nodata\t-1\tnodata\t-1\t-1\t-1\t-1\t\"nodata\"\t-1\n", s.out);
  handler_release();
  return rc;
}

}  // namespace sqlreq
