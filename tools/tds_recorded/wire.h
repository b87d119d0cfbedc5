// Bytes on the wire of the recorded-answer server: a growing buffer written in the protocol's
// byte orders, a bounded reader that notes running past its end instead of reading there, and
// the text conversions between the answer files' UTF-8 and the protocol's UTF-16 and code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tds_recorded {

using Bytes = std::vector<uint8_t>;

class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(v); }
  // Little-endian, as every token field; "be" big-endian, as pre-login offsets.
  void u16(uint16_t v) { Number(v, 2, false); }
  void u16be(uint16_t v) { Number(v, 2, true); }
  void u32(uint32_t v) { Number(v, 4, false); }
  void u32be(uint32_t v) { Number(v, 4, true); }
  void u64(uint64_t v) { Number(v, 8, false); }
  void bytes(const void* data, size_t n);
  void bytes(const Bytes& b) { bytes(b.data(), b.size()); }
  // B_VARCHAR and US_VARCHAR: a length in UTF-16 units (one or two bytes), then the text.
  void b_varchar(std::string_view utf8) { Varchar(utf8, 1); }
  void us_varchar(std::string_view utf8) { Varchar(utf8, 2); }
  // Overwrites a little-endian length written before its contents were known.
  void patch_u16(size_t at, uint16_t v);
  size_t size() const { return out_.size(); }
  Bytes& data() { return out_; }
  const Bytes& data() const { return out_; }

 private:
  void Number(uint64_t v, size_t n, bool big_endian);
  void Varchar(std::string_view utf8, size_t length_bytes);
  Bytes out_;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), size_(size) {}
  explicit Reader(const Bytes& b) : Reader(b.data(), b.size()) {}
  // False once any read asked for more than was left; such reads give zeros.
  bool ok() const { return ok_; }
  size_t left() const { return size_ - pos_; }
  size_t pos() const { return pos_; }
  uint8_t u8() { return static_cast<uint8_t>(Number(1, false)); }
  uint16_t u16() { return static_cast<uint16_t>(Number(2, false)); }
  uint16_t u16be() { return static_cast<uint16_t>(Number(2, true)); }
  uint32_t u32() { return static_cast<uint32_t>(Number(4, false)); }
  uint32_t u32be() { return static_cast<uint32_t>(Number(4, true)); }
  uint64_t u64() { return Number(8, false); }
  Bytes bytes(size_t n);
  void skip(size_t n);
  // UTF-16 text of the given units, as UTF-8.
  std::string utf16(size_t units);
  std::string b_varchar() { return utf16(u8()); }
  std::string us_varchar() { return utf16(u16()); }

 private:
  bool take(size_t n);
  uint64_t Number(size_t n, bool big_endian);
  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// UTF-8 to UTF-16LE; false when the text is not UTF-8.
bool utf8_to_utf16(std::string_view utf8, Bytes* out);
// UTF-16LE to UTF-8; a unit that is not text becomes U+FFFD.
std::string utf16_to_utf8(const uint8_t* data, size_t bytes);
// UTF-8 to the code page of the server's collation (1252); false when a character has no place
// in it.
bool utf8_to_code_page(std::string_view utf8, Bytes* out);
std::string code_page_to_utf8(const uint8_t* data, size_t bytes);
// UTF-16 units of a UTF-8 text (a character outside the first plane counts two).
size_t utf16_units(std::string_view utf8);

}  // namespace tds_recorded
