// National-language services over iconv: a table of the code pages known here, locales
// from the C library, and translation with per-thread cached converters.
#include "jlocal.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

struct LCL2_Locale {
  locale_t handle;  // null: the process's current locale, read at each question
};

namespace {

struct CodePage {
  int id;
  const char* iconv_name;  // the name handed to iconv
  int unit;                // bytes of one code unit (2 for UTF-16)
  const char* aliases;     // further names, separated by blanks
};

constexpr const char* kNativeUtf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

const CodePage kCodePages[] = {
    {LCL2_CP_UTF8, "UTF-8", 1, "UTF8"},
    {LCL2_CP_UTF16, kNativeUtf16, 2, "UTF-16 UCS-2"},
    {LCL2_CP_UTF16LE, "UTF-16LE", 2, ""},
    {LCL2_CP_UTF16BE, "UTF-16BE", 2, ""},
    {LCL2_CP_ASCII, "ANSI_X3.4-1968", 1, "ASCII US-ASCII C POSIX"},
    {LCL2_CP_LATIN1, "ISO-8859-1", 1, "LATIN1 ISO8859-1"},
    {912, "ISO-8859-2", 1, "LATIN2 ISO8859-2"},
    {915, "ISO-8859-5", 1, "ISO8859-5"},
    {923, "ISO-8859-15", 1, "LATIN9 ISO8859-15"},
    {1250, "CP1250", 1, "WINDOWS-1250"},
    {1251, "CP1251", 1, "WINDOWS-1251"},
    {1252, "CP1252", 1, "WINDOWS-1252"},
    {878, "KOI8-R", 1, ""},
    {943, "SHIFT_JIS", 1, "SJIS CP932"},
    {954, "EUC-JP", 1, "EUCJP"},
    {1383, "GB2312", 1, "EUC-CN"},
    {1386, "GBK", 1, "CP936"},
    {1392, "GB18030", 1, ""},
    {970, "EUC-KR", 1, "EUCKR"},
    {950, "BIG5", 1, "BIG-5 CP950"},
};

const CodePage* find_page(int id) {
  for (const auto& page : kCodePages) {
    if (page.id == id) return &page;
  }
  return nullptr;
}

// Character-set names compare without case and without "-" or "_".
std::string name_key(const char* name) {
  std::string key;
  for (const char* p = name; *p; ++p) {
    if (*p == '-' || *p == '_') continue;
    key += static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
  }
  return key;
}

// One thread's converters, kept open: iconv descriptors are not safe to share between
// threads, and opening one per call costs more than the translation of a short text.
struct Converter {
  int target;
  int source;
  iconv_t cd;
};

struct ConverterCache {
  std::vector<Converter> list;
  ~ConverterCache() {
    for (auto& c : list) iconv_close(c.cd);
  }
  iconv_t get(const CodePage& target, const CodePage& source) {
    for (auto& c : list) {
      if (c.target == target.id && c.source == source.id) {
        iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
        return c.cd;
      }
    }
    iconv_t cd = iconv_open(target.iconv_name, source.iconv_name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    list.push_back({target.id, source.id, cd});
    return cd;
  }
};

thread_local ConverterCache converters;

// Bytes of the character that starts at p (at least 1), so that one bad character is
// replaced by one substitute.
int char_length(const CodePage& page, const unsigned char* p, size_t left) {
  if (page.unit == 2) {
    if (left < 4) return 2;
    bool big = std::strcmp(page.iconv_name, "UTF-16BE") == 0;
    unsigned first = big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
    unsigned second = big ? (p[2] << 8 | p[3]) : (p[3] << 8 | p[2]);
    bool pair = first >= 0xD800 && first < 0xDC00 && second >= 0xDC00 && second < 0xE000;
    return pair ? 4 : 2;
  }
  if (page.id != LCL2_CP_UTF8) return 1;
  int need = p[0] >= 0xF0 && p[0] < 0xF5 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 ? 2 : 1;
  if (p[0] >= 0xF5) need = 1;
  for (int i = 1; i < need; ++i) {
    if (static_cast<size_t>(i) >= left || (p[i] & 0xC0) != 0x80) return 1;
  }
  return need;
}

// The substitute character in the target page: U+FFFD where the page has it, else "?".
std::string substitute(const CodePage& target) {
  if (target.id == LCL2_CP_UTF8) return "\xEF\xBF\xBD";
  if (target.unit == 2) {
    bool big = std::strcmp(target.iconv_name, "UTF-16BE") == 0;
    return big ? std::string("\xFF\xFD", 2) : std::string("\xFD\xFF", 2);
  }
  return "?";
}

}  // namespace

LCL2_LOCALE LCL2_GetLocale(const char* name, int /*category*/, int /*flags*/, int* status) {
  // Without a name, the locale the environment asks for (LC_ALL, LC_CTYPE, LANG), whether
  // or not the program has called setlocale; a broken setting falls back to the current one.
  bool named = name != nullptr && *name != '\0';
  locale_t handle = newlocale(LC_CTYPE_MASK, named ? name : "", nullptr);
  if (handle == nullptr && named) {
    if (status) *status = LCL2_E_LOCALE;
    return nullptr;
  }
  auto* locale = new (std::nothrow) LCL2_Locale{handle};
  if (locale == nullptr && handle != nullptr) freelocale(handle);
  if (status) *status = locale ? LCL2_OK : LCL2_E_LOCALE;
  return locale;
}

void LCL2_ReleaseLocale(LCL2_LOCALE locale) {
  if (locale == nullptr) return;
  if (locale->handle != nullptr) freelocale(locale->handle);
  delete locale;
}

int LCL2_CodepageOfName(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  std::string key = name_key(name);
  for (const auto& page : kCodePages) {
    if (name_key(page.iconv_name) == key) return page.id;
    std::string aliases = page.aliases;
    size_t start = 0;
    while (start < aliases.size()) {
      size_t end = aliases.find(' ', start);
      if (end == std::string::npos) end = aliases.size();
      if (name_key(aliases.substr(start, end - start).c_str()) == key) return page.id;
      start = end + 1;
    }
  }
  return 0;
}

int LCL2_GetLocaleNumInfo(LCL2_LOCALE locale, int item, int* status) {
  if (locale == nullptr) {
    if (status) *status = LCL2_E_LOCALE;
    return 0;
  }
  if (item != LCL2_ITEM_CODEPAGE) {
    if (status) *status = LCL2_E_ITEM;
    return 0;
  }
  const char* codeset =
      locale->handle ? nl_langinfo_l(CODESET, locale->handle) : nl_langinfo(CODESET);
  int id = LCL2_CodepageOfName(codeset);
  if (status) *status = id ? LCL2_OK : LCL2_E_CODEPAGE;
  return id;
}

int LCL2_GetCodepageName(int codepage, char* buffer, int length) {
  const CodePage* page = find_page(codepage);
  if (page == nullptr || buffer == nullptr) return 0;
  int len = static_cast<int>(std::strlen(page->iconv_name));
  if (len >= length) return 0;
  std::memcpy(buffer, page->iconv_name, len + 1);
  return len;
}

int LCL2_TranslateString(int target, char* out, int out_len, int source, const char* in,
                         int in_len, int* consumed, int options, int* error) {
  int scratch_consumed = 0;
  int scratch_error = 0;
  if (consumed == nullptr) consumed = &scratch_consumed;
  if (error == nullptr) error = &scratch_error;
  *consumed = 0;
  *error = LCL2_OK;
  if (in_len == 0) return 0;
  if (in == nullptr || out == nullptr || in_len < 0 || out_len < 0) {
    *error = LCL2_E_ARGUMENT;
    return 0;
  }
  const CodePage* to = find_page(target);
  const CodePage* from = find_page(source);
  if (to == nullptr || from == nullptr) {
    *error = LCL2_E_CODEPAGE;
    return 0;
  }
  iconv_t cd = converters.get(*to, *from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    *error = LCL2_E_CODEPAGE;
    return 0;
  }
  char* in_ptr = const_cast<char*>(in);
  size_t in_left = static_cast<size_t>(in_len);
  char* out_ptr = out;
  size_t out_left = static_cast<size_t>(out_len);
  const std::string replacement = substitute(*to);
  while (in_left > 0) {
    size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    if (rc != static_cast<size_t>(-1)) break;
    int err = errno;
    if (err == E2BIG) {
      *error = LCL2_E_OUTPUT_FULL;
      break;
    }
    if (err == EINVAL) {
      *error = LCL2_E_INCOMPLETE;
      break;
    }
    if (err != EILSEQ || !(options & LCL2_OPT_SUBSTITUTE)) {
      *error = LCL2_E_ILLEGAL;
      break;
    }
    if (out_left < replacement.size()) {
      *error = LCL2_E_OUTPUT_FULL;
      break;
    }
    int skip = char_length(*from, reinterpret_cast<const unsigned char*>(in_ptr), in_left);
    skip = static_cast<int>(std::min(in_left, static_cast<size_t>(skip)));
    in_ptr += skip;
    in_left -= skip;
    std::memcpy(out_ptr, replacement.data(), replacement.size());
    out_ptr += replacement.size();
    out_left -= replacement.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  *consumed = static_cast<int>(in_ptr - in);
  return static_cast<int>(out_ptr - out);
}
