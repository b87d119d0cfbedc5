// Packets and bytes of one side of the front, in clear or through TLS over memory buffers.
#include "tds_link.h"

#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tds_tls_front {

namespace {

constexpr uint8_t kEndOfMessage = 0x01;
// The packet size of a connection before its login settles another.
constexpr size_t kPacketSize = 4096;
constexpr size_t kMaxMessage = 1024 * 1024;

}  // namespace

std::string tls_error() {
  std::string text;
  for (unsigned long e; (e = ERR_get_error()) != 0;) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? "no detail" : text;
}

TdsLink::~TdsLink() { EndTls(); }

bool TdsLink::RecvExact(uint8_t* into, size_t n) { return tds_recorded::recv_exact(fd_, into, n); }

bool TdsLink::SendAll(const uint8_t* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t r = ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

bool TdsLink::ReadExact(uint8_t* into, size_t n) {
  while (ssl_ != nullptr && plain_.size() < n) {
    if (!Decrypt(true)) return false;
  }
  size_t taken = std::min(n, plain_.size());
  std::copy_n(plain_.begin(), taken, into);
  plain_.erase(plain_.begin(), plain_.begin() + static_cast<long>(taken));
  return taken == n || RecvExact(into + taken, n - taken);
}

bool TdsLink::ReadMessage(Message* m) {
  m->packets.clear();
  m->payload.clear();
  for (;;) {
    uint8_t header[kHeaderBytes];
    if (!ReadExact(header, sizeof header)) return false;
    size_t length = (static_cast<size_t>(header[2]) << 8) | header[3];
    if (length < kHeaderBytes || m->packets.size() + length > kMaxMessage) return false;
    m->type = header[0];
    size_t at = m->packets.size();
    m->packets.insert(m->packets.end(), header, header + kHeaderBytes);
    m->packets.resize(at + length);
    if (!ReadExact(m->packets.data() + at + kHeaderBytes, length - kHeaderBytes)) return false;
    m->payload.insert(m->payload.end(), m->packets.begin() + static_cast<long>(at + kHeaderBytes),
                      m->packets.end());
    if (header[1] & kEndOfMessage) return true;
  }
}

bool TdsLink::Flush(bool wrapped) {
  Bytes records(BIO_ctrl_pending(out_));
  if (records.empty()) return true;
  int n = BIO_read(out_, records.data(), static_cast<int>(records.size()));
  records.resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (!wrapped) return SendAll(records.data(), records.size());
  size_t at = 0;
  while (at < records.size()) {
    size_t part = std::min(kPacketSize - kHeaderBytes, records.size() - at);
    size_t length = part + kHeaderBytes;
    bool last = at + part == records.size();
    uint8_t header[kHeaderBytes] = {kPacketPreLogin, static_cast<uint8_t>(last ? kEndOfMessage : 0),
                                    static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                                    0, 0, packet_id_++, 0};
    if (!SendAll(header, sizeof header) || !SendAll(records.data() + at, part)) return false;
    at += part;
  }
  return true;
}

bool TdsLink::Handshake(SSL_CTX* ctx, std::string* why) {
  ssl_ = SSL_new(ctx);
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_accept_state(ssl_);
  for (;;) {
    int r = SSL_do_handshake(ssl_);
    int error = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    std::string detail = error == SSL_ERROR_SSL ? tls_error() : "";
    // The records of the last flight go out wrapped too, the alert of a failure included.
    bool flushed = Flush(true);
    if (r == 1 && flushed) return true;
    if (error != SSL_ERROR_WANT_READ || !flushed) {
      *why = "TLS handshake failed: " + (detail.empty() ? "the client is gone" : detail);
      break;
    }
    uint8_t header[kHeaderBytes];
    if (!RecvExact(header, sizeof header)) {
      *why = "the client ended the connection during the TLS handshake";
      break;
    }
    size_t length = (static_cast<size_t>(header[2]) << 8) | header[3];
    Bytes payload(length > kHeaderBytes ? length - kHeaderBytes : 0);
    if (header[0] != kPacketPreLogin || length < kHeaderBytes ||
        !RecvExact(payload.data(), payload.size())) {
      *why = "a packet of type " + std::to_string(header[0]) + " during the TLS handshake";
      break;
    }
    BIO_write(in_, payload.data(), static_cast<int>(payload.size()));
  }
  EndTls();
  return false;
}

void TdsLink::EndTls() {
  if (ssl_ == nullptr) return;
  SSL_free(ssl_);  // and both memory buffers with it
  ssl_ = nullptr;
  in_ = out_ = nullptr;
}

bool TdsLink::Decrypt(bool wait) {
  bool received = false;
  for (;;) {
    uint8_t buf[16384];
    int r = SSL_read(ssl_, buf, sizeof buf);
    if (r > 0) {
      plain_.insert(plain_.end(), buf, buf + r);
      continue;
    }
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || !Flush(false)) return false;
    if (!plain_.empty() || (received && !wait)) return true;
    ssize_t n;
    do {
      n = ::recv(fd_, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    BIO_write(in_, buf, static_cast<int>(n));
    received = true;
  }
}

bool TdsLink::ReadSome(Bytes* out) {
  out->clear();
  if (plain_.empty() && ssl_ != nullptr && !Decrypt(false)) return false;
  if (!plain_.empty() || ssl_ != nullptr) {
    out->swap(plain_);
    return true;
  }
  uint8_t buf[16384];
  ssize_t n;
  do {
    n = ::recv(fd_, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  out->assign(buf, buf + n);
  return true;
}

bool TdsLink::Write(const uint8_t* data, size_t size) {
  if (ssl_ == nullptr) return SendAll(data, size);
  if (size > 0 && SSL_write(ssl_, data, static_cast<int>(size)) <= 0) return false;
  return Flush(false);
}

}  // namespace tds_tls_front
