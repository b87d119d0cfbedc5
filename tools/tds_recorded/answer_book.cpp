// Finding the block that answers a request, and taking turns among blocks of one key.
#include "answer_book.h"

#include <cctype>

namespace tds_recorded {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool same_letter(char a, char b) {
  return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
}

// Bytes of the UTF-8 character that starts at text[i].
size_t char_length(std::string_view text, size_t i) {
  size_t n = 1;
  while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

bool like(std::string_view text, std::string_view pattern) {
  // Greedy matching with one remembered % to fall back to: linear in practice, never
  // exponential.
  size_t t = 0, p = 0;
  size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      star_p = ++p;
      star_t = t;
    } else if (p < pattern.size() && pattern[p] == '_') {
      t += char_length(text, t);
      ++p;
    } else if (p < pattern.size() && same_letter(pattern[p], text[t])) {
      ++t;
      ++p;
    } else if (star_p != std::string_view::npos) {
      p = star_p;
      star_t += char_length(text, star_t);
      t = star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

AnswerBook::AnswerBook(const Script& script) {
  for (const Block& b : script.blocks) {
    switch (b.kind) {
      case Block::Kind::sql:
        texts_[b.key].blocks.push_back(&b);
        break;
      case Block::Kind::rpc:
        procedures_[lower(b.key)].blocks.push_back(&b);
        break;
      case Block::Kind::like: {
        bool found = false;
        for (auto& [pattern, turns] : patterns_) {
          if (pattern == b.key) {
            turns.blocks.push_back(&b);
            found = true;
          }
        }
        if (!found) patterns_.push_back({b.key, Turns{{&b}, 0}});
        break;
      }
    }
  }
}

void AnswerBook::Rewind() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& [key, turns] : texts_) turns.next = 0;
  for (auto& [key, turns] : procedures_) turns.next = 0;
  for (auto& [key, turns] : patterns_) turns.next = 0;
}

const Block* AnswerBook::Take(Turns& turns) {
  const Block* b = turns.blocks[turns.next];
  if (turns.next + 1 < turns.blocks.size()) ++turns.next;
  return b;
}

const Block* AnswerBook::ForText(std::string_view text) {
  std::string key = fold_space(text);
  std::lock_guard<std::mutex> guard(lock_);
  auto exact = texts_.find(key);
  if (exact != texts_.end()) return Take(exact->second);
  for (auto& [pattern, turns] : patterns_) {
    if (like(key, pattern)) return Take(turns);
  }
  return nullptr;
}

const Block* AnswerBook::ForProcedure(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = procedures_.find(lower(name));
  return found != procedures_.end() ? Take(found->second) : nullptr;
}

}  // namespace tds_recorded
