// The remembered lines of a condition and the thread's scope that offers lines to them.
#include "jmbheld.h"

#include <cctype>
#include <utility>

namespace {

// The lines of one condition are few (a failed try and what follows it); a scope that meets
// more different lines than this says the rest as they come rather than keep them all.
constexpr size_t kMostRemembered = 256;

thread_local HeldLines* t_holder = nullptr;
thread_local int t_scopes = 0;  // the HoldRepeats this thread is inside
thread_local const std::string* t_key = nullptr;  // the KeyRepeatsBy of the thread, if any

}  // namespace

bool HeldLines::Repeat(char level, const char* id, const char* text) {
  std::string key(1, static_cast<char>(toupper(static_cast<unsigned char>(level))));
  for (const char* c = id != nullptr ? id : ""; *c != '\0'; ++c)
    key += static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  key += '\n';
  key += t_key != nullptr ? *t_key : text != nullptr ? text : "";
  std::lock_guard<std::mutex> guard(mutex_);
  if (said_.count(key) != 0) {
    ++held_;
    return true;
  }
  if (said_.size() < kMostRemembered) said_.insert(std::move(key));
  return false;
}

uint64_t HeldLines::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  said_.clear();
  uint64_t held = held_;
  held_ = 0;
  return held;
}

uint64_t HeldLines::held() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return held_;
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

KeyRepeatsBy::KeyRepeatsBy(std::string key) : key_(std::move(key)), outer_(t_key) {
  t_key = &key_;
}

KeyRepeatsBy::~KeyRepeatsBy() { t_key = outer_; }
