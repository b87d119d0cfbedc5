// The collector's start-up: coll_main and its steps from the command line to the schedule
// loop, the option matcher, the waits for SQL Server, the environment file and the password.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

#include "wintypes.h"

// The start-up, steps 1 to 21; returns what the schedule loop returns (it does not return
// while the collector runs).
int coll_main(int argc, char** argv);

// The collector's options (below) into the settings block; every other word that begins
// with "-" and the argument after it become a start-up parameter. Always 1.
int parse_coll_options(int argc, char** argv);
// 0 when the word's first characters (at most max_len; max_len below 1: the keyword's length;
// min_len 0: max_len) equal the keyword without regard to case; -1 or 1 by the first
// difference; 300 for max_len above 31; 301 for a word shorter than min_len.
int match_keyword_abbrev(const char* word, const char* keyword, int max_len, int min_len);

// One collector per instance (its database type and server id, from the settings): true when
// this process now holds the instance's lock for its life, false when another collector holds
// it (*holder its pid, 0 when it could not be read). The lock says the collector is starting
// (SERVICE_START_PENDING) until announce_collecting says that it runs: the agent asks no
// collector that waits for its SQL Server.
bool take_instance_lock(DWORD* holder);
void announce_collecting();
// The environment variable through which a service collector's restart tells the collector it
// starts the pid of the one it replaces.
inline constexpr const char kRestartedFromVariable[] = "COLL_RESTARTED_FROM";
// The pid of the collector whose restart started this one, or 0.
DWORD restarted_from();
// A collector started by a restart may find the one it replaces still ending, holding its
// locks: when *holder is that predecessor, or 0 (not readable), take is tried again (it gives
// the holder it met) for up to a minute. True once take succeeds; false at once for any other holder, or when the wait
// ends first (*holder then names the holder last met).
bool wait_for_predecessor(DWORD* holder, const std::function<bool(DWORD* holder)>& take);
// The refusal of a second collector of the instance: "another collector of this instance
// runs, pid N" on standard error and appended to the instance's message file.
void refuse_second_collector(DWORD pid);
// The refusal of a collector whose service (JSVCOLL and its number) another runs: when that
// one was started with another key than own_key, the line says that the number is taken and
// by which instance; else, or when its key cannot be read, it is refuse_second_collector's.
void refuse_taken_number(DWORD pid, const std::string& service, const char* own_key);
// The refusal of a collector whose service cannot take its pid lock for another reason (rc):
// the run directory or its services' directory that its account cannot make or write.
void refuse_service_start(const std::string& service, LONG rc);

// With a bin directory set: PATH becomes the bin directory, ":" and the old PATH.
void put_bin_dir_on_path();
// Opens the message file (when none is open) and writes the banner.
void open_collector_log();
// At process exit, when no quit was requested: "Exiting collector at ...". Runs once.
void exit_message();

// Step 8: the SQL Server service's name (the instance's own entry JSV_SERVER_SERVICE, else
// "MSSQLSERVER", or "MSSQL$" and the server id for a named instance) and the wait for it; the service's pid, or 0 when it did not start within
// the retry count or a stop ended the wait (quit_requested set).
const char* sqlserver_service_name();
DWORD wait_for_sqlserver_service(const char* service);
// Step 9: waits (a minute at a time) until wait_for_sqlserver_ready answers 1, or a stop.
void wait_until_sqlserver_ready(const char* service, DWORD pid);
// 1 when SQL Server accepts connections (or the wait is given up), 0 when not yet: read in
// the event log (log_name) newest first (direction 1) for the ready event since the start
// of the process pid.
int wait_for_sqlserver_ready(void* unused, const char* log_name, int direction, DWORD pid);

// Step 10: the lines of the file "JSVENV" in the bin directory that begin with "QVXRTE_DIR="
// or "KEYFILE_DIR=" into the environment. 0, or 1 when the file cannot be opened (logged).
int read_jsvenv();
// The same lines into the environment, saying nothing: false when the file cannot be opened.
bool load_jsvenv();
// Step 11: the password setting encrypted (unless it is already) and put back as
// COLL_PASSWORD. 0, or 1 when there is no password setting (logged).
int prepare_password();
// Step 15: COLL_DISABLE_CURSORS into the COLL_DISABLE_CURSOR_<name> variables.
void apply_disable_cursors();
// Step 16: the settings, one line each.
void log_environment_settings();
// Step 17: server id, host name, logon id and database type all set.
bool required_settings_present();
// Step 18: the start-up parameters derived from the settings.
void add_startup_parameters();

namespace coll_detail {
// Seam for tests: the clock that the readiness check compares the server's start with.
using ClockSeam = time_t (*)();
void set_clock_seam(ClockSeam seam);
// The buffer size the last readiness check ended with.
DWORD last_event_buffer_size();
}  // namespace coll_detail
