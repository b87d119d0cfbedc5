// One client connection of the agent's socket, driven by the main loop without ever waiting on
// the client: request bytes gathered into lines of bounded length, answer text queued and sent
// as fast as the client takes it. The queue has a cap, so a client that reads nothing holds
// little memory and no thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace jaf {

// Large answer buffers kept for the next answers, so that a buffer written and sent again
// and again is faulted in once and not for every answer. Few, and none beyond a size.
class BufferPool {
 public:
  // An empty buffer; one kept from an earlier answer when there is one.
  std::string take();
  // Keeps the buffer for a later take while there is place for it.
  void give(std::string&& buffer);

 private:
  static constexpr size_t kKept = 4;
  static constexpr size_t kLargest = 1024 * 1024;
  std::mutex mutex_;
  std::vector<std::string> kept_;
};

class Connection {
 public:
  // Answer text queued and not yet taken by the client stays below this; a sample's rows are
  // turned into text only as the queue empties, and a watch whose client lets it fill is cut.
  static constexpr size_t kQueueCap = 256 * 1024;

  // A large buffer sent whole goes to the pool, when there is one.
  explicit Connection(int fd, BufferPool* pool = nullptr) : fd_(fd), pool_(pool) {}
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
  // Makes answer text in place at the end of the queue: make(out) appends to out. Gives the
  // bytes then queued.
  template <typename Make>
  size_t append(Make&& make) {
    std::lock_guard<std::mutex> guard(out_mutex_);
    if (out_start_ == out_.size() && out_.capacity() == 0 && pool_) {
      out_ = pool_->take();
      out_start_ = 0;
    }
    make(out_);
    return out_.size() - out_start_;
  }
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
  BufferPool* pool_;
  std::string in_;
  bool skipping_ = false;  // inside a line that is too long
  bool eof_ = false;
  mutable std::mutex out_mutex_;
  std::string out_;
  size_t out_start_ = 0;  // bytes of out_ sent already
};

}  // namespace jaf
