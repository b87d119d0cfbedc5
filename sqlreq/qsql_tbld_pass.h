// One table-detail pass over the usable databases: into the worker's working file (percent
// in front of each row, a header per database, the histogram kept) or straight into a
// request's output file (synchronous mode).
#pragma once

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "qsql_tbld.h"

namespace sqlreq {

class TableDetailPass {
 public:
  // working: the worker's file mode; its statements then run without the query time-out.
  TableDetailPass(FILE* out, bool working, dbx* connection)
      : out_(out), working_(working), d_(connection) {}

  // Takes the databases one by one until none is left or a statement fails; false when the
  // first statement could not run (nothing was written then). The worker's file first names the
  // server the pass is made on.
  bool Run();
  // The pass went over every usable database: its first statement ran, no later choice of a
  // database failed (a broken link, a server that stopped answering) and no link broke on a
  // statement of a database.
  bool whole() const { return started_ && !ended_short_; }

  int total() const { return total_; }
  // The errno of the file's refusal of rows (0 when it took them all): the pass ended there,
  // and the file is not whole.
  int write_error() const { return write_error_; }
  const int* histogram() const { return histogram_; }

 private:
  struct Tally {
    int id = 0;
    long header = -1;  // file position of the database's header; -1 before its first row
    int rows = 0;
    unsigned long min_fragmentation = 0, max_fragmentation = 0;
    unsigned long min_size = 0, max_size = 0;
    time_t begun = 0;
    long long size_object = -1;  // the object whose size was computed last, and that size
    unsigned long size = 0;
    bool sized = false;  // a row with a size read was written: the size bounds hold figures
    bool fragmented = false;  // the same for the fragmentation bounds
  };
  struct Index {
    std::string table;
    long long object = 0;
    long long id = 0;
    std::string name;
  };

  int Exec(const std::string& sql);
  // The line that names the pass's server; false when the server's name could not be read.
  bool ServerLine();
  // Marks and says a pass that a failed choice of its next database or a broken link ended,
  // rows written before.
  void EndedShort(int rows, const std::string& why);
  int Untaken(const DatabaseChoice& choice);
  void Database(const std::string& name, int id);
  // The statement of the index list's slice after the given index (none: the first slice).
  static std::string IndexSlice(const Index* after);
  // One slice of the index list; false when it could not be read.
  bool ReadIndexes(const std::string& sql, std::vector<Index>* slice);
  // False when the link broke on the index's statements: the pass ends there.
  bool IndexRow(const std::string& database, int id, const Index& index);
  std::optional<unsigned long> TableSize(int id, long long object);
  // The row, with the fragmentation that chooses its percent (-1 when not read: the lowest);
  // a figure not read is none.
  void WriteRow(const std::string& row, double fragmentation,
                std::optional<unsigned long> fragmentation100,
                std::optional<unsigned long> size100);
  // Keeps the errno of the first write the file refused.
  void Written();
  std::string Header(long end, bool first) const;
  void RewriteHeader();

  FILE* out_;
  bool working_;
  dbx* d_;
  int total_ = 0;
  int write_error_ = 0;
  bool started_ = false, ended_short_ = false;
  bool link_broken_ = false;  // the link broke on a statement of the current database
  int histogram_[TBLD_HISTOGRAM] = {};
  Tally tally_;
};

// "%d-%m-%Y %H:%M:%S" of a moment in local time.
std::string tbld_header_time(time_t t);

}  // namespace sqlreq
