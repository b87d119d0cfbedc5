// The restart after a lost connection: the foreground collector replaces its own image, a
// service has the restart script stop and start it.
#pragma once

#include <string>
#include <vector>

// Logs the restart and restarts the collector; a foreground collector whose program cannot
// be found sleeps 5 seconds and goes on without one.
void restart_collector();

// The restart script and its two arguments: <control dir>/<product code>resat.cmd, the server
// id and the home directory, each one argument whatever blanks it holds.
std::vector<std::string> restart_command();
