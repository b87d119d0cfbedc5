// Support of the collector's in-process tests.
#include "unit_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

#include "jmbcoll.h"
#include "jmbstr.h"
#include "scratch.h"

namespace coll_test {

namespace {

// The text fields of the settings block.
constexpr const char* EnvVars::*kTextFields[] = {
    &EnvVars::home,     &EnvVars::ctl_home,     &EnvVars::bin_home,  &EnvVars::out,
    &EnvVars::hostname, &EnvVars::user,         &EnvVars::serverid,  &EnvVars::logon,
    &EnvVars::password, &EnvVars::errorlog,     &EnvVars::version,   &EnvVars::cell_name,
    &EnvVars::prefix,   &EnvVars::prefix_local, &EnvVars::useshm,    &EnvVars::nosec,
    &EnvVars::cfgdir,   &EnvVars::dbhome,       &EnvVars::dbversion,
};

// Each test process writes its message file in a directory of its own from the start: a test
// that logs before it makes a LogMark would otherwise open the file in the working directory,
// which the other test processes share and wrap while it reads.
class OwnMessageDirectory : public testing::Environment {
 public:
  void SetUp() override {
    if (env_vars.out == nullptr) env_vars.out = str_dup(jmb_test::make_dir("out").c_str());
  }
};
testing::Environment* const kOwnMessageDirectory =
    testing::AddGlobalTestEnvironment(new OwnMessageDirectory);

}  // namespace

LogMark::LogMark() {
  if (output_file() == nullptr && env_vars.out == nullptr)
    env_vars.out = str_dup(jmb_test::make_dir("out").c_str());
  // The opening needs the log mutex, which a first try may not get made on a loaded machine
  // (it is tried again on the next call).
  for (int tries = 0; output_file() == nullptr && tries < 5; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    open_output_file(nullptr);
  }
  EXPECT_NE(output_file(), nullptr) << "the test's message file did not open";
  path_ = output_file_path();
  std::fflush(output_file());
  start_ = jmb_test::read_file(path_).size();
}

std::string LogMark::Text() const {
  if (FILE* file = output_file()) std::fflush(file);
  std::string all = jmb_test::read_file(path_);
  return all.size() > start_ ? all.substr(start_) : "";
}

SettingsGuard::SettingsGuard() : saved_(env_vars) {
  std::memcpy(saved_levels_, debug_levels, sizeof saved_levels_);
  saved_verbose_ = verbose_switch;
  saved_verbose_env_ = verbose_env;
}

SettingsGuard::~SettingsGuard() {
  // Several fields may share one text (the output directory is the home by default): each
  // new text is freed once.
  std::set<const char*> kept;
  std::set<const char*> made;
  for (auto field : kTextFields) kept.insert(saved_.*field);
  for (auto field : kTextFields)
    if (env_vars.*field != nullptr && kept.count(env_vars.*field) == 0)
      made.insert(env_vars.*field);
  for (const char* text : made) mem_free(const_cast<char*>(text), __FILE__, __LINE__, "setting");
  env_vars = saved_;
  std::memcpy(debug_levels, saved_levels_, sizeof saved_levels_);
  verbose_switch = saved_verbose_;
  verbose_env = saved_verbose_env_;
  option_echo = 0;
}

ZoneClock::ZoneClock(const char* zone, coll_detail::WallClock clock) {
  if (const char* now = std::getenv("TZ")) {
    had_zone_ = true;
    saved_zone_ = now;
  }
  setenv("TZ", zone, 1);
  tzset();
  coll_detail::set_wall_clock(clock);
}

ZoneClock::~ZoneClock() {
  coll_detail::set_wall_clock(nullptr);
  if (had_zone_)
    setenv("TZ", saved_zone_.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace coll_test
