// The life of one client of the TLS front.
#include "front_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "login.h"
#include "tds_link.h"

namespace tds_tls_front {

namespace {

using tds_recorded::kEncryptNotSupported;
using tds_recorded::kEncryptOff;
using tds_recorded::kEncryptOn;
using tds_recorded::kEncryptRequired;

constexpr uint8_t kOptionEncryption = 0x01;
constexpr uint8_t kOptionEnd = 0xFF;

const char* encryption_name(uint8_t value) {
  switch (value) {
    case kEncryptOff: return "off";
    case kEncryptOn: return "on";
    case kEncryptNotSupported: return "not supported";
    case kEncryptRequired: return "required";
    default: return "unknown";
  }
}

// Where the encryption option's byte lies in a pre-login payload; npos when it has none.
size_t encryption_at(const Bytes& payload) {
  tds_recorded::Reader r(payload);
  for (;;) {
    uint8_t option = r.u8();
    if (!r.ok() || option == kOptionEnd) return std::string::npos;
    size_t offset = r.u16be();
    size_t length = r.u16be();
    if (!r.ok() || offset + length > payload.size()) return std::string::npos;
    if (option == kOptionEncryption && length >= 1) return offset;
  }
}

// Sets the option's byte in a one-packet message, payload and packets alike.
void set_encryption(Message* m, size_t at, uint8_t value) {
  m->payload[at] = value;
  m->packets[kHeaderBytes + at] = value;
}

// The answer for the server, as the protocol's table has it for a server of the front's kind.
uint8_t answer_for(Way way, uint8_t asked, uint8_t upstream) {
  bool wants = asked == kEncryptOn || asked == kEncryptRequired;
  switch (way) {
    case Way::plain: return upstream;
    case Way::offer: return wants ? kEncryptOn : asked;
    case Way::force: return wants ? kEncryptOn : kEncryptRequired;
    case Way::strip: return kEncryptNotSupported;
  }
  return upstream;
}

// How much of the connection TLS covers once the answer is given.
enum class Cover { none, login, all };

Cover cover_for(uint8_t asked, uint8_t answer) {
  if (answer == kEncryptNotSupported || asked == kEncryptNotSupported) return Cover::none;
  if (asked == kEncryptOff && answer == kEncryptOff) return Cover::login;
  return Cover::all;
}

const char* cover_name(Cover c) {
  return c == Cover::none ? "none" : c == Cover::login ? "login" : "all";
}

int connect_upstream(const FrontState& state) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = state.upstream;
  addr.sin_port = htons(static_cast<uint16_t>(state.upstream_port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Both ways until either side ends.
void relay(TdsLink& client, TdsLink& server) {
  Bytes data;
  for (;;) {
    if (client.Buffered()) {
      if (!client.ReadSome(&data) || !server.Write(data.data(), data.size())) return;
    }
    pollfd p[2] = {{client.fd(), POLLIN, 0}, {server.fd(), POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return;
    if (p[0].revents != 0 && (!client.ReadSome(&data) || !server.Write(data.data(), data.size())))
      return;
    if (p[1].revents != 0 && (!server.ReadSome(&data) || !client.Write(data.data(), data.size())))
      return;
  }
}

class Session {
 public:
  Session(int fd, int number, FrontState& state) : client_(fd), state_(state) {
    line_.Number("connection", number);
  }

  void Run() {
    int upstream = -1;
    std::string why = Serve(&upstream);
    if (!why.empty()) line_.Text("login", "none").Text("why", why);
    state_.journal.Write(line_);
    if (why.empty()) {
      TdsLink server(upstream);
      relay(client_, server);
    }
    if (upstream >= 0) close(upstream);
  }

 private:
  // Up to the login forwarded; the reason when the connection ends before it.
  std::string Serve(int* upstream) {
    Message pre;
    if (!client_.ReadMessage(&pre) || pre.type != kPacketPreLogin) return "no pre-login";
    size_t at = encryption_at(pre.payload);
    if (at == std::string::npos || pre.packets.size() != pre.payload.size() + kHeaderBytes)
      return "a pre-login without the encryption option, or of more than one packet";
    uint8_t asked = pre.payload[at];
    line_.Text("client", encryption_name(asked));
    *upstream = connect_upstream(state_);
    if (*upstream < 0) return std::string("cannot reach the server: ") + strerror(errno);
    TdsLink server(*upstream);
    // The server behind never speaks TLS: it is told the client cannot either, but for the
    // plain way, which shows the server's own answer.
    if (state_.way != Way::plain) set_encryption(&pre, at, kEncryptNotSupported);
    Message reply;
    if (!server.Write(pre.packets.data(), pre.packets.size()) || !server.ReadMessage(&reply))
      return "the server gave no pre-login answer";
    size_t reply_at = encryption_at(reply.payload);
    if (reply_at == std::string::npos || reply.packets.size() != reply.payload.size() + kHeaderBytes)
      return "the server's pre-login answer has no encryption option";
    uint8_t answer = answer_for(state_.way, asked, reply.payload[reply_at]);
    set_encryption(&reply, reply_at, answer);
    line_.Text("answer", encryption_name(answer));
    if (!client_.Write(reply.packets.data(), reply.packets.size())) return "the client is gone";
    if (asked == kEncryptNotSupported && answer == kEncryptRequired)
      return "the server requires encryption, which the client cannot do";
    Cover cover = cover_for(asked, answer);
    line_.Text("tls", cover_name(cover));
    std::string why;
    if (cover != Cover::none && !client_.Handshake(state_.tls, &why)) return why;
    Message login;
    if (!client_.ReadMessage(&login)) return "the client ended before its login";
    line_.Text("login", client_.tls() ? "tls" : "clear");
    if (login.type != kPacketLogin7) return "a message of type " + std::to_string(login.type);
    tds_recorded::LoginRecord record;
    bool read = tds_recorded::read_login7(login.payload, &record);
    line_.Bool("password_read", read && !state_.password.empty() && record.password == state_.password);
    tds_recorded::wipe(record.password);
    tds_recorded::wipe(login.payload);
    bool sent = server.Write(login.packets.data(), login.packets.size());
    tds_recorded::wipe(login.packets);
    if (!sent) return "the server is gone";
    if (cover == Cover::login) client_.EndTls();
    return "";
  }

  TdsLink client_;
  FrontState& state_;
  tds_recorded::JsonLine line_;
};

}  // namespace

void serve_front_connection(int fd, int number, FrontState& state) {
  Session(fd, number, state).Run();
}

}  // namespace tds_tls_front
