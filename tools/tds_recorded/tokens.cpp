// Token writers of the replies.
#include "tokens.h"

#include "sql_values.h"

namespace tds_recorded {

namespace {

constexpr uint8_t kTokenEnvChange = 0xE3;
constexpr uint8_t kTokenInfo = 0xAB;
constexpr uint8_t kTokenError = 0xAA;
constexpr uint8_t kTokenLoginAck = 0xAD;
constexpr uint8_t kTokenColMetadata = 0x81;
constexpr uint8_t kTokenRow = 0xD1;
constexpr uint8_t kTokenNbcRow = 0xD2;
constexpr uint8_t kTokenReturnStatus = 0x79;
constexpr uint8_t kTokenReturnValue = 0xAC;
constexpr uint8_t kEnvCollation = 7;
// The interface the login acknowledgement names: T-SQL.
constexpr uint8_t kInterfaceSql = 1;
constexpr uint32_t kTds74 = 0x74000004;
constexpr uint16_t kColumnNullable = 0x0001;

// A token whose two length bytes follow its code: the body is written, then its length.
template <typename Body>
void with_length(Writer& w, uint8_t token, Body body) {
  w.u8(token);
  size_t at = w.size();
  w.u16(0);
  body();
  w.patch_u16(at, static_cast<uint16_t>(w.size() - at - 2));
}

}  // namespace

void write_env_change(Writer& w, uint8_t type, std::string_view now, std::string_view before) {
  with_length(w, kTokenEnvChange, [&] {
    w.u8(type);
    w.b_varchar(now);
    w.b_varchar(before);
  });
}

void write_collation_change(Writer& w) {
  with_length(w, kTokenEnvChange, [&] {
    w.u8(kEnvCollation);
    w.u8(sizeof kCollation);
    w.bytes(kCollation, sizeof kCollation);
    w.u8(0);
  });
}

void write_message(Writer& w, const Message& m) {
  with_length(w, m.severity > 10 ? kTokenError : kTokenInfo, [&] {
    w.u32(static_cast<uint32_t>(m.number));
    w.u8(m.state);
    w.u8(m.severity);
    w.us_varchar(m.text);
    w.b_varchar(kServerName);
    w.b_varchar("");
    w.u32(1);
  });
}

void write_login_ack(Writer& w, const ServerVersion& version) {
  with_length(w, kTokenLoginAck, [&] {
    w.u8(kInterfaceSql);
    w.u32be(kTds74);
    w.b_varchar(kProgramName);
    w.u8(static_cast<uint8_t>(version.major));
    w.u8(static_cast<uint8_t>(version.minor));
    w.u16be(static_cast<uint16_t>(version.build));
  });
}

void write_col_metadata(Writer& w, const std::vector<Column>& columns) {
  w.u8(kTokenColMetadata);
  w.u16(static_cast<uint16_t>(columns.size()));
  for (const Column& c : columns) {
    w.u32(0);  // user type
    w.u16(c.nullable ? kColumnNullable : 0);
    write_type_info(w, c.type);
    w.b_varchar(c.name);
  }
}

void write_row(Writer& w, const std::vector<Column>& columns,
               const std::vector<std::optional<Bytes>>& values) {
  bool any_null = false;
  for (const auto& v : values) any_null = any_null || !v;
  if (!any_null) {
    w.u8(kTokenRow);
    for (size_t i = 0; i < columns.size(); ++i) write_value(w, columns[i].type, values[i]);
    return;
  }
  // A row holding a NULL goes as SQL Server sends it: a bitmap of the NULLs, then the others.
  w.u8(kTokenNbcRow);
  Bytes bitmap((columns.size() + 7) / 8, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) bitmap[i / 8] = static_cast<uint8_t>(bitmap[i / 8] | (1u << (i % 8)));
  }
  w.bytes(bitmap);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (values[i]) write_value(w, columns[i].type, values[i]);
  }
}

void write_done(Writer& w, uint8_t token, uint16_t status, uint64_t rows) {
  w.u8(token);
  w.u16(status);
  w.u16(0xC1);  // the current command: SELECT
  w.u64(rows);
}

void write_return_status(Writer& w, int32_t status) {
  w.u8(kTokenReturnStatus);
  w.u32(static_cast<uint32_t>(status));
}

void write_return_value(Writer& w, uint16_t ordinal, std::string_view name, const Column& column,
                        const std::optional<Bytes>& value) {
  w.u8(kTokenReturnValue);
  w.u16(ordinal);
  w.b_varchar(name);
  w.u8(0x01);  // an output parameter's value
  w.u32(0);    // user type
  w.u16(kColumnNullable);
  write_type_info(w, column.type);
  write_value(w, column.type, value);
}

}  // namespace tds_recorded
