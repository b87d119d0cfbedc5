// Shared by the request library's tests: result sets built in memory for the routines that
// read them, and a call of the library's request entry with its log captured.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "jsvutil.h"

namespace sqlreq_test {

// One result set and the storage its rows point into.
class MemorySet {
 public:
  MemorySet(const std::vector<std::string>& columns,
            const std::vector<std::vector<std::string>>& rows);
  db_data* data() { return data_.get(); }

 private:
  std::unique_ptr<db_data> data_;
  std::vector<column_data> columns_;
  std::vector<std::vector<row_data>> rows_;
  std::vector<row_data*> row_index_;  // the record's rows
  std::deque<std::string> values_;
};

// What one request gave: its result, the output file and the message lines.
struct Call {
  int result = 0;
  std::string output;
  std::string log;
};
// Runs exec_request with the text, an output file in dir and a message file of its own.
Call run_request(const std::string& text, const std::string& dir);

}  // namespace sqlreq_test
