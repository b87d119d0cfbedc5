// The database and device detail requests (codes 6 and 7) and the growth room of database
// files they measure: what their files share beside the frame's own interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jmbonce.h"
#include "jsvutil.h"
#include "qsql_sqltext.h"

namespace sqlreq {

// The settings' database version as a number (unset: 0).
int database_version();

// A statement's first result set copied out of the connection, whose records are then freed:
// the requests run many statements per database, and kept records would grow with each.
struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  // The column's position by name (any case), -1 when missing; logs as getColOffset does.
  int Col(const char* name) const;
  // Row r, column c ("" outside).
  const std::string& At(size_t r, int c) const;
};
// How far a statement got.
enum class Ran { ok, exec_failed, fetch_failed };
struct QueryResult {
  Ran ran = Ran::ok;
  int rc = 0;  // DoSQL's or process_row_results' result
};
QueryResult run_query(dbx* d, const std::string& sql, Rows* out);

// GetDiskFreeSpaceExA for a directory (any out pointer may be null). A server whose files lie on another host fails for
// every file at every sample: the failure (format_win32_error) is logged when it is new for the
// directory or differs from the last one, and a line when the directory answers again. *said
// tells the caller that this failure was logged, for its own line beside it.
bool disk_space_of(AnswerMemory* memory, const std::string& dir, uint64_t* avail,
                   uint64_t* total, uint64_t* total_free, bool* said = nullptr);
// The same for a query of the directory made otherwise: its Win32 error, 0 when it answered.
void note_disk_answer(AnswerMemory* memory, const std::string& dir, DWORD error,
                      bool* said = nullptr);

// Growth room of a database's files on their disks.
int data_files_growth(const char* database, int* files, double* room_kb, double* unalloc_kb);
int log_files_growth(const char* database, double* room_kb, double log_kb, double log_percent);
int unallocated_space(const char* database, double* megabytes);

// The figures of the database detail row that come from the counters and the growth routines
// (the space step of code 6), before the row's own -1 rules. Sizes keep 64 bits: the counters
// give them so, and a database of 4 TB has more KB than 32 bits hold.
struct SpaceInput {
  int64_t data_kb = 0;    // D
  int64_t log_kb = 0;     // L
  int32_t log_percent = 0;  // P
  int rd = 0;             // data_files_growth's code
  double room_kb = 0;
  double unalloc_kb = 0;
  int rl = 0;             // log_files_growth's code
  double log_room_kb = 0;
  int64_t previous_kb = 0;  // the growth memory's size, or D; -1 when it was not read
};
struct SpaceFigures {
  int64_t data_size = 0, log_size = 0, data_free = 0, data_percent_free = 0;
  int64_t data_percent_used = 0, log_max = 0, data_max = 0, data_size_again = 0;
  int64_t unallocated = 0, aggregate_free = 0;
  int64_t log_free = -1, log_percent_free = -1, log_percent_used = -1;
  int64_t aggregate_percent_free = 0;
  double growth = 0;
};
SpaceFigures space_figures(const SpaceInput& in);

// Hundredths of a megabyte of a KB figure, truncated.
int64_t hundredths_mb(double kb);

// Handlers.
int qsql_database_detail(int argc, char** argv);
int qsql_device_detail(int argc, char** argv);
// One file's used space in hundredths of a MB; 0, and *ok false, on any failure.
double file_space_used(const char* database, const char* logical_name, bool* ok = nullptr);

}  // namespace sqlreq
