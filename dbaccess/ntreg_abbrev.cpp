// Short keys from titles: each title part abbreviated to upper-case consonants, digits and
// single underscores. A key depends on the English titles alone, never on the title indexes,
// which differ from machine to machine.
#include <cwctype>

#include "ntreg_internal.h"

namespace {

bool lower_vowel(char16_t c) {
  return c == u'a' || c == u'e' || c == u'i' || c == u'o' || c == u'u';
}

// Appends the abbreviation of text to out (length *at, at most max characters); `last` is the
// character written before this part. Returns the last character written.
char16_t abbreviate(std::u16string_view text, char16_t* out, size_t* at, size_t max,
                    char16_t last) {
  bool first = true;
  auto write = [&](char16_t c) {
    out[(*at)++] = c;
    last = c;
    first = false;
  };
  for (size_t i = 0; i < text.size() && *at < max; ++i) {
    char16_t c = text[i];
    if (c == u'#' || c == u'$' || c == u'@') {
      if (!first && c != last) write(c);
    } else if (c == u'.' || c == u'/' || c == u':' || c == u'_') {
      if (!first && last != u'_') write(u'_');
    } else if (lower_vowel(c)) {
      // dropped, also at the start
    } else if (iswspace(c)) {
      if (!first && last != u'_') write(u'_');
      while (i + 1 < text.size() && iswspace(text[i + 1])) ++i;
    } else if (iswpunct(c) || iswcntrl(c)) {
      // dropped
    } else {
      char16_t upper = static_cast<char16_t>(towupper(c));
      if (first || upper != last) write(upper);
    }
  }
  out[*at] = u'\0';
  return last;
}

}  // namespace

const char16_t* make_counter_key(const char16_t* object, const char16_t* counter) {
  static char16_t key[NTREG_KEY_MAX + 1];
  size_t at = 0;
  abbreviate(ntreg::view(object), key, &at, NTREG_KEY_MAX, u'\0');
  if (at < NTREG_KEY_MAX) key[at++] = u'\\';
  key[at] = u'\0';
  if (counter != nullptr) abbreviate(ntreg::view(counter), key, &at, NTREG_KEY_MAX, u'\\');
  return key;
}

const char16_t* abbreviate_name(const char16_t* text) {
  static char16_t name[NTREG_NAME_ABBREV_MAX + 1];
  size_t at = 0;
  abbreviate(ntreg::view(text), name, &at, NTREG_NAME_ABBREV_MAX, u'\0');
  return name;
}
