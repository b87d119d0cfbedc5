// A child process of the configuration class library: started from a command line without a
// shell, its standard input fed and its standard output and error collected while it runs.
#pragma once

#include <cstddef>
#include <string>

#include "jcf_string.h"
#include "process.h"

namespace JCF {

// The child's standard input. What is written goes to the child while it is waited for, so
// that a child that answers before it has read everything never blocks the writer.
class OutputStream {
 public:
  // False once closed, or before the child started.
  bool write(const char* bytes, size_t length);
  // The child sees the end of its input once everything written has reached it.
  bool close();

 private:
  friend class Process;
  OutputStream() = default;
  int fd_ = -1;
  bool closed_ = false;
  std::string pending_;
};

// What the child wrote to one of its streams, readable once it has been waited for.
class InputStream {
 public:
  // Up to size bytes into the buffer: the count, 0 at the end.
  int read(char* buffer, int size);

 private:
  friend class Process;
  InputStream() = default;
  std::string data_;
  size_t position_ = 0;
};

class Process {
 public:
  // The command line is split into words (blanks separate, double quotes keep a word whole);
  // the first names the program.
  explicit Process(const String& command_line);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A child still running is ended.
  ~Process();

  bool start();
  OutputStream& getStdIn() { return in_; }
  // Waits for the child to end, writing its input and reading its output meanwhile; the exit
  // code (128 + the signal for a child killed by one). False when not started or already
  // waited for, or when the wait failed.
  bool wait(int& exit_code);
  InputStream& getStdOut() { return out_; }
  InputStream& getStdErr() { return err_; }

 private:
  std::string command_line_;
  win::ChildProcess child_;
  bool running_ = false;
  int out_fd_ = -1;
  int err_fd_ = -1;
  OutputStream in_;
  InputStream out_;
  InputStream err_;
};

}  // namespace JCF
