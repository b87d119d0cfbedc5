// Replacing the installer's placeholders in ini values.
#include "placeholders.h"

#include <strings.h>

#include <cctype>

#include "jstconfg.h"

namespace jstconfg {

namespace {

bool is_word(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!isalnum(c) && c != '_') return false;
  return true;
}

// The word of the placeholder that starts at `at`, and where it ends; none when no word
// between two "@" starts there.
std::optional<std::string> word_at(const std::string& text, size_t at, size_t* end) {
  if (text[at] != '@') return std::nullopt;
  size_t close = text.find('@', at + 1);
  if (close == std::string::npos) return std::nullopt;
  std::string word = text.substr(at + 1, close - at - 1);
  if (!is_word(word)) return std::nullopt;
  *end = close + 1;
  return word;
}

}  // namespace

void Placeholders::Set(const std::string& name, const std::optional<std::string>& value,
                       bool directory) {
  std::optional<std::string> kept = value && !value->empty() ? value : std::nullopt;
  table_.push_back({name, kept, directory});
}

const Placeholders::Placeholder* Placeholders::find(const std::string& name) const {
  for (const Placeholder& p : table_)
    if (strcasecmp(p.name.c_str(), name.c_str()) == 0) return &p;
  return nullptr;
}

std::string Placeholders::Resolve(const std::string& value, const std::string& entry) const {
  std::string out;
  bool path = false;
  size_t i = 0;
  while (i < value.size()) {
    size_t end = 0;
    if (auto word = word_at(value, i, &end)) {
      const Placeholder* p = find(*word);
      if (p && p->value) {
        if (i == 0 && p->directory) path = true;
        out += *p->value;
      } else {
        complain("warning: %s: @%s@ has no value; kept as written", entry.c_str(), word->c_str());
        out.append(value, i, end - i);
      }
      i = end;
      continue;
    }
    out += path && value[i] == '\\' ? '/' : value[i];
    ++i;
  }
  return out;
}

}  // namespace jstconfg
