// Encoding the answer files' literals, framing values, and reading parameters back as text.
#include "sql_values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "calendar.h"

namespace tds_recorded {

namespace {

// Days from 0001-01-01 to 1900-01-01, the first day of datetime.
const int64_t kDatetimeEpoch = days_from_year_one(1900, 1, 1);
constexpr int64_t kTicksPerDay = 300LL * 86400;
// The largest (max) value sent in one chunk.
constexpr size_t kChunk = 8000;

using Kind = Literal::Kind;

void put_le(Bytes* out, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t get_le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

std::string encode_integer(const SqlType& type, const Literal& v, Bytes* out) {
  if (v.kind != Kind::integer) return "an integer column takes an integer";
  size_t width = type.value_width();
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(v.text.c_str(), &end, 10);
  bool fits = errno == 0 && *end == '\0';
  if (width == 1) fits = fits && n >= 0 && n <= 255;
  if (width == 2) fits = fits && n >= INT16_MIN && n <= INT16_MAX;
  if (width == 4) fits = fits && n >= INT32_MIN && n <= INT32_MAX;
  if (!fits) return "integer out of the column's range";
  put_le(out, static_cast<uint64_t>(n), width);
  return "";
}

std::string encode_bit(const Literal& v, Bytes* out) {
  if (v.kind != Kind::integer || (v.text != "0" && v.text != "1")) return "a bit is 0 or 1";
  out->push_back(v.text == "1" ? 1 : 0);
  return "";
}

std::string encode_floating(const SqlType& type, const Literal& v, Bytes* out) {
  if (v.kind != Kind::integer && v.kind != Kind::number) return "a float column takes a number";
  double d = strtod(v.text.c_str(), nullptr);
  if (type.value_width() == 4) {
    float f = static_cast<float>(d);
    if (!std::isfinite(f)) return "number out of the column's range";
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    put_le(out, bits, 4);
  } else {
    if (!std::isfinite(d)) return "number out of the column's range";
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    put_le(out, bits, 8);
  }
  return "";
}

// The value's digits scaled to the column: "-12.5" in decimal(5,2) is 1250, negative.
std::string scaled_digits(const SqlType& type, const Literal& v, bool* negative,
                          std::string* digits) {
  if (v.kind != Kind::integer && v.kind != Kind::number) return "a decimal column takes a number";
  std::string text = v.text;
  *negative = !text.empty() && text[0] == '-';
  if (*negative) text.erase(0, 1);
  if (text.find_first_of("eE") != std::string::npos) return "a decimal is written without exponent";
  size_t point = text.find('.');
  std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  if (fraction.size() > type.scale) return "more decimals than the column's scale";
  fraction.append(type.scale - fraction.size(), '0');
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.size() + type.scale > type.precision) return "more digits than the column's precision";
  *digits = whole + fraction;
  return "";
}

std::string encode_decimal(const SqlType& type, const Literal& v, Bytes* out) {
  bool negative = false;
  std::string digits;
  std::string error = scaled_digits(type, v, &negative, &digits);
  if (!error.empty()) return error;
  unsigned __int128 magnitude = 0;
  for (char c : digits) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  out->push_back(negative && magnitude != 0 ? 0 : 1);
  for (size_t i = 0; i + 1 < static_cast<size_t>(type.length); ++i) {
    out->push_back(static_cast<uint8_t>(magnitude >> (8 * i)));
  }
  return "";
}

// Character types: the declared length is in bytes (two for each UTF-16 unit).
std::string encode_text(const SqlType& type, const Literal& v, Bytes* out) {
  if (v.kind != Kind::text) return "a text column takes a quoted text";
  bool wide = type.wire->encoding == Encoding::utf16;
  bool ok = wide ? utf8_to_utf16(v.text, out) : utf8_to_code_page(v.text, out);
  if (!ok) return wide ? "text that is not UTF-8" : "a character the column's code page lacks";
  if (!type.max() && out->size() > static_cast<size_t>(type.length)) {
    return "text longer than the column";
  }
  // Blanks up to the column's length, in one step: a large answer of nchar columns pads
  // hundreds of bytes a value.
  size_t from = out->size(), length = static_cast<size_t>(type.length);
  if (type.wire->fixed_length && from < length) {
    out->resize(length, wide ? 0 : ' ');
    for (size_t p = from; wide && p < length; p += 2) (*out)[p] = ' ';
  }
  return "";
}

std::string encode_binary(const SqlType& type, const Literal& v, Bytes* out) {
  if (v.kind != Kind::hex) return "a binary column takes 0x and hex digits";
  for (size_t i = 0; i + 1 < v.text.size(); i += 2) {
    out->push_back(static_cast<uint8_t>(strtoul(v.text.substr(i, 2).c_str(), nullptr, 16)));
  }
  if (!type.max() && out->size() > static_cast<size_t>(type.length)) {
    return "binary value longer than the column";
  }
  if (type.wire->fixed_length) out->resize(static_cast<size_t>(type.length), 0);
  return "";
}

std::string date_time(const Literal& v, DateTime* t) {
  if (v.kind != Kind::text || !parse_date_time(v.text, t)) {
    return "not a date and time 'YYYY-MM-DD hh:mm:ss.fff'";
  }
  return "";
}

std::string encode_datetime(const Literal& v, Bytes* out) {
  DateTime t;
  std::string error = date_time(v, &t);
  if (!error.empty()) return error;
  if (t.year < 1753) return "datetime begins in 1753";
  if (t.fraction.size() > 3) return "datetime keeps three decimals of a second";
  std::string ms = t.fraction + std::string(3 - t.fraction.size(), '0');
  int64_t days = days_from_year_one(t.year, t.month, t.day) - kDatetimeEpoch;
  // A second is 300 ticks; milliseconds round to the nearest tick as the server rounds them.
  int64_t ticks = (t.hour * 3600LL + t.minute * 60 + t.second) * 300 + (atoi(ms.c_str()) * 3 + 5) / 10;
  if (ticks >= kTicksPerDay) {
    ticks -= kTicksPerDay;
    ++days;
  }
  put_le(out, static_cast<uint64_t>(days), 4);
  put_le(out, static_cast<uint64_t>(ticks), 4);
  return "";
}

std::string encode_datetime2(const SqlType& type, const Literal& v, Bytes* out) {
  DateTime t;
  std::string error = date_time(v, &t);
  if (!error.empty()) return error;
  if (t.fraction.size() > type.scale) return "more decimals of a second than the column's scale";
  std::string fraction = t.fraction + std::string(type.scale - t.fraction.size(), '0');
  uint64_t units = static_cast<uint64_t>(t.hour * 3600 + t.minute * 60 + t.second);
  for (int i = 0; i < type.scale; ++i) units *= 10;
  if (!fraction.empty()) units += strtoull(fraction.c_str(), nullptr, 10);
  put_le(out, units, type.value_width() - 3);
  put_le(out, static_cast<uint64_t>(days_from_year_one(t.year, t.month, t.day)), 3);
  return "";
}

std::string encode_date(const Literal& v, Bytes* out) {
  DateTime t;
  std::string error = date_time(v, &t);
  if (!error.empty()) return error;
  if (t.has_time) return "a date has no time";
  put_le(out, static_cast<uint64_t>(days_from_year_one(t.year, t.month, t.day)), 3);
  return "";
}

std::string encode_guid(const Literal& v, Bytes* out) {
  const std::string& s = v.text;
  static const int kGroups[] = {8, 4, 4, 4, 12};
  std::string hex;
  size_t at = 0;
  bool ok = v.kind == Kind::text && s.size() == 36;
  for (int g = 0; ok && g < 5; ++g) {
    for (int i = 0; i < kGroups[g]; ++i, ++at) {
      ok = ok && isxdigit(static_cast<unsigned char>(s[at]));
      hex += s[at];
    }
    if (g < 4) ok = ok && s[at++] == '-';
  }
  if (!ok) return "not a uniqueidentifier 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx'";
  Bytes b;
  for (size_t i = 0; i < 32; i += 2) {
    b.push_back(static_cast<uint8_t>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  // The first three groups go little-endian.
  static const int kOrder[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i : kOrder) out->push_back(b[i]);
  return "";
}

// The type a sql_variant value takes from the way its literal is written.
SqlType variant_base(const Literal& v) {
  SqlType t;
  switch (v.kind) {
    case Kind::integer: {
      long long n = strtoll(v.text.c_str(), nullptr, 10);
      t.wire = wire_type(n >= INT32_MIN && n <= INT32_MAX ? 0x38 : 0x7F);
      break;
    }
    case Kind::number: {
      std::string digits = v.text.substr(v.text[0] == '-' ? 1 : 0);
      size_t point = digits.find('.');
      t.wire = wire_type(0x6C);
      t.scale = static_cast<uint8_t>(point == std::string::npos ? 0 : digits.size() - point - 1);
      t.precision = static_cast<uint8_t>(std::max<size_t>(digits.size() - (point != std::string::npos), 1));
      t.length = t.precision <= 9 ? 5 : t.precision <= 19 ? 9 : t.precision <= 28 ? 13 : 17;
      break;
    }
    case Kind::text:
      t.wire = wire_type(0xE7);
      t.length = static_cast<int64_t>(utf16_units(v.text) * 2);
      break;
    case Kind::hex:
      t.wire = wire_type(0xA5);
      t.length = static_cast<int64_t>(v.text.size() / 2);
      break;
    case Kind::null:
      break;
  }
  return t;
}

std::string encode_variant(const Literal& v, Bytes* out) {
  SqlType base = variant_base(v);
  if (base.wire == nullptr) return "a sql_variant takes an integer, a number, a text or 0x hex";
  if (base.precision > 38) return "number with more than 38 digits";
  Bytes data;
  std::string error = encode_value(base, v, &data);
  if (!error.empty()) return error;
  if (data.size() > 8000) return "sql_variant value longer than 8000 bytes";
  Writer props;
  write_type_info(props, base);
  // The variant's properties are the description without its code and without the length
  // byte of the decimal types.
  Bytes p(props.data().begin() + 1, props.data().end());
  if (base.wire->info == Info::length1_precision_scale) p.erase(p.begin());
  out->push_back(base.wire->code);
  out->push_back(static_cast<uint8_t>(p.size()));
  out->insert(out->end(), p.begin(), p.end());
  out->insert(out->end(), data.begin(), data.end());
  return "";
}

// Text forms of the bytes of each encoding.

std::string integer_text(const uint8_t* p, size_t n) {
  if (n == 1) return std::to_string(p[0]);
  uint64_t v = get_le(p, n);
  int64_t s;
  if (n == 2) {
    s = static_cast<int16_t>(v);
  } else if (n == 4) {
    s = static_cast<int32_t>(v);
  } else {
    s = static_cast<int64_t>(v);
  }
  return std::to_string(s);
}

// The shortest text that reads back as the same number.
std::string floating_text(const uint8_t* p, size_t n) {
  char buf[64];
  if (n == 4) {
    uint32_t bits = static_cast<uint32_t>(get_le(p, 4));
    float f;
    memcpy(&f, &bits, sizeof f);
    for (int digits = 6; digits <= 9; ++digits) {
      snprintf(buf, sizeof buf, "%.*g", digits, f);
      if (strtof(buf, nullptr) == f) break;
    }
  } else {
    uint64_t bits = get_le(p, 8);
    double d;
    memcpy(&d, &bits, sizeof d);
    for (int digits = 15; digits <= 17; ++digits) {
      snprintf(buf, sizeof buf, "%.*g", digits, d);
      if (strtod(buf, nullptr) == d) break;
    }
  }
  return buf;
}

std::string decimal_text(const SqlType& type, const uint8_t* p, size_t n) {
  if (n < 1) return "";
  unsigned __int128 magnitude = 0;
  for (size_t i = n; i-- > 1;) magnitude = (magnitude << 8) | p[i];
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (digits.size() <= type.scale) digits.insert(0, type.scale - digits.size() + 1, '0');
  if (type.scale > 0) digits.insert(digits.size() - type.scale, ".");
  return (p[0] == 0 ? "-" : "") + digits;
}

std::string hex_text(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

std::string day_text(int64_t days) {
  int y, m, d;
  date_from_days(days, &y, &m, &d);
  return date_text(y, m, d);
}

std::string datetime_text(const uint8_t* p, size_t n) {
  if (n != 8) return "";
  int64_t days = static_cast<int32_t>(get_le(p, 4)) + kDatetimeEpoch;
  int64_t ticks = static_cast<int64_t>(get_le(p + 4, 4));
  int64_t ms = (ticks % 300 * 1000 + 150) / 300;
  char fraction[8];
  snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms));
  return day_text(days) + " " + time_text(ticks / 300) + fraction;
}

std::string datetime2_text(const SqlType& type, const uint8_t* p, size_t n) {
  if (n < 3) return "";
  uint64_t units = get_le(p, n - 3);
  uint64_t per_second = 1;
  for (int i = 0; i < type.scale; ++i) per_second *= 10;
  std::string out = day_text(static_cast<int64_t>(get_le(p + n - 3, 3))) + " " +
                    time_text(static_cast<int64_t>(units / per_second));
  if (type.scale > 0) {
    std::string fraction = std::to_string(units % per_second);
    out += "." + std::string(type.scale - std::min<size_t>(fraction.size(), type.scale), '0') + fraction;
  }
  return out;
}

std::string guid_text(const uint8_t* p, size_t n) {
  if (n != 16) return "";
  static const int kOrder[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string hex;
  for (int i : kOrder) hex += hex_text(p + i, 1).substr(2);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string variant_text(const uint8_t* p, size_t n) {
  if (n < 2) return "";
  SqlType base;
  base.wire = wire_type(p[0]);
  size_t props = p[1];
  // A variant never holds a variant (nor, here, a value nested deeper).
  if (base.wire == nullptr || base.wire->encoding == Encoding::variant || 2 + props > n) return "";
  Reader r(p + 2, props);
  switch (base.wire->info) {
    case Info::length1_precision_scale:
      base.precision = r.u8();
      base.scale = r.u8();
      break;
    case Info::scale:
      base.scale = r.u8();
      break;
    case Info::length2_collation:
      r.skip(sizeof kCollation);
      base.length = r.u16();
      break;
    case Info::length2:
      base.length = r.u16();
      break;
    default:
      break;
  }
  return value_text(base, p + 2 + props, n - 2 - props);
}

}  // namespace

std::string encode_value(const SqlType& type, const Literal& value, Bytes* out) {
  out->clear();
  if (value.kind == Kind::null) return "NULL has no bytes";
  switch (type.wire->encoding) {
    case Encoding::integer:
      return encode_integer(type, value, out);
    case Encoding::bit:
      return encode_bit(value, out);
    case Encoding::floating:
      return encode_floating(type, value, out);
    case Encoding::decimal:
      return encode_decimal(type, value, out);
    case Encoding::code_page:
    case Encoding::utf16:
      return encode_text(type, value, out);
    case Encoding::binary:
      return encode_binary(type, value, out);
    case Encoding::datetime:
      return encode_datetime(value, out);
    case Encoding::datetime2:
      return encode_datetime2(type, value, out);
    case Encoding::date:
      return encode_date(value, out);
    case Encoding::guid:
      return encode_guid(value, out);
    case Encoding::variant:
      return encode_variant(value, out);
  }
  return "type without an encoding";
}

namespace {

// The length before a value: its bytes, and the length that stands for NULL.
struct LengthField {
  size_t bytes;
  uint64_t null;
};

LengthField length_field(const SqlType& type) {
  switch (type.wire->framing) {
    case Framing::fixed:
      return {0, 0};
    case Framing::byte_len:
      return {1, 0};
    case Framing::ushort_len:
      // A (max) value is sent in chunks after an eight-byte total.
      return type.max() ? LengthField{8, ~0ULL} : LengthField{2, 0xFFFF};
    case Framing::long_len:
      return {4, 0};
    case Framing::long_text:
      return {4, 0xFFFFFFFF};
  }
  return {0, 0};
}

}  // namespace

void write_value(Writer& w, const SqlType& type, const std::optional<Bytes>& value) {
  LengthField field = length_field(type);
  uint64_t n = value ? value->size() : field.null;
  for (size_t i = 0; i < field.bytes; ++i) w.u8(static_cast<uint8_t>(n >> (8 * i)));
  if (!value) return;
  if (!type.max()) {
    w.bytes(*value);
    return;
  }
  for (size_t at = 0; at < value->size(); at += kChunk) {
    size_t chunk = std::min(kChunk, value->size() - at);
    w.u32(static_cast<uint32_t>(chunk));
    w.bytes(value->data() + at, chunk);
  }
  w.u32(0);
}

bool read_value(Reader& r, const SqlType& type, std::optional<std::string>* text) {
  LengthField field = length_field(type);
  uint64_t n = field.bytes == 0 ? type.wire->width : 0;
  for (size_t i = 0; i < field.bytes; ++i) n |= static_cast<uint64_t>(r.u8()) << (8 * i);
  bool null = field.bytes != 0 && n == field.null;
  Bytes data;
  if (!null && !type.max()) {
    data = r.bytes(static_cast<size_t>(std::min<uint64_t>(n, r.left() + 1)));
  } else if (!null) {
    for (uint32_t chunk = r.u32(); chunk != 0 && r.ok(); chunk = r.u32()) {
      Bytes part = r.bytes(chunk);
      data.insert(data.end(), part.begin(), part.end());
    }
  }
  if (!r.ok()) return false;
  if (null) {
    text->reset();
  } else {
    *text = value_text(type, data.data(), data.size());
  }
  return true;
}

std::string value_text(const SqlType& type, const uint8_t* data, size_t size) {
  switch (type.wire->encoding) {
    case Encoding::integer:
      return size == 1 || size == 2 || size == 4 || size == 8 ? integer_text(data, size) : "";
    case Encoding::bit:
      return size == 1 ? std::string(data[0] ? "1" : "0") : "";
    case Encoding::floating:
      return size == 4 || size == 8 ? floating_text(data, size) : "";
    case Encoding::decimal:
      return size <= 17 ? decimal_text(type, data, size) : "";
    case Encoding::code_page:
      return code_page_to_utf8(data, size);
    case Encoding::utf16:
      return utf16_to_utf8(data, size);
    case Encoding::binary:
      return hex_text(data, size);
    case Encoding::datetime:
      return datetime_text(data, size);
    case Encoding::datetime2:
      return datetime2_text(type, data, size);
    case Encoding::date:
      return size == 3 ? day_text(static_cast<int64_t>(get_le(data, 3))) : "";
    case Encoding::guid:
      return guid_text(data, size);
    case Encoding::variant:
      return variant_text(data, size);
  }
  return "";
}

}  // namespace tds_recorded
