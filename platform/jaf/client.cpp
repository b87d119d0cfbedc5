// Connecting to an agent and reading its answers.
#include "client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "json.h"

namespace jaf {

Client::~Client() {
  if (fd_ >= 0) close(fd_);
}

bool Client::connect(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *error = "socket path " + path + " is too long";
    return false;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = "no agent answers on " + path + " (" + strerror(errno) + ")";
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool Client::send_line(const std::string& line, std::string* error) {
  std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("cannot send the request: ") + strerror(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Client::peer_uid(uid_t* uid, std::string* error) const {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    *error = std::string("cannot learn who answers on the socket: ") + strerror(errno);
    return false;
  }
  *uid = cred.uid;
  return true;
}

namespace {

constexpr size_t kPadding = 64;        // what the JSON reader may read past a line
constexpr size_t kFirst = 64 * 1024;   // the buffer's first size
constexpr size_t kLeast = 16 * 1024;   // the least room for a read

long long now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

bool Client::read_line(std::string* line, std::string* error, int timeout_ms) {
  std::string_view view;
  size_t readable;
  if (!next_line(&view, &readable, error, timeout_ms)) return false;
  line->assign(view);
  return true;
}

bool Client::next_line(std::string_view* line, size_t* readable, std::string* error,
                       int timeout_ms) {
  long long deadline = -1;  // taken when the first wait comes
  while (true) {
    size_t from = std::max(start_, scanned_);
    const void* nl = from < end_ ? memchr(buffer_.data() + from, '\n', end_ - from) : nullptr;
    if (nl) {
      size_t at = static_cast<size_t>(static_cast<const char*>(nl) - buffer_.data());
      *line = std::string_view(buffer_.data() + start_, at - start_);
      *readable = buffer_.size() - start_;
      start_ = scanned_ = at + 1;
      return true;
    }
    scanned_ = end_;
    // Room for the next read: what was taken goes, the rest moves to the front.
    if (start_ == end_) {
      start_ = end_ = scanned_ = 0;
    } else if (start_ > 0 && buffer_.size() - end_ < kLeast + kPadding) {
      memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      scanned_ -= start_;
      start_ = 0;
    }
    // The buffer's size is its room; no byte of it is written before a read does.
    if (buffer_.size() - end_ < kLeast + kPadding) {
      buffer_.extend_to(std::max(buffer_.size() * 2, kFirst));
    }
    ssize_t n = recv(fd_, buffer_.data() + end_, buffer_.size() - end_ - kPadding, MSG_DONTWAIT);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      *error = "the agent closed the connection";
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = std::string("cannot read the answer: ") + strerror(errno);
      return false;
    }
    int wait = -1;
    if (timeout_ms >= 0) {
      long long now = now_ms();
      if (deadline < 0) deadline = now + timeout_ms;
      if (now >= deadline) {
        *error = "the agent did not answer in time";
        return false;
      }
      wait = static_cast<int>(deadline - now);
    }
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, wait) < 0 && errno != EINTR) {
      *error = std::string("cannot read the answer: ") + strerror(errno);
      return false;
    }
  }
}

bool read_answer_line(std::string_view line, Answer* answer, std::string* error, bool* end,
                      size_t readable) {
  std::string why;
  if (!answer->items.read_answer(line, end, &why, readable)) {
    *error = "the agent's answer is not understood (" + why + ")";
    return false;
  }
  if (*end) {
    ObjectView e = answer->items.back();
    std::optional<Field> status = e.get("status"), rows = e.get("rows"), message = e.get("message");
    answer->ok = status && status->text == "ok";
    answer->rows = rows ? rows->integer() : 0;
    answer->message = message ? std::string(message->text) : std::string();
    answer->items.pop_back();
  }
  return true;
}

bool read_refusal(Client& client, std::string* message) {
  // The refusal came before the close that broke the send, so it is here already; the wait
  // is only a bound.
  std::string_view line;
  size_t readable;
  std::string error;
  Answer answer;
  bool end = false;
  if (!client.next_line(&line, &readable, &error, 1000) ||
      !read_answer_line(line, &answer, &error, &end, readable) || !end || answer.ok)
    return false;
  *message = answer.message;
  return true;
}

bool request(Client& client, const std::string& line, Answer* answer, std::string* error,
             int timeout_ms) {
  answer->items.clear();
  answer->ok = false;
  answer->rows = 0;
  answer->message.clear();
  if (!client.send_line(line, error)) {
    if (!read_refusal(client, &answer->message)) return false;
    error->clear();
    return true;
  }
  std::string_view text;
  size_t readable;
  while (client.next_line(&text, &readable, error, timeout_ms)) {
    bool end = false;
    if (!read_answer_line(text, answer, error, &end, readable)) return false;
    if (end) return true;
  }
  return false;
}

Served ask_served_id(Client& client, const std::string& place, const std::string& id,
                     Answer* info, std::string* message, int timeout_ms) {
  if (!request(client, "INFO", info, message, timeout_ms)) return Served::Broken;
  if (!info->ok) {
    *message = info->message;
    return Served::No;
  }
  std::optional<Field> served;
  if (info->items.size() == 1) served = info->items[0].get("serverid");
  // The agent tells its id as valid UTF-8 (a byte that begins no character as U+FFFD): the id
  // asked for is compared in that form.
  auto told = [](std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
  };
  if (served && told(served->text) == told(id)) return Served::Yes;
  if (served) {
    *message = "the agent on " + place + " serves the server " + std::string(served->text) +
               ", not " + id;
    return Served::No;
  }
  // Earlier builds wrote every character of an id but letters, digits, '.', '_' and '-' as
  // '_' in its directory's name: only where the id has a '_' can another id's agent of such
  // a build answer.
  if (id.find('_') == std::string::npos) return Served::Yes;
  *message = "the agent on " + place +
             " does not say which server it serves (a build before server ids had places of "
             "their own): it may be the agent of another server whose id has another "
             "character where " + id + " has '_'; start the agent of " + id + " again on this build";
  return Served::No;
}

}  // namespace jaf
