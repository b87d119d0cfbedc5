// What the server-statistics, log-shipping, job, version and latency requests share: running
// one statement on the request connection, reading its figures, and the handlers themselves.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "jsvutil.h"

namespace sqlreq {

// How a statement ended: it ran and its results were read, it did not run, or its results
// could not be read.
enum class Query { done, not_run, not_read };
// Runs sql on the request connection and reads its results; *rc is the failing call's result.
Query run_query(const std::string& sql, int* rc);
// A list longer than the bound of a request that caps its lists: the statement gave more than
// DB_MAX_ROWS rows (read whole, or up to the access layer's guard), and the request keeps the
// first DB_MAX_ROWS (row_count). The second form takes process_row_results' result.
bool cut_at_row_cap(Query q);
bool cut_at_row_cap(int read_result);
bool cut_at_row_cap(const db_data* set, int read_result);
// The W line of such a read whose rows are written: "More than 10000 <what> from <sql>; the
// first 10000 are written".
void say_cut_at_row_cap(const char* id, const char* what, const std::string& sql);
// A read that stopped at the access layer's guard (DB_MAX_RESULT_ROWS): a runaway result, of
// which the rows held are the current result. Lists a server can make long (sessions,
// databases, their files) are read whole below it.
bool cut_at_guard(const db_data* set, int read_result);
bool cut_at_guard(int read_result);
// Its W line where the rows held are written: "More than 131072 rows from <sql>; the first
// 131072 are written".
void say_cut_at_guard(const char* id, const std::string& sql);
// An answer without a result set: informational messages alone (an error a server turns into
// a message, DBCC where it has nothing to show) or a statement that returns none;
// process_row_results' 1, and no current result.
bool answered_without_set(int read_result);
// The result of a request whose statements could not be read to their end: its rows are no
// answer, and the collector counts the run as failed.
constexpr int STATEMENTS_FAILED = -1;
// Frees every result set of the connection and keeps it: a request that runs a statement per
// item calls it between items, or each item's sets would stay until the request's end.
void free_results();
// The connection's current result set (none without a connection).
db_data* current_set();
// Rows of a result set that a request capping its lists takes: at most DB_MAX_ROWS (0 for
// none).
int row_count(const db_data* data);
// Every row a result set holds (0 for none).
int rows_held(const db_data* data);

// A handler's connect with its own message id on failure: 0, or the connect result.
int connect_request(const char* id);
// The configured server version (COLL_DBVERSION as a number; unset is 0).
int configured_version();

// Figures from the server's text, read as the C locale writes them whatever the host's locale.
int64_t text_integer(const std::string& text);
double text_real(const std::string& text);
// A 64-bit figure as a row's 32-bit field holds it: negatives and overflows pinned to the ends.
uint32_t clamp32(int64_t value);
// The statement format with each "%s" replaced by the next value and "%%" by "%": the values
// are texts of any length, never conversions of their own.
std::string fill_statement(const char* format, std::initializer_list<std::string> values);
// Cut to at most max bytes without splitting a UTF-8 character.
std::string cut_text(const std::string& text, size_t max);
// Cut to at most max UTF-8 characters (a limit the server counts in characters).
std::string cut_characters(const std::string& text, size_t max);
// A name written unquoted: carriage return, line feed and TAB made blanks.
std::string unquoted_name(const std::string& text);

// Handlers (see the dispatch table).
int qsql_proccache(int argc, char** argv);
int qsql_lrustats(int argc, char** argv);
int qsql_netstats(int argc, char** argv);
int qsql_logons(int argc, char** argv);
int qsql_failed_jobs(int argc, char** argv);
int qsql_job_detail(int argc, char** argv);
int qsql_replication_latency(int argc, char** argv);
int qsql_locked_tables(int argc, char** argv);
int qsql_server_version(int argc, char** argv);
int qsql_logship_errors(int argc);
int qsql_logship_jobs(int argc);
int qsql_logship_databases(int argc);
int qsql_remote_servers();
int qsql_input_mode();

// The 16-character stamp of a date YYYYMMDD and a time HHMMSS.
std::string job_stamp(uint32_t date, uint32_t time);
// The major version and the level of a server's version text; false when it names none.
bool parse_server_version(const std::string& text, std::string* major, std::string* level);

}  // namespace sqlreq
