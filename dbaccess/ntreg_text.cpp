// The counter reader's text conversions at its border, and its UTF-16 helpers.
#include <cwctype>
#include <cstdlib>
#include <cstring>

#include "jmbutf8.h"
#include "ntreg_internal.h"

char16_t* ntreg_mb_to_wide(const char* text) {
  size_t n = text != nullptr ? strlen(text) : 0;
  if (n == 0) return nullptr;
  // One UTF-16 unit at most for each UTF-8 byte.
  size_t stroutSize = (n + 1) * sizeof(char16_t);
  auto* out = static_cast<char16_t*>(mem_alloc(stroutSize, __FILE__, __LINE__, "stroutSize"));
  if (out == nullptr) return nullptr;
  int bytes = utf8_to_utf16(reinterpret_cast<char*>(out), static_cast<int>(n * sizeof(char16_t)),
                            text, static_cast<int>(n), LCL2_OPT_SUBSTITUTE);
  out[bytes > 0 ? static_cast<size_t>(bytes) / sizeof(char16_t) : 0] = u'\0';
  return out;
}

char* ntreg_wide_to_mb(const char16_t* text) {
  size_t n = ntreg::wide_length(text);
  if (n == 0) return nullptr;
  // Three UTF-8 bytes at most for each unit (a pair of units makes four).
  size_t stroutSize = n * 3;
  auto* out = static_cast<char*>(mem_alloc(stroutSize + 1, __FILE__, __LINE__, "(stroutSize) + 1"));
  if (out == nullptr) return nullptr;
  int bytes = utf16_to_utf8(out, static_cast<int>(stroutSize), reinterpret_cast<const char*>(text),
                            static_cast<int>(n * sizeof(char16_t)), LCL2_OPT_SUBSTITUTE);
  out[bytes > 0 ? bytes : 0] = '\0';
  return out;
}

char16_t* ntreg_wide_dup(const char16_t* text) {
  return text != nullptr ? ntreg::wide_copy(ntreg::view(text)) : nullptr;
}

namespace ntreg {

size_t wide_length(const char16_t* text) {
  size_t n = 0;
  if (text != nullptr)
    while (text[n] != u'\0') ++n;
  return n;
}

std::u16string_view view(const char16_t* text) {
  return text != nullptr ? std::u16string_view(text, wide_length(text)) : std::u16string_view();
}

std::string u8(std::u16string_view text) { return utf16_to_utf8(text); }

std::u16string u16(std::string_view text) { return utf8_to_utf16(text); }

bool same_text(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && towlower(a[i]) != towlower(b[i])) return false;
  }
  return true;
}

char16_t* wide_copy(std::u16string_view text) {
  auto* out = static_cast<char16_t*>(
      mem_alloc((text.size() + 1) * sizeof(char16_t), __FILE__, __LINE__, "stringSize"));
  if (out == nullptr) return nullptr;
  if (!text.empty()) memcpy(out, text.data(), text.size() * sizeof(char16_t));
  out[text.size()] = u'\0';
  return out;
}

std::string env_text(const char* name) {
  char* value = get_env(name, -2, nullptr);
  std::string out = value != nullptr ? value : "";
  mem_free(value, __FILE__, __LINE__, "get_env");
  return out;
}

bool named_instance() { return atoi(env_text("JSV_NAMED_INSTANCE").c_str()) != 0; }

}  // namespace ntreg
