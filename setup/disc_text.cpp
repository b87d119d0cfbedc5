// The small text routines of discovery: cutting a set of characters from a text's ends and
// upper-casing, both in place.
#include <cctype>
#include <cstring>

#include "jmbdisc.h"

char* trim_chars(char* text, char mode, const char* set) {
  if (!text || !*text) return text;
  // At most the set's first 19 characters count.
  char chars[20] = " ";
  if (set && *set) {
    strncpy(chars, set, sizeof chars - 1);
    chars[sizeof chars - 1] = '\0';
  }
  char letter = mode ? static_cast<char>(toupper(static_cast<unsigned char>(mode))) : 'T';
  if (letter != 'L' && letter != 'T' && letter != 'B') return text;
  char* start = text;
  if (letter != 'T')
    while (*start && strchr(chars, *start)) ++start;
  if (letter != 'L') {
    char* end = start + strlen(start);
    while (end > start && strchr(chars, end[-1])) *--end = '\0';
  }
  return start;
}

char* upper_case(char* text) {
  if (!text) return text;
  // The ASCII rule of instance names: a byte of another script stays as it is.
  for (char* p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return text;
}
