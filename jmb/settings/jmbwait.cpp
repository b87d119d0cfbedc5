// The wait settings in whole seconds, and the line that says a value not taken.
#include "jmbwait.h"

#include <mutex>
#include <set>

#include "jmbutil.h"

namespace {

constexpr const char* kBlanks = " \t";

// The whole number of seconds the text holds, blanks around it aside; 0 when it holds anything
// else or a number out of range.
int whole_seconds(const std::string& text) {
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return 0;
  size_t last = text.find_last_not_of(kBlanks);
  long long seconds = 0;
  for (size_t i = first; i <= last; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return 0;
    seconds = seconds * 10 + (c - '0');
    if (seconds > WAIT_SECONDS_MAX) return 0;
  }
  return static_cast<int>(seconds);
}

}  // namespace

WaitSetting read_wait_setting(const char* variable, int default_seconds) {
  WaitSetting setting;
  setting.seconds = default_seconds;
  char* value = get_env(variable, -2, nullptr);
  if (value == nullptr) return setting;
  setting.set = true;
  setting.value = value;
  mem_free(value, __FILE__, __LINE__, "value");
  if (int seconds = whole_seconds(setting.value); seconds > 0) {
    setting.seconds = seconds;
    setting.taken = true;
  }
  return setting;
}

int get_wait_value(const char* variable, int default_seconds) {
  WaitSetting setting = read_wait_setting(variable, default_seconds);
  if (setting.set && !setting.taken) {
    static std::mutex said_lock;
    static std::set<std::string> said;
    bool first = false;
    {
      std::lock_guard<std::mutex> guard(said_lock);
      first = said.insert(variable).second;
    }
    if (first)
      write_log('w', "cml1533",
                "%s \"%s\" is not a whole number of seconds from 1 to %d: %d seconds are taken\n",
                variable, setting.value.c_str(), WAIT_SECONDS_MAX, setting.seconds);
  }
  return setting.seconds;
}
