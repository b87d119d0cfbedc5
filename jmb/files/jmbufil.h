// File routines of the family: what a path names, directories, the command search along the
// search path, path splitting, whole-file reads, and the reverse line reader that collects
// the matching lines of a log file, from its end towards its start, into a line chain.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "jutfile.h"

// One node of a line chain; the chain's anchor is a node of its own (zero it before use):
// its next is the first node, its prior the last, its count the number of nodes.
struct f_chain {
  f_chain* next;
  f_chain* prior;
  f_chain* anchor;  // the chain's anchor; null in the anchor itself
  int32_t code;     // search entry: >0 pattern, <0 action of the pattern -code; result: entry's
  int32_t count;    // search entry: lines it may still collect; result: that count; anchor: nodes
  char* data;       // search entry: exclusion text or null; result: text after the pattern
  int16_t column;   // search entry: column the search starts at; result: column of the match
  int32_t line_len;
  int64_t offset;   // result: byte position of the line in the file
  char* line;       // search entry: pattern or action word; result: copy of the line
};

// Path buffers of the routines below hold this many bytes.
constexpr int FILE_PATH_SIZE = 1024;

// check_file: 0 a file with data, 1 an empty file, 2 nothing there, 3 a directory or a
// character device, -1 any other failure. Flags bit 0: report more.
int check_file(const char* path, int flags);
// The opens by name of the platform's file routines (jutfile.h), which every stage of the
// family uses: a regular file read, this account's own file written, a new name made
// exclusively, a whole file replaced through a new name beside it.
using jut::open_regular_file;
using jut::open_regular_stream;
// 1 created, 2 refused for lack of access, 0 any other failure (an existing directory too).
int make_dir(const char* path);
// Finds the first executable command along the search list (null or empty: "." then PATH,
// split on ":"), from *position on; without a "." in the command, the bare name first, then
// each extension of PATHEXT. 0 found (found, FILE_PATH_SIZE bytes, filled; *position the
// start of the following element or 0), 1 not found, 2 no search list. Null command and
// null found release the cached extension list and return 2.
int find_in_path(const char* command, char* found, int* position, const char* search_list);

// The parts of a path; "\" and "/" both separate.
struct PathParts {
  std::string dir;      // before the last separator
  std::string dir_sep;  // with the separator
  std::string base;     // file name before its last "."
  std::string ext;      // after the last "."
  std::string name;     // after the last separator
};
PathParts split_path(std::string_view path);
// The same into caller buffers of FILE_PATH_SIZE bytes, each may be null. Returns the first
// requested output (dir, dir_sep, base, ext, name order), or null for an empty path.
char* split_path(const char* path, char* dir, char* dir_sep, char* base, char* ext,
                 char* name);

// Reads a whole file into an allocated, terminated buffer (free with mem_free). Returns it
// (also in *buffer, with the bytes read in *size), or null with *buffer null and *size 0
// when the file is missing, empty or cannot be read.
char* read_file(const char* path, char** buffer, int64_t* size);

// Smaller services that the family carries for its own tools.
// The size of a regular file in bytes (opened and sought to its end); -1 when it cannot be
// opened or is no regular file.
int64_t file_size(const char* path);
// 1 when the path names a directory, else 0 (also for a missing path, after logging the
// failed status check).
int is_directory(const char* path);
// One line on a path: its kind ("d", "c" or "f"), its permissions ("rwxr-x---"), its size in
// kilobytes and its access, modification and change times. 0, or -1 when its status cannot be
// taken (out then empty).
int path_status_text(const char* path, char* out, int out_size);
// Options of read_text_lines.
constexpr int TEXT_STRIP_BREAK = 0x1;     // drop each line's line break
constexpr int TEXT_ADD_BLANK = 0x2;       // put one blank after each line
constexpr int TEXT_TRIM_TRAILING = 0x4;   // drop white space at the end of each line
constexpr int TEXT_TRIM_LEADING = 0x8;    // drop white space at the start of each line
constexpr int TEXT_MAX_LINES = 500;
// The first TEXT_MAX_LINES lines of a text file joined into one allocated, terminated buffer
// (free with mem_free); lines that begin with skip (when not 0) are left out. Null when the
// file cannot be opened.
char* read_text_lines(const char* path, int options, char skip);

// Options of read_backwards: bit 0, the files are UTF-16 (order from a byte-order mark,
// little-endian without one); a line feed out of step with the lines around it ends a line
// only after a carriage return, where the reader takes the new step and skips the stray bytes
// of the one line between (logged). Bit 1, a pattern entry matches only where its pattern
// opens the line's text, after the date, time and source words of an error log, and the line
// after an error line (a code-4 entry's line) is its message and matches none: the server
// writes names that clients choose (a failed log-on's user) and their own messages into it.
constexpr unsigned long READ_BACKWARDS_UTF16 = 0x1;
constexpr unsigned long READ_BACKWARDS_TEXT_START = 0x2;
void set_read_backwards_options(unsigned long options);
unsigned long read_backwards_options();

// Reads the file from its end towards its start, at most max_bytes of its tail (0 or less:
// the whole file; in UTF-16 from the character that holds the tail's first byte), and collects
// into the result chain the lines that the search chain asks for. Returns the number of result
// nodes added. With the text-start option, the line that begins at the byte position message_at
// (when not -1) is an error's message, whatever its words: the first line after a new error
// log's header, where the server wrote the message of the error line that ended the log before
// it.
int read_backwards(const char* path, int64_t max_bytes, f_chain* search, f_chain* result,
                   int64_t message_at = -1);

// Line chains.
f_chain* chainAdd(const char* line, int32_t code, int32_t count, char* data, int64_t offset);
f_chain* chainAppend(f_chain* anchor, const char* line, int32_t code, int32_t count,
                     char* data, int64_t offset);
f_chain* linkAfter(f_chain* neighbour, f_chain* node);
f_chain* linkBefore(f_chain* neighbour, f_chain* node);
f_chain* chainInsertFirst(f_chain* chain, f_chain* node);
f_chain* chainInsertLast(f_chain* chain, f_chain* node);
// Unlinks the node; returns its former next ("a", "n"), prior ("b", "p") or itself.
f_chain* dlink(f_chain* node, const char* direction);
f_chain* chainDelete(f_chain* node, const char* direction);
f_chain* chainNext(f_chain* node);
f_chain* chainPrior(f_chain* node);
void chainFreeAll(f_chain* chain);

// The reverse line reader itself.
constexpr int RB_BLOCK_SIZE = 8192;     // bytes per block (UTF-16 files: half of it)
constexpr int RB_LINE_MAX = 65536;      // bytes of the longest line read whole; a longer one
                                        // is passed over (said), one line still, whose text
                                        // is its first RB_LINE_MAX bytes
constexpr int RB_LOOKAHEAD_SIZE = 1024; // bytes read at a time past the block walking forward

struct ReadBackLine {
  int start;            // place in the buffer
  int length;
  int64_t offset;       // byte position in the file
  int64_t next_offset;  // byte position of the line that follows
  // Longer than RB_LINE_MAX: passed over, a plain line whatever its first bytes look like.
  bool passed_over = false;
};

struct ReadBack {
  int block_size = RB_BLOCK_SIZE;
  int64_t file_size = 0;     // bytes of text (without a byte-order mark)
  bool bom = false;          // a byte-order mark was found
  bool utf16 = false;
  bool big_endian = false;   // UTF-16 written high byte first
  int64_t data_start = 0;    // file position of the first byte of text
  int64_t block_begin = 0;   // file position where the loaded block begins
  int64_t toread = 0;        // bytes before the loaded block still to read
  std::string path;
  int fd = -1;               // shared by copies; only read_back_close closes it
  std::vector<ReadBackLine> lines;
  int current = 0;           // the current line; lines.size() when none was taken yet
  // 8-bit: the line cut by the loaded block's start, as far as the blocks loaded hold it,
  // carried whole to the block before it.
  std::string carry;
  // The line being carried is longer than RB_LINE_MAX: its bytes are dropped up to its start,
  // where it becomes a line of the block that holds its start. passed_next: where it ends.
  bool passing_over = false;
  int64_t passed_next = -1;
  // UTF-16: the bytes of the line cut by the loaded block's start, carried whole to the block
  // before it, and the parity of the file positions where its lines end (a stray byte in the
  // file changes it once the reader has passed it).
  std::vector<unsigned char> raw_carry;
  int step = 0;
  // The forward walk of read_back_prev.
  bool walking = false;
  int walk_index = 0;
  int64_t walk_pos = -1;
  std::string walk_line;
  int64_t walk_offset = -1;  // byte position of the line read_back_prev gave last
  int64_t carry_next = -1;   // byte position of the line after the carried one
  std::vector<char> buffer;  // the loaded block's lines, each ended by a NUL
};

// 1 when the file is open and its last block loaded, else 0 (also for a path that names no
// regular file, which is not opened).
int read_back_init(ReadBack* rb, const char* path, int64_t max_bytes);
// The line before the current one (loading the previous block when needed), made current;
// null when none is left.
const char* read_back_next(ReadBack* rb);
// Forward from the current line: mode > 0 the line after it (mode 2 also makes it current
// within the block); -1 ends the forward walk (null); other modes give the next line of the
// forward walk. Null when nothing follows.
const char* read_back_prev(ReadBack* rb, int mode);
void read_back_close(ReadBack* rb);
