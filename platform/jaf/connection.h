// One client connection of the agent's socket, driven by the main loop without ever waiting on
// the client: request bytes gathered into lines of bounded length, answer text queued and sent
// as fast as the client takes it. The queue has a cap, so a client that reads nothing holds
// little memory and no thread.
#pragma once

#include <mutex>
#include <string>

namespace jaf {

class Connection {
 public:
  // Answer text queued and not yet taken by the client stays below this; a sample's rows are
  // turned into text only as the queue empties, and a watch whose client lets it fill is cut.
  static constexpr size_t kQueueCap = 256 * 1024;

  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int fd() const { return fd_; }

  enum Read { Line, TooLong, Partial, End };
  // The next request line without its line end, from what has come and what the socket holds
  // now (never waiting). Partial: no whole line yet. TooLong: a line beyond the limit was
  // skipped whole. End: the client closed or failed; a last line without a line end is still
  // a Line. Bytes after the line stay for the next call.
  Read read_line(std::string* line);
  // A line or the end is there already, so read_line answers without the socket.
  bool line_ready() const;
  // Bytes of an unfinished line are waiting.
  bool partial_line() const { return !in_.empty() || skipping_; }
  // Drops whatever the client sent (a watch's client has nothing to say); false once the
  // client has closed or failed.
  bool discard_input();

  // Queues answer text. Thread-safe, as are the other output calls.
  void queue(std::string text);
  // As queue, but nothing is queued and false returned when the cap would be passed;
  // *was_empty tells whether the text is the first the queue holds.
  bool queue_within_cap(const std::string& text, bool* was_empty);
  size_t queued() const;
  enum Send { Sent, Waiting, Broken };
  // Sends what the socket takes now. Sent: some bytes went; Waiting: none could go (or none
  // were queued); Broken: the client is gone.
  Send send_queued();

 private:
  int fd_;
  std::string in_;
  bool skipping_ = false;  // inside a line that is too long
  bool eof_ = false;
  mutable std::mutex out_mutex_;
  std::string out_;
  size_t out_start_ = 0;  // bytes of out_ sent already
};

}  // namespace jaf
