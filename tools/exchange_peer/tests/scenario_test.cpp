// The collector peer's scenarios: fixture rows packed at offsets written out by hand, answers
// of every kind with their row lengths, and bad scenario and fixture lines named by file and
// line.
#include "scenario.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "row_pattern.h"
#include "scratch.h"
#include "table_defs.h"

namespace {

using exchange_peer::Scenario;
using exchange_peer::ScenarioAnswer;

std::string dir() {
  static const std::string d = jmb_test::make_dir("scenarios");
  return d;
}

// Reads the scenario text with its fixture "f"; the error when it is refused.
std::string read(const std::string& scenario, const std::string& fixture, Scenario* out) {
  jmb_test::write_file(dir() + "/f", fixture);
  jmb_test::write_file(dir() + "/scenario", scenario);
  std::string error;
  return exchange_peer::read_scenario(dir() + "/scenario", out, &error) ? "" : error;
}

std::string row_text(const ScenarioAnswer& a, int row, int offset, int length) {
  return std::string(a.rows.data() + static_cast<size_t>(row) * a.lenrow + offset,
                     static_cast<size_t>(length));
}

TEST(PeerScenario, FixtureValuesLandAtTheirCollectorOffsets) {
  Scenario s;
  ASSERT_EQ(read("JSVSCFG rows=f\n",
                 "serverid=SRV1\nConfigName=max memory\nconfigval=2048\n"
                 "samptime=1251231235959000\n\n\n# second row\nhex:0:4142\n",
                 &s),
            "");
  const ScenarioAnswer& a = s.at("JSVSCFG");
  ASSERT_EQ(a.numrow, 2);
  ASSERT_EQ(a.lenrow, 200);
  EXPECT_EQ(row_text(a, 0, 0, 32), "SRV1" + std::string(28, ' '));
  EXPECT_EQ(row_text(a, 0, 32, 64), std::string(64, ' ')) << "an unset field is blank";
  EXPECT_EQ(row_text(a, 0, 96, 30), "max memory" + std::string(20, ' '));
  EXPECT_EQ(row_text(a, 0, 133, 12), "2048" + std::string(8, ' '));
  EXPECT_EQ(row_text(a, 0, 181, 16), "1251231235959000");
  EXPECT_EQ(row_text(a, 0, 197, 3), std::string(3, '\0')) << "the gap is zero";
  EXPECT_EQ(row_text(a, 1, 0, 4), "AB  ");

  Scenario t;
  ASSERT_EQ(read("JSVSTATD rows=f\n", "statcurr=-2\nstatmax=258\nhex:132:7F\n", &t), "");
  const ScenarioAnswer& b = t.at("JSVSTATD");
  EXPECT_EQ(row_text(b, 0, 128, 8), std::string("\xFE\xFF\xFF\xFF\x7F\x00\x00\x00", 8))
      << "little-endian integers, bytes set by hex";
  EXPECT_EQ(row_text(b, 0, 140, 4), std::string("\x02\x01\x00\x00", 4));
}

TEST(PeerScenario, AnswersOfEveryKind) {
  Scenario s;
  ASSERT_EQ(read("JSVSCFG rows=f lenrow=150\n"
                 "JSVSTATS rows=f lenrow=210\n"
                 "JSVPRCS count=3\n"
                 "ROWS count=2 lenrow=10\n"
                 "JSVDBD empty\n"
                 "JSVLOCK silent delay=0.5\n"
                 "JSVSQL lenrow=12 text=select  1\n",
                 "serverid=ONE\n\nserverid=TWO\n", &s),
            "");
  const ScenarioAnswer& cut = s.at("JSVSCFG");
  EXPECT_EQ(cut.lenrow, 150);
  EXPECT_EQ(row_text(cut, 1, 0, 3), "TWO") << "the second row starts at the new length";
  const ScenarioAnswer& longer = s.at("JSVSTATS");
  EXPECT_EQ(longer.lenrow, 210);
  EXPECT_EQ(row_text(longer, 0, 192, 18), std::string(18, '\0'));
  EXPECT_EQ(row_text(longer, 1, 0, 3), "TWO");
  const ScenarioAnswer& counted = s.at("JSVPRCS");
  EXPECT_EQ(counted.numrow, 3);
  EXPECT_EQ(counted.lenrow, 188);
  EXPECT_EQ(counted.rows, exchange_peer::make_rows(3, 188));
  EXPECT_EQ(s.at("ROWS").rows.size(), 20u);
  EXPECT_EQ(s.at("JSVDBD").numrow, 0);
  EXPECT_EQ(s.at("JSVLOCK").kind, ScenarioAnswer::Silent);
  EXPECT_EQ(s.at("JSVLOCK").delay, 0.5);
  const ScenarioAnswer& text = s.at("JSVSQL");
  EXPECT_EQ(std::string(text.rows.begin(), text.rows.end()), std::string("select  1\0\0\0", 12));
}

TEST(PeerScenario, BadLinesAreNamedByFileAndLine) {
  struct Case {
    const char* scenario;
    const char* fixture;
    const char* error;  // what the message ends with
  } cases[] = {
      {"JSVSCFG rows=f\n", "bogus=1\n", "f:1: no collector attribute bogus in JSVSCFG"},
      {"JSVSCFG rows=f\n", "\nconfigval=1234567890123\n",
       "f:2: configval holds 12 bytes, the value has 13"},
      {"JSVSTATD rows=f\n", "statcurr=12x\n", "f:1: statcurr wants a 32-bit integer, not \"12x\""},
      {"JSVSTATD rows=f\n", "statcurr=2147483648\n",
       "f:1: statcurr wants a 32-bit integer, not \"2147483648\""},
      {"JSVSTATD rows=f\n", "rowno=1\n", "f:1: rowno is the agent's header, not the collector's"},
      {"JSVSCFG rows=f\n", "hex:199:0102\n", "f:1: hex: 2 bytes at 199 pass the row's end at 200"},
      {"JSVSCFG rows=f\n", "hex:0:123\n", "f:1: hex: wants an even number of hexadecimal digits"},
      {"JSVSCFG rows=f\n", "just words\n", "f:1: wants name=value or hex:OFFSET:DIGITS"},
      {"JSVSCFG rows=nofile\n", "", "nofile: cannot be read: No such file or directory"},
      {"JSVSCFG empty\n# again\nJSVSCFG silent\n", "", "scenario:3: a second line for JSVSCFG"},
      {"JSVSCFG emtpy\n", "", "scenario:1: unknown word \"emtpy\""},
      {"JSVSCFG delay=1\n", "",
       "scenario:1: no answer for JSVSCFG (rows=, count=, text=, empty, silent)"},
      {"JSVSCFG empty silent\n", "", "scenario:1: more than one answer for JSVSCFG"},
      {"NOPE rows=f\n", "", "scenario:1: NOPE is no table whose layout could pack a fixture"},
      {"NOPE count=3\n", "",
       "scenario:1: count= wants a row count, and a table id or lenrow= for the row length"},
      {"JSVSCFG empty delay=-1\n", "", "scenario:1: delay= wants seconds from 0 to 3600"},
      {"JSVSCFG count=1 lenrow=0\n", "", "scenario:1: lenrow= wants a length above 0"},
      {"JSVSQL text=\n", "", "scenario:1: text= wants words or lenrow="},
  };
  for (const Case& c : cases) {
    Scenario s;
    std::string error = read(c.scenario, c.fixture, &s);
    EXPECT_TRUE(error.ends_with(c.error)) << c.scenario << "gave: " << error;
  }
}

TEST(PeerScenario, PeerRefusesABadScenarioBeforeItAnswers) {
  jmb_test::write_file(dir() + "/bad", "JSVSCFG rows=f\n");
  jmb_test::write_file(dir() + "/f", "configval=not too long at all\n");
  int status = -1;
  std::string out = jmb_test::run_command(
      jmb_test::bin_path("exchange_peer") + " collector --scenario " + dir() + "/bad 2>&1",
      &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("/f:1: configval holds 12 bytes, the value has 19"), std::string::npos) << out;
}

}  // namespace
