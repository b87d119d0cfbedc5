// The small JSON that the agent's socket speaks: strings written as valid UTF-8 whatever the
// bytes, and a strict reader for the client.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jaf::json {

// Appends the bytes as a JSON string; a byte that begins no valid UTF-8 sequence becomes
// U+FFFD, control characters (C0, DEL and C1) are escaped.
void append_string(std::string& out, std::string_view bytes);

struct Value {
  enum Type { Null, Bool, Number, String, Array, Object };
  Type type = Null;
  bool boolean = false;
  std::string text;  // a string's characters, or a number as written
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // The member of that name, or null.
  const Value* get(std::string_view key) const;
  // A number's value as an integer (0 when it is none).
  long long integer() const;
};

// Reads exactly one JSON value from the text (blanks around it allowed).
bool parse(std::string_view text, Value* value, std::string* error);
// The value written compactly, members in their order.
std::string write(const Value& value);

}  // namespace jaf::json
