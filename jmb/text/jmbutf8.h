// Text conversion between the machine's locale code page, UTF-8 and UTF-16 (char16_t),
// through the national-language services; the locale is looked up once per process.
#pragma once

#include <string>
#include <string_view>

#include "jlocal.h"

// Each returns the number of output bytes converted, 0 on failure; none terminates the
// output. Options go to LCL2_TranslateString (0x4000: bad characters become U+FFFD). A text
// not converted to its end is a failure (only its incomplete last character may be left out,
// with substitutes): never the count of a cut text.
int local_to_utf8(char* out, int out_len, const char* in, int in_len, int options);
int utf8_to_local(char* out, int out_len, const char* in, int in_len);
// UTF-16 in the machine's byte order, lengths in bytes; needs no locale.
int utf16_to_utf8(char* out, int out_len, const char* in, int in_len, int options);
int utf8_to_utf16(char* out, int out_len, const char* in, int in_len, int options);
// The locale code page's name in buffer; what LCL2_GetCodepageName returns.
int get_codepage_name(char* buffer, int length);

// Whole-text forms for the database layer's border; bad characters become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

// The locale and its code page, filled on first use and kept for the process.
class LocaleHolder {
 public:
  LocaleHolder() = default;
  ~LocaleHolder() { Release(); }
  LocaleHolder(const LocaleHolder&) = delete;
  LocaleHolder& operator=(const LocaleHolder&) = delete;

  // Forgets both fields without releasing (the state of a new holder).
  void MakeEmpty();
  // Releases the locale and forgets both fields.
  void Release();
  // The locale, looked up when there is none yet; null when none can be had.
  LCL2_LOCALE GetLocale();
  // The locale's code page, asked for when not known yet; 0 when none.
  int GetCodepage();

 private:
  LCL2_LOCALE locale_ = nullptr;
  int codepage_ = 0;
};

// The process-wide holder used by the conversions.
LocaleHolder& process_locale();
