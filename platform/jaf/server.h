// The framework's request server: the agent's socket, the main loop that accepts clients and
// keeps quiet connections, the request threads that answer them and the threads of open watches.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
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

// Delivers a watch's rows to its client; a client that takes no data for two seconds is
// given up, so that a stalled reader cannot hold the manager's lock for long.
class WatchSink : public RowSink {
 public:
  WatchSink(Connection& connection, std::shared_ptr<const TableShape> shape)
      : connection_(connection), shape_(std::move(shape)) {}
  unsigned long deliver(avix&, const char* row) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (broken_) return JAF_STATUS_DELIVERY_FAILED;
    if (!connection_.write(row_line(*shape_, row), 2000)) {
      broken_ = true;
      return JAF_STATUS_DELIVERY_FAILED;
    }
    ++rows_;
    return 0;
  }
  bool broken() {
    std::lock_guard<std::mutex> guard(mutex_);
    return broken_;
  }
  size_t rows() {
    std::lock_guard<std::mutex> guard(mutex_);
    return rows_;
  }

 private:
  Connection& connection_;
  std::shared_ptr<const TableShape> shape_;
  std::mutex mutex_;
  bool broken_ = false;
  size_t rows_ = 0;
};

// An open watch: its table object stays in the manager's list until the client leaves.
struct Watch {
  std::unique_ptr<Connection> connection;
  std::unique_ptr<WatchSink> sink;
  std::unique_ptr<avix> object;
  TableManager* manager = nullptr;
  std::thread thread;
  std::atomic<bool> done{false};
};

class Server {
 public:
  int run();

 private:
  bool open_socket(std::string* error);
  bool claim_lock(std::string* error);
  bool clear_old_socket(std::string* error);
  void close_socket();
  void worker();
  void serve(std::unique_ptr<Connection> connection);
  void give_back(std::unique_ptr<Connection> connection);
  void drop(std::unique_ptr<Connection> connection);
  // False when the connection was handed to a watch.
  bool handle(std::unique_ptr<Connection>& connection, const std::string& line);
  void answer_tables(Connection& c);
  void answer_info(Connection& c);
  void answer_describe(Connection& c, const Request& r);
  void answer_sample(Connection& c, const Request& r);
  bool start_watch(std::unique_ptr<Connection>& connection, const Request& r);
  void run_watch(Watch* watch);
  TableManager* table_of(Connection& c, const Request& r,
                         std::shared_ptr<const TableShape>* shape);
  void reap_watches(bool all);

  SocketPlace place_;
  int listen_fd_ = -1;
  int lock_fd_ = -1;
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;
  int wake_fd_ = -1;
  int threads_ = 4;
  int max_clients_ = 64;
  int max_watches_ = 16;
  time_t started_ = 0;

  // A connection waits between requests in the main loop's poll set, so that a client that
  // keeps its connection open without asking holds no request thread.
  struct Idle {
    std::unique_ptr<Connection> connection;
    long long since_ms;
  };
  std::vector<Idle> idle_;  // main loop only
  int notify_[2] = {-1, -1};  // request threads give connections back through it

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Connection>> queue_;     // connections with a request coming
  std::vector<std::unique_ptr<Connection>> returned_;  // connections answered, kept open
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::list<std::unique_ptr<Watch>> watches_;
  std::atomic<int> clients_{0};
  std::atomic<unsigned long> requests_{0};
};

}  // namespace jaf
