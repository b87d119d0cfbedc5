// The growth room of a database's data and log files: what the files may still grow by, per
// drive, each drive's room capped by its disk's free space; and the unallocated space inside
// the data files.
//
// Drives on this host: a name beginning with a letter and ":" keeps that letter's drive; a name
// beginning with "/" lies on the volume of its directory, the first directory seen on a volume
// standing for the volume's root; any other name lies on no drive and adds no room.
#include <cctype>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "disk.h"
#include "jmbstr.h"
#include "jmbufil.h"
#include "jmbutil.h"
#include "qsql_dbdev.h"
#include "sqlreq.h"
#include "win32_errors.h"

namespace sqlreq {

namespace {

constexpr int kLetters = 26;
constexpr int kLogFile = 0x40;
// A log file's maxsize that means unlimited growth besides -1 (2 TB in pages).
constexpr long long kLogUnlimited = 268435456;

// The name as the disk is asked for it: blanks and double quotes gone at both ends.
std::string trimmed_name(const std::string& name) {
  size_t b = name.find_first_not_of(" \"");
  if (b == std::string::npos) return "";
  return name.substr(b, name.find_last_not_of(" \"") - b + 1);
}

std::string directory_of(const std::string& name) { return split_path(name).dir_sep; }

// A KB figure for a "%lu" trace; a negative room must not reach an unsigned conversion.
unsigned long ul(double kb) { return static_cast<unsigned long>(static_cast<long long>(kb)); }

// The growth routines' memory of the directories they asked: each failure said once.
AnswerMemory disks;

// The free bytes of a directory's disk that the server's account can write: a reserve for root
// is no room for its files.
bool avail_of(const std::string& dir, uint64_t* avail) {
  return disk_space_of(&disks, dir, avail, nullptr, nullptr);
}

// The drive a file lies on, and the room counted per drive in KB.
class Drives {
 public:
  struct Place {
    int slot = -1;
    bool unasked = false;       // a directory of this host that the disk query refused
    DWORD error = 0;            // and the error it gave
    uint64_t avail = 0;         // of the volume, when asking placed the file
    bool asked = false;
  };

  Place Of(const std::string& name) {
    Place p;
    if (name.size() >= 2 && isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
      p.slot = toupper(static_cast<unsigned char>(name[0])) - 'A';
      return p;
    }
    if (name.empty() || name[0] != '/') return p;
    std::string dir = directory_of(name);
    win::DiskSpace space;
    if (!win::disk_space(dir, &space)) {
      p.unasked = true;
      p.error = GetLastError();
      return p;
    }
    note_disk_answer(&disks, dir, 0);
    p.asked = true;
    p.avail = space.avail;
    for (size_t i = 0; i < volumes_.size(); ++i) {
      if (volumes_[i].volume == space.volume) {
        p.slot = kLetters + static_cast<int>(i);
        return p;
      }
    }
    volumes_.push_back({space.volume, dir});
    p.slot = kLetters + static_cast<int>(volumes_.size()) - 1;
    return p;
  }

  // The free KB of the disk holding the file; false (error logged) when it cannot be read.
  bool FreeKbOf(const std::string& name, const Place& p, double* kb) {
    if (p.asked) {
      *kb = static_cast<double>(p.avail / 1024);
      return true;
    }
    uint64_t avail = 0;
    if (!avail_of(directory_of(name), &avail)) return false;
    *kb = static_cast<double>(avail / 1024);
    return true;
  }

  double& Room(int slot) {
    if (static_cast<size_t>(slot) >= room_.size()) room_.resize(static_cast<size_t>(slot) + 1);
    return room_[static_cast<size_t>(slot)];
  }

  // Each drive's room capped by its root's free KB; a root that cannot be read counts its room.
  double Sum(const char* label) {
    double sum = 0;
    for (size_t i = 0; i < room_.size(); ++i) {
      if (room_[i] == 0) continue;
      std::string root = i < kLetters ? std::string(1, static_cast<char>('A' + i)) + ":\\"
                                      : volumes_[i - kLetters].root;
      uint64_t avail = 0;
      double cap = room_[i];
      if (avail_of(root, &avail)) cap = static_cast<double>(avail / 1024);
      if (debug_levels[4] > 1) {
        WRITE_LOG_AT("t", "mss0559",
                     "Disk max free space available (KB) '%lu' per_drive_free_space [%lu] "
                     "%s[i] [%lu]",
                     ul(cap), static_cast<unsigned long>(i), label, ul(room_[i]));
      }
      sum += std::min(room_[i], cap);
    }
    return sum;
  }

 private:
  struct Volume {
    std::string volume;
    std::string root;
  };
  std::vector<Volume> volumes_;
  std::vector<double> room_;
};

// One row of the file list.
struct FileRow {
  long long size = 0, maxsize = 0, growth = 0, status = 0;
  std::string filename;
};

// Switches to the database and reads its file list; 0, or -1 when the list was not read
// (refused to the login, or its answer cut short): the room on the files is then not known.
int read_files(const char* database, std::vector<FileRow>* files) {
  dbx* d = state().connection;
  std::vector<char> name(database, database + strlen(database) + 1);
  if (DB_to_use(d, name.data()) != 0) {
    WRITE_LOG_AT("wl", "mss0605", "could not use database %s (%s): its files are not read",
                 database, dbx_server_said(d).c_str());
    return -1;
  }
  const char* sql =
      "(SELECT fileid, groupid, size, maxsize, growth, status, filename, "
      "substring(filename,1,3) FROM sysfiles)";
  Rows rows;
  QueryResult q = run_query(d, sql, &rows);
  if (q.ran != Ran::ok) {
    WRITE_LOG_AT("wl", "mss0610",
                 "The files of database '%s' could not be read (%s): the room on them is no data",
                 database, dbx_server_said(d).c_str());
    return -1;
  }
  int size = rows.Col("size"), maxsize = rows.Col("maxsize"), growth = rows.Col("growth");
  int status = rows.Col("status"), filename = rows.Col("filename");
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    FileRow f;
    f.size = atoll(rows.At(r, size).c_str());
    f.maxsize = atoll(rows.At(r, maxsize).c_str());
    f.growth = atoll(rows.At(r, growth).c_str());
    f.status = atoll(rows.At(r, status).c_str());
    f.filename = trimmed_name(rows.At(r, filename));
    files->push_back(f);
  }
  return 0;
}

void trace_file(const char* what, const FileRow& f) {
  if (!debug_on(3)) return;
  WRITE_LOG_AT("t", "mss0558", "%s Size '%d'; %s max size '%d'; %s growth '%d'; %s status '0x%lx'",
               what, static_cast<int>(f.size), what, static_cast<int>(f.maxsize), what,
               static_cast<int>(f.growth), what, static_cast<unsigned long>(f.status));
}

// The unallocated KB of a database, from unallocated_space's megabytes.
double unallocated_kb(const char* database) {
  double mb = 0;
  unallocated_space(database, &mb);
  return std::trunc(mb * 1024);
}

}  // namespace

int data_files_growth(const char* database, int* files_out, double* room_out,
                      double* unalloc_out) {
  if (files_out) *files_out = 0;
  if (room_out) *room_out = 0;
  if (unalloc_out) *unalloc_out = 0;
  std::vector<FileRow> files;
  int code = read_files(database, &files);
  if (code != 0) return code;
  Drives drives;
  std::set<int> unlimited;
  bool growth_seen = false;
  double unalloc = 0, room = 0;
  int count = 0;
  for (const FileRow& f : files) {
    if (f.status & kLogFile) continue;
    ++count;
    trace_file("DB", f);
    if (debug_on(3)) WRITE_LOG_AT("t", "mss0559", "DB filename '%s'", f.filename.c_str());
    Drives::Place p = drives.Of(f.filename);
    if (p.slot >= 0 && unlimited.count(p.slot)) continue;
    if (f.growth == 0) {
      // A fixed-size file needs no disk: it counts wherever it lies.
      if (!growth_seen && code != 99) {
        unalloc = unallocated_kb(database);
        code = 99;
      }
      continue;
    }
    if (f.maxsize == -1) {
      if (p.slot < 0 && !p.unasked) continue;
      double free_kb = 0;
      if (p.unasked || !drives.FreeKbOf(f.filename, p, &free_kb)) {
        if (p.unasked) note_disk_answer(&disks, directory_of(f.filename), p.error);
        return -1;
      }
      unlimited.insert(p.slot);
      growth_seen = true;
      drives.Room(p.slot) = free_kb;
    } else if (f.maxsize > 0 && p.slot >= 0) {
      growth_seen = true;
      drives.Room(p.slot) += static_cast<double>((f.maxsize - f.size) * 8);
    }
  }
  if (code == 99) {
    if (growth_seen) {
      code = 0;
    } else {
      room = unalloc;
    }
  }
  if (growth_seen) {
    room = drives.Sum("dbfree_sapce");
    if (unalloc_out && unalloc == 0) unalloc = unallocated_kb(database);
  }
  if (debug_on(3)) {
    WRITE_LOG_AT("t", "mss0559",
                 "(%s)DB max free available (KB) '%lu' Free space in datafile [%lu] [%lf] and "
                 "ret = %d",
                 database, ul(room), ul(unalloc), unalloc, code);
  }
  if (files_out) *files_out = count;
  if (room_out) *room_out = room;
  if (unalloc_out) *unalloc_out = unalloc;
  return code;
}

int log_files_growth(const char* database, double* room_out, double log_kb,
                     double log_percent) {
  if (room_out) *room_out = 0;
  std::vector<FileRow> files;
  int code = read_files(database, &files);
  if (code != 0 && room_out) *room_out = -1;
  if (code == 0) {
    Drives drives;
    bool growth_seen = false, estimated = false;
    double estimate = 0;
    for (const FileRow& f : files) {
      if (!(f.status & kLogFile)) continue;
      trace_file("Log", f);
      Drives::Place p = drives.Of(f.filename);
      if (f.growth == 0) {
        if (!growth_seen && !estimated) {
          estimated = true;
          estimate = log_percent == -1
                         ? -1
                         : std::trunc((10000 - log_percent * 100) * 0.0001 * log_kb);
        }
        continue;
      }
      if (f.maxsize == -1 || f.maxsize == kLogUnlimited) {
        if (p.slot < 0 && !p.unasked) continue;
        if (debug_on(3)) WRITE_LOG_AT("t", "mss0559", "DB Log filename '%s'", f.filename.c_str());
        double free_kb = 0;
        if (p.unasked || !drives.FreeKbOf(f.filename, p, &free_kb)) {
          if (p.unasked) note_disk_answer(&disks, directory_of(f.filename), p.error);
          code = -1;
          break;
        }
        growth_seen = true;
        drives.Room(p.slot) = free_kb;
      } else if (f.maxsize > 0 && p.slot >= 0) {
        WRITE_LOG_AT("wl", "mss0559", "DataMax Values greater than Zero %d",
                     static_cast<int>(f.maxsize));
        growth_seen = true;
        drives.Room(p.slot) += static_cast<double>((f.maxsize - f.size) * 8);
      }
    }
    if (code == 0) {
      double room = 0;
      if (estimated) {
        room = estimate;
        code = 99;
      }
      if (growth_seen) {
        code = 0;
        // A fixed log's free part not known (no percentage) leaves the sum unknown too.
        room = room < 0 ? -1 : room + drives.Sum("ulLogFree_Sapce");
      }
      if (room_out) *room_out = room;
    }
  }
  WRITE_LOG_AT("wl", "LogFile", "ret = %d", code);
  return code;
}

int unallocated_space(const char* database, double* megabytes) {
  *megabytes = 0;
  dbx* d = state().connection;
  std::string use = "USE " + sql_identifier(database);
  if (DoSQL(d, use.c_str()) != 0) {
    WRITE_LOG_AT("wl", "mss1705", "Could not connect to : %s", database);
    return 0;
  }
  std::string reserved_sql =
      database_version() > 8
          ? std::string("select reservedpages = sum(a.total_pages) from sys.allocation_units a") +
                no_lock()
          : "select sum(convert(dec(15),reserved)) from sysindexes where indid in (0, 1, 255)";
  struct Step {
    std::string sql;
    const char* exec_id;
    const char* fetch_id;
  } steps[] = {
      {"select sum(convert(dec(15),size)) from sysfiles where (status & 64 = 0)", "mss1710",
       "mss1715"},
      {"select low from master.dbo.spt_values where number = 1 and type = 'E'", "mss1720",
       "mss1725"},
      {reserved_sql, "mss1730", "mss1735"},
  };
  double figures[3] = {};
  for (int i = 0; i < 3; ++i) {
    Rows rows;
    QueryResult q = run_query(d, steps[i].sql, &rows);
    if (q.ran == Ran::exec_failed) {
      WRITE_LOG_AT("wl", steps[i].exec_id, "doSQL '%s' failed", steps[i].sql.c_str());
      WRITE_LOG_AT("wl", steps[i].exec_id, "doSQL rc = %d", q.rc);
    } else if (q.ran == Ran::fetch_failed && verbose_switch) {
      WRITE_LOG_AT("e", steps[i].fetch_id, "Process_row_results failed for : %s",
                   steps[i].sql.c_str());
    }
    // A figure that cannot be read leaves the space unknown, which counts as none.
    if (q.ran != Ran::ok) return 0;
    figures[i] = atof(rows.At(0, 0).c_str());
  }
  double data_pages = figures[0];
  double pages_per_mb = figures[1] > 0 ? std::trunc(1048576 / figures[1]) : 0;
  double reserved = figures[2];
  double result = pages_per_mb == 0 ? 0 : (data_pages - reserved) / pages_per_mb;
  if (debug_on(3)) {
    WRITE_LOG_AT("t", "mss1705", "reservedSize : %.4f", reserved);
    WRITE_LOG_AT("t", "mss1705", "dbSize : %.4f", data_pages);
    WRITE_LOG_AT("t", "mss1705", "pagesPerMB : %.4f", pages_per_mb);
    WRITE_LOG_AT("t", "mss1705", "unallocatedSpace : %.4f", result);
  }
  *megabytes = result;
  return 0;
}

}  // namespace sqlreq
