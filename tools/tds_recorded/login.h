// The start of a connection: the client's pre-login options and this server's answer to them
// (encryption never offered), and the client's LOGIN7 record taken apart.
#pragma once

#include <cstdint>
#include <string>

#include "tokens.h"
#include "wire.h"

namespace tds_recorded {

// Pre-login encryption values.
constexpr uint8_t kEncryptOff = 0;
constexpr uint8_t kEncryptOn = 1;
constexpr uint8_t kEncryptNotSupported = 2;
constexpr uint8_t kEncryptRequired = 3;

constexpr uint32_t kTdsVersion74 = 0x74000004;

// The client's encryption option; kEncryptOff when it sends none. False for a message that
// is not pre-login options.
bool read_prelogin(const Bytes& message, uint8_t* encryption);
// The answer: the server's version and encryption "not supported".
Bytes prelogin_answer(const ServerVersion& version);

struct LoginRecord {
  uint32_t tds_version = 0;
  uint32_t packet_size = 0;
  std::string host;
  std::string user;
  std::string password;  // clear; wiped by the caller once compared
  std::string application;
  std::string server;
  std::string language;
  std::string database;
};

// False for a record cut short or with fields outside it.
bool read_login7(const Bytes& message, LoginRecord* out);

// Overwrites a secret's bytes so the optimiser cannot drop the stores.
void wipe(std::string& secret);
void wipe(Bytes& secret);

}  // namespace tds_recorded
