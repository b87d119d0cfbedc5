// Text of the configuration class library: a byte string (it may hold a zero) with the few
// operations the configuration exchange program uses, and the C text view of it.
#pragma once

#include <cstddef>
#include <string>

namespace JCF {

// The C text of a String, held as long as this object lives.
class CharStar {
 public:
  operator const char*() const { return text_.c_str(); }

 private:
  friend class String;
  explicit CharStar(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

class String {
 public:
  // What find gives when the character is not there: all ones.
  static constexpr size_t npos = static_cast<size_t>(-1);

  String() = default;
  String(const char* text);  // null gives the empty text

  size_t length() const { return text_.size(); }
  // The position of the first c at or after start, or npos.
  size_t find(char c, size_t start = 0) const;
  // Up to count characters from start; empty when start lies at or past the end.
  String substr(size_t start, size_t count = npos) const;
  // The C text, or its first count bytes (zeros included); null gives the empty text.
  String& assign(const char* text, size_t count = npos);
  // The other string, or its first count characters.
  String& append(const String& other, size_t count = npos);
  void clear() { text_.clear(); }
  friend String operator+(const String& a, const String& b);
  // Equal to the C text in every byte and in length (null counts as the empty text).
  bool operator==(const char* text) const;
  CharStar c_str() const { return CharStar(text_); }

 private:
  friend struct StringAccess;
  std::string text_;
};

}  // namespace JCF
