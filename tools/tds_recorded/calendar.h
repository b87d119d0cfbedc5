// Dates and times as the server's types count them: the answer files' 'YYYY-MM-DD hh:mm:ss.f'
// texts taken apart and put together again, and days counted from a type's first day.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tds_recorded {

struct DateTime {
  int year = 1, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  std::string fraction;  // the digits after the seconds' point, as written
  bool has_time = false;
};

// 'YYYY-MM-DD' or 'YYYY-MM-DD hh:mm:ss[.digits]'; false when it is not a real date and time.
bool parse_date_time(std::string_view text, DateTime* out);

// Days from 0001-01-01 (proleptic Gregorian calendar) to the date, and back.
int64_t days_from_year_one(int year, int month, int day);
void date_from_days(int64_t days, int* year, int* month, int* day);

// "YYYY-MM-DD" and "hh:mm:ss".
std::string date_text(int year, int month, int day);
std::string time_text(int64_t seconds_of_day);

}  // namespace tds_recorded
