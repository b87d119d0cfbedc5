// The no-lock hint, the database version, and statements whose rows are copied out so that the
// connection's records stay few however many statements a request runs.
#include <cstdlib>
#include <cstring>

#include <mutex>
#include <set>

#include "disk.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "qsql_dbdev.h"
#include "qsql_query.h"
#include "sqlreq.h"
#include "win32_errors.h"

namespace sqlreq {

void note_disk_answer(AnswerMemory* memory, const std::string& dir, DWORD error, bool* said) {
  static std::mutex lock;
  AnswerMemory::Change change;
  {
    std::lock_guard<std::mutex> guard(lock);
    change = memory->Record(dir, error == 0 ? "" : std::to_string(error));
  }
  if (said != nullptr) *said = change == AnswerMemory::Change::failed;
  if (change == AnswerMemory::Change::failed) {
    SetLastError(error);
    format_win32_error("GetDiskFreeSpaceExA()", "failed for", dir.c_str(), "", "");
  } else if (change == AnswerMemory::Change::recovered) {
    WRITE_LOG_AT("i", "mss9006", "Disk space information of %s is readable again", dir.c_str());
  }
}

bool disk_space_of(AnswerMemory* memory, const std::string& dir, uint64_t* avail,
                   uint64_t* total, uint64_t* total_free, bool* said) {
  bool ok = GetDiskFreeSpaceExA(dir.c_str(), avail, total, total_free);
  note_disk_answer(memory, dir, ok ? 0 : GetLastError(), said);
  return ok;
}

int database_version() {
  return env_vars.dbversion != nullptr ? atoi(env_vars.dbversion) : 0;
}

int Rows::Col(const char* name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (str_casecmp(columns[i].c_str(), name) == 0) return static_cast<int>(i);
  WRITE_LOG_AT("wl", "mss0705", "No '%s' column in result set", name);
  return -1;
}

const std::string& Rows::At(size_t r, int c) const {
  static const std::string none;
  if (r >= rows.size() || c < 0 || static_cast<size_t>(c) >= rows[r].size()) return none;
  return rows[r][static_cast<size_t>(c)];
}

QueryResult run_query(dbx* d, const std::string& sql, Rows* out) {
  *out = Rows{};
  QueryResult result;
  result.rc = DoSQL(d, sql.c_str());
  if (result.rc != 0) {
    result.ran = Ran::exec_failed;
    return result;
  }
  result.rc = process_row_results(d, nullptr, sql.c_str());
  // A list is read whole; one that ran away past the access layer's guard gives the rows it
  // holds, with a W line once a call for each statement.
  if (cut_at_guard(d->current, result.rc)) {
    static unsigned said_in_call = 0;
    static std::set<std::string> said;
    if (said_in_call != state().call) said.clear();
    said_in_call = state().call;
    if (said.insert(sql).second) {
      WRITE_LOG_AT("w", "mss0409", "More than %d rows from %s; the first %d are taken",
                   DB_MAX_RESULT_ROWS, sql.c_str(), DB_MAX_RESULT_ROWS);
    }
    result.rc = 0;
  }
  if (result.rc != 0) {
    result.ran = Ran::fetch_failed;
    return result;
  }
  db_data* set = d->current;
  if (set != nullptr) {
    for (int c = 0; c < set->colcount; ++c)
      out->columns.emplace_back(set->Acoldata != nullptr ? set->Acoldata[c].name : "");
    for (int r = 0; r < set->maxNumRows; ++r) {
      if (set->rows[r] == nullptr) continue;
      std::vector<std::string> row;
      for (int c = 0; c < set->colcount; ++c) row.push_back(cell(set, r, c));
      out->rows.push_back(std::move(row));
    }
    freeDBresults(&d, 'a');
  }
  return result;
}

int64_t hundredths_mb(double kb) {
  // A room below nothing (a file past its limit) is no room, not a wrapped figure.
  if (kb < 0) return 0;
  return static_cast<int64_t>(kb * 100 / 1024);
}

}  // namespace sqlreq
