// The error-log monitor: one thread per agent that watches the error log's directory and,
// whenever the current log changes, lets a parser thread read what was added since the
// offset reached; at a roll-over (the log renamed to its name and ".1") it finishes the old
// log from that offset and goes on in the new one. A state file keeps the offset for the
// next start, and a start-up scan can send the recent past.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "directory_watch.h"
#include "jsverror_parse.h"

namespace jsv::errorlog {

// Bytes a path may have; a longer one is refused, never cut.
inline constexpr size_t kPathBytes = 2047;

// The current error log as COLL_ERRORLOG names it: its directory and its file name. Older
// logs are the name and ".1", ".2" ... in the same directory.
struct ErrorLogPlace {
  std::string directory;
  std::string name;
  std::string path() const { return directory + "/" + name; }
  std::string generation(int n) const { return path() + "." + std::to_string(n); }
};
// Takes the path apart at its last "/" or "\": false for a path without one, whose only one
// is its first character, or longer than kPathBytes.
bool split_errorlog_path(const std::string& path, ErrorLogPlace* place);

// A setting read as a decimal integer (a text that is no number gives 0); false when unset.
bool setting_number(const char* name, int* value);

// The monitor's working record, shared with its parser thread.
struct ErrorLogParseContext {
  LogPosition position;
  int min_severity = 17;
  std::string state_file;  // empty: none
  ErrorLogPlace log;
};

// Settings of the start-up scan (COLL_ERRORLOG_STARTUP_MAX_TIME, ..._MAX_EVENT_ROW) and the
// queue's capacity (COLL_ERRORLOG_MAX_EVENT_ROW; a negative value gives 50).
void ReadConfiguration(int* minutes, int* rows);
// The instant `minutes` ago; for 1 minute kAnyTime, so that every line is later.
time_t GetFileReadableTime(int minutes);
// The start-up scan: the current log and, while needed, the older ones, from the later of
// the state file's time (the stamp of a line of the current log, read on its clock) and
// `minutes` ago, at most `rows` events, into the table's queue.
void PreParsing(int min_severity, const std::string& state_file, const ErrorLogPlace& log,
                const ParserFlags* flags);
// Sends every queued event to the open requests; the number sent.
int send_startup_errors();
// The first line after the header of the new log at the path: its text replaces *text
// (symptom off), waiting a while for the line to be written when asked (the current log, which
// the server has just started); or (symptom on) "." and the text of each "**Stack Dump being
// sent" line among its next 15 lines are appended. The state file follows. A log that cannot be
// read leaves the text as it is.
void LookInErrorlog(std::u16string* text, const std::string& state_file,
                    const std::string& path, bool symptom, const ParserFlags* flags, bool wait);
// The rest of an old log (the name and ".1", or the generation given) from the context's
// offset (0: after its header), when that file is still the offset's: its events sent and
// queued. An error line that ends it takes its text from the log that followed it, whose first
// line after the header is then no line of its own (the position's text_next, taken in and
// handed on). False when another file (or none) lies under the name now: the offset's has been
// renamed since, and nothing was read.
bool RollOverHandling(ErrorLogParseContext& context, const ParserFlags* flags,
                      int generation = 1);

// The monitor's work apart from its thread and its wait for changes: set-up, start-up and
// the handling of one read of changes. Runs on one thread (the monitor's, or a test's).
class ErrorLogWatcher {
 public:
  ErrorLogWatcher() = default;
  ~ErrorLogWatcher() { Stop(); }
  ErrorLogWatcher(const ErrorLogWatcher&) = delete;
  ErrorLogWatcher& operator=(const ErrorLogWatcher&) = delete;

  // The error log of the settings: false when none is set or its path is not usable.
  bool Configure();
  const ErrorLogPlace& Log() const { return context_.log; }
  // Minimum severity, state file, start-up scan and its sending, the queue's trim, and the
  // offset to start from; with an offset from the state file, a first pass of the parser over
  // what the log gained since.
  void Start();
  // One read of changes, each entry in order: a change of the log starts a parser (or one
  // more pass of the running one), several in one read being one change; the log renamed to
  // its ".1", or an overflow after which an older generation is the offset's file, is a
  // roll-over.
  void Handle(const std::vector<win::DirectoryChange>& changes);
  // Waits for a running parser to end.
  void WaitParser();
  // Ends a running parser at its next line and waits for it.
  void Stop();

  ErrorLogParseContext& Context() { return context_; }
  ParserFlags& Flags() { return flags_; }

 private:
  void Change();
  // A roll-over: when the log the offset was taken in has rolled away, FollowLogs.
  void RollOver(bool changed_before);
  // From the position's log, wherever the renames have moved it: its rest from the offset
  // (unless read_rest is false), then each later log whole, a missing one passed over, each
  // found by its identity, until the position is at the start of the log that was current
  // then.
  void FollowLogs(bool read_rest);

  ErrorLogParseContext context_;
  ParserFlags flags_;
  std::thread parser_;
  bool parser_started_ = false;  // a parser has run in this monitor's life
};

// The monitor thread (monitor_thread_handle). Pausing it takes effect at its wait for
// changes, where it holds no lock; changes wait in the kernel until it resumes.
class ErrorLogMonitor {
 public:
  // CreateErrorlogThread: the monitor running on a new thread; null when no thread could be
  // made (traced).
  static std::unique_ptr<ErrorLogMonitor> Create();
  ~ErrorLogMonitor() { Stop(); }
  ErrorLogMonitor(const ErrorLogMonitor&) = delete;
  ErrorLogMonitor& operator=(const ErrorLogMonitor&) = delete;

  bool Suspend(int* error) { return watch_.Pause(error); }
  bool Resume(int* error) { return watch_.Resume(error); }
  // Ends the monitor and its parser (at its next line) and waits for both.
  void Stop();

 private:
  ErrorLogMonitor() = default;
  void Run();  // MonitorErrorLog

  win::DirectoryWatch watch_;
  ErrorLogWatcher watcher_;
  std::thread thread_;
};

}  // namespace jsv::errorlog
