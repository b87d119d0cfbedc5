// The trace of a test process sent to a file at the given settings, back to none when the
// holder ends.
#pragma once

#include <string>

#include "jut.h"
#include "scratch.h"

namespace jsv_test {

class TraceFile {
 public:
  TraceFile(const std::string& path, const std::string& settings) : path_(path) {
    jut::set_env("JUT_TRC1", settings);
    jut::trace_reload();
    jut::set_trace_file(path_);
  }
  ~TraceFile() {
    jut::set_env("JUT_TRC1", "");
    jut::trace_reload();
    jut::set_trace_file("");
  }
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  std::string Text() const { return jmb_test::read_file(path_); }

 private:
  std::string path_;
};

}  // namespace jsv_test
