// Localised dialog texts: the language from the locale settings, its folder, and the lookup
// of one key in "sv_mb.properties".
#include "dialog_texts.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "jutfile.h"
#include "textlines.h"

namespace jsvsetx {

namespace {

constexpr char kDefaultFolder[] = "RUNHUB6_x64";
constexpr char kFileName[] = "sv_mb.properties";

// Windows primary language numbers of the languages that matter here.
struct Language {
  const char* code;
  unsigned primary;
};
constexpr Language kLanguages[] = {
    {"zh", 4},  {"cs", 5},  {"de", 7},  {"en", 9},  {"es", 10}, {"fr", 12}, {"hu", 14},
    {"it", 16}, {"ja", 17}, {"ko", 18}, {"pl", 21}, {"pt", 22}, {"ru", 25}, {"th", 30},
};

// Published sublanguage numbers per language and territory.
struct Territory {
  const char* language;
  const char* territory;
  unsigned sublanguage;
};
constexpr Territory kTerritories[] = {
    {"zh", "TW", 1}, {"zh", "CN", 2}, {"zh", "HK", 3}, {"zh", "SG", 4}, {"zh", "MO", 5},
    {"cs", "CZ", 1},
    {"de", "DE", 1}, {"de", "CH", 2}, {"de", "AT", 3}, {"de", "LU", 4}, {"de", "LI", 5},
    {"en", "US", 1}, {"en", "GB", 2}, {"en", "AU", 3}, {"en", "CA", 4}, {"en", "NZ", 5},
    {"en", "IE", 6}, {"en", "ZA", 7}, {"en", "JM", 8}, {"en", "BZ", 10}, {"en", "TT", 11},
    {"en", "ZW", 12}, {"en", "PH", 13}, {"en", "IN", 16}, {"en", "MY", 17}, {"en", "SG", 18},
    {"es", "ES", 1}, {"es", "MX", 2}, {"es", "GT", 4}, {"es", "CR", 5}, {"es", "PA", 6},
    {"es", "DO", 7}, {"es", "VE", 8}, {"es", "CO", 9}, {"es", "PE", 10}, {"es", "AR", 11},
    {"es", "EC", 12}, {"es", "CL", 13}, {"es", "UY", 14}, {"es", "PY", 15}, {"es", "BO", 16},
    {"es", "SV", 17}, {"es", "HN", 18}, {"es", "NI", 19}, {"es", "PR", 20}, {"es", "US", 21},
    {"fr", "FR", 1}, {"fr", "BE", 2}, {"fr", "CA", 3}, {"fr", "CH", 4}, {"fr", "LU", 5},
    {"fr", "MC", 6}, {"fr", "RE", 8}, {"fr", "CD", 9}, {"fr", "SN", 10}, {"fr", "CM", 11},
    {"fr", "CI", 12}, {"fr", "ML", 13}, {"fr", "MA", 14}, {"fr", "HT", 15},
    {"hu", "HU", 1},
    {"it", "IT", 1}, {"it", "CH", 2},
    {"ja", "JP", 1}, {"ko", "KR", 1}, {"pl", "PL", 1},
    {"pt", "BR", 1}, {"pt", "PT", 2},
    {"ru", "RU", 1}, {"ru", "MD", 2}, {"th", "TH", 1},
};

// The language folders: a code for a primary language and a set of its sublanguages.
struct Folder {
  const char* code;
  unsigned primary;
  unsigned first, last;  // a range of sublanguages, or
  const unsigned* list;  // a list of them
  size_t count;
};
constexpr unsigned kFrench[] = {1, 2, 3, 5, 6, 9, 10, 12, 13, 14};
constexpr Folder kFolders[] = {
    {"DE", 7, 1, 5, nullptr, 0},     {"ES", 10, 1, 20, nullptr, 0},
    {"FR", 12, 0, 0, kFrench, std::size(kFrench)},
    {"IT", 16, 1, 2, nullptr, 0},    {"JA", 17, 1, 1, nullptr, 0},
    {"KO", 18, 1, 1, nullptr, 0},    {"pt_BR", 22, 1, 1, nullptr, 0},
    {"zh_CN", 4, 2, 2, nullptr, 0},  {"zh_TW", 4, 1, 1, nullptr, 0},
    {"TH", 30, 1, 1, nullptr, 0},    {"CS", 5, 1, 1, nullptr, 0},
    {"HU", 14, 1, 1, nullptr, 0},    {"PL", 21, 1, 1, nullptr, 0},
    {"RU", 25, 1, 1, nullptr, 0},
};

bool folder_takes(const Folder& f, unsigned sub) {
  if (!f.list) return sub >= f.first && sub <= f.last;
  for (size_t i = 0; i < f.count; ++i)
    if (f.list[i] == sub) return true;
  return false;
}

std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The four hex digits at the position as a number, or -1.
long hex4(const std::string& text, size_t at) {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

unsigned language_id() {
  const char* setting = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value && *value) {
      setting = value;
      break;
    }
  }
  constexpr unsigned kEnglishUs = 1 * 1024 + 9;
  if (!setting) return kEnglishUs;
  std::string name(setting);
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return kEnglishUs;
  std::string language = name.substr(0, name.find('_'));
  std::string territory = name.find('_') == std::string::npos ? "" : name.substr(name.find('_') + 1);
  unsigned primary = 0;
  for (const Language& l : kLanguages)
    if (language == l.code) primary = l.primary;
  if (primary == 0) return 0;
  unsigned sub = territory.empty() ? 1 : 0;
  for (const Territory& t : kTerritories)
    if (language == t.language && territory == t.territory) sub = t.sublanguage;
  return sub * 1024 + primary;
}

std::string language_folder(unsigned id) {
  unsigned primary = id % 1024;
  unsigned sub = id / 1024;
  for (const Folder& f : kFolders)
    if (f.primary == primary && folder_takes(f, sub))
      return std::string(kDefaultFolder) + "/Config/" + f.code;
  return kDefaultFolder;
}

std::string decode_escapes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    long code = text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u' ? hex4(text, i + 2)
                                                                              : -1;
    if (code < 0) {
      out += text[i];
      continue;
    }
    i += 5;
    if (code >= 0xD800 && code < 0xDC00 && i + 2 < text.size() && text[i + 1] == '\\' &&
        text[i + 2] == 'u') {
      long low = hex4(text, i + 3);
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      }
    }
    // A lone half of a pair is no character of its own.
    if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
    append_utf8(out, static_cast<unsigned>(code));
  }
  return out;
}

std::string LoadDialogTexts(const std::string& key) {
  const char* home = getenv("OSTREL_HOME");
  if (!home) return "";
  FILE* in = jut::open_regular_stream(
      (std::string(home) + "/" + language_folder(language_id()) + "/" + kFileName).c_str());
  if (!in) in = jut::open_regular_stream((std::string(home) + "/" + kDefaultFolder + "/" + kFileName).c_str());
  if (!in) return "";
  std::string line;
  std::string value;
  while (read_text_line(in, line)) {
    if (line.find('#') != std::string::npos) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (trim(std::string_view(line).substr(0, eq)) != key) continue;
    value = decode_escapes(std::string(trim(std::string_view(line).substr(eq + 1))));
    break;
  }
  fclose(in);
  return value;
}

}  // namespace jsvsetx
