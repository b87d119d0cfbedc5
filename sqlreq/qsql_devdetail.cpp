// Code 7: one row per file of the online databases (or of the databases named in the request)
// with the space the file has and how much of it is free. A growing file is measured against
// its disk or its limit; fixed-size files follow after all databases, measured by the pages
// they use, each asked on a statement of its own.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "disk.h"
#include "jmbntreg.h"
#include "jmbstr.h"
#include "jmbufil.h"
#include "jmbutil.h"
#include "qsql_dbdev.h"
#include "qsql_query.h"
#include "sqlreq.h"
#include "win32_errors.h"

namespace sqlreq {

namespace {

constexpr const char kFixedFormat[] = "->\"%s\"\t\"%s\"\t%lu\t%lu\t%lu\t\"%s\"\t\"%s\"\t\"%s\"%s";
// SQL Server's name length and the longest physical file name a fixed-size file's row shows,
// in characters.
constexpr size_t kNameMax = 128;
constexpr size_t kPathMax = 260;
constexpr int kLogFile = 0x40;
// The no-data value of a figure, written 4294967295 by the row's "%lu" as the control files
// know it. Figures are otherwise written whole: a disk of 50 TB has more hundredths of a MB
// than 32 bits hold.
constexpr uint64_t kNoFigure = UINT32_MAX;

std::string g_format;

const std::string& row_format() {
  if (!g_format.empty()) return g_format;
  g_format = kFixedFormat;
  char* setting = get_env("COLL_JSVDDEVD", 0, nullptr);
  if (setting != nullptr && row_format_ok(setting, kFixedFormat)) {
    g_format = setting;
    WRITE_LOG_AT("i", "mss0402", "Override for COLL_JSVDDEVD='%s'", setting);
  }
  MEM_FREE(setting);
  return g_format;
}

// One file's row; also a pending fixed-size file until its used space is known.
struct FileFigures {
  std::string database, logical, type, physical, mirror;
  uint64_t size = 0, free = 0, percent = 0;
};

// Texts from the server lose the row's separators; the no-data row's texts are written as
// they are, its " " keeping its quotes.
void write_row(const FileFigures& f, bool as_is = false) {
  auto t = [&](const std::string& text) { return as_is ? text : row_text(text); };
  // The setting was checked to hold these conversions in this order.
  fprintf(state().out, row_format().c_str(), t(f.database).c_str(), t(f.logical).c_str(),
          static_cast<unsigned long>(f.size), static_cast<unsigned long>(f.free),
          static_cast<unsigned long>(f.percent), f.type.c_str(), t(f.physical).c_str(),
          t(f.mirror).c_str(), "\n");
}

uint64_t percent_of(double free, double size) {
  return size == 0 ? 0 : static_cast<uint64_t>(free / size * 100 * 100);
}

// The database names: the request's words, else the online databases of the server. False
// when the server's list could not be read; a list that names no online database (a filter
// naming none of the server's, or only databases that are not online) leaves *names empty.
// The server's list of databases with their states; a where clause may follow.
constexpr const char kListSql[] = "select name , state from sys.databases ";

bool database_names(int argc, char** argv, std::vector<std::string>* names) {
  if (argc > 0) {
    for (int i = 0; i < argc; ++i) names->emplace_back(argv[i] != nullptr ? argv[i] : "");
    return true;
  }
  std::string sql = kListSql;
  add_include_dbnames_filter(sql, "name", 1);
  Rows rows;
  QueryResult q = run_query(state().connection, sql, &rows);
  if (q.ran == Ran::exec_failed) {
    WRITE_LOG_AT("e", "mss0514", "The server's list of databases could not be read");
    return false;
  }
  if (q.ran == Ran::fetch_failed) {
    WRITE_LOG_AT("e", "mss0515", "Process_row_results failed");
    return false;
  }
  if (rows.rows.empty()) {
    say_no_database("mss0520");
    return true;
  }
  for (size_t r = 0; r < rows.rows.size(); ++r)
    if (atoi(rows.At(r, 1).c_str()) == 0) names->push_back(rows.At(r, 0));
  if (names->empty()) WRITE_LOG_AT("e", "mss0505", "MS SQL Server not running");
  return true;
}

// The databases that the mirroring counters name; *read false (said once, for the pass) when
// the counters could not be read, so that no file is shown as not mirrored on that account.
std::vector<std::string> mirror_instances(bool* read) {
  std::vector<std::string> out;
  int count = 0;
  unsigned long failures = ntreg_read_failures();
  char** list = ntreg_get_mirroring_instances(&count);
  *read = ntreg_read_failures() == failures;
  if (!*read) {
    WRITE_LOG_AT("w", "mss0408",
                 "Database Mirroring counters could not be read: the mirror column is "
                 "\"nodata\" in this pass");
  }
  if (list == nullptr) return out;
  for (int i = 0; i < count; ++i) {
    if (list[i] != nullptr) out.emplace_back(list[i]);
    MEM_FREE(list[i]);
  }
  MEM_FREE(list);
  return out;
}

// A disk as a file's row shows it: its size, the free space that the server's account can
// write (a reserve for root is no room for a file) and that space's share of the used and
// available space, as df gives it.
struct DiskFigures {
  uint64_t size_mb = 0, free_mb = 0, percent = 0;

  void Measure(FileFigures* f) const {
    f->size = size_mb * 100;
    f->free = free_mb * 100;
    f->percent = percent;
  }
};

// The figures of the disk that holds the file; all 0 when unknown. False when the disk cannot
// be asked (a directory on another host, say): its figures are then unknown, never a disk of
// size 0 with nothing free.
bool disk_of(const std::string& physical, DiskFigures* disk) {
  size_t b = physical.find_first_not_of(" \"");
  std::string name =
      b == std::string::npos ? "" : physical.substr(b, physical.find_last_not_of(" \"") - b + 1);
  std::string dir = split_path(name).dir_sep;
  uint64_t avail = 0, total = 0, total_free = 0;
  *disk = DiskFigures{};
  // The request's own memory of the directories it asked: said once per directory.
  static AnswerMemory disks;
  bool said = false;
  if (!disk_space_of(&disks, dir, &avail, &total, &total_free, &said)) {
    if (said) {
      WRITE_LOG_AT("e", "mss0420",
                   "GetDiskFreeSpaceEx() error.  Unable to obtain disk space information.");
    }
    return false;
  }
  disk->size_mb = total / 1024 / 1024;
  disk->free_mb = avail / 1024 / 1024;
  disk->percent = static_cast<uint64_t>(win::available_share100(total, total_free, avail));
  return true;
}

struct Pass {
  int result = -1;
  int processed = 0;
  size_t passed_over = 0;  // databases the request could not switch to
  std::vector<FileFigures> pending;
  std::vector<std::string> mirrors;
  bool mirrors_read = true;  // false: a file not among them may be mirrored all the same
};

// Whether the server still answers after the switch to the database failed: its entry is asked
// for again. No entry: the database was dropped after the list named it. An entry: it is not
// online, or not open to the login. False when the statement fails: the link (or the server)
// is gone, and every database after this one would be passed over alike.
bool server_answers_for(const std::string& database) {
  std::string sql = std::string(kListSql) + "where name = " + sql_name_literal(database);
  Rows rows;
  if (run_query(state().connection, sql, &rows).ran != Ran::ok) return false;
  if (rows.rows.empty()) {
    WRITE_LOG_AT("wl", "mss0406", "Database '%s' is no longer on the server: passed over",
                 database.c_str());
  }
  return true;
}

// One database's files; false when the pass is to end here.
bool files_of(const std::string& database, Pass* pass) {
  dbx* d = state().connection;
  std::vector<char> name(database.begin(), database.end());
  name.push_back('\0');
  if (DB_to_use(d, name.data()) != 0) {
    WRITE_LOG_AT("wl", "mss0406", "could not use database %s.", database.c_str());
    if (!server_answers_for(database)) return false;
    ++pass->passed_over;
    pass->result = 0;
    return true;
  }
  const char* sql =
      "(SELECT fileid, groupid, size, maxsize, growth, status, name, filename FROM sysfiles)";
  Rows rows;
  QueryResult q = run_query(d, sql, &rows);
  pass->result = q.rc;
  if (q.ran != Ran::ok) {
    // Files not read (refused to the login, or an answer cut short) are left out of the
    // answer, and the line says so; a broken link ends the pass at the next database.
    WRITE_LOG_AT("wl", "mss0407", "The files of database '%s' could not be read (%s): passed over",
                 database.c_str(), dbx_server_said(d).c_str());
    return true;
  }
  int c_size = rows.Col("size"), c_max = rows.Col("maxsize"), c_growth = rows.Col("growth");
  int c_status = rows.Col("status"), c_name = rows.Col("name"), c_file = rows.Col("filename");
  bool mirrored = false;
  for (const std::string& m : pass->mirrors) mirrored = mirrored || m == database;
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    FileFigures f;
    f.database = database;
    f.logical = rows.At(r, c_name);
    f.physical = rows.At(r, c_file);
    f.mirror = mirrored ? f.logical : pass->mirrors_read ? "N/A" : "nodata";
    f.type = (atoll(rows.At(r, c_status).c_str()) & kLogFile) ? "1" : "2";
    long long size = atoll(rows.At(r, c_size).c_str());
    long long maxsize = atoll(rows.At(r, c_max).c_str());
    long long growth = atoll(rows.At(r, c_growth).c_str());
    DiskFigures disk;
    bool disk_known = disk_of(rows.At(r, c_file), &disk);
    ++pass->processed;
    bool growable = growth != 0 && (maxsize == -1 || maxsize > 0);
    if (growable && !disk_known) {
      // Measured against its disk, or against a limit whose room the disk decides: without
      // the disk there is no figure to give.
      f.size = f.free = f.percent = kNoFigure;
      write_row(f);
    } else if (growth != 0 && maxsize == -1) {
      disk.Measure(&f);
      write_row(f);
    } else if (growth != 0 && maxsize > 0) {
      // A limit of 4 TB or more has more KB than 32 bits hold.
      uint64_t limit_mb = static_cast<uint64_t>(maxsize) * 8 / 1024;
      if (limit_mb > disk.free_mb) {
        disk.Measure(&f);
      } else {
        // A file already past its limit has no room left, rather than a wrapped figure.
        uint64_t current_mb = size > 0 ? static_cast<uint64_t>(size) * 8 / 1024 : 0;
        f.size = limit_mb * 100;
        f.free = current_mb >= limit_mb ? 0 : (limit_mb - current_mb) * 100;
        f.percent = percent_of(static_cast<double>(f.free), static_cast<double>(f.size));
      }
      write_row(f);
    } else {
      // Fixed size, and a growth with no limit this request can read (maxsize 0 or below -1).
      // The names stay whole until the used space is asked for.
      f.size = size > 0 ? static_cast<uint64_t>(size * 8 / 1024.0 * 100) : 0;
      pass->pending.push_back(f);
    }
  }
  return true;
}

void write_pending(Pass* pass) {
  for (FileFigures& f : pass->pending) {
    bool ok = false;
    double used = std::trunc(file_space_used(f.database.c_str(), f.logical.c_str(), &ok));
    f.database = cut_characters(f.database, kNameMax);
    f.logical = cut_characters(f.logical, kNameMax);
    f.physical = cut_characters(f.physical, kPathMax);
    f.mirror = cut_characters(f.mirror, kNameMax);
    if (!ok) {
      // Unknown usage is not free space: the figures say unknown, as the no-data row does.
      f.free = f.percent = kNoFigure;
    } else {
      double size = static_cast<double>(f.size);
      f.free = used > size ? 0 : static_cast<uint64_t>(size - used);
      f.percent = percent_of(static_cast<double>(f.free), size);
    }
    write_row(f);
  }
  pass->pending.clear();
}

void no_data_row() {
  FileFigures f;
  f.database = "nodata";
  f.logical = f.type = f.physical = f.mirror = "\" \"";
  f.size = f.free = f.percent = kNoFigure;
  write_row(f, true);
}

}  // namespace

double file_space_used(const char* database, const char* logical_name, bool* ok) {
  if (ok) *ok = false;
  RequestState& s = state();
  if (handler_connect() != 0) {
    WRITE_LOG_AT("wl", "mss0404", "could not use database db_name=%s.", database);
    handler_release();
    return 0;
  }
  double value = 0;
  std::vector<char> name(database, database + strlen(database) + 1);
  if (DB_to_use(s.connection, name.data()) != 0) {
    WRITE_LOG_AT("wl", "mss0406", "DB_to_use not use database db_name=%s.", database);
  } else {
    // The name as a Unicode literal: one without the N prefix is first taken into the
    // database's code page, which loses the letters it lacks.
    std::string sql = "select fileproperty(N'" + sql_literal(logical_name) +
                      "','spaceused') as 'allocated'";
    Rows rows;
    QueryResult q = run_query(s.connection, sql, &rows);
    if (q.ran == Ran::exec_failed) {
      WRITE_LOG_AT("wl", "mss0407", "DoSQL failed");
    } else if (q.ran == Ran::fetch_failed) {
      WRITE_LOG_AT("wl", "mss0407", "Process_row failed");
    } else {
      int c = rows.Col("allocated");
      // No row or a NULL: the server does not know the file's usage.
      if (c >= 0 && !rows.At(0, c).empty()) {
        value = atof(rows.At(0, c).c_str()) * 8 / 1024 * 100;
        if (ok) *ok = true;
      }
    }
  }
  handler_release();
  return value;
}

int qsql_device_detail(int argc, char** argv) {
  row_format();
  Pass pass;
  std::vector<std::string> names;
  bool no_database = false;
  bool ended = false;
  if (handler_connect() != 0) {
    WRITE_LOG_AT("wl", "mss0404", "Could not connect to MS SQL Server");
  } else if (int rc = ntreg_command("-cintmptlfl", "default", nullptr); rc != 0) {
    WRITE_LOG_AT("e", "mss0403", "Failure during creation of perflib counter index file; rc = %d",
                 rc);
  } else if (database_names(argc, argv, &names)) {
    pass.mirrors = mirror_instances(&pass.mirrors_read);
    for (size_t i = 0; i < names.size() && !ended; ++i) {
      if (files_of(names[i], &pass)) continue;
      // A link that broke, or a server that no longer answers, ends the pass short of the
      // databases after this one: the files read are not the server's, and the request fails
      // rather than answering for fewer databases than there are.
      WRITE_LOG_AT("e", "mss0521",
                   "The pass over the databases ended at '%s', database %zu of %zu: no answer",
                   names[i].c_str(), i + 1, names.size());
      ended = true;
    }
    // The server's list named no online database, or each one it named was dropped or taken
    // offline before the request came to it.
    no_database = argc <= 0 && pass.passed_over == names.size();
  }
  handler_release();
  if (ended) {
    // The fixed-size files of the databases before are not asked for: the answer is none.
    if (pass.processed == 0) no_data_row();
    return -1;
  }
  if (pass.processed > 0) {
    write_pending(&pass);
  } else {
    no_data_row();
    // A server whose list names no online database has nothing to report: the no-data row is
    // the answer, so that the tables built on this request still answer. Otherwise nothing
    // could be reported: that is no success, whatever the last step said.
    if (no_database) {
      pass.result = 0;
    } else if (pass.result == 0) {
      pass.result = -1;
    }
  }
  return pass.result;
}

}  // namespace sqlreq
