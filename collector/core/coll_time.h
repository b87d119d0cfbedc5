// The collector's calendar and time texts. Schedule times are day-number seconds: the day
// number of the date (1992-03-01 is day 1, a Sunday) times 86400 plus the seconds of the day;
// time stamps are 14-character texts YYYYMMDDHHMMSS.
#pragma once

#include <cstdint>
#include <ctime>

// errno of a base-10 conversion (0 on success); -1 for a null text (result 0).
int str_to_int64(const char* text, int64_t* result);
// -1, 0 or 1.
int int64_sign(int64_t value);

// Day number of the date in the stamp's first 8 characters (year of 4, month, day). A year
// below 1900 is 2000 + year up to 80, else 1900 + year. The day number modulo 7 gives the
// weekday: 0 Saturday, 1 Sunday, 2 to 6 Monday to Friday.
int64_t date_to_days(const char* stamp);
// YYYYMMDD of a day number into the buffer (at least 9 bytes); returns it.
char* days_to_date(int64_t days, char* buffer);
// Day-number seconds of a 14-character stamp.
int64_t timestamp_to_seconds(const char* stamp);
// The 14-character stamp of day-number seconds into the buffer (at least 15 bytes).
char* seconds_to_timestamp(char* buffer, int64_t seconds);
// The current local time as a stamp (buffer of 15 bytes) / as "YYYY/MM/DD HH:MM:SS" (20).
int current_timestamp(char* buffer);
int current_time_text(char* buffer);
// The current time's seconds on the day-number calendar of UTC: the clock that a run's start,
// end and distances are counted in, which a daylight-saving change of the local clock does not
// move (local time is for the stamps that are shown and for the schedule's times of the day).
int64_t current_utc_seconds();
// Milliseconds on a steady clock, which no step of the system clock moves: the time that truly
// passes between two runs, finer than a second. Its zero is no particular moment.
int64_t current_steady_millis();
// The current local time's day-number seconds, with its stamp (a buffer of 15) and its offset
// from UTC in seconds, which a daylight-saving change of the clock moves.
int64_t current_local_seconds(char* stamp, long* utc_offset);

// The stamp of the current run of the interval cursors, set by the schedule loop as each cycle
// begins; empty before the first. Bindings made for a cursor's version hold while its version
// stamp is older.
extern char collection_time[15];

namespace coll_detail {
// Seam for tests: the clock (seconds since 1970) that the current local time is read from;
// null puts the system's back.
using WallClock = time_t (*)();
void set_wall_clock(WallClock clock);
// Seam for tests: the steady clock (milliseconds); null puts the system's back. While none is
// set and a wall clock is, the steady clock is that wall clock's seconds in milliseconds.
using SteadyClock = int64_t (*)();
void set_steady_clock(SteadyClock clock);
}  // namespace coll_detail
