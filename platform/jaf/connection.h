// One client connection of the agent's socket: request lines read with a bound on their length
// and on the wait, answers written whole or not at all within a time limit.
#pragma once

#include <string>

namespace jaf {

class Connection {
 public:
  // Takes ownership of the socket; `wake_fd` becomes readable when the agent ends.
  Connection(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  enum Read { Line, TooLong, End, Idle, Stopping };
  // The next request line without its line end. TooLong: the line was skipped whole.
  // End: the client closed (a last line without line end is still a Line). Idle: nothing
  // came within idle_ms. Stopping: the agent ends.
  Read read_line(std::string* line, int idle_ms);
  // Writes all of the text; false when the client is gone or takes no data for timeout_ms.
  bool write(const std::string& text, int timeout_ms = 10000);
  int fd() const { return fd_; }

 private:
  int fd_;
  int wake_fd_;
  std::string buffer_;
  bool skipping_ = false;  // inside a line that was too long
  bool eof_ = false;
};

}  // namespace jaf
