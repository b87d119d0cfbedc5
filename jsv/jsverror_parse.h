// The error-log parsers: the time-window scan that reads a log backwards in 2048-byte chunks
// down to a time or a number of events, the live parser that reads forward from a byte
// offset, the reading of a log's last date and time, and symptom dumps. Error lines and
// symptom dumps become events; live events go at once to the table's open requests.
#pragma once

#include <atomic>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>

#include "jsverror_event.h"
#include "jsverror_mark.h"
#include "jsverror_reader.h"
#include "jsverror_text.h"

namespace jsv::errorlog {

// The chunk the time-window scan reads at a time.
inline constexpr int64_t kChunkBytes = 2048;
// Characters a message text holds when it is completed by appending.
inline constexpr size_t kTextCharacters = 2047;
// Entries at the start of a log that carry no events: the server's version (over four lines,
// and an empty one on Windows), its time zone, copyright, rights and process id.
inline constexpr int kHeaderEntries = 5;
// Whether a line opens an entry of the log: its first words are a date and a time. Any other
// line (one that opens with a tab, an empty one) continues the entry before it.
bool opens_entry(std::u16string_view line);
// Reads the log's header from its start: where the first line after it begins (the line after
// its last entry's continuation lines; the file's end when nothing follows), the file left
// there; or -1 while the header is not whole (the server is still writing it).
int64_t header_end(LogReader& file);

// What the monitor tells the parsers, and whether a live parser runs.
class ParserFlags {
 public:
  // rollover_in_progress: the monitor waits for the parser before a roll-over. stop: the
  // agent ends. Either makes a parser stop at its next line.
  std::atomic<bool> rollover_in_progress{false};
  std::atomic<bool> stop{false};
  bool Halted() const { return rollover_in_progress.load() || stop.load(); }

  // A change of the log: true when no parser runs (the caller starts one, which counts as
  // running from now on); false when one runs, which then parses again at its end
  // (parse_pending). Both under one lock, so that a change that comes while a parser ends is
  // never left to the next change.
  bool StartOrPend();
  // The end of a parser's pass: true when a change came meanwhile (parse again), else the
  // parser has ended.
  bool TakePending();
  // The parser ends whatever came.
  void Finish();
  bool Running() const;

 private:
  mutable std::mutex lock_;
  bool pending_ = false;
  bool running_ = false;
};

// Where the live parser stands in the current log: a byte offset and the file it belongs
// to. The offset is written by the parser while it runs and by the monitor only while none
// runs.
class LogPosition {
 public:
  long offset = 0;  // 0: from the first line after the header
  // Unknown: the offset belongs to whichever file a pass finds under the log's name.
  FileIdentity Identity() const;
  void SetIdentity(const FileIdentity& identity);
  // What the file held in front of the offset when it was taken: the mark of its opening and
  // its last kTailBytes. A file under the same identity that holds other bytes there was
  // written anew in place. Written like the offset; unknown (no mark) is not compared.
  LogMark mark;
  std::string tail;
  // The line at the offset (offset 0: the first after the header) is the text of an error
  // line that ended the log before: the server started this one between them. The reader of
  // that line clears it. Not in the state file: a start, and a pass that reads the log from
  // its start, tell it again from the logs (the older log ends with an error line).
  bool text_next = false;
  // The monitor started without a state file and could not keep its start then (the log
  // could not be read): the first pass that reads the log keeps where it stands.
  bool state_due = false;
  // Takes the mark and tail of the file at the offset (none at offset 0); whether the file
  // still holds them.
  void Remember(const LogReader& file);
  bool StillIn(const LogReader& file) const;

 private:
  mutable std::mutex lock_;
  FileIdentity identity_;
};

// Whether a symptom dump's event goes into a queue through the cap or past it.
enum class QueueMode { capped, uncapped };

// Lines after a symptom dump in which its "**Stack Dump being sent" line is looked for.
inline constexpr int kStackDumpLines = 15;
// Bytes in front of a line read to tell whether it is an error line's text (text_line_at).
inline constexpr int64_t kLookBackBytes = 32 * 1024;
// Generations of a log looked at, at most (".1" to ".99").
inline constexpr int kGenerations = 99;

// Of a line's text (what follows its source word, as SplitErrorLogLine gives it): an error
// line's opens with "Error:" and holds "Severity:" and "State:"; a symptom dump's opens with
// "create symptom dump"; any other line makes no event. Names and messages that clients choose
// stand inside a text, and the line after an error line is its text whatever opens it: every
// reader takes it with its error line.
enum class LineKind { plain, error, symptom };
LineKind kind_of(std::u16string_view text);
// The kind of the line the file gave last, split. A line the server could not finish (cut by
// the next entry's stamp) makes no event and takes no text line; an entry that began inside a
// line is an error line only when its text is an error line's, whole to the line's end, and
// the next line (its message) carries its date, time and source words, and never a symptom
// dump: a client's text in front of the stamp could hold its look. The file is left where it
// stood.
LineKind kind_of(LogReader& file, const SplitLine& split);
// Whether the line that begins at `at` is the text line of an error line in front of it: the
// stretch of up to kLookBackBytes before it is read in file order, each error line taking the
// line after it as its text. The line at message_at (opening_message) is the text of an error
// line of the older log. The file is left where it stood.
bool text_line_at(LogReader& file, int64_t at, int64_t message_at = -1);
// Whether the log at the path (a generation, ".1" and up) ends with an error line: its message
// went into the log the server started after it, as the first line after that one's header.
// Its own such line, the message of the generation before it, is no error line.
bool ends_with_error_line(const std::string& path);
// Where that message begins in the file when the older log (path; empty for none) ends with an
// error line: the first line after the file's header. -1 otherwise. The file is left where it
// stood.
int64_t opening_message(LogReader& file, const std::string& older);
// The first whole line after the header of the log at the path, where it begins, and the
// log's mark there: false while there is none.
bool first_line_after_header(const std::string& path, std::u16string* line, long* offset,
                             std::u16string* mark);
// The generation (1 to kGenerations) of the log at the path whose name the file lies under
// now, a missing one passed over (deleted to clear space); 0 when none.
int generation_of(const std::string& path, const FileIdentity& file);
// "Error: %ld, Severity: %d, State: %d." of an error line's text; the numbers read.
int read_error_numbers(std::u16string_view text, long* error, int* severity, int* state);
// Appends "." and more to text within kTextCharacters.
void append_text(std::u16string* text, std::u16string_view more);

// The logs next to the one a time-window scan reads (paths; empty for none): the older one,
// whose last error line's message opens this log after its header, and the newer one, which
// holds after its header the message of an error line that ends this log.
struct NextLogs {
  std::string older;
  std::string newer;
};

// An instant before every line's: a time-window scan from it takes every line.
inline constexpr time_t kAnyTime = std::numeric_limits<time_t>::min();

// The time-window scan of one log: its chunks from the end towards the start, each chunk's
// first line discarded (it began in front of the chunk) but the file's first, lines in file
// order within a chunk. Each line's time is an instant on the log's clock, not after those of
// the newer chunks. Error lines later than `earliest` with a severity above the minimum
// become events appended to the queue past its cap; symptom dumps later than it are sent at
// once and appended; a line without a date and time is passed over. The first line after the
// header is no line of its own when the older log ends with an error line, and an error line
// that ends this log takes its message from the newer log. The counter runs on across calls;
// the scan ends when it reaches the limit (a limit of 0 is never reached, 1 counts nothing).
// With a state file, the log's last date and time and its size are written to it first.
// Returns 0 when the time or the limit was reached, 1 when the scan stopped at the start of the
// file, a failed read or a halt, 2 when the file cannot be opened.
int ErrorLogTimeParser(time_t earliest, int min_severity, const std::string* state_file,
                       const std::string& path, int limit, int* counter, EventQueue& queue,
                       const ParserFlags* flags = nullptr, const NextLogs& next = {});

// The live parser: from the position to the end of the log, parsing again while changes came
// (parse_pending). Error lines of at least the minimum severity and symptom dumps become
// events, sent at once and added to the table's queue through its cap; the state file is
// rewritten after every line, with the log's mark. A line is handled only when whole: a last
// line without its line feed, or an error line whose text line is not there yet, leaves the
// offset at its start. A file under the log's name that is not the offset's reads nothing
// while the offset's file lies under an older generation's name (the roll-over follows); else
// it is read from its start (traced), as is the offset's file written anew in place (other
// bytes in front of the offset). Returns the number of events.
int ErrorLogParser(LogPosition& position, int min_severity, const std::string* state_file,
                   const std::string& path, ParserFlags& flags);

// Keeps the position in the state file (none: nothing): the file's last date and time, the
// offset and the file's mark there; the state is then no longer due. The file is left where
// it stood.
void WriteStartState(LogPosition& position, const std::string* state_file, LogReader& file);

// The date and time words of the log's last line that has both, read from 2048 bytes before
// its end (or from its start): 0. Without such a line: the time now on the log's clock in the
// log's form, and -1.
int GetLastFileTime(LogReader& file, DateWord* date, DateWord* time);

// The symptom dump on the line (split into *split, its time into *time, its instant on the
// log's clock not after `not_after`): its severity from
// "severity=" (17 when none or 0), its text completed by "." and the text of a line with
// "**Stack Dump being sent" among the next kStackDumpLines; the event, with that line's source
// word when one was found, is sent at once and queued in the mode. The lines looked at are
// left to the caller: the file is back behind the symptom line. Returns 1 when the file ended
// within those lines without such a line, else 0.
int SymptomDump(LogReader& file, std::u16string* line, SplitLine* split, LineTime* time,
                time_t not_after, QueueMode mode, EventQueue& queue);

}  // namespace jsv::errorlog
