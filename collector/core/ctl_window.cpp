// Daily time windows.
#include "ctl_window.h"

#include "jmbcoll.h"
#include "jmbutil.h"

namespace {

constexpr int32_t kDaySeconds = 86400;
// Every schedule with a window at all has one within a week and its holidays; a year bounds
// the search for one that has none.
constexpr int kSearchDays = 366;

int two_digits(const char* text) {
  int value = 0;
  bool negative = false;
  int i = 0;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    ++i;
  }
  for (; i < 2 && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

bool is_holiday(int64_t day, const int32_t* holidays, int count) {
  for (int i = 0; i < count && holidays[i] != 0; ++i)
    if (holidays[i] == day) return true;
  return false;
}

// The day's windows, or null when the day has none: a holiday, or a Saturday or Sunday whose
// first window has equal start and end.
const time_window* windows_of_day(const day_windows& windows, const int32_t* holidays,
                                  int holiday_count, int64_t day) {
  if (is_holiday(day, holidays, holiday_count)) return nullptr;
  day_type type = day_type_of(day);
  const time_window* window = windows.lists[type];
  if (type != MON_FRI_DAYS && window != nullptr && window->start == window->end) return nullptr;
  return window;
}

}  // namespace

int add_window(time_window** list, int32_t start, int32_t end) {
  auto* window = static_cast<time_window*>(MEM_ALLOC(sizeof(time_window)));
  if (window == nullptr) no_memory();
  *window = time_window{nullptr, start, end < start ? end + kDaySeconds : end};
  time_window** tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = window;
  return 0;
}

time_window* all_day_window() {
  static time_window shared{nullptr, 0, kDaySeconds};
  return &shared;
}

void free_window_list(time_window** list) {
  time_window* window = *list;
  while (window != nullptr && window != all_day_window()) {
    time_window* next = window->next;
    MEM_FREE(window);
    window = next;
  }
  *list = nullptr;
}

int32_t hhmm_seconds(const char* text) {
  // Each pair is read as the run-time library reads a number: leading digits, else 0.
  return two_digits(text) * 3600 + two_digits(text + 2) * 60;
}

bool valid_hhmm(const std::string& text) {
  if (text.size() != 4) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  int hours = two_digits(text.c_str());
  int minutes = two_digits(text.c_str() + 2);
  return minutes <= 59 && hours * 100 + minutes <= 2400;
}

day_type day_type_of(int64_t day_number) {
  int64_t weekday = (day_number % 7 + 7) % 7;
  return weekday == 0 ? SATURDAY_DAYS : weekday == 1 ? SUNDAY_DAYS : MON_FRI_DAYS;
}

window_span next_window(const day_windows& windows, const int32_t* holidays, int holiday_count,
                        int64_t at) {
  // From the days before on, every window whose end lies after the moment is a candidate,
  // begun or not: one that holds the moment comes first, else the one that begins first. A
  // time offset moves a window by a day at most, so a day that begins more than a day after
  // the best start has none that begins before it.
  int64_t day = at / kDaySeconds - kWindowLookBackDays;
  bool found = false;
  window_span best{};
  for (int tried = 0; tried < kWindowLookBackDays + kSearchDays; ++tried, ++day) {
    int64_t begin = day * kDaySeconds;
    if (found && begin - kDaySeconds > best.start) return best;
    for (const time_window* window = windows_of_day(windows, holidays, holiday_count, day);
         window != nullptr; window = window->next) {
      if (begin + window->end <= at) continue;
      window_span span{begin + window->start, begin + window->end};
      if (span.start <= at) return span;
      if (!found || span.start < best.start) best = span;
      found = true;
    }
  }
  if (found) return best;
  return {day * kDaySeconds, day * kDaySeconds};
}
