// Lines held back while one condition lasts (a server that cannot be reached, tried again and
// again): the first of each line is written, a repeat of the very same line (level, id and
// text) is counted and left out, until the condition ends and every line is said again. Only
// the lines a thread writes while it holds a HoldRepeats of the holder are looked at.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

class HeldLines {
 public:
  // A line written in a scope of this holder: true when it was said before since the last
  // Clear, and so is held back.
  bool Repeat(char level, const char* id, const char* text);
  // The condition ended (or begins anew): lines are said again. The count of those held back.
  uint64_t Clear();
  uint64_t held() const;

 private:
  mutable std::mutex mutex_;  // the threads of a process may meet the same condition
  std::set<std::string> said_;
  uint64_t held_ = 0;
};

// Offers the lines this thread writes while it lives to the holder (none leaves the holder of
// the scope around it, if any). Scopes nest: the innermost holder is asked.
class HoldRepeats {
 public:
  explicit HoldRepeats(HeldLines* holder);
  ~HoldRepeats();
  HoldRepeats(const HoldRepeats&) = delete;
  HoldRepeats& operator=(const HoldRepeats&) = delete;

 private:
  HeldLines* outer_;
};

// Offers what this thread writes for the rest of its innermost scope to the holder (none: to
// no holder), as when the condition is found to begin inside the scope; the scope's end gives
// back the holder before it. Does nothing outside a scope.
void hold_rest_of_scope(HeldLines* holder);

// While it lives, a line this thread writes is told from another by its level, id and this key
// rather than by its text: for a line whose text names what changes at every try (a new
// file, the time) while it says the same.
class KeyRepeatsBy {
 public:
  explicit KeyRepeatsBy(std::string key);
  ~KeyRepeatsBy();
  KeyRepeatsBy(const KeyRepeatsBy&) = delete;
  KeyRepeatsBy& operator=(const KeyRepeatsBy&) = delete;

 private:
  std::string key_;
  const std::string* outer_;
};

// The holder of the calling thread's innermost scope, or none; the message log asks it.
HeldLines* held_lines_of_thread();
