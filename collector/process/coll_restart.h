// The restart after a lost connection: the foreground collector replaces its own image, a
// service has the restart script stop and start it, and a systemd unit's main process ends
// with a failure for its unit to start it again.
#pragma once

#include <string>
#include <vector>

// Logs the restart and restarts the collector; a foreground collector whose program cannot
// be found sleeps 5 seconds and goes on without one.
void restart_collector();
// Ends the collector as a failure, without an operator message (in coll_stop.cpp): the release
// steps of coll_stop, the service reported stopped with an error, and the process ended with
// status 1, for a supervisor to start it again.
[[noreturn]] void coll_stop_failed();

// The restart script and its two arguments: <control dir>/<product code>resat.cmd (without that
// file, the one delivered in ctl/ beside the program's bin/), the server id and the home
// directory, each one argument whatever blanks it holds.
std::vector<std::string> restart_command();
