// Tries of one thing that fail again and again (a server that refuses the logon, requests
// that cannot be answered): counted from the first failure to the next success, with the
// lines of the tries, which a HoldRepeats of them holds back after the first.
#pragma once

#include <chrono>
#include <mutex>

#include "jmbheld.h"

class FailedTries {
 public:
  // A failed try: true when the running count is due (about every count_every after the
  // first failed try), and the count is then taken as said.
  bool Failed();
  // A success: the outage ends and its lines are forgotten. The failed tries before it.
  long long Succeeded();
  long long tries() const;
  // Since the first failed try of the outage.
  long long seconds() const;
  HeldLines& lines() { return lines_; }
  void set_count_every(std::chrono::seconds every);

 private:
  mutable std::mutex mutex_;
  std::chrono::seconds count_every_{60};
  long long tries_ = 0;
  std::chrono::steady_clock::time_point first_, count_said_;
  HeldLines lines_;
};
