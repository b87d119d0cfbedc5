// Whether the agent can read the error log: said in the message file once when it cannot (a
// log the server started without the agent's rights), and once when it can again.
#pragma once

#include <string>

namespace jsv::errorlog {

// The log at the path was opened (readable) or not (error, an errno). A log that is not there
// (ENOENT: the server between the rename of a roll-over and its new log) says nothing.
void note_log_access(const std::string& path, bool readable, int error);

}  // namespace jsv::errorlog
