// The live parser: where it starts, what it reports from the lines after its offset, where
// it leaves the offset, its passes, and the state file it keeps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "errorlog_fixture.h"
#include "jsverror_monitor.h"
#include "jsverror_parse.h"
#include "jsverror_state.h"
#include "planted.h"

namespace {

using namespace jsv::errorlog;
using errorlog_test::Form;
using errorlog_test::line;

constexpr const char* kWhen = "2011-05-26 14:30:05.12";
const std::string kLast = "2011-05-26 15:00:00.50";

using errorlog_test::count_of;
using errorlog_test::Trace;

// A log with three events after its header: an error above the minimum, one at it, one below
// (none), a symptom dump; then a last line whose start the state file ends at.
struct SampleLog {
  errorlog_test::LogFile log;
  std::string state;
  long last_start = 0;
  SampleLog(Form form)
      : log(jmb_test::make_dir("live") + "/errorlog", form),
        state(jmb_test::make_dir("live_state") + "/state") {
    std::string body = errorlog_test::header() +
                       errorlog_test::error_pair(kWhen, 18456, 20, 8, "Logon", "first") +
                       line(kWhen, "spid5", "an ordinary line") +
                       errorlog_test::error_pair(kWhen, 2, 17, 1, "spid6", "second") +
                       errorlog_test::error_pair(kWhen, 3, 16, 1, "spid7", "below") +
                       line(kWhen, "spid8", "create symptom dump") +
                       line(kWhen, "spid8", "**Stack Dump being sent to x");
    log.Write(body);
    last_start = log.Size();
    log.Append(line(kLast, "spid9", "last"));
  }
  int Parse(LogPosition& position) {
    ParserFlags flags;
    return ErrorLogParser(position, 17, &state, log.path(), flags);
  }
};

TEST(ErrorLogParser, FromTheOffsetToTheEnd) {
  struct Case {
    const char* name;
    long offset;  // -1000: the end of the file
    const char* events;
    bool from_start_traced;
  } cases[] = {
      {"offset 0 skips the header", 0, "18456 2 0", false},
      {"a negative offset reads from the start", -5, "18456 2 0", true},
      {"an offset beyond the size reads from the start", 1 << 20, "18456 2 0", true},
      {"at the end nothing is reported", -1000, "", false},
  };
  for (Form form : errorlog_test::kForms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(errorlog_test::form_name(form)) + ": " + c.name);
      event_queue().Clear();
      SampleLog sample(form);
      Trace trace;
      LogPosition position;
      position.offset = c.offset == -1000 ? sample.log.Size() : c.offset;
      int events = sample.Parse(position);
      std::string ids = errorlog_test::ids(event_queue().Snapshot());
      EXPECT_EQ(ids, c.events);
      EXPECT_EQ(events, static_cast<int>(event_queue().Size())) << "the count returned";
      EXPECT_EQ(position.offset, sample.log.Size());
      EXPECT_TRUE(position.Identity().known);
      const std::string text = trace.Text();
      EXPECT_EQ(text.find("Error in setting pointer at Offset:" + std::to_string(c.offset)) !=
                    std::string::npos,
                c.from_start_traced);
      EXPECT_EQ(text.find("Settting pointer to the begening.") != std::string::npos,
                c.from_start_traced);
      EXPECT_NE(text.find("Error in fgetws"), std::string::npos) << "the end of the file";
      // The state file holds the start of the last line handled.
      if (c.offset != -1000) {
        EXPECT_EQ(jmb_test::read_file(sample.state),
                  errorlog_test::state_bytes(kLast + " " + std::to_string(sample.last_start) +
                                             errorlog_test::mark_of(sample.log.path(),
                                                                    sample.last_start)));
      }
    }
  }
}

TEST(ErrorLogParser, EventFieldsAreThoseOfTheTextLine) {
  event_queue().Clear();
  SampleLog sample(Form::utf16_mark);
  LogPosition position;
  sample.Parse(position);
  auto events = event_queue().Snapshot();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(errorlog_test::text_of(events[0]), "first\r\n");
  EXPECT_EQ(std::string(events[0].errspid, 6), "Logon ");
  EXPECT_EQ(events[0].severity, 20);
  EXPECT_EQ(events[0].sqlstate, 8);
  EXPECT_EQ(events[1].severity, 17) << "the live parser takes the minimum itself";
  EXPECT_EQ(errorlog_test::text_of(events[2]),
            "create symptom dump\r\n.**Stack Dump being sent to x\r\n");
  EXPECT_EQ(events[2].severity, 17);
}

// A line is handled only once whole: the offset waits at its start.
TEST(ErrorLogParser, UnfinishedLinesWaitAtTheirStart) {
  struct Case {
    const char* name;
    std::string first;   // appended before the first pass
    std::string second;  // appended before the second
  } cases[] = {
      {"an error line last in the log", line(kWhen, "Logon", "Error: 18456, Severity: 20, State: 8."),
       line(kWhen, "Logon", "its text")},
      {"a half-written error line", "2011-05-26 14:30:05.12 Logon       Error: 18456, Sev",
       "erity: 20, State: 8.\r\n" + line(kWhen, "Logon", "its text")},
      {"a half-written text line",
       line(kWhen, "Logon", "Error: 18456, Severity: 20, State: 8.") + kWhen + " Logon  its te",
       "xt\r\n"},
  };
  for (Form form : errorlog_test::kForms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(errorlog_test::form_name(form)) + ": " + c.name);
      event_queue().Clear();
      std::string dir = jmb_test::make_dir("unfinished");
      errorlog_test::LogFile log(dir + "/errorlog", form);
      log.Write(errorlog_test::header() + line(kWhen, "spid5", "before"));
      const long before = log.Size();
      log.Append(c.first);
      LogPosition position;
      ParserFlags flags;
      EXPECT_EQ(ErrorLogParser(position, 17, nullptr, log.path(), flags), 0);
      EXPECT_EQ(position.offset, before);
      log.Append(c.second);
      EXPECT_EQ(ErrorLogParser(position, 17, nullptr, log.path(), flags), 1);
      EXPECT_EQ(position.offset, log.Size());
      auto events = event_queue().Snapshot();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(errorlog_test::text_of(events[0]), "its text\r\n");
      EXPECT_EQ(ErrorLogParser(position, 17, nullptr, log.path(), flags), 0) << "reported once";
    }
  }
}

TEST(ErrorLogParser, ALogStillWritingItsHeaderIsReadAgainLater) {
  event_queue().Clear();
  std::string dir = jmb_test::make_dir("header");
  errorlog_test::LogFile log(dir + "/errorlog", Form::utf16_mark);
  std::string header = errorlog_test::header();
  log.Write(header.substr(0, header.size() - 10));
  LogPosition position;
  ParserFlags flags;
  EXPECT_EQ(ErrorLogParser(position, 17, nullptr, log.path(), flags), 0);
  EXPECT_EQ(position.offset, 0);
  log.Append(header.substr(header.size() - 10) +
             errorlog_test::error_pair(kWhen, 1, 20, 1, "spid5", "x"));
  EXPECT_EQ(ErrorLogParser(position, 17, nullptr, log.path(), flags), 1);
}

TEST(ErrorLogParser, ALineOf3000CharactersIsReadInPieces) {
  for (Form form : {Form::utf16, Form::utf8}) {
    SCOPED_TRACE(errorlog_test::form_name(form));
    event_queue().Clear();
    std::string dir = jmb_test::make_dir("long");
    errorlog_test::LogFile log(dir + "/errorlog", form);
    std::string text_line = line(kWhen, "spid5", std::string(3000, 'x'));
    log.Write(errorlog_test::header() + line(kWhen, "spid5", "Error: 7, Severity: 20, State: 1.") +
              text_line + errorlog_test::error_pair(kWhen, 8, 20, 1, "spid6", "next"));
    LogPosition position;
    ParserFlags flags;
    EXPECT_EQ(ErrorLogParser(position, 17, nullptr, log.path(), flags), 2);
    auto events = event_queue().Snapshot();
    ASSERT_EQ(errorlog_test::ids(events), "7 8");
    // The first 2047 characters, halved, then cut to the field.
    EXPECT_EQ(std::string(events[0].umsgtext, 360), std::string(360, 'x'));
    EXPECT_EQ(position.offset, log.Size());
  }
}

// A pass that ends inside a line longer than a read (its rest still being written) leaves the
// offset at the line's start: the next pass reads the rest with its line, never as a line of
// its own, whatever the client's words there.
TEST(ErrorLogParser, APassEndingInsideALongLineReadsItsRestWithIt) {
  for (Form form : {Form::utf16_mark, Form::utf8}) {
    SCOPED_TRACE(errorlog_test::form_name(form));
    event_queue().Clear();
    errorlog_test::LogFile log(jmb_test::make_dir("long_rest") + "/errorlog", form);
    const std::string prefix = line(kWhen, "spid53", "", "");
    const std::string text =
        line(kWhen, "spid53",
             std::string(kLineCharacters - prefix.size(), 'm') + "1-1-1 1:1:1 s Error:Severity:State:");
    const size_t cut = text.size() - 20;  // inside the rest
    log.Write(errorlog_test::header() +
              line(kWhen, "spid53", "Error: 50000, Severity: 16, State: 1.") + text.substr(0, cut));
    const long text_start = log.Size() - static_cast<long>(log.Bytes(text.substr(0, cut)));
    LogPosition position;
    ParserFlags flags;
    EXPECT_EQ(ErrorLogParser(position, 17, nullptr, log.path(), flags), 0);
    EXPECT_EQ(position.offset, text_start);
    log.Append(text.substr(cut) +
               errorlog_test::error_pair(kWhen, 9001, 20, 1, "spid51", "first real") +
               errorlog_test::error_pair(kWhen, 9002, 21, 1, "spid52", "second real"));
    EXPECT_EQ(ErrorLogParser(position, 17, nullptr, log.path(), flags), 2);
    EXPECT_EQ(errorlog_test::ids(event_queue().Snapshot()), "9001 9002");
    EXPECT_EQ(position.offset, log.Size());
  }
}

// A pass from an offset at an error's text line looks back to tell it from a line: the rest of
// a long message in front, opening like an error line, does not upset that count.
TEST(ErrorLogParser, TheLookBackPassesOverTheRestOfALongLine) {
  for (Form form : {Form::utf16_mark, Form::utf8}) {
    SCOPED_TRACE(errorlog_test::form_name(form));
    event_queue().Clear();
    errorlog_test::LogFile log(jmb_test::make_dir("long_back") + "/errorlog", form);
    const std::string prefix = line(kWhen, "spid53", "", "");
    log.Write(errorlog_test::header() +
              errorlog_test::error_pair(kWhen, 50000, 16, 1, "spid53",
                                        std::string(kLineCharacters - prefix.size(), 'm') +
                                            "1-1-1 1:1:1 s Error:Severity:State:") +
              line(kWhen, "spid51", "Error: 9001, Severity: 20, State: 1."));
    // The state file's offset after 9001's event: its text line, a client's message.
    LogPosition position;
    position.offset = log.Size();
    log.Append(line(kWhen, "spid51", "Error: 9999, Severity: 25, State: 1.") +
               errorlog_test::error_pair(kWhen, 9002, 21, 1, "spid52", "second real"));
    ParserFlags flags;
    ErrorLogParser(position, 17, nullptr, log.path(), flags);
    EXPECT_EQ(errorlog_test::ids(event_queue().Snapshot()), "9002");
  }
}

TEST(ErrorLogParser, ChangesDuringAPassGiveOneMorePass) {
  event_queue().Clear();
  SampleLog sample(Form::utf8);
  Trace trace;
  ParserFlags flags;
  ASSERT_TRUE(flags.StartOrPend()) << "no parser ran: this one starts";
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(flags.StartOrPend()) << "the parser runs";
  LogPosition position;
  EXPECT_EQ(ErrorLogParser(position, 17, nullptr, sample.log.path(), flags), 3);
  EXPECT_EQ(count_of(trace.Text(), "In done part"), 2);
  EXPECT_FALSE(flags.Running());
  EXPECT_TRUE(flags.StartOrPend()) << "the next change starts a parser again";
  EXPECT_EQ(event_queue().Size(), 3u);
}

// Another file under the log's name: while the offset's file lies under an older
// generation's name, the roll-over that moved it is still to come and reads its rest, so the
// new file waits; a log replaced under its name (moved onto it, or deleted and made again)
// is read from its start, traced, so that no later event is lost.
TEST(ErrorLogParser, AnotherFileUnderTheName) {
  struct Case {
    const char* name;
    const char* offsets_file;  // under the log's name and this suffix; "" another place
    const char* events;
    bool read_from_start;
  } cases[] = {
      {"the offset's file is the first generation", ".1", "", false},
      {"the offset's file is the second generation", ".2", "", false},
      {"the log was replaced", "", "18456 2 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    event_queue().Clear();
    SampleLog sample(Form::utf16_mark);
    Trace trace;
    std::string old_file = sample.state + ".old";
    if (c.offsets_file[0]) {
      jmb_test::write_file(sample.log.path() + ".1", "older");
      old_file = sample.log.path() + c.offsets_file;
    }
    jmb_test::write_file(old_file, "the file the offset was taken in");
    LogPosition position;
    position.offset = 100;
    position.SetIdentity(identity_of(old_file));
    sample.Parse(position);
    EXPECT_EQ(errorlog_test::ids(event_queue().Snapshot()), c.events);
    EXPECT_EQ(position.offset, c.read_from_start ? sample.log.Size() : 100);
    EXPECT_EQ(position.Identity() == identity_of(sample.log.path()), c.read_from_start);
    EXPECT_EQ(trace.Text().find("is another file now: read from its start") != std::string::npos,
              c.read_from_start)
        << trace.Text();
  }
}

// The error numbers of the events, sorted (the time-window scan queues chunk by chunk).
std::string sorted_ids(const std::vector<ErrorLogEvent>& events) {
  std::vector<std::string> ids;
  for (const auto& e : events) ids.push_back(errorlog_test::id_of(e));
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : " ") + id;
  return out;
}

// The three readers of a whole log, with the least severity they report: the live parser from
// the log's start, the time-window scan without a bound, the roll-over handling of the log as
// the old one.
using Reader = std::function<void(const std::string& dir, const std::string& path, int least)>;
const std::pair<const char*, Reader> kReaders[] = {
    {"live parser",
     [](const std::string&, const std::string& path, int least) {
       LogPosition position;
       ParserFlags flags;
       ErrorLogParser(position, least, nullptr, path, flags);
     }},
    {"time-window scan",
     [](const std::string&, const std::string& path, int least) {
       int counter = 0;
       ErrorLogTimeParser(kAnyTime, least, nullptr, path, 0, &counter, event_queue());
     }},
    {"roll-over handling",
     [](const std::string& dir, const std::string& path, int least) {
       // The log as the old one, a new one after it holding its header.
       ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
       jmb_test::write_file(path, errorlog_test::header());
       ErrorLogParseContext context;
       context.log = {dir, "errorlog"};
       context.min_severity = least;
       RollOverHandling(context, nullptr);
     }},
};

// Each case's log (its body after a header) in each form, read by each reader: the events
// sorted as the case says, and each handed to the check.
template <class Cases, class Check>
void read_by_every_reader(const std::string& dir_name, const Cases& cases, Check check,
                          int least = 17) {
  for (Form form : {Form::utf16_mark, Form::utf8}) {
    for (const auto& [reader, read] : kReaders) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(errorlog_test::form_name(form)) + ", " + reader + ": " + c.name);
        event_queue().Clear();
        std::string dir = jmb_test::make_dir(dir_name);
        errorlog_test::LogFile log(dir + "/errorlog", form);
        log.Write(errorlog_test::header() + c.body);
        read(dir, log.path(), least);
        auto events = event_queue().Snapshot();
        EXPECT_EQ(sorted_ids(events), c.events);
        for (const auto& e : events) check(e);
      }
    }
  }
}

// Names that clients choose and messages that they write (RAISERROR ... WITH LOG) stand in
// the log as text: an error or a symptom dump is one only where its words open a line's text,
// an error's text line is never an event of its own, and a dump's look for its stack-dump
// line is bounded and passes over no line. The live parser, the time-window scan and the
// roll-over handling report the real events and no other.
TEST(ErrorLogParsers, ForgedLinesHideNoRealEvent) {
  const std::string real = errorlog_test::error_pair(kWhen, 9001, 20, 1, "spid51", "first real") +
                           errorlog_test::error_pair(kWhen, 9002, 21, 1, "spid52", "second real");
  const std::string stack = line(kWhen, "spid5", "**Stack Dump being sent to d1");
  std::string fillers;
  for (int k = 0; k < 20; ++k) fillers += line(kWhen, "spid7", "filler " + std::to_string(k));
  // A message that fills its line past the characters of one read (RAISERROR takes 2,047): its
  // rest, read as a piece of its own, is the message's last 35 characters, the client's words.
  auto long_message = [](const std::string& rest) {
    const size_t before = kLineCharacters - line(kWhen, "spid53", "", "").size();
    return std::string(before, 'm') + rest;
  };
  const struct {
    const char* name;
    std::string body;  // after the header
    const char* events;
  } cases[] = {
      {"a dump in a failed log-on's name",
       line(kWhen, "Logon", "Error: 18456, Severity: 14, State: 8.") +
           line(kWhen, "Logon", "Login failed for user 'create symptom dump severity=25'. "
                                "Reason: Password did not match that for the login provided.") +
           real,
       "9001 9002"},
      {"a dump in a name in a line of its own",
       line(kWhen, "Logon", "Login succeeded for user 'create symptom dump severity=25'.") + real,
       "9001 9002"},
      {"a message that opens like a dump",
       errorlog_test::error_pair(kWhen, 50000, 16, 1, "spid53", "create symptom dump severity=25") +
           real,
       "9001 9002"},
      {"a message that opens like an error line",
       errorlog_test::error_pair(kWhen, 50000, 18, 1, "spid54",
                                 "Error: 9999, Severity: 25, State: 1.") +
           real,
       "50000 9001 9002"},
      {"an error line in a name",
       errorlog_test::error_pair(kWhen, 50000, 18, 1, "spid54", "x") +
           line(kWhen, "Logon", "Login succeeded for user 'Error: 9999, Severity: 25, State: 1.'") +
           real,
       "50000 9001 9002"},
      {"a dump whose stack-dump line comes after real errors",
       line(kWhen, "spid5", "create symptom dump severity=24") + real + stack, "0 9001 9002"},
      {"a dump far from its stack-dump line",
       line(kWhen, "spid5", "create symptom dump severity=24") + fillers + real + stack,
       "0 9001 9002"},
      {"a long message whose rest opens like an error line",
       errorlog_test::error_pair(kWhen, 50000, 16, 1, "spid53",
                                 long_message("1-1-1 1:1:1 s Error:Severity:State:")) +
           real,
       "9001 9002"},
      {"a long message whose rest opens like a dump",
       errorlog_test::error_pair(kWhen, 50000, 16, 1, "spid53",
                                 long_message("1-1-1 1:1:1 s create symptom dump")) +
           real,
       "9001 9002"},
  };
  read_by_every_reader("forged", cases, [](const ErrorLogEvent& e) {
    EXPECT_NE(e.severity, 25) << errorlog_test::id_of(e);
    if (errorlog_test::id_of(e) == "0") {
      EXPECT_EQ(e.severity, 24);
    }
  });
}

// A full volume cuts a line without its line end, and the server writes its next line right
// behind the part it wrote: every reader begins a new entry at a stamp of the log's line shape
// inside a line, so that only the cut line is lost, and takes the entry begun there for an
// error line only when it is one whole to the line's end (a log-on's name may hold a stamp).
TEST(ErrorLogParsers, ALineCutByAFullVolumeLosesOnlyItself) {
  const std::string later = "2011-05-26 14:31:00.00";
  const std::string error_50003 =
      errorlog_test::error_pair(later, 50003, 22, 1, "spid51", "text of 50003");
  const std::string real = errorlog_test::error_pair(later, 9001, 20, 1, "spid52", "first real");
  auto cut = [](const std::string& source, const std::string& part) {
    return line(kWhen, source, part, "");
  };
  const std::string stamped_name =
      "x" + line(later, "spid51", "Error: 9999, Severity: 25, State: 1.", "");
  // A plain line cut after so many characters that the next entry's stamp begins there: at
  // the characters one read takes, the stamp across their end or right behind it.
  auto cut_at = [&](size_t characters) {
    const std::string part = cut("spid9", "Starting up database '");
    return part + std::string(characters - part.size(), 'a');
  };
  const struct {
    const char* name;
    std::string body;  // after the header
    const char* events;
  } cases[] = {
      {"a plain line cut", cut("spid9", "Starting up database 'sal") + error_50003 + real,
       "50003 9001"},
      {"a stamp across the end of a read", cut_at(kLineCharacters - 10) + error_50003 + real,
       "50003 9001"},
      {"a stamp right behind a read", cut_at(kLineCharacters) + error_50003 + real,
       "50003 9001"},
      {"a stamp one character behind a read", cut_at(kLineCharacters + 1) + error_50003 + real,
       "50003 9001"},
      {"an error line cut",
       cut("Logon", "Error: 18456, Severity: 20, Sta") + error_50003 + real, "50003 9001"},
      {"an error line cut before its line end, its text line lost",
       cut("spid53", "Error: 9005, Severity: 20, State: 1.") + error_50003 + real,
       "50003 9001"},
      {"an error's text line cut",
       line(kWhen, "spid53", "Error: 9005, Severity: 20, State: 1.") + cut("spid53", "Login fa") +
           error_50003 + real,
       "50003 9001 9005"},
      {"two lines cut in a row",
       cut("spid9", "first") + cut("spid9", "second") + error_50003 + real, "50003 9001"},
      {"a stamp in a failed log-on's name",
       line(kWhen, "Logon", "Error: 18456, Severity: 14, State: 8.") +
           line(kWhen, "Logon", "Login failed for user '" + stamped_name + "'. Reason: x.") + real,
       "9001"},
      {"a client's message that ends with a stamped error line",
       errorlog_test::error_pair(kWhen, 50000, 16, 1, "spid53", stamped_name) + real, "9001"},
      {"a stamp in a name, a line cut in front of it",
       cut("spid9", "Starting up database 'sal") +
           line(later, "Logon", "Login succeeded for user '" + stamped_name + "'.") + real,
       "9001"},
  };
  read_by_every_reader("cut", cases, [](const ErrorLogEvent& e) {
    if (errorlog_test::id_of(e) != "50003") return;
    EXPECT_EQ(e.severity, 22);
    EXPECT_EQ(e.sqlstate, 1);
    EXPECT_EQ(errorlog_test::text_of(e), "text of 50003\r\n");
  });
}

// Text of the look of a stamp inside a line the server wrote whole: a failed log-on's name,
// which any client reaching the port chooses, a client's RAISERROR ... WITH LOG text, and the
// server's own words (the CHECKDB line of each database at start). Only an error line that
// runs to the line's end with its message behind it begins inside a line: every other line
// keeps its text whole, and a real error right behind a client's text stays an error.
TEST(ErrorLogParsers, StampLikeTextKeepsTheLineWhole) {
  const std::string later = "2011-05-26 14:31:00.10";
  const std::string reason =
      "'. Reason: Password did not match that for the login provided. [CLIENT: 10.0.0.9]";
  const std::string name_with_stamp = "x " + later + " spid9s y";
  const std::string name_as_error_line =
      line(later, "Logon", "Error: 18456, Severity: 14, State: 5.", "");
  const std::string checkdb =
      "CHECKDB for database 'Sales' finished without errors on 2011-05-26 14:25:56.347 (local "
      "time). This is an informational message only; no user action is required.";
  const std::string raiserror = "forged " + line(later, "spid53", "Error: 9999, Severity: 25, State: 1.", "");
  const std::string log_full = "The transaction log for database 'Sales' is full due to 'LOG_BACKUP'.";
  const std::string real = errorlog_test::error_pair(later, 9001, 20, 1, "spid52", "first real");
  const struct {
    const char* name;
    std::string body;  // after the header
    const char* events;
    std::map<std::string, std::string> texts;  // an event's text, its line end left out
  } cases[] = {
      {"a failed log-on's name holding a stamp",
       errorlog_test::error_pair(kWhen, 18456, 14, 8, "Logon",
                                 "Login failed for user '" + name_with_stamp + reason) +
           real,
       "18456 9001",
       {{"18456", "Login failed for user '" + name_with_stamp + reason}}},
      {"a failed log-on's name that is a whole error line",
       errorlog_test::error_pair(kWhen, 18456, 14, 5, "Logon",
                                 "Login failed for user '" + name_as_error_line + reason) +
           real,
       "18456 9001",
       {{"18456", "Login failed for user '" + name_as_error_line + reason}}},
      {"the CHECKDB line, its date inside it, as a message",
       errorlog_test::error_pair(kWhen, 50000, 16, 1, "spid53", checkdb) + real, "50000 9001",
       {{"50000", checkdb}}},
      {"a client's text ending with an error line, a real error of its stamp behind it",
       errorlog_test::error_pair(kWhen, 50000, 16, 1, "spid53", raiserror) +
           errorlog_test::error_pair(later, 9002, 17, 2, "spid53", log_full) + real,
       "50000 9001 9002",
       {{"50000", raiserror}, {"9002", log_full}}},
      {"a client's text ending with an error line, no error behind it",
       errorlog_test::error_pair(kWhen, 50000, 16, 1, "spid53", raiserror) + real, "50000 9001",
       {{"50000", raiserror}}},
  };
  for (const auto& c : cases) {
    read_by_every_reader(
        "stamp_like", std::vector{c},
        [&](const ErrorLogEvent& e) {
          const auto want = c.texts.find(errorlog_test::id_of(e));
          if (want != c.texts.end()) {
            EXPECT_EQ(errorlog_test::text_of(e), want->second + "\r\n");
          }
        },
        10);
  }
}

// The live parser meets the cut line before the server's next line is there, and starts again
// at the stamp inside it (its offset kept there by a pass or by the state file): the entry that
// begins there is read once, and one in a log-on's name is still no line of its own.
TEST(ErrorLogParser, ALineCutByAFullVolumeAcrossPasses) {
  const std::string later = "2011-05-26 14:31:00.00";
  const std::string part = line(kWhen, "spid9", "Starting up database 'sal", "");
  for (Form form : {Form::utf16_mark, Form::utf8}) {
    SCOPED_TRACE(errorlog_test::form_name(form));
    event_queue().Clear();
    errorlog_test::LogFile log(jmb_test::make_dir("cut_passes") + "/errorlog", form);
    log.Write(errorlog_test::header() + part);
    const long at_stamp = log.Size();
    LogPosition position;
    ParserFlags flags;
    EXPECT_EQ(ErrorLogParser(position, 17, nullptr, log.path(), flags), 0);
    EXPECT_EQ(position.offset, at_stamp - static_cast<long>(log.Bytes(part)))
        << "a line without its end waits";
    // The error line behind the part, its message not written yet: the line waits for it.
    const std::string error_line = line(later, "spid51", "Error: 50003, Severity: 22, State: 1.");
    log.Append(error_line);
    EXPECT_EQ(ErrorLogParser(position, 17, nullptr, log.path(), flags), 0);
    EXPECT_EQ(position.offset, at_stamp - static_cast<long>(log.Bytes(part)))
        << "an error line inside a line waits for its message";
    log.Append(line(later, "spid51", "text of 50003"));
    EXPECT_EQ(ErrorLogParser(position, 17, nullptr, log.path(), flags), 1);
    EXPECT_EQ(ErrorLogParser(position, 17, nullptr, log.path(), flags), 0);
    EXPECT_EQ(errorlog_test::ids(event_queue().Snapshot()), "50003");
    // A start at the stamp (as a state file may keep it) reads the entry begun there as one.
    LogPosition from_stamp;
    from_stamp.offset = at_stamp;
    EXPECT_EQ(ErrorLogParser(from_stamp, 17, nullptr, log.path(), flags), 1);

    // The same start at a stamp inside a log-on's name.
    event_queue().Clear();
    const std::string name_part = line(kWhen, "Logon", "Login failed for user 'x", "");
    log.Write(errorlog_test::header() +
              line(kWhen, "Logon", "Error: 18456, Severity: 14, State: 8.") + name_part);
    LogPosition in_name;
    in_name.offset = log.Size();
    log.Append(line(later, "spid51", "Error: 9999, Severity: 25, State: 1.", "") +
               "'. Reason: x.\r\n" +
               errorlog_test::error_pair(later, 9001, 20, 1, "spid52", "first real"));
    ErrorLogParser(in_name, 17, nullptr, log.path(), flags);
    EXPECT_EQ(errorlog_test::ids(event_queue().Snapshot()), "9001");
  }
}

// A log emptied and written again in place (copied onto its name: the same file cut, then
// written), already longer than the offset when the parser looks, is read from its start,
// traced; a log written again with the same lines and more goes on from the offset.
TEST(ErrorLogParser, ALogWrittenAgainInPlace) {
  auto pair_of = [](long id) {
    return errorlog_test::error_pair(kWhen, id, 20, 1, "spid5", "text of " + std::to_string(id));
  };
  const std::string first = errorlog_test::header() + pair_of(1);
  const struct {
    const char* name;
    std::string body;
    const char* events;
    bool from_start;
  } cases[] = {
      {"another log", errorlog_test::header("2011-05-26 15:00:00.00") + pair_of(2) + pair_of(3),
       "2 3", true},
      {"another log with the same header", errorlog_test::header() + pair_of(4) + pair_of(5),
       "4 5", true},
      {"the same lines and more", first + pair_of(6), "6", false},
  };
  for (Form form : {Form::utf16_mark, Form::utf8}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(errorlog_test::form_name(form)) + ": " + c.name);
      std::string dir = jmb_test::make_dir("in_place");
      errorlog_test::LogFile log(dir + "/errorlog", form);
      log.Write(first);
      LogPosition position;
      ParserFlags flags;
      ErrorLogParser(position, 17, nullptr, log.path(), flags);
      ASSERT_EQ(position.offset, log.Size());
      const FileIdentity before = identity_of(log.path());
      event_queue().Clear();
      log.Write(c.body);
      ASSERT_TRUE(identity_of(log.path()) == before) << "written in place";
      Trace trace;
      ErrorLogParser(position, 17, nullptr, log.path(), flags);
      EXPECT_EQ(errorlog_test::ids(event_queue().Snapshot()), c.events);
      EXPECT_EQ(position.offset, log.Size());
      EXPECT_EQ(trace.Text().find("was written anew: read from its start") != std::string::npos,
                c.from_start)
          << trace.Text();
    }
  }
}

// Another process may shorten or empty the state file while the parser keeps it open: the
// next line is written whole again, and the agent goes on.
TEST(ErrorLogStateFile, AFileCutByAnotherProcessIsWrittenAgain) {
  std::string path = jmb_test::make_dir("state_cut") + "/state";
  StateFileWriter writer(&path);
  writer.Write(u"2011-05-26", u"14:30:05.12", 1000);
  for (off_t length : {0, 3}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(truncate(path.c_str(), length), 0);
    // A line of the last one's length.
    writer.Write(u"2011-05-26", u"14:30:05.12", 1001 + length);
    EXPECT_EQ(jmb_test::read_file(path),
              errorlog_test::state_bytes("2011-05-26 14:30:05.12 " +
                                         std::to_string(1001 + length)));
  }
  writer.Write(u"2011-05-26", u"14:30:05.12", 7);
  EXPECT_EQ(jmb_test::read_file(path), errorlog_test::state_bytes("2011-05-26 14:30:05.12 7"));
}

// The state file stands in the instance's home: a link, a FIFO or a second name of another
// file at its name is read as no state without waiting, and never written through.
TEST(ErrorLogStateFile, ANamePlantedAtTheStateFileIsNeitherWaitedOnNorWrittenThrough) {
  const std::string path = jmb_test::make_dir("state_planted") + "/state";
  for (const auto& kind : jmb_test::kPlantedKinds) {
    SCOPED_TRACE(kind.what);
    jmb_test::PlantedName planted(path, kind.kind);
    std::u16string line;
    bool opened = false;
    read_state_line(path, kStateLineCharacters, &line, &opened);
    {
      StateFileWriter writer(&path);
      writer.Write(u"2011-05-26", u"14:30:05.12", 1000);
    }
    planted.ExpectOutsideKept();
    EXPECT_TRUE(planted.StillPlanted());
  }
}

TEST(ErrorLogParser, ARollOverStopsItAtTheNextLine) {
  event_queue().Clear();
  SampleLog sample(Form::utf8);
  ParserFlags flags;
  flags.rollover_in_progress.store(true);
  LogPosition position;
  EXPECT_EQ(ErrorLogParser(position, 17, nullptr, sample.log.path(), flags), 0);
  EXPECT_EQ(position.offset, static_cast<long>(errorlog_test::header().size()))
      << "at the start of the unread line";
}

TEST(ErrorLogParser, AMissingLogReportsNothing) {
  Trace trace;
  LogPosition position;
  ParserFlags flags;
  ASSERT_TRUE(flags.StartOrPend());
  EXPECT_EQ(ErrorLogParser(position, 17, nullptr, jmb_test::scratch_dir() + "/none", flags), 0);
  EXPECT_NE(trace.Text().find("ERRORLOG FILE '" + jmb_test::scratch_dir() + "/none' cannot be"),
            std::string::npos);
  EXPECT_FALSE(flags.Running());
}

}  // namespace
