// Values of the server's types: a literal of an answer file turned into the bytes its column
// type sends, the framing of those bytes in a row, and the bytes of a client's parameter read
// back as text for the journal.
#pragma once

#include <optional>
#include <string>

#include "sql_types.h"
#include "wire.h"

namespace tds_recorded {

// A value as an answer file writes it.
struct Literal {
  enum class Kind { null, integer, number, text, hex };
  Kind kind = Kind::null;
  std::string text;  // digits, the text without its quotes, or the hex digits after 0x
};

// The bytes of a value of the type, without their framing. Returns "" or what is wrong.
std::string encode_value(const SqlType& type, const Literal& value, Bytes* out);

// A value framed as its type frames it; no bytes stand for NULL.
void write_value(Writer& w, const SqlType& type, const std::optional<Bytes>& value);

// Reads a framed value of the type; false when the bytes are cut short or make no sense.
// *text gets no value for NULL.
bool read_value(Reader& r, const SqlType& type, std::optional<std::string>* text);

// The text of the bytes of a value (the journal's form: numbers in decimal, binary as 0x hex,
// dates as 'YYYY-MM-DD hh:mm:ss.f').
std::string value_text(const SqlType& type, const uint8_t* data, size_t size);

}  // namespace tds_recorded
