// jsvfgrp: for every filegroup of every usable database, the space used, the share of the
// space it may reach, and that space, which the free space of the volumes bounds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "exit_frame.h"
#include "fgrp_space.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

const char* const kUsage[] = {
    "Usage: jsvfgrp -S <server name> -D <database name> -O <odbc definition>\n",
    "               -U <userid> -P <password>\n",
    "  Returns MSSQL Filegroup Details:  \n",
    nullptr,
};

constexpr size_t kServerLimit = 63;
constexpr size_t kValueLimit = 207;

// Database states that leave a database out: loading, pre-recovery, recovering, suspect,
// offline and emergency mode.
constexpr long kUnusableStates = 0x83e0;

constexpr char kFileQuery[] =
    "select name, filename, sf.groupid, 'size' = ((convert(dec, size) * 8)/1024), "
    "'maxsize1' = (case maxsize when -1 then N'Unlimited' else convert(nvarchar(15), "
    "(convert(bigint, maxsize) * 8)/1024) end), "
    "growth, UPPER(substring(filename,1,3)),maxsize,groupname ";
constexpr char kFileQueryEnd[] =
    "..sysfiles sf, sysfilegroups sfg where sf.status & 0x40 != 0x40 and sf.groupid = "
    "sfg.groupid ORDER BY sf.groupid, maxsize desc";

constexpr char kListQuery[] = "select name,status from master.dbo.sysdatabases";

std::string quoted_identifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The name as a Unicode literal: one without the N prefix is first taken into the server's code
// page, which loses the letters it lacks.
std::string name_literal(const std::string& name) {
  std::string out = "N'";
  for (char c : name) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The row of a run that read no filegroup: its size, share and limit are no data (-1), never a
// filegroup of 0 MB.
void no_data(const char* message) {
  printf("->\"No Data\"\t0\t\"No Data\"\t-1\t-1\t-1 %s\n", message);
}

// Runs a statement and reads its results; false (after the messages) when either fails.
bool run(dbx* d, const std::string& sql) {
  int rc = DoSQL(d, sql.c_str());
  if (rc != 0) {
    WRITE_LOG_AT("wl", "fgrp104", "doSQL '%.50s' failed", sql.c_str());
    WRITE_LOG_AT("wl", "fgrp104", "doSQL rc = %d", rc);
    return false;
  }
  if (process_row_results(d, nullptr, sql.c_str()) != 0) {
    WRITE_LOG_AT("e", "fgrp105", "Process_row_results failed");
    return false;
  }
  return true;
}

std::string text_at(const row_data* row, int column, int columns) {
  return column < columns && row[column].value ? row[column].value : "";
}

// The current result set's rows as texts, then the sets released.
std::vector<std::vector<std::string>> take_rows(dbx* d) {
  std::vector<std::vector<std::string>> rows;
  db_data* set = d->current;
  for (int r = 0; set && r < set->rowsUsed; ++r) {
    if (!set->rows[r]) continue;
    std::vector<std::string> row;
    for (int c = 0; c < set->colcount; ++c) row.push_back(text_at(set->rows[r], c, set->colcount));
    rows.push_back(std::move(row));
  }
  freeDBresults(&d, 'a');
  return rows;
}

fgrp::FileRow file_row(const std::vector<std::string>& r) {
  auto at = [&](size_t i) -> const std::string& {
    static const std::string none;
    return i < r.size() ? r[i] : none;
  };
  fgrp::FileRow f;
  f.name = at(0);
  f.path = at(1);
  f.group_id = atoi(at(2).c_str());
  f.size_mb = atof(at(3).c_str());
  f.max_mb = atof(at(4).c_str());
  f.growth = atol(at(5).c_str());
  f.max_pages = atoll(at(7).c_str());
  f.group_name = at(8);
  return f;
}

// One database's filegroup rows, counted into *rows; false when its file query failed.
bool report_database(dbx* d, const std::string& database, fgrp::FilegroupSpace* space,
                     int* rows) {
  std::vector<char> use(database.begin(), database.end());
  use.push_back('\0');
  if (DB_to_use(d, use.data()) != 0) {
    WRITE_LOG_AT("wl", "mss0605", "Could not use database %s",
                 row_text(database).c_str());
    // Passed over while the server still answers for it (dropped after the list named it, taken
    // offline, closed to the login); a server that does not answer, a broken link, would have
    // every later database passed over alike: the pass ends.
    if (run(d, std::string(kListQuery) + " where name = " + name_literal(database))) {
      take_rows(d);
      return true;
    }
    WRITE_LOG_AT("e", "fgrp108", "The pass over the databases ended at '%s': no answer",
                 row_text(database).c_str());
    return false;
  }
  std::string sql = std::string(kFileQuery) + "from " + quoted_identifier(database) + kFileQueryEnd;
  if (!run(d, sql)) return false;
  space->StartDatabase();
  for (const auto& r : take_rows(d)) {
    fgrp::FileRow file = file_row(r);
    if (space->group_id() != -1 && file.group_id != space->group_id()) {
      int id = space->group_id();
      std::string name = space->group_name();
      fputs(fgrp::group_row(database, id, name, space->TakeGroup()).c_str(), stdout);
      ++*rows;
    }
    space->AddFile(file);
  }
  if (space->group_id() != -1) {
    int id = space->group_id();
    std::string name = space->group_name();
    fputs(fgrp::group_row(database, id, name, space->TakeGroup()).c_str(), stdout);
    ++*rows;
  }
  fflush(stdout);
  return true;
}

int run_program(int argc, char** argv) {
  exits::ExitOption options[] = {
      {"-S", kServerLimit, {}},
      {"-D", kValueLimit, {}},
      {"-O", kValueLimit, {}},
      {"-U", kValueLimit, {}},
      {"-P", exits::PASSWORD_LIMIT, {}},
  };
  exits::ExitOption& server = options[0];
  exits::ExitOption& user = options[3];
  exits::ExitOption& password = options[4];
  if (!exits::take_frame_options(argc, argv, kUsage, options, std::size(options))) return 1;
  exits::fall_back_to_settings(&server, &user, &password);
  const exits::Required required[] = {
      {&server, "fgrp101", "servername not supplied!"},
      {&user, "fgrp102", "database userid not supplied!"},
      {&password, "fgrp102", "database password not supplied!"},
  };
  if (!exits::check_required(required, std::size(required))) return 4;

  dbx* d = nullptr;
  if (exits::exit_connect(exits::server_text(server.value), user.value, password.value, &d) != 0) {
    no_data("FGRP103 Could not connect to MS SQL Server");
    return 4;
  }
  std::string list = kListQuery;
  add_include_dbnames_filter(list, "name", 1);
  if (!run(d, list)) return 4;
  auto databases = take_rows(d);
  // A filter that names no database of the server leaves nothing to report: the no-data row is
  // the answer then. Without a filter the list always holds the server's own databases.
  bool filtered = list != kListQuery;
  if (databases.empty() && !filtered) {
    no_data("FGRP106 No rows in result set, getting list of databases");
    return 4;
  }
  fgrp::VolumeMap volumes;
  fgrp::FilegroupSpace space(&volumes, [](const std::string& root) {
    return atof(fgrp::drive_free_mb(root).c_str());
  });
  int rows = 0;
  for (const auto& row : databases) {
    long status = row.size() > 1 ? atol(row[1].c_str()) : 0;
    if (row.empty() || (status & kUnusableStates) != 0) continue;
    if (!report_database(d, row[0], &space, &rows)) return 4;
  }
  exits::release_connection(&d);
  // No usable database (the filter named none, or only databases that are not online, or
  // every one was passed over): nothing to report is an answer, not a failed fetch.
  if (rows == 0) no_data("FGRP109 No usable database to report");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return exits::run_main(argc, argv, run_program); }
