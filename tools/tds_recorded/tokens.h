// The tokens of the server's replies, each written whole into a buffer: environment changes,
// messages, the login acknowledgement, column descriptions and rows, the DONE family, return
// status and return values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_types.h"
#include "wire.h"

namespace tds_recorded {

// Token codes.
constexpr uint8_t kTokenDone = 0xFD;
constexpr uint8_t kTokenDoneProc = 0xFE;
constexpr uint8_t kTokenDoneInProc = 0xFF;

// Status bits of the DONE family.
constexpr uint16_t kDoneMore = 0x0001;
constexpr uint16_t kDoneError = 0x0002;
constexpr uint16_t kDoneCount = 0x0010;
constexpr uint16_t kDoneAttention = 0x0020;

// Environment change types.
constexpr uint8_t kEnvDatabase = 1;
constexpr uint8_t kEnvLanguage = 2;
constexpr uint8_t kEnvPacketSize = 4;

struct Column {
  std::string name;
  SqlType type;
  bool nullable = true;
};

struct Message {
  int32_t number = 0;
  uint8_t state = 1;
  uint8_t severity = 0;  // the class: 10 and below inform, 11 and above are errors
  std::string text;
};

struct ServerVersion {
  int major = 0;
  int minor = 0;
  int build = 0;
};

// The name the server gives itself in its messages and its login acknowledgement.
constexpr const char* kServerName = "tds_recorded";
constexpr const char* kProgramName = "tds_recorded (recorded answers)";

void write_env_change(Writer& w, uint8_t type, std::string_view now, std::string_view before);
void write_collation_change(Writer& w);
// INFO (severity 10 and below) or ERROR.
void write_message(Writer& w, const Message& m);
void write_login_ack(Writer& w, const ServerVersion& version);
void write_col_metadata(Writer& w, const std::vector<Column>& columns);
// ROW, or NBCROW when a value is NULL; the values are the encoded bytes of each column.
void write_row(Writer& w, const std::vector<Column>& columns,
               const std::vector<std::optional<Bytes>>& values);
void write_done(Writer& w, uint8_t token, uint16_t status, uint64_t rows);
void write_return_status(Writer& w, int32_t status);
void write_return_value(Writer& w, uint16_t ordinal, std::string_view name, const Column& column,
                        const std::optional<Bytes>& value);

}  // namespace tds_recorded
