// Whether the agent can read the error log, said once each way.
#include "jsverror_access.h"

#include <errno.h>

#include <atomic>
#include <cstring>

#include "jmbutil.h"

namespace jsv::errorlog {

namespace {

// What was said last: the log could be read (or nothing was said), or it could not.
std::atomic<bool> unreadable_said{false};

}  // namespace

void note_log_access(const std::string& path, bool readable, int error) {
  if (!readable && error == ENOENT) return;
  if (unreadable_said.exchange(!readable) == !readable) return;
  // Warning and information lines wait in the stream's buffer; these matter while the agent
  // runs, to whoever wonders why the watches get no rows.
  if (!readable)
    write_log('w', "avq5015",
              "The error log %s cannot be read (%s): JSVERROR gets none of its events until the "
              "agent's account may read it\n",
              path.c_str(), strerror(error));
  else
    write_log('i', "avq5016", "The error log %s can be read again: JSVERROR follows it\n",
              path.c_str());
  flush_message_stream();
}

}  // namespace jsv::errorlog
