// Calendar arithmetic of the date and time types.
#include "calendar.h"

#include <cctype>
#include <cstdio>

namespace tds_recorded {

namespace {

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int month_days(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so it must lie in 1 to 12 before the call.
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// Reads exactly n digits at text[*at].
bool digits(std::string_view text, size_t* at, size_t n, int* value) {
  // On failure neither *at nor *value changes.
  if (*at + n > text.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[*at + i];
    if (!isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  *at += n;
  *value = v;
  return true;
}

bool expect(std::string_view text, size_t* at, char c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

}  // namespace

// Takes a date alone or a date with a time to the second, optionally with a fraction. The result
// is built in t, so *out stays untouched when the text is refused.
bool parse_date_time(std::string_view text, DateTime* out) {
  DateTime t;
  size_t at = 0;
  if (!digits(text, &at, 4, &t.year) || !expect(text, &at, '-') ||
      !digits(text, &at, 2, &t.month) || !expect(text, &at, '-') ||
      !digits(text, &at, 2, &t.day)) {
    return false;
  }
  // The month's range is tested before month_days uses it; the short-circuit keeps that order
  // needed.
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > month_days(t.year, t.month)) {
    return false;
  }
  if (at < text.size()) {
    if (!expect(text, &at, ' ') || !digits(text, &at, 2, &t.hour) || !expect(text, &at, ':') ||
        !digits(text, &at, 2, &t.minute) || !expect(text, &at, ':') ||
        !digits(text, &at, 2, &t.second)) {
      return false;
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return false;
    t.has_time = true;
    if (at < text.size()) {
      if (!expect(text, &at, '.')) return false;
      // The fraction stays text of any length, so its leading zeros survive: ".007" is kept as
      // "007".
      while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) {
        t.fraction += text[at++];
      }
      // A point without digits, or anything left behind them, refuses the whole text.
      if (t.fraction.empty() || at != text.size()) return false;
    }
  }
  *out = t;
  return true;
}

// Gives 0 for 0001-01-01: January counts as month 10 of year 0, so y is 0, m is 10 and days
// reaches 306 before the subtraction.
int64_t days_from_year_one(int year, int month, int day) {
  // Counting years from March moves the leap day to the end of the year.
  int64_t y = month <= 2 ? year - 1 : year;
  int64_t m = month <= 2 ? month + 9 : month - 3;
  int64_t era_days = 365 * y + y / 4 - y / 100 + y / 400;
  // The term (153 * m + 2) / 5 is the number of days before month m, counted from March: 0, 31,
  // 61, 92 and so on.
  int64_t days = era_days + (153 * m + 2) / 5 + day - 1;
  // 0001-01-01 falls on day 306 of this count.
  return days - 306;
}

// The inverse of days_from_year_one, using the same March-based years. Division truncates toward
// zero, so days must not be below -306.
void date_from_days(int64_t days, int* year, int* month, int* day) {
  int64_t z = days + 306;
  // The calendar repeats every 400 years, which are 146097 days; doe is the day within such a
  // span.
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365. The last term holds the final day of the span
  // in year 399: for doe 146096 it makes 145999 instead of 146000, which would give 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from 0 for March, so 10 and 11 are January and February and belong to the next
  // calendar year.
  int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(era * 400 + yoe + (*month <= 2 ? 1 : 0));
}

std::string date_text(int year, int month, int day) {
  char buf[32];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

// Hours do not wrap: 86399 gives 23:59:59, but 86400 gives 24:00:00.
std::string time_text(int64_t seconds_of_day) {
  char buf[32];
  snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(seconds_of_day / 3600),
           static_cast<int>(seconds_of_day / 60 % 60), static_cast<int>(seconds_of_day % 60));
  return buf;
}

}  // namespace tds_recorded
