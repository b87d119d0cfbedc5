// When the table-detail worker runs: the schedule settings, the choice of routine and the
// next-run routines, all in the machine's local time with targets on the whole minute.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "jmbutil.h"
#include "qsql_tbld.h"

namespace sqlreq {

namespace {

time_t (*g_clock)() = nullptr;
void (*g_sleep_step)() = nullptr;

int setting(const char* name, int fallback) {
  char* value = get_env(name, 0, nullptr);
  int n = value != nullptr ? atoi(value) : fallback;
  MEM_FREE(value);
  return n;
}

int month_length(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 1 && is_leap_year(year) ? 29 : kDays[month];
}

struct tm local(time_t t) {
  struct tm tm {};
  // The host's own clock: the worker's hours are this host's times of day.
  localtime_r(&t, &tm);
  return tm;
}

// hour:minute:00 on the tm's date.
time_t at_time(struct tm tm, int hour, int minute) {
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return mktime(&tm);  // the host's own clock, as local() above
}

std::string long_text(time_t t) {
  struct tm tm = local(t);
  char text[128];
  strftime(text, sizeof text, "%A, %B %d, %Y %H : %M", &tm);
  return text;
}

// Seconds from now to the target, logged in the routine's own words; every format takes the
// two times and the seconds.
long reported(const char* format, time_t target, time_t now) {
  long diff = static_cast<long>(difftime(target, now));
  write_log_at(nullptr, __FILE__, __LINE__, "wl", "jsvtbld0007", format, long_text(target).c_str(),
               long_text(now).c_str(), static_cast<int>(diff));
  return diff;
}

// The monthly routine's day in a month: N, or the month's last day when N passes it.
int monthly_day(int n, int month, int year) {
  if (month == 1 && n > 28) return is_leap_year(year + 1900) ? 29 : 28;
  if (n == 31 && (month == 3 || month == 5 || month == 8 || month == 10)) return 30;
  return n;
}

}  // namespace

namespace detail {
void set_tbld_clock(time_t (*clock)()) { g_clock = clock; }
void set_tbld_sleep(void (*sleep_step)()) { g_sleep_step = sleep_step; }
time_t tbld_now() { return g_clock != nullptr ? g_clock() : time(nullptr); }
}  // namespace detail

void tbld_sleep_step() {
  if (g_sleep_step != nullptr) {
    g_sleep_step();
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(60));
  }
}

ScheduleSettings read_schedule_settings() {
  ScheduleSettings s;
  s.daily = setting("COLL_TBLD_DAILY_FREQUENCY", 0);
  s.weekly = setting("COLL_TBLD_WEEKLY_FREQUENCY", 0);
  s.monthly = setting("COLL_TBLD_MONTHLY_FREQUENCY", 0);
  s.hour = setting("COLL_TBLD_CTIME_HRS", 0);
  s.minute = setting("COLL_TBLD_CTIME_MINS", 0);
  return s;
}

Schedule choose_schedule(const ScheduleSettings& settings) {
  auto limited = [](int value, unsigned limit) {
    return static_cast<unsigned>(value) > limit ? static_cast<int>(limit) : value;
  };
  int daily = limited(settings.daily, 31);
  int weekly = limited(settings.weekly, 7);
  int monthly = limited(settings.monthly, 31);
  Schedule s;
  s.hour = settings.hour;
  s.minute = settings.minute;
  if (daily != 0 && weekly != 0) {
    s.kind = daily <= 7 ? ScheduleKind::daily : ScheduleKind::weekly;
    s.value = daily <= 7 ? daily : weekly;
  } else if (daily != 0) {
    s.kind = ScheduleKind::daily;
    s.value = daily;
  } else if (weekly != 0) {
    s.kind = ScheduleKind::weekly;
    s.value = weekly;
  } else if (monthly != 0) {
    s.kind = ScheduleKind::monthly;
    s.value = monthly;
  }
  return s;
}

long next_run(const Schedule& s) {
  switch (s.kind) {
    case ScheduleKind::daily:
      return next_daily_run(s.value, s.hour, s.minute);
    case ScheduleKind::weekly:
      return next_weekly_run(s.value, s.hour, s.minute);
    case ScheduleKind::monthly:
      return next_monthly_run(s.value, s.hour, s.minute);
    case ScheduleKind::none:
      break;
  }
  return 0;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

long add_days(int days, time_t now, int hour, int minute) {
  struct tm tm = local(now);
  tm.tm_mday += days;
  while (tm.tm_mday > month_length(tm.tm_mon, tm.tm_year + 1900)) {
    tm.tm_mday -= month_length(tm.tm_mon, tm.tm_year + 1900);
    if (++tm.tm_mon > 11) {
      tm.tm_mon = 0;
      ++tm.tm_year;
    }
  }
  return reported(
      "Next daily/weekly shedule will execute approximately at [%s] Currrent time is [%s] "
      "diff_in_seconds[%d]",
      at_time(tm, hour, minute), now);
}

long next_daily_run(int n, int hour, int minute) {
  time_t now = detail::tbld_now();
  time_t today = at_time(local(now), hour, minute);
  if (n == 1 && today > now) {
    return reported(
        "Next daily shedule will execute approximately at [%s] Currrent time is [%s] "
        "diff_in_seconds[%u]",
        today, now);
  }
  return add_days(n, now, hour, minute);
}

long next_weekly_run(int n, int hour, int minute) {
  time_t now = detail::tbld_now();
  struct tm tm = local(now);
  int weekday = tm.tm_wday + 1;
  time_t today = at_time(tm, hour, minute);
  if (weekday == n && today > now) {
    return reported(
        "Next Weekly shedule will execute approximately at [%s] Currrent time is [%s] "
        "diff_in_seconds[%d]",
        today, now);
  }
  int days = n - weekday;
  if (days <= 0) days += 7;
  return add_days(days, now, hour, minute);
}

long next_monthly_run(int n, int hour, int minute) {
  time_t now = detail::tbld_now();
  struct tm tm = local(now);
  int day = monthly_day(n, tm.tm_mon, tm.tm_year);
  struct tm target = tm;
  target.tm_mday = day;
  time_t this_month = at_time(target, hour, minute);
  if (!(tm.tm_mday < day || (tm.tm_mday == day && this_month > now))) {
    target.tm_mday = 1;
    if (++target.tm_mon > 11) {
      target.tm_mon = 0;
      ++target.tm_year;
    }
    target.tm_mday = monthly_day(n, target.tm_mon, target.tm_year);
    this_month = at_time(target, hour, minute);
  }
  return reported(
      "Next Monthly shedule will execute approximately at [%s] Currrent time is [%s] "
      "diff_in_seconds[%d]",
      this_month, now);
}

int wait_steps(long w) {
  int steps = 0;
  for (long elapsed = 0; elapsed <= w; elapsed += 60) ++steps;
  return steps;
}

}  // namespace sqlreq
