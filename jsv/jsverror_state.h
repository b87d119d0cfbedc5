// The error-log monitor's state file: one line of UTF-16LE text without byte-order mark,
// "%s %s %ld" with the date and time of the last log line handled and a byte offset in the
// log. The monitor reads it back when it starts.
#pragma once

#include <string>
#include <string_view>

namespace jsv::errorlog {

// Rewrites the state file line by line. The file stays open and mapped from the first write
// to the writer's end, so that a parser that writes after every line makes no system call
// for it while the line keeps its length. The file lies in the agent's own directory: no
// other process shortens it while a writer holds it (a write into a page cut off the file
// would end the process). One writer at a time.
class StateFileWriter {
 public:
  // path: the state file, or null or empty for none (then Write does nothing).
  explicit StateFileWriter(const std::string* path);
  ~StateFileWriter();
  StateFileWriter(const StateFileWriter&) = delete;
  StateFileWriter& operator=(const StateFileWriter&) = delete;

  // Replaces the file's content with "date time offset", a line feed after it when asked. A
  // file that cannot be created, opened or written is skipped this time; the next write
  // tries again. The directory is never created.
  void Write(std::u16string_view date, std::u16string_view time, long offset,
             bool line_feed = false);

 private:
  void Close();

  std::string path_;
  int fd_ = -1;
  char* map_ = nullptr;  // the file's first page, or null: written with pwrite
  size_t length_ = 0;    // bytes the file holds since this writer opened it
};

// The file's first line, at most `characters` characters, up to and with its line feed.
// False when the file cannot be opened (*opened false) or holds nothing.
bool read_state_line(const std::string& path, size_t characters, std::u16string* line,
                     bool* opened);

// The state file's path: "%s/tmp/%s/%s/%s_JSVERROR_EVENT" from COLL_HOME, COLL_VERSION and
// COLL_SERVERID twice (unset values are empty).
std::string state_file_path();

}  // namespace jsv::errorlog
