// The ODBC access layer: a connection's handle set, statements and their result sets read
// into memory as text, result formatting, the server browse and the database-name filter.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "jmbencry.h"

// ---------------------------------------------------------------------------------------------
// Records

struct dbx;

// Whom to connect as. Zero-fill before use; each value is copied in cut to its field. The
// collector's process record embeds one; `connection` points back at the dbx made for it.
struct dbx_login {
  char user[256];
  // Clear, scrambled or "{AES256:keyfile:a}" form: room for the longest encrypted value.
  char password[MAX_ENCRYPTED_PASSWORD + 1];
  char server[881];    // for a named instance: host, backslash, instance
  dbx* connection;
};

// Copies text into a field of size bytes, cut to size - 1 characters and terminated.
void dbx_login_set(char* field, size_t size, const char* text);
template <size_t N>
void dbx_login_set(char (&field)[N], const char* text) {
  dbx_login_set(field, N, text);
}

// Limits of the handle set and result sets. A result set holds every row its statement gives,
// in memory that grows with them, up to DB_MAX_RESULT_ROWS: a guard against a runaway result,
// far past the longest list a server gives (32,767 sessions or databases, 65,534 files of a
// data and a log file per database); a longer result fails with E msu0362. DB_MAX_ROWS is the
// bound of the requests that cap their lists (jobs, linked servers, locks, slices of tables
// and counters): they write the first 10000 rows and say the cut.
constexpr int DBX_MAX_DIAG_RECS = 1000;
constexpr int DB_MAX_ROWS = 10000;
constexpr int DB_MAX_RESULT_ROWS = 131072;
constexpr int DB_MAX_ROW_SIZE = 65535;
constexpr int COLUMN_NAME_MAX = 32;

// Bits of dbx::state.
constexpr uint16_t DBX_STATE_CONNECTED = 0x01;
constexpr uint16_t DBX_STATE_OPENED = 0x03;

struct column_data {
  int32_t dataClass;  // 0 not described, 1 character, 2 other
  int32_t sqlType;    // ODBC SQL type code
  int16_t convOpt;    // CD_OPT_CONVERT_CHAR_RJ or CD_OPT_NONE
  char name[COLUMN_NAME_MAX + 1];
  uint16_t offset;    // of the column's area in the row buffer
  int32_t octetLen;
  int32_t printSize;
  int16_t colNum;     // from 1
  int16_t cType;      // SQL_C_CHAR or SQL_C_WCHAR
  char typeName[40];
  int32_t bufLen;     // size of the column's area
  int16_t nullInd;    // -1 once a fetched value of the column was NULL, else 0
  int16_t typeCode;   // 48, 52, 56 for integers of 1, 2, 4 bytes; else 0
};

constexpr int16_t CD_OPT_NONE = 0;
constexpr int16_t CD_OPT_CONVERT_CHAR_RJ = 4;

// One value of a fetched row; a row is an array of colcount entries. A row's values lie in one
// zero-filled row buffer of maxRowSize bytes, each in its column's area (bufLen bytes at the
// column's offset) and followed by zeros to the area's end; a NULL or unreadable value is an
// area of zeros. A caller may read a column's whole area from value. The first entry's value
// is the row's start. Rows and their arrays live in the record's own memory: only
// freeDBresults frees them.
struct row_data {
  int16_t colNum;
  int32_t length;  // after conversion; 0 for NULL
  char* value;     // the column's area in the row buffer
  int16_t isNull;  // 1 when the value was NULL
};

// The layer's own memory of a record's rows.
struct row_store;

struct db_data {
  db_data* next;     // next record of the connection's chain (first sets of statements)
  db_data* nextSet;  // next result set of the same statement
  int32_t inUse;
  int16_t resSetNum;
  uint16_t maxRowSize;
  int16_t colcount;
  int32_t maxNumRows;
  int32_t rowsUsed;
  int32_t curRow;  // set by callers that walk the rows
  int16_t incomplete;  // 1 when the fetch ended early: the rows held are not the whole result
  column_data* Acoldata;
  // maxNumRows row pointers: the layer's own index of the rows it fetched (db_data_add_row
  // grows it), or an array of a caller that builds a record itself.
  row_data** rows;
  dbx* owner;
  row_store* rowStore;  // memory of the rows the layer fetched; freeDBresults frees it
};

struct dbx_db1 {
  char* psVersion;  // DBMS version text (UTF-8), null before connecting
};

// One connection's handle set. Made by init_dbx_env, ended by freeDBresults with 'x'.
struct dbx {
  const char* server;     // into the dbx_login
  const char* user;
  const char* storedPwd;
  dbx_login* dist;
  uint16_t state;
  int16_t holdRequest;    // set by a caller: the next connect renews the handles
  dbx_db1 uDB1;
  db_data* dbList;
  db_data* current;
  int32_t loginTimeout;
  SQLHENV henv;
  SQLHDBC hdbc;
  SQLHSTMT hstmt;
  SQLINTEGER rpcReturn;
  int32_t numDiagRecs;
  char* diag_rec[DBX_MAX_DIAG_RECS];
};

// ---------------------------------------------------------------------------------------------
// Connection (results: 0 success, 1 failure)

dbx* init_dbx_env(dbx_login* login);
dbx* db_dbx_init(dbx_login* login);
int connect_to_server(dbx* d);
void clean_up_dbx(dbx* d, int option);
void save_diag_rec(SQLSMALLINT handle_type, SQLHANDLE handle, dbx* d);
void dump_odbc_diag(SQLSMALLINT handle_type, SQLHANDLE handle, SQLRETURN rc);
// What the server said of the last statement, for the line that names a refusal: its first
// saved record as "error N: text" (the driver's bracketed prefixes left out), or "no message
// from the server" when none was saved. A read that an error ends after rows saves that
// error's records.
std::string dbx_server_said(const dbx* d);
void check_odbc_return(SQLHENV handle, const char* call, SQLRETURN rc);
void check_odbc_return_dbc(SQLHDBC handle, const char* call, SQLRETURN rc);
void check_odbc_return_stmt(SQLHSTMT handle, const char* call, SQLRETURN rc);

// The connection status word: set to 2 when a diagnostic record carries SQLSTATE "08S01".
// It is the layer's own word until a caller (the SQL request library) hands it its own;
// null gives the layer's own back. A thread that runs a connection of its own beside the
// caller's (the table-detail worker) hands the layer a word for its own statements with
// dbx_use_thread_status_word (null: the process's word again). dbx_status_word gives the word
// that the calling thread's statements mark.
int* dbx_status_word();
void dbx_use_status_word(int* word);
void dbx_use_thread_status_word(int* word);
// True when the connection's link is broken, marked (the status word 2) or, without a
// statement after the failure that broke it, as the driver knows it (a link the server closed
// fails its statement without 08S01: the mark comes only with the next statement); the word
// is then marked. No statement is sent.
bool dbx_link_broken(dbx* d);

// ---------------------------------------------------------------------------------------------
// Statements and result sets

// 0 executed, 2 SQL_ERROR, 4 no connection. DoSQL_no_timeout leaves out the query time-out.
int DoSQL(dbx* d, const char* sql);
int DoSQL_no_timeout(dbx* d, const char* sql);
int set_query_timeout();
int process_row_results(dbx* d, db_data* previous, const char* sql);
int num_columns(dbx* d);
db_data* db_data_init(dbx* d, db_data* start, int set_number);
column_data* column_data_init(db_data* data, int count);
int column_info_copy(dbx* d, int column);
int fetch_data(dbx* d);
row_data* row_data_copy(dbx* d);
// Appends a row to the record's index, which grows with the rows; false at DB_MAX_RESULT_ROWS
// rows. A row the caller made (mem_alloc'd, its buffer at its first value) is freed with the
// record's rows.
bool db_data_add_row(db_data* data, row_data* row);
int column_data_copy(dbx* d, column_data* column, row_data* entry, char* row_buffer);
// Option letters (any case): 'd' rows only, 'c' rows and descriptions, 'a' the statement's
// records, 'y' every record, 'x' everything and the dbx itself (*d becomes null).
dbx* freeDBresults(dbx** d, char option);
void dbCancel(dbx* d);
int DB_to_use(dbx* d, char* name);
int DoRPC(dbx* d, const char* procedure, char** parms, int count);
int process_rpc_results(dbx* d, db_data* data);

// ---------------------------------------------------------------------------------------------
// Result formatting, server browse, database-name filter, one-off command

constexpr int FMT_TRIM = 0x01;
constexpr int FMT_QUOTE = 0x02;
constexpr int FMT_PAD = 0x04;

int formatDBresults(dbx* d, int type, FILE* out);
int formatDBresults(dbx* d, int type);
// Writes the field, the separator (0: none) and a terminator into out, a buffer of out_size
// bytes; a field wider than the buffer holds is cut to fit. Returns the bytes written before
// the terminator.
int format_field(const char* value, int length, char* out, int out_size, int width,
                 char separator, int flags);
int list_servers(char* buffer, int size, int* count);
void add_include_dbnames_filter(std::string& query, const char* column, int where);
// The same on a text in a buffer of size bytes; a filter that does not fit is not appended
// (result 1, E line), else 0.
int add_include_dbnames_filter(char* query, size_t size, const char* column, int where);
int execDBcommand(const char* command, int option);

// Seams for tests.
namespace dbaccess::detail {
// How a driver reads a braced value of its connection string.
enum class BraceRule {
  doubled,  // ODBC's rule: "}}" inside braces stands for one "}"
  freetds,  // FreeTDS: the value runs to the first "};" (or to the end), "}}" stays two braces
};
// The rule of the driver whose library (as odbcinst.ini names it) is given.
BraceRule brace_rule(const std::string& library);
// The driver connection string of the layer (without JSV_ODBC_EXTRA's text). A value that
// the rule cannot carry (FreeTDS: one holding "};") gives "" with *refused naming its key.
// With `server_named_by_driver` (FreeTDS's settings name a Servername) it holds no SERVER= and
// no port: freetds.conf's section names both, and FreeTDS refuses SERVER= beside it.
std::string connection_string(const char* driver, const char* server, const char* port,
                              bool trusted, const char* user, const char* password,
                              BraceRule rule = BraceRule::doubled, std::string* refused = nullptr,
                              bool server_named_by_driver = false);
// The value of the key's last occurrence in a driver string (key case-insensitive, a braced
// value without its braces), "" when it has none; *found says whether it has one.
std::string driver_key(const std::string& text, const char* key, bool* found);
// False when FreeTDS reads the key otherwise than driver_key does: a name with blanks other
// than spaces before it, a value with blanks at its edges, a braced value that ends the text,
// or Servername given twice (FreeTDS takes the first).
bool driver_reads_key_as_written(const std::string& text, const char* key);
// A value as it goes into a driver string: braced when it holds ";", "{", "}" or edge blanks.
std::string driver_value(const std::string& value, BraceRule rule = BraceRule::doubled);
// The driver string with every PWD (or PASSWORD) value shown as "?" characters.
std::string mask_driver_string(const std::string& text);
// The port text to use, or "" for none.
std::string port_text(const char* setting);
// Print width, area size, data class and conversion of a column by the type table.
struct ColumnSizes {
  long long printSize;
  long long bufLen;
  int dataClass;
  int convOpt;
};
ColumnSizes column_sizes(int sql_type, long long column_size, long long octet_len,
                         int digits = 0);
// Fills the server list from a browse answer; returns the count, *skipped the names left out.
int parse_browse_answer(const std::string& answer, char* buffer, int size, int* skipped);
// Saves the records that next gives (number from 1 -> native error, message; false when
// there are no more) as save_diag_rec saves a handle's.
void save_diag_records(dbx* d, const std::function<bool(int, long*, std::string*)>& next);
// Whether a statement failed where its results went on after a set: the driver's return code
// for the next results (more) and the classes of the server's messages it gave (none from a
// driver that gives no class). SQL_ERROR fails; so does a message of class 11 and up delivered
// as SQL_SUCCESS_WITH_INFO; messages of class 10 and below, or without a class, are information.
bool failed_after_set(SQLRETURN more, const std::vector<int>& classes);
// Forget the process-wide settings taken on first use (login time-out, port; query time-out).
void reset_settings();
void reset_query_timeout();
}  // namespace dbaccess::detail
