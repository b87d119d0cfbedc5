// The type tables and the descriptions written from them.
#include "sql_types.h"

#include <cctype>
#include <cstdlib>

namespace tds_recorded {

const uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x00};

namespace {

using F = Framing;
using I = Info;
using E = Encoding;

// Type codes of the published protocol that this server sends or reads.
constexpr WireType kWireTypes[] = {
    {0x30, "tinyint", F::fixed, I::none, E::integer, 1, false},
    {0x32, "bit", F::fixed, I::none, E::bit, 1, false},
    {0x34, "smallint", F::fixed, I::none, E::integer, 2, false},
    {0x38, "int", F::fixed, I::none, E::integer, 4, false},
    {0x7F, "bigint", F::fixed, I::none, E::integer, 8, false},
    {0x3B, "real", F::fixed, I::none, E::floating, 4, false},
    {0x3E, "float", F::fixed, I::none, E::floating, 8, false},
    {0x3D, "datetime", F::fixed, I::none, E::datetime, 8, false},
    {0x26, "int", F::byte_len, I::length1, E::integer, 0, false},
    {0x68, "bit", F::byte_len, I::length1, E::bit, 0, false},
    {0x6D, "float", F::byte_len, I::length1, E::floating, 0, false},
    {0x6F, "datetime", F::byte_len, I::length1, E::datetime, 0, false},
    {0x24, "uniqueidentifier", F::byte_len, I::length1, E::guid, 0, false},
    {0x6A, "decimal", F::byte_len, I::length1_precision_scale, E::decimal, 0, false},
    {0x6C, "numeric", F::byte_len, I::length1_precision_scale, E::decimal, 0, false},
    {0x28, "date", F::byte_len, I::none, E::date, 3, false},
    {0x2A, "datetime2", F::byte_len, I::scale, E::datetime2, 0, false},
    {0xA7, "varchar", F::ushort_len, I::length2_collation, E::code_page, 0, false},
    {0xAF, "char", F::ushort_len, I::length2_collation, E::code_page, 0, true},
    {0xE7, "nvarchar", F::ushort_len, I::length2_collation, E::utf16, 0, false},
    {0xEF, "nchar", F::ushort_len, I::length2_collation, E::utf16, 0, true},
    {0xA5, "varbinary", F::ushort_len, I::length2, E::binary, 0, false},
    {0xAD, "binary", F::ushort_len, I::length2, E::binary, 0, true},
    {0x62, "sql_variant", F::long_len, I::length4, E::variant, 0, false},
    {0x23, "text", F::long_text, I::length4_collation, E::code_page, 0, false},
    {0x63, "ntext", F::long_text, I::length4_collation, E::utf16, 0, false},
    {0x22, "image", F::long_text, I::length4, E::binary, 0, false},
};

// How the (...) after a type name is read.
enum class Size : uint8_t { none, length, length_or_max, precision_scale, scale };

struct NamedType {
  const char* name;
  uint8_t code;           // the form a nullable column is sent in
  uint8_t not_null_code;  // the fixed-width form of a `not null` column; 0: none
  uint8_t length;         // the length byte of the nullable form
  Size size;
  uint8_t unit;           // bytes of one character of (n)
  int max_n;              // largest (n)
};

constexpr NamedType kNamedTypes[] = {
    {"tinyint", 0x26, 0x30, 1, Size::none, 0, 0},
    {"smallint", 0x26, 0x34, 2, Size::none, 0, 0},
    {"int", 0x26, 0x38, 4, Size::none, 0, 0},
    {"bigint", 0x26, 0x7F, 8, Size::none, 0, 0},
    {"bit", 0x68, 0x32, 1, Size::none, 0, 0},
    {"real", 0x6D, 0x3B, 4, Size::none, 0, 0},
    {"float", 0x6D, 0x3E, 8, Size::none, 0, 0},
    {"datetime", 0x6F, 0x3D, 8, Size::none, 0, 0},
    {"decimal", 0x6A, 0, 0, Size::precision_scale, 0, 38},
    {"numeric", 0x6C, 0, 0, Size::precision_scale, 0, 38},
    {"char", 0xAF, 0, 0, Size::length, 1, 8000},
    {"varchar", 0xA7, 0, 0, Size::length_or_max, 1, 8000},
    {"nchar", 0xEF, 0, 0, Size::length, 2, 4000},
    {"nvarchar", 0xE7, 0, 0, Size::length_or_max, 2, 4000},
    {"varbinary", 0xA5, 0, 0, Size::length_or_max, 1, 8000},
    {"datetime2", 0x2A, 0, 0, Size::scale, 0, 7},
    {"date", 0x28, 0, 0, Size::none, 0, 0},
    {"uniqueidentifier", 0x24, 0, 16, Size::none, 0, 0},
    {"sql_variant", 0x62, 0, 0, Size::none, 0, 0},
};

// The largest value a sql_variant column describes.
constexpr int64_t kVariantLength = 8016;

// Bytes of a decimal value (with its sign byte) by precision.
uint8_t decimal_length(int precision) {
  return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

// Bytes of a datetime2 time part by scale.
uint8_t time_length(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

bool number(std::string_view text, int min, int max, int* out) {
  if (text.empty() || text.size() > 6) return false;
  int v = 0;
  for (char c : text) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const WireType* wire_type(uint8_t code) {
  for (const WireType& t : kWireTypes) {
    if (t.code == code) return &t;
  }
  return nullptr;
}

size_t SqlType::value_width() const {
  if (wire->framing == Framing::fixed || wire->encoding == Encoding::date) return wire->width;
  if (wire->encoding == Encoding::datetime2) return time_length(scale) + 3u;
  return static_cast<size_t>(length);
}

std::string parse_type(std::string_view written, bool not_null, SqlType* out) {
  size_t open = written.find('(');
  std::string name = lower(written.substr(0, open));
  const NamedType* named = nullptr;
  for (const NamedType& n : kNamedTypes) {
    if (name == n.name) named = &n;
  }
  if (named == nullptr) return "unknown type";
  std::string_view args;
  if (open != std::string_view::npos) {
    if (written.back() != ')') return "type without its closing parenthesis";
    args = written.substr(open + 1, written.size() - open - 2);
  }
  SqlType t;
  t.wire = wire_type(not_null && named->not_null_code != 0 ? named->not_null_code : named->code);
  t.length = named->length;
  switch (named->size) {
    case Size::none:
      if (open != std::string_view::npos) return "type takes no size";
      break;
    case Size::length:
    case Size::length_or_max: {
      int n = 1;  // as SQL Server: char without a size is char(1)
      if (named->size == Size::length_or_max && lower(args) == "max") {
        t.length = -1;
        break;
      }
      if (open != std::string_view::npos && !number(args, 1, named->max_n, &n)) {
        return "size out of range";
      }
      t.length = static_cast<int64_t>(n) * named->unit;
      break;
    }
    case Size::precision_scale: {
      int precision = 18, scale = 0;
      if (open != std::string_view::npos) {
        size_t comma = args.find(',');
        if (!number(args.substr(0, comma), 1, 38, &precision)) return "precision out of range";
        if (comma != std::string_view::npos &&
            !number(args.substr(comma + 1), 0, precision, &scale)) {
          return "scale out of range";
        }
      }
      t.precision = static_cast<uint8_t>(precision);
      t.scale = static_cast<uint8_t>(scale);
      t.length = decimal_length(precision);
      break;
    }
    case Size::scale: {
      int scale = 7;
      if (open != std::string_view::npos && !number(args, 0, 7, &scale)) {
        return "scale out of range";
      }
      t.scale = static_cast<uint8_t>(scale);
      t.length = time_length(scale) + 3;
      break;
    }
  }
  if (named->code == 0x62) t.length = kVariantLength;
  *out = t;
  return "";
}

std::string type_name(const SqlType& type) {
  const WireType* w = type.wire;
  for (const NamedType& n : kNamedTypes) {
    bool same = (n.code == w->code && (n.length == 0 || n.length == type.length)) ||
                n.not_null_code == w->code;
    if (!same) continue;
    switch (n.size) {
      case Size::none:
        return n.name;
      case Size::length:
      case Size::length_or_max:
        return std::string(n.name) + "(" +
               (type.max() ? std::string("max") : std::to_string(type.length / n.unit)) + ")";
      case Size::precision_scale:
        return std::string(n.name) + "(" + std::to_string(type.precision) + "," +
               std::to_string(type.scale) + ")";
      case Size::scale:
        return std::string(n.name) + "(" + std::to_string(type.scale) + ")";
    }
  }
  return w->name;
}

void write_type_info(Writer& w, const SqlType& type) {
  w.u8(type.wire->code);
  switch (type.wire->info) {
    case Info::none:
      break;
    case Info::length1:
      w.u8(static_cast<uint8_t>(type.length));
      break;
    case Info::length1_precision_scale:
      w.u8(static_cast<uint8_t>(type.length));
      w.u8(type.precision);
      w.u8(type.scale);
      break;
    case Info::scale:
      w.u8(type.scale);
      break;
    case Info::length2:
    case Info::length2_collation:
      w.u16(type.max() ? 0xFFFF : static_cast<uint16_t>(type.length));
      if (type.wire->info == Info::length2_collation) w.bytes(kCollation, sizeof kCollation);
      break;
    case Info::length4:
    case Info::length4_collation:
      w.u32(static_cast<uint32_t>(type.length));
      if (type.wire->info == Info::length4_collation) w.bytes(kCollation, sizeof kCollation);
      break;
  }
}

bool read_type_info(Reader& r, SqlType* type) {
  SqlType t;
  t.wire = wire_type(r.u8());
  if (t.wire == nullptr) return false;
  t.length = t.wire->width;
  switch (t.wire->info) {
    case Info::none:
      break;
    case Info::length1:
      t.length = r.u8();
      break;
    case Info::length1_precision_scale:
      t.length = r.u8();
      t.precision = r.u8();
      t.scale = r.u8();
      break;
    case Info::scale:
      t.scale = r.u8();
      if (t.scale > 7) return false;
      t.length = time_length(t.scale) + 3;
      break;
    case Info::length2:
    case Info::length2_collation: {
      uint16_t n = r.u16();
      t.length = n == 0xFFFF ? -1 : n;
      if (t.wire->info == Info::length2_collation) r.skip(sizeof kCollation);
      break;
    }
    case Info::length4:
    case Info::length4_collation:
      t.length = r.u32();
      if (t.wire->info == Info::length4_collation) r.skip(sizeof kCollation);
      break;
  }
  if (!r.ok()) return false;
  *type = t;
  return true;
}

}  // namespace tds_recorded
