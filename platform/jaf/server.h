// The framework's request server: the agent's socket and the main loop that owns every client
// connection, reading requests and sending answers without ever waiting on a client, and two
// small pools of request threads that take samples and put their answers in the queues: one
// for the samples and watches of tables that wait on another process, one for the rest.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avix.h"
#include "connection.h"
#include "protocol.h"
#include "socket_place.h"

namespace jaf {

// The rest of a sample's answer: the rows, taken out of the table object, become answer text
// a stretch at a time as the client takes it, so a large answer never waits whole as text. Its
// bytes count in the server's answer memory for as long as it lives.
struct RowStream {
  RowStream(std::atomic<size_t>& account, std::shared_ptr<const TableShape> shape,
            TakenRows taken, size_t row_size)
      : account(account), shape(std::move(shape)), parts(*this->shape), taken(std::move(taken)),
        count(this->taken.rows.size()), bytes(row_size * count) {
    account += bytes;
  }
  ~RowStream() { account -= bytes; }
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;

  std::atomic<size_t>& account;
  std::shared_ptr<const TableShape> shape;
  RowLineParts parts;
  TakenRows taken;
  size_t count;
  size_t bytes;
  size_t next = 0;
};

// Puts a watch's rows in its connection's queue and wakes the main loop. Once the watch is
// open, a client that lets the queue fill is given up: delivery never waits, so no stalled
// reader holds the manager's lock (a sender may ask for room first and wait without it). The
// first sample's rows all go in, as a sample's would.
class WatchSink : public RowSink {
 public:
  WatchSink(Connection& connection, std::shared_ptr<const TableShape> shape, int wake_fd);
  unsigned long deliver(avix&, const char* row) override;
  // Room for the row's line in the connection's queue (always before the watch is open, and
  // once it is given up).
  bool has_room(avix&, const char* row) override;
  // The process and user at the socket's other end, as the kernel saw them at connect.
  std::string client_name() const override { return client_; }
  void open() { open_.store(true); }
  bool broken() const { return broken_.load(); }
  size_t rows() const { return rows_.load(); }

 private:
  Connection& connection_;
  std::shared_ptr<const TableShape> shape_;
  RowLineParts parts_;
  int wake_fd_;
  std::string client_;
  std::atomic<bool> open_{false};
  std::atomic<bool> broken_{false};
  std::atomic<size_t> rows_{0};
};

// An open watch: its table object stays in the manager's list until the watch ends.
struct Watch {
  std::unique_ptr<WatchSink> sink;
  std::unique_ptr<avix> object;
  TableManager* manager = nullptr;
};

// One client. The main loop owns it, except while it is Working: then one request thread does.
// A sample request Waiting for answer memory holds no thread.
struct Session {
  enum State { Reading, Working, Sending, Watching, Waiting };
  std::unique_ptr<Connection> connection;
  State state = Reading;
  std::string request;               // the line a request thread is to answer
  std::unique_ptr<RowStream> rows;   // the rest of a sample's answer
  std::unique_ptr<Watch> watch;
  bool end_watch = false;            // a request thread is to end the watch
  bool closing = false;              // close once the queue is sent
  bool discard = false;              // close at once, whatever is queued
  long long since_ms = 0;            // the last byte read or sent, or the state's start
  long long line_started_ms = 0;     // the first byte of an unfinished line
  short revents = 0;                 // what the main loop's last poll saw on the socket
};

class Server {
 public:
  int run();

 private:
  bool open_socket(std::string* error);
  bool claim_lock(std::string* error);
  bool clear_old_socket(std::string* error);
  void close_socket();
  void accept_client(long long now);
  void begin_stop();
  // Moves the session on as far as it goes without waiting; leaves *s null when it went to
  // the request threads or was closed.
  void advance(std::unique_ptr<Session>& s, short revents, long long now);
  bool timed_out(const Session& s, long long now) const;
  void make_room(long long now);
  // The pool a session's next step runs on.
  enum Lane { kOwnLane, kOthersLane, kLanes };
  static Lane lane_of(const Session& s);
  void to_workers(std::unique_ptr<Session> s);
  void close_session(std::unique_ptr<Session> s);
  std::vector<std::unique_ptr<Session>> take_abandoned();
  void worker(Lane lane);
  void work(Session& s);
  void next_rows(Session& s);

  // The answers (answers.cpp); each puts its text in the session's queue.
  void answer(Session& s);
  void answer_tables(Connection& c);
  void answer_info(Connection& c);
  void answer_describe(Connection& c, const Request& r);
  void answer_sample(Session& s, const Request& r);
  void start_watch(Session& s, const Request& r);
  void finish_watch(Session& s);
  TableManager* table_of(Connection& c, const Request& r, std::shared_ptr<const TableShape>* shape);

  SocketPlace place_;
  std::string served_;  // the server id, told in INFO
  int listen_fd_ = -1;
  int lock_fd_ = -1;
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;
  int wake_fd_ = -1;
  int threads_ = 4;
  int max_clients_ = 64;
  int max_watches_ = 16;
  long long client_timeout_ms_ = 10000;
  size_t answer_budget_ = 32u << 20;
  time_t started_ = 0;
  bool stopping_ = false;  // main loop only
  bool paused_ = false;    // main loop only: taken from the pause at each round

  BufferPool buffers_;  // the sessions' connections give theirs back here
  std::vector<std::unique_ptr<Session>> sessions_;  // main loop only
  int notify_[2] = {-1, -1};  // request threads and watches wake the main loop through it

  std::mutex mutex_;
  std::condition_variable cv_[kLanes];
  std::deque<std::unique_ptr<Session>> queue_[kLanes];  // sessions for each pool's threads
  std::vector<std::unique_ptr<Session>> returned_;   // sessions they are done with
  size_t working_ = 0;                               // sessions away from the main loop
  bool workers_end_ = false;
  std::vector<std::thread> workers_;
  std::atomic<int> clients_{0};
  std::atomic<int> watches_{0};
  std::atomic<size_t> answer_bytes_{0};  // rows of the answers being sent
  std::atomic<unsigned long> requests_{0};
};

}  // namespace jaf
