// The turns of the "historian" and "nevx" processes: history files of the cursors' new rows,
// and the cursors' send rows written to the message file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "coll_rows.h"
#include "coll_schedule.h"
#include "coll_serve.h"
#include "coll_time.h"
#include "jmbutil.h"
#include "row_block.h"

namespace {

// <home>/<cursor name>.HST
std::string history_path(const curs* c) {
  return std::string(env_vars.home != nullptr ? env_vars.home : ".") + "/" + c->cur_name + ".HST";
}

void write_record(FILE* file, const char* stamp, const char* text, uint32_t length) {
  std::fwrite(stamp, 1, 14, file);
  std::fwrite(text, 1, length, file);
  std::fputc('\n', file);
}

// Appends the cursor's records to its history file; false after the E line that names the
// file and the error. A file that took part of the records is cut back to where it ended, so
// that the next turn writes them whole.
bool append_history(curs* c, const std::string& path, const char* stamp) {
  std::error_code ignored;
  const std::uintmax_t size = std::filesystem::file_size(path, ignored);
  const std::uintmax_t before = ignored ? 0 : size;
  FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    write_log('e', "chi1630", "Can't open %s\n", path.c_str());
    return false;
  }
  if (c->trace != 0)
    write_log('t', "chi1635", "Cur = %s, rows = %d\n", c->cur_name, static_cast<int>(c->row_count));
  errno = 0;
  if (c->length == 0) {
    write_log('w', "chi1640", "Cursor (%s) needs history but has no length\n", c->cur_name);
  } else if (c->single_row != nullptr) {
    write_record(file, stamp, c->single_row->text, c->length);
  } else {
    for (const cursor_row* r = first_current_row(c); r != nullptr; r = next_current_row(c, r))
      write_record(file, stamp, r->text, c->length);
  }
  bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
  int error = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written) return true;
  write_log('e', "chi1645", "History of cursor %s not written to %s: %s; its rows are kept for the "
            "next turn\n", c->cur_name, path.c_str(), std::strerror(error != 0 ? error : EIO));
  std::filesystem::resize_file(path, before, ignored);
  return false;
}

// Whether the cursor's window is open at the moment (its next window taken when it closed).
bool in_window(curs* c, int64_t at) {
  if (at >= c->window_end) next_cursor_window(c, at);
  return at >= c->window_start;
}

}  // namespace

int write_history(const char* stamp) {
  int64_t at = timestamp_to_seconds(stamp);
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    if (!in_window(c, at)) continue;
    if (c->history == 0 || c->history_pending == 0 || c->hold == 'Y') continue;
    std::string path = history_path(c);
    // The rows stay pending until they are in the file: a full disk or an unopenable file
    // loses nothing, and the turn fails.
    if (!append_history(c, path, stamp)) return 1;
    c->history_pending = 0;
  }
  return 0;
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
