// The error-log monitor: one read of changes with a roll-over in it, overflows, roll-overs of
// a log that ends with an unfinished event, where the monitor starts, and the start-up scan.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "errorlog_fixture.h"
#include "jsverror.h"
#include "jsverror_monitor.h"
#include "jsverror_state.h"
#include "server_zones.h"

namespace {

using namespace jsv::errorlog;
using errorlog_test::error_pair;
using errorlog_test::Form;
using errorlog_test::line;
using errorlog_test::Trace;
using Change = win::DirectoryChange;

constexpr const char* kWhen = "2011-05-26 14:30:05.12";

std::string pair_of(long id) { return error_pair(kWhen, id, 20, 1, "spid5", "text of " + std::to_string(id)); }

// The changes of one read go through the real thread: paused while the server renames its
// log and starts a new one, the monitor gets them all in one read when it resumes.
TEST(ErrorLogMonitor, ARollOverAmongTheChangesOfOneReadReportsEachEventOnce) {
  for (Form form : errorlog_test::kForms) {
    SCOPED_TRACE(errorlog_test::form_name(form));
    event_queue().Clear();
    errorlog_test::Settings settings(std::string("batch_") + (form == Form::utf8 ? "8" : "16"));
    errorlog_test::LogFile log(settings.log, form);
    log.Write(errorlog_test::header() + pair_of(1));
    settings.WriteState(std::string(kWhen) + " " + std::to_string(log.Size()));
    Trace trace;
    std::unique_ptr<ErrorLogMonitor> monitor = ErrorLogMonitor::Create();
    ASSERT_NE(monitor, nullptr);
    int error = 0;
    ASSERT_TRUE(monitor->Suspend(&error)) << error;
    // The directory is watched, and the offset taken, once this line is traced.
    ASSERT_TRUE(errorlog_test::eventually(
        [&] { return trace.Text().find("from offset") != std::string::npos; }));

    log.Append(pair_of(2));                                            // modified
    std::filesystem::rename(settings.log, settings.log + ".1");        // moved to ".1"
    errorlog_test::LogFile fresh(settings.log, form);
    fresh.Write(errorlog_test::header());                              // created
    fresh.Append(pair_of(3));                                          // modified
    ASSERT_TRUE(monitor->Resume(&error)) << error;

    ASSERT_TRUE(errorlog_test::eventually([] { return event_queue().Size() >= 2; }));
    monitor->Stop();
    EXPECT_EQ(errorlog_test::ids(event_queue().Snapshot()), "2 3");
  }
}

// Roll-overs milliseconds apart, as a cycle of the log in a loop makes them, while the monitor
// thread follows with the real notices: every log is read once, each event reported once,
// whatever the monitor saw of the renames and however late it saw them.
TEST(ErrorLogMonitor, RollOversMillisecondsApartReportEveryEventOnce) {
  constexpr int kRounds = 4, kRollOvers = 25;
  jut::set_env("COLL_ERRORLOG_MAX_EVENT_ROW", "100000");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    event_queue().Clear();
    errorlog_test::Settings settings("rapid_" + std::to_string(round));
    errorlog_test::LogFile log(settings.log, Form::utf16_mark);
    log.Write(errorlog_test::header());
    Trace trace;
    std::unique_ptr<ErrorLogMonitor> monitor = ErrorLogMonitor::Create();
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(errorlog_test::eventually(
        [&] { return trace.Text().find("from offset") != std::string::npos; }));
    long id = 0;
    for (int r = 0; r < kRollOvers; ++r) {
      log.Append(pair_of(id + 1) + pair_of(id + 2));
      id += 2;
      for (int g = r; g >= 1; --g)
        std::filesystem::rename(settings.log + "." + std::to_string(g),
                                settings.log + "." + std::to_string(g + 1));
      std::filesystem::rename(settings.log, settings.log + ".1");
      log.Write(errorlog_test::header() + pair_of(++id));
      // Each round its own pace: back to back, then a little more room for the monitor.
      if (round > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(300 * round * (r % 3)));
    }
    // The last event comes after every notice of the roll-overs: once it is there, all are.
    log.Append(pair_of(++id));
    const std::string last = std::to_string(id);
    bool arrived = false;
    for (int waited = 0; waited < 120000 && !arrived; waited += 20) {
      for (const auto& e : event_queue().Snapshot())
        arrived = arrived || errorlog_test::id_of(e) == last;
      if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    monitor->Stop();
    std::map<std::string, int> seen;
    for (const auto& e : event_queue().Snapshot()) ++seen[errorlog_test::id_of(e)];
    std::string wrong;
    for (long k = 1; k <= id; ++k) {
      const int n = seen[std::to_string(k)];
      if (n != 1) wrong += " " + std::to_string(k) + "x" + std::to_string(n);
    }
    EXPECT_TRUE(arrived) << "the last event never came";
    EXPECT_EQ(wrong, "") << "events not reported once (id x times)";
  }
  jut::unset_env("COLL_ERRORLOG_MAX_EVENT_ROW");
}

// The monitor's work driven by hand: the changes of a read given as the test says.
class Watcher : public testing::Test {
 protected:
  void SetUp() override {
    event_queue().Clear();
    // The scratch directory lives as long as the process: no older log or state file of an
    // earlier test stays (a start looks at what lies under ".1").
    for (const char* rest : {".1", ".2", ".3"}) std::filesystem::remove(settings_.log + rest);
    std::filesystem::remove(settings_.state);
  }
  void Start(Form form, const std::string& body, bool state_at_end = true) {
    log_ = std::make_unique<errorlog_test::LogFile>(settings_.log, form);
    log_->Write(body);
    if (state_at_end) settings_.WriteState(std::string(kWhen) + " " + std::to_string(log_->Size()));
    ASSERT_TRUE(watcher_.Configure());
    watcher_.Start();
    // Its first pass over what the log gained since the state file's offset.
    watcher_.WaitParser();
  }
  // One run of the agent: a watcher of its own started, its first pass to the end, stopped.
  static void RunOnce() {
    ErrorLogWatcher watcher;
    ASSERT_TRUE(watcher.Configure());
    watcher.Start();
    watcher.WaitParser();
  }
  void Handle(std::vector<Change> changes) {
    watcher_.Handle(changes);
    watcher_.WaitParser();
  }
  void RollLog(Form form, const std::string& new_body) {
    std::filesystem::rename(settings_.log, settings_.log + ".1");
    log_ = std::make_unique<errorlog_test::LogFile>(settings_.log, form);
    log_->Write(new_body);
  }
  std::string Ids() { return errorlog_test::ids(event_queue().Snapshot()); }

  errorlog_test::Settings settings_{"watcher"};
  std::unique_ptr<errorlog_test::LogFile> log_;
  ErrorLogWatcher watcher_;
};

TEST_F(Watcher, AnOverflowIsARollOverWhenTheOldLogLiesUnderItsFirstGeneration) {
  Start(Form::utf16_mark, errorlog_test::header() + pair_of(1));
  log_->Append(pair_of(2));
  RollLog(Form::utf16_mark, errorlog_test::header() + pair_of(3));
  Handle({{Change::Overflow, ""}});
  EXPECT_EQ(Ids(), "2 3") << "the old log's rest, then the new log";
  // An overflow with the current log still the offset's: a change of it.
  log_->Append(pair_of(4));
  Handle({{Change::Overflow, ""}});
  EXPECT_EQ(Ids(), "2 3 4");
}

TEST_F(Watcher, ChangesOfOtherFilesAreNoRollOver) {
  Start(Form::utf8, errorlog_test::header() + pair_of(1));
  log_->Append(pair_of(2));
  Handle({{Change::MovedTo, "errorlog.2"}, {Change::Modified, "errorlog.1"},
          {Change::Created, "ERRORLOG"}, {Change::Modified, "other"}});
  EXPECT_EQ(Ids(), "");
  EXPECT_EQ(watcher_.Context().position.offset, log_->Size() - long(pair_of(2).size()));
  Handle({{Change::Modified, "errorlog"}, {Change::Modified, "errorlog"}});
  EXPECT_EQ(Ids(), "2");
}

// The watch learns of roll-overs late: the server started two logs before their notices were
// read (in one read, or lost in an overflow), a pass read the new log before the notice came
// and the old log was deleted in between, or another file was renamed to ".1". The rest of the
// log the offset was taken in, wherever it lies now, and each log after it are read, once.
TEST_F(Watcher, RollOversLearnedOfLate) {
  auto roll = [&](const std::string& body) {
    for (int n = 2; n >= 1; --n) {
      const std::string older = settings_.log + "." + std::to_string(n);
      if (std::filesystem::exists(older))
        std::filesystem::rename(older, settings_.log + "." + std::to_string(n + 1));
    }
    std::filesystem::rename(settings_.log, settings_.log + ".1");
    errorlog_test::LogFile(settings_.log, Form::utf8).Write(body);
  };
  const std::string new_log = errorlog_test::header("2011-05-26 15:00:00.00") + pair_of(4);
  auto two_roll_overs = [&] {
    roll(new_log);
    roll(errorlog_test::header("2011-05-26 16:00:00.00") + pair_of(5));
  };
  const Change moved = {Change::MovedTo, "errorlog.1"}, created = {Change::Created, "errorlog"},
               modified = {Change::Modified, "errorlog"}, overflow = {Change::Overflow, ""};
  const struct {
    const char* name;
    std::function<void(ErrorLogWatcher& watcher)> change;
    const char* events;
  } cases[] = {
      {"two roll-overs, their notices in one read",
       [&](ErrorLogWatcher& watcher) {
         two_roll_overs();
         watcher.Handle({moved, created, moved, created});
       },
       "2 3 4 5 6"},
      {"two roll-overs, their notices in two reads, the log between them deleted, the first "
       "ending with an error line",
       [&](ErrorLogWatcher& watcher) {
         errorlog_test::LogFile(settings_.log, Form::utf8)
             .Append(line(kWhen, "spid5", "Error: 8, Severity: 21, State: 2."));
         two_roll_overs();
         std::filesystem::remove(settings_.log + ".1");
         watcher.Handle({moved, created});
         watcher.WaitParser();
         watcher.Handle({moved, created});
       },
       "2 3 8 5 6"},
      {"two roll-overs lost in an overflow",
       [&](ErrorLogWatcher& watcher) {
         two_roll_overs();
         watcher.Handle({overflow});
       },
       "2 3 4 5 6"},
      {"two roll-overs, an overflow in front of the second one's notice",
       [&](ErrorLogWatcher& watcher) {
         two_roll_overs();
         watcher.Handle({overflow, moved, created});
       },
       "2 3 4 5 6"},
      {"two roll-overs lost in an overflow, the log between them deleted",
       [&](ErrorLogWatcher& watcher) {
         two_roll_overs();
         std::filesystem::remove(settings_.log + ".1");
         watcher.Handle({overflow});
       },
       "2 3 5 6"},
      {"a pass read the new log before the notice came",
       [&](ErrorLogWatcher& watcher) {
         roll(new_log);
         watcher.Handle({modified});
         watcher.WaitParser();
         watcher.Handle({moved, created});
       },
       "2 3 4 6"},
      {"a pass read the new log before the notice came, the old log deleted in between",
       [&](ErrorLogWatcher& watcher) {
         roll(new_log);
         std::filesystem::remove(settings_.log + ".1");
         watcher.Handle({modified});
         watcher.WaitParser();
         watcher.Handle({moved, created});
       },
       "2 4 6"},
      {"another file renamed to .1",
       [&](ErrorLogWatcher& watcher) {
         jmb_test::write_file(settings_.dir + "/other", errorlog_test::header() + pair_of(7));
         std::filesystem::rename(settings_.dir + "/other", settings_.log + ".1");
         watcher.Handle({moved, modified});
       },
       "2 3 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    event_queue().Clear();
    for (const char* rest : {".1", ".2", ".3"}) std::filesystem::remove(settings_.log + rest);
    errorlog_test::LogFile log(settings_.log, Form::utf8);
    log.Write(errorlog_test::header() + pair_of(1));
    settings_.WriteState(std::string(kWhen) + " " + std::to_string(log.Size()));
    ErrorLogWatcher watcher;
    ASSERT_TRUE(watcher.Configure());
    watcher.Start();
    watcher.WaitParser();
    log.Append(pair_of(2));
    watcher.Handle({modified});
    watcher.WaitParser();
    log.Append(pair_of(3));
    c.change(watcher);
    watcher.WaitParser();
    log.Append(pair_of(6));
    watcher.Handle({modified});
    watcher.WaitParser();
    EXPECT_EQ(Ids(), c.events);
  }
}

TEST_F(Watcher, ARollOverBeforeAnyChangeOnlyStartsTheNewLog) {
  Start(Form::utf8, errorlog_test::header() + pair_of(1));
  RollLog(Form::utf8, errorlog_test::header() + pair_of(3));
  Handle({{Change::MovedTo, "errorlog.1"}});
  EXPECT_EQ(watcher_.Context().position.offset, 0);
  EXPECT_TRUE(watcher_.Context().position.Identity() == identity_of(settings_.log))
      << "the new log's start";
  Handle({{Change::Created, "errorlog"}});
  EXPECT_EQ(Ids(), "3");
}

// The old log ends with an error line whose text the server wrote into the new log, or with
// a symptom dump whose stack-dump line it wrote there.
TEST_F(Watcher, ARollOverTakesTheUnfinishedEventsTextFromTheNewLog) {
  Start(Form::utf16_mark, errorlog_test::header());
  log_->Append(line(kWhen, "spid5", "Error: 8, Severity: 21, State: 2."));
  Handle({{Change::Modified, "errorlog"}});
  EXPECT_EQ(Ids(), "") << "its text line is not there yet";
  const std::string first = line("2011-05-26 14:31:00.00", "spid5", "the text, in the new log");
  RollLog(Form::utf16_mark, errorlog_test::header("2011-05-26 14:30:59.00") + first + pair_of(9));
  Handle({{Change::MovedTo, "errorlog.1"}});
  auto events = event_queue().Snapshot();
  ASSERT_EQ(errorlog_test::ids(events), "8");
  EXPECT_EQ(errorlog_test::text_of(events[0]), "the text, in the new log\r\n");
  EXPECT_EQ(events[0].severity, 21);
  EXPECT_EQ(std::string(events[0].msgtime, 16), "1110526143005000");
  const size_t header_bytes = log_->Bytes(errorlog_test::header()) + 2;
  EXPECT_EQ(jmb_test::read_file(settings_.state),
            errorlog_test::state_bytes("2011-05-26 14:31:00.00 " + std::to_string(header_bytes) +
                                       errorlog_test::mark_of(settings_.log, header_bytes)))
      << "the state file points at the text line";
  Handle({{Change::Created, "errorlog"}, {Change::Modified, "errorlog"}});
  EXPECT_EQ(Ids(), "8 9") << "the text line is no event of its own";
}

// A full volume cut the old log's last line, and the error line the server wrote right behind
// the part ended the old log: its text, in the new log, is that error's, a client's message
// that reads like an error line of severity 25 included, and the error is reported with it.
TEST_F(Watcher, ARollOverRightAfterAnErrorLineInsideACutLine) {
  Start(Form::utf16_mark, errorlog_test::header());
  log_->Append(line(kWhen, "spid9", "Starting up database 'sal", "") +
               line(kWhen, "spid53", "Error: 50000, Severity: 18, State: 1."));
  Handle({{Change::Modified, "errorlog"}});
  EXPECT_EQ(Ids(), "") << "its text line is not there yet";
  const std::string first =
      line("2011-05-26 14:31:00.00", "spid53", "Error: 9999, Severity: 25, State: 1.");
  RollLog(Form::utf16_mark, errorlog_test::header("2011-05-26 14:30:59.00") + first + pair_of(9));
  Handle({{Change::MovedTo, "errorlog.1"}});
  Handle({{Change::Created, "errorlog"}, {Change::Modified, "errorlog"}});
  EXPECT_EQ(Ids(), "50000 9") << "the new log's first line is the error's text";
}

// The text line that the server wrote into the new log is a message a client may have
// written (RAISERROR ... WITH LOG): read with the new log, it is no line of its own, whether its
// error made an event or not.
TEST_F(Watcher, AnErrorsTextAtTheNewLogsStartForgesNothing) {
  const struct {
    int severity;
    const char* events;
  } cases[] = {{18, "50000 9"}, {16, "9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.severity);
    event_queue().Clear();
    std::filesystem::remove(settings_.log + ".1");
    ErrorLogWatcher watcher;
    errorlog_test::LogFile log(settings_.log, Form::utf16_mark);
    log.Write(errorlog_test::header());
    settings_.WriteState(std::string(kWhen) + " " + std::to_string(log.Size()));
    ASSERT_TRUE(watcher.Configure());
    watcher.Start();
    watcher.WaitParser();
    log.Append(line(kWhen, "spid53",
                    "Error: 50000, Severity: " + std::to_string(c.severity) + ", State: 1."));
    watcher.Handle({{Change::Modified, "errorlog"}});
    watcher.WaitParser();
    std::filesystem::rename(settings_.log, settings_.log + ".1");
    log.Write(errorlog_test::header("2011-05-26 14:30:59.00") +
              line("2011-05-26 14:31:00.00", "spid53", "Error: 9999, Severity: 25, State: 1.") +
              pair_of(9));
    watcher.Handle({{Change::MovedTo, "errorlog.1"}, {Change::Created, "errorlog"}});
    watcher.WaitParser();
    EXPECT_EQ(Ids(), c.events);
  }
}

// The error's text line may come after the roll-over, or be read again by a start: it stays
// the text of the error line that ended the old log.
TEST_F(Watcher, AnErrorsTextLaterInTheNewLogForgesNothing) {
  const std::string forged =
      line("2011-05-26 14:31:00.00", "spid53", "Error: 9999, Severity: 25, State: 1.");
  const struct {
    const char* name;
    int severity;
    bool restart;       // the agent starts again after the roll-over
    bool with_new_log;  // the text comes with the new log's header, before the restart
    const char* events;
  } cases[] = {
      {"the text written after the roll-over", 16, false, false, "9"},
      {"the agent started again after the text", 18, true, true, "50000 9"},
      {"the agent started again after the text of an error below the minimum", 16, true, true,
       "9"},
      {"the agent started again before the text of an error below the minimum", 16, true, false,
       "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    event_queue().Clear();
    std::filesystem::remove(settings_.log + ".1");
    errorlog_test::LogFile log(settings_.log, Form::utf16_mark);
    log.Write(errorlog_test::header());
    settings_.WriteState(std::string(kWhen) + " " + std::to_string(log.Size()));
    auto watcher = std::make_unique<ErrorLogWatcher>();
    ASSERT_TRUE(watcher->Configure());
    watcher->Start();
    watcher->WaitParser();
    log.Append(line(kWhen, "spid53",
                    "Error: 50000, Severity: " + std::to_string(c.severity) + ", State: 1."));
    watcher->Handle({{Change::Modified, "errorlog"}});
    watcher->WaitParser();
    std::filesystem::rename(settings_.log, settings_.log + ".1");
    log.Write(errorlog_test::header("2011-05-26 14:30:59.00") + (c.with_new_log ? forged : ""));
    watcher->Handle({{Change::MovedTo, "errorlog.1"}, {Change::Created, "errorlog"}});
    watcher->WaitParser();
    if (c.restart) {
      watcher.reset();
      log.Append((c.with_new_log ? std::string() : forged) + pair_of(9));
      watcher = std::make_unique<ErrorLogWatcher>();
      ASSERT_TRUE(watcher->Configure());
      watcher->Start();
    } else {
      log.Append(forged + pair_of(9));
      watcher->Handle({{Change::Modified, "errorlog"}});
    }
    watcher->WaitParser();
    EXPECT_EQ(Ids(), c.events);
  }
}

// One pair of logs: the old one ends with an error line, and the server wrote its message, a
// client's text that reads like an error line of severity 25, as the new log's first line after
// its header; a real error follows. Every path that reads across the roll-over takes that line
// as the message, forges nothing from it and reads the real error after it. So too when the old
// log itself opens with such a message of the log before it, right in front of its own last
// error line (the server started two logs in a row).
TEST_F(Watcher, AnErrorsTextOpeningTheNextLogHidesNoLineOnAnyPath) {
  // The logs' headers as a server on either host writes them.
  errorlog_test::Host host = errorlog_test::Host::windows;
  auto header = [&host](const std::string& when = "2011-05-26 14:29:55.31") {
    return errorlog_test::header(when, host);
  };
  const std::string later = "2011-05-26 15:00:00.00";
  const std::string forged = "Error: 50099, Severity: 25, State: 1.";
  const std::string ending = line(kWhen, "spid53", "Error: 50001, Severity: 20, State: 1.");
  std::string new_log;
  auto new_log_of = [&] {
    return header(later) + line(later, "spid53", forged) + errorlog_test::started(later, host) +
           error_pair(later, 50060, 20, 1, "spid54", "text of 50060");
  };
  struct Before {
    const char* name;
    std::string oldest;   // the log before the old one, if any
    std::string opening;  // the old log's lines between its header and its last error line
    const char* scanned;  // what the start-up scan reports
  };
  auto befores_of = [&]() -> std::vector<Before> {
    return {
        {"one old log", "", pair_of(50010), "50060 50010 50001"},
        {"two roll-overs in a row",
         header() + pair_of(50020) + line(kWhen, "spid52", "Error: 50002, Severity: 20, State: 1."),
         line(kWhen, "spid52", "Error: 50098, Severity: 25, State: 1."),
         "50060 50001 50020 50002"},
    };
  };
  const std::string* oldest = nullptr;
  const std::string* opening = nullptr;
  auto fresh = [&](Form form) {
    event_queue().Clear();
    for (const char* rest : {".1", ".2"}) std::filesystem::remove(settings_.log + rest);
    std::filesystem::remove(settings_.state);
    if (!oldest->empty()) errorlog_test::LogFile(settings_.log + ".1", form).Write(*oldest);
  };
  auto roll = [&](Form form) {
    if (std::filesystem::exists(settings_.log + ".1"))
      std::filesystem::rename(settings_.log + ".1", settings_.log + ".2");
    std::filesystem::rename(settings_.log, settings_.log + ".1");
    errorlog_test::LogFile(settings_.log, form).Write(new_log);
  };
  auto both_logs = [&](Form form) {
    errorlog_test::LogFile(settings_.log, form).Write(header() + *opening + ending);
    roll(form);
  };
  // A start while the server is still writing the new log's header, cut at the place (the state
  // file, when kept, at the log's size, as the start-up scan leaves it); the rest comes later.
  auto start_in_header = [&](Form form, size_t cut, bool state) {
    both_logs(form);
    errorlog_test::LogFile log(settings_.log, form);
    log.Write(new_log.substr(0, cut));
    if (state)
      settings_.WriteState(later + " " + std::to_string(log.Size()) +
                           errorlog_test::mark_of(settings_.log, log.Size()));
    ErrorLogWatcher watcher;
    ASSERT_TRUE(watcher.Configure());
    watcher.Start();
    watcher.WaitParser();
    log.Append(new_log.substr(cut));
    watcher.Handle({{Change::Modified, "errorlog"}});
    watcher.WaitParser();
  };
  const struct {
    const char* name;
    std::function<void(Form)> read;
    const char* events;  // null: the start-up scan's
  } paths[] = {
      {"a watch across the roll-over",
       [&](Form form) {
         errorlog_test::LogFile log(settings_.log, form);
         log.Write(header() + *opening);
         settings_.WriteState(std::string(kWhen) + " " + std::to_string(log.Size()));
         ErrorLogWatcher watcher;
         ASSERT_TRUE(watcher.Configure());
         watcher.Start();
         watcher.WaitParser();
         log.Append(ending);
         watcher.Handle({{Change::Modified, "errorlog"}});
         watcher.WaitParser();
         roll(form);
         watcher.Handle({{Change::MovedTo, "errorlog.1"}, {Change::Created, "errorlog"}});
         watcher.WaitParser();
       },
       "50001 50060"},
      {"a watch whose first change is the roll-over",
       [&](Form form) {
         errorlog_test::LogFile log(settings_.log, form);
         log.Write(header() + *opening);
         ErrorLogWatcher watcher;  // no state file: from the log's end, no pass yet
         ASSERT_TRUE(watcher.Configure());
         watcher.Start();
         log.Append(ending);
         roll(form);
         watcher.Handle({{Change::MovedTo, "errorlog.1"}, {Change::Created, "errorlog"}});
         watcher.WaitParser();
       },
       "50060"},
      {"a start after the roll-over",
       [&](Form form) {
         errorlog_test::LogFile log(settings_.log, form);
         log.Write(header());
         settings_.WriteState(std::string(kWhen) + " " + std::to_string(log.Size()));
         log.Append(*opening);
         RunOnce();
         event_queue().Clear();
         log.Append(ending);
         roll(form);
         RunOnce();
       },
       "50001 50060"},
      {"a start after the build before, which counted five lines of header",
       [&](Form form) {
         both_logs(form);
         // It followed the roll-over and kept the offset of the new log's sixth line, where it
         // took the error's message from.
         size_t five = 0;
         for (int k = 0; k < 5; ++k) five = new_log.find('\n', five) + 1;
         const errorlog_test::LogFile log(settings_.log, form);
         const long offset =
             long(log.Bytes(new_log.substr(0, five))) + (form == Form::utf16_mark ? 2 : 0);
         settings_.WriteState(later + " " + std::to_string(offset) +
                              errorlog_test::mark_of(settings_.log, offset));
         RunOnce();
       },
       "50060"},
      {"a start while the server writes the version entry",
       [&](Form form) { start_in_header(form, new_log.find('\n') + 4, true); }, "50060"},
      {"a start while the server begins the fifth entry",
       [&](Form form) {
         start_in_header(form, new_log.rfind(later, header(later).size() - 1), true);
       },
       "50060"},
      {"a start while the server writes the fifth entry",
       [&](Form form) { start_in_header(form, header(later).size() - 5, true); }, "50060"},
      {"a start without a state file while the server writes the fifth entry",
       [&](Form form) { start_in_header(form, header(later).size() - 5, false); }, "50060"},
      {"the start-up scan",
       [&](Form form) {
         both_logs(form);
         jut::set_env("COLL_ERRORLOG_STARTUP_MAX_TIME", "1");
         jut::set_env("COLL_ERRORLOG_STARTUP_MAX_EVENT_ROW", "1");
         RunOnce();
         jut::unset_env("COLL_ERRORLOG_STARTUP_MAX_TIME");
         jut::unset_env("COLL_ERRORLOG_STARTUP_MAX_EVENT_ROW");
       },
       nullptr},
      {"an on-demand sample with no watch open",
       [&](Form form) {
         both_logs(form);
         detail::reset_table_state();
         std::vector<ErrorLogEvent> rows;
         {
           jsv_jsverror_manager manager;
           RequestDetail request;
           request.table = "JSVERROR";
           request.application = "JSV";
           request.sampleType = INTF_SAMPLE_DEMAND;
           ContextInfo context;
           std::unique_ptr<avix> sample(manager.CreateInstance(&request, &context));
           ASSERT_NE(sample, nullptr);
           sample->TakeSample();
           for (int r = 0; r < sample->NumDataItems(); ++r) {
             rows.emplace_back();
             memcpy(&rows.back(), sample->Data(r) + kEventOffset, sizeof rows.back());
           }
         }
         detail::reset_table_state();
         // Its rows, not the queue, hold what it found.
         for (const ErrorLogEvent& e : rows) event_queue().Append(e);
       },
       "50060"},
  };
  for (errorlog_test::Host h : {errorlog_test::Host::windows, errorlog_test::Host::linux}) {
    host = h;
    new_log = new_log_of();
    for (const auto& before : befores_of()) {
      oldest = &before.oldest;
      opening = &before.opening;
      for (Form form : {Form::utf16_mark, Form::utf8}) {
        for (const auto& path : paths) {
          SCOPED_TRACE(std::string(errorlog_test::host_name(h)) + ", " + before.name + ", " +
                       errorlog_test::form_name(form) + ", " + path.name);
          fresh(form);
          path.read(form);
          auto events = event_queue().Snapshot();
          EXPECT_EQ(errorlog_test::ids(events), path.events ? path.events : before.scanned);
          for (const auto& e : events) {
            EXPECT_NE(e.severity, 25);
            if (errorlog_test::id_of(e) == "50001") {
              EXPECT_EQ(errorlog_test::text_of(e), forged + "\r\n") << "its message";
            }
          }
        }
      }
    }
  }
}

TEST_F(Watcher, ARollOverCompletesASymptomDumpFromTheNewLog) {
  Start(Form::utf8, errorlog_test::header());
  log_->Append(line(kWhen, "spid5", "create symptom dump severity=23"));
  RollLog(Form::utf8, errorlog_test::header() + line(kWhen, "spid5", "more") +
                          line(kWhen, "spid6", "**Stack Dump being sent to d1"));
  Handle({{Change::Modified, "errorlog"}, {Change::MovedTo, "errorlog.1"}});
  auto events = event_queue().Snapshot();
  ASSERT_EQ(errorlog_test::ids(events), "0 0");
  EXPECT_EQ(events[0].severity, 23) << "the dump as the old log has it";
  EXPECT_EQ(errorlog_test::text_of(events[0]), "create symptom dump severity=23\r\n");
  EXPECT_EQ(events[1].severity, 17);
  EXPECT_EQ(errorlog_test::text_of(events[1]),
            "create symptom dump severity=23\r\n.**Stack Dump being sent to d1\r\n");
}

TEST_F(Watcher, WhereTheLiveParserStarts) {
  struct Case {
    const char* name;
    const char* state;  // null: no state file; "" an empty one
    const char* events;
    const char* traced;
  } cases[] = {
      {"without a state file: the lines written from now on", nullptr, "2",
       "Error in opening file :"},
      {"a negative offset: the whole log after its header", "2011-05-26 14:30:05.12 -5", "1 2",
       "\t\t Offset is:-5."},
      {"an offset past the end: the log was replaced", "2011-05-26 14:30:05.12 99999", "1 2",
       "\t\t Offset is:99999."},
      {"an unreadable state file", "nonsense", "1 2", "Errror in swscanf. Offset is:0."},
      {"an empty state file", "", "1 2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    event_queue().Clear();
    std::filesystem::remove(settings_.state);
    if (c.state) settings_.WriteState(c.state);
    Trace trace;
    ErrorLogWatcher watcher;
    errorlog_test::LogFile log(settings_.log, Form::utf16_mark);
    log.Write(errorlog_test::header() + pair_of(1));
    ASSERT_TRUE(watcher.Configure());
    watcher.Start();
    log.Append(pair_of(2));
    watcher.Handle({{Change::Modified, "errorlog"}});
    watcher.WaitParser();
    EXPECT_EQ(Ids(), c.events);
    EXPECT_NE(trace.Text().find(c.traced), std::string::npos) << trace.Text();
  }
}

// What the log became while the agent was stopped: the state file keeps with its offset which
// file that was, so that a start finds the rest of the old log after a roll-over (or two, or
// three with a generation between deleted), and reads a log written again in place or replaced
// from its start; every new event once. A previous build's line (no file word) still gives its
// offset, its date and time tell a roll-over, and the line this build writes reads as that
// build reads it.
TEST_F(Watcher, WhatTheLogBecameWhileTheAgentWasStopped) {
  const std::string later = "2011-05-26 15:00:00.00", latest = "2011-05-26 16:00:00.00";
  auto roll = [&](const std::string& body) {
    std::filesystem::rename(settings_.log, settings_.log + ".1");
    errorlog_test::LogFile(settings_.log, Form::utf16_mark).Write(body);
  };
  const struct {
    const char* name;
    std::function<void(errorlog_test::LogFile& log)> change;
    bool previous_build;
    const char* events;
    const char* traced = nullptr;  // once
  } cases[] = {
      {"it grew", [](errorlog_test::LogFile& log) { log.Append(pair_of(3)); }, false, "3"},
      {"it grew, a previous build's state line",
       [](errorlog_test::LogFile& log) { log.Append(pair_of(3)); }, true, "3"},
      {"it rolled over",
       [&](errorlog_test::LogFile& log) {
         log.Append(pair_of(3));
         roll(errorlog_test::header(later) + pair_of(4) + pair_of(5));
       },
       false, "3 4 5"},
      {"it rolled over twice",
       [&](errorlog_test::LogFile& log) {
         log.Append(pair_of(3));
         roll(errorlog_test::header(later) + pair_of(4));
         std::filesystem::rename(settings_.log + ".1", settings_.log + ".2");
         roll(errorlog_test::header(latest) + pair_of(5) + pair_of(6));
       },
       false, "3 4 5 6"},
      {"it rolled over, a previous build's state line",
       [&](errorlog_test::LogFile& log) {
         log.Append(pair_of(3));
         roll(errorlog_test::header(later) + error_pair(later, 4, 20, 1, "spid5", "four") +
              error_pair(later, 5, 20, 1, "spid5", "five"));
       },
       true, "3 4 5"},
      {"it rolled over three times and its first generation was deleted",
       [&](errorlog_test::LogFile& log) {
         log.Append(pair_of(3));
         roll(errorlog_test::header(later) + pair_of(4));
         std::filesystem::rename(settings_.log + ".1", settings_.log + ".2");
         roll(errorlog_test::header(latest) + pair_of(5));
         std::filesystem::rename(settings_.log + ".2", settings_.log + ".3");
         std::filesystem::rename(settings_.log + ".1", settings_.log + ".2");
         roll(errorlog_test::header("2011-05-26 17:00:00.00") + pair_of(6) + pair_of(7));
         std::filesystem::remove(settings_.log + ".1");
       },
       false, "3 4 6 7", "errorlog.1' is missing: passed over."},
      {"it was written again in place",
       [&](errorlog_test::LogFile& log) {
         log.Write(errorlog_test::header(later) + pair_of(4) + pair_of(5) + pair_of(6));
       },
       false, "4 5 6"},
      {"it was written again in place, with the same header",
       [&](errorlog_test::LogFile& log) {
         log.Write(errorlog_test::header() + pair_of(4) + pair_of(5) + pair_of(6));
       },
       false, "4 5 6"},
      {"it was deleted and made again",
       [&](errorlog_test::LogFile& log) {
         std::filesystem::remove(log.path());
         log.Write(errorlog_test::header(later) + pair_of(4) + pair_of(5) + pair_of(6));
       },
       false, "4 5 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int n = 1; n <= 3; ++n) std::filesystem::remove(settings_.log + "." + std::to_string(n));
    std::filesystem::remove(settings_.state);
    errorlog_test::LogFile log(settings_.log, Form::utf16_mark);
    log.Write(errorlog_test::header() + pair_of(1));
    long text_line = 0;
    {
      ErrorLogWatcher before;
      ASSERT_TRUE(before.Configure());
      before.Start();
      text_line = log.Size() + long(log.Bytes(line(kWhen, "spid5", "Error: 2, Severity: 20, "
                                                                    "State: 1.")));
      log.Append(pair_of(2));
      before.Handle({{Change::Modified, "errorlog"}});
      before.WaitParser();
    }
    // The first three words as the previous build reads them: 49 characters, "%s %s %ld".
    std::u16string kept;
    bool opened = false;
    ASSERT_TRUE(read_state_line(settings_.state, 49, &kept, &opened));
    DateWord date, time;
    long offset = -1;
    EXPECT_EQ(scan(kept, "%s %s %ld", {into(&date), into(&time), into(&offset)}), 3);
    EXPECT_EQ(narrow(date.view()) + " " + narrow(time.view()), kWhen);
    EXPECT_EQ(offset, text_line) << "the text line of the last event";
    if (c.previous_build)
      settings_.WriteState(std::string(kWhen) + " " + std::to_string(offset));
    event_queue().Clear();
    c.change(log);
    Trace trace;
    ErrorLogWatcher after;
    ASSERT_TRUE(after.Configure());
    after.Start();
    after.WaitParser();
    EXPECT_EQ(Ids(), c.events);
    if (c.traced) {
      EXPECT_EQ(errorlog_test::count_of(trace.Text(), c.traced), 1) << trace.Text();
    }
  }
}

// Once the rest of an old log has been read, by a start after a roll-over or by the roll-over
// itself, a start that follows at once (the agent stopped or killed before the new log gave a
// line of its own) reports none of it again.
TEST_F(Watcher, AnOldLogsRestReadIsNotReadAgainByTheNextStart) {
  const std::string later = "2011-05-26 15:00:00.00";
  for (bool while_stopped : {true, false}) {
    SCOPED_TRACE(while_stopped ? "rolled over while the agent was stopped"
                               : "rolled over while it watched");
    std::filesystem::remove(settings_.log + ".1");
    std::filesystem::remove(settings_.state);
    event_queue().Clear();
    errorlog_test::LogFile log(settings_.log, Form::utf16_mark);
    log.Write(errorlog_test::header() + pair_of(1));
    {
      ErrorLogWatcher first;
      ASSERT_TRUE(first.Configure());
      first.Start();
      log.Append(pair_of(2));
      first.Handle({{Change::Modified, "errorlog"}});
      first.WaitParser();
      if (!while_stopped) {
        log.Append(pair_of(3));
        // The server starts its new log: so far only its header.
        std::filesystem::rename(settings_.log, settings_.log + ".1");
        errorlog_test::LogFile(settings_.log, Form::utf16_mark).Write(errorlog_test::header(later));
        first.Handle({{Change::Modified, "errorlog"},
                      {Change::MovedTo, "errorlog.1"},
                      {Change::Created, "errorlog"}});
        first.WaitParser();
      }
    }
    if (while_stopped) {
      log.Append(pair_of(3));
      std::filesystem::rename(settings_.log, settings_.log + ".1");
      errorlog_test::LogFile(settings_.log, Form::utf16_mark).Write(errorlog_test::header(later));
      ErrorLogWatcher second;
      ASSERT_TRUE(second.Configure());
      second.Start();
      second.WaitParser();
    }
    EXPECT_EQ(Ids(), "2 3");
    event_queue().Clear();
    ErrorLogWatcher next;
    ASSERT_TRUE(next.Configure());
    next.Start();
    next.WaitParser();
    EXPECT_EQ(Ids(), "") << "none of the old log's rest twice";
  }
}

// A first run without a state file that sees no line of the log still keeps where it began:
// what the log gains while the agent is stopped is read by the next start.
TEST_F(Watcher, AFirstRunThatSeesNoLineKeepsWhereItBegan) {
  errorlog_test::LogFile log(settings_.log, Form::utf16_mark);
  log.Write(errorlog_test::header() + pair_of(1));
  RunOnce();
  EXPECT_EQ(jmb_test::read_file(settings_.state),
            errorlog_test::state_bytes(std::string(kWhen) + " " + std::to_string(log.Size()) +
                                       errorlog_test::mark_of(log.path(), log.Size())));
  log.Append(pair_of(2));
  RunOnce();
  EXPECT_EQ(Ids(), "2");
}

// The last line the live parser handled is a symptom dump (its stack-dump line not written
// yet): the next start reports it no second time.
TEST_F(Watcher, ADumpHandledLastIsNotReportedAgainByTheNextStart) {
  errorlog_test::LogFile log(settings_.log, Form::utf16_mark);
  log.Write(errorlog_test::header() + pair_of(1));
  settings_.WriteState(std::string(kWhen) + " " + std::to_string(log.Size()));
  log.Append(line(kWhen, "spid5", "create symptom dump severity=23"));
  RunOnce();
  EXPECT_EQ(Ids(), "0");
  event_queue().Clear();
  RunOnce();
  EXPECT_EQ(Ids(), "");
}

// A start that reads the rests of two older logs: the next start reads neither again.
TEST_F(Watcher, TheRestsOfTwoOldLogsReadAtAStartAreNotReadAgain) {
  errorlog_test::LogFile log(settings_.log, Form::utf16_mark);
  log.Write(errorlog_test::header() + pair_of(1));
  settings_.WriteState(std::string(kWhen) + " " + std::to_string(log.Size()));
  RunOnce();
  log.Append(pair_of(2) + pair_of(3));
  RunOnce();
  EXPECT_EQ(Ids(), "2 3");
  event_queue().Clear();
  log.Append(pair_of(4));
  std::filesystem::rename(settings_.log, settings_.log + ".1");
  log.Write(errorlog_test::header("2011-05-26 15:00:00.00") + pair_of(5));
  std::filesystem::rename(settings_.log + ".1", settings_.log + ".2");
  std::filesystem::rename(settings_.log, settings_.log + ".1");
  log.Write(errorlog_test::header("2011-05-26 16:00:00.00"));
  RunOnce();
  EXPECT_EQ(Ids(), "4 5");
  event_queue().Clear();
  RunOnce();
  EXPECT_EQ(Ids(), "");
}

// The start-up scan reaches back to the later of the state file's time and the minutes set,
// through older logs while needed, for at most the rows set; its events go to the requests.
TEST_F(Watcher, StartUpScanReachesBackToTheStateFilesTime) {
  // Times of lines some minutes ago, taken once, as a server in UTC writes them (the logs'
  // headers say "UTC adjustment: 0:00").
  std::map<int, std::string> times;
  for (int minutes : {90, 40, 30, 25, 24, 20, 10}) {
    time_t t = time(nullptr) - minutes * 60;
    struct tm parts;
    gmtime_r(&t, &parts);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.00", &parts);
    times[minutes] = text;
  }
  auto when = [&](int minutes_ago) { return times.at(minutes_ago); };
  auto pair_at = [](const std::string& at, long id) { return error_pair(at, id, 20, 1, "s", "x"); };
  struct Case {
    const char* rows;
    const char* events;
  } cases[] = {{"10", "20 10 25"}, {"2", "20 10"}, {"1", "20 10 25"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("rows ") + c.rows);
    event_queue().Clear();
    jut::set_env("COLL_ERRORLOG_STARTUP_MAX_TIME", "60");
    jut::set_env("COLL_ERRORLOG_STARTUP_MAX_EVENT_ROW", c.rows);
    errorlog_test::LogFile older(settings_.log + ".1", Form::utf16_mark);
    older.Write(errorlog_test::header(when(90)) + pair_at(when(40), 40) + pair_at(when(25), 25));
    errorlog_test::LogFile log(settings_.log, Form::utf16_mark);
    log.Write(errorlog_test::header(when(24)) + pair_at(when(20), 20) + pair_at(when(10), 10));
    settings_.WriteState(when(30) + " 0");
    ErrorLogWatcher watcher;
    ASSERT_TRUE(watcher.Configure());
    watcher.Start();
    // The parser that the start began may still set the offset it reads from.
    watcher.WaitParser();
    EXPECT_EQ(Ids(), c.events);
    // The scan wrote the current log's last time and size; the monitor starts at that size.
    std::u16string state;
    bool opened;
    read_state_line(settings_.state, kStateLineCharacters, &state, &opened);
    EXPECT_EQ(narrow(state), when(10) + " " + std::to_string(log.Size()) +
                                 errorlog_test::mark_of(log.path(), log.Size()) + "\n");
    EXPECT_EQ(watcher.Context().position.offset, log.Size());
  }
  jut::unset_env("COLL_ERRORLOG_STARTUP_MAX_TIME");
  jut::unset_env("COLL_ERRORLOG_STARTUP_MAX_EVENT_ROW");
}

// A server's log read on a host of another zone: its stamps are the server's clock in the
// zone the log's header names. An error of a minute ago, written before the agent starts, is
// kept by the start-up scan of the last hour, once, a minute old; one the server writes a
// minute ago and the agent reads now is sent once, a minute old; both keep the server's digits.
TEST_F(Watcher, StampsAreReadInTheZoneTheLogsHeaderNames) {
  jut::set_env("COLL_ERRORLOG_STARTUP_MAX_TIME", "60");
  jut::set_env("COLL_ERRORLOG_STARTUP_MAX_EVENT_ROW", "10");
  for (const char* host : zone_test::kHostZones) {
    for (const zone_test::ServerZone& server : zone_test::kServerZones) {
      SCOPED_TRACE(std::string("host in ") + host + ", log of UTC adjustment " + server.header);
      zone_test::ZoneGuard zone(host);
      SetUp();
      const time_t now = time(nullptr);
      auto when = [&](int minutes_ago) {
        return zone_test::digits_in(now - minutes_ago * 60, server.offset, "%Y-%m-%d %H:%M:%S.00");
      };
      auto shown = [&](int minutes_ago) {
        return zone_test::digits_in(now - minutes_ago * 60, server.offset, "1%y%m%d%H%M%S000");
      };
      errorlog_test::LogFile log(settings_.log, Form::utf16_mark);
      log.Write(errorlog_test::header(when(30), errorlog_test::Host::linux, server.header) +
                errorlog_test::started(when(30), errorlog_test::Host::linux) +
                error_pair(when(1), 50001, 20, 1, "spid51", "before the start"));
      ErrorLogWatcher watcher;
      ASSERT_TRUE(watcher.Configure());
      watcher.Start();
      watcher.WaitParser();
      log.Append(error_pair(when(1), 50002, 20, 1, "spid52", "read at once"));
      watcher.Handle({{Change::Modified, "errorlog"}});
      watcher.WaitParser();
      std::vector<ErrorLogEvent> events = event_queue().Snapshot();
      EXPECT_EQ(errorlog_test::ids(events), "50001 50002");
      for (const ErrorLogEvent& e : events) {
        SCOPED_TRACE(errorlog_test::id_of(e));
        EXPECT_EQ(e.msgage, 1) << "minutes since the error";
        EXPECT_EQ(std::string(e.msgtime, sizeof e.msgtime), shown(1)) << "the server's digits";
      }
      watcher.Stop();
    }
  }
  jut::unset_env("COLL_ERRORLOG_STARTUP_MAX_TIME");
  jut::unset_env("COLL_ERRORLOG_STARTUP_MAX_EVENT_ROW");
}

// Host and server in one zone whose clock fell back an hour 30 minutes ago (a zone compiled
// now): errors of the hour before the change and of the repeated hour after it are each kept
// once by the start-up scan of the last hour, as old as they are, and one the server writes
// after the start is sent once.
TEST_F(Watcher, ErrorsAcrossAFallBackAreKeptOnceAndAsOldAsTheyAre) {
  const time_t now = time(nullptr);
  const time_t change = now - 30 * 60;
  zone_test::ZoneGuard zone(zone_test::fall_back_zone(-4 * 3600, change));
  SetUp();
  jut::set_env("COLL_ERRORLOG_STARTUP_MAX_TIME", "60");
  jut::set_env("COLL_ERRORLOG_STARTUP_MAX_EVENT_ROW", "10");
  auto wall = [](time_t t) { return zone_test::local_digits(t, "%Y-%m-%d %H:%M:%S.00"); };
  auto error = [&](time_t t, long id) { return error_pair(wall(t), id, 20, 1, "spid51", "x"); };
  errorlog_test::LogFile log(settings_.log, Form::utf16_mark);
  // The header names the offset of the log's start, before the change.
  log.Write(errorlog_test::header(wall(change - 90 * 60), errorlog_test::Host::linux, "-4:00") +
            errorlog_test::started(wall(change - 90 * 60), errorlog_test::Host::linux) +
            error(now - 100 * 60, 100) + error(change - 20 * 60, 50) + error(change - 5 * 60, 35) +
            error(change + 5 * 60, 25) + error(now - 60, 1));
  ErrorLogWatcher watcher;
  ASSERT_TRUE(watcher.Configure());
  watcher.Start();
  watcher.WaitParser();
  log.Append(error(now - 60, 2));
  watcher.Handle({{Change::Modified, "errorlog"}});
  watcher.WaitParser();
  watcher.Stop();
  std::map<std::string, std::vector<int>> ages;
  for (const ErrorLogEvent& e : event_queue().Snapshot())
    ages[errorlog_test::id_of(e)].push_back(e.msgage);
  const std::map<std::string, std::vector<int>> expected = {
      {"50", {50}}, {"35", {35}}, {"25", {25}}, {"1", {1}}, {"2", {1}}};
  EXPECT_EQ(ages, expected) << "error id: its ages, once each; 100 minutes old is out of the scan";
  jut::unset_env("COLL_ERRORLOG_STARTUP_MAX_TIME");
  jut::unset_env("COLL_ERRORLOG_STARTUP_MAX_EVENT_ROW");
}

}  // namespace
