// Inside the configuration class library only: the bytes behind a String.
#pragma once

#include <string>

#include "jcf_string.h"

namespace JCF {

struct StringAccess {
  static const std::string& text(const String& s) { return s.text_; }
  static String make(std::string text) {
    String s;
    s.text_ = std::move(text);
    return s;
  }
};

}  // namespace JCF
