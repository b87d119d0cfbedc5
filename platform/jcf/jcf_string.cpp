#include "jcf_string.h"

#include <cstring>

#include "jcf_internal.h"

namespace JCF {

String::String(const char* text) : text_(text ? text : "") {}

size_t String::find(char c, size_t start) const {
  size_t at = text_.find(c, start);
  return at == std::string::npos ? npos : at;
}

String String::substr(size_t start, size_t count) const {
  if (start >= text_.size()) return String();
  return StringAccess::make(text_.substr(start, count));
}

String& String::assign(const char* text, size_t count) {
  if (!text)
    text_.clear();
  else if (count == npos)
    text_.assign(text);
  else
    text_.assign(text, count);
  return *this;
}

String& String::append(const String& other, size_t count) {
  text_.append(other.text_, 0, count);
  return *this;
}

String operator+(const String& a, const String& b) {
  return StringAccess::make(a.text_ + b.text_);
}

bool String::operator==(const char* text) const { return text_ == (text ? text : ""); }

}  // namespace JCF
