// The family's chief header: message log, settings block and environment, command-line
// pre-pass with keyword options and debug levels, and the allocation wrapper.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "jmbgchn.h"

// ---------------------------------------------------------------------------------------------
// Process-wide switches

// Set by a program's entry when it runs in the foreground ("-console"); clear at start.
extern int console_mode;

// Ten debug levels, numbered 0 to 9; a level is on when it is not 0.
constexpr int DEBUG_LEVEL_COUNT = 10;
extern uint16_t debug_levels[DEBUG_LEVEL_COUNT];
// The highest index of debug_levels (9).
extern uint16_t debug_level_max;
// When on, failures to open files and similar conditions are reported.
extern uint16_t verbose_switch;
// Set together with verbose_switch; kept beside the settings block.
extern uint16_t verbose_env;

inline bool debug_on(int level) {
  return level >= 0 && level < DEBUG_LEVEL_COUNT && debug_levels[level] != 0;
}

// ---------------------------------------------------------------------------------------------
// Message log

// Length of the message-file path and of the paths built by make_log_path / make_work_path.
constexpr int LOG_PATH_SIZE = 1024;

// Writes one message line: header (id, level letter, time of day), "(thread id)", the text.
// Level letters: I W T H(debug level 0) E S A(written as I, also to standard error) - @(sets
// the standard-output prefix to id). An id beginning with "." is written alone.
// Result: characters written; 1 for a line that went to standard error alone or a dropped H
// line; 0 for "@"; -1 when the log mutex cannot be taken within 250 ms (nothing written).
int write_log(char level, const char* id, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int vwrite_log(char level, const char* id, const char* fmt, va_list ap);

// The full form: context label (shown with debug level 6), the caller's source file and line,
// and a level string of a level letter followed by option characters (h/H header on/off,
// t/T time, f/F flush, l/L standard error, p/P source position, u keep case, - write nothing,
// * abort). "H3" selects debug level 3. "X": fmt is a complete preformatted line whose eighth
// character is its level. An absent level string counts as "T". Same results as write_log.
int write_log_at(const char* context, const char* file, int line, const char* level,
                 const char* id, const char* fmt, ...) __attribute__((format(printf, 6, 7)));
int vwrite_log_at(const char* context, const char* file, int line, const char* level,
                  const char* id, const char* fmt, va_list ap);

// write_log_at with the caller's source position.
#define WRITE_LOG_AT(level, id, ...) \
  write_log_at(nullptr, __FILE__, __LINE__, (level), (id), __VA_ARGS__)
#define WRITE_LOG_CTX(context, level, id, ...) \
  write_log_at((context), __FILE__, __LINE__, (level), (id), __VA_ARGS__)

// Opens the program's message file in the output directory, keeping numbered backups
// (COLL_NUMOUTBAK). Null name: "col.out" on the first call, the path built before afterwards.
// Returns the stream, or null (lines then go to standard output).
FILE* open_output_file(const char* name);
// Closes the message file (a program's exit routine); lines go to standard output afterwards.
void close_output_file();
// Opens a message file other than the log's own (another process's, a program's own log) for
// appending, emptied first when `afresh`, with the checks of open_output_file: never through a
// link, only a regular file of this account (else one line on standard error, and the file is
// left as it is). Null when refused or not opened.
FILE* open_message_file_at(const char* path, bool afresh);
// A line of a program that ends before it opens its own message file (a refused start): on
// standard error, and appended to the instance's message file of that name (make_log_path),
// which may be a running process's, never started afresh.
void say_in_message_file(const char* name, char level, const char* id, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// For a library loaded into a host program: later lines go to a duplicate of the descriptor
// of the host's stream, so that a line written after the host closed or rotated its stream
// still has a file of its own. Called again it drops the previous duplicate; null goes back to
// standard output. Lines written this way never wrap the host's file. 0, or -1 when the
// descriptor cannot be duplicated (lines then go where they went before).
int use_message_stream(FILE* stream);
// Flushes the message file.
void flush_message_stream();
// The open message file or null.
FILE* output_file();
// The message file's full path ("" before open_output_file).
const char* output_file_path();
// Where the message file could not be opened: its directory and the reason ("DIR: reason"),
// or "" once one was opened (or none was tried).
const char* message_file_unopened();
// Seam for tests: the log as in a process that has not used it yet: the message file closed
// and its path, counts, standard-output prefix and log mutex forgotten, so that the next
// line opens the mutex named from the settings of then. No other thread may log meanwhile.
void forget_log_state();
// Counts a line for the file and starts the file afresh past COLL_WRAPLINES lines. Returns 0.
int wrap_output_file(FILE** file, const char* name, int32_t* counter);
// Builds out-dir/host_version_server_name in buf (LOG_PATH_SIZE bytes) or a static buffer.
char* make_log_path(char* buf, const char* name);
// Reopens standard output onto make_log_path("col.log"). 0 when reopened, 1 otherwise.
int redirect_stdout();
// The local time as HHMMSS in buf (at least 9 bytes) or a static buffer.
char* hhmmss_text(char* buf);

// Hex dump of a memory block as "%03x: hex *printable*" lines (id default "upx0100").
void hex_dump(const char* id, const void* data, int length);
// Printable copy of data; out must hold length + 1 bytes (and at least 73 in mode 'c').
// Returns out, or null for absent data.
char* printable_copy(char* out, const void* data, int length, char mode);
// Two upper-case hex digits per byte and a blank after every four bytes; out must hold
// length * 9 / 4 + 2 bytes. Returns out, or null for absent data.
char* hex_text(char* out, const void* data, int length);

// Lists source-control header strings; the list ends with null or "".
void print_header(const char* header, ...);
// Lists every "$Header: " found in [start, end); returns the number found.
int scan_headers(const char* start, const char* end);
// Lists the header strings carried by each named program file.
void dump_headers(int count, char** names);
// The revision without its first dotted part ("1.2" gives "2"), in a static buffer.
const char* split_version(const char* revision);

// ---------------------------------------------------------------------------------------------
// Settings block and environment

// The settings every program needs. A text field counts as set when it is not null and not
// empty; a value given on the command line is stored first and never overwritten.
struct EnvVars {
  const char* home;
  const char* ctl_home;
  const char* bin_home;
  const char* out;
  const char* hostname;
  const char* user;
  const char* serverid;
  const char* logon;
  const char* password;
  const char* errorlog;
  const char* version;
  const char* cell_name;
  const char* prefix;
  const char* prefix_local;
  int32_t maxreadsz;
  const char* useshm;
  int16_t nosignals;
  const char* nosec;
  const char* cfgdir;
  const char* dbhome;
  const char* dbversion;
};
extern EnvVars env_vars;

// COLL_DISABLE_CURSORS, read by load_env_vars (null when unset).
extern const char* disable_cursors;

// Fills every field of vars that is not set. Returns 1.
int load_env_vars(EnvVars* vars);
// An allocated copy (free with mem_free) of the variable's value, else of the default, else
// null. Mode 1 reports unset variables and the default; -1 also puts the default into the
// environment and returns the value held there (not a copy: do not free); -2 no trace.
char* get_env(const char* name, int mode, const char* default_value);
// Puts name=value into the environment; returns the value as held there, or null.
const char* set_env(const char* name, const char* value);
// A setting by its variable name (COLL_SERVERID, COLL_HOME, ...), or null.
const char* get_setting(const char* name);
// Index 0: this program's product code ("jsv", "und", "unk"); 1 to 3: further codes or null.
const char* product_code(int index);
// Finds and opens the collector's control file of the given type ("coll", "dict", ...).
FILE* find_ctl_file(const char* type);
// Opens a file for reading and logs the outcome.
FILE* open_input_file(const char* path);
// Builds a work-file path in prefix_local; mode 'n' leaves out the time and counter.
char* make_work_path(char* buf, const char* name, char mode);
// The process's current directory, home directory and temporary directory ("" when unknown).
const char* current_directory();
const char* user_home_directory();
const char* temp_directory();

// ---------------------------------------------------------------------------------------------
// Command-line pre-pass and keyword options

// Expands "-filein FILE" and "@FILE" words, takes out "-ddd..." and test-switch words.
// Returns the new word list (null-terminated); the count goes to expanded_argc. Ends the
// process with exit code 15 (more than 10 files) or 95 (missing or unreadable file).
char** expand_args(int argc, char** argv);
extern int expanded_argc;
extern char** expanded_argv;

// Runs expand_args, then stores keyword options into env_vars. Returns the words consumed.
int parse_options(int argc, char** argv);
// Whether the first word after the program's name asks for its usage: "--help" or "-h".
bool help_asked(int argc, char** argv);
// Values of the keyword options that have no field in env_vars.
extern int console_switch;            // "-console"
extern const char* initial_file;      // "-initfile"
extern const char* version_request;   // "-version" (the word after "-")
extern const char* debug_request;     // "-debug"
extern int test_i32_cap;              // "-testI32Cap"
extern int test_i64_cap;              // "-testI64Cap"

// 0 for a match of typed against keyword (length 0: the keyword's; minimum 0: full length,
// negative: none); 300 for a keyword of 32 or more, 301 for a word shorter than the minimum;
// otherwise the difference of the first differing characters.
int match_abbrev(const char* typed, const char* keyword, int length, int minimum);
// Sets verbose_switch and debug_levels from a "-dxyz..." text.
void parse_debug_levels(const char* text);
// Position (from 1) of word in table (ends with null or ""), or 0. Flag 1: case as typed;
// flag 2: the table is sorted.
int lookup_keyword(const char* word, const char* const* table, int count, int flags);
// The KEY of the first "-hkey KEY" (any case) among the arguments, or null.
const char* hkey_argument(int argc, char** argv);
// Applies "-hkey KEY" through SetEnvFromReg, then load_env_vars. 2 when found, else -1.
int env_from_hkey_arg(int argc, char** argv);

// ---------------------------------------------------------------------------------------------
// Allocation wrapper

// Allocates size bytes (not initialised). On failure writes "utm5400" with the caller's file,
// line and label, and returns null; it never ends the program. A large block may be one kept
// from an earlier caller (jmbmem.h): its bytes past the size are zero.
void* mem_alloc(size_t size, const char* file, int line, const char* label);
// Releases a block of mem_alloc; null is ignored. A large block is kept for reuse.
void mem_free(void* block, const char* file, int line, const char* label);

// mem_alloc / mem_free with the caller's position; the label is the size expression.
#define MEM_ALLOC(size) mem_alloc((size), __FILE__, __LINE__, #size)
#define MEM_FREE(block) mem_free((block), __FILE__, __LINE__, #block)

// ---------------------------------------------------------------------------------------------
// Debug allocator: tracked blocks with guard bytes behind the data, overrun and leak reports.

// Allocation flags.
constexpr unsigned DBG_NO_TRACK = 0x01;     // no record; at release, no look-up
constexpr unsigned DBG_ZERO = 0x02;         // fill the block with zero bytes
constexpr unsigned DBG_EXACT = 0x04;        // exact size, no guard bytes (implies DBG_NO_GUARD)
constexpr unsigned DBG_KEEP_BLOCK = 0x08;   // release the record but not the block
constexpr unsigned DBG_NO_GUARD = 0x10;     // no guard bytes
constexpr unsigned DBG_LINK_FRONT = 0x20;   // link the record at the front of the chain
constexpr unsigned DBG_KEEP_OWNER = 0x80;   // leave the caller's pointer unchanged at release
constexpr unsigned DBG_FREE_BLOCK = 0x100;  // release the block even with DBG_KEEP_BLOCK

// Tracking record of one block; its generic-chain node carries the record itself.
struct DbgRecord {
  GchainNode node;
  int32_t size;
  int32_t allocated;
  char label[16];
  uint16_t flags;
  void* data;
  void** owner;
  GchainAnchor* chain;
};

// Allocates size bytes with guard bytes (rounded to the multiple of 16 at or below size + 19);
// the allocated size goes to *allocated. Null on failure.
void* dbg_raw_alloc(int size, int* allocated, unsigned flags);
void dbg_raw_free(void* block, unsigned flags);
// A tracked block, also stored in *owner when given. A failed allocation ends the process
// with exit code 4.
void* dbg_alloc(GchainAnchor* chain, void** owner, int size, unsigned flags, const char* file,
                int line, const char* label);
char* dbg_strdup(GchainAnchor* chain, char** owner, const char* text, unsigned flags,
                 const char* file, int line, const char* label);
// Reports, checks and releases the block in *owner (and sets *owner to null).
void dbg_free(GchainAnchor* chain, void** owner, unsigned flags, const char* file, int line,
              const char* label);
void dbg_free_all(GchainAnchor* chain);
// Reports and checks every tracked block; flushes the report stream and closes it unless it
// is standard error.
void dbg_report_all(GchainAnchor* chain);
DbgRecord* dbg_untrack(GchainAnchor* chain, void* block);
DbgRecord* dbg_relink(GchainAnchor* chain, DbgRecord* record);
// Where reports go (null: standard error, overruns through the message log).
void dbg_set_report_stream(FILE* stream);

// UTF-8 to UTF-16 and back, in static buffers of 1000 characters; null when the text is not
// valid or does not fit.
const char16_t* utf8_to_wide(const char* text);
const char* wide_to_utf8(const char16_t* text);
