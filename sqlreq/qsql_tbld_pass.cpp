// The statements of one table-detail pass and the rows and headers it writes. Databases are
// taken one at a time, each query excluding the ones already taken; an id that comes back
// anyway ends the loop, so a pass always ends.
#include "qsql_tbld_pass.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "jmbstr.h"
#include "jmbutil.h"
#include "qsql_sqltext.h"

namespace sqlreq {

namespace {

constexpr const char kNextDatabase[] = "select top(1) name, dbid";
constexpr const char kUsableDatabases[] =
    " from master..sysdatabases where (status & (32 | 64 | 128 | 256 | 512 | 32768) = 0) ";
// The index list, read in slices of at most the access layer's row cap in the order of object
// and index id, each slice after the last index of the one before: a database may hold more
// indexes than one result can.
constexpr const char kIndexes[] =
    "select top(%d) st.name,st.object_id,si.indid, si.name from sys.tables st,sysindexes si "
    "where si.id = st.object_id and first != 0 %sorder by st.object_id, si.indid";
constexpr const char kIndexesAfter[] =
    "and (st.object_id > %lld or (st.object_id = %lld and si.indid > %lld)) ";
constexpr const char kChoiceUnanswered[] = "the server did not answer the choice of its next database";
// Widest value of a ten-digit header field: the header keeps its length when rewritten.
constexpr unsigned long kFieldMax = 9999999999UL;

int server_version() { return env_vars.dbversion != nullptr ? atoi(env_vars.dbversion) : 0; }

// A count, fragmentation or size as written: never negative, never wider than its field.
unsigned long field_value(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(kFieldMax)) return kFieldMax;
  return static_cast<unsigned long>(value);
}

}  // namespace

std::string tbld_header_time(time_t t) {
  struct tm tm {};
  // The host's own clock: when the worker wrote its file here.
  localtime_r(&t, &tm);
  char text[64];
  strftime(text, sizeof text, "%d-%m-%Y %H:%M:%S", &tm);
  return text;
}

int TableDetailPass::Exec(const std::string& sql) {
  return working_ ? DoSQL_no_timeout(d_, sql.c_str()) : DoSQL(d_, sql.c_str());
}

DatabaseChoice::DatabaseChoice() : filter_(kUsableDatabases) {
  char* value = get_env("COLL_INCLUDE_DBNAMES", 0, nullptr);
  include_ = value != nullptr;
  MEM_FREE(value);
  if (include_) {
    filter_ += " and ";
    add_include_dbnames_filter(filter_, "name", 0);
  }
  base_ = kNextDatabase + filter_;
}

std::string DatabaseChoice::Remaining() const {
  std::string sql = "select count(*)" + filter_;
  if (taken_.empty()) return sql;
  return sql + exclusion_ + ")";
}

std::string DatabaseChoice::Query() const {
  if (taken_.empty()) return base_;
  if (include_) return base_ + exclusion_ + ")";
  return base_ + sql_format(" and dbid not between %d and %d", taken_.front(), taken_.back());
}

bool DatabaseChoice::Take(int id) {
  if (std::find(taken_.begin(), taken_.end(), id) != taken_.end()) return false;
  if (!taken_.empty()) exclusion_ += ',';
  exclusion_ += std::to_string(id);
  taken_.push_back(id);
  return true;
}

// How many usable databases the pass left untaken; -1 when they cannot be counted.
int TableDetailPass::Untaken(const DatabaseChoice& choice) {
  std::string sql = choice.Remaining();
  int count = -1;
  if (Exec(sql) == 0 && process_row_results(d_, nullptr, sql.c_str()) == 0 &&
      d_->current != nullptr && d_->current->rowsUsed > 0 && d_->current->rows[0] != nullptr) {
    count = atoi(cell(d_->current, 0, 0).c_str());
  }
  dbx* d = d_;
  freeDBresults(&d, 'a');
  return count;
}

bool TableDetailPass::Run() {
  if (working_ && !ServerLine()) return false;
  DatabaseChoice choice;
  for (bool first = true;; first = false) {
    std::string sql = choice.Query();
    int rc = Exec(sql);
    if (rc != 0) {
      WRITE_LOG_AT("e", "jsvtbld515", "dosql failed [%s]", sql.c_str());
      if (first) return false;
      EndedShort(total_, kChoiceUnanswered);
      break;
    }
    started_ = true;
    rc = process_row_results(d_, nullptr, sql.c_str());
    if (rc != 0) {
      if (verbose_switch) WRITE_LOG_AT("e", "mss0515", "Process_row_results failed");
      EndedShort(total_, kChoiceUnanswered);
      break;
    }
    db_data* set = d_->current;
    // No database left: the pass's normal end.
    if (set == nullptr || set->rowsUsed == 0 || set->rows[0] == nullptr) {
      if (debug_on(3)) WRITE_LOG_AT("t", "mss0520", "No database left for this pass");
      break;
    }
    std::string name = cell(set, 0, 0);
    int id = static_cast<int16_t>(atoi(cell(set, 0, 1).c_str()));
    dbx* d = d_;
    freeDBresults(&d, 'a');
    // Ids out of order exclude nothing: the same database would come back for ever. The
    // databases not taken yet get no rows in this pass; the line says how many they are.
    if (!choice.Take(id)) {
      int untaken = Untaken(choice);
      if (untaken < 0) {
        WRITE_LOG_AT("w", "jsvtbld516",
                     "Database '%s' (id %d) was taken before in this pass: the databases left "
                     "for the next pass could not be counted",
                     name.c_str(), id);
      } else {
        WRITE_LOG_AT("w", "jsvtbld516",
                     "Database '%s' (id %d) was taken before in this pass: %d databases left for "
                     "the next pass",
                     name.c_str(), id, untaken);
      }
      break;
    }
    Database(name, id);
    if (fflush(out_) != 0 && write_error_ == 0) write_error_ = errno;
    Written();
    freeDBresults(&d, 'y');
    // A file that cannot take the rows (a full disk) ends the pass: the rows after them
    // would be lost as well.
    if (write_error_ != 0) {
      WRITE_LOG_AT("e", "jsvtbld517",
                   "Table detail rows of database '%s' could not be written: %s; the pass ends",
                   name.c_str(), strerror(write_error_));
      break;
    }
    if (working_ && tally_.rows > 0) RewriteHeader();
    if (link_broken_) {
      EndedShort(total_, "the link to the server broke in database '" + name + "'");
      break;
    }
  }
  return true;
}

bool TableDetailPass::ServerLine() {
  std::optional<std::string> name = tbld_server_name(d_, false);
  if (!name) {
    WRITE_LOG_AT("e", "jsvtbld519", "The server's name could not be read (%s): no pass is made",
                 dbx_server_said(d_).c_str());
    return false;
  }
  // A server that gives no name makes a pass of no server, which is answered as a pass of the
  // release before.
  if (!name->empty()) {
    fputs(tbld_server_line(*name).c_str(), out_);
    Written();
  }
  return true;
}

void TableDetailPass::EndedShort(int rows, const std::string& why) {
  ended_short_ = true;
  WRITE_LOG_AT("e", "jsvtbld518",
               "The table detail pass ended short after %d rows: %s; the pass is no answer", rows,
               why.c_str());
}

void TableDetailPass::Database(const std::string& name, int id) {
  if (debug_on(3))
    WRITE_LOG_AT("t", "mss0620", "Obtaining table information for database '%s'", name.c_str());
  tally_ = Tally{};
  tally_.id = id;
  tally_.begun = detail::tbld_now();
  if (server_version() <= 8) {
    std::string row = "->" + tbld_name(name) + "\t" + std::to_string(id) +
                      "\tnodata\t-1\t-1\t-1\t-1\t\"nodata\"\t-1\n";
    fputs(((working_ ? "000 " : "") + row).c_str(), out_);
    Written();
    ++total_;
    return;
  }
  std::string use = "use " + sql_identifier(name);
  int rc = Exec(use);
  link_broken_ = rc != 0 && tbld_link_broken();
  if (link_broken_) return;
  if (rc != 0) {
    if (verbose_switch) WRITE_LOG_AT("wl", "jsvtbld0550", "doSQL '%.50s' failed", use.c_str());
    // Said always, with the database: its tables are missing from the pass.
    WRITE_LOG_AT("wl", "jsvtbld550",
                 "doSQL rc = %d; the tables of database '%s' are left out of this pass", rc,
                 name.c_str());
    return;
  }
  std::vector<Index> slice;
  std::optional<Index> after;
  int read = 0;
  for (;;) {
    std::string sql = IndexSlice(after ? &*after : nullptr);
    if (!ReadIndexes(sql, &slice)) {
      link_broken_ = tbld_link_broken();
      if (link_broken_) return;
      // Said always: the tables whose indexes were not read are missing from the pass.
      WRITE_LOG_AT("w", "jsvtbld0552",
                   "Database '%s': the index list could not be read past its first %d "
                   "indexes (%s); the others are left out of this pass",
                   name.c_str(), read, dbx_server_said(d_).c_str());
      return;
    }
    if (slice.empty()) {
      if (read == 0 && verbose_switch)
        WRITE_LOG_AT("e", "jsvtbld0520", "No rows in result set for '%.50s'", sql.c_str());
      return;
    }
    // A slice that ends where the one before ended would come again for ever.
    if (after && slice.back().object == after->object && slice.back().id == after->id) {
      WRITE_LOG_AT("w", "jsvtbld0552",
                   "Database '%s': the index list gave the same indexes again after %d; the "
                   "others are left out of this pass",
                   name.c_str(), read);
      return;
    }
    read += static_cast<int>(slice.size());
    for (const Index& index : slice) {
      if (!IndexRow(name, id, index)) {
        link_broken_ = true;
        return;
      }
    }
    if (static_cast<int>(slice.size()) < DB_MAX_ROWS) return;
    after = slice.back();
  }
}

std::string TableDetailPass::IndexSlice(const Index* after) {
  std::string more;
  if (after != nullptr) more = sql_format(kIndexesAfter, after->object, after->object, after->id);
  return sql_format(kIndexes, DB_MAX_ROWS, more.c_str());
}

bool TableDetailPass::ReadIndexes(const std::string& sql, std::vector<Index>* slice) {
  slice->clear();
  if (Exec(sql) != 0) {
    if (verbose_switch) WRITE_LOG_AT("wl", "jsvtbld0551", "DoSql failed for '%s'", sql.c_str());
    return false;
  }
  int rc = process_row_results(d_, nullptr, sql.c_str());
  db_data* indexes = d_->current;
  if (rc == 0 && indexes != nullptr) {
    for (int r = 0; r < indexes->rowsUsed && r < DB_MAX_ROWS; ++r) {
      if (indexes->rows[r] == nullptr) continue;
      slice->push_back({cell(indexes, r, 0), atoll(cell(indexes, r, 1).c_str()),
                        atoll(cell(indexes, r, 2).c_str()), cell(indexes, r, 3)});
    }
  }
  dbx* d = d_;
  freeDBresults(&d, 'a');
  if (rc != 0) {
    if (verbose_switch)
      WRITE_LOG_AT("e", "jsvtbld0515", "Process_row_results failed for '%.50s'", sql.c_str());
    return false;
  }
  return true;
}

bool tbld_link_broken() { return *dbx_status_word() == 2; }

IndexFigures index_fragmentation(dbx* d, bool timed, int database, long long object,
                                 long long index, const FragmentationIds& ids,
                                 double* fragmentation, long long* age) {
  std::string sql = sql_format(kTbldFragmentation, database, object, index);
  int rc = timed ? DoSQL(d, sql.c_str()) : DoSQL_no_timeout(d, sql.c_str());
  // A fragmentation not read is no data in its index's row, said always with what the server
  // answered; on a broken link the caller ends its pass.
  if (rc != 0) {
    if (tbld_link_broken()) return IndexFigures::link_broken;
    WRITE_LOG_AT("wl", ids.run,
                 "The fragmentation of index %lld of object %lld in database %d could not be "
                 "read (%s); its age and fragmentation are no data",
                 index, object, database, dbx_server_said(d).c_str());
    return IndexFigures::not_read;
  }
  IndexFigures figures = IndexFigures::none;
  if (process_row_results(d, nullptr, sql.c_str()) != 0) {
    if (tbld_link_broken()) {
      figures = IndexFigures::link_broken;
    } else {
      WRITE_LOG_AT("wl", ids.read,
                   "The fragmentation of index %lld of object %lld in database %d could not be "
                   "read to its end (%s); its age and fragmentation are no data",
                   index, object, database, dbx_server_said(d).c_str());
      figures = IndexFigures::not_read;
    }
  } else if (d->current == nullptr || d->current->rowsUsed == 0 || d->current->rows[0] == nullptr) {
    if (debug_on(4)) WRITE_LOG_AT("e", ids.empty, "No rows in result set for '%s'", sql.c_str());
  } else {
    *fragmentation = atof(cell(d->current, 0, 2).c_str());
    *age = atoll(cell(d->current, 0, 3).c_str());
    figures = IndexFigures::read;
  }
  freeDBresults(&d, 'a');
  return figures;
}

std::optional<double> table_size(dbx* d, bool timed, int database, long long object,
                                 const FragmentationIds& ids) {
  std::string sql =
      sql_format(kTbldSize, static_cast<unsigned>(database), static_cast<unsigned>(object));
  // A size not read is no data (-1 in the row), never an empty table.
  if ((timed ? DoSQL(d, sql.c_str()) : DoSQL_no_timeout(d, sql.c_str())) != 0) {
    WRITE_LOG_AT("wl", ids.run, "doSQL failed for '%s' (%s): the size is no data", sql.c_str(),
                 dbx_server_said(d).c_str());
    return std::nullopt;
  }
  std::optional<double> size;
  if (process_row_results(d, nullptr, sql.c_str()) != 0) {
    WRITE_LOG_AT("wl", ids.read, "Process_row_results failed for '%s' (%s): the size is no data",
                 sql.c_str(), dbx_server_said(d).c_str());
  } else if (d->current == nullptr || d->current->rowsUsed == 0) {
    if (verbose_switch)
      WRITE_LOG_AT("e", ids.empty, "No rows in result set for '%s'", sql.c_str());
    size = 0;
  } else {
    size = atof(cell(d->current, d->current->rowsUsed - 1, 0).c_str());
  }
  freeDBresults(&d, 'a');
  return size;
}

bool TableDetailPass::IndexRow(const std::string& database, int id, const Index& index) {
  double fragmentation = 0;
  long long age_minutes = 0;
  IndexFigures figures =
      index_fragmentation(d_, !working_, id, index.object, index.id,
                          {"jsvtbld0551", "jsvtbld0515", "jsvtbld0520"}, &fragmentation,
                          &age_minutes);
  if (figures == IndexFigures::none) return true;
  if (figures == IndexFigures::link_broken) return false;
  std::optional<unsigned long> fragmentation100;
  std::string age = "-1";
  if (figures == IndexFigures::read) {
    fragmentation100 = field_value(std::trunc(fragmentation * 100));
    age = std::to_string(age_minutes > 0 ? static_cast<unsigned long>(age_minutes) : 0UL);
  }
  std::string index_name = index.id == 0 || index.id == 255 ? " " : index.name;
  std::optional<unsigned long> size100 = TableSize(id, index.object);
  auto figure = [](std::optional<unsigned long> v) {
    return v ? std::to_string(*v) : std::string("-1");
  };
  char now[AGENT_TIME_LEN + 1];
  jmb_detail::time_text_at(detail::tbld_now(), now, sizeof now, 4);
  std::string row = "->\"" + tbld_name(database) + "\"\t" +
                    std::to_string(static_cast<unsigned>(id)) + "\t\"" + tbld_name(index.table) +
                    "\"\t" + std::to_string(static_cast<uint32_t>(index.object)) + "\t" + age +
                    "\t" + figure(fragmentation100) + "\t" + figure(size100) + "\t\"" +
                    tbld_name(index_name) + "\"\t" +
                    std::to_string(static_cast<uint32_t>(index.id)) + "\t\"" + now + "\"\n";
  WriteRow(row, fragmentation100 ? fragmentation : -1, fragmentation100, size100);
  // A size not read because the link broke ends the pass as a broken fragmentation does.
  return size100 || !tbld_link_broken();
}

std::optional<unsigned long> TableDetailPass::TableSize(int id, long long object) {
  if (object == tally_.size_object) return tally_.size;
  std::optional<double> size = table_size(d_, !working_, id, object,
                                          {"jsvtbld0550", "jsvtbld0555", "jsvtbld0520"});
  if (!size) return std::nullopt;
  tally_.size = field_value(std::trunc(*size * 100));
  tally_.size_object = object;
  return tally_.size;
}

void TableDetailPass::WriteRow(const std::string& row, double fragmentation,
                               std::optional<unsigned long> fragmentation100,
                               std::optional<unsigned long> size100) {
  if (working_) {
    int slot = percent_slot(fragmentation);
    ++histogram_[slot];
    if (tally_.rows == 0) {
      tally_.header = ftell(out_);
      fputs(Header(tally_.header, true).c_str(), out_);
    }
    fprintf(out_, "%03d %s", slot, row.c_str());
  } else {
    fputs(row.c_str(), out_);
  }
  Written();
  ++total_;
  // A figure not read counts in neither of its bounds.
  if (fragmentation100 && (!tally_.fragmented || *fragmentation100 < tally_.min_fragmentation))
    tally_.min_fragmentation = *fragmentation100;
  if (fragmentation100 && (!tally_.fragmented || *fragmentation100 > tally_.max_fragmentation))
    tally_.max_fragmentation = *fragmentation100;
  if (fragmentation100) tally_.fragmented = true;
  if (size100 && (!tally_.sized || *size100 < tally_.min_size)) tally_.min_size = *size100;
  if (size100 && (!tally_.sized || *size100 > tally_.max_size)) tally_.max_size = *size100;
  if (size100) tally_.sized = true;
  ++tally_.rows;
}

// The header as first written (the begin time twice, zeros) or as rewritten after the rows.
std::string TableDetailPass::Header(long end, bool first) const {
  std::string begun = tbld_header_time(tally_.begun);
  std::string finished = first ? begun : tbld_header_time(detail::tbld_now());
  auto f = [&](unsigned long v) { return first ? 0UL : std::min(v, kFieldMax); };
  char line[256];
  snprintf(line, sizeof line, "# %05d %010ld %010lu %010lu %010lu %010lu %010d %s %s\n", tally_.id,
           std::min(end, static_cast<long>(kFieldMax)), f(tally_.min_fragmentation),
           f(tally_.max_fragmentation), f(tally_.min_size), f(tally_.max_size),
           first ? 0 : tally_.rows, begun.c_str(), finished.c_str());
  return line;
}

void TableDetailPass::Written() {
  // A write that stdio could not pass on leaves the file's error mark; its errno is right now,
  // before any statement of the pass sets errno again.
  if (write_error_ == 0 && ferror(out_) != 0) write_error_ = errno != 0 ? errno : EIO;
}

void TableDetailPass::RewriteHeader() {
  long end = ftell(out_);
  std::string header = Header(end, false);
  // A header of another length would overwrite the database's first row.
  if (header.size() != Header(tally_.header, true).size()) {
    WRITE_LOG_AT("w", "jsvtbld003", "Header of database %d not rewritten: its length changed",
                 tally_.id);
    return;
  }
  fseek(out_, tally_.header, SEEK_SET);
  fputs(header.c_str(), out_);
  fseek(out_, 0, SEEK_END);
  Written();
}

}  // namespace sqlreq
