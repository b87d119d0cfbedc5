// The logs of the installation and of the configuration tool: they copy stored settings, so
// they are kept from other users as the instance files are.
#pragma once

#include <cstdio>
#include <string>

// Opens the log for appending (made when missing) with the mode of the installation's shared
// objects less any write right of the group: 0600, or 0640 with COLL_SHARED_GROUP's group. An
// older log that others could read is closed to them too. Null when it cannot be opened, when
// it stays open to others, when it is no file of this account's own of one name (a link, a
// second name of another file, another account's log) or a FIFO (never waited on). A device
// named as the log (/dev/null) is written as it is, its mode left alone.
FILE* open_config_log_file(const char* path);
// Closes to others, as above, every configuration log of the directory (the installation's,
// the puts' and the discovery's, and the one named `also`) that is the account's own file of
// one name: logs that an earlier build left open to all, and those of names that no later run
// opens again (a put's log is named after the instance as it was typed).
void close_config_logs(const std::string& dir, const std::string& also);
