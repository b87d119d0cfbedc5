// The layer's own question to a server after FreeTDS refused the link before its login: a
// pre-login exchange alone, no login, whose answer tells whether the server (or whatever
// answers at its address) offers, forces or refuses encryption.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dbx_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kPreLogin = 0x12;
constexpr uint8_t kReply = 0x04;
constexpr uint8_t kEndOfMessage = 0x01;
constexpr uint8_t kOptionEncryption = 0x01;
constexpr uint8_t kOptionEnd = 0xFF;
constexpr uint8_t kEncryptOff = 0x00;
constexpr size_t kHeader = 8;

// VERSION (6 bytes, zero: a client of no particular build), ENCRYPTION "off" (supported, not
// wanted: a server that forces it answers "required"), INSTOPT (the default instance's empty
// name), THREADID and MARS (none), as a client's pre-login lists them.
std::vector<uint8_t> prelogin_message() {
  const uint8_t options[] = {0x00, 0, 26, 0, 6, 0x01, 0, 32, 0, 1, 0x02, 0, 33, 0, 1,
                             0x03, 0, 34, 0, 4, 0x04, 0, 38, 0, 1, kOptionEnd};
  std::vector<uint8_t> m = {kPreLogin, kEndOfMessage, 0, 0, 0, 0, 1, 0};
  m.insert(m.end(), std::begin(options), std::end(options));
  m.insert(m.end(), {0, 0, 0, 0, 0, 0, kEncryptOff, 0, 0, 0, 0, 0, 0});
  m[2] = static_cast<uint8_t>(m.size() >> 8);
  m[3] = static_cast<uint8_t>(m.size());
  return m;
}

int left_ms(Clock::time_point until) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}

// Waits for the socket; false once the time is up.
bool wait_for(int fd, short events, Clock::time_point until) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, left_ms(until));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

int connect_within(const std::string& host, int port, Clock::time_point until) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int error = 0;
    socklen_t size = sizeof error;
    bool connected = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ||
                     (errno == EINPROGRESS && wait_for(fd, POLLOUT, until) &&
                      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0);
    if (!connected) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

bool read_exact(int fd, uint8_t* into, size_t n, Clock::time_point until) {
  size_t got = 0;
  while (got < n) {
    if (!wait_for(fd, POLLIN, until)) return false;
    ssize_t r = recv(fd, into + got, n - got, 0);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The encryption option of a pre-login answer's payload; -1 when it has none.
int encryption_of(const std::vector<uint8_t>& p) {
  for (size_t at = 0; at + 5 <= p.size() && p[at] != kOptionEnd; at += 5) {
    size_t offset = (static_cast<size_t>(p[at + 1]) << 8) | p[at + 2];
    size_t length = (static_cast<size_t>(p[at + 3]) << 8) | p[at + 4];
    if (p[at] == kOptionEncryption && length >= 1 && offset < p.size()) return p[offset];
  }
  return -1;
}

}  // namespace

namespace dbaccess {

int prelogin_encryption(const std::string& host, int port, int timeout_seconds) {
  auto until = Clock::now() + std::chrono::seconds(timeout_seconds > 0 ? timeout_seconds : 15);
  int fd = connect_within(host, port, until);
  if (fd < 0) return -1;
  std::vector<uint8_t> question = prelogin_message();
  int answer = -1;
  uint8_t header[kHeader];
  if (wait_for(fd, POLLOUT, until) &&
      send(fd, question.data(), question.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(question.size()) &&
      read_exact(fd, header, kHeader, until) && header[0] == kReply) {
    size_t length = (static_cast<size_t>(header[2]) << 8) | header[3];
    std::vector<uint8_t> payload(length > kHeader ? length - kHeader : 0);
    if (read_exact(fd, payload.data(), payload.size(), until)) answer = encryption_of(payload);
  }
  close(fd);
  return answer;
}

}  // namespace dbaccess
