// What the units of the ODBC access layer share among themselves: trace helpers, the text
// conversions at the driver border, settings and the wiping of secrets.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "jmbutil.h"
#include "jsvutil.h"

namespace dbaccess {

// Trace line (level T, caller's source position) when the debug level is on.
#define DBX_TRACE(level, id, ...)                           \
  do {                                                       \
    if (debug_on(level)) WRITE_LOG_AT("T", (id), __VA_ARGS__); \
  } while (0)

// Entry trace of an operation at debug level 9.
#define DBX_ENTER(name) \
  DBX_TRACE(9, "msu0100", "Entering: %s @ %s %d\n", (name), __FILE__, __LINE__)

// One argument of an operation at debug level 9; fmt names it ("sql=<%s>\n").
#define DBX_PARM(fmt, ...) DBX_TRACE(9, "msu0110", "Parm: " fmt, __VA_ARGS__)

// The value of a setting, "" when unset.
std::string setting(const char* name);
bool setting_is_set(const char* name);

// UTF-8 to the driver's UTF-16 (terminated) and back; an empty input gives an empty result.
std::vector<SQLWCHAR> to_wide(std::string_view text);
std::string from_wide(const SQLWCHAR* text, size_t units);
// Units before the terminator, at most max.
size_t wide_length(const SQLWCHAR* text, size_t max);

// Overwrites memory that held a secret so the optimiser cannot drop the stores.
void wipe(void* data, size_t size);
void wipe(std::string& text);
void wipe(std::vector<SQLWCHAR>& text);

// The library of a driver as the driver manager knows it (odbcinst.ini's Driver=), or the
// name itself when no driver is registered under it.
std::string driver_library(SQLHENV henv, const std::string& name);

// True when a diagnostic record of the handle matches.
bool any_diag(SQLSMALLINT handle_type, SQLHANDLE handle,
              const std::function<bool(const std::string& state, long native)>& match);
// True when a diagnostic record of the handle carries SQLSTATE "08S01".
bool link_failure(SQLSMALLINT handle_type, SQLHANDLE handle);
// The class of each server's message among the handle's diagnostic records, as a driver that
// gives the class says it; none from a driver without the field.
std::vector<int> message_classes(SQLSMALLINT handle_type, SQLHANDLE handle);

// Where the layer's link goes: the server it names (host, host\instance or host,port) and the
// port it sends with it, or the freetds.conf section that the driver settings name instead.
struct LinkTarget {
  std::string server;
  std::string port;     // "" for none
  std::string section;  // Servername= of the driver settings; "" for none
};
// After FreeTDS refused the link before its login (its error 20002), asks the server itself for
// its pre-login answer and, when that shows the refusal was for encryption, says so in one E
// line naming the server (a server or a man in the middle that does not encrypt, one that
// forces encryption that the settings turn off, a TLS handshake that failed). A section that no
// freetds.conf holds is said instead.
void explain_encryption_refusal(SQLHDBC hdbc, const LinkTarget& target, const std::string& extra,
                                int timeout_seconds);
// The encryption option (0 off, 1 on, 2 not supported, 3 required) of the server's answer to a
// pre-login that asks for none and sends no login; -1 when none came within the time.
int prelogin_encryption(const std::string& host, int port, int timeout_seconds);

// Frees the saved diagnostic texts (count 0).
void free_diag_recs(dbx* d);

// Frees the rows (and with descriptions the column array) of one record.
void free_record_rows(db_data* data);

// The memory of a record's fetched rows: each row's row_data array followed by its row buffer,
// one row after the other in blocks that the record keeps until freeDBresults.
// Zero bytes for one row, aligned for its row_data array; null when memory ran out.
char* store_row(db_data* data, size_t size);
// True when the row lies in the record's store.
bool store_holds(const db_data* data, const void* row);
// Frees the store with every row in it.
void free_row_store(db_data* data);

}  // namespace dbaccess
