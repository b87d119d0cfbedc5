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

// The settings of requests against the recorded-answer server through FreeTDS on this host
// with the password; temporary files go to dir; the settings that cases vary are unset.
void use_recorded_server(const std::string& dir, const char* password);

// What one run of jsvsqlctl gave: exit status, standard output and standard error.
struct CtlRun {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs jsvsqlctl with the arguments (shell text), settings (NAME=value words) and standard
// input (a shell command before a pipe, or none); its standard error is kept in dir. Neither
// output may hold the password.
CtlRun run_ctl(const std::string& dir, const char* password, const std::string& args,
               const std::string& settings = "", const std::string& input = "");

// A text as the recorded server's journal writes it in JSON.
std::string journal_text(const std::string& text);
// Lines holding the text.
int count_holding(const std::vector<std::string>& lines, const std::string& text);

}  // namespace sqlreq_test
