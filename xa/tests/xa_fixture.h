// Shared by the tests of the configuration exchange program: its standard streams caught in
// files, their lines with the reporting line number made neutral, and a scratch home.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"
#include "xa_stdio.h"

namespace xa_test {

// The lines of a text, the number of each "Error line(N): " prefix shown as N. A prefix that
// does not match `^ ?Error line\([0-9]+\): ` stays as it is and fails the comparison.
inline std::vector<std::string> lines_of(const std::string& text) {
  static const std::regex prefix(R"(^( ?)Error line\([0-9]+\): )");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(std::regex_replace(line, prefix, "$1Error line(N): "));
  return lines;
}

// The program's standard output and error sent to files while it lives.
class CapturedStreams {
 public:
  explicit CapturedStreams(bool one_file = false) {
    static int count = 0;
    ++count;
    out_path_ = jmb_test::scratch_dir() + "/out" + std::to_string(count);
    err_path_ = one_file ? out_path_ : jmb_test::scratch_dir() + "/err" + std::to_string(count);
    out_ = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    err_ = one_file ? out_
                    : open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    xa::detail::set_std_descriptors({0, out_, err_});
  }
  ~CapturedStreams() {
    xa::detail::set_std_descriptors({0, 1, 2});
    if (err_ != out_) close(err_);
    close(out_);
  }
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;

  std::string out() const { return jmb_test::read_file(out_path_); }
  std::string err() const { return jmb_test::read_file(err_path_); }
  std::vector<std::string> err_lines() const { return lines_of(err()); }

 private:
  std::string out_path_, err_path_;
  int out_ = -1, err_ = -1;
};

}  // namespace xa_test
