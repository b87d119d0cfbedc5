// Packet framing over the socket.
#include "packets.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace tds_recorded {

namespace {

constexpr uint8_t kEndOfMessage = 0x01;
// A client's message beyond this is not a request this server could have an answer for.
constexpr size_t kMaxMessage = 64 * 1024 * 1024;

}  // namespace

void Link::Close() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    fd_ = -1;
  }
}

bool recv_exact(int fd, uint8_t* into, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, into + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool Link::ReadExact(uint8_t* into, size_t n) { return recv_exact(fd_, into, n); }

bool Link::ReadMessage(uint8_t* type, Bytes* data) {
  data->clear();
  if (fd_ < 0) return false;
  for (;;) {
    uint8_t header[kHeaderBytes];
    if (!ReadExact(header, sizeof header)) return false;
    size_t length = (static_cast<size_t>(header[2]) << 8) | header[3];
    if (length < kHeaderBytes || data->size() + length > kMaxMessage) return false;
    *type = header[0];
    size_t at = data->size();
    data->resize(at + length - kHeaderBytes);
    if (!ReadExact(data->data() + at, length - kHeaderBytes)) return false;
    if (header[1] & kEndOfMessage) return true;
  }
}

bool Link::WaitInput(double seconds) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int ms = static_cast<int>(std::ceil(seconds * 1000));
  for (;;) {
    int r = poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool Link::Send(const uint8_t* data, size_t size, size_t packet_size, bool end) {
  if (fd_ < 0) return false;
  size_t payload = packet_size - kHeaderBytes;
  size_t at = 0;
  do {
    size_t n = std::min(payload, size - at);
    bool last = end && at + n == size;
    uint8_t header[kHeaderBytes] = {kPacketReply,
                                    static_cast<uint8_t>(last ? kEndOfMessage : 0),
                                    static_cast<uint8_t>((n + kHeaderBytes) >> 8),
                                    static_cast<uint8_t>(n + kHeaderBytes),
                                    static_cast<uint8_t>(spid_ >> 8),
                                    static_cast<uint8_t>(spid_),
                                    packet_id_++,
                                    0};
    // One write per packet: the header and its data leave together.
    Bytes packet(header, header + kHeaderBytes);
    packet.insert(packet.end(), data + at, data + at + n);
    size_t done = 0;
    while (done < packet.size()) {
      ssize_t w = ::send(fd_, packet.data() + done, packet.size() - done, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    at += n;
  } while (at < size);
  return true;
}

bool ReplyWriter::Pump(bool* sent) {
  size_t payload = packet_size_ - kHeaderBytes;
  const Bytes& b = tokens_.data();
  if (sent != nullptr) *sent = false;
  if (b.size() <= sent_) return true;
  // Whole packets only, and always something left for the packet that ends the message.
  size_t whole = (b.size() - sent_ - 1) / payload * payload;
  if (whole == 0) return true;
  if (!link_.Send(b.data() + sent_, whole, packet_size_, false)) return false;
  sent_ += whole;
  if (sent != nullptr) *sent = true;
  // Keep the buffer small on long answers.
  if (sent_ > (1u << 20)) {
    tokens_.data().erase(tokens_.data().begin(), tokens_.data().begin() + static_cast<long>(sent_));
    sent_ = 0;
  }
  return true;
}

bool ReplyWriter::Finish() {
  const Bytes& b = tokens_.data();
  return link_.Send(b.data() + sent_, b.size() - sent_, packet_size_, true);
}

void ReplyWriter::Drop() { link_.Close(); }

void ReplyWriter::SendAllAndDrop() {
  const Bytes& b = tokens_.data();
  if (b.size() > sent_) link_.Send(b.data() + sent_, b.size() - sent_, packet_size_, false);
  link_.Close();
}

}  // namespace tds_recorded
