// Lines of the error log as the reader gives them: the encodings, line ends and byte
// positions, the scanf forms, the split, line times, and the event and row built from them.
#include <gtest/gtest.h>

#include <cstring>

#include "errorlog_fixture.h"
#include "jmbstamp.h"
#include "jsverror.h"
#include "jsverror_reader.h"
#include "scratch.h"
#include "jmbutil.h"

namespace {

using namespace jsv::errorlog;
using errorlog_test::Form;

TEST(ErrorLogReader, EncodingComesFromTheFirstTwoBytes) {
  struct Case {
    const char* bytes;
    size_t length;
    Encoding expected;
  } cases[] = {{"\xFF\xFE" "2\0", 4, Encoding::utf16le},
               {"2\0" "0\0", 4, Encoding::utf16le},
               {"20", 2, Encoding::utf8},
               {"\xEF\xBB\xBF" "2", 4, Encoding::utf8},
               {"2", 1, Encoding::utf8},
               {"", 0, Encoding::utf8}};
  for (const Case& c : cases)
    EXPECT_EQ(encoding_of(reinterpret_cast<const unsigned char*>(c.bytes), c.length), c.expected)
        << "bytes: " << c.length;
}

// The error log is a name given by hand: a FIFO that nobody writes to or a device is no log
// to open, said at once instead of waiting for a writer.
TEST(ErrorLogReader, OnlyARegularFileOpens) {
  std::string dir = jmb_test::make_dir("reader_kinds");
  jmb_test::IdleFifo fifo(dir + "/errorlog.fifo");
  for (const std::string& path : {fifo.path(), std::string("/dev/zero"), dir}) {
    LogReader reader;
    EXPECT_FALSE(reader.Open(path)) << path;
  }
  EXPECT_FALSE(fifo.Released()) << "the log's FIFO was opened and waited on";
  jmb_test::write_file(dir + "/errorlog", "2024-01-01 00:00:00.00 Server      up\r\n");
  LogReader reader;
  EXPECT_TRUE(reader.Open(dir + "/errorlog"));
}

// Each form and line end: the lines as char16_t text, their ends, and the byte position after
// each, which is what offsets count.
TEST(ErrorLogReader, LinesAndPositionsInEveryFormAndLineEnd) {
  for (Form form : errorlog_test::kForms) {
    for (const char* eol : {"\r\n", "\n"}) {
      SCOPED_TRACE(std::string(errorlog_test::form_name(form)) + (eol[0] == '\r' ? " CRLF" : " LF"));
      std::string dir = jmb_test::make_dir("reader");
      errorlog_test::LogFile log(dir + "/errorlog", form);
      const std::string l1 = errorlog_test::line("2011-05-26 14:30:05.12", "Logon", "Ärger €", eol);
      const std::string l2 = errorlog_test::line("2011-05-26 14:30:06.00", "spid51", "x", eol);
      const std::string tail = "2011-05-26 14:30:07.00 half";
      log.Write(l1 + l2 + tail);
      LogReader reader;
      ASSERT_TRUE(reader.Open(log.path()));
      EXPECT_EQ(reader.encoding(), form == Form::utf8 ? Encoding::utf8 : Encoding::utf16le);
      std::u16string got;
      LogReader::End end;
      ASSERT_TRUE(reader.ReadLine(&got, &end));
      std::u16string expected = widen(l1);
      if (form == Form::utf16_mark) expected.insert(expected.begin(), 0xFEFF);
      EXPECT_EQ(got, expected);
      EXPECT_EQ(end, LogReader::End::feed);
      const int64_t mark = form == Form::utf16_mark ? 2 : 0;
      EXPECT_EQ(reader.Position(), mark + static_cast<int64_t>(log.Bytes(l1)));
      ASSERT_TRUE(reader.ReadLine(&got, &end));
      EXPECT_EQ(got, widen(l2));
      ASSERT_TRUE(reader.ReadLine(&got, &end));
      EXPECT_EQ(got, widen(tail));
      EXPECT_EQ(end, LogReader::End::file) << "a line without its line feed";
      EXPECT_EQ(reader.Position(), log.Size());
      EXPECT_FALSE(reader.ReadLine(&got, &end));

      // The split of the first line: the mark is no part of the date.
      ASSERT_TRUE(reader.Seek(0));
      ASSERT_TRUE(reader.ReadLine(&got));
      SplitLine split;
      size_t at = SplitErrorLogLine(got, &split);
      EXPECT_EQ(narrow(split.date.view()), "2011-05-26");
      EXPECT_EQ(narrow(split.time.view()), "14:30:05.12");
      EXPECT_EQ(narrow(split.source.view()), "Logon");
      EXPECT_EQ(narrow(split.text), std::string("Ärger €") + eol);
      EXPECT_EQ(got.substr(at), split.text);
    }
  }
}

TEST(ErrorLogReader, ReadsTakeAtMost2047CharactersAndKeepPairsWhole) {
  for (Form form : {Form::utf16, Form::utf8}) {
    SCOPED_TRACE(errorlog_test::form_name(form));
    std::string dir = jmb_test::make_dir("long");
    errorlog_test::LogFile log(dir + "/errorlog", form);
    // 2046 letters then a pair that would end at 2048: it opens the next piece.
    std::string text = std::string(2046, 'a') + "\xF0\x9F\x98\x80" + std::string(950, 'b') + "\n";
    log.Write(text);
    LogReader reader;
    ASSERT_TRUE(reader.Open(log.path()));
    std::u16string got;
    LogReader::End end;
    ASSERT_TRUE(reader.ReadLine(&got, &end));
    EXPECT_EQ(got.size(), 2046u);
    EXPECT_EQ(end, LogReader::End::cap);
    ASSERT_TRUE(reader.ReadLine(&got, &end));
    EXPECT_EQ(got.size(), 953u);
    EXPECT_EQ(got[0], 0xD83D);
    EXPECT_EQ(end, LogReader::End::feed);
  }
}

// A full volume cuts a line so long that the error line the server writes behind it begins
// around the characters one read takes: the error line and its message are read as lines of
// their own wherever the reader's buffer ends (a small block, as the time-window scan reads,
// or the end of a large one right behind the read's characters), with the longest error line
// (a 10-digit number, a long source word).
TEST(ErrorLogReader, AnErrorLineAtTheReadLimitWhereverTheBufferEnds) {
  const std::string when = "2011-05-26 14:30:05.12";
  const std::string sources[] = {"spid51", std::string(kLogSourceMax, 's')};
  const std::string filler = errorlog_test::line(when, "spid5", std::string(90, 'f'));
  for (Form form : {Form::utf16, Form::utf8}) {
    for (const std::string& source : sources) {
      const std::string error =
          errorlog_test::line(when, source, "Error: 2147483647, Severity: 25, State: 255.");
      const std::string message = errorlog_test::line(when, source, "its message");
      const std::string after = errorlog_test::line(when, "spid6", "after");
      for (const size_t block : {size_t{2048}, size_t{64 * 1024}}) {
        for (const int from_limit : {-30, -5, -1, 0, 1, 5}) {
          const std::string part =
              errorlog_test::line(when, "spid9", std::string(kLineCharacters + from_limit -
                                                                 errorlog_test::line(when, "spid9", "", "").size(),
                                                             'a'),
                                  "");
          // Fillers so that a large block's buffer ends a few bytes behind the read's characters.
          const size_t unit = form == Form::utf8 ? 1 : 2;
          std::string lines;
          if (block / unit > 2 * kLineCharacters) {
            const size_t target = block / unit - (kLineCharacters + 3);
            while (target - lines.size() > 2 * filler.size()) lines += filler;
            lines += errorlog_test::line(
                when, "spid5",
                std::string(target - lines.size() - filler.size() + 90, 'f'));
          }
          SCOPED_TRACE(std::string(errorlog_test::form_name(form)) + " source " + source +
                       " block " + std::to_string(block) + " at " + std::to_string(from_limit));
          std::string dir = jmb_test::make_dir("limit_buffer");
          jmb_test::write_file(dir + "/errorlog",
                               errorlog_test::encode(lines + part + error + message + after, form, true));
          LogReader reader(block);
          ASSERT_TRUE(reader.Open(dir + "/errorlog"));
          std::vector<std::u16string> starts;
          std::u16string got;
          while (true) {
            const bool opens = reader.AtLineStart();
            if (!reader.ReadLine(&got)) break;
            if (opens) starts.push_back(got);
          }
          ASSERT_GE(starts.size(), 3u);
          EXPECT_EQ(starts[starts.size() - 3], widen(error));
          EXPECT_EQ(starts[starts.size() - 2], widen(message));
        }
      }
    }
  }
}

TEST(ErrorLogReader, BadBytesAndHalfCharactersKeepThePositions) {
  std::string dir = jmb_test::make_dir("bad");
  // A stray continuation byte and a cut sequence in UTF-8.
  jmb_test::write_file(dir + "/utf8", "a\x80" "b\xE2\x82" "c\n" "d\n");
  LogReader reader;
  ASSERT_TRUE(reader.Open(dir + "/utf8"));
  std::u16string got;
  ASSERT_TRUE(reader.ReadLine(&got));
  EXPECT_EQ(got, u"a\uFFFDb\uFFFD\uFFFDc\n");
  EXPECT_EQ(reader.Position(), 7);
  // UTF-16 with the last unit half written: that byte is not used yet.
  jmb_test::write_file(dir + "/utf16", std::string("a\0\n\0b", 5));
  ASSERT_TRUE(reader.Open(dir + "/utf16"));
  ASSERT_TRUE(reader.ReadLine(&got));
  EXPECT_FALSE(reader.ReadLine(&got));
  EXPECT_EQ(reader.Position(), 4);
  // A UTF-16 position may be odd: stray bytes put the lines after them out of step.
  ASSERT_TRUE(reader.Seek(3));
  EXPECT_EQ(reader.Position(), 3);
  EXPECT_FALSE(reader.Seek(-5));
}

// Stray bytes in a UTF-16 log put the lines after them one byte out of step: the reader finds
// its step again at the next CR LF, skips (and traces) the stray bytes in front of that line
// and gives the lines after it whole, so that nothing later is lost.
TEST(ErrorLogReader, Utf16FindsItsStepAgainAfterStrayBytes) {
  auto utf16 = [](const std::string& text) {
    return errorlog_test::encode(text, Form::utf16, false);
  };
  const std::string first = errorlog_test::line("2011-05-26 14:30:05.12", "spid5", "first");
  // An error and its message: what a cut must not lose.
  const std::string next =
      errorlog_test::line("2011-05-26 14:30:06.00", "spid6", "Error: 9002, Severity: 17, State: 2.");
  const std::string last = errorlog_test::line("2011-05-26 14:30:06.00", "spid6", "last");
  const struct {
    const char* name;
    std::string stray;
    std::string after_first;  // the line read after the first: "next" whole, or garbled
    long skipped;             // bytes traced as skipped
  } cases[] = {
      {"one byte", "A", next, 1},
      {"a line of odd length in 8 bits", "written in 8 bits\r\n", next, 19},
      // The torn line, garbled, ends where the error line "next" begins inside it: "next" whole.
      {"a torn write", utf16("2011-05-26 14:30:05.50 spid8   cut") + "X", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = jmb_test::make_dir("stray");
    jmb_test::write_file(dir + "/errorlog",
                         "\xFF\xFE" + utf16(first) + c.stray + utf16(next) + utf16(last));
    errorlog_test::Trace trace;
    LogReader reader;
    ASSERT_TRUE(reader.Open(dir + "/errorlog"));
    std::u16string got;
    LogReader::End end;
    ASSERT_TRUE(reader.ReadLine(&got, &end));
    EXPECT_EQ(got, u"\uFEFF" + widen(first));
    ASSERT_TRUE(reader.ReadLine(&got, &end));
    if (!c.after_first.empty()) {
      EXPECT_EQ(end, LogReader::End::feed);
      EXPECT_EQ(got, widen(c.after_first));
    } else {
      EXPECT_EQ(end, LogReader::End::stamp);
      ASSERT_TRUE(reader.ReadLine(&got, &end));
      EXPECT_EQ(got, widen(next));
      EXPECT_TRUE(reader.Inside());
    }
    ASSERT_TRUE(reader.ReadLine(&got, &end));
    EXPECT_EQ(got, widen(last));
    EXPECT_EQ(reader.Position(),
              static_cast<int64_t>(jmb_test::read_file(dir + "/errorlog").size()));
    EXPECT_FALSE(reader.ReadLine(&got, &end));
    EXPECT_NE(trace.Text().find("UTF-16 text out of step: " + std::to_string(c.skipped) +
                                " bytes skipped at offset " +
                                std::to_string(2 + utf16(first).size())),
              std::string::npos)
        << trace.Text();
  }
}

TEST(ErrorLogScan, ScanfFormsOverWideText) {
  struct Case {
    const char* text;
    const char* format;
    int stored;
    long a, b, c;
  } cases[] = {
      {"Error: 18456, Severity: 14, State: 8.", "Error: %ld, Severity: %d, State: %d.", 3, 18456, 14, 8},
      {"Error:18456,Severity:14,State:8.", "Error: %ld, Severity: %d, State: %d.", 3, 18456, 14, 8},
      {"Error:\t 17 ,Severity: 1", "Error: %ld, Severity: %d, State: %d.", 1, 17, 0, 0},
      {"Error: 17, Severity: x", "Error: %ld, Severity: %d, State: %d.", 1, 17, 0, 0},
      {"Error: -1, Severity: +20, State: 99999999999.", "Error: %ld, Severity: %d, State: %d.", 3, -1, 20, 2147483647},
      {"Errors: 1", "Error: %ld, Severity: %d, State: %d.", 0, 0, 0, 0},
      {"", "Error: %ld, Severity: %d, State: %d.", -1, 0, 0, 0},
      {"   ", "%d-%d-%d", -1, 0, 0, 0},
      {"2011-05-26", "%d-%d-%d", 3, 2011, 5, 26},
      {"2011/05/26", "%d-%d-%d", 1, 2011, 0, 0},
      {"14:30:05.12", "%d:%d:%d", 3, 14, 30, 5},
      {"severity=24, x", "severity=%d", 1, 24, 0, 0},
  };
  for (const Case& c : cases) {
    long a = 0;
    int b = 0, d = 0;
    int stored = scan(widen(c.text), c.format, {into(&a), into(&b), into(&d)});
    EXPECT_EQ(stored, c.stored) << c.text;
    EXPECT_EQ(a, c.a) << c.text;
    EXPECT_EQ(b, c.b) << c.text;
    EXPECT_EQ(d, c.c) << c.text;
  }
  DateWord date, time;
  long offset = 0;
  EXPECT_EQ(scan(u"2011-05-26 14:30:05.12 4242", "%s %s %ld", {into(&date), into(&time), into(&offset)}), 3);
  EXPECT_EQ(narrow(date.view()), "2011-05-26");
  EXPECT_EQ(offset, 4242);
  EXPECT_EQ(scan(u"a-very-long-word-beyond-the-room x", "%s", {into(&date)}), 1);
  EXPECT_EQ(narrow(date.view()), "a-very-long-word") << "cut to the word's room";
}

TEST(ErrorLogScan, SplitOfLines) {
  struct Case {
    const char* line;
    const char* date;
    const char* time;
    const char* source;
    const char* text;
  } cases[] = {
      {"2011-05-26 14:30:05.12 Logon       Login failed.\r\n", "2011-05-26", "14:30:05.12", "Logon", "Login failed.\r\n"},
      {"2011-05-26 14:30:05.12 Logon x\n", "2011-05-26", "14:30:05.12", "Logon", "x\n"},
      {"\t2011-05-26\t14:30:05.12\tspid7s\t\ttext  with  blanks", "2011-05-26", "14:30:05.12", "spid7s", "text  with  blanks"},
      {"2011-05-26 14:30:05.12 Server\r\n", "2011-05-26", "14:30:05.12", "Server", ""},
      {"2011-05-26 14:30:05.12\r\n", "", "", "", ""},
      {"\r\n", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SplitLine split;
    SplitErrorLogLine(widen(c.line), &split);
    EXPECT_EQ(narrow(split.date.view()), c.date) << c.line;
    EXPECT_EQ(narrow(split.time.view()), c.time) << c.line;
    EXPECT_EQ(narrow(split.source.view()), c.source) << c.line;
    EXPECT_EQ(narrow(split.text), c.text) << c.line;
  }
}

// Where a stamp of the log's line shape opens an entry inside a line, the same for the agent's
// UTF-16 text and the reverse reader's 8-bit lines; an entry begun there is an error line only
// with the whole text of one.
TEST(ErrorLogScan, TheLineShapeThatBeginsAnEntryInsideALine) {
  const struct {
    const char* line;
    size_t entry;  // where the first entry inside the line begins; npos for none
  } cases[] = {
      {"2011-05-26 14:30:05.12 spid9       Starting up dat2011-05-26 14:31:00.00 spid51      x",
       50},
      {"cut2011-05-26 14:31:00.930 Logon       x", 3},                 // thousandths
      {"x 2011-05-26 14:31:00.00\tspid51\tx", 2},                      // tabs
      {"x 2011-13-26 14:31:00.00 spid51      x", std::string::npos},   // no month 13
      {"x 2011-05-26 24:31:00.00 spid51      x", std::string::npos},   // no hour 24
      {"x 2011-05-26 14:31:00 spid51      x", std::string::npos},      // no hundredths
      {"x 2011-05-26 14:31:00.00 spid51", std::string::npos},          // its word not whole yet
      {"x 2011-05-26 14:31:00.00 spid51\r\n", std::string::npos},      // a word that ends the line
      {"x 2011-05-26 14:31:00.00   ", std::string::npos},               // no word
      {"x 1-1-1 1:1:1 s Error:Severity:State:", std::string::npos},
  };
  for (const auto& c : cases) {
    const std::string eight = c.line;
    const std::u16string wide = widen(c.line);
    const size_t want = c.entry == std::string::npos ? eight.size() : c.entry;
    EXPECT_EQ(next_log_stamp(eight.data(), eight.size(), 1), want) << c.line;
    EXPECT_EQ(next_log_stamp(wide.data(), wide.size(), 1), want) << c.line;
  }
  const struct {
    const char* text;
    bool whole;
  } texts[] = {
      {"Error: 50003, Severity: 22, State: 1.\r\n", true},
      {"Error : 605, Severity : 21, State : 3.", true},
      {"Error: 50003, Severity: 22, State: 1.'. Reason: x.\r\n", false},
      {"Error: 50003, Severity: 22, Sta", false},
      {"Error: x, Severity: 22, State: 1.", false},
  };
  for (const auto& t : texts) {
    const std::u16string wide = widen(t.text);
    EXPECT_EQ(is_whole_error_text(wide.data(), wide.size()), t.whole) << t.text;
  }
  // Where a line is cut: in front of an error line that runs to the line's end (its line feed,
  // or the characters' end for lines given without theirs), not at a stamp in a log-on's name
  // or in the server's own words.
  const struct {
    const char* line;
    bool ended;   // the characters end at the line's end
    size_t cut;   // npos for none
  } cuts[] = {
      {"2011-05-26 14:30:05.12 spid9       Starting up dat2011-05-26 14:31:00.00 spid51      "
       "Error: 1, Severity: 20, State: 1.\r\n",
       false, 50},
      {"2011-05-26 14:30:05.12 spid9       Starting up dat2011-05-26 14:31:00.00 spid51      "
       "Error: 1, Severity: 20, State: 1.",
       true, 50},
      {"2011-05-26 14:30:05.12 spid9       Starting up dat2011-05-26 14:31:00.00 spid51      "
       "Error: 1, Severity: 20, State: 1.",
       false, std::string::npos},  // its line end not written yet
      {"2011-05-26 14:30:05.12 Logon       Login failed for user 'x 2011-05-26 14:31:00.10 "
       "spid9s y'. Reason: Password did not match that for the login provided. [CLIENT: "
       "10.0.0.9]\r\n",
       false, std::string::npos},
      {"2011-05-26 14:30:05.12 Logon       Login failed for user '2011-05-26 14:31:00.10 Logon"
       "       Error: 18456, Severity: 14, State: 5.'. Reason: x. [CLIENT: 10.0.0.9]\r\n",
       false, std::string::npos},
      {"2011-05-26 14:30:05.12 spid23s     CHECKDB for database 'Sales' finished without errors "
       "on 2011-05-26 14:25:56.347 (local time). This is an informational message only; no user "
       "action is required.\r\n",
       false, std::string::npos},
  };
  for (const auto& c : cuts) {
    const std::string eight = c.line;
    const std::u16string wide = widen(c.line);
    const size_t want = c.cut == std::string::npos ? eight.size() : c.cut;
    EXPECT_EQ(next_log_cut(eight.data(), eight.size(), 1, c.ended), want) << c.line;
    EXPECT_EQ(next_log_cut(wide.data(), wide.size(), 1, c.ended), want) << c.line;
  }
  const std::string error = "2011-05-26 14:31:00.00 spid51      Error: 1, Severity: 20, State: 1.";
  // An error line begun inside a line has its message behind it: its stamp and source, and
  // no error line (a real error of the same stamp stays one of its own).
  for (const auto& [next, message] : std::vector<std::pair<std::string, bool>>{
           {"2011-05-26 14:31:00.00 spid51      its message\r\n", true},
           {"2011-05-26 14:31:00.00 spid51      Error: 9002, Severity: 17, State: 2.\r\n", false},
           {"2011-05-26 14:31:00.00 spid52      its message\r\n", false}})
    EXPECT_EQ(is_message_of(error.data(), error.size(), next.data(), next.size()), message) << next;
  for (const auto& [next, same] : std::vector<std::pair<std::string, bool>>{
           {"2011-05-26 14:31:00.00 spid51      its message", true},
           {"2011-05-26\t14:31:00.00 spid51 its message", true},
           {"2011-05-26 14:31:00.01 spid51      its message", false},
           {"2011-05-26 14:31:00.00 spid52      its message", false},
           {"2011-05-26 14:31:00.00", false}})
    EXPECT_EQ(same_log_head(error.data(), error.size(), next.data(), next.size()), same) << next;
}

// A sweep of the text a client chooses inside lines the server writes whole: each look of a
// stamp (a stamp and a source word, a whole error line, thousandths, tabs) at every place of a
// failed log-on's name, a database's name in the server's own words and a client's RAISERROR
// text followed by a real error of the same stamp. Every line comes back whole from the
// reader in each form, and the 8-bit rule finds no cut in it.
TEST(ErrorLogReader, ChosenTextThatLooksLikeAStampCutsNoLine) {
  const std::string when = "2011-05-26 14:30:05.12";
  const std::string stamps[] = {
      "2011-05-26 14:30:05.12 spid51 ",
      "2011-05-26 14:30:05.12 Logon       Error: 18456, Severity: 14, State: 5.",
      "2011-05-26 14:30:05.127\tspid9s\t",
      "2011-05-26 14:30:05.12 spid53      Error: 9002, Severity: 17, State: 2.",
  };
  const std::string chosen = "sales_admin";
  // Each shape: the lines the server writes around the client's text at %.
  const std::vector<std::string> shapes[] = {
      {errorlog_test::line(when, "Logon", "Error: 18456, Severity: 14, State: 8."),
       errorlog_test::line(when, "Logon",
                           "Login failed for user '%'. Reason: Password did not match that for "
                           "the login provided. [CLIENT: 10.0.0.9]")},
      {errorlog_test::line(when, "spid23s", "Starting up database '%'.")},
      {errorlog_test::line(when, "spid53", "Error: 50000, Severity: 16, State: 1."),
       errorlog_test::line(when, "spid53", "%"),
       errorlog_test::line(when, "spid53", "Error: 9002, Severity: 17, State: 2."),
       errorlog_test::line(when, "spid53", "The transaction log for database 'Sales' is full.")},
  };
  const std::string dir = jmb_test::make_dir("chosen_stamps");
  size_t tried = 0;
  for (const auto& shape : shapes) {
    for (const auto& stamp : stamps) {
      for (size_t at = 0; at <= chosen.size(); ++at) {
        const std::string text = chosen.substr(0, at) + stamp + chosen.substr(at);
        std::vector<std::string> lines;
        // A first line that takes a mark's place.
        std::string log = errorlog_test::line(when, "Server", "UTC adjustment: 0:00");
        for (std::string l : shape) {
          const size_t slot = l.find('%');
          if (slot != std::string::npos) l.replace(slot, 1, text);
          lines.push_back(l);
          log += l;
        }
        for (Form form : errorlog_test::kForms) {
          SCOPED_TRACE(std::string(errorlog_test::form_name(form)) + ": " + text + " in " +
                       shape[0]);
          jmb_test::write_file(dir + "/errorlog", errorlog_test::encode(log, form, true));
          LogReader reader;
          ASSERT_TRUE(reader.Open(dir + "/errorlog"));
          std::u16string got;
          LogReader::End end;
          ASSERT_TRUE(reader.ReadLine(&got, &end));
          for (const auto& l : lines) {
            ASSERT_TRUE(reader.ReadLine(&got, &end));
            EXPECT_EQ(end, LogReader::End::feed);
            EXPECT_EQ(got, widen(l));
          }
        }
        // The 8-bit rule, on lines given without their line ends: no cut, or one whose next
        // line is no message of it.
        for (size_t k = 0; k < lines.size(); ++k) {
          const std::string bare = lines[k].substr(0, lines[k].size() - 2);
          const size_t cut = next_log_cut(bare.data(), bare.size(), 1, true);
          if (cut == bare.size()) continue;
          ASSERT_LT(k + 1, lines.size()) << bare;
          EXPECT_FALSE(is_message_of(bare.data() + cut, bare.size() - cut, lines[k + 1].data(),
                                     lines[k + 1].size()))
              << bare;
        }
        ++tried;
      }
    }
  }
  EXPECT_GT(tried, 0u);
}

TEST(ErrorLogScan, LineTimesAndTheirOrder) {
  LineTime t;
  EXPECT_TRUE(read_date(u"2011-05-26", &t));
  EXPECT_TRUE(read_time(u"14:30:05.12", &t));
  EXPECT_EQ(t.year, 111);
  EXPECT_EQ(t.month, 5);
  EXPECT_EQ(t.second, 5);
  LineTime kept = t;
  EXPECT_FALSE(read_date(u"26/05/2011", &t));
  EXPECT_FALSE(read_time(u"14h30", &t));
  EXPECT_FALSE(TimeIsLater(t, kept) || TimeIsLater(kept, t)) << "an unreadable date keeps the time";
  EXPECT_TRUE(read_date(u"99-1-2", &t));
  EXPECT_EQ(t.year, 99) << "years up to 1900 stay as written";

  const LineTime base{111, 5, 26, 14, 30, 5};
  struct Case {
    LineTime other;
    bool later;
  } cases[] = {{{111, 5, 26, 14, 30, 6}, true},  {{111, 5, 26, 14, 30, 5}, false},
               {{111, 5, 26, 14, 29, 59}, false}, {{112, 1, 1, 0, 0, 0}, true},
               {{111, 4, 30, 23, 59, 59}, false}, {{0, 0, 0, 0, 0, 0}, false}};
  for (const Case& c : cases) EXPECT_EQ(TimeIsLater(c.other, base), c.later) << c.other.year;
  EXPECT_TRUE(TimeIsLater(base, LineTime{}));
}

// The event of the 18456 line, field by field, and the row around it.
TEST(ErrorLogEvent, FieldsOfALogonError) {
  const LineTime when{111, 5, 26, 14, 30, 5};
  // The line's instant on its log's clock: here a server in UTC.
  const time_t then = 1306420205;
  ErrorLogEvent e;
  detail::copy_data_to_structure_at(&e, when, then, 18456, 14, 8,
                                    u"Login failed for user 'sa'.\r\n", u"Logon",
                                    then + 90 * 60 + 59);
  EXPECT_EQ(std::string(e.msgtime, 16), "1110526143005000");
  EXPECT_EQ(e.msgage, 90);
  EXPECT_EQ(std::string(e.errorid, 12), "18456       ");
  EXPECT_EQ(e.severity, 14);
  EXPECT_EQ(e.sqlstate, 8);
  EXPECT_EQ(std::string(e.msgissuer, 8), "Logon   ");
  EXPECT_EQ(std::string(e.errspid, 48), "Logon" + std::string(43, ' '));
  EXPECT_EQ(std::string(e.umsgtext, 30), "Login failed for user 'sa'.\r\n ");
  EXPECT_EQ(std::string(e.samptime, 16), "1110526160104000") << "the moment the event is made";

  jut::set_env("COLL_SERVERID", "SRV1");
  jut::set_env("COLL_HOSTNAME", "dbhost");
  load_env_vars(&env_vars);
  ErrorLogRow row;
  prepare_to_send(&row, e);
  int32_t sample, rowno;
  memcpy(&sample, row.bytes + 64, 4);
  memcpy(&rowno, row.bytes + 68, 4);
  EXPECT_EQ(sample, 1);
  EXPECT_EQ(rowno, 1);
  char node[64] = {};
  DetermineLocalHost(node, sizeof node);
  EXPECT_EQ(std::string(row.bytes, strlen(node)), node);
  EXPECT_EQ(std::string(row.bytes + 88, 32), "SRV1" + std::string(28, ' '));
  EXPECT_EQ(std::string(row.bytes + 120, 64), "dbhost" + std::string(58, ' '));
  EXPECT_EQ(std::string(row.bytes + 72, 3).find(' '), std::string::npos);
  EXPECT_EQ(memcmp(row.bytes + 184, &e, sizeof e), 0);
}

// The text and source fields: halving, cuts at characters, the issuer's seven bytes.
TEST(ErrorLogEvent, TextAndSourceFitTheirFields) {
  const std::u16string pair = u"\U0001F600";
  struct Case {
    const char* name;
    std::u16string text;
    std::u16string source;
    std::string umsgtext;  // the field's text, blanks after it
    std::string errspid;
    std::string msgissuer;
  } cases[] = {
      {"nine-character source", u"x\r\n", u"spid1234s", "x\r\n", "spid1234s", "spid123 "},
      {"600 characters are halved", std::u16string(598, u'a') + u"\r\n", u"Logon",
       std::string(300, 'a'), "Logon", "Logon   "},
      {"359 bytes fit with the terminator", std::u16string(359, u'a'), u"s",
       std::string(359, 'a'), "s", "s       "},
      {"360 bytes do not", std::u16string(360, u'a'), u"s", std::string(180, 'a'), "s",
       "s       "},
      {"a pair at the halving point stays out whole",
       std::u16string(299, u'a') + pair + std::u16string(297, u'b') + u"\r\n", u"s",
       std::string(299, 'a'), "s", "s       "},
      {"halved text still too long is cut at a character", u"x" + std::u16string(400, u'€'), u"s",
       "x" + [] { std::string s; for (int k = 0; k < 119; ++k) s += "€"; return s; }(), "s",
       "s       "},
      {"a source over 47 bytes is cut at a character", u"x", std::u16string(30, u'ü'), "x",
       [] { std::string s; for (int k = 0; k < 23; ++k) s += "ü"; return s; }(),
       "\xC3\xBC\xC3\xBC\xC3\xBC\xC3 "},
      {"a lone surrogate becomes a replacement character", u"a\xD800" u"b", u"s",
       "a\xEF\xBF\xBD" "b", "s", "s       "},
  };
  for (const Case& c : cases) {
    ErrorLogEvent e;
    std::string traced;
    {
      errorlog_test::Trace trace;
      copy_data_to_structure(&e, LineTime{111, 5, 26, 14, 30, 5}, 0, 1, 20, 1, c.text, c.source);
      traced = trace.Text();
    }
    // Only a cut, not halving, loses the text's end.
    const bool cut = std::string(c.name).find("cut at a character") != std::string::npos;
    EXPECT_EQ(traced.find("\t\tError in WideCharToMultiByte() Errorcode is 7 \n") !=
                  std::string::npos,
              cut)
        << c.name << traced;
    EXPECT_EQ(std::string(e.umsgtext, 360),
              c.umsgtext + std::string(360 - c.umsgtext.size(), ' ')) << c.name;
    EXPECT_EQ(std::string(e.errspid, 48), c.errspid + std::string(48 - c.errspid.size(), ' '))
        << c.name;
    EXPECT_EQ(std::string(e.msgissuer, 8), c.msgissuer) << c.name;
  }
}

TEST(ErrorLogEvent, TheTableDescribesItsFifteenAttributes) {
  jsv_jsverror_manager manager;
  RequestDetail detail;
  ContextInfo context;
  std::unique_ptr<avix> object(manager.CreateInstance(&detail, &context));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->NumAttributes(), 15);
  EXPECT_EQ(object->RowSize(), 656u);
  AttributeInfo info{};
  ASSERT_EQ(object->GetAttributeInfo(&info, 13), 0u);
  EXPECT_STREQ(info.name, "umsgtext");
  EXPECT_EQ(info.offset, 248);
  EXPECT_EQ(info.length, 360);
  EXPECT_EQ(info.type, 12);
  EXPECT_EQ(object->GetAttributeInfo(&info, 15), 0x21060007u);
}

}  // namespace
