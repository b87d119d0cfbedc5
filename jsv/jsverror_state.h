// The error-log monitor's state file: one line of UTF-16LE text without byte-order mark,
// "%s %s %ld %s" with the date and time of the last log line handled, a byte offset in the
// log and the mark of the log the offset was taken in (jsverror_mark.h). The monitor reads it
// back when it starts. A reader of the first three words alone (the build before the mark)
// reads the line as it always did, and a line without the mark is still read.
#pragma once

#include <string>
#include <string_view>

namespace jsv::errorlog {

// Rewrites the state file line by line. The file stays open from the first write to the
// writer's end; each line is one write at the file's start, and the file is cut to the line
// only when the line's length changes. A file that another process shortens or empties
// meanwhile is simply written again. One writer at a time.
class StateFileWriter {
 public:
  // path: the state file, or null or empty for none (then Write does nothing).
  explicit StateFileWriter(const std::string* path);
  ~StateFileWriter();
  StateFileWriter(const StateFileWriter&) = delete;
  StateFileWriter& operator=(const StateFileWriter&) = delete;

  // Replaces the file's content with "date time offset mark" (no mark when empty), a line
  // feed after it when asked. A file that cannot be created, opened or written is skipped
  // this time; the next write tries again. The directory is never created. The first write
  // that fails is said in the message file (AVQ5017W, with the reason), and the first that
  // succeeds after it (AVQ5018I), once each for the process.
  void Write(std::u16string_view date, std::u16string_view time, long offset,
             std::u16string_view mark = {}, bool line_feed = false);

 private:
  void Close();

  std::string path_;
  int fd_ = -1;
  size_t length_ = 0;  // bytes the last line took (the file's length, unless cut since)
};

// The file's first line, at most `characters` characters, up to and with its line feed.
// False when the file cannot be opened (*opened false) or holds nothing.
bool read_state_line(const std::string& path, size_t characters, std::u16string* line,
                     bool* opened);
// Characters of a state line that this build reads: the mark after the offset too.
inline constexpr size_t kStateLineCharacters = 96;

// The state file's path: "%s/tmp/%s/%s/%s_JSVERROR_EVENT" from COLL_HOME, COLL_VERSION and
// COLL_SERVERID twice (unset values are empty).
std::string state_file_path();

}  // namespace jsv::errorlog
