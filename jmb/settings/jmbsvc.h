// Service status and the small system services of the family: sleeps, a shell command's
// output as one line, a text dump, registry look-ups and two checks of data against
// built-in values.
#pragma once

#include <string>

// The process id of the named service when it runs, else 0 (any failure too).
int check_service_status(const char* service_name);

// The service that stands for an instance's SQL Server, which its collector waits for and its
// server tables report: the instance's own entry (JSV_SERVER_SERVICE; a server on another
// host has no service here) when given and not empty; else "MSSQLSERVER", or "MSSQL$" and the
// server id for a named instance (JSV_NAMED_INSTANCE a number other than 0).
std::string server_service_name(const char* own, long named, const char* server_id);

// The instance that a running program of ours was started for (the last part of the key after
// "-hkey" on its command line, JSV\610\NAME) when that is another than own_key's; "" when it is
// the same, or its command line cannot be read or names no key.
std::string other_instance_of(int pid, const char* own_key);

// Suspend the calling thread; a signal does not shorten the wait. Return 0.
int sleep_seconds(int seconds);
int sleep_ms(int milliseconds);
// Ends the process abnormally.
[[noreturn]] void abort_program();

// Runs the command text with the command interpreter (the caller's own text: never build it
// from outside input) and returns its output lines, trailing blanks removed, the non-empty
// ones joined by one blank (at most 4094 characters of 500 lines), in an allocated text
// (free with mem_free); null when no temporary file can be made.
char* run_shell_capture(const char* command);

// Writes the data to standard output as lines of at most 78 characters, each ended by "|":
// printable bytes as they are, a zero byte as "~", a line feed as "\", a run of other
// white space as one blank, any other byte as "." (with the run of such or zero bytes that
// follows it). Returns the characters written without the "|".
int dump_text(const char* data, int length);

// The data of the named value of HKEY_LOCAL_MACHINE\key_path as text ("" when the key has
// no such value). 0 when the key could be opened, else -1 ("RUL0010" in the buffer form).
int reg_find_value(const char* key_path, const char* value_name, char* out, int out_size);
int reg_find_value(const char* key_path, const char* value_name, std::string* out);

// One wanted value of reg_find_values. Without a buffer, text gets an allocated copy of the
// data (free with mem_free); with one, at most text_size - 1 characters are copied.
constexpr int REG_VALUE_TEXT_MAX = 256;  // names and data are read up to this length
struct RegValueEntry {
  const char* name;
  char* text;
  int found;
  int text_size;
};
// Fills the entries whose names (without regard to case) the key's values carry; returns
// the matches, at most count; 0 when the key cannot be opened ("RUL0020").
int reg_find_values(const char* key_path, RegValueEntry* entries, int count);
// The largest number among the names of the subkeys of HKEY_LOCAL_MACHINE\key_path\subkey,
// at least 100; -1 when that key cannot be opened ("RUL0030").
int reg_max_subkey_number(const char* key_path, const char* subkey_name);

// 0 when the 256 bytes equal the built-in table, else non-zero (1 for none).
int block_matches_table(const unsigned char* block);
// Mode 1: 1 when the variable cv is unset or empty, 2 when it differs from the built-in
// value, 0 when it equals it (and cv is then emptied). Other modes put the built-in value
// into cv and return 0.
int check_cv_token(int mode);
// The built-in values of the two checks.
const unsigned char* builtin_table();
const char* builtin_cv_token();
