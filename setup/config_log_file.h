// The logs of the installation and of the configuration tool: they copy stored settings, so
// they are kept from other users as the instance files are.
#pragma once

#include <cstdio>

// Opens the log for appending (made when missing) with the mode of the installation's shared
// objects less any write right of the group: 0600, or 0640 with COLL_SHARED_GROUP's group. An
// older log that others could read is closed to them too. Null when it cannot be opened, when
// it stays open to others (an older log of another account), or when it is a FIFO that nobody
// reads. A device named as the log (/dev/null) is written as it is, its mode left alone.
FILE* open_config_log_file(const char* path);
