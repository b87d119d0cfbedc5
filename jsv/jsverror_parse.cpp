// The error-log parsers: time-window scan, live parser, last file time, symptom dumps.
#include "jsverror_parse.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "jmbstamp.h"
#include "jsverror_access.h"
#include "jsverror_state.h"
#include "jsverror_trace.h"
#include "table_family.h"

namespace jsv::errorlog {

bool ParserFlags::StartOrPend() {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_) {
    pending_ = true;
    return false;
  }
  running_ = true;
  return true;
}

bool ParserFlags::TakePending() {
  std::lock_guard<std::mutex> guard(lock_);
  if (pending_ && !stop.load()) {
    pending_ = false;
    return true;
  }
  pending_ = false;
  running_ = false;
  return false;
}

void ParserFlags::Finish() {
  std::lock_guard<std::mutex> guard(lock_);
  pending_ = false;
  running_ = false;
}

bool ParserFlags::Running() const {
  std::lock_guard<std::mutex> guard(lock_);
  return running_;
}

FileIdentity LogPosition::Identity() const {
  std::lock_guard<std::mutex> guard(lock_);
  return identity_;
}

void LogPosition::SetIdentity(const FileIdentity& identity) {
  std::lock_guard<std::mutex> guard(lock_);
  identity_ = identity;
}

void LogPosition::Remember(const LogReader& file) {
  mark = {};
  tail.clear();
  if (offset <= 0) return;
  mark = LogMarker(file).At(offset);
  const int64_t from = offset > kTailBytes ? offset - kTailBytes : 0;
  tail = file.BytesAt(from, static_cast<size_t>(offset - from));
}

bool LogPosition::StillIn(const LogReader& file) const {
  if (!mark.known || offset <= 0) return true;
  const int64_t from = offset > kTailBytes ? offset - kTailBytes : 0;
  return LogMarker(file).At(offset).sign == mark.sign &&
         file.BytesAt(from, static_cast<size_t>(offset - from)) == tail;
}

LineKind kind_of(std::u16string_view text) {
  auto opens_with = [text](std::string_view word) {
    if (text.size() < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
      if (text[k] != static_cast<unsigned char>(word[k])) return false;
    return true;
  };
  if (opens_with("Error:") && contains(text, "Severity:") && contains(text, "State:"))
    return LineKind::error;
  return opens_with("create symptom dump") ? LineKind::symptom : LineKind::plain;
}

LineKind kind_of(LogReader& file, const SplitLine& split) {
  if (file.LastEnd() == LogReader::End::stamp) return LineKind::plain;
  const LineKind kind = kind_of(split.text);
  if (!file.Inside()) return kind;
  if (kind != LineKind::error || !is_whole_error_text(split.text.data(), split.text.size()))
    return LineKind::plain;
  // Its message, the next line, carries its stamp and source and is no error line; one not
  // whole yet tells nothing (the caller reads it as the text line, and reads the two again once
  // it is whole).
  const int64_t resume = file.Position();
  const LogReader::Place place = file.PlaceNow();
  std::u16string next;
  LogReader::End end;
  bool message = true;
  if (file.ReadLine(&next, &end) && end != LogReader::End::file) {
    SplitLine n;
    SplitErrorLogLine(next, &n);
    message = n.date.view() == split.date.view() && n.time.view() == split.time.view() &&
              n.source.view() == split.source.view() &&
              !is_whole_error_text(n.text.data(), n.text.size());
  }
  file.Seek(resume, place);
  return message ? LineKind::error : LineKind::plain;
}

bool text_line_at(LogReader& file, int64_t at, int64_t message_at) {
  if (at == message_at) return true;
  const int64_t resume = file.Position();
  const LogReader::Place place = file.PlaceNow();
  bool text_next = false;  // the next line is an error line's text
  if (at > 0) {
    const int64_t from = at > kLookBackBytes ? at - kLookBackBytes : 0;
    file.Seek(from, from == 0 ? LogReader::Place::line_start : LogReader::Place::anywhere);
    std::u16string line;
    SplitLine split;
    // The line the stretch's start cuts is not looked at.
    bool read = from == 0 || file.ReadLine(&line);
    while (read && file.Position() < at) {
      const bool opens = file.AtLineStart();
      const int64_t line_at = file.Position();
      if (!file.ReadLine(&line)) break;
      if (!opens) continue;  // the rest of a line longer than a read
      if (text_next || line_at == message_at) {
        text_next = false;
        continue;
      }
      SplitErrorLogLine(line, &split);
      text_next = kind_of(file, split) == LineKind::error;
    }
    text_next = text_next && file.Position() == at && file.AtLineStart();
  }
  file.Seek(resume, place);
  return text_next;
}

namespace {

// The name of the generation older than the one at the path ("errorlog.3" after "errorlog.2");
// empty for a name that is no generation's, or for the oldest one looked at.
std::string older_generation(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot + 1 == path.size() || path.size() - dot > 3) return "";
  int n = 0;
  for (size_t k = dot + 1; k < path.size(); ++k) {
    if (path[k] < '0' || path[k] > '9') return "";
    n = n * 10 + (path[k] - '0');
  }
  return n >= 1 && n < kGenerations ? path.substr(0, dot + 1) + std::to_string(n + 1) : "";
}

}  // namespace

bool ends_with_error_line(const std::string& path) {
  LogReader file;
  if (!file.Open(path)) return false;
  file.SetClosed(true);  // a generation before the log
  const int64_t size = file.Size();
  if (size <= 0) return false;
  // Where the look back reaches the log's first line after its header, that line is the message
  // of an error line that ended the generation before it, if one did (the server started the
  // two logs one right after the other): it takes no line after it as its text.
  const int64_t opening = header_end(file);
  const int64_t message_at = opening >= 0 && size - opening <= kLookBackBytes
                                 ? opening_message(file, older_generation(path))
                                 : -1;
  return text_line_at(file, size, message_at);
}

int64_t opening_message(LogReader& file, const std::string& older) {
  if (older.empty() || !ends_with_error_line(older)) return -1;
  const int64_t resume = file.Position();
  const LogReader::Place place = file.PlaceNow();
  const int64_t at = header_end(file);
  file.Seek(resume, place);
  return at;
}

bool first_line_after_header(const std::string& path, std::u16string* line, long* offset,
                             std::u16string* mark) {
  LogReader file;
  if (!file.Open(path)) return false;
  const int64_t after = header_end(file);
  if (after < 0) return false;
  *offset = static_cast<long>(after);
  *mark = LogMarker(file).Word(*offset);
  LogReader::End end;
  return file.ReadLine(line, &end) && end != LogReader::End::file;
}

bool opens_entry(std::u16string_view line) {
  SplitLine split;
  SplitErrorLogLine(line, &split);
  LineTime time;
  return read_date(split.date.view(), &time) && read_time(split.time.view(), &time);
}

int64_t header_end(LogReader& file) {
  file.Seek(0);
  std::u16string line;
  LogReader::End end;
  int entries = 0;
  for (bool first = true;; first = false) {
    const int64_t at = file.Position();
    const bool opens = file.AtLineStart();
    // Nothing more: the header is whole when its entries are.
    if (!file.ReadLine(&line, &end)) return entries == kHeaderEntries ? at : -1;
    // The file's first line opens the first entry, whatever it holds (a byte-order mark); the
    // rest of a line longer than a read opens none.
    const bool entry = opens && (first || opens_entry(line));
    if (entry && entries == kHeaderEntries) {
      file.Seek(at);
      return at;
    }
    // A line still being written: only a next entry's date and time tell the header whole.
    if (end == LogReader::End::file) return -1;
    if (entry) ++entries;
  }
}

int read_error_numbers(std::u16string_view text, long* error, int* severity, int* state) {
  return scan(text, "Error: %ld, Severity: %d, State: %d.",
              {into(error), into(severity), into(state)});
}

void append_text(std::u16string* text, std::u16string_view more) {
  if (text->size() < kTextCharacters) text->push_back(u'.');
  size_t room = kTextCharacters - text->size();
  text->append(more.substr(0, room));
}

int generation_of(const std::string& path, const FileIdentity& file) {
  for (int n = 1; n <= kGenerations; ++n)
    if (identity_of(path + "." + std::to_string(n)) == file) return n;
  return 0;
}

namespace {

void read_line_time(const SplitLine& split, LineTime* time) {
  read_date(split.date.view(), time);
  read_time(split.time.view(), time);
}

// The instants of the dated lines of a time-window scan's chunk (its start at `at`, read as the
// scan reads it, up to `mark`), by where each line begins. The server writes its lines in
// order: taken newest first, each is not after the newer line's, and the newest not after
// `newest`, so that of digits the log's clock shows twice the right instant is taken while
// lines come less than an hour apart. The file is left at the chunk's start.
std::vector<std::pair<int64_t, time_t>> chunk_instants(LogReader& file, int64_t at,
                                                       bool first_chunk, int64_t mark,
                                                       time_t newest) {
  std::vector<std::pair<int64_t, LineTime>> dated;
  std::u16string line;
  SplitLine split;
  file.Seek(at, first_chunk ? LogReader::Place::line_start : LogReader::Place::anywhere);
  if (first_chunk || file.ReadLine(&line)) {
    while (file.Position() < mark) {
      const int64_t start = file.Position();
      const bool opens = file.AtLineStart();
      if (!file.ReadLine(&line)) break;
      if (!opens) continue;
      SplitErrorLogLine(line, &split);
      LineTime t;
      if (read_date(split.date.view(), &t) && read_time(split.time.view(), &t))
        dated.emplace_back(start, t);
    }
  }
  std::vector<std::pair<int64_t, time_t>> instants(dated.size());
  for (size_t i = dated.size(); i-- > 0;) {
    const time_t then = file.Instant(dated[i].second, newest);
    instants[i] = {dated[i].first, then};
    newest = std::min(newest, then);
  }
  file.Seek(at, first_chunk ? LogReader::Place::line_start : LogReader::Place::anywhere);
  return instants;
}

}  // namespace

int GetLastFileTime(LogReader& file, DateWord* date, DateWord* time) {
  TRC1_RECORD(rec, "GetLastFileTime");
  TraceScope trace(rec, __LINE__);
  int64_t size = file.Size();
  // A log shorter than a chunk is read from its start.
  if (size > kChunkBytes)
    file.Seek(size - kChunkBytes, LogReader::Place::anywhere);
  else
    file.Seek(0);
  std::u16string line;
  SplitLine split;
  bool found = false;
  while (file.ReadLine(&line)) {
    SplitErrorLogLine(line, &split);
    LineTime t;
    if (read_date(split.date.view(), &t) && read_time(split.time.view(), &t)) {
      *date = split.date;
      *time = split.time;
      found = true;
    }
  }
  if (found) return 0;
  ERRORLOG_TRACE(rec, "\n Error in taking last file time abd date.\n");
  const struct tm parts = file.Clock().clock.Digits(::time(nullptr));
  char text[64];
  int n = snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                   parts.tm_mday);
  date->assign(widen(std::string_view(text, static_cast<size_t>(n))));
  n = snprintf(text, sizeof text, "%02d:%02d:%02d.00", parts.tm_hour, parts.tm_min, parts.tm_sec);
  time->assign(widen(std::string_view(text, static_cast<size_t>(n))));
  return -1;
}

void WriteStartState(LogPosition& position, const std::string* state_file, LogReader& file) {
  position.state_due = false;
  const int64_t resume = file.Position();
  const LogReader::Place place = file.PlaceNow();
  DateWord date, time;
  GetLastFileTime(file, &date, &time);
  StateFileWriter(state_file)
      .Write(date.view(), time.view(), position.offset, LogMarker(file).Word(position.offset));
  file.Seek(resume, place);
}

int SymptomDump(LogReader& file, std::u16string* line, SplitLine* split, LineTime* time,
                time_t not_after, QueueMode mode, EventQueue& queue) {
  TRC1_RECORD(rec, "SymptomDump");
  TraceScope trace(rec, __LINE__);
  int severity = 17;
  int result = 0;
  SplitErrorLogLine(*line, split);
  read_line_time(*split, time);
  std::u16string text = split->text;
  size_t at = find_ascii(text, "severity=");
  if (at != std::u16string::npos) {
    int value = 0;
    if (scan(std::u16string_view(text).substr(at), "severity=%d", {into(&value)}) == 1 &&
        value != 0)
      severity = value;
  }
  // The look is bounded and takes no line from the caller: a line that a client wrote cannot
  // make the lines after it vanish.
  const int64_t resume = file.Position();
  const LogReader::Place place = file.PlaceNow();
  std::u16string next;
  SplitLine stack;
  bool found = false;
  int k = 0;
  for (; k < kStackDumpLines && file.ReadLine(&next); ++k) {
    if (!contains(next, "**Stack Dump being sent")) continue;
    SplitErrorLogLine(next, &stack);
    append_text(&text, stack.text);
    found = true;
    break;
  }
  if (!found && k < kStackDumpLines) result = 1;
  file.Seek(resume, place);
  ErrorLogEvent event;
  copy_data_to_structure(&event, *time, file.Instant(*time, not_after), 0, severity, 0, text,
                         found ? stack.source.view() : split->source.view());
  send_event(event);
  if (mode == QueueMode::uncapped)
    queue.Append(event);
  else
    queue.AddCapped(event, max_event_row.load());
  return result;
}

int ErrorLogTimeParser(time_t earliest, int min_severity, const std::string* state_file,
                       const std::string& path, int limit, int* counter, EventQueue& queue,
                       const ParserFlags* flags, const NextLogs& next) {
  TRC1_RECORD(rec, "ErrorLogTimeParser");
  TraceScope trace(rec, __LINE__);
  LogReader file(static_cast<size_t>(kChunkBytes));
  if (!file.Open(path)) {
    ERRORLOG_TRACE(rec, "\t\tERRORLOG FILE '%s' cannot be opened.\n", path.c_str());
    return 2;
  }
  const int64_t size = file.Size();
  // Where the message of the error line that ended the older log begins, if it did.
  const int64_t message_at = opening_message(file, next.older);
  if (state_file && !state_file->empty()) {
    DateWord date, time;
    GetLastFileTime(file, &date, &time);
    StateFileWriter(state_file).Write(date.view(), time.view(), static_cast<long>(size),
                                      LogMarker(file).Word(size), true);
  }
  auto halted = [flags] { return flags && flags->Halted(); };
  auto rollover = [flags] { return flags && flags->rollover_in_progress.load(); };

  int result = 1;
  bool done = false;
  bool ended = false;  // a failed read or a roll-over ends the scan at once
  // A line time, error number, severity and state that cannot be read keep the last ones.
  LineTime time;
  long error = 0;
  int severity = 0, state = 0;
  std::u16string line;
  SplitLine split;
  SplitLine text_split;
  // Counts one event: true when the limit is reached (a limit of 1 counts nothing).
  auto count_reaches_limit = [&] {
    if (limit == 1) return false;
    if (++*counter != limit) return false;
    done = true;
    result = 0;
    return true;
  };

  int64_t mark = size;
  // The lines of a chunk are not after those of the newer chunks read before it.
  time_t newer = file.Newest();
  while (!done && !ended) {
    int64_t at = mark - kChunkBytes;
    // The stretch in front of the last full chunk is one last, shorter chunk whose first line
    // begins at the start of the file.
    const bool first_chunk = at <= 0;
    if (first_chunk) at = 0;
    if (rollover()) break;
    const std::vector<std::pair<int64_t, time_t>> instants =
        chunk_instants(file, at, first_chunk, mark, newer);
    if (!first_chunk && !file.ReadLine(&line)) {
      ERRORLOG_TRACE(rec, "\t\tError in fgetws\n");
      break;
    }
    const int64_t chunk_start = file.Position();
    if (chunk_start >= mark) {
      // One line fills the whole chunk: the next chunk reads it from its start.
      if (first_chunk) break;
      mark = at;
      continue;
    }
    bool before_earliest = false;  // a line not later than `earliest` was met
    bool chunk_first = !first_chunk;  // its error line, if any, lies in front of the chunk
    for (const auto& [start, then] : instants) newer = std::min(newer, then);
    while (file.Position() < mark && !halted()) {
      const int64_t line_start = file.Position();
      const bool opens = file.AtLineStart();
      if (!file.ReadLine(&line)) {
        ERRORLOG_TRACE(rec, "\t\tError in fgetws\n");
        ended = true;
        break;
      }
      // The rest of a line longer than a read: its words are a message's, not a line's.
      if (!opens) continue;
      const bool first = chunk_first;
      chunk_first = false;
      SplitErrorLogLine(line, &split);
      // An undated line (the continuation of a multi-line entry, which begins with a tab)
      // carries no time of its own: it neither ends the scan nor makes an event.
      LineTime line_time = time;
      if (!read_date(split.date.view(), &line_time) || !read_time(split.time.view(), &line_time))
        continue;
      time = line_time;
      const auto found = std::find_if(instants.begin(), instants.end(),
                                      [line_start](const auto& i) { return i.first == line_start; });
      const time_t then = found != instants.end() ? found->second : file.Instant(time, newer);
      if (!(then > earliest)) {
        if (!before_earliest) {
          // The rest of the chunk is still read for error lines; the scan ends with it.
          before_earliest = true;
          done = true;
          result = 0;
        }
        continue;
      }
      LineKind kind = kind_of(file, split);
      if (line_start == message_at ||
          (kind != LineKind::plain && first && text_line_at(file, line_start, message_at)))
        kind = LineKind::plain;
      if (kind == LineKind::error) {
        if (read_error_numbers(split.text, &error, &severity, &state) < 3) {
          if (before_earliest) {
            fputs("\t\tError in swscanf while parsing Error.\n", stdout);
          } else {
            ERRORLOG_TRACE(rec, "\t\tError in swscanf while parsing Error.\n");
          }
        }
        if (severity <= min_severity) {
          // Its text line goes with it, whatever opens it.
          if (!file.ReadLine(&line)) break;
          continue;
        }
        if (rollover()) {
          ended = true;
          break;
        }
        // An error line that ends the log has its text line in the newer log, or none yet (no
        // event from it, and the older lines are still scanned).
        if (!file.ReadLine(&line)) {
          long at;
          std::u16string mark;
          if (next.newer.empty() || !first_line_after_header(next.newer, &line, &at, &mark))
            break;
        }
        SplitErrorLogLine(line, &text_split);
        ErrorLogEvent event;
        copy_data_to_structure(&event, time, then, error, severity, state, text_split.text,
                               text_split.source.view());
        queue.Append(event);
        if (count_reaches_limit()) break;
      } else if (!before_earliest && kind == LineKind::symptom) {
        SymptomDump(file, &line, &split, &time, then, QueueMode::uncapped, queue);
        if (count_reaches_limit()) break;
      }
    }
    if (halted()) break;
    if (first_chunk) break;
    mark = chunk_start;
  }
  return result;
}

int ErrorLogParser(LogPosition& position, int min_severity, const std::string* state_file,
                   const std::string& path, ParserFlags& flags) {
  TRC1_RECORD(rec, "ErrorLogParser");
  TraceScope trace(rec, __LINE__);
  int count = 0;
  StateFileWriter state(state_file);
  std::u16string line;
  SplitLine split;
  SplitLine text_split;
  LineTime time;
  for (;;) {
    LogReader file;
    const bool opened = file.Open(path);
    note_log_access(path, opened, file.error());
    if (!opened) {
      ERRORLOG_TRACE(rec, "\t\tERRORLOG FILE '%s' cannot be opened.\n", path.c_str());
      flags.Finish();
      return count;
    }
    // Another file under the name: the offset is not its own. When the offset's file lies
    // under an older generation's name, the roll-over that moved it is still to come and
    // reads its rest. Otherwise the log was replaced under its name (moved onto it, or
    // deleted and made again): what the old file still held is lost, and the new one is read
    // from its start, so that no later event is.
    const FileIdentity known = position.Identity();
    bool same_file = !known.known || known == file.identity();
    if (!same_file && generation_of(path, known) == 0) {
      ERRORLOG_TRACE(rec, "\t\tERRORLOG FILE '%s' is another file now: read from its start.\n",
                     path.c_str());
      position.offset = 0;
      position.text_next = false;
      same_file = true;
    }
    if (same_file && !(known == file.identity())) position.SetIdentity(file.identity());
    bool header = position.offset == 0;
    if (same_file && !header) {
      if (position.offset < 0 || position.offset > file.Size()) {
        // Before the start, or past the end of a log that was cut back: from its start.
        ERRORLOG_TRACE(rec, "\t\tError in setting pointer at Offset:%ld.\n", position.offset);
        ERRORLOG_TRACE(rec, "\t\tSettting pointer to the begening.\n");
        header = true;
        position.text_next = false;
      } else if (!position.StillIn(file)) {
        // Emptied and written again (copied onto its name): the offset belongs to what the
        // file held before, and all it holds now is new.
        ERRORLOG_TRACE(rec, "\t\tERRORLOG FILE '%s' was written anew: read from its start.\n",
                       path.c_str());
        header = true;
        position.text_next = false;
      } else {
        file.Seek(position.offset);
      }
    }
    bool header_read = true;
    if (same_file && header) {
      // Only whole header lines count: a log still being started is read again later.
      const int64_t after = header_end(file);
      header_read = after >= 0;
      position.offset = header_read ? static_cast<long>(after) : 0;
      // The first line after the header is the text of an error line that ended the log
      // before, whether the roll-over was followed or not.
      if (header_read && !position.text_next)
        position.text_next = ends_with_error_line(path + ".1");
    }
    // A pass that starts inside the log (at an offset the state file kept) may start at an
    // error line's text.
    bool first = !header;
    LogMarker marker(file);
    while (same_file && header_read) {
      const int64_t start = file.Position();
      // The offset is always a line's start: the rest of a line longer than a read goes with
      // the line, and a pass that ends within it reads the line again.
      const bool opens = file.AtLineStart();
      if (opens) position.offset = static_cast<long>(start);
      if (flags.Halted()) break;
      LogReader::End end;
      if (!file.ReadLine(&line, &end)) {
        ERRORLOG_TRACE(rec, "\t\tError in fgetws\n");
        break;
      }
      // A line without its line feed is still being written.
      if (end == LogReader::End::file) break;
      if (!opens) continue;
      SplitErrorLogLine(line, &split);
      read_line_time(split, &time);
      LineKind kind = kind_of(file, split);
      if (position.text_next)
        kind = LineKind::plain;  // the text of the error line that ended the log before
      else if (kind != LineKind::plain && first &&
               text_line_at(file, start, opening_message(file, path + ".1")))
        kind = LineKind::plain;
      first = false;
      position.text_next = false;
      if (kind == LineKind::error) {
        long error = 0;
        int severity = -1, state = 0;
        if (read_error_numbers(split.text, &error, &severity, &state) < 3) {
          ERRORLOG_TRACE(rec, "\t\tError in swscanf while parsing Error.\n");
          severity = -1;
        }
        const bool event_made = severity >= min_severity;
        if (event_made && flags.rollover_in_progress.load()) break;
        // The text line goes with its error line, an event or not: whatever opens it, it is
        // no line of its own.
        const int64_t text_start = file.Position();
        if (!file.ReadLine(&line, &end) || end == LogReader::End::file) {
          // The text line is not written yet: the error line is read again next time.
          if (line.empty()) ERRORLOG_TRACE(rec, "\t\tError in fgetws\n");
          break;
        }
        position.offset = static_cast<long>(text_start);
        SplitErrorLogLine(line, &text_split);
        if (event_made) {
          ErrorLogEvent event;
          copy_data_to_structure(&event, time, file.Instant(time), error, severity, state,
                                 text_split.text, text_split.source.view());
          send_event(event);
          AddToEventQueue(event);
          ++count;
        }
        split.date = text_split.date;
        split.time = text_split.time;
      } else if (kind == LineKind::symptom) {
        SymptomDump(file, &line, &split, &time, file.Newest(), QueueMode::capped, event_queue());
        ++count;
        // The state file points behind the dump, which a start must not report again; the
        // reader stands there again.
        if (file.AtLineStart()) position.offset = static_cast<long>(file.Position());
      }
      state.Write(split.date.view(), split.time.view(), position.offset,
                  marker.Word(position.offset));
      position.state_due = false;
    }
    if (same_file) position.Remember(file);
    if (same_file && header_read && position.state_due)
      WriteStartState(position, state_file, file);
    ERRORLOG_TRACE(rec, "\t\tIn done part\n");
    if (!flags.TakePending()) return count;
  }
}

}  // namespace jsv::errorlog
