// Connecting to an agent and reading its answers.
#include "client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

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

bool Client::read_line(std::string* line, std::string* error, int timeout_ms) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (true) {
    size_t nl = buffer_.find('\n', start_);
    if (nl != std::string::npos) {
      line->assign(buffer_, start_, nl - start_);
      start_ = nl + 1;
      // Drop what was read once it is a good part of the buffer.
      if (start_ > 16384 && start_ * 2 > buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
      }
      return true;
    }
    int wait = -1;
    if (timeout_ms >= 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (spent >= timeout_ms) {
        *error = "the agent did not answer in time";
        return false;
      }
      wait = static_cast<int>(timeout_ms - spent);
    }
    pollfd p = {fd_, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      *error = std::string("cannot read the answer: ") + strerror(errno);
      return false;
    }
    if (r == 0) continue;
    char chunk[32768];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n == 0 ? "the agent closed the connection" : std::string("cannot read the answer: ") + strerror(errno);
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool read_answer_line(const std::string& line, std::string* kind, json::Value* inner,
                      Answer* answer, std::string* error, bool* end) {
  json::Value v;
  std::string why;
  if (!json::parse(line, &v, &why) || v.type != json::Value::Object || v.members.empty()) {
    *error = "the agent's answer is not understood (" + (why.empty() ? "not an object" : why) + ")";
    return false;
  }
  *end = false;
  if (const json::Value* e = v.get("end"); e && e->type == json::Value::Bool) {
    *end = true;
    const json::Value* status = v.get("status");
    const json::Value* rows = v.get("rows");
    const json::Value* message = v.get("message");
    answer->ok = status && status->text == "ok";
    answer->rows = rows ? rows->integer() : 0;
    answer->message = message ? message->text : std::string();
    return true;
  }
  *kind = v.members[0].first;
  *inner = std::move(v.members[0].second);
  return true;
}

bool read_refusal(Client& client, std::string* message) {
  // The refusal came before the close that broke the send, so it is here already; the wait
  // is only a bound.
  std::string line, error, kind;
  json::Value inner;
  Answer answer;
  bool end = false;
  if (!client.read_line(&line, &error, 1000) ||
      !read_answer_line(line, &kind, &inner, &answer, &error, &end) || !end || answer.ok)
    return false;
  *message = answer.message;
  return true;
}

bool request(Client& client, const std::string& line, Answer* answer, std::string* error,
             int timeout_ms) {
  *answer = Answer();
  if (!client.send_line(line, error)) {
    if (!read_refusal(client, &answer->message)) return false;
    error->clear();
    return true;
  }
  std::string text;
  while (client.read_line(&text, error, timeout_ms)) {
    std::string kind;
    json::Value inner;
    bool end = false;
    if (!read_answer_line(text, &kind, &inner, answer, error, &end)) return false;
    if (end) return true;
    answer->kinds.push_back(std::move(kind));
    answer->items.push_back(std::move(inner));
  }
  return false;
}

}  // namespace jaf
