// The parameter text cut into words, and the request code taken from the first word.
#include <cstring>

#include "sqlreq.h"

namespace sqlreq {

namespace {

bool is_edge_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> split_parameters(const char* text, size_t max, int* dropped) {
  std::vector<std::string> words;
  *dropped = 0;
  std::string all = text != nullptr ? text : "";
  size_t begin = 0;
  size_t end = all.size();
  while (begin < end && is_edge_blank(all[begin])) ++begin;
  while (end > begin && is_edge_blank(all[end - 1])) --end;
  std::string rest = all.substr(begin, end - begin);

  auto add = [&](std::string word) {
    if (word.empty()) return;
    if (words.size() < max) {
      words.push_back(std::move(word));
    } else {
      ++*dropped;
    }
  };
  while (rest.find(' ') != std::string::npos) {
    std::string word;
    if (rest[0] == '"') {
      size_t close = rest.find('"', 1);
      if (close == std::string::npos) {
        // An unclosed quote takes the rest of the text.
        word = rest.substr(1);
        rest.clear();
      } else {
        word = rest.substr(1, close - 1);
        size_t blank = rest.find(' ', close + 1);
        rest = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
      }
    } else {
      size_t blank = rest.find(' ');
      word = rest.substr(0, blank);
      rest = rest.substr(blank + 1);
    }
    if (words.empty() && !word.empty() && word[0] == '-') {
      // An option before the first word, and its value when a blank follows that.
      size_t blank = rest.find(' ');
      if (blank != std::string::npos) rest = rest.substr(blank + 1);
      continue;
    }
    add(std::move(word));
  }
  add(std::move(rest));
  return words;
}

int16_t request_code(const char* first_word) {
  if (first_word == nullptr || *first_word == '\0') return 0;
  // As atoi reads a number, but every digit run wraps at 16 bits instead of overflowing.
  const char* p = first_word;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint16_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = static_cast<uint16_t>(value * 10u + (*p - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  int16_t code = static_cast<int16_t>(value);
  if (code == 0) code = static_cast<unsigned char>(first_word[0]);
  return code;
}

}  // namespace sqlreq
