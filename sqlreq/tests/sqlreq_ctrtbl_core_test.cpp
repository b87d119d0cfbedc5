// The counter requests' reshaping and the table-detail schedule, files and database choice on
// the core library, with the worker's clock set by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "jut.h"
#include "qsql_counter_values.h"
#include "qsql_tbld.h"

namespace {

using sqlreq::Shape;

time_t g_now = 0;
time_t fixed_clock() { return g_now; }

// Local time of a date; the tests run in UTC so that no summer time shifts a day.
time_t at(int year, int month, int day, int hour, int minute) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

class TableDetailCore : public testing::Test {
 protected:
  void SetUp() override {
    jut::set_env("TZ", "UTC");
    tzset();
    sqlreq::detail::set_tbld_clock(fixed_clock);
  }
  void TearDown() override { sqlreq::detail::set_tbld_clock(nullptr); }
};

constexpr long kDay = 86400;
constexpr long kHour = 3600;

TEST_F(TableDetailCore, NextRunRoutines) {
  struct Case {
    const char* name;
    sqlreq::ScheduleKind kind;
    int n, hour, minute;
    time_t now;
    long expected;
  } cases[] = {
      {"daily 1 before the time runs today", sqlreq::ScheduleKind::daily, 1, 23, 30,
       at(2026, 12, 14, 22, 0), 5400},
      {"daily 1 after the time runs tomorrow", sqlreq::ScheduleKind::daily, 1, 23, 30,
       at(2026, 12, 14, 23, 45), kDay - 900},
      {"daily 2 lands two days ahead even before the time", sqlreq::ScheduleKind::daily, 2, 23, 0,
       at(2026, 12, 14, 10, 0), 2 * kDay + 13 * kHour},
      {"weekly Sunday asked on a Sunday after the time", sqlreq::ScheduleKind::weekly, 1, 10, 0,
       at(2026, 12, 13, 12, 0), 7 * kDay - 2 * kHour},
      {"weekly Sunday asked on a Wednesday", sqlreq::ScheduleKind::weekly, 1, 10, 0,
       at(2026, 12, 16, 12, 0), 4 * kDay - 2 * kHour},
      {"monthly 31 in April is April 30", sqlreq::ScheduleKind::monthly, 31, 10, 0,
       at(2026, 4, 10, 12, 0), 20 * kDay - 2 * kHour},
      {"monthly 31 on April 30 after the time is May 31", sqlreq::ScheduleKind::monthly, 31, 10, 0,
       at(2026, 4, 30, 12, 0), 31 * kDay - 2 * kHour},
      {"monthly 30 in a leap February is February 29", sqlreq::ScheduleKind::monthly, 30, 10, 0,
       at(2028, 2, 10, 12, 0), 19 * kDay - 2 * kHour},
      {"monthly 5 after the day in December goes to January", sqlreq::ScheduleKind::monthly, 5, 10,
       0, at(2026, 12, 20, 12, 0), 16 * kDay - 2 * kHour},
  };
  for (const Case& c : cases) {
    g_now = c.now;
    sqlreq::Schedule s{c.kind, c.n, c.hour, c.minute};
    EXPECT_EQ(sqlreq::next_run(s), c.expected) << c.name;
  }
}

TEST_F(TableDetailCore, AddDaysCarriesIntoTheNextMonthAndYear) {
  struct Case {
    time_t now;
    int days;
    int year, month, day;
  } cases[] = {
      {at(2026, 2, 27, 8, 0), 3, 2026, 3, 2},
      {at(2028, 2, 27, 8, 0), 3, 2028, 3, 1},
      {at(2026, 12, 30, 8, 0), 3, 2027, 1, 2},
  };
  for (const Case& c : cases) {
    time_t target = c.now + sqlreq::add_days(c.days, c.now, 6, 15);
    struct tm tm {};
    localtime_r(&target, &tm);
    EXPECT_EQ(tm.tm_year + 1900, c.year);
    EXPECT_EQ(tm.tm_mon + 1, c.month);
    EXPECT_EQ(tm.tm_mday, c.day);
    EXPECT_EQ(tm.tm_hour * 100 + tm.tm_min, 615);
    EXPECT_EQ(tm.tm_sec, 0);
  }
  EXPECT_TRUE(sqlreq::is_leap_year(2000));
  EXPECT_FALSE(sqlreq::is_leap_year(1900));
  EXPECT_TRUE(sqlreq::is_leap_year(2028));
}

TEST_F(TableDetailCore, ScheduleChoice) {
  using K = sqlreq::ScheduleKind;
  struct Case {
    const char* name;
    sqlreq::ScheduleSettings settings;
    K kind;
    int value;
  } cases[] = {
      {"daily past 31 is 31", {40, 0, 0, 0, 0}, K::daily, 31},
      {"weekly past 7 is 7", {0, 9, 0, 0, 0}, K::weekly, 7},
      {"a negative monthly counts as above the limit", {0, 0, -1, 0, 0}, K::monthly, 31},
      {"daily above 7 with weekly takes the weekly", {10, 3, 0, 0, 0}, K::weekly, 3},
      {"daily up to 7 with weekly takes the daily", {5, 3, 0, 0, 0}, K::daily, 5},
      {"monthly is used only without daily and weekly", {0, 2, 12, 0, 0}, K::weekly, 2},
      {"nothing set: no schedule", {0, 0, 0, 4, 5}, K::none, 1},
  };
  for (const Case& c : cases) {
    sqlreq::Schedule s = sqlreq::choose_schedule(c.settings);
    EXPECT_EQ(s.kind, c.kind) << c.name;
    EXPECT_EQ(s.value, c.value) << c.name;
  }
  EXPECT_EQ(sqlreq::wait_steps(120), 3);
  EXPECT_EQ(sqlreq::wait_steps(0), 1);
  EXPECT_EQ(sqlreq::wait_steps(59), 1);
  EXPECT_EQ(sqlreq::wait_steps(60), 2);
}

TEST_F(TableDetailCore, SlabSelection) {
  int counts[sqlreq::TBLD_HISTOGRAM] = {};
  sqlreq::Slab s = sqlreq::choose_slab(800, counts);
  EXPECT_TRUE(s.all);
  EXPECT_EQ(s.quota, 0) << "800 rows are copied without reading the counters";

  counts[0] = 300;    // 99 percent
  counts[1] = 9800;   // 98 percent
  counts[49] = 1900;  // 50 percent
  s = sqlreq::choose_slab(12000, counts);
  EXPECT_FALSE(s.all);
  EXPECT_EQ(s.above, 300);
  EXPECT_DOUBLE_EQ(s.low, 98);
  EXPECT_DOUBLE_EQ(s.high, 98.999999);
  EXPECT_EQ(s.quota, 9700);

  int top[sqlreq::TBLD_HISTOGRAM] = {15000};
  s = sqlreq::choose_slab(15000, top);
  EXPECT_EQ(s.above, 0);
  EXPECT_DOUBLE_EQ(s.low, 99);
  EXPECT_DOUBLE_EQ(s.high, 100);
  EXPECT_EQ(s.quota, 10000);

  // The bands above 98 percent hold the 10,000 rows exactly: 99 percent is the slab, whole.
  int exact[sqlreq::TBLD_HISTOGRAM] = {10000, 2000};
  s = sqlreq::choose_slab(12000, exact);
  EXPECT_EQ(s.above, 0);
  EXPECT_DOUBLE_EQ(s.low, 99);
  EXPECT_EQ(s.quota, 10000);
}

TEST_F(TableDetailCore, PercentSlotsStayInsideTheHistogram) {
  struct Case {
    double fragmentation;
    int slot;
  } cases[] = {{0, 0}, {0.99, 0}, {42.7, 42}, {99.5, 99}, {100, 99}, {250, 99}, {-3, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(sqlreq::percent_slot(c.fragmentation), c.slot) << c.fragmentation;
}

TEST_F(TableDetailCore, CountsLineIs101TenDigitFields) {
  int histogram[sqlreq::TBLD_HISTOGRAM] = {};
  histogram[99] = 3;
  histogram[0] = 1;
  std::string line = sqlreq::counts_line(4, histogram);
  ASSERT_EQ(line.size(), 101u * 11 + 1);
  EXPECT_EQ(line.substr(0, 22), "0000000004 0000000003 ");
  EXPECT_EQ(line.substr(100 * 11), "0000000001 \n");
}

TEST_F(TableDetailCore, ExclusionOfTakenDatabases) {
  const std::string base =
      "select top(1) name, dbid from master..sysdatabases where (status & (32 | 64 | 128 | 256 "
      "| 512 | 32768) = 0) ";
  jut::unset_env("COLL_INCLUDE_DBNAMES");
  sqlreq::DatabaseChoice range;
  EXPECT_EQ(range.Query(), base);
  EXPECT_TRUE(range.Take(1));
  EXPECT_TRUE(range.Take(2));
  EXPECT_TRUE(range.Take(5));
  EXPECT_EQ(range.Query(), base + " and dbid not between 1 and 5");
  // Out of order the range excludes nothing: the id coming back again ends the pass.
  EXPECT_TRUE(range.Take(3));
  EXPECT_EQ(range.Query(), base + " and dbid not between 1 and 3");
  EXPECT_FALSE(range.Take(2));
  EXPECT_EQ(range.Query(), base + " and dbid not between 1 and 3");

  jut::set_env("COLL_INCLUDE_DBNAMES", ",sales,hr");
  sqlreq::DatabaseChoice list;
  std::string listed = list.Query();
  EXPECT_EQ(listed.rfind(base + " and ", 0), 0u) << listed;
  EXPECT_NE(listed.find("sales"), std::string::npos) << listed;
  EXPECT_TRUE(list.Take(7));
  EXPECT_EQ(list.Query(), listed + " and dbid not in (7)");
  EXPECT_TRUE(list.Take(4));
  EXPECT_EQ(list.Query(), listed + " and dbid not in (7,4)");
  EXPECT_FALSE(list.Take(7));
  jut::unset_env("COLL_INCLUDE_DBNAMES");
}

TEST(CounterReshaping, ValuesInTheirShapes) {
  struct Case {
    const char* name;
    int64_t value;
    Shape shape;
    const char* text;
  } cases[] = {
      {"scaled truncates", 12345, Shape::scaled, "1234"},
      {"scaled past 32 bits does not wrap", 50000000, Shape::scaled, "5000000"},
      {"scaled beyond 32 bits is written whole", 60000000000, Shape::scaled, "6000000000"},
      {"times 100", 7, Shape::hundred, "700"},
      {"times 100 of 0", 0, Shape::hundred, "0"},
      {"times 100 of the largest value", INT64_MAX, Shape::hundred, "922337203685477580700"},
      {"as is", -5, Shape::as_is, "-5"},
      // Counts since the server's start: modulo 2^31 (five billion is 705032704), no data
      // staying no data; scaled ones after the scaling.
      {"count below 2^31", 2147483647, Shape::count, "2147483647"},
      {"count at 2^31", 2147483648, Shape::count, "0"},
      {"count past 2^32", 5000000000, Shape::count, "705032704"},
      {"count without data", -1, Shape::count, "-1"},
      {"scaled count", 60000000000, Shape::scaled_count, "1705032704"},
  };
  for (const Case& c : cases) EXPECT_EQ(sqlreq::shaped_value(c.value, c.shape), c.text) << c.name;
}

TEST(CounterReshaping, ShortOrDamagedRecordsGiveMinusOneForEveryValue) {
  const Shape shapes[] = {Shape::scaled, Shape::hundred, Shape::as_is};
  bool complete = false;
  EXPECT_EQ(sqlreq::shaped_fields({"12345", "2", "3"}, shapes, 3, &complete), "\t1234\t200\t3");
  EXPECT_TRUE(complete);
  EXPECT_EQ(sqlreq::shaped_fields({"12345", "2"}, shapes, 3, &complete), "\t-1\t-1\t-1");
  EXPECT_FALSE(complete);
  EXPECT_EQ(sqlreq::shaped_fields({"12345", "x2", "3"}, shapes, 3, &complete), "\t-1\t-1\t-1");
  EXPECT_FALSE(complete);
}

TEST(CounterReshaping, RecordsOfAGetterText) {
  std::vector<sqlreq::CounterRecord> r = sqlreq::counter_records("->sales\t1\t2\t->hr\t3\t4\t");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].name, "sales");
  EXPECT_EQ(r[0].values, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(r[1].name, "hr");
  EXPECT_EQ(r[1].values, (std::vector<std::string>{"3", "4"}));
}

}  // namespace
