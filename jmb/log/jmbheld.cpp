// The remembered lines of a condition and the thread's scope that offers lines to them.
#include "jmbheld.h"

#include <cctype>

namespace {

// The lines of one condition are few (a failed try and what follows it); a scope that meets
// more different lines than this says the rest as they come rather than keep them all.
constexpr size_t kMostRemembered = 256;

thread_local HeldLines* t_holder = nullptr;
thread_local int t_scopes = 0;  // the HoldRepeats this thread is inside

}  // namespace

bool HeldLines::Repeat(char level, const char* id, const char* text) {
  std::string key(1, static_cast<char>(toupper(static_cast<unsigned char>(level))));
  for (const char* c = id != nullptr ? id : ""; *c != '\0'; ++c)
    key += static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  key += '\n';
  key += text != nullptr ? text : "";
  if (said_.count(key) != 0) {
    ++held_;
    return true;
  }
  if (said_.size() < kMostRemembered) said_.insert(std::move(key));
  return false;
}

uint64_t HeldLines::Clear() {
  said_.clear();
  uint64_t held = held_;
  held_ = 0;
  return held;
}

HoldRepeats::HoldRepeats(HeldLines* holder) : outer_(t_holder) {
  ++t_scopes;
  if (holder != nullptr) t_holder = holder;
}

HoldRepeats::~HoldRepeats() {
  t_holder = outer_;
  --t_scopes;
}

void hold_rest_of_scope(HeldLines* holder) {
  if (t_scopes > 0) t_holder = holder;
}

HeldLines* held_lines_of_thread() { return t_holder; }
