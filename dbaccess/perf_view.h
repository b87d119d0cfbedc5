// SQL Server's counter view as this machine's performance data: the view's objects and
// counters get title indexes of their own, kept in an index file so that every process and the
// title cache file agree, and each block is one statement over one object's rows.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "perf_data.h"

// The title indexes of the view's names, kept in make_log_path("perfindex.txt"): one line per
// name, "index TAB object TAB counter" (no counter for an object). Indexes are handed out once
// and never changed: SQL Server's objects and their counters take even numbers from 2000,
// SQL Server Agent's from 20000; names met for the first time are appended in sorted order.
class PerfIndexFile {
 public:
  using Name = std::pair<std::string, std::string>;  // object, counter ("" for the object)

  // The range base of an object name: 2000, 20000, or 0 for an object of neither service.
  static DWORD RangeBase(const std::string& object);
  // The service whose Performance key an object's range answers under ("MSSQLSERVER",
  // "MSSQL$INST1", "SQLSERVERAGENT", "SQLAgent$INST1"), or "".
  static std::string ServiceOf(const std::string& object);

  // The name of the lock that every process extending the file at that path takes.
  static std::string LockName(const std::string& path);

  explicit PerfIndexFile(std::string path) : path_(std::move(path)) {}
  // Reads the file again and gives every name of `names` that has none an index, writing the
  // file when any was added. False when the file could not be written.
  bool Assign(const std::vector<Name>& names);

  const std::map<Name, DWORD>& by_name() const { return by_name_; }
  const std::map<DWORD, Name>& by_index() const { return by_index_; }
  const std::string& path() const { return path_; }

 private:
  void Read();
  bool Write() const;
  void Add(DWORD index, const Name& name);

  std::string path_;
  std::map<Name, DWORD> by_name_;
  std::map<DWORD, Name> by_index_;
  std::vector<std::pair<DWORD, Name>> lines_;  // in the file's order: new names go at its end
};

std::unique_ptr<perfdata::Provider> make_view_provider();
