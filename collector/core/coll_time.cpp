// The day-number calendar of the schedule times and the current-time texts.
#include "coll_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The number in n characters of the text (fewer when it ends first).
int field(const char* text, int n) {
  char part[8] = {};
  int i = 0;
  for (; i < n && text[i] != '\0'; ++i) part[i] = text[i];
  return std::atoi(part);
}

coll_detail::WallClock g_wall_clock = nullptr;

time_t wall_now() { return g_wall_clock != nullptr ? g_wall_clock() : std::time(nullptr); }

coll_detail::SteadyClock g_steady_clock = nullptr;

struct tm local_now() {
  time_t now = wall_now();
  struct tm tm {};
  localtime_r(&now, &tm);
  return tm;
}

// Writes the value as `width` decimal digits (its last ones; a negative value as its size).
void put_digits(char* at, int64_t value, int width) {
  uint64_t v = value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

int full_year(int runtime_year) {
  if (runtime_year >= 1900) return runtime_year;
  return runtime_year < 81 ? 2000 + runtime_year : 1900 + runtime_year;
}

}  // namespace

int str_to_int64(const char* text, int64_t* result) {
  if (text == nullptr) {
    if (result != nullptr) *result = 0;
    return -1;
  }
  errno = 0;
  long long value = std::strtoll(text, nullptr, 10);
  if (result != nullptr) *result = value;
  return errno;
}

int int64_sign(int64_t value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

int64_t date_to_days(const char* stamp) {
  if (stamp == nullptr) return 0;
  int64_t year = field(stamp, 4);
  int64_t month = std::strlen(stamp) > 4 ? field(stamp + 4, 2) : 0;
  int64_t day = std::strlen(stamp) > 6 ? field(stamp + 6, 2) : 0;
  if (year < 1900) year = year <= 80 ? 2000 + year : 1900 + year;
  // Months count from March, so that the leap day ends a year.
  int64_t m = month <= 2 ? month + 9 : month - 3;
  int64_t y = month <= 2 ? year - 1 : year;
  return day + (y - 1992) * 36525 / 100 + (306 * m + 5) / 10;
}

char* days_to_date(int64_t days, char* buffer) {
  int64_t b = days * 100 / 36525;
  int64_t year = 1992 + b;
  int64_t r = days - b * 36525 / 100;
  int64_t m = (10 * r - 5) / 306;
  int64_t month = m + 3;
  if (month > 12) {
    month -= 12;
    ++year;
  }
  int64_t day = r - (306 * m + 5) / 10;
  if (day == 0 && month == 3) {
    month = 2;
    day = 29;
  }
  put_digits(buffer, year, 4);
  put_digits(buffer + 4, month, 2);
  put_digits(buffer + 6, day, 2);
  buffer[8] = '\0';
  return buffer;
}

int64_t timestamp_to_seconds(const char* stamp) {
  if (stamp == nullptr) return 0;
  size_t length = std::strlen(stamp);
  auto part = [&](size_t at) { return length > at ? field(stamp + at, 2) : 0; };
  return date_to_days(stamp) * 86400 + part(8) * 3600 + part(10) * 60 + part(12);
}

char* seconds_to_timestamp(char* buffer, int64_t seconds) {
  days_to_date(seconds / 86400, buffer);
  int64_t rest = seconds % 86400;
  put_digits(buffer + 8, rest / 3600, 2);
  put_digits(buffer + 10, rest % 3600 / 60, 2);
  put_digits(buffer + 12, rest % 60, 2);
  buffer[14] = '\0';
  return buffer;
}

namespace {

void put_stamp(char* buffer, const struct tm& tm) {
  put_digits(buffer, full_year(tm.tm_year), 4);
  put_digits(buffer + 4, tm.tm_mon + 1, 2);
  put_digits(buffer + 6, tm.tm_mday, 2);
  put_digits(buffer + 8, tm.tm_hour, 2);
  put_digits(buffer + 10, tm.tm_min, 2);
  put_digits(buffer + 12, tm.tm_sec, 2);
  buffer[14] = '\0';
}

}  // namespace

int current_timestamp(char* buffer) {
  put_stamp(buffer, local_now());
  return 0;
}

int64_t current_utc_seconds() {
  time_t now = wall_now();
  struct tm tm {};
  gmtime_r(&now, &tm);
  char stamp[15];
  put_stamp(stamp, tm);
  return timestamp_to_seconds(stamp);
}

int64_t current_steady_millis() {
  if (g_steady_clock != nullptr) return g_steady_clock();
  // A clock set for a test is the time that passes as well.
  if (g_wall_clock != nullptr) return static_cast<int64_t>(g_wall_clock()) * 1000;
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t current_local_seconds(char* stamp, long* utc_offset) {
  struct tm tm = local_now();
  put_stamp(stamp, tm);
  if (utc_offset != nullptr) *utc_offset = tm.tm_gmtoff;
  return timestamp_to_seconds(stamp);
}

int current_time_text(char* buffer) {
  char stamp[15];
  current_timestamp(stamp);
  std::snprintf(buffer, 20, "%.4s/%.2s/%.2s %.2s:%.2s:%.2s", stamp, stamp + 4, stamp + 6, stamp + 8,
                stamp + 10, stamp + 12);
  return 0;
}

char collection_time[15] = "";

void coll_detail::set_wall_clock(WallClock clock) { g_wall_clock = clock; }
void coll_detail::set_steady_clock(SteadyClock clock) { g_steady_clock = clock; }
