// The text forms of jmbreg's keys and values.
#include "reg_text.h"

#include <charconv>
#include <optional>
#include <vector>

#include "winreg.h"

namespace reg_text {

namespace {

struct TypeName {
  DWORD type;
  std::string_view name;
};
constexpr TypeName kTypes[] = {
    {REG_NONE, "REG_NONE"},   {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
};

constexpr char kHexDigits[] = "0123456789abcdef";

bool is_string_type(DWORD t) { return t == REG_SZ || t == REG_EXPAND_SZ; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_hex(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
  }
  return out;
}

// Hex digits, optionally separated by spaces, commas or colons between bytes.
bool from_hex(std::string_view text, std::string* out) {
  out->clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == ':') {
      if (high >= 0) return false;
      continue;
    }
    int v = hex_value(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      out->push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

// A string value that the quoted form gives back exactly: text, then one terminator.
std::optional<std::string_view> as_text(std::string_view data) {
  if (data.empty() || data.back() != '\0') return std::nullopt;
  data.remove_suffix(1);
  if (data.find('\0') != std::string_view::npos) return std::nullopt;
  return data;
}

std::string encode_list(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    out += item;
    out += '\0';
  }
  out += '\0';
  if (items.empty()) out.resize(1);
  return out;
}

// The items of a multi-string when the list form gives its bytes back exactly.
std::optional<std::vector<std::string>> as_list(std::string_view data) {
  std::vector<std::string> items;
  if (data.size() >= 2 && data.substr(data.size() - 2) == std::string_view("\0\0", 2)) {
    std::string_view body = data.substr(0, data.size() - 1);
    size_t pos = 0;
    while (pos < body.size()) {
      size_t end = body.find('\0', pos);
      items.emplace_back(body.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  for (const auto& item : items)
    if (item.empty()) return std::nullopt;
  if (encode_list(items) != data) return std::nullopt;
  return items;
}

std::string quoted(std::string_view text) { return "\"" + escape(text) + "\""; }

// Reads a quoted, escaped text at the start of `in`; advances past the closing quote.
bool read_quoted(std::string_view& in, std::string* out, std::string* error) {
  out->clear();
  if (in.empty() || in.front() != '"') {
    *error = "a quoted text was expected";
    return false;
  }
  size_t i = 1;
  while (i < in.size() && in[i] != '"') {
    char c = in[i++];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (i >= in.size()) break;
    char e = in[i++];
    switch (e) {
      case '\\': out->push_back('\\'); break;
      case '"': out->push_back('"'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'x': {
        int h = i + 1 < in.size() ? hex_value(in[i]) : -1;
        int l = h >= 0 ? hex_value(in[i + 1]) : -1;
        if (l < 0) {
          *error = "\\x needs two hex digits";
          return false;
        }
        out->push_back(static_cast<char>(h << 4 | l));
        i += 2;
        break;
      }
      default:
        *error = std::string("unknown escape \\") + e;
        return false;
    }
  }
  if (i >= in.size()) {
    *error = "the closing quote is missing";
    return false;
  }
  in.remove_prefix(i + 1);
  return true;
}

bool parse_dword(std::string_view text, std::string* data) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > 0xffffffffu)
    return false;
  data->clear();
  for (int i = 0; i < 4; ++i) data->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return true;
}

uint32_t dword_of(std::string_view data) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(data[i]);
  return v;
}

}  // namespace

bool parse_key_path(std::string_view text, KeyPath* out) {
  size_t slash = text.find('\\');
  std::string_view root = text.substr(0, slash);
  out->root = regstore::root_by_name(root);
  if (!out->root) return false;
  out->path.clear();
  if (slash != std::string_view::npos) {
    std::string_view rest = text.substr(slash + 1);
    while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    out->path = std::string(rest);
  }
  return true;
}

std::string type_name(DWORD type) {
  for (const auto& t : kTypes)
    if (t.type == type) return std::string(t.name);
  return "REG_" + std::to_string(type);
}

bool parse_type(std::string_view text, DWORD* out) {
  for (const auto& t : kTypes) {
    if (t.name == text) {
      *out = t.type;
      return true;
    }
  }
  if (text.size() <= 4 || text.substr(0, 4) != "REG_") return false;
  text.remove_prefix(4);
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  *out = v;
  return true;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHexDigits[c >> 4];
          out += kHexDigits[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string value_line(const regstore::Value& v, bool masked) {
  std::string line = quoted(v.name) + "=" + type_name(v.type) + ":";
  if (masked) return line + "********";
  if (is_string_type(v.type)) {
    if (auto text = as_text(v.data)) return line + quoted(*text);
  } else if (v.type == REG_DWORD) {
    if (v.data.size() == 4) return line + std::to_string(dword_of(v.data));
  } else if (v.type == REG_MULTI_SZ) {
    if (auto items = as_list(v.data)) {
      for (size_t i = 0; i < items->size(); ++i) line += (i ? "," : "") + quoted((*items)[i]);
      return line;
    }
  } else {
    return line + to_hex(v.data);
  }
  return line + "hex:" + to_hex(v.data);
}

bool parse_value_line(std::string_view line, regstore::Value* out, std::string* error) {
  if (!read_quoted(line, &out->name, error)) {
    *error = "value name: " + *error;
    return false;
  }
  if (line.empty() || line.front() != '=') {
    *error = "'=' expected after the value name";
    return false;
  }
  line.remove_prefix(1);
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || !parse_type(line.substr(0, colon), &out->type)) {
    *error = "unknown value type '" + std::string(line.substr(0, colon)) + "'";
    return false;
  }
  std::string_view value = line.substr(colon + 1);
  if (value.substr(0, 4) == "hex:") {
    if (from_hex(value.substr(4), &out->data)) return true;
    *error = "bad hex digits";
    return false;
  }
  if (is_string_type(out->type)) {
    std::string text;
    if (!read_quoted(value, &text, error)) return false;
    if (!value.empty()) {
      *error = "text after the closing quote";
      return false;
    }
    out->data = text + '\0';
    return true;
  }
  if (out->type == REG_DWORD) {
    if (parse_dword(value, &out->data)) return true;
    *error = "bad double word '" + std::string(value) + "'";
    return false;
  }
  if (out->type == REG_MULTI_SZ) {
    std::vector<std::string> items;
    while (!value.empty()) {
      std::string item;
      if (!read_quoted(value, &item, error)) return false;
      if (item.empty() || item.find('\0') != std::string::npos) {
        *error = "an item of a multi-string is empty";
        return false;
      }
      items.push_back(item);
      if (!value.empty()) {
        if (value.front() != ',') {
          *error = "',' expected between the items";
          return false;
        }
        value.remove_prefix(1);
      }
    }
    out->data = encode_list(items);
    return true;
  }
  if (from_hex(value, &out->data)) return true;
  *error = "bad hex digits";
  return false;
}

bool parse_cli_data(DWORD type, std::string_view text, std::string* data, std::string* error) {
  if (is_string_type(type)) {
    *data = std::string(text) + '\0';
    return true;
  }
  if (type == REG_DWORD) {
    if (parse_dword(text, data)) return true;
    *error = "bad double word '" + std::string(text) + "' (decimal or 0x hex, 32 bits)";
    return false;
  }
  if (type == REG_MULTI_SZ) {
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos <= text.size() && !text.empty()) {
      size_t end = text.find("\\0", pos);
      if (end == std::string_view::npos) end = text.size();
      if (end > pos) items.emplace_back(text.substr(pos, end - pos));
      pos = end + 2;
    }
    *data = encode_list(items);
    return true;
  }
  if (from_hex(text, data)) return true;
  *error = "bad hex digits '" + std::string(text) + "'";
  return false;
}

std::string display(const regstore::Value& v) {
  if (is_string_type(v.type)) {
    std::string_view d = v.data;
    if (!d.empty() && d.back() == '\0') d.remove_suffix(1);
    return std::string(d);
  }
  if (v.type == REG_DWORD && v.data.size() == 4) return std::to_string(dword_of(v.data));
  if (v.type == REG_MULTI_SZ) {
    if (auto items = as_list(v.data)) {
      std::string out;
      for (size_t i = 0; i < items->size(); ++i) out += (i ? "\n" : "") + (*items)[i];
      return out;
    }
  }
  return to_hex(v.data);
}

}  // namespace reg_text
