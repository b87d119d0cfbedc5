// Output lines of the runner: bytes from a child's pipe or an output file, cut into lines
// and gathered into an r_exec_chain, with the runner's limits on lines and their length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "jmbuexe.h"

class ExecOutput {
 public:
  struct Rules {
    bool keep_empty;      // u_exec keeps empty lines, run_exec skips them
    bool split_cr_nul;    // a carriage return or a zero byte also ends a line
    bool trim_trailing;   // trailing white space removed
    bool trace_lines;     // " Line %d (%d)=%s." at debug level 9
    int32_t line_limit;   // 0 or less: no limit
  };

  explicit ExecOutput(const Rules& rules) : rules_(rules) {}
  ~ExecOutput();
  ExecOutput(const ExecOutput&) = delete;
  ExecOutput& operator=(const ExecOutput&) = delete;

  // Takes more bytes. After the end-of-file character (26) or the line limit, bytes are
  // taken and dropped, so that a child writing on is never blocked.
  void feed(const char* data, size_t size);
  // The part line at the end of the data becomes a line.
  void finish();
  // The chain gathered so far (null when empty); the caller owns it.
  r_exec_chain* take();
  int32_t lines() const { return count_; }
  // The end-of-file character or the line limit stopped the output.
  bool stopped() const { return stopped_; }

 private:
  void end_line();

  Rules rules_;
  std::string part_;
  size_t dropped_ = 0;  // characters of the current line beyond EXEC_LINE_CAP
  bool stopped_ = false;
  int32_t count_ = 0;
  r_exec_chain* head_ = nullptr;
  r_exec_chain* tail_ = nullptr;
};

// One chain node holding the text (length bytes, terminated); null when out of memory.
r_exec_chain* new_exec_line(const char* text, size_t length);
