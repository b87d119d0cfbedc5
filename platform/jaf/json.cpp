// JSON writing and reading.
#include "json.h"

#include <cctype>
#include <cstdlib>

namespace jaf::json {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
size_t valid_sequence(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n;
  unsigned cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Reader {
  std::string_view s;
  size_t i = 0;
  std::string error;
  int depth = 0;

  void blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool fail(const char* what) {
    if (error.empty()) error = std::string(what) + " at byte " + std::to_string(i);
    return false;
  }
  bool literal(const char* word) {
    std::string_view w(word);
    if (s.substr(i, w.size()) != w) return fail("unexpected text");
    i += w.size();
    return true;
  }
  bool hex4(unsigned* v) {
    if (i + 4 > s.size()) return fail("short \\u escape");
    *v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i++];
      *v <<= 4;
      if (c >= '0' && c <= '9') *v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') *v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') *v |= static_cast<unsigned>(c - 'A' + 10);
      else return fail("bad \\u escape");
    }
    return true;
  }
  bool string(std::string* out) {
    ++i;  // opening quote
    while (true) {
      if (i >= s.size()) return fail("unterminated string");
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return fail("control character in string");
      if (c == '\\') {
        if (++i >= s.size()) return fail("unterminated escape");
        char e = s[i++];
        switch (e) {
          case '"': *out += '"'; break;
          case '\\': *out += '\\'; break;
          case '/': *out += '/'; break;
          case 'b': *out += '\b'; break;
          case 'f': *out += '\f'; break;
          case 'n': *out += '\n'; break;
          case 'r': *out += '\r'; break;
          case 't': *out += '\t'; break;
          case 'u': {
            unsigned cp = 0;
            if (!hex4(&cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              unsigned low = 0;
              if (s.substr(i, 2) != "\\u") return fail("lone surrogate");
              i += 2;
              if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return fail("lone surrogate");
            }
            append_utf8(*out, cp);
            break;
          }
          default: return fail("bad escape");
        }
        continue;
      }
      size_t n = valid_sequence(s, i);
      if (n == 0) return fail("invalid UTF-8");
      out->append(s.substr(i, n));
      i += n;
    }
  }
  bool number(std::string* out) {
    size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !isdigit(static_cast<unsigned char>(s[i]))) return fail("bad number");
    if (s[i] == '0') ++i;
    else while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size() || !isdigit(static_cast<unsigned char>(s[i]))) return fail("bad number");
      while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size() || !isdigit(static_cast<unsigned char>(s[i]))) return fail("bad number");
      while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    *out = std::string(s.substr(start, i - start));
    return true;
  }
  bool value(Value* v) {
    if (++depth > 64) return fail("nesting too deep");
    blanks();
    if (i >= s.size()) return fail("value missing");
    bool ok = true;
    char c = s[i];
    if (c == '{') {
      v->type = Value::Object;
      ++i;
      blanks();
      if (i < s.size() && s[i] == '}') {
        ++i;
      } else {
        while (ok) {
          blanks();
          if (i >= s.size() || s[i] != '"') return fail("member name expected");
          std::string key;
          if (!string(&key)) return false;
          blanks();
          if (i >= s.size() || s[i] != ':') return fail("':' expected");
          ++i;
          Value member;
          if (!value(&member)) return false;
          v->members.emplace_back(std::move(key), std::move(member));
          blanks();
          if (i < s.size() && s[i] == ',') { ++i; continue; }
          if (i < s.size() && s[i] == '}') { ++i; break; }
          return fail("',' or '}' expected");
        }
      }
    } else if (c == '[') {
      v->type = Value::Array;
      ++i;
      blanks();
      if (i < s.size() && s[i] == ']') {
        ++i;
      } else {
        while (true) {
          Value item;
          if (!value(&item)) return false;
          v->items.push_back(std::move(item));
          blanks();
          if (i < s.size() && s[i] == ',') { ++i; continue; }
          if (i < s.size() && s[i] == ']') { ++i; break; }
          return fail("',' or ']' expected");
        }
      }
    } else if (c == '"') {
      v->type = Value::String;
      ok = string(&v->text);
    } else if (c == 't') {
      v->type = Value::Bool;
      v->boolean = true;
      ok = literal("true");
    } else if (c == 'f') {
      v->type = Value::Bool;
      ok = literal("false");
    } else if (c == 'n') {
      ok = literal("null");
    } else {
      v->type = Value::Number;
      ok = number(&v->text);
    }
    --depth;
    return ok;
  }
};

void write_to(std::string& out, const Value& v) {
  switch (v.type) {
    case Value::Null: out += "null"; break;
    case Value::Bool: out += v.boolean ? "true" : "false"; break;
    case Value::Number: out += v.text; break;
    case Value::String: append_string(out, v.text); break;
    case Value::Array:
      out += '[';
      for (size_t k = 0; k < v.items.size(); ++k) {
        if (k) out += ',';
        write_to(out, v.items[k]);
      }
      out += ']';
      break;
    case Value::Object:
      out += '{';
      for (size_t k = 0; k < v.members.size(); ++k) {
        if (k) out += ',';
        append_string(out, v.members[k].first);
        out += ':';
        write_to(out, v.members[k].second);
      }
      out += '}';
      break;
  }
}

}  // namespace

void append_string(std::string& out, std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < bytes.size()) {
    // Plain printable ASCII goes over in one piece.
    size_t run = i;
    while (run < bytes.size()) {
      unsigned char b = static_cast<unsigned char>(bytes[run]);
      if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(bytes.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
      }
      ++i;
    } else {
      size_t n = valid_sequence(bytes, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
        // C1 controls are escaped as C0 ones are: a terminal would act on them.
        unsigned char d = static_cast<unsigned char>(bytes[i + 1]);
        out += "\\u00";
        out += hex[d >> 4];
        out += hex[d & 15];
        i += 2;
      } else {
        out.append(bytes.substr(i, n));
        i += n;
      }
    }
  }
  out += '"';
}

const Value* Value::get(std::string_view key) const {
  for (const auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

long long Value::integer() const {
  if (type != Number) return 0;
  return strtoll(text.c_str(), nullptr, 10);
}

bool parse(std::string_view text, Value* value, std::string* error) {
  Reader r;
  r.s = text;
  *value = Value();
  bool ok = r.value(value);
  if (ok) {
    r.blanks();
    if (r.i != text.size()) ok = r.fail("text after the value");
  }
  if (!ok && error) *error = r.error;
  return ok;
}

std::string write(const Value& value) {
  std::string out;
  write_to(out, value);
  return out;
}

}  // namespace jaf::json
