// One client's socket as the protocol frames it: whole messages read from packets, replies cut
// into packets of the negotiated size with the server's process id in every header.
#pragma once

#include <cstdint>

#include "wire.h"

namespace tds_recorded {

// Packet types.
constexpr uint8_t kPacketSqlBatch = 0x01;
constexpr uint8_t kPacketRpc = 0x03;
constexpr uint8_t kPacketReply = 0x04;
constexpr uint8_t kPacketAttention = 0x06;
constexpr uint8_t kPacketLogin7 = 0x10;
constexpr uint8_t kPacketPreLogin = 0x12;

constexpr size_t kHeaderBytes = 8;
constexpr size_t kDefaultPacketSize = 4096;

// Reads exactly n bytes from the socket; false at its end or on an error.
bool recv_exact(int fd, uint8_t* into, size_t n);

class Link {
 public:
  // The socket stays the caller's to close: a server stopping may still shut it down.
  Link(int fd, uint16_t spid) : fd_(fd), spid_(spid) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Reads one message (its packets up to the end-of-message bit); false at the end of input,
  // on a header that makes no sense or a message over the size this server takes.
  bool ReadMessage(uint8_t* type, Bytes* data);
  // Waits up to the given seconds for input; true when some is there (or the peer closed).
  bool WaitInput(double seconds);
  // Sends data as packets of the given size; the last one ends the message when `end`.
  bool Send(const uint8_t* data, size_t size, size_t packet_size, bool end);
  // Ends the connection at once (a dropped connection): the client reads what was sent, then
  // the end of input.
  void Close();
  bool open() const { return fd_ >= 0; }
  uint16_t spid() const { return spid_; }

 private:
  bool ReadExact(uint8_t* into, size_t n);
  int fd_;
  uint16_t spid_;
  uint8_t packet_id_ = 1;
};

// Collects the tokens of one reply and sends every packet that is full as it goes, so that a
// long answer streams and a fault can cut it between rows.
class ReplyWriter {
 public:
  ReplyWriter(Link& link, size_t packet_size) : link_(link), packet_size_(packet_size) {}
  Writer& tokens() { return tokens_; }
  // Sends the full packets collected; true in *sent when one went. False when the link failed.
  bool Pump(bool* sent = nullptr);
  // Sends the rest with the end-of-message bit.
  bool Finish();
  // Closes the link as a failing link would: the packets sent stay sent, what waited for a
  // packet to fill is lost.
  void Drop();
  // Sends every token collected so far, the last packet short and not ending the message, then
  // closes the link: the client reads all of it, then the end of input.
  void SendAllAndDrop();

 private:
  Link& link_;
  size_t packet_size_;
  Writer tokens_;
  size_t sent_ = 0;  // bytes of tokens_ already sent
};

}  // namespace tds_recorded
