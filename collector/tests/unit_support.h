// Support of the collector's in-process tests: the message file of the test process in its
// scratch directory, read from a mark on, the settings block put back after a test, and a time
// zone with a clock of the test's own.
#pragma once

#include <string>

#include "coll_time.h"
#include "jmbutil.h"

namespace coll_test {

// Opens the process's message file (once; again after a stop closed it) and remembers where
// it ends now; Text() gives what was written since.
class LogMark {
 public:
  LogMark();
  std::string Text() const;

 private:
  std::string path_;
  size_t start_ = 0;
};

// Keeps the settings block and the switches as they are and puts them back, freeing what the
// test's code allocated in between (the texts that the block held before are kept).
class SettingsGuard {
 public:
  SettingsGuard();
  ~SettingsGuard();
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  EnvVars saved_;
  uint16_t saved_levels_[DEBUG_LEVEL_COUNT];
  uint16_t saved_verbose_;
  uint16_t saved_verbose_env_;
};

// The process's time zone (TZ) set to the zone and its local time read from the clock, until
// the guard puts the zone and the system's clock back.
class ZoneClock {
 public:
  ZoneClock(const char* zone, coll_detail::WallClock clock);
  ~ZoneClock();
  ZoneClock(const ZoneClock&) = delete;
  ZoneClock& operator=(const ZoneClock&) = delete;

 private:
  bool had_zone_ = false;
  std::string saved_zone_;
};

// The collector's steady clock (milliseconds) read from the function until the guard puts the
// system's back.
class SteadyClockSeam {
 public:
  explicit SteadyClockSeam(coll_detail::SteadyClock clock) { coll_detail::set_steady_clock(clock); }
  ~SteadyClockSeam() { coll_detail::set_steady_clock(nullptr); }
  SteadyClockSeam(const SteadyClockSeam&) = delete;
  SteadyClockSeam& operator=(const SteadyClockSeam&) = delete;
};

}  // namespace coll_test
