// Reading request lines and sending answers on one client socket, never waiting.
#include "connection.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include "protocol.h"

namespace jaf {

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

bool Connection::line_ready() const { return eof_ || in_.find('\n') != std::string::npos; }

Connection::Read Connection::read_line(std::string* line) {
  while (true) {
    size_t nl = in_.find('\n');
    if (nl != std::string::npos) {
      bool skipped = skipping_;
      skipping_ = false;
      *line = in_.substr(0, nl);
      in_.erase(0, nl + 1);
      if (skipped || line->size() > kMaxRequestLine) {
        line->clear();
        return TooLong;
      }
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return Line;
    }
    if (in_.size() > kMaxRequestLine) {
      // Reads on to the line's end without keeping its bytes.
      skipping_ = true;
      in_.clear();
    }
    if (eof_) {
      if (skipping_) {
        skipping_ = false;
        return TooLong;
      }
      if (in_.empty()) return End;
      *line = std::move(in_);
      in_.clear();
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return Line;
    }
    char chunk[4096];
    ssize_t got = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Partial;
    if (got <= 0) {
      eof_ = true;
      continue;
    }
    in_.append(chunk, static_cast<size_t>(got));
  }
}

bool Connection::discard_input() {
  char chunk[4096];
  // A bounded amount per call: a client that keeps sending cannot hold the main loop here.
  for (int i = 0; i < 16; ++i) {
    ssize_t got = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

void Connection::queue(std::string text) {
  std::lock_guard<std::mutex> guard(out_mutex_);
  if (out_start_ == out_.size()) {
    out_ = std::move(text);
    out_start_ = 0;
  } else {
    out_ += text;
  }
}

bool Connection::queue_within_cap(const std::string& text, bool* was_empty) {
  std::lock_guard<std::mutex> guard(out_mutex_);
  *was_empty = out_start_ == out_.size();
  if (out_.size() - out_start_ + text.size() > kQueueCap) return false;
  out_ += text;
  return true;
}

size_t Connection::queued() const {
  std::lock_guard<std::mutex> guard(out_mutex_);
  return out_.size() - out_start_;
}

Connection::Send Connection::send_queued() {
  std::lock_guard<std::mutex> guard(out_mutex_);
  size_t before = out_start_;
  while (out_start_ < out_.size()) {
    ssize_t n = send(fd_, out_.data() + out_start_, out_.size() - out_start_,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_start_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return Broken;
  }
  bool sent = out_start_ != before;
  if (out_start_ == out_.size()) {
    // A quiet connection keeps no large buffer from its last answer.
    if (out_.capacity() > (64u << 10)) std::string().swap(out_);
    out_.clear();
    out_start_ = 0;
  } else if (out_start_ > (64u << 10) && out_start_ * 2 > out_.size()) {
    out_.erase(0, out_start_);
    out_start_ = 0;
  }
  return sent ? Sent : Waiting;
}

}  // namespace jaf
