// The error-log scan of jsverr: the error and symptom-dump lines of a time window, read from
// the log's end towards its start, with summary figures over the whole log read, as rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace errscan {

// Everything the scan takes from the command line and the settings.
struct ScanInput {
  std::string path;
  int64_t max_read = 0;
  int version = 8;            // picks "Error:" (7 and above) or "Error :"
  int min_severity = 17;
  int window = 0;             // -24 since midnight, 0 since the server start, n the last n hours
  // The previous sample's time, the collector's own (the host's local time).
  std::string stamp = "2000-12-31 23:59:00.00";
  time_t now = 0;             // 0: the current time
};

// The longest source word and error id kept; a longer word is cut.
constexpr size_t kSourceMax = 63;
constexpr size_t kErrorIdMax = 31;
// Rows written at most.
constexpr int kMaxRows = 200;

// Whether the file is UTF-16: after a byte-order mark, or with a zero second byte.
bool log_is_utf16(const std::string& path);

// The fields an error line holds ("%*s %*s %s Error : %[^,], Severity : %*u, State : %u").
struct ErrorFields {
  std::string source = "Unknown";
  std::string error_id = "Unknown";
  long long state = -1;
  int read = 0;  // values read, 0 to 3
};
ErrorFields read_error_line(const std::string& line);

// The number after "Severity" (blanks before the colon allowed) at or behind column; -1 when
// missing or below 1.
int severity_of(const std::string& line, size_t column);

// The digits of a line's date and time as str2timet reads them, the hundredths after the
// seconds left out: a line of 23:52:11.86 is of 23:52:11, as the agent's event table has it.
// The digits are the server's clock, read in no zone. False when the line has no time.
bool line_digits(const std::string& line, struct tm* tm);

// The third blank-separated word of a message line without its first four characters;
// empty when the line has fewer than three words or the word has four characters or fewer.
std::string process_digits(const std::string& message_line);

// The 16-character agent time of a broken-down local time.
std::string agent_time(const struct tm& tm);

// The log's interval stamp from the seventh word: 16 characters give
// "YYYY-MM-DD HH:MM:SS.00", anything else the fall-back (with a warning).
std::string interval_stamp(const char* word);

// Runs the scan and writes its rows to out, or its summary row when no row qualifies (also
// when no line of the log matched); the number of data rows written.
int scan_error_log(const ScanInput& input, FILE* out);

}  // namespace errscan
