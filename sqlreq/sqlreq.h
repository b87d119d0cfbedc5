// The SQL request library's own interface: the request state that one call of execSqlRequest
// works on, the connection every handler shares, the shared routines and the handlers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "jsvutil.h"

class HeldLines;

namespace sqlreq {

// The word list holds at most this many words; later words are left out.
constexpr int MAX_WORDS = 250;
// A 'V' request keeps at most this many found servers, in a name buffer of this size.
constexpr int MAX_FOUND_SERVERS = 51;
constexpr int SERVER_NAMES_SIZE = 600;

// What one call works on. Requests come one at a time from the host's thread.
struct RequestState {
  std::string parms;
  std::string out_name;
  FILE* out = nullptr;
  char* pl[MAX_WORDS + 1] = {};
  int argc = 0;
  int16_t code = 0;
  bool long_lived = false;
  dbx* connection = nullptr;
  // The environment handle of the long-lived connection while it is the one held.
  SQLHENV long_lived_marker = nullptr;
  // The record the connection points into; it lives as long as the connection.
  dbx_login login{};
  // The layer's status word of the request thread's connection: 0 after a connect, 1 after a
  // release, 2 on a broken link. The table-detail worker's connection has a word of its own.
  int status_word = 1;
  bool status_word_given = false;
  // Counts the calls, so that what a call says once can be told from the call before.
  unsigned call = 0;
};
RequestState& state();

// Runs one request (the body of execSqlRequest).
int exec_request(const char* parms, const char* out_file, FILE* messages);

// The parameter text cut into words: blanks separate, a leading double quote keeps a word
// whole, options before the first word are dropped with their values; *dropped counts the
// words past max that were left out.
std::vector<std::string> split_parameters(const char* text, size_t max, int* dropped);
// The request code of a first word: its leading decimal number cut to 16 bits, or its first
// character when that number is 0 (0 for no word).
int16_t request_code(const char* first_word);

// Connection of the request thread.
int qsql_connect(const char* server, const char* logon, const char* password);
// A handler's connect: the long-lived connection when the flag is set, else a new one.
int handler_connect();
// A handler's release: result sets only when long-lived, else the whole connection.
void handler_release();
// Frees the connection whatever the mode, and forgets the long-lived marker with it.
void release_connection();
// The lines said while the server cannot be connected to, or none while it can: a call holds
// back those it would say again.
HeldLines* connect_outage_lines();

// Writing of results.
int formatResults(int type);
int format_space_line(int64_t free_kb, int64_t data_kb, int64_t index_kb, db_data* log_space);
int getColOffset(db_data* data, const char* name);
// Value of row r, column c of a result set as text ("" when there is none).
std::string cell(const db_data* data, int r, int c);

// Closes a file the library wrote; 0 when every write and the close went through, else the
// errno of the failure, after the E line that names the file and it. A write that failed
// before, whose errno the caller kept, counts as the failure (EIO when none was kept).
int close_written_file(FILE* file, const std::string& name, int failed_before = 0);

// Small shared routines.
int count_quotes(char* text);
int double_quotes(char* text);
int hhmmss_to_seconds(unsigned value);
void format_win32_error(const char* a, const char* b, const char* c, const char* d,
                        const char* e);

// The line of a database list without rows (id the request's): with COLL_INCLUDE_DBNAMES set,
// a W line that the setting names no database of the server, nothing to report, which the
// request answers with success; without it, the E line "No rows in result set".
void say_no_database(const char* id);

// Row-format settings: true when candidate may replace fixed (same conversions in order,
// at most 1023 characters, only flags, digit widths and precisions and "%%" besides).
constexpr size_t ROW_FORMAT_MAX = 1023;
bool row_format_ok(const char* candidate, const char* fixed);

// Handlers.
int qsql_space(int argc, char** argv);
int qsql_rpc(int argc, char** argv);
int qsql_statements(int argc, char** argv);
int qsql_lock_detail(int argc, char** argv);
int qsql_list_servers();
int qsql_counter_request(int argc, char** argv);

// Dispatch: runs the handler of the current request code; *ran is false when the code names
// no handler of its own ('G') and the result is to stay as it was.
int dispatch(bool* ran);

namespace detail {
// Seam for tests: forget the kept lock-row format so that the next code-4 request reads the
// setting again.
void reset_lock_format();
// The server text qsql_connect gives the layer for a server id.
std::string server_text(const char* server);
}  // namespace detail

}  // namespace sqlreq
