// The waits people set in whole seconds (WAIT_TIMEOUT, COLL_WAIT_TIMEOUT), read the same way by
// every program and library, with a value that cannot be taken said once.
#pragma once

#include <string>

// The longest wait taken: a year (the collector keeps a request as long as its agent waits,
// and an age past 32 bits would wrap).
constexpr int WAIT_SECONDS_MAX = 86400 * 365;
// The agent's wait for a request's rows when WAIT_TIMEOUT is unset.
constexpr int AGENT_WAIT_DEFAULT = 45;
// The collector's wait for a request when COLL_WAIT_TIMEOUT is unset.
constexpr int COLLECTOR_WAIT_DEFAULT = 5;

// A wait setting as it stands: a whole number of seconds from 1 to WAIT_SECONDS_MAX, blanks
// around it aside, is taken; unset or empty, or any other value, gives the default.
struct WaitSetting {
  int seconds = 0;     // the seconds taken
  bool set = false;    // the variable holds a value that is not empty
  bool taken = false;  // that value is the seconds taken
  std::string value;   // the value as set
};
WaitSetting read_wait_setting(const char* variable, int default_seconds);

// The seconds of read_wait_setting; a value set but not taken is said once per process and
// variable (CML1533W: the value and the seconds taken instead).
int get_wait_value(const char* variable, int default_seconds);

// WAIT_TIMEOUT, as get_wait_value reads it: how long an agent waits for a request's rows.
inline int agent_wait_seconds() { return get_wait_value("WAIT_TIMEOUT", AGENT_WAIT_DEFAULT); }
// COLL_WAIT_TIMEOUT, as get_wait_value reads it: how long the collector waits for a request.
inline int collector_wait_seconds() {
  return get_wait_value("COLL_WAIT_TIMEOUT", COLLECTOR_WAIT_DEFAULT);
}
