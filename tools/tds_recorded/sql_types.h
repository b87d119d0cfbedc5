// SQL Server's types as this server describes them on the wire: the protocol's type codes with
// the way each frames and encodes its values, the type names of the answer files, and the
// reading and writing of a type's description (TYPE_INFO). Values are in sql_values.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wire.h"

namespace tds_recorded {

// How the bytes of a value are framed.
enum class Framing : uint8_t {
  fixed,       // no length: the type's width
  byte_len,    // one length byte, 0 for NULL
  ushort_len,  // two length bytes, 0xFFFF for NULL; a (max) type sends chunks instead
  long_len,    // four length bytes, 0 for NULL (sql_variant)
  long_text,   // four length bytes, 0xFFFFFFFF for NULL (text, ntext, image parameters)
};

// What the type's description carries after its code.
enum class Info : uint8_t {
  none,
  length1,                  // a length byte
  length1_precision_scale,  // a length byte, precision and scale
  scale,                    // the scale of a time type
  length2,                  // two length bytes
  length2_collation,        // two length bytes and the five bytes of the collation
  length4,                  // four length bytes
  length4_collation,        // four length bytes and the collation
};

// What the bytes of a value mean.
enum class Encoding : uint8_t {
  integer,    // little-endian two's complement; one byte is unsigned (tinyint)
  bit,
  floating,   // IEEE single or double
  decimal,    // a sign byte (1 positive) and the unsigned scaled value
  code_page,  // single-byte text in the collation's code page
  utf16,      // UTF-16LE text
  binary,
  datetime,   // days since 1900-01-01 and 1/300 seconds since midnight
  datetime2,  // 10^-scale seconds since midnight in 3 to 5 bytes, then a date
  date,       // days since 0001-01-01 in three bytes
  guid,
  variant,    // a type code, its properties and a value of that type
};

struct WireType {
  uint8_t code;
  const char* name;
  Framing framing;
  Info info;
  Encoding encoding;
  uint8_t width;      // bytes of a fixed-width value
  bool fixed_length;  // char, nchar, binary: the value fills the declared length
};

// The protocol's description of a type code; null for a code this server does not know.
const WireType* wire_type(uint8_t code);

// A type in full, as a column, parameter or variant value carries it.
struct SqlType {
  const WireType* wire = nullptr;
  int64_t length = 0;  // of the description, in bytes; -1 for (max)
  uint8_t precision = 0;
  uint8_t scale = 0;
  bool max() const { return length < 0; }
  // Bytes of a value that is not framed by a length: fixed types, and the length-byte types
  // whose length the description fixes.
  size_t value_width() const;
};

// The answer files' type, "int", "decimal(10,2)", "nvarchar(max)" and so on; `not null` picks
// the fixed-width code where SQL Server sends one. Returns "" or what is wrong.
std::string parse_type(std::string_view written, bool not_null, SqlType* out);

// The type as the journal names it: "int", "nvarchar(20)", "decimal(10,2)".
std::string type_name(const SqlType& type);

// The collation of every text type: Latin1_General_CI_AS.
extern const uint8_t kCollation[5];

void write_type_info(Writer& w, const SqlType& type);
// Reads a description sent by the client; false for a code this server does not know or a
// description cut short.
bool read_type_info(Reader& r, SqlType* type);

}  // namespace tds_recorded
