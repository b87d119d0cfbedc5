// Byte orders, bounded reads and the text conversions of the wire (over the national-language
// translation).
#include "wire.h"

#include <algorithm>
#include <cstring>

#include "jlocal.h"

namespace tds_recorded {

namespace {

// The server's collation, Latin1_General_CI_AS, keeps single-byte text in Windows code page 1252.
constexpr int kCodePage = 1252;

bool translate(int target, int source, const void* in, size_t in_len, size_t room, Bytes* out) {
  out->assign(room, 0);
  if (in_len == 0) {
    out->clear();
    return true;
  }
  int consumed = 0;
  int error = 0;
  int n = LCL2_TranslateString(target, reinterpret_cast<char*>(out->data()),
                               static_cast<int>(room), source, static_cast<const char*>(in),
                               static_cast<int>(in_len), &consumed, 0, &error);
  if (error != LCL2_OK || n < 0 || static_cast<size_t>(consumed) != in_len) return false;
  out->resize(static_cast<size_t>(n));
  return true;
}

std::string translate_to_utf8(int source, const uint8_t* data, size_t bytes, size_t room) {
  if (bytes == 0) return "";
  std::string out(room, '\0');
  int n = LCL2_TranslateString(LCL2_CP_UTF8, out.data(), static_cast<int>(room), source,
                               reinterpret_cast<const char*>(data), static_cast<int>(bytes),
                               nullptr, LCL2_OPT_SUBSTITUTE, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

void Writer::Number(uint64_t v, size_t n, bool big_endian) {
  for (size_t i = 0; i < n; ++i) {
    out_.push_back(static_cast<uint8_t>(v >> (8 * (big_endian ? n - 1 - i : i))));
  }
}

void Writer::bytes(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  out_.insert(out_.end(), p, p + n);
}

void Writer::Varchar(std::string_view utf8, size_t length_bytes) {
  Bytes text;
  utf8_to_utf16(utf8, &text);
  // A text longer than its count can say is cut.
  size_t units = std::min<size_t>(text.size() / 2, (size_t{1} << (8 * length_bytes)) - 1);
  Number(units, length_bytes, false);
  bytes(text.data(), units * 2);
}

void Writer::patch_u16(size_t at, uint16_t v) {
  out_[at] = static_cast<uint8_t>(v);
  out_[at + 1] = static_cast<uint8_t>(v >> 8);
}

bool Reader::take(size_t n) {
  if (!ok_ || n > left()) {
    ok_ = false;
    pos_ = size_;
    return false;
  }
  return true;
}

uint64_t Reader::Number(size_t n, bool big_endian) {
  if (!take(n)) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p_[pos_ + (big_endian ? i : n - 1 - i)];
  pos_ += n;
  return v;
}

Bytes Reader::bytes(size_t n) {
  if (!take(n)) return {};
  Bytes out(p_ + pos_, p_ + pos_ + n);
  pos_ += n;
  return out;
}

void Reader::skip(size_t n) {
  if (take(n)) pos_ += n;
}

std::string Reader::utf16(size_t units) {
  if (!take(units * 2)) return "";
  std::string out = utf16_to_utf8(p_ + pos_, units * 2);
  pos_ += units * 2;
  return out;
}

bool utf8_to_utf16(std::string_view utf8, Bytes* out) {
  // Every UTF-8 byte gives at most one UTF-16 unit.
  return translate(LCL2_CP_UTF16LE, LCL2_CP_UTF8, utf8.data(), utf8.size(), utf8.size() * 2 + 4,
                   out);
}

std::string utf16_to_utf8(const uint8_t* data, size_t bytes) {
  return translate_to_utf8(LCL2_CP_UTF16LE, data, bytes & ~static_cast<size_t>(1),
                           bytes / 2 * 3 + 4);
}

bool utf8_to_code_page(std::string_view utf8, Bytes* out) {
  return translate(kCodePage, LCL2_CP_UTF8, utf8.data(), utf8.size(), utf8.size() + 4, out);
}

std::string code_page_to_utf8(const uint8_t* data, size_t bytes) {
  return translate_to_utf8(kCodePage, data, bytes, bytes * 3 + 4);
}

size_t utf16_units(std::string_view utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte starts a character
    if (c >= 0xF0) ++units;           // four-byte characters take a surrogate pair
  }
  return units;
}

}  // namespace tds_recorded
