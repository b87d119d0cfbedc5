// Keyword look-up of the control files whose keywords have two fixed spellings (the process
// and dictionary files): a word matches an entry only when it equals one of the two over its
// whole length, so "saturday_start" is no spelling of "Saturday_start".
#pragma once

#include <cstddef>
#include <cstring>

// Entry: any record with the members `spelling` and `other_spelling` (texts).
template <typename Entry, size_t N>
const Entry* find_keyword(const Entry (&table)[N], const char* word, int length) {
  if (word == nullptr || length <= 0) return nullptr;
  auto same = [word, length](const char* spelling) {
    return spelling != nullptr && std::strlen(spelling) == static_cast<size_t>(length) &&
           std::memcmp(spelling, word, static_cast<size_t>(length)) == 0;
  };
  for (const Entry& entry : table)
    if (same(entry.spelling) || same(entry.other_spelling)) return &entry;
  return nullptr;
}
