// Trace facility and basic services that every program of the family takes from its
// platform: trace records whose levels come from JUT_TRC1, trace lines to the program's trace
// file or standard error, and the process environment behind one process-wide lock.
#pragma once

#include <cstdarg>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// One per traced routine, static: names the routine; the facility fills the level.
struct TRC1_Record {
  const char* unit;       // source unit (a file path; its base name without extension is used)
  const char* function;   // routine name
  int line;               // line where the routine starts
  unsigned char level;    // level bits, filled by TRC1_Sync
  unsigned generation;    // settings generation the level belongs to (0: never filled)
};

// Declares the static trace record of the enclosing routine.
#define TRC1_RECORD(var, fn) static TRC1_Record var = {__FILE__, fn, __LINE__, 0, 0}

// Level bits.
constexpr unsigned char TRC1_DETAIL = 0x01;  // detail of start-up and set-up steps
constexpr unsigned char TRC1_ROWS = 0x10;    // row and field detail
constexpr unsigned char TRC1_FLOW = 0x40;    // entry and exit
constexpr unsigned char TRC1_ERROR = 0x80;   // errors

// Event codes of TRC1_Event.
constexpr int TRC1_ENTRY = 0;
constexpr int TRC1_EXIT = 2;

// The record's level bits, refreshed when the settings changed since it was last filled.
unsigned char TRC1_Sync(TRC1_Record* rec);
// Entry (code 0) or exit (code 2) of the record's routine.
void TRC1_Event(TRC1_Record* rec, int line, int code);
// One trace line. Values of variables named like a password are masked.
void TRC1_Printf(TRC1_Record* rec, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void TRC1_VPrintf(TRC1_Record* rec, int line, const char* fmt, va_list ap);

// Start-up of a program: remembers its name (the trace's $(systask)) and reads the trace
// settings. Returns 0.
int UTL1_Main(int* argc, char*** argv, const char* program);

// The variable's value, or null. The pointer stays valid: values are never freed.
const char* UTL1_GetEnv(const char* name, int flags);
// Sets the variable from a text "NAME=value"; the text is copied. 0, or -1 for a text
// without "=" or with an empty name.
int UTL1_PutEnv(const char* assignment);
// Upper-cases the first `length` characters of the text in place (stops at a terminator).
void UTL1_ToUpper(char* text, int length);

// A recursive lock made on first use; null-initialise the handle.
using UTL1_LOCK = void*;
int UTL1_GetLock(UTL1_LOCK* lock);
int UTL1_ReleaseLock(UTL1_LOCK* lock);
int UTL1_DestroyLock(UTL1_LOCK* lock);

namespace jut {

// Every read and write of the process environment in the family goes through this lock:
// setenv beside getenv on another thread is unsafe in the C library.
std::unique_lock<std::recursive_mutex> env_lock();
std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);
// Expands %NAME% references against the environment of this moment; an unknown name
// stays as written.
std::string expand_env(std::string_view text);

// True for a variable whose value is a secret: its name holds "PASSWORD" in any case.
bool is_secret_name(std::string_view name);
// The text with every secret masked as "********": the value after NAME= where NAME is a
// secret name (to the end of the line; blanks before the "=" and a quoted "NAME" too), and
// the value of the password option in every spelling the option tables take: the word after
// "-pas" to "-password" (any case), or the rest of a word that begins with "-password".
std::string mask_secrets(std::string_view text);
// False when mask_secrets leaves the text as it is for want of the "=" or the "-" that each
// form needs; a cheap test for texts written at a high rate.
bool may_hold_secrets(std::string_view text);

// The program name given to UTL1_Main ("" before).
const std::string& program_name();
// Re-reads JUT_TRC1 and JUT_TRC1_LOG; records refill their levels on their next sync.
void trace_reload();
// Sends the trace to a file (empty: standard error), overriding the settings.
void set_trace_file(const std::string& path);

// The kernel's id of the calling thread.
long thread_id();

// Whether what the descriptor writes to is watched by someone and kept bounded by its keeper:
// a terminal, or systemd's journal (the stream JOURNAL_STREAM names by its device and inode).
// A file or a pipe is not: a file that a program's output is appended to grows for ever.
bool watched_output(int fd);

}  // namespace jut
