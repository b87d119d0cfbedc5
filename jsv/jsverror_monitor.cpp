// The error-log monitor: its settings, the start-up scan, the roll-over handling, the
// handling of change notifications and the monitor and parser threads.
#include "jsverror_monitor.h"

#include <errno.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <system_error>

#include "jmbutil.h"
#include "jsverror_access.h"
#include "jsverror_mark.h"
#include "jsverror_state.h"
#include "jsverror_trace.h"
#include "table_family.h"

namespace jsv::errorlog {

namespace {

TRC1_RECORD(monitor_record, "MonitorErrorLog");

// How long a roll-over waits for the new log's first line after its header: the server
// writes it right after the rename, but a loaded machine may let it come late.
constexpr auto kNewLogWait = std::chrono::seconds(5);
constexpr auto kNewLogPoll = std::chrono::milliseconds(20);

// Whether the line at an offset is the text of an error line that ended the log before its
// own: the offset is the first line after the header of its log (generation g, 0 the current
// one), and the older log's last line is an error line.
bool text_of_older_log(const ErrorLogPlace& log, int g, long offset) {
  LogReader file;
  return file.Open(g == 0 ? log.path() : log.generation(g)) &&
         opening_message(file, log.generation(g + 1)) == offset;
}

// The offset of the state file in the log at the path, or the end of that log's header where
// the offset lies inside it: a build before counted the header in lines (five), and kept the
// offset of the line after them, on a real server's header still a line of it. In a header the
// server is still writing (the agent started meanwhile, at the log's size) the offset is 0: the
// log is read from the header's end once it is whole, where the first line may be the message
// of the older log's last error line.
long past_header(const std::string& path, long offset) {
  LogReader file;
  if (offset <= 0 || !file.Open(path)) return offset;
  const int64_t end = header_end(file);
  if (end < 0) return 0;
  return end > offset ? static_cast<long>(end) : offset;
}

// Where the log that an offset of the state file was taken in lies now: 0 under the log's
// name, n under its generation n, -1 nowhere. A log is the offset's when it reaches the offset
// and its opening and the bytes right in front of the offset sign the same; of several, the
// one of the mark's inode, else the newest (a copy of it). A generation that cannot be opened
// (deleted to clear space) is passed over: older ones may still be there.
int offset_generation(const ErrorLogPlace& log, long offset, const LogMark& mark) {
  int found = -1;
  for (int g = 0; g <= kGenerations; ++g) {
    LogReader file;
    const std::string path = g == 0 ? log.path() : log.generation(g);
    if (!file.Open(path)) {
      // A log this account may not read (yet): only its inode and size tell it, and the log of
      // the mark's inode that still reaches the offset is taken for the offset's. Read from its
      // start once it can be read, its past would all be sent as new.
      struct stat st;
      if (file.error() != ENOENT && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          static_cast<uint64_t>(st.st_ino) == mark.inode && st.st_size >= offset)
        return g;
      continue;
    }
    if (file.Size() < offset) continue;
    const LogMark at = LogMarker(file).At(offset);
    if (at.sign != mark.sign || at.tail != mark.tail) continue;
    if (at.inode == mark.inode) return g;
    if (found < 0) found = g;
  }
  return found;
}

// Whether the log holds, at the offset, a line of the date and time words of a state line:
// the line that begins there (the live parser keeps the start of the line it handled last) or
// the one that ends there (the start-up scan keeps the log's size).
bool holds_line_of(const std::string& path, long offset, std::u16string_view date,
                   std::u16string_view time) {
  LogReader file;
  if (!file.Open(path) || file.Size() < offset) return false;
  std::u16string line;
  SplitLine split;
  auto same = [&] {
    SplitErrorLogLine(line, &split);
    return split.date.view() == date && split.time.view() == time;
  };
  file.Seek(offset);
  if (file.ReadLine(&line) && same()) return true;
  // The line that ends at the offset, read from a stretch in front of it that holds it whole.
  constexpr int64_t kStretch = 4 * static_cast<int64_t>(kLineCharacters);
  const int64_t from = offset > kStretch ? offset - kStretch : 0;
  file.Seek(from, from == 0 ? LogReader::Place::line_start : LogReader::Place::anywhere);
  if (from > 0 && !file.ReadLine(&line)) return false;  // the line the stretch's start cuts
  bool found = false;
  while (file.Position() < offset) {
    const bool opens = file.AtLineStart();
    if (!file.ReadLine(&line)) break;
    found = opens && file.Position() == offset && file.AtLineStart() && same();
  }
  return found;
}

// The identities of the logs from the current one back to the one of the identity (its
// generation the last index), or to the oldest looked at when none is it, as they lay at one
// moment: two looks in a row that agree (the server renames its logs one by one).
std::vector<FileIdentity> log_chain(const ErrorLogPlace& log, const FileIdentity& identity) {
  std::vector<FileIdentity> before;
  for (int looks = 0; looks < 100; ++looks) {
    std::vector<FileIdentity> now;
    for (int g = 0; g <= kGenerations; ++g) {
      now.push_back(identity_of(g == 0 ? log.path() : log.generation(g)));
      if (now.back() == identity) break;
    }
    if (now == before) break;
    before = std::move(now);
  }
  return before;
}

void ThreadErrorLogParser(ErrorLogParseContext& context, ParserFlags& flags) {
  TRC1_RECORD(rec, "ThreadErrorLogParser");
  TraceScope trace(rec, __LINE__);
  const std::string* state = context.state_file.empty() ? nullptr : &context.state_file;
  int found = ErrorLogParser(context.position, context.min_severity, state, context.log.path(),
                             flags);
  ERRORLOG_TRACE(rec, "\n Number of error found :%d.\n", found);
}

}  // namespace

bool split_errorlog_path(const std::string& path, ErrorLogPlace* place) {
  if (path.size() > kPathBytes) return false;
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos || cut == 0) return false;
  place->directory = path.substr(0, cut);
  place->name = path.substr(cut + 1);
  return true;
}

bool setting_number(const char* name, int* value) {
  auto text = jut::get_env(name);
  if (!text) return false;
  long v = strtol(text->c_str(), nullptr, 10);
  *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
  return true;
}

void ReadConfiguration(int* minutes, int* rows) {
  TRC1_RECORD(rec, "ReadConfiguration");
  TraceScope trace(rec, __LINE__);
  setting_number("COLL_ERRORLOG_STARTUP_MAX_EVENT_ROW", rows);
  setting_number("COLL_ERRORLOG_STARTUP_MAX_TIME", minutes);
  int capacity;
  if (setting_number("COLL_ERRORLOG_MAX_EVENT_ROW", &capacity)) {
    if (capacity < 0) {
      ERRORLOG_TRACE(rec, "\t\tWrong value of MS_ERROR_MAX_EVENT_ROW:%d\n", capacity);
      capacity = 50;
    }
    max_event_row.store(capacity);
  }
  ERRORLOG_TRACE(rec,
                 "\t\t Errrolog Configuration: statrup_minutes ='%d', startup_rows='%d', "
                 "max_event_row='%d'.\n",
                 *minutes, *rows, max_event_row.load());
}

time_t GetFileReadableTime(int minutes) {
  TRC1_RECORD(rec, "GetFileReadableTime");
  TraceScope trace(rec, __LINE__);
  if (minutes == 1) {
    ERRORLOG_TRACE(rec, "\t\t read_time is '0-0-0 0:0:0'.\n");
    return kAnyTime;
  }
  const time_t then = ::time(nullptr) - static_cast<time_t>(minutes) * 60;
  const struct tm parts = win::ServerClock::Host().Digits(then);
  ERRORLOG_TRACE(rec, "\t\t read_time is '%d-%d-%d %d:%d:%d'.\n", parts.tm_year,
                 parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return then;
}

void PreParsing(int min_severity, const std::string& state_file, const ErrorLogPlace& log,
                const ParserFlags* flags) {
  TRC1_RECORD(rec, "PreParsing");
  TraceScope trace(rec, __LINE__);
  int minutes = 0, rows = 0;
  ReadConfiguration(&minutes, &rows);
  if (minutes < 1 || rows < 1) return;

  LineTime state_time;
  bool state_valid = false;
  std::u16string line;
  bool opened = false;
  if (!read_state_line(state_file, 34, &line, &opened)) {
    if (!opened)
      ERRORLOG_TRACE(rec, "\t\t File '%s' not exist.\n", state_file.c_str());
    else
      ERRORLOG_TRACE(rec, "\t\tError in Reading file: '%s'.\n", state_file.c_str());
  } else {
    DateWord date, time;
    long offset = 0;
    scan(line, "%s %s %ld", {into(&date), into(&time), into(&offset)});
    if (!read_date(date.view(), &state_time))
      ERRORLOG_TRACE(rec, "\t\t Date is not in corerct format.\n");
    else if (!read_time(time.view(), &state_time))
      ERRORLOG_TRACE(rec, "\t\t Time is not in corerct format.\n");
    else
      state_valid = true;
  }
  // The state file's time is the stamp of the current log's last line when it was written.
  time_t earliest = kAnyTime;
  if (state_valid) {
    LogReader current;
    current.Open(log.path());
    earliest = current.Instant(state_time);
  }
  if (!state_valid || minutes > 1) {
    const time_t readable = GetFileReadableTime(minutes);
    if (!state_valid || readable > earliest) earliest = readable;
  }

  int count = 0;
  const std::string* state = state_file.empty() ? nullptr : &state_file;
  int result = ErrorLogTimeParser(earliest, min_severity, state, log.path(), rows, &count,
                                  event_queue(), flags, {log.generation(1), ""});
  for (int n = 1; result == 1 && !(flags && flags->Halted()); ++n)
    result = ErrorLogTimeParser(
        earliest, min_severity, nullptr, log.generation(n), rows, &count, event_queue(), flags,
        {log.generation(n + 1), n == 1 ? log.path() : log.generation(n - 1)});
}

int send_startup_errors() {
  TRC1_RECORD(rec, "send_startup_errors");
  TraceScope trace(rec, __LINE__);
  // A copy: no row goes to EventArrived while the queue is locked.
  std::vector<ErrorLogEvent> events = event_queue().Snapshot();
  for (const ErrorLogEvent& e : events) send_event(e);
  return static_cast<int>(events.size());
}

void LookInErrorlog(std::u16string* text, const std::string& state_file,
                    const std::string& path, bool symptom, const ParserFlags* flags, bool wait) {
  TRC1_RECORD(rec, "LookInErrorlog");
  TraceScope trace(rec, __LINE__);
  const std::string* state_path = state_file.empty() ? nullptr : &state_file;
  StateFileWriter state(state_path);
  std::u16string line;
  SplitLine split;
  if (!symptom) {
    long offset = 0;
    std::u16string mark;
    auto deadline = std::chrono::steady_clock::now() + kNewLogWait;
    while (!first_line_after_header(path, &line, &offset, &mark)) {
      if (!wait || std::chrono::steady_clock::now() >= deadline || (flags && flags->stop.load()))
        return;
      std::this_thread::sleep_for(kNewLogPoll);
    }
    SplitErrorLogLine(line, &split);
    *text = split.text;
    state.Write(split.date.view(), split.time.view(), offset, mark);
    return;
  }
  LogReader file;
  if (!file.Open(path)) return;
  if (header_end(file) < 0) return;
  DateWord date, time;
  bool found = false;
  for (int k = 0; k < 15 && file.ReadLine(&line); ++k) {
    SplitErrorLogLine(line, &split);
    const bool stack_dump = contains(line, "**Stack Dump being sent");
    if (stack_dump) append_text(text, split.text);
    // Until a stack-dump line is found, the state file holds the time of the line read.
    if (stack_dump || !found) {
      date = split.date;
      time = split.time;
    }
    found = found || stack_dump;
    state.Write(date.view(), time.view(), 0);
  }
}

bool RollOverHandling(ErrorLogParseContext& context, const ParserFlags* flags, int generation) {
  TRC1_RECORD(rec, "RollOverHandling");
  TraceScope trace(rec, __LINE__);
  const std::string old = context.log.generation(generation);
  // The log that followed it, where an unfinished event's last line went, and the one before
  // it, whose unfinished event's last line may open it.
  const std::string next =
      generation > 1 ? context.log.generation(generation - 1) : context.log.path();
  const std::string older = context.log.generation(generation + 1);
  LogReader file;
  // The offset belongs to one file: under ".1" now may lie another (logs rolled twice).
  const FileIdentity known = context.position.Identity();
  const bool opened = file.Open(old);
  file.SetClosed(true);
  if (!opened || (known.known && !(known == file.identity()))) {
    ERRORLOG_TRACE(rec, "\t\tFile '%s'  not found", old.c_str());
    // The offset's file still under the name, but not to be read: its rest is lost.
    if (!opened && known.known && identity_of(old) == known) {
      context.position.text_next = false;
      return true;
    }
    return !known.known;
  }
  // The first line read is the text of an error line that ended the log before this one; and
  // one that ends this log takes the first line after the next one's header as its text.
  const bool text_first = context.position.text_next;
  context.position.text_next = false;
  if (!file.Seek(context.position.offset)) {
    ERRORLOG_TRACE(rec, "\t\tfseek failed");
    return true;
  }
  std::u16string line;
  // Offset 0: from the first line after the header.
  if (context.position.offset == 0 && header_end(file) < 0) return true;
  LineTime time;
  long error = 0;
  int severity = 0, state = 0;
  SplitLine split, text_split;
  ErrorLogEvent event;
  auto send = [&](std::u16string_view text, std::u16string_view source) {
    copy_data_to_structure(&event, time, file.Instant(time), error, severity, state, text, source);
    send_event(event);
    AddToEventQueue(event);
  };
  // The state file follows the rest as it is read, with this log's mark, as the live parser
  // does: a start after a stop or a kill, even before the new log has a line of its own, goes
  // on from here and reads none of it again. The log's end is written last, or before
  // LookInErrorlog writes the new log's start from an error's text line there.
  const std::string* state_path = context.state_file.empty() ? nullptr : &context.state_file;
  std::optional<StateFileWriter> state_file;
  LogMarker marker(file);
  auto record = [&](int64_t at) {
    if (!state_file) state_file.emplace(state_path);
    state_file->Write(split.date.view(), split.time.view(), static_cast<long>(at),
                      marker.Word(at));
  };
  // The offset may be an error line's text (the state file keeps such offsets).
  bool first = context.position.offset > 0;
  bool text_next = text_first;
  bool read_any = false;
  for (;;) {
    const int64_t start = file.Position();
    const bool opens = file.AtLineStart();
    if (read_any && opens) record(start);
    if (!file.ReadLine(&line)) {
      // Nothing left at the offset: a start after this log's rest was read. Its last line may
      // be an error line whose text opens the next log.
      if (!read_any && first && !text_first)
        context.position.text_next = text_line_at(file, start, opening_message(file, older));
      break;
    }
    read_any = true;
    if (!opens) continue;  // the rest of a line longer than a read
    SplitErrorLogLine(line, &split);
    LineKind kind = kind_of(file, split);
    if (text_next)
      kind = LineKind::plain;
    else if (kind != LineKind::plain && first &&
             text_line_at(file, start, opening_message(file, older)))
      kind = LineKind::plain;
    first = false;
    text_next = false;
    if (kind == LineKind::error) {
      read_date(split.date.view(), &time);
      read_time(split.time.view(), &time);
      if (read_error_numbers(split.text, &error, &severity, &state) < 3)
        ERRORLOG_TRACE(rec, "\t\tError in swscanf while parsing Error.\n");
      // The text line goes with its error line, an event or not.
      const bool event_made = severity >= context.min_severity;
      if (!file.ReadLine(&line)) {
        // The error line ended the old log: its text opens the new one.
        context.position.text_next = true;
        if (!event_made) break;
        record(file.Position());
        std::u16string text = split.text;
        // A log older than the current one is whole: nothing to wait for.
        LookInErrorlog(&text, context.state_file, next, false, flags, generation == 1);
        send(text, split.source.view());
        return true;
      }
      SplitErrorLogLine(line, &text_split);
      split.date = text_split.date;
      split.time = text_split.time;
      if (event_made) send(text_split.text, text_split.source.view());
    } else if (kind == LineKind::symptom) {
      if (SymptomDump(file, &line, &split, &time, file.Newest(), QueueMode::capped,
                      event_queue()) == 1) {
        std::u16string text = split.text;
        LookInErrorlog(&text, context.state_file, next, true, flags, false);
        state_file.reset();  // LookInErrorlog wrote the file: the next line opens it anew
        error = 0;
        severity = 17;
        state = 0;
        send(text, split.source.view());
      }
    }
  }
  if (read_any) record(file.Position());
  return true;
}

bool ErrorLogWatcher::Configure() {
  TraceScope trace(monitor_record, __LINE__);
  load_env_vars(&env_vars);
  const char* path = env_vars.errorlog;
  if (!path || !*path) {
    ERRORLOG_TRACE(monitor_record, "\t\tError log name was not supplied.\n");
    return false;
  }
  ERRORLOG_TRACE(monitor_record, "\t\tErrolog file name is '%s'.\n", path);
  if (!split_errorlog_path(path, &context_.log)) {
    ERRORLOG_TRACE(monitor_record, "\t\tInvalid Errorlog Path : '%s'.\n", path);
    return false;
  }
  return true;
}

void ErrorLogWatcher::Start() {
  TraceScope trace(monitor_record, __LINE__);
  int severity = 17;
  setting_number("COLL_ALERT_SEV", &severity);
  context_.min_severity = severity;
  ERRORLOG_TRACE(monitor_record, "\t\t Errorlog min severity :'%d'.\n", severity);
  context_.state_file = state_file_path();
  ERRORLOG_TRACE(monitor_record, "\t\t PrevParseDetailFile:%s.\n", context_.state_file.c_str());
  if (context_.state_file.size() > kPathBytes) context_.state_file.clear();

  PreParsing(context_.min_severity, context_.state_file, context_.log, &flags_);
  send_startup_errors();
  event_queue().Trim(max_event_row.load());

  // Where the live parser starts.
  const std::string log = context_.log.path();
  long offset = 0;
  int older = 0;  // the generation that the state file's offset was taken in, when not 0
  std::u16string line;
  bool opened = false;
  if (!context_.state_file.empty())
    read_state_line(context_.state_file, kStateLineCharacters, &line, &opened);
  if (opened) {
    DateWord date, time;
    Word<64> word;
    int read = line.empty() ? 0
                            : scan(line, "%s %s %ld %s",
                                   {into(&date), into(&time), into(&offset), into(&word)});
    if (!line.empty() && read < 3) {
      offset = 0;
      ERRORLOG_TRACE(monitor_record, "\t\t Errror in swscanf. Offset is:%ld.\n", offset);
    }
    if (offset < 0) {
      ERRORLOG_TRACE(monitor_record, "\t\t Offset is:%ld.\n", offset);
      offset = 0;
    }
    LogMark mark;
    if (offset > 0 && read == 4 && read_mark_word(word.view(), &mark)) {
      // The state file says which log the offset was taken in: the current one, an older one
      // (the server started new logs while the agent was stopped), or none still here.
      int g = offset_generation(context_.log, offset, mark);
      if (g < 0) {
        ERRORLOG_TRACE(monitor_record,
                       "\t\tERRORLOG FILE '%s' is not the log of offset %ld: read from its "
                       "start.\n",
                       log.c_str(), offset);
        offset = 0;
      } else if (g > 0) {
        ERRORLOG_TRACE(monitor_record,
                       "\t\tThe log of offset %ld is '%s' now: its rest is read first.\n",
                       offset, context_.log.generation(g).c_str());
        older = g;
      }
    } else if (offset > 0 && read == 3 && holds_line_of(context_.log.generation(1), offset,
                                                        date.view(), time.view()) &&
               !holds_line_of(log, offset, date.view(), time.view())) {
      // A line of the build before the mark: the date and time of the line handled last tell
      // that the server started a new log since (an upgrade and a restart of the server in
      // one maintenance).
      ERRORLOG_TRACE(monitor_record,
                     "\t\tThe log of offset %ld is '%s' now: its rest is read first.\n", offset,
                     context_.log.generation(1).c_str());
      older = 1;
    } else {
      LogReader file;
      // The log was replaced while the agent was stopped: its lines are all new.
      if (file.Open(log) && offset > file.Size()) {
        ERRORLOG_TRACE(monitor_record, "\t\t Offset is:%ld.\n", offset);
        offset = 0;
      }
    }
  } else {
    ERRORLOG_TRACE(monitor_record, "\t\tError in opening file :%s.\n",
                   context_.state_file.c_str());
    // The lines written from now on. A log this account may not read still has its size (its
    // directory lets it be looked up): once it can be read, what it held before this start is
    // not sent as new.
    LogReader file;
    struct stat st;
    if (file.Open(log))
      offset = static_cast<long>(file.Size());
    else if (stat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      offset = static_cast<long>(st.st_size);
  }
  offset = past_header(older == 0 ? log : context_.log.generation(older), offset);
  // An offset at the first line after its log's header may be the text of an error line that
  // ended the log before: the state file points there after such a roll-over.
  context_.position.text_next = offset > 0 && text_of_older_log(context_.log, older, offset);
  context_.position.offset = offset;
  context_.position.SetIdentity(identity_of(older == 0 ? log : context_.log.generation(older)));
  // The rest of the log of the offset, and the whole of each one after it, go first; the
  // current log is then read from its start.
  if (older > 0) FollowLogs(true);
  offset = context_.position.offset;
  // Without a state file read, the start is kept at once: a run that sees no line of the log
  // still leaves where it began, so that the next start reads what the log gained meanwhile.
  // A log that cannot be read yet is kept by the first pass that reads it.
  context_.position.state_due = !opened;
  LogReader file;
  const bool readable = file.Open(log);
  note_log_access(log, readable, file.error());
  if (readable && file.identity() == context_.position.Identity()) {
    context_.position.Remember(file);
    if (!opened) WriteStartState(context_.position, &context_.state_file, file);
  }
  ERRORLOG_TRACE(monitor_record, "\t\tWatching '%s' from offset %ld.\n", log.c_str(), offset);
  // What the server wrote while the agent was stopped is read now, not at its next line.
  if (opened) Change();
}

void ErrorLogWatcher::FollowLogs(bool read_rest) {
  const std::string log = context_.log.path();
  // A rename that moved the position's log between the look and the read makes the look go
  // again; the server renames its logs only so often.
  constexpr int kMisses = 1000;
  int misses = 0;
  auto waited = std::chrono::milliseconds(0);
  while (misses < kMisses && !flags_.stop.load()) {
    const FileIdentity known = context_.position.Identity();
    if (!known.known) return;
    const std::vector<FileIdentity> chain = log_chain(context_.log, known);
    const int g = static_cast<int>(chain.size()) - 1;
    if (g == 0) return;  // the current log: the parser reads it
    if (!(chain[g] == known)) {
      // Deleted to clear space: its rest is lost, and where the logs after it lie is not known;
      // the current log is read from its start.
      ERRORLOG_TRACE(monitor_record,
                     "\t\tThe log of offset %ld is gone: '%s' is read from its start.\n",
                     context_.position.offset, log.c_str());
      context_.position.text_next = false;
      context_.position.offset = 0;
      context_.position.SetIdentity(chain[0]);
      return;
    }
    if (read_rest) {
      if (!RollOverHandling(context_, &flags_, g)) {
        ++misses;
        continue;
      }
      read_rest = false;
    }
    // The log the server started after it: the next one that is still there.
    int next = g - 1;
    for (; next > 0 && !chain[next].known; --next) {
      // Deleted to clear space: its lines are lost, and with them the message of an error line
      // that ended the log before it.
      ERRORLOG_TRACE(monitor_record, "\t\tERRORLOG FILE '%s' is missing: passed over.\n",
                     context_.log.generation(next).c_str());
      context_.position.text_next = false;
    }
    if (!chain[next].known && waited < kNewLogWait) {
      // No current log: the server renamed it and is about to make the new one. Looked for
      // again, since it may start yet another meanwhile.
      std::this_thread::sleep_for(kNewLogPoll);
      waited += kNewLogPoll;
      continue;
    }
    // Without one still, the log a pass finds under the name is read from its start.
    context_.position.offset = 0;
    context_.position.SetIdentity(chain[next]);
    read_rest = true;
    waited = std::chrono::milliseconds(0);
  }
}

void ErrorLogWatcher::Handle(const std::vector<win::DirectoryChange>& changes) {
  const std::string& name = context_.log.name;
  const std::string rolled = name + ".1";
  bool changed = false;
  for (const win::DirectoryChange& c : changes) {
    bool rollover = false;
    switch (c.action) {
      case win::DirectoryChange::Overflow: {
        // Lost notifications may have hidden roll-overs (an older generation is then the
        // offset's file) and any change of the log.
        FileIdentity known = context_.position.Identity();
        rollover = known.known && generation_of(context_.log.path(), known) > 0;
        if (!rollover) changed = true;
        break;
      }
      case win::DirectoryChange::MovedTo:
        rollover = c.name == rolled;
        changed = changed || c.name == name;
        break;
      case win::DirectoryChange::Modified:
      case win::DirectoryChange::Created:
        // Writes to the ".1" are not roll-overs.
        changed = changed || c.name == name;
        break;
    }
    if (rollover) {
      // The changes before it were the old log's: the roll-over reads them from the offset.
      // After an overflow nobody knows what changed, in the old log or in the new one.
      const bool overflow = c.action == win::DirectoryChange::Overflow;
      RollOver(changed || overflow);
      changed = overflow;
    }
  }
  if (changed) Change();
}

void ErrorLogWatcher::Change() {
  if (!flags_.StartOrPend()) return;
  // The previous parser has ended (it is no longer running): its thread is released.
  if (parser_.joinable()) parser_.join();
  try {
    parser_ = std::thread(ThreadErrorLogParser, std::ref(context_), std::ref(flags_));
    parser_started_ = true;
  } catch (const std::system_error&) {
    ERRORLOG_TRACE(monitor_record, "\t\tError in Creation of thread ThreadErrorLogParser");
    flags_.Finish();
  }
}

void ErrorLogWatcher::RollOver(bool changed_before) {
  flags_.rollover_in_progress.store(true);
  WaitParser();
  flags_.rollover_in_progress.store(false);
  // The offset's file is still the log: the notice is of another file renamed to ".1", or of a
  // roll-over a pass or an earlier notice has already followed.
  const FileIdentity current = identity_of(context_.log.path());
  FileIdentity known = context_.position.Identity();
  if (known.known && known == current) return;
  if (!known.known) {
    // No log was there when the watch began: the one renamed to ".1" is the position's.
    known = identity_of(context_.log.generation(1));
    context_.position.SetIdentity(known);
    if (!known.known) {
      context_.position.text_next = false;
      context_.position.offset = 0;
      return;
    }
  }
  // Its rest, unless nothing was seen of it since the watch began (nor of its last line, whose
  // text would open the next log), and each later log whole, found wherever the server's
  // renames have moved it: the notices of the later roll-overs then find the position in the
  // current log, whenever they are read.
  const bool read_rest = parser_started_ || changed_before;
  if (!read_rest) context_.position.text_next = false;
  FollowLogs(read_rest);
}

void ErrorLogWatcher::WaitParser() {
  if (parser_.joinable()) parser_.join();
}

void ErrorLogWatcher::Stop() {
  flags_.stop.store(true);
  WaitParser();
}

std::unique_ptr<ErrorLogMonitor> ErrorLogMonitor::Create() {
  TRC1_RECORD(rec, "CreateErrorlogThread");
  TraceScope trace(rec, __LINE__);
  std::unique_ptr<ErrorLogMonitor> monitor(new (std::nothrow) ErrorLogMonitor);
  if (!monitor) {
    ERRORLOG_TRACE(rec, "\t\tThread creation for Monitoring Errorlog Event failed %ld.\n",
                   static_cast<long>(ENOMEM));
    return nullptr;
  }
  try {
    monitor->thread_ = std::thread(&ErrorLogMonitor::Run, monitor.get());
  } catch (const std::system_error& e) {
    ERRORLOG_TRACE(rec, "\t\tThread creation for Monitoring Errorlog Event failed %ld.\n",
                   static_cast<long>(e.code().value()));
    return nullptr;
  }
  return monitor;
}

void ErrorLogMonitor::Stop() {
  watcher_.Flags().stop.store(true);
  watch_.Stop();
  if (thread_.joinable()) thread_.join();
  watcher_.Stop();
}

void ErrorLogMonitor::Run() {
  TraceScope trace(monitor_record, __LINE__);
  if (!watcher_.Configure()) return;
  if (int error = watch_.Open(watcher_.Log().directory)) {
    ERRORLOG_TRACE(monitor_record, "\t\tCreateFile Function Failed. Errorcode:%ld.\n",
                   static_cast<long>(error));
    return;
  }
  if (int error = watch_.ControlError()) {
    ERRORLOG_TRACE(monitor_record, "\t\t CreateEvent failed. Errrcode:%ld.\n",
                   static_cast<long>(error));
    return;
  }
  // The events sent from now on reach the request that made the monitor only once the
  // framework lists it.
  await_event_request(watcher_.Flags().stop);
  watcher_.Start();
  std::vector<win::DirectoryChange> changes;
  while (!watcher_.Flags().stop.load()) {
    int error = 0;
    win::DirectoryWatch::Result r = watch_.Next(&changes, &error);
    if (r == win::DirectoryWatch::Changes) {
      watcher_.Handle(changes);
    } else if (r == win::DirectoryWatch::WaitFailed) {
      ERRORLOG_TRACE(monitor_record, "\t\tError in GetOverlappedResult() Errcode is :%ld.\n",
                     static_cast<long>(error));
      // A wait that keeps failing must not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (r == win::DirectoryWatch::Failed) {
      ERRORLOG_TRACE(monitor_record, "\t\tReadDirectoryChangesW failed with Error:%ld.\n",
                     static_cast<long>(error));
      watcher_.WaitParser();
      return;
    } else {
      break;
    }
  }
  watcher_.Stop();
}

}  // namespace jsv::errorlog
