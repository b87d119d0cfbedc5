// The reverse line reader on the same log text written as UTF-8, UTF-16LE and UTF-16BE.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jmbufil.h"
#include "jmbutil.h"
#include "scratch.h"

namespace {

// UTF-8 to UTF-16 code units, written here independently of the library under test.
std::u16string to_units(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

enum class Encoding { kUtf8, kUtf16Le, kUtf16Be };

std::string encode(const std::string& text, Encoding enc) {
  if (enc == Encoding::kUtf8) return text;
  bool big = enc == Encoding::kUtf16Be;
  std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : to_units(text)) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big ? hi : lo;
    out += big ? lo : hi;
  }
  return out;
}

// Byte position of each line in the encoded file.
std::vector<int64_t> line_offsets(const std::vector<std::string>& lines, Encoding enc) {
  std::vector<int64_t> offsets;
  int64_t pos = enc == Encoding::kUtf8 ? 0 : 2;
  for (const auto& line : lines) {
    offsets.push_back(pos);
    std::string with_break = line + "\r\n";
    pos += enc == Encoding::kUtf8 ? static_cast<int64_t>(with_break.size())
                                  : static_cast<int64_t>(to_units(with_break).size() * 2);
  }
  return offsets;
}

// A server log of about 20 KB: start-up lines, fillers with non-ASCII text and characters
// outside the basic plane, and the lines the search entries look for. The last line is padded
// so that, in UTF-16, a pair of surrogates is cut by a block boundary.
struct Log {
  std::vector<std::string> lines;
  std::string text() const {
    std::string t;
    for (const auto& l : lines) t += l + "\r\n";
    return t;
  }
};

std::string filler(int i) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "2024-01-15 10:%02d:%02d.%02d spid%-3d     Filler %04d caf\xC3\xA9 \xE6\x97\xA5\xE6"
                "\x9C\xAC %s words",
                i / 60 % 60, i % 60, i % 100, 10 + i % 50, i, i % 7 == 0 ? "\xF0\x9F\x98\x80" : "z");
  return buf;
}

Log make_log() {
  Log log;
  auto& l = log.lines;
  l.push_back("2024-01-15 09:59:58.10 Server      Microsoft SQL Server 2019 (RTM) - 15.0.2000.5");
  l.push_back("2024-01-15 09:59:58.11 Server      Error: 1, Severity: 10, State: 1. before start");
  l.push_back("2024-01-15 09:59:58.12 Server      Server process ID is 4242.");
  for (int i = 0; i < 5; ++i) l.push_back(filler(i));
  l.push_back("2024-01-15 10:00:01.00 spid5s      Clearing tempdb database.");
  for (int i = 5; i < 10; ++i) l.push_back(filler(i));
  l.push_back("2024-01-15 10:00:02.00 Server      Build date Jan 5 2023");
  for (int i = 10; i < 120; ++i) l.push_back(filler(i));
  l.push_back("2024-01-15 10:00:05.00 spid9s      Recovery is complete.");
  for (int i = 120; i < 290; ++i) l.push_back(filler(i));
  l.push_back("2024-01-15 10:10:00.00 spid51      Error: 18456, Severity: 14, State: 8.");
  l.push_back("2024-01-15 10:10:00.00 spid51      Login failed for user 'sa'.");
  l.push_back("2024-01-15 10:11:00.00 spid52      Error: 17300 without its level");
  l.push_back("2024-01-15 10:12:00.00 spid53      OS Error: 5, Severity: 10, State: 1.");
  l.push_back(filler(290));
  l.push_back("2024-01-15 10:13:00.00 Logon       Logging into database 'master'.");
  for (int i = 291; i < 300; ++i) l.push_back(filler(i));
  l.push_back("2024-01-15 10:20:00.00 Server      The last line \xF0\x9F\x98\x80");
  // Pad the last line until the second half of a surrogate pair opens a UTF-16 block.
  for (int pad = 0; pad < 4096; ++pad) {
    std::u16string units = to_units(log.text());
    size_t len = units.size() * 2;
    for (size_t i = 0; i < units.size(); ++i) {
      if (units[i] >= 0xDC00 && units[i] < 0xE000 && i * 2 < len - 4096 &&
          (len - i * 2) % 4096 == 0) {
        return log;
      }
    }
    l.back() += ".";
  }
  ADD_FAILURE() << "no padding puts a surrogate pair across a block boundary";
  return log;
}

struct Node {
  int code;
  int count;
  std::string line;
  std::string data;
  int column;
  int64_t offset;
  bool operator==(const Node& o) const {
    return code == o.code && count == o.count && line == o.line && data == o.data &&
           column == o.column;
  }
};

struct Entry {
  int code;
  int count;
  const char* word;
  const char* exclusion;
};

// The search chain of the error-log scan.
const Entry kSearch[] = {
    {1, 1, "Server process ID is", nullptr},
    {4, 100, "Error:", "OS Error"},
    {-4, 100, "%PREV_LINE", nullptr},
    {5, 1, "Logging into", nullptr},
    {-5, 1, "%NEXT_LINE", nullptr},
    {6, 1, "Clearing tempdb", nullptr},
    {-6, 1, "%PREV_LINE_TIME", nullptr},
    {7, 1, "Recovery is complete", nullptr},
    {-7, 1, "%GET_TIMESTAMP", nullptr},
    {-9, 1, "%LAST_LINE", nullptr},
};

std::vector<Node> run_search(const std::string& path, int64_t max_bytes, int* added,
                             const Entry* entries, size_t count) {
  f_chain search{};
  f_chain result{};
  std::vector<std::string> exclusions;
  for (size_t i = 0; i < count; ++i) {
    chainAppend(&search, entries[i].word, entries[i].code, entries[i].count,
                const_cast<char*>(entries[i].exclusion), 0);
  }
  *added = read_backwards(path.c_str(), max_bytes, &search, &result);
  std::vector<Node> nodes;
  for (f_chain* n = result.next; n != nullptr; n = n->next) {
    nodes.push_back({n->code, n->count, n->line, n->data ? n->data : "", n->column, n->offset});
  }
  EXPECT_EQ(result.count, static_cast<int32_t>(nodes.size()));
  chainFreeAll(&search);
  chainFreeAll(&result);
  return nodes;
}

class ReverseReader : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = make_log();
    dir_ = jmb_test::make_dir("rback");
    const struct {
      Encoding enc;
      const char* name;
    } files[] = {{Encoding::kUtf8, "/utf8.log"},
                 {Encoding::kUtf16Le, "/utf16le.log"},
                 {Encoding::kUtf16Be, "/utf16be.log"}};
    for (const auto& f : files) {
      jmb_test::write_file(dir_ + f.name, encode(log_.text(), f.enc));
      paths_.push_back({f.enc, dir_ + f.name});
    }
  }
  void TearDown() override { set_read_backwards_options(0); }

  void use(Encoding enc) {
    set_read_backwards_options(enc == Encoding::kUtf8 ? 0 : READ_BACKWARDS_UTF16);
  }

  Log log_;
  std::string dir_;
  std::vector<std::pair<Encoding, std::string>> paths_;
};

TEST_F(ReverseReader, EveryLineComesBackWholeWithItsOffset) {
  std::string utf8 = log_.text();
  ASSERT_GT(utf8.size(), 20000u);
  // The UTF-8 block boundary cuts a line rather than falling between two.
  size_t boundary = utf8.size() - RB_BLOCK_SIZE;
  ASSERT_NE(utf8[boundary - 1], '\n');
  for (const auto& [enc, path] : paths_) {
    use(enc);
    std::vector<int64_t> offsets = line_offsets(log_.lines, enc);
    ReadBack rb;
    ASSERT_EQ(read_back_init(&rb, path.c_str(), 20480000), 1) << path;
    size_t i = log_.lines.size();
    while (const char* line = read_back_next(&rb)) {
      ASSERT_GT(i, 0u) << path;
      --i;
      ASSERT_EQ(line, log_.lines[i]) << path << " line " << i;
      EXPECT_EQ(rb.lines[rb.current].offset, offsets[i]) << path << " line " << i;
      // Forward from here, also past the loaded block: the next line, then a walk of three.
      ReadBack probe = rb;
      const char* after = read_back_prev(&probe, 1);
      if (i + 1 < log_.lines.size()) {
        ASSERT_NE(after, nullptr) << path << " line " << i;
        EXPECT_EQ(after, log_.lines[i + 1]) << path << " line " << i;
        EXPECT_EQ(probe.walk_offset, offsets[i + 1]) << path << " line " << i;
      } else {
        EXPECT_EQ(after, nullptr) << path;
      }
      for (size_t k = i + 1; k < std::min(i + 4, log_.lines.size()); ++k) {
        const char* walked = read_back_prev(&probe, -2);
        ASSERT_NE(walked, nullptr) << path << " line " << i;
        EXPECT_EQ(walked, log_.lines[k]) << path << " line " << i << " walk " << k;
      }
    }
    EXPECT_EQ(i, 0u) << path;
    read_back_close(&rb);
  }
}

TEST_F(ReverseReader, SameChainsInEveryEncoding) {
  const auto& l = log_.lines;
  auto find = [&l](const std::string& part) {
    for (const auto& line : l) {
      if (line.find(part) != std::string::npos) return line;
    }
    return std::string();
  };
  auto line_before = [&l](const std::string& line) {
    for (size_t i = 1; i < l.size(); ++i) {
      if (l[i] == line) return l[i - 1];
    }
    return std::string();
  };
  std::string logging = find("Logging into");
  std::string error = find("Error: 18456");
  std::string recovery = find("Recovery is complete");
  std::string tempdb = find("Clearing tempdb");
  std::string build = find("Build date");
  std::vector<Node> expected = {
      {-9, 1, l.back(), "", 0, 0},
      {5, 1, logging, " database 'master'.", static_cast<int>(logging.find("Logging")), 0},
      {-5, 1, line_before(logging), "", 0, 0},
      {4, 100, error, " 18456, Severity: 14, State: 8.", static_cast<int>(error.find("Error:")), 0},
      {-4, 100, find("Login failed"), "", 0, 0},
      {7, 1, recovery, ".", static_cast<int>(recovery.find("Recovery")), 0},
      {-7, 1, build, "", 0, 0},
      {6, 1, tempdb, " database.", static_cast<int>(tempdb.find("Clearing")), 0},
      {-6, 1, build, "", 0, 0},
      {1, 1, l[2], " 4242.", static_cast<int>(l[2].find("Server process")), 0},
  };
  for (const auto& [enc, path] : paths_) {
    use(enc);
    int added = 0;
    std::vector<Node> nodes = run_search(path, 20480000, &added, kSearch, std::size(kSearch));
    EXPECT_EQ(added, static_cast<int>(expected.size())) << path;
    ASSERT_EQ(nodes.size(), expected.size()) << path;
    std::vector<int64_t> offsets = line_offsets(l, enc);
    for (size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(nodes[i], expected[i]) << path << " node " << i << ": " << nodes[i].line;
      for (size_t k = 0; k < l.size(); ++k) {
        if (l[k] == nodes[i].line) {
          EXPECT_EQ(nodes[i].offset, offsets[k]) << path << " node " << i;
        }
      }
    }
  }
}

TEST_F(ReverseReader, MaximumBytesVisitsOnlyTheTail) {
  std::string utf8 = log_.text();
  for (const auto& [enc, path] : paths_) {
    use(enc);
    int64_t max = enc == Encoding::kUtf8 ? 3000 : 6000;
    ReadBack rb;
    ASSERT_EQ(read_back_init(&rb, path.c_str(), max), 1);
    std::vector<std::string> seen;
    while (const char* line = read_back_next(&rb)) seen.push_back(line);
    read_back_close(&rb);
    ASSERT_GT(seen.size(), 10u);
    size_t last = log_.lines.size() - 1;
    // Whole lines back to the first, which may be cut at its start.
    for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], log_.lines[last - i]);
    const std::string& first = log_.lines[last - seen.size() + 1];
    EXPECT_EQ(first.substr(first.size() - seen.back().size()), seen.back()) << path;
    EXPECT_LT(seen.size(), 60u) << path;
  }
}

TEST_F(ReverseReader, StopAndCountLimits) {
  // With no stop entry and a count of 2, only the last two errors of the file are taken.
  const Entry two_errors[] = {{4, 2, "Error:", nullptr}};
  for (const auto& [enc, path] : paths_) {
    use(enc);
    int added = 0;
    std::vector<Node> nodes = run_search(path, 0, &added, two_errors, 1);
    ASSERT_EQ(added, 2) << path;
    EXPECT_NE(nodes[0].line.find("OS Error: 5"), std::string::npos);
    EXPECT_NE(nodes[1].line.find("Error: 18456"), std::string::npos);
    EXPECT_EQ(nodes[0].count, 2);
    EXPECT_EQ(nodes[1].count, 1);
  }
}

// Lines longer than a block (a UTF-16 block holds 2048 characters: a message of 2047 and its
// line end do not fit), and lines cut by a block boundary, come back whole; the reading goes on
// to the start of the part asked for. A line longer than the reader carries is passed over,
// said once, and the reading still goes on.
TEST(ReverseReaderLimits, LongLinesComeBackWholeAndTheReadingGoesOn) {
  const std::string dir = jmb_test::make_dir("rback_long");
  auto error_line = [](int id, size_t length) {
    std::string l = "line Error: " + std::to_string(id) + ", Severity: 2 ";
    return l + std::string(length - l.size(), static_cast<char>('a' + id % 26));
  };
  const struct {
    const char* name;
    std::vector<size_t> lengths;  // of the lines after the first, newest last
    bool passed_over;             // a line of RB_LINE_MAX + 10 bytes is in front of them
  } cases[] = {
      // The message's line, its CR LF included, is one character longer than a UTF-16 block,
      // and a block begins where it does: the lines after it, CR LF included, hold 2047
      // characters.
      {"a message of 2047 characters", {2047, 1200, 300, 2047 - 1202 - 302 - 2}, false},
      {"a line of 20000 characters", {20000, 100, 200}, false},
      {"lines of 3000 characters across the boundaries", std::vector<size_t>(12, 3000), false},
      {"a line beyond what is carried", {100, 200}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = {"first Error: 0, Severity: 1"};
    if (c.passed_over) lines.push_back(std::string(static_cast<size_t>(RB_LINE_MAX) + 10, 'z'));
    int id = 1;
    for (size_t length : c.lengths) lines.push_back(error_line(id++, length));
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    for (Encoding enc : {Encoding::kUtf8, Encoding::kUtf16Le, Encoding::kUtf16Be}) {
      SCOPED_TRACE(std::string(c.name) + ", encoding " + std::to_string(static_cast<int>(enc)));
      const std::string path = dir + "/long.log";
      jmb_test::write_file(path, encode(text, enc));
      set_read_backwards_options(enc == Encoding::kUtf8 ? 0 : READ_BACKWARDS_UTF16);
      const Entry errors[] = {{4, 1000, "Error:", nullptr}};
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      int added = 0;
      std::vector<Node> nodes = run_search(path, 0, &added, errors, 1);
      std::string out = testing::internal::GetCapturedStdout();
      out += testing::internal::GetCapturedStderr();
      set_read_backwards_options(0);
      std::vector<std::string> expected;
      for (auto l = lines.rbegin(); l != lines.rend(); ++l)
        if (l->find("Error:") != std::string::npos) expected.push_back(*l);
      std::vector<std::string> found;
      for (const Node& n : nodes) found.push_back(n.line);
      EXPECT_EQ(found, expected);
      EXPECT_EQ(jmb_test::count_of(out, "URB0060W"), c.passed_over ? 1 : 0) << out.substr(0, 2000);

      // Each error with the line after it, read forward from the file where the error is the
      // last line of its block: whole too. A line passed over is one line still, the message of
      // the error in front of it, as far as a line is read whole.
      set_read_backwards_options(enc == Encoding::kUtf8 ? 0 : READ_BACKWARDS_UTF16);
      const Entry with_next[] = {{4, 1000, "Error:", nullptr}, {-4, 1000, "%PREV_LINE", nullptr}};
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      nodes = run_search(path, 0, &added, with_next, 2);
      testing::internal::GetCapturedStdout();
      testing::internal::GetCapturedStderr();
      set_read_backwards_options(0);
      const size_t whole = enc == Encoding::kUtf8 ? RB_LINE_MAX : RB_LINE_MAX / 2;
      expected.clear();
      for (size_t i = lines.size(); i-- > 0;) {
        if (lines[i].find("Error:") == std::string::npos) continue;
        expected.push_back(lines[i]);
        if (i + 1 < lines.size()) expected.push_back(lines[i + 1].substr(0, whole));
      }
      found.clear();
      for (const Node& n : nodes) found.push_back(n.line);
      EXPECT_EQ(found, expected);
    }
  }
}

TEST(ReverseReaderLimits, MissingFileGivesNothing) {
  f_chain search{};
  f_chain result{};
  chainAppend(&search, "x", 4, 1, nullptr, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_backwards("/nonexistent/file.log", 0, &search, &result), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("read_backwards: fileName /nonexistent/file.log, initialization failed!"),
            std::string::npos);
  EXPECT_EQ(result.count, 0);
  chainFreeAll(&search);
}

}  // namespace

namespace {

// "%PREV_LINE" in the system's own log picks the message line by time stamps and sources.
TEST(ReverseReaderPrevLine, ChosenByTimeAndSource) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string taken;  // empty: nothing taken
  } cases[] = {
      {"related line after, within 5 s",
       {"2024-01-15 10:00:00.00 spid51      Earlier text",
        "2024-01-15 10:00:10.00 spid51      Error: 50000, Severity: 16, State: 1.",
        "2024-01-15 10:00:11.00 spid51      The message text."},
       "2024-01-15 10:00:11.00 spid51      The message text."},
      {"unrelated line after: the earlier lines are joined",
       {"2024-01-15 10:00:01.00 spid60      Before it all",
        "2024-01-15 10:00:08.00 spid60      Message begins", "continued here",
        "2024-01-15 10:00:10.00 spid60      Error: 50001, Severity: 16, State: 1.",
        "2024-01-15 10:00:10.00 spid77      Unrelated next line"},
       "2024-01-15 10:00:08.00 spid60      Message begins continued here"},
      {"late related line after, unrelated line before",
       {"2024-01-15 10:00:00.00 spid90      Something else",
        "2024-01-15 10:00:10.00 spid61      Error: 50002, Severity: 16, State: 1.",
        "2024-01-15 10:00:20.00 spid61      Late message text"},
       "2024-01-15 10:00:20.00 spid61      Late message text"},
      {"nothing before with a time",
       {"no time here", "2024-01-15 10:00:10.00 spid62      Error: 50003, Severity: 16, State: 1.",
        "2024-01-15 10:00:10.00 spid99      Unrelated"},
       ""},
  };
  std::string dir = jmb_test::make_dir("prevline");
  const char* saved = env_vars.version;
  env_vars.version = "JSV";
  for (const auto& c : cases) {
    std::string text;
    for (const auto& l : c.lines) text += l + "\n";
    std::string path = dir + "/case.log";
    jmb_test::write_file(path, text);
    const Entry entries[] = {{4, 1, "Error:", nullptr}, {-4, 1, "%PREV_LINE", nullptr}};
    int added = 0;
    std::vector<Node> nodes = run_search(path, 0, &added, entries, 2);
    ASSERT_EQ(nodes.size(), c.taken.empty() ? 1u : 2u) << c.name;
    EXPECT_NE(nodes[0].line.find("Error: 5000"), std::string::npos) << c.name;
    if (!c.taken.empty()) {
      EXPECT_EQ(nodes[1].line, c.taken) << c.name;
      EXPECT_EQ(nodes[1].code, -4) << c.name;
    }
  }
  env_vars.version = saved;
}

}  // namespace

namespace {

// The action words at the edges of the file, the stop entry and the exclusion, on small logs.
TEST(ReverseReaderActions, EdgesStopsAndExclusions) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::vector<Entry> entries;
    std::vector<std::string> nodes;  // "code:line" in chain order
    const char* warning;             // expected in the message log, or null
  } cases[] = {
      {"next line at the start of the file",
       {"Logging into master", "other", "last"},
       {{5, 1, "Logging into", nullptr}, {-5, 1, "%NEXT_LINE", nullptr}},
       {"5:Logging into master"},
       nullptr},
      {"no year before the match",
       {"x 1990", "Recovery is complete", "y 2024"},
       {{7, 1, "Recovery", nullptr}, {-7, 1, "%GET_TIMESTAMP", nullptr}},
       {"7:Recovery is complete"},
       "Can't find timestamp"},
      {"no year after the match",
       {"x 2024", "Clearing tempdb", "y 1990"},
       {{6, 1, "Clearing tempdb", nullptr}, {-6, 1, "%PREV_LINE_TIME", nullptr}},
       {"6:Clearing tempdb"},
       "Can't find timestamp"},
      {"stop entry sixth from the end",
       {"a", "Error: 9, Severity: 1", "b", "c", "Server process ID is 7", "d", "e",
        "Error: 8, Severity: 2", "f", "g"},
       {{1, 1, "Server process ID is", nullptr}, {4, 10, "Error:", nullptr}},
       {"4:Error: 8, Severity: 2", "1:Server process ID is 7"},
       nullptr},
      {"line after the file's last line",
       {"a", "Error: 1, Severity: 2"},
       {{4, 5, "Error:", nullptr}, {-4, 5, "%PREV_LINE", nullptr}},
       {"4:Error: 1, Severity: 2"},
       nullptr},
      {"excluded line does not act",
       {"OS Error : 5 Severity: 1", "after", "Error : 6 Severity: 2", "end"},
       {{4, 5, "Error :", "OS Error :"}, {-4, 5, "%PREV_LINE", nullptr}},
       {"4:Error : 6 Severity: 2", "-4:end"},
       nullptr},
      {"later actions link after the one appended",
       {"before", "M match", "after"},
       {{5, 1, "M ", nullptr}, {-5, 1, "%NEXT_LINE", nullptr}, {-5, 1, "%PREV_LINE", nullptr}},
       {"5:M match", "-5:before", "-5:after"},
       nullptr},
  };
  std::string dir = jmb_test::make_dir("actions");
  for (const auto& c : cases) {
    std::string text;
    for (const auto& l : c.lines) text += l + "\n";
    std::string path = dir + "/case.log";
    jmb_test::write_file(path, text);
    testing::internal::CaptureStdout();
    int added = 0;
    std::vector<Node> nodes = run_search(path, 0, &added, c.entries.data(), c.entries.size());
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> got;
    for (const auto& n : nodes) got.push_back(std::to_string(n.code) + ":" + n.line);
    EXPECT_EQ(got, c.nodes) << c.name;
    EXPECT_EQ(added, static_cast<int>(c.nodes.size())) << c.name;
    if (c.warning != nullptr) {
      EXPECT_NE(out.find(c.warning), std::string::npos) << c.name << out;
    }
  }
}

}  // namespace

namespace {

// One stray byte after the last line of a UTF-16 log (a torn write) is no line of its own:
// the reader gives the file's lines and nothing after them, walking backwards or forwards.
TEST(ReverseReaderUtf16, AStrayByteAtTheEndIsNoLine) {
  const std::vector<std::string> lines = {
      "2024-01-15 10:00:00.00 spid51      Error: 5, Severity: 20, State: 1.",
      "2024-01-15 10:00:00.00 spid51      The last line."};
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"little-endian with a mark", encode(text, Encoding::kUtf16Le)},
      {"big-endian with a mark", encode(text, Encoding::kUtf16Be)},
      {"little-endian without a mark", encode(text, Encoding::kUtf16Le).substr(2)},
  };
  std::string dir = jmb_test::make_dir("rback_stray_end");
  set_read_backwards_options(READ_BACKWARDS_UTF16);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/odd.log";
    jmb_test::write_file(path, c.bytes + "X");
    ReadBack rb;
    ASSERT_EQ(read_back_init(&rb, path.c_str(), 0), 1);
    std::vector<std::string> seen;
    while (const char* line = read_back_next(&rb)) {
      seen.push_back(line);
      if (seen.size() == 1) {
        ReadBack probe = rb;
        EXPECT_EQ(read_back_prev(&probe, 1), nullptr) << "a line after the last";
      }
    }
    read_back_close(&rb);
    EXPECT_EQ(seen, (std::vector<std::string>{lines[1], lines[0]}));
    // The last line's next line: nothing is taken.
    const Entry entries[] = {{5, 1, "The last line", nullptr}, {-5, 1, "%PREV_LINE", nullptr}};
    int added = 0;
    std::vector<Node> nodes = run_search(path, 0, &added, entries, 2);
    EXPECT_EQ(added, 1);
  }
  set_read_backwards_options(0);
}

}  // namespace
