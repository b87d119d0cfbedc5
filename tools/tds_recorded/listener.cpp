// The loopback listener and accept loop of the test peers.
#include "listener.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace tds_recorded {

namespace {

// The sockets of the connections being served. A connection's thread closes its socket here,
// under the lock, so that stopping never shuts down a number already given to another file.
class OpenSockets {
 public:
  void Add(int fd) {
    std::lock_guard<std::mutex> guard(lock_);
    fds_.insert(fd);
  }
  void Close(int fd) {
    std::lock_guard<std::mutex> guard(lock_);
    fds_.erase(fd);
    ::close(fd);
  }
  void ShutDownAll() {
    std::lock_guard<std::mutex> guard(lock_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  std::mutex lock_;
  std::set<int> fds_;
};

struct Worker {
  std::thread thread;
  std::atomic<bool> done{false};
};

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int listen_loopback(in_addr address, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The connections of a server that has just ended may still hold a given port, and only
  // when both servers allowed it can the second bind it: every listener allows it.
  int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = address;
  addr.sin_port = htons(static_cast<uint16_t>(*port));
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

bool write_port_file(const std::string& path, int port) {
  std::string temp = path + ".tmp";
  FILE* f = fopen(temp.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = fprintf(f, "%d\n", port) > 0;
  ok = fclose(f) == 0 && ok;
  return ok && rename(temp.c_str(), path.c_str()) == 0;
}

int serve_until_stopped(int listener, long max_seconds, const char* program,
                        const ConnectionHandlers& handlers) {
  sigset_t set = stop_signals();
  int signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
  if (signal_fd < 0) {
    fprintf(stderr, "%s: cannot take signals: %s\n", program, strerror(errno));
    return 1;
  }
  OpenSockets sockets;
  std::list<std::unique_ptr<Worker>> workers;
  int connections = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
  bool stop = false;
  while (!stop) {
    workers.remove_if([](const std::unique_ptr<Worker>& w) {
      if (!w->done) return false;
      w->thread.join();
      return true;
    });
    auto left = max_seconds == 0 ? std::chrono::milliseconds(1000)
                                 : std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      fprintf(stderr, "%s: ending after %ld seconds\n", program, max_seconds);
      break;
    }
    pollfd p[2] = {{listener, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    // Wake now and then to join the threads of ended connections.
    int r = poll(p, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (p[1].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signal_fd, &info, sizeof info) > 0) stop = true;
      continue;
    }
    if (p[0].revents & POLLIN) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // A reply of several packets must not wait for the client's delayed acknowledgement.
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      if (handlers.accepted) handlers.accepted(fd);
      int number = ++connections;
      sockets.Add(fd);
      auto worker = std::make_unique<Worker>();
      Worker* w = worker.get();
      w->thread = std::thread([fd, number, w, &handlers, &sockets]() {
        handlers.serve(fd, number);
        sockets.Close(fd);
        w->done = true;
      });
      workers.push_back(std::move(worker));
    }
  }
  close(listener);
  sockets.ShutDownAll();
  for (auto& w : workers) w->thread.join();
  close(signal_fd);
  return 0;
}

}  // namespace tds_recorded
