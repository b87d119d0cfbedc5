// Time texts and the two date readers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "jmbgchn.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

time_t local_moment(int year, int mon, int day, int hour, int min, int sec) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

bool all_digits(const std::string& s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

TEST(TimeText, EveryFormOfAKnownMoment) {
  const time_t t = local_moment(2011, 12, 31, 23, 59, 58);
  struct Case {
    int form;
    const char* text;
  } cases[] = {{1, "2011/12/31 23:59:58"},
               {3, "1111231235958"},
               {4, "1111231235958000"},
               {0, "20111231235958"},
               {7, "20111231235958"}};
  for (const Case& c : cases) {
    char buf[TIME_TEXT_SIZE];
    EXPECT_STREQ(jmb_detail::time_text_at(t, buf, sizeof buf, c.form), c.text) << c.form;
    EXPECT_LT(std::strlen(buf), static_cast<size_t>(time_text_size(c.form)));
  }
  char buf[TIME_TEXT_SIZE];
  EXPECT_STREQ(jmb_detail::time_text_at(local_moment(1999, 1, 2, 3, 4, 5), buf, sizeof buf, 4),
               "0990102030405000")
      << "a 19xx date starts with 0";
  std::string form2 = jmb_detail::time_text_at(t, buf, sizeof buf, 2);
  EXPECT_FALSE(form2.empty());
  EXPECT_LE(form2.size(), 48u);
}

TEST(TimeText, AgentTimeOfNowIsSixteenDigits) {
  std::string now = time_text(nullptr, 4);
  EXPECT_EQ(now.size(), static_cast<size_t>(AGENT_TIME_LEN));
  EXPECT_TRUE(all_digits(now)) << now;
  EXPECT_EQ(now[0], '1') << "this century";
  EXPECT_EQ(now.substr(13), "000");
  // A caller's buffer of the form's own size is enough, and nothing is written past it.
  char buf[AGENT_TIME_LEN + 2];
  std::memset(buf, '#', sizeof buf);
  time_text(buf, 4);
  EXPECT_EQ(std::strlen(buf), static_cast<size_t>(AGENT_TIME_LEN));
  EXPECT_EQ(buf[AGENT_TIME_LEN + 1], '#');
  char small[6];
  std::memset(small, '#', sizeof small);
  time_text(small, 5, 1);
  EXPECT_EQ(std::strlen(small), 4u) << "a short buffer cuts the text";
  EXPECT_EQ(small[5], '#');
}

TEST(TimeText, StampsAndLocalTime) {
  EXPECT_STREQ(time_stamp_text(local_moment(2011, 2, 3, 4, 5, 6)), "2011/02/03 04:05:06");
  EXPECT_EQ(std::strlen(time_stamp_text(0)), 19u);
  time_t place = 0;
  struct tm* tm = local_time(&place);
  EXPECT_NEAR(static_cast<double>(place), static_cast<double>(std::time(nullptr)), 5.0);
  EXPECT_GE(tm->tm_year, 111);
  time_t fixed = local_moment(2011, 12, 31, 10, 0, 0);
  EXPECT_EQ(local_time(&fixed)->tm_mday, 31);
  EXPECT_NE(std::strchr(now_ctime(), '\n'), nullptr);
}

class Str2timet : public testing::Test {
 protected:
  void SetUp() override { jmb_detail::str2timet_forget_form(); }
  void TearDown() override { jmb_detail::str2timet_forget_form(); }
};

TEST_F(Str2timet, ReadsEachLayout) {
  struct Case {
    const char* text;
    time_t expected;
    int form;  // remembered afterwards
  } cases[] = {
      // Hundredths of 50 round up into the next day.
      {"2011-12-31 23:59:59.50", local_moment(2012, 1, 1, 0, 0, 0), 4},
      {"2011-12-31 23:59:59.49", local_moment(2011, 12, 31, 23, 59, 59), 4},
      {"11/12/31 23:59:59", local_moment(2011, 12, 31, 23, 59, 59), 2},
      {"70/01/02 00:00:00", local_moment(1970, 1, 2, 0, 0, 0), 2},
      {"69/06/30 12:00:00", local_moment(2069, 6, 30, 12, 0, 0), 2},
      {"ab:11/12/31 10:00:00.10", local_moment(2011, 12, 31, 10, 0, 0), 3},
      {"ab:defgh:jklmn 2011/12/31 10:00:00", local_moment(2011, 12, 31, 10, 0, 0), 5},
      // "/" at place 4 announces the dashed layout; the general reader takes it instead.
      {"2011/12/31 10:00:00", local_moment(2011, 12, 31, 10, 0, 0), 1},
      {"  2011/1/2 3.4.5", local_moment(2011, 1, 2, 3, 4, 5), 1},
  };
  for (const Case& c : cases) {
    jmb_detail::str2timet_forget_form();
    struct tm tm;
    EXPECT_EQ(str2timet(c.text, &tm), c.expected) << c.text;
    EXPECT_EQ(jmb_detail::str2timet_form(), c.form) << c.text;
  }
  struct tm tm;
  str2timet("2011-12-31 23:59:59.50", &tm);
  EXPECT_EQ(tm.tm_year, 112);
  EXPECT_EQ(tm.tm_mon, 0);
  EXPECT_EQ(tm.tm_mday, 1);
}

TEST_F(Str2timet, UnreadableTextsGiveMinusOneAndAClearedTime) {
  for (const char* text : {"hello", "2011.12.31 10:00:00", "11-12-31 10:00:00", "", "2011-12"}) {
    jmb_detail::str2timet_forget_form();
    struct tm tm;
    std::memset(&tm, 0x55, sizeof tm);
    EXPECT_EQ(str2timet(text, &tm), -1) << text;
    EXPECT_EQ(tm.tm_year, 0);
    EXPECT_EQ(tm.tm_sec, 0);
    EXPECT_EQ(jmb_detail::str2timet_form(), 0) << "a failure remembers nothing";
  }
  EXPECT_EQ(str2timet(nullptr, nullptr), -1);
}

// A server's stamp is read into its digits alone, in no zone: where the host's zone skips the
// hour (a server in UTC, a host in New York on the night its clock springs forward), the digits
// stay as the server wrote them; str2timet's local time moves them past the gap.
TEST_F(Str2timet, DigitsAloneAreReadInNoZone) {
  const char* saved = std::getenv("TZ");
  const std::string zone = saved ? saved : "";
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  struct tm digits;
  EXPECT_TRUE(str2tm("2024-03-10 02:30:15.12", &digits));
  EXPECT_EQ(digits.tm_year, 124);
  EXPECT_EQ(digits.tm_mon, 2);
  EXPECT_EQ(digits.tm_mday, 10);
  EXPECT_EQ(digits.tm_hour, 2);
  EXPECT_EQ(digits.tm_min, 30);
  EXPECT_EQ(digits.tm_sec, 15);
  struct tm local;
  str2timet("2024-03-10 02:30:15.12", &local);
  EXPECT_EQ(local.tm_hour, 3) << "the host's local time has no 02:30 that night";
  EXPECT_FALSE(str2tm("hello", &digits));
  if (saved)
    setenv("TZ", zone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(Str2timet, TheFirstLayoutThatSucceedsIsKept) {
  EXPECT_EQ(str2timet("11/12/31 10:00:00", nullptr), local_moment(2011, 12, 31, 10, 0, 0));
  EXPECT_EQ(jmb_detail::str2timet_form(), 2);
  // Another fixed layout is read only when the general reader can read it.
  EXPECT_EQ(str2timet("2011-12-30 10:00:00", nullptr), local_moment(2011, 12, 30, 10, 0, 0));
  EXPECT_EQ(str2timet("ab:11/12/31 10:00:00", nullptr), -1);
  EXPECT_EQ(jmb_detail::str2timet_form(), 2);

  jmb_detail::str2timet_forget_form();
  EXPECT_NE(str2timet("2011-12-31 10:00:00", nullptr), -1);
  EXPECT_EQ(str2timet("11/12/31 10:00:00", nullptr), -1) << "two-digit year under the dashed one";
}

std::string tcpin_text(const char* text, int length, int* status) {
  char out[AGENT_TIME_LEN + 1];
  std::memset(out, '#', sizeof out);
  *status = tcpin(text, length, out);
  EXPECT_EQ(out[AGENT_TIME_LEN], '#') << "wrote past 16 characters for " << text;
  return std::string(out, AGENT_TIME_LEN);
}

TEST(Tcpin, DatesWithTimes) {
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"12/31/2010 13:45:10", "1101231134510000"},
      {"31-12-2010 134510", "1101231134510000"},
      {"2010/12/31 1:2:3", "1101231010203000"},
      {"\"12/31/2010 13:45:10\"\r\n", "1101231134510000"},
      {" 12 /31/2010 13.45.10", "1101231134510000"},
      {"1/2/99 13:45:1099", "0990102134510000"},
      {"12/31/2010 AM", "1101231000000000"},
      {"12/31/49 10:00:00", "1491231100000000"},
      {"12/31/50 10:00:00", "0501231100000000"},
      {"12/31/1920 10:00:00", "0201231100000000"},
      {"12/31/110 10:00:00", "1101231100000000"},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(tcpin_text(c.text, 0, &status), c.out) << c.text;
    EXPECT_EQ(status, 0) << c.text;
  }
  int status = -1;
  EXPECT_EQ(tcpin_text("12/31/2010 13:45:10trailing", 19, &status), "1101231134510000");
}

TEST(Tcpin, DigitsOnly) {
  struct Case {
    const char* text;
    int status;
    const char* out;
  } cases[] = {
      {"20101231", 0, "1101231000000000"},
      {"99123123", 0, "0991231230000000"},
      {"19991231", 0, "0991231000000000"},
      {"201231", 0, "1201231000000000"},
      {"1101231134510000", 0, "1101231134510000"},
      {"1101231134510000999", 0, "1101231134510000"},
      {"0991231", 0, "0991231000000000"},
      {"199123", 0, "1991230000000000"},
      {"70011", 0, "0700110000000000"},
      {"0891231", 662, nullptr},
      {"0913", 662, nullptr},
      {"1812", 700, nullptr},
      {"1913", 700, nullptr},
      {"2099", 677, nullptr},
      {"2113", 677, nullptr},
      {"7013", 709, nullptr},
      {"5", 709, nullptr},
  };
  for (const Case& c : cases) {
    int status = -1;
    std::string out = tcpin_text(c.text, 0, &status);
    EXPECT_EQ(status, c.status) << c.text;
    if (c.out) {
      EXPECT_EQ(out, c.out) << c.text;
    }
  }
}

TEST(Tcpin, SpecialAndEmptyTexts) {
  int status = -1;
  for (const char* keep : {"0000000000000000", "0000000000000001", "0000000000000002",
                           "0000000000000003"}) {
    EXPECT_EQ(tcpin_text(keep, 0, &status), keep);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(tcpin_text("", 0, &status), std::string(16, ' '));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(tcpin_text(" \t'\" ", 0, &status), std::string(16, ' '));
  EXPECT_EQ(status, 0);
}

TEST(Tcpin, EveryFailingStatus) {
  struct Case {
    const char* text;
    int status;
  } cases[] = {
      {"12.31.2010 10:00:00", 570}, {"abc", 570},
      {"12/x", 551},                {"12/31", 552},
      {"12/31/", 554},              {"2010/", 542},
      {"2010/12", 543},             {"2010/12/", 545},
      {"31-", 562},                 {"31-12", 563},
      {"31-12-", 565},              {"12/31/2010", 574},
      {"12/31/2010   ", 574},       {"12/31/2010 1345", 589},
      {"12/31/2010 1345101", 589},  {"12/31/2010 13,45,10", 603},
      {"12/31/2010 13:", 579},      {"12/31/2010 13:x", 578},
      {"12/31/2010 13:45", 581},    {"12/31/2010 13:45-10", 581},
      {"13/31/2010 10:00:00", 607}, {"0/31/2010 10:00:00", 607},
      {"12/32/2010 10:00:00", 608}, {"12/0/2010 10:00:00", 608},
      {"12/31/2010 24:00:00", 609}, {"12/31/2010 10:60:00", 610},
      {"12/31/2010 10:00:60", 611}, {"12/31/1899 10:00:00", 619},
      {"12/31/1900 10:00:00", 619}, {"12/31/251 10:00:00", 619},
  };
  for (const Case& c : cases) {
    int status = -1;
    std::string out = tcpin_text(c.text, 0, &status);
    EXPECT_EQ(status, c.status) << c.text;
    std::string expect = "DateFmtErr=" + std::to_string(c.status);
    expect.resize(AGENT_TIME_LEN, ' ');
    EXPECT_EQ(out, expect) << c.text;
  }
}

}  // namespace

namespace {

// With the traces of the date readers, str_len_max and the chain on, the results stay the same.
TEST(Traces, DebugLevelsDoNotChangeResults) {
  debug_levels[3] = 1;
  debug_levels[9] = 1;
  jmb_detail::str2timet_forget_form();
  EXPECT_EQ(str2timet("2011-12-31 10:00:00", nullptr), local_moment(2011, 12, 31, 10, 0, 0));
  EXPECT_EQ(str2timet("bad", nullptr), -1);
  jmb_detail::str2timet_forget_form();
  char out[AGENT_TIME_LEN];
  EXPECT_EQ(tcpin("12/31/2010 13:45:10", 0, out), 0);
  EXPECT_EQ(std::string(out, AGENT_TIME_LEN), "1101231134510000");
  EXPECT_EQ(str_len_max("abcdef", 3), 3);
  GchainAnchor anchor{};
  GchainNode node{};
  EXPECT_EQ(gchainAddLast(&anchor, &node, &anchor), &anchor);
  EXPECT_EQ(gchainUnlink(&anchor, &node, 'x'), &anchor);
  EXPECT_EQ(anchor.count, 0);
  debug_levels[3] = 0;
  debug_levels[9] = 0;
}

}  // namespace
