// The count of the failed tries of an outage and when it is said.
#include "jmbfailed.h"

bool FailedTries::Failed() {
  std::lock_guard<std::mutex> guard(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (tries_++ == 0) {
    first_ = count_said_ = now;
    return false;
  }
  if (now - count_said_ < count_every_) return false;
  count_said_ = now;
  return true;
}

long long FailedTries::Succeeded() {
  long long tries;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    tries = tries_;
    tries_ = 0;
  }
  lines_.Clear();
  return tries;
}

long long FailedTries::tries() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return tries_;
}

long long FailedTries::seconds() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                          first_)
      .count();
}

void FailedTries::set_count_every(std::chrono::seconds every) {
  std::lock_guard<std::mutex> guard(mutex_);
  count_every_ = every;
}
