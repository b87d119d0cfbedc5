// The clock of a server's times: the header's "UTC adjustment" in its forms, digits read in a
// zone that falls back and springs forward (compiled at test time), and the clock an error log
// is read on.
#include "server_clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <string>

#include "scratch.h"
#include "server_zones.h"

namespace {

TEST(ServerClock, TheHeadersUtcAdjustment) {
  const struct {
    const char* line;
    std::optional<long> seconds;
  } cases[] = {
      {"2021-09-15 11:50:32.69 Server      UTC adjustment: -5:00", -5 * 3600},
      {"2022-11-18 13:43:05.97 Server      UTC adjustment: 5:30", 5 * 3600 + 1800},
      {"Server      UTC adjustment: +5:45", 5 * 3600 + 2700},
      {"Server      UTC adjustment: 0:00", 0},
      {"Server      UTC adjustment: -12:00", -12 * 3600},
      {"Server      UTC adjustment: 14:00", 14 * 3600},
      {"a whole hour without minutes: UTC adjustment: 5", std::nullopt},
      {"one digit of minutes: UTC adjustment: 5:3", std::nullopt},
      {"past every zone: UTC adjustment: 15:00", std::nullopt},
      {"minutes past the hour: UTC adjustment: 5:60", std::nullopt},
      {"Server      (c) Microsoft Corporation.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(win::utc_adjustment_of(c.line), c.seconds) << c.line;
}

struct tm digits_of(const std::string& text) {
  struct tm d {};
  EXPECT_TRUE(win::stamp_digits(text, &d)) << text;
  return d;
}

// In a zone that fell back 30 minutes ago, digits of the repeated hour name two instants: the
// later one not after the bound, the earlier when both are after it. Digits of the hour its
// spring-forward skipped are read in the offset before it. A fixed offset ignores the zone.
TEST(ServerClock, DigitsOfTheHoursAZoneRepeatsAndSkips) {
  const time_t now = time(nullptr);
  const time_t change = now - 30 * 60;
  zone_test::ZoneGuard zone(zone_test::fall_back_zone(-4 * 3600, change));
  const win::ServerClock host = win::ServerClock::Host();
  const time_t first = change - 10 * 60;  // the repeated hour's first pass
  const struct tm repeated = digits_of(zone_test::local_digits(first, "%Y-%m-%d %H:%M:%S"));
  EXPECT_EQ(host.Instant(repeated, now + 3600), first + 3600) << "its second pass, before now";
  EXPECT_EQ(host.Instant(repeated, first + 3599), first) << "its second pass still to come";
  EXPECT_EQ(host.Instant(repeated, first - 60), first) << "both after the bound: the earlier";
  EXPECT_EQ(win::ServerClock::Fixed(-4 * 3600).Instant(repeated, 0), first);
  EXPECT_EQ(win::ServerClock::Fixed(-5 * 3600).Instant(repeated, now + 7200), first + 3600);
  // Ten days before, the zone sprang forward: 30 minutes into the hour it skipped.
  const time_t spring = change - 10 * 86400;
  const struct tm skipped =
      digits_of(zone_test::digits_in(spring + 1800, -5 * 3600, "%Y-%m-%d %H:%M:%S"));
  EXPECT_EQ(host.Instant(skipped, now), spring + 1800);
  // Digits of an instant on each clock, and the day's start.
  const struct tm shown = host.Digits(first + 3600);
  EXPECT_EQ(shown.tm_hour, repeated.tm_hour);
  EXPECT_EQ(shown.tm_min, repeated.tm_min);
  EXPECT_EQ(win::ServerClock::Fixed(19800).Midnight(86400 * 3 + 3600), 86400 * 3 - 19800);
}

// Which clock a log's stamps are read on, the host's zone falling back 30 minutes ago: the
// zone its header names where the host's zone had another offset when the log began; the
// host's rules where it had that offset, unless the newest stamp reads right only in the
// header's offset (a server that kept that offset across the host's change).
TEST(ServerClock, TheClockOfAnErrorLog) {
  const time_t now = time(nullptr);
  const time_t change = now - 30 * 60;
  zone_test::ZoneGuard zone(zone_test::fall_back_zone(-4 * 3600, change));
  auto stamp = [](time_t t, long offset) {
    return zone_test::digits_in(t, offset, "%Y-%m-%d %H:%M:%S.00 ");
  };
  const struct {
    const char* what;
    const char* adjustment;  // null: a log without a header
    long header_offset;      // of the header's stamp
    long newest_offset;      // of the newest stamp; 1: the host's local time
    bool host_rules;
    long offset;
  } cases[] = {
      {"a log without a header", nullptr, 0, 1, true, 0},
      {"a log of another offset", "5:30", 19800, 19800, false, 19800},
      {"a server beside its host", "-4:00", -4 * 3600, 1, true, 0},
      {"a server that keeps the offset its log began with", "-4:00", -4 * 3600, -4 * 3600, false,
       -4 * 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const time_t opened = change - 90 * 60;
    std::string text;
    if (c.adjustment != nullptr) {
      text = stamp(opened, c.header_offset) +
             "Server      Microsoft SQL Server 2019 (RTM) (X64)\r\n" +
             "\tCopyright (C) 2019 Microsoft Corporation\r\n" + stamp(opened, c.header_offset) +
             "Server      UTC adjustment: " + c.adjustment + "\r\n";
    }
    const std::string newest = c.newest_offset == 1
                                   ? zone_test::local_digits(now - 60, "%Y-%m-%d %H:%M:%S.00 ")
                                   : stamp(now - 60, c.newest_offset);
    text += newest + "spid51      Error: 50000, Severity: 20, State: 1.\r\n";
    std::string bytes = "\xFF\xFE";
    for (char ch : text) bytes += std::string(1, ch) + '\0';
    const std::string path = jmb_test::scratch_dir() + "/ERRORLOG.clock";
    jmb_test::write_file(path, bytes);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const win::LogClock clock = win::error_log_clock(fd);
    close(fd);
    EXPECT_EQ(clock.clock.HostRules(), c.host_rules);
    if (!c.host_rules) {
      EXPECT_EQ(clock.clock.Offset(), c.offset);
    }
    EXPECT_NEAR(static_cast<double>(clock.last_change), static_cast<double>(time(nullptr)), 60);
  }
}

}  // namespace
