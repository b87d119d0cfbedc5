// Reading request lines and writing answers on one client socket.
#include "connection.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "protocol.h"

namespace jaf {

namespace {

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

Connection::Read Connection::read_line(std::string* line, int idle_ms) {
  long long deadline = now_ms() + idle_ms;
  while (true) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      bool skipped = skipping_;
      skipping_ = false;
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (skipped || line->size() > kMaxRequestLine) {
        line->clear();
        return TooLong;
      }
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return Line;
    }
    if (buffer_.size() > kMaxRequestLine) {
      // Keep reading to the line's end without keeping its bytes.
      skipping_ = true;
      buffer_.clear();
    }
    if (eof_) {
      if (skipping_) {
        skipping_ = false;
        return TooLong;
      }
      if (buffer_.empty()) return End;
      *line = std::move(buffer_);
      buffer_.clear();
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return Line;
    }
    long long left = deadline - now_ms();
    if (left <= 0) return Idle;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = poll(fds, 2, static_cast<int>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return End;
    }
    if (fds[1].revents & POLLIN) return Stopping;
    if (n == 0) continue;
    char chunk[4096];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return End;
    }
    if (got == 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

bool Connection::write(const std::string& text, int timeout_ms) {
  size_t done = 0;
  long long deadline = now_ms() + timeout_ms;
  while (done < text.size()) {
    ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd p = {fd_, POLLOUT, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno != EINTR) return false;
    if (r > 0 && (p.revents & (POLLERR | POLLHUP))) return false;
  }
  return true;
}

}  // namespace jaf
