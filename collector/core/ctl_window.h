// Daily time windows of processes and cursors: the window lists per day type, the shared
// all-day window, and the search for the next window from a moment in day-number seconds.
#pragma once

#include <cstdint>
#include <string>

// One daily window, in seconds after midnight; an end below its start has been raised by
// 86400, so the window runs past midnight.
struct time_window {
  time_window* next;
  int32_t start;
  int32_t end;
};

// Appends a window (end raised by 86400 when it is below start) at the end of the list; 0.
// Without memory the collector ends (no_memory).
int add_window(time_window** list, int32_t start, int32_t end);
// The all-day window (0 to 86400) that every day type without windows of its own shares; it
// is never freed.
time_window* all_day_window();
// Frees the list's windows (the all-day window excepted); the list becomes empty.
void free_window_list(time_window** list);

// Seconds after midnight of an HHMM text: hours from its first two characters, minutes from
// the next two, each read as a decimal number.
int32_t hhmm_seconds(const char* text);
// Whether the text is a time HHMM: four digits, minutes up to 59, and no later than 2400.
bool valid_hhmm(const std::string& text);

// Day types by the day number modulo 7: 0 Saturday, 1 Sunday, 2 to 6 Monday to Friday.
enum day_type { SATURDAY_DAYS, SUNDAY_DAYS, MON_FRI_DAYS, DAY_TYPE_COUNT };
day_type day_type_of(int64_t day_number);

// The window lists of one schedule (a process or a cursor), by day type.
struct day_windows {
  const time_window* lists[DAY_TYPE_COUNT];
};

// The days before the moment's own that the window search looks at: a window ends less than
// three days after the start of its day, since its end may run past midnight (up to 48:00)
// and a negative time offset of up to 24 hours moves it later still.
constexpr int kWindowLookBackDays = 2;

// A window in day-number seconds.
struct window_span {
  int64_t start;
  int64_t end;
};

// The current or next window after the moment `at` (day-number seconds): of the windows from
// two days before the day of `at` on whose end lies after `at`, one that holds `at`, else the
// one that begins first, so that a window of an earlier day that runs past midnight, or that a
// negative time offset put there, is found whether it has begun or not. Days that are holidays (day numbers; the list
// ends at its first 0) have no windows, nor do Saturdays and Sundays whose first window has
// equal start and end. Without any such window within a year, the answer is the empty window
// at the start of the day a year on.
window_span next_window(const day_windows& windows, const int32_t* holidays, int holiday_count,
                        int64_t at);
