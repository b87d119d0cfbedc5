// The journal: one JSON object per line for every request the server took, so that tests can
// read what the code under test sent. Lines are written whole under one lock and flushed.
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tds_recorded {

// Builds one JSON object member by member.
class JsonLine {
 public:
  JsonLine& Number(std::string_view key, long long value);
  JsonLine& Text(std::string_view key, std::string_view value);
  JsonLine& Bool(std::string_view key, bool value);
  JsonLine& Null(std::string_view key);
  // A member whose value is already JSON (an array or object built by the caller).
  JsonLine& Raw(std::string_view key, std::string_view json);
  std::string str() const { return body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_ = "{";
};

// A JSON string: quotes, backslashes and control characters escaped, UTF-8 kept.
std::string json_text(std::string_view text);

class Journal {
 public:
  ~Journal();
  // An empty path keeps no journal. False when the file cannot be opened.
  bool Open(const std::string& path);
  void Write(const JsonLine& line);

 private:
  std::mutex lock_;
  FILE* file_ = nullptr;
};

}  // namespace tds_recorded
