// JSON lines of the journal.
#include "journal.h"

namespace tds_recorded {

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void JsonLine::Key(std::string_view key) {
  if (body_.size() > 1) body_ += ",";
  body_ += json_text(key);
  body_ += ":";
}

JsonLine& JsonLine::Number(std::string_view key, long long value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Text(std::string_view key, std::string_view value) {
  Key(key);
  body_ += json_text(value);
  return *this;
}

JsonLine& JsonLine::Bool(std::string_view key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::Null(std::string_view key) {
  Key(key);
  body_ += "null";
  return *this;
}

JsonLine& JsonLine::Raw(std::string_view key, std::string_view json) {
  Key(key);
  body_ += json;
  return *this;
}

Journal::~Journal() {
  if (file_ != nullptr) fclose(file_);
}

bool Journal::Open(const std::string& path) {
  if (path.empty()) return true;
  file_ = fopen(path.c_str(), "a");
  return file_ != nullptr;
}

void Journal::Write(const JsonLine& line) {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_ == nullptr) return;
  std::string text = line.str();
  fprintf(file_, "%s\n", text.c_str());
  fflush(file_);
}

}  // namespace tds_recorded
