// Time texts of the family: the current time in its several layouts and the wrapped C
// runtime time calls (64-bit time values, per-thread result records).
#include <cstdio>
#include <cstring>
#include <ctime>

#include "jmbstr.h"

namespace {

// A clock that answers 0 is asked once more: 0 would print as 1970.
time_t current_time() {
  time_t t = std::time(nullptr);
  if (t == 0) t = std::time(nullptr);
  return t;
}

char* format_time(char* buffer, std::size_t size, int form, const struct tm& tm) {
  const int year = tm.tm_year + 1900;
  switch (form) {
    case 1:
      std::snprintf(buffer, size, "%04d/%02d/%02d %02d:%02d:%02d", year, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      break;
    case 2: {
      char text[TIME_TEXT_SIZE];
      if (std::strftime(text, sizeof text, "%c", &tm) == 0) text[0] = '\0';
      std::snprintf(buffer, size, "%s", text);
      break;
    }
    case 3:
      std::snprintf(buffer, size, "%03d%02d%02d%02d%02d%02d", year - 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      break;
    case 4:
      std::snprintf(buffer, size, "%03d%02d%02d%02d%02d%02d%03d", year - 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
      break;
    default:
      std::snprintf(buffer, size, "%04d%02d%02d%02d%02d%02d", year, tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_hour, tm.tm_min, tm.tm_sec);
      break;
  }
  return buffer;
}

}  // namespace

int time_text_size(int form) {
  switch (form) {
    case 1: return 20;
    case 2: return TIME_TEXT_SIZE;
    case 3: return 14;
    case 4: return AGENT_TIME_LEN + 1;
    default: return 15;
  }
}

char* time_text(char* buffer, std::size_t size, int form) {
  thread_local char own[TIME_TEXT_SIZE];
  if (!buffer) {
    buffer = own;
    size = sizeof own;
  }
  if (size == 0) return buffer;
  time_t now = current_time();
  struct tm tm {};
  localtime_r(&now, &tm);
  return format_time(buffer, size, form, tm);
}

char* time_text(char* buffer, int form) {
  return time_text(buffer, buffer ? static_cast<std::size_t>(time_text_size(form)) : 0, form);
}

struct tm* local_time(time_t* place) {
  thread_local struct tm record;
  time_t t = place && *place != 0 ? *place : current_time();
  if (place && *place == 0) *place = t;
  localtime_r(&t, &record);
  return &record;
}

const char* time_stamp_text(time_t t) {
  thread_local char text[20];
  if (t == 0) t = current_time();
  struct tm tm {};
  localtime_r(&t, &tm);
  if (std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm) == 0) text[0] = '\0';
  return text;
}

const char* now_ctime() {
  time_t now = current_time();
  return jmb_ctime(&now);
}

time_t jmb_time(time_t* place) { return std::time(place); }

struct tm* jmb_localtime(const time_t* t) {
  thread_local struct tm record;
  if (!t || !localtime_r(t, &record)) return nullptr;
  return &record;
}

char* jmb_ctime(const time_t* t) {
  thread_local char text[64];
  if (!t || !ctime_r(t, text)) return nullptr;
  return text;
}

time_t jmb_mktime(struct tm* tm) { return tm ? std::mktime(tm) : static_cast<time_t>(-1); }

namespace jmb_detail {

char* time_text_at(time_t t, char* buffer, std::size_t size, int form) {
  struct tm tm {};
  localtime_r(&t, &tm);
  return format_time(buffer, size, form, tm);
}

}  // namespace jmb_detail
