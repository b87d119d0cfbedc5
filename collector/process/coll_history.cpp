// The turns of the "historian" and "nevx" processes: history files of the cursors' new rows,
// and the cursors' send rows written to the message file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "coll_rows.h"
#include "coll_schedule.h"
#include "coll_serve.h"
#include "coll_time.h"
#include "jmbutil.h"
#include "jutfile.h"
#include "row_block.h"

namespace {

coll_detail::HistoryWriteSeam g_write_seam = nullptr;

// <home>/<cursor name>.HST
std::string history_path(const curs* c) {
  return std::string(env_vars.home != nullptr ? env_vars.home : ".") + "/" + c->cur_name + ".HST";
}

// The records of one turn, gathered and written to the open file in pieces of a bounded size.
// The file is opened for appending: each write lands at the file's end as it is then, so the
// place of this turn's first byte is known only once it is written.
class HistoryWriter {
 public:
  explicit HistoryWriter(int fd) : fd_(fd) {}
  void Record(const char* stamp, const char* text, uint32_t length) {
    pending_.append(stamp, 14);
    pending_.append(text, length);
    pending_.push_back('\n');
    if (pending_.size() >= kPiece) Flush();
  }
  // False once a write failed; error() says why.
  bool Flush() {
    size_t done = 0;
    while (error_ == 0 && done < pending_.size()) {
      const char* from = pending_.data() + done;
      const size_t left = pending_.size() - done;
      ssize_t n = g_write_seam != nullptr ? g_write_seam(fd_, from, left) : ::write(fd_, from, left);
      if (n > 0) {
        if (first_byte_ < 0) {
          off_t end = ::lseek(fd_, 0, SEEK_CUR);
          if (end >= n) first_byte_ = end - n;
        }
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        error_ = n < 0 ? errno : EIO;
      }
    }
    pending_.clear();
    return error_ == 0;
  }
  // After a failed write: takes back the bytes this turn added, from its first byte on, and
  // never more (a file cut meanwhile is not filled up again).
  void TakeBack() {
    struct stat st {};
    if (first_byte_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size <= first_byte_) return;
    while (::ftruncate(fd_, first_byte_) != 0 && errno == EINTR) {
    }
  }
  int error() const { return error_; }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  int fd_;
  int error_ = 0;
  off_t first_byte_ = -1;
  std::string pending_;
};

// Appends the cursor's records to its history file; false after the E line that names the
// file and the error. A write that fails part-way takes back its own bytes, cut on the open
// file itself: whatever happens to the name meanwhile (a file rotated under it) never cuts
// another file, and nothing in front of this write's first byte is cut.
bool append_history(curs* c, const std::string& path, const char* stamp) {
  // The home may be written by the instance's second account: a link to a file, a FIFO or a
  // second name of another file at the name is refused, never appended through. A device
  // (/dev/null for a history nobody keeps) is written as it is.
  const char* why = nullptr;
  int fd = jut::open_own_file(path.c_str(), jut::OWN_APPEND | jut::OWN_DEVICE, 0666, &why);
  if (fd < 0) {
    write_log('e', "chi1630", "Can't open %s: %s\n", path.c_str(),
              why != nullptr ? why : std::strerror(errno));
    return false;
  }
  if (c->trace != 0)
    write_log('t', "chi1635", "Cur = %s, rows = %d\n", c->cur_name, static_cast<int>(c->row_count));
  HistoryWriter writer(fd);
  if (c->length == 0) {
    write_log('w', "chi1640", "Cursor (%s) needs history but has no length\n", c->cur_name);
  } else if (c->single_row != nullptr) {
    writer.Record(stamp, c->single_row->text, c->length);
  } else {
    for (const cursor_row* r = first_current_row(c); r != nullptr; r = next_current_row(c, r))
      writer.Record(stamp, r->text, c->length);
  }
  bool written = writer.Flush();
  int error = writer.error();
  if (!written) writer.TakeBack();
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written) return true;
  write_log('e', "chi1645", "History of cursor %s not written to %s: %s; its rows are kept for the "
            "next turn\n", c->cur_name, path.c_str(), std::strerror(error != 0 ? error : EIO));
  return false;
}

// Whether the cursor's window is open at the moment (its next window taken when it closed).
bool in_window(curs* c, int64_t at) {
  if (at >= c->window_end) next_cursor_window(c, at);
  return at >= c->window_start;
}

}  // namespace

void coll_detail::set_history_write_seam(HistoryWriteSeam seam) { g_write_seam = seam; }

int write_history(const char* stamp) {
  int64_t at = timestamp_to_seconds(stamp);
  int result = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    if (!in_window(c, at)) continue;
    if (c->history == 0 || c->history_pending == 0 || c->hold == 'Y') continue;
    std::string path = history_path(c);
    // The rows stay pending until they are in the file: a full disk or an unopenable file
    // loses nothing, and the turn fails. The walk goes on, so that one bad file never holds
    // back the history of the cursors after it.
    if (!append_history(c, path, stamp)) {
      result = 1;
      continue;
    }
    c->history_pending = 0;
  }
  return result;
}

int run_nevx_process(distrib* process, const char* stamp) {
  int64_t at = timestamp_to_seconds(stamp);
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    if (c->evals != nullptr || c->age_copy != 0) continue;
    if (!in_window(c, at)) continue;
    if (!has_class(process, c) || c->hold == 'Y') continue;
    write_log('i', "cir1650", "Nevx for %s\n", c->cur_name);
    row_block* block = get_cursor_rows(c);
    while (next_block_row(block) == 0) dump_send_row(c, block->current);
    release_row_block(block);
  }
  return 0;
}
