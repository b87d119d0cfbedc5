// Pre-login options and the LOGIN7 record.
#include "login.h"

#include <cstring>

namespace tds_recorded {

namespace {

constexpr uint8_t kOptionVersion = 0x00;
constexpr uint8_t kOptionEncryption = 0x01;
constexpr uint8_t kOptionInstance = 0x02;
constexpr uint8_t kOptionThreadId = 0x03;
constexpr uint8_t kOptionMars = 0x04;
constexpr uint8_t kOptionEnd = 0xFF;

// The fixed part of LOGIN7 ends where the variable data may begin.
constexpr size_t kLoginFixed = 94;

// Offset and length (in characters) pairs of the variable fields, by their place.
enum LoginField : size_t {
  kHostName = 36,
  kUserName = 40,
  kPassword = 44,
  kAppName = 48,
  kServerField = 52,
  kLanguage = 64,
  kDatabase = 68,
};

void wipe_bytes(void* data, size_t n) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) p[i] = 0;
}

// A variable field's bytes (UTF-16), or false when they lie outside the record.
bool field(const Bytes& m, size_t place, Bytes* out) {
  Reader r(m.data() + place, 4);
  size_t offset = r.u16();
  size_t units = r.u16();
  if (offset + units * 2 > m.size()) return false;
  out->assign(m.begin() + static_cast<long>(offset),
              m.begin() + static_cast<long>(offset + units * 2));
  return true;
}

bool text_field(const Bytes& m, size_t place, std::string* out) {
  Bytes b;
  if (!field(m, place, &b)) return false;
  *out = utf16_to_utf8(b.data(), b.size());
  return true;
}

}  // namespace

void wipe(std::string& secret) {
  wipe_bytes(secret.data(), secret.size());
  secret.clear();
}

void wipe(Bytes& secret) {
  wipe_bytes(secret.data(), secret.size());
  secret.clear();
}

bool read_prelogin(const Bytes& message, uint8_t* encryption) {
  *encryption = kEncryptOff;
  Reader r(message);
  for (;;) {
    uint8_t option = r.u8();
    if (!r.ok()) return false;
    if (option == kOptionEnd) return true;
    size_t offset = r.u16be();
    size_t length = r.u16be();
    if (!r.ok() || offset + length > message.size()) return false;
    if (option == kOptionEncryption && length >= 1) *encryption = message[offset];
  }
}

Bytes prelogin_answer(const ServerVersion& version) {
  struct Option {
    uint8_t code;
    Bytes data;
  };
  const Option options[] = {
      {kOptionVersion,
       {static_cast<uint8_t>(version.major), static_cast<uint8_t>(version.minor),
        static_cast<uint8_t>(version.build >> 8), static_cast<uint8_t>(version.build), 0, 0}},
      {kOptionEncryption, {kEncryptNotSupported}},
      {kOptionInstance, {0}},
      {kOptionThreadId, {}},
      {kOptionMars, {0}},
  };
  Writer w;
  size_t offset = sizeof options / sizeof options[0] * 5 + 1;
  for (const Option& o : options) {
    w.u8(o.code);
    w.u16be(static_cast<uint16_t>(offset));
    w.u16be(static_cast<uint16_t>(o.data.size()));
    offset += o.data.size();
  }
  w.u8(kOptionEnd);
  for (const Option& o : options) w.bytes(o.data);
  return w.data();
}

bool read_login7(const Bytes& m, LoginRecord* out) {
  if (m.size() < kLoginFixed) return false;
  Reader r(m);
  uint32_t length = r.u32();
  if (length > m.size()) return false;
  out->tds_version = r.u32();
  out->packet_size = r.u32();
  Bytes password;
  if (!text_field(m, kHostName, &out->host) || !text_field(m, kUserName, &out->user) ||
      !field(m, kPassword, &password) || !text_field(m, kAppName, &out->application) ||
      !text_field(m, kServerField, &out->server) || !text_field(m, kLanguage, &out->language) ||
      !text_field(m, kDatabase, &out->database)) {
    return false;
  }
  // The password's bytes have their halves swapped and are XORed with 0xA5.
  for (uint8_t& b : password) {
    b ^= 0xA5;
    b = static_cast<uint8_t>((b << 4) | (b >> 4));
  }
  out->password = utf16_to_utf8(password.data(), password.size());
  wipe(password);
  return true;
}

}  // namespace tds_recorded
