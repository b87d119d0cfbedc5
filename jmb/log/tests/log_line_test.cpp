// Message lines: the exact layout of both writers, standard output and standard error,
// masking of secrets, cut-off of long texts, the allocation report and the hex dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "jmbheld.h"
#include "jmbutil.h"
#include "jut.h"
#include "scratch.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Replaces this thread's id by <tid> and a six-digit time in parentheses by (HHMMSS).
std::string normalise(const std::string& text) {
  std::string tid = "(" + std::to_string(jut::thread_id()) + ")";
  std::string out = text;
  for (size_t at; (at = out.find(tid)) != std::string::npos;) out.replace(at, tid.size(), "<tid>");
  return std::regex_replace(out, std::regex(R"(\(\d{6}\) )"), "(HHMMSS) ");
}

// Opens a fresh message file in the scratch directory and returns its path. The directory's
// name outlives the test: the settings block keeps a pointer to it.
std::string open_scratch_log(const std::string& dir_name) {
  static std::string dir;
  forget_log_state();
  dir = jmb_test::make_dir(dir_name);
  env_vars = {};
  env_vars.out = dir.c_str();
  EXPECT_NE(open_output_file("lines.out"), nullptr);
  return output_file_path();
}

struct LineCase {
  const char* name;
  bool at;             // write_log_at (else write_log)
  const char* level;   // level string; its first character for write_log
  const char* id;
  const char* context;
  int debug;           // debug level switched on for the case, -1 none
  const char* fmt;
  const char* expected;  // "" when nothing is written
};

constexpr LineCase LINE_CASES[] = {
    {"plain info line", false, "i", "com0010", nullptr, -1, "Started\n",
     "COM0010I (HHMMSS) <tid>Started\n"},
    {"dot id written alone, case kept", false, "i", ".abc1234", nullptr, -1, "x\n",
     "abc1234<tid>x\n"},
    {"no letter, no header", false, "-", "com0010", nullptr, -1, "raw\n", "<tid>raw\n"},
    {"absent id, no header", false, "w", nullptr, nullptr, -1, "no id\n", "<tid>no id\n"},
    {"id beginning with a blank, no header", false, "w", " com0010", nullptr, -1, "b\n",
     "<tid>b\n"},
    {"A is written as I", false, "a", "com0010", nullptr, -1, "also stderr\n",
     "COM0010I (HHMMSS) <tid>also stderr\n"},
    {"H dropped without tracing", false, "h", "com0010", nullptr, -1, "hidden\n", ""},
    {"H with tracing is a T line", false, "h", "com0010", nullptr, 0, "shown\n",
     "COM0010T (HHMMSS) <tid>shown\n"},
    {"E with a file", false, "e", "com0010", nullptr, -1, "bad\n", "COM0010E (HHMMSS) <tid>bad\n"},
    {"write_log X is an ordinary letter", false, "x", "com0010", nullptr, -1, "t\n",
     "COM0010X (HHMMSS) <tid>t\n"},
    {"empty text is a formatting error", false, "i", "com0010", nullptr, -1, "",
     "COM0010I (HHMMSS) <tid> *** vsprintf error **** "},
    {"position, no time for I", true, "i", "com0010", nullptr, -1, "x %d\n",
     "COM0010I JMBUTIL(12) <tid>x 7\n"},
    {"option t puts the time on", true, "it", "com0010", nullptr, -1, "x\n",
     "COM0010I (HHMMSS) JMBUTIL(12) <tid>x\n"},
    {"absent level is T with time", true, nullptr, "com0010", nullptr, -1, "x\n",
     "COM0010T (HHMMSS) JMBUTIL(12) <tid>x\n"},
    {"tTP: T without time and position", true, "tTP", "com0010", nullptr, -1, "x\n",
     "COM0010T <tid>x\n"},
    {"aH: no header", true, "aH", "com0010", nullptr, -1, "x\n", "<tid>x\n"},
    {"H3 dropped when level 3 is off", true, "H3", "com0010", nullptr, 0, "x\n", ""},
    {"H3 written when level 3 is on", true, "h3", "com0010", nullptr, 3, "x\n",
     "COM0010T (HHMMSS) JMBUTIL(12) <tid>x\n"},
    {"u keeps the header's case", true, "iu", "com0010", nullptr, -1, "x\n",
     "com0010I jmbutil(12) <tid>x\n"},
    {"context shown with level 6, case kept", true, "i", "com0010", "Ctx", 6, "x\n",
     "COM0010I JMBUTIL(12) Ctx <tid>x\n"},
    {"context hidden without level 6", true, "i", "com0010", "Ctx", -1, "x\n",
     "COM0010I JMBUTIL(12) <tid>x\n"},
    {"a text without new-line gets one", true, "w", "com0010", nullptr, -1, "x",
     "COM0010W JMBUTIL(12) <tid>x\n"},
    {"dot id only loses its dot", true, "i", ".abc1234", nullptr, -1, "x\n",
     "ABC1234I JMBUTIL(12) <tid>x\n"},
    {"X takes header and level from the text", true, "X", "pfx", nullptr, -1,
     "abc1234W some %d text\n", "PFXABC1234W JMBUTIL(12) <tid>some %d text\n"},
    {"X with T in the text has the time", true, "X", "", nullptr, -1, "abc1234T t\n",
     "ABC1234T (HHMMSS) JMBUTIL(12) <tid>t\n"},
    {"X shorter than its header is text alone", true, "X", "pfx", nullptr, -1, "short",
     "<tid>short\n"},
    {"option - writes nothing", true, "i-", "com0010", nullptr, -1, "x\n", ""},
    {"password value masked", false, "i", "uen0025", nullptr, -1, "Env var COLL_PASSWORD=%s.\n",
     "UEN0025I (HHMMSS) <tid>Env var COLL_PASSWORD=********\n"},
    {"password option masked", true, "i", "tst0001", nullptr, -1, "args -logon sa -password s3cret x\n",
     "TST0001I JMBUTIL(12) <tid>args -logon sa -password ******** x\n"},
};

TEST(LogLine, EachCallWritesExactlyItsLine) {
  std::string path = open_scratch_log("lines");
  for (const auto& c : LINE_CASES) {
    SCOPED_TRACE(c.name);
    std::fill(std::begin(debug_levels), std::end(debug_levels), 0);
    if (c.debug >= 0) debug_levels[c.debug] = 1;
    long before = ftell(output_file());
    CaptureStderr();
    int result;
    if (c.at)
      result = write_log_at(c.context, "x/jmbutil.c", 12, c.level, c.id, c.fmt, 7);
    else
      result = write_log(c.level[0], c.id, c.fmt, "s3cret");
    std::string err = GetCapturedStderr();
    fflush(output_file());
    std::string line = jmb_test::read_file(path).substr(before);
    EXPECT_EQ(normalise(line), c.expected);
    if (c.expected[0]) {
      EXPECT_EQ(result, static_cast<int>(line.size()));
    }
    bool stderr_level = c.level && (strchr("aAeE", c.level[0]) || (!c.at && c.level[0] == 'x'));
    EXPECT_EQ(normalise(err), stderr_level ? c.expected : "");
    EXPECT_EQ(line.find("s3cret"), std::string::npos);
  }
}

// Lines in a scope of a holder: a repeat of the very same line (level, id, text) is held back,
// a line that differs in any of them is said, by both writers; outside the scope, or once the
// holder is cleared, every line is said.
TEST(LogLine, RepeatsInAHoldersScopeAreHeldBack) {
  std::string path = open_scratch_log("held");
  std::fill(std::begin(debug_levels), std::end(debug_levels), 0);
  HeldLines held;
  struct Step {
    const char* name;
    bool in_scope;
    bool at;  // write_log_at
    const char* level;
    const char* id;
    const char* text;
    bool said;
  } steps[] = {
      {"first line", true, false, "w", "abc0001", "Server down: %s\n", true},
      {"the same line", true, false, "w", "abc0001", "Server down: %s\n", false},
      {"the same line by the other writer", true, true, "W", "abc0001", "Server down: %s\n",
       false},
      {"another level", true, false, "e", "abc0001", "Server down: %s\n", true},
      {"another id", true, false, "w", "abc0002", "Server down: %s\n", true},
      {"another text", true, false, "w", "abc0001", "Server gone: %s\n", true},
      {"preformatted, first", true, true, "X", "", "XYZ0003E Login refused %s\n", true},
      {"preformatted, again", true, true, "X", "", "XYZ0003E Login refused %s\n", false},
      {"outside the scope", false, false, "w", "abc0001", "Server down: %s\n", true},
  };
  int held_back = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    std::string before = jmb_test::read_file(path);
    CaptureStderr();
    {
      HoldRepeats scope(s.in_scope ? &held : nullptr);
      if (s.at)
        write_log_at(nullptr, "", 0, s.level, s.id, s.text, "db1");
      else
        write_log(s.level[0], s.id, s.text, "db1");
    }
    GetCapturedStderr();
    std::string added = jmb_test::read_file(path).substr(before.size());
    EXPECT_EQ(!added.empty(), s.said) << added;
    held_back += s.said ? 0 : 1;
  }
  EXPECT_EQ(held.held(), static_cast<uint64_t>(held_back));

  // Cleared, the same line is said again; a scope without a holder keeps the outer one.
  EXPECT_EQ(held.Clear(), static_cast<uint64_t>(held_back));
  std::string before = jmb_test::read_file(path);
  {
    HoldRepeats outer(&held);
    HoldRepeats inner(nullptr);
    write_log('w', "abc0001", "Server down: %s\n", "db1");
    write_log('w', "abc0001", "Server down: %s\n", "db1");
  }
  EXPECT_EQ(jmb_test::count_of(jmb_test::read_file(path).substr(before.size()), "Server down"),
            1);
  EXPECT_EQ(held_lines_of_thread(), nullptr);
}

TEST(LogLine, WithoutFileStandardOutputTakesPrefixAndStandardErrorItsLines) {
  forget_log_state();
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(write_log('@', "PFX", "ignored\n"), 0);
  EXPECT_GT(write_log('i', "com0010", "to stdout\n"), 0);
  EXPECT_EQ(write_log('e', "com0011", "to stderr\n"), 1);
  EXPECT_EQ(write_log_at(nullptr, nullptr, 0, "@", nullptr, "clear\n"), 0);
  EXPECT_GT(write_log('w', "com0012", "no prefix\n"), 0);
  fflush(stdout);
  std::string out = normalise(GetCapturedStdout());
  std::string err = normalise(GetCapturedStderr());
  EXPECT_EQ(out,
            "PFXCOM0010I (HHMMSS) <tid>to stdout\n"
            "COM0012W (HHMMSS) <tid>no prefix\n");
  EXPECT_EQ(err, "COM0011E (HHMMSS) <tid>to stderr\n");
}

TEST(LogLine, LongTextsAreCutAtTheirBuffersKeepingTheNewLine) {
  std::string path = open_scratch_log("long");
  std::string big(9000, 'z');
  write_log('i', "com0010", "%s\n", big.c_str());
  write_log_at(nullptr, nullptr, 0, "i", "com0011", "%s\n", big.c_str());
  close_output_file();
  std::string text = jmb_test::read_file(path);
  size_t first = text.find('\n');
  ASSERT_NE(first, std::string::npos);
  std::string head = text.substr(0, first + 1);
  EXPECT_EQ(std::count(head.begin(), head.end(), 'z'), 3998);
  std::string second = text.substr(first + 1);
  EXPECT_EQ(std::count(second.begin(), second.end(), 'z'), 7006);
  EXPECT_EQ(second.back(), '\n');
}

TEST(LogLine, FailedAllocationIsReportedWithTheCallersPlace) {
  CaptureStderr();
  void* block = mem_alloc(SIZE_MAX, "src/caller.cpp", 321, "strlen(x)+1");
  std::string err = GetCapturedStderr();
  EXPECT_EQ(block, nullptr);
  EXPECT_NE(err.find("UTM5400S "), std::string::npos) << err;
  EXPECT_NE(err.find("Memory allocation error at:src/caller.cpp.321 - strlen(x)+1 for "),
            std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  mem_free(nullptr, __FILE__, __LINE__, "none");
  void* ok = MEM_ALLOC(16);
  EXPECT_NE(ok, nullptr);
  MEM_FREE(ok);
}

TEST(LogLine, HexDumpWritesSixteenBytesPerLine) {
  std::string path = open_scratch_log("hex");
  const char data[] = "ABCD\x01\x02 xyz=1234567890";
  hex_dump(nullptr, data, 20);
  close_output_file();
  EXPECT_EQ(normalise(jmb_test::read_file(path)),
            "UPX0100T <tid>000: 41424344 01022078 797A3D31 32333435 *ABCD.. xyz=12345*\n"
            "UPX0100T <tid>010: 36373839                            *6789*\n");
}

TEST(LogLine, PrintableAndHexCopies) {
  char out[200];
  EXPECT_STREQ(hex_text(out, "\x00\xff\x10", 3), "00FF10");
  EXPECT_STREQ(hex_text(out, "abcdefgh", 0), "");
  EXPECT_EQ(hex_text(out, nullptr, 3), nullptr);
  EXPECT_STREQ(printable_copy(out, "a\tb\x01\x02\x03" "c", 7, 'x'), "a b...c");
  // Compact mode drops the run of unprintable bytes after the first.
  EXPECT_STREQ(printable_copy(out, "word\x01\x02\x03more", 11, 'c'), "word.more");
  // Mostly binary: the hex text of the bytes instead.
  EXPECT_STREQ(printable_copy(out, "\x01\x02\x03\x04\x05\x06", 6, 'c'), "01020304 0506");
}

TEST(LogLine, HeaderStringsAreListedByTheirWordCount) {
  std::string path = open_scratch_log("headers");
  const char nine[] = "$Header: /src/jmbutil.c 1.23 2011/01/02 12:00:00 devid Exp host $";
  const char other[] = "$Header: short one $";
  std::string memory = std::string("junk") + nine + '\0' + "more" + other + '\0' + "tail";
  CaptureStderr();
  EXPECT_EQ(scan_headers(memory.data(), memory.data() + memory.size()), 2);
  GetCapturedStderr();
  close_output_file();
  EXPECT_EQ(normalise(jmb_test::read_file(path)),
            "<tid>jmbutil.c          23 2012:devi      Exp   host\n"
            "<tid>$Header: short one $\n");
}

TEST(LogLine, ProgramHeadersAreListedUnderTheHeading) {
  std::string path = open_scratch_log("dump");
  std::string program = jmb_test::scratch_dir() + "/prog.bin";
  // The last 30 bytes of a file are not searched.
  jmb_test::write_file(program, std::string("\x7f" "ELF") + '\0' +
                                    "$Header: /src/jmbagent.c 1.4 2011/01/02 12:00:00 dev Exp h $" +
                                    '\0' + std::string(10, 'x') + "$Header: /src/late.c 1.1 $");
  std::string quoted = "\"" + program + "\"";
  char* names[] = {quoted.data(), const_cast<char*>("-stop"), nullptr};
  CaptureStderr();
  dump_headers(4, names);
  // Without a list: the heading alone, as the family's other programs are not carried.
  dump_headers(0, nullptr);
  GetCapturedStderr();
  close_output_file();
  const std::string heading =
      "<tid>program            vv check_in_date_time  devid compile__date_time stamp\n";
  std::string text = std::regex_replace(normalise(jmb_test::read_file(path)),
                                        std::regex(R"(JMBHDR\(\d+\))"), "JMBHDR(n)");
  EXPECT_EQ(text, heading + "USH9054I JMBHDR(n) <tid>Dump headers for " + program + "\n" +
                "<tid>jmbagent.c          4 2012: dev      Exp      h\n" + "<tid>" +
                std::string(60, '-') + "\n" + heading);
}

TEST(LogLine, SplitVersionDropsTheFirstPart) {
  EXPECT_STREQ(split_version("1.2"), "2");
  EXPECT_STREQ(split_version("1.2.3"), "2.3");
  EXPECT_STREQ(split_version("7"), "");
}

}  // namespace
