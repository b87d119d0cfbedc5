// The clock of SQL Server's times: date-and-time digits as the server's clock shows them, read
// as instants, and instants shown as its digits. An error log names the zone of its stamps in
// its header ("UTC adjustment: -5:00"), written when the log begins; a server answers its
// offset from UTC with its time. The one place where a server's digits meet a zone: the event
// log, the agent's error-log table, jsverr and the job request read their times through it.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

namespace win {

// The zone of a header line "UTC adjustment: H:MM" (or "-H:MM", "+H:MM") in seconds east of
// UTC; none for any other line.
std::optional<long> utc_adjustment_of(std::string_view line);

// The digits of a stamp "YYYY-MM-DD HH:MM:SS" at the start of the text (hundredths and what
// follows are not read): tm_year from 1900, tm_mon from 0, nothing normalized. False when the
// text does not open with such a stamp of possible values.
bool stamp_digits(std::string_view text, struct tm* digits);

class ServerClock {
 public:
  // The host's zone rules: a server that shares the host's zone.
  static ServerClock Host();
  // A fixed offset, seconds east of UTC: a server whose zone is known by one offset only.
  static ServerClock Fixed(long offset);
  // The clock of a server whose offset is `offset` at the instant `at`: the host's zone rules
  // when the host's zone has that offset then (the two share a zone, as far as can be told), so
  // that a daylight-saving change of that zone is followed; else the fixed offset.
  static ServerClock OfServerAt(long offset, time_t at);

  bool HostRules() const { return host_; }
  long Offset() const { return offset_; }

  // The instant of the digits on this clock. Digits the clock shows twice (the hour repeated
  // when the host's zone falls back) are the later instant not after `not_after`, or the
  // earlier when both are after it: a time read from a server lies in its past. Digits the
  // clock skips (the hour lost when it springs forward) are read in the offset before the
  // change.
  time_t Instant(const struct tm& digits, time_t not_after) const;
  // The digits of an instant on this clock.
  struct tm Digits(time_t instant) const;
  // The instant of the start of the day of an instant, on this clock.
  time_t Midnight(time_t instant) const;

 private:
  ServerClock(bool host, long offset) : host_(host), offset_(offset) {}
  bool host_;
  long offset_;
};

// Seconds a server's stamp may lie after its log file's last change and still be taken as
// written by then: a log on a volume that the server's host shares has the file server's
// times, and the two clocks may differ a little; far less than the hour a zone repeats.
constexpr time_t kClockSkew = 5 * 60;

// The clock of the error log open at fd (read from its first and last bytes; the position is
// not moved) and the time of its last change. Its stamps are of the zone its header names, and
// of the host's zone where it names none. Where the host's zone has the header's offset at the
// log's start, the host's rules are taken (a server beside its host, or in its zone, follows the
// same daylight-saving changes after its log began), unless the log's newest stamp, written at
// its last change, reads right only in the header's offset (a server that keeps its offset,
// UTC in a container, on a host whose zone changed since).
struct LogClock {
  ServerClock clock = ServerClock::Host();
  time_t last_change = 0;
};
LogClock error_log_clock(int fd);

}  // namespace win
