// The collector's connection to its SQL Server instance: the connection state that the ODBC
// layer marks when the link drops, connecting the collector process and releasing it.
#pragma once

#include <cstdint>

#include "distrib.h"

class HeldLines;

// 0 connected, 1 not connected, 2 link lost (the next schedule pass restarts the collector).
// It is the ODBC layer's status word while the collector connects.
extern int conn_state;
// 1 while the collector's connection is open.
extern int32_t db_connected;

// Connects the process record: 0, else non-zero (1 when the handle set could not be prepared
// or the joined server name does not fit, else the ODBC layer's code).
int connect_to_SqlServer(distrib* process);
// Whether SQL Server takes a logon now (server id, logon id and password as the settings give
// them; a named instance's name joined as for the collector): a connection of its own, closed
// at once, that marks nothing of the collector's. A try that repeats the lines of the one
// before it leaves them out.
bool sqlserver_takes_logon(const char* server, const char* user, const char* password);
// While the server cannot be reached (the last try to connect failed), the lines said since
// the outage began: a line that follows a failed try, and repeats one said after an earlier
// try, is held back in a HoldRepeats of it. None while connected or before any try failed.
HeldLines* outage_lines();
// The failed tries to connect of the whole run: a run that met one tells it by the difference.
long long failed_connect_tries();

namespace coll_detail {
// Seam for tests: the least time in seconds between two running counts of an outage (60).
void set_outage_count_every(int seconds);
}  // namespace coll_detail
// Mode 0 tidies a lost connection away only; a non-zero mode closes any connection. 0.
int release_connection(int mode);
// A decode's "resetdb": the link counts as lost (conn_state 2, so the next pass restarts the
// collector), and the connection is dropped by drop_reset_connection once the fetch that met
// the decode is done with the rows the connection holds.
void reset_connection_after_fetch();
// Drops the connection that reset_connection_after_fetch asked to drop; nothing otherwise.
void drop_reset_connection();
