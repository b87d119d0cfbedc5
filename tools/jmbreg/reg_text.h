// The text forms of jmbreg: key paths, value types, the value line of list, export and import
// ("name"=TYPE:value), and the values given on the command line.
#pragma once

#include <string>
#include <string_view>

#include "registry_store.h"

namespace reg_text {

struct KeyPath {
  regstore::KeyId root = 0;
  std::string path;  // below the root, backslash-separated, no leading backslash
};

// "HKEY_LOCAL_MACHINE\SOFTWARE\X" or "HKLM\SOFTWARE\X"; false for an unknown root.
bool parse_key_path(std::string_view text, KeyPath* out);

// REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_NONE, or REG_<number>.
std::string type_name(DWORD type);
bool parse_type(std::string_view text, DWORD* out);

// Text with backslash, quote, newline, return, tab and other control bytes escaped.
std::string escape(std::string_view text);

// One value as a line without its end of line: "name"=TYPE:value. The value is a quoted
// text for a string, a quoted list for a multi-string, a decimal number for a double word
// and hex digits otherwise; data that these forms would not give back byte for byte are
// written as hex:digits. With `masked` the value reads ********.
std::string value_line(const regstore::Value& v, bool masked = false);
// Reads a value line; false with a message naming what is wrong.
bool parse_value_line(std::string_view line, regstore::Value* out, std::string* error);

// The data of a value given on the command line as TYPE VALUE: a string as it stands, a
// double word in decimal or 0x hex, a multi-string with its items separated by the two
// characters \0, bytes as hex digits (spaces, commas and colons between them allowed).
bool parse_cli_data(DWORD type, std::string_view text, std::string* data, std::string* error);
// The value as `get` prints it: a string as it stands, a double word in decimal, each item
// of a multi-string on a line of its own, other data as hex digits.
std::string display(const regstore::Value& v);

}  // namespace reg_text
