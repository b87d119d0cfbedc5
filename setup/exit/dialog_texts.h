// The localised texts of the dialogs: a key's value from the properties file of the machine's
// language, the language taken from the locale settings as a Windows language id.
#pragma once

#include <string>

namespace jsvsetx {

// The value of the key, empty when the key or the file is missing. Every call reads the file
// anew (UTF-8; "\uXXXX" escapes decoded).
std::string LoadDialogTexts(const std::string& key);

// The language id (sublanguage x 1024 + primary language) of the first of LC_ALL,
// LC_MESSAGES and LANG that is set: "ll_TT" gives the language's primary number and the
// territory's published sublanguage number, a language alone sublanguage 1, "C" and "POSIX"
// English; an unknown language 0, an unknown territory sublanguage 0.
unsigned language_id();
// The folder below the home directory that holds the language's properties file.
std::string language_folder(unsigned language_id);
// "\uXXXX" escapes of the text as UTF-8 (a surrogate pair as one character).
std::string decode_escapes(const std::string& text);

}  // namespace jsvsetx
