// The day-number calendar of the schedule times and the time texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "coll_time.h"

namespace {

namespace chr = std::chrono;

std::string date_of(int64_t days) {
  char buffer[9];
  return days_to_date(days, buffer);
}

TEST(CollCalendar, KnownDaysAndTheirWeekdays) {
  // Weekday numbers: 0 Saturday, 1 Sunday, 2 to 6 Monday to Friday.
  const struct {
    const char* stamp;
    int64_t day;
    int weekday;
  } cases[] = {
      {"19920301", 1, 1},    {"19920302", 2, 2},     {"19930228", 365, 1},   {"19930301", 366, 2},
      {"20000229", 2922, 3}, {"20231230", 11627, 0}, {"20240101", 11629, 2}, {"20991231", 39387, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_to_days(c.stamp), c.day) << c.stamp;
    EXPECT_EQ(date_to_days(c.stamp) % 7, c.weekday) << c.stamp;
    EXPECT_EQ(date_of(c.day), c.stamp);
  }
}

TEST(CollCalendar, LeapDayAndTwoDigitYears) {
  EXPECT_EQ(date_to_days("20120301") - date_to_days("20120229"), 1);
  EXPECT_EQ(date_of(date_to_days("20120229")), "20120229");
  EXPECT_EQ(date_to_days("00990101"), date_to_days("19990101"));
  EXPECT_EQ(date_to_days("00050101"), date_to_days("20050101"));
  EXPECT_EQ(date_to_days("00800101"), date_to_days("20800101"));
  EXPECT_EQ(date_to_days("00810101"), date_to_days("19810101"));
}

// Every day from the calendar's first to the end of 2099 against the civil calendar: one
// day apart, the weekday right, and back to the same date.
TEST(CollCalendar, AgreesWithTheCivilCalendarDayByDay) {
  chr::sys_days first = chr::year{1992} / chr::March / 1;
  chr::sys_days last = chr::year{2099} / chr::December / 31;
  for (chr::sys_days d = first; d <= last; d += chr::days{1}) {
    chr::year_month_day ymd{d};
    char stamp[16];  // room for any int the compiler cannot rule out
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    int64_t day = date_to_days(stamp);
    ASSERT_EQ(day, (d - first).count() + 1) << stamp;
    // The civil weekday counts from Sunday as 0; the calendar's from Saturday.
    ASSERT_EQ(day % 7, (chr::weekday{d}.c_encoding() + 1) % 7) << stamp;
    ASSERT_EQ(date_of(day), stamp);
  }
}

TEST(CollCalendar, TimeStampsAndDayNumberSeconds) {
  EXPECT_EQ(timestamp_to_seconds("19920301000000"), 86400);
  EXPECT_EQ(timestamp_to_seconds("20240101235959"), 11629LL * 86400 + 86399);
  char buffer[15];
  EXPECT_STREQ(seconds_to_timestamp(buffer, 11629LL * 86400 + 3723), "20240101010203");
  EXPECT_STREQ(seconds_to_timestamp(buffer, timestamp_to_seconds("20120229120000")),
               "20120229120000");
}

TEST(CollCalendar, CurrentTimeTexts) {
  char stamp[15];
  char text[20];
  time_t before = std::time(nullptr);
  current_timestamp(stamp);
  current_time_text(text);
  ASSERT_EQ(std::strlen(stamp), 14u);
  ASSERT_EQ(std::strlen(text), 19u);
  struct tm tm {};
  localtime_r(&before, &tm);
  EXPECT_EQ(std::atoi(std::string(stamp, 4).c_str()), tm.tm_year + 1900);
  EXPECT_EQ(text[4], '/');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(std::string(text, 4), std::string(stamp, 4));
}

TEST(CollCalendar, Int64Helpers) {
  int64_t value = 7;
  EXPECT_EQ(str_to_int64("-9223372036854775808", &value), 0);
  EXPECT_EQ(value, INT64_MIN);
  EXPECT_EQ(str_to_int64("99999999999999999999", &value), ERANGE);
  EXPECT_EQ(str_to_int64(nullptr, &value), -1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(int64_sign(-5), -1);
  EXPECT_EQ(int64_sign(0), 0);
  EXPECT_EQ(int64_sign(INT64_MAX), 1);
}

}  // namespace
