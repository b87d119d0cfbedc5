// One side of the front: TDS packets read from a socket in clear, or from inside TLS once a
// handshake has been made with the client, and bytes written back the same way. The handshake
// itself travels wrapped in pre-login packets, as TDS 7.x carries it.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "packets.h"
#include "wire.h"

namespace tds_tls_front {

using tds_recorded::Bytes;
using tds_recorded::kHeaderBytes;
using tds_recorded::kPacketLogin7;
using tds_recorded::kPacketPreLogin;

// One message: its packets as they came (headers and all) and the payloads joined.
struct Message {
  uint8_t type = 0;
  Bytes packets;
  Bytes payload;
};

class TdsLink {
 public:
  explicit TdsLink(int fd) : fd_(fd) {}
  ~TdsLink();
  TdsLink(const TdsLink&) = delete;
  TdsLink& operator=(const TdsLink&) = delete;

  // Reads one message, through TLS while it is on; false at the end of input or on a header
  // that makes no sense.
  bool ReadMessage(Message* m);
  // The TLS handshake as the server, its records wrapped in pre-login packets both ways;
  // false with the reason (the client's alert, say) when it did not complete.
  bool Handshake(SSL_CTX* ctx, std::string* why);
  // Back to clear (encryption of the login alone): TLS ends without a word, as the client's
  // side of it just did.
  void EndTls();
  bool tls() const { return ssl_ != nullptr; }
  // Sends the bytes, through TLS while it is on.
  bool Write(const uint8_t* data, size_t size);
  // Whatever can be read now without waiting for more (the relay polls first); decrypted when
  // TLS is on, perhaps nothing while a record is incomplete. False at the end of input.
  bool ReadSome(Bytes* out);
  // True while decrypted bytes wait that no poll of the socket would announce.
  bool Buffered() const { return !plain_.empty(); }
  int fd() const { return fd_; }

 private:
  bool RecvExact(uint8_t* into, size_t n);
  bool ReadExact(uint8_t* into, size_t n);
  bool SendAll(const uint8_t* data, size_t size);
  // Sends what TLS has to say: wrapped in pre-login packets during the handshake, raw after.
  bool Flush(bool wrapped);
  // Decrypts what the socket has; false at its end or on a TLS error.
  bool Decrypt(bool wait);
  int fd_;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // records from the client, owned by ssl_
  BIO* out_ = nullptr;  // records for the client, owned by ssl_
  Bytes plain_;         // decrypted and not yet taken
  uint8_t packet_id_ = 1;
};

// OpenSSL's last error as text, and the error queue emptied.
std::string tls_error();

}  // namespace tds_tls_front
