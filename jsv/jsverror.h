// The error-log event table JSVERROR: its classes, its initialiser, and the sample hooks that
// count the open event requests, run the error-log monitor while any is open and answer
// samples from the monitor's queue or, with none open, from a scan of the current log.
#pragma once

#include "jsverror_event.h"
#include "table_family.h"

using jsv_jsverror_base = jsv::GenericBase<jsv::JSVERROR>;

class jsv_jsverror_agent : public jsv_jsverror_base {
 public:
  jsv_jsverror_agent(RequestDetail* request, ContextInfo* context, TableManager* manager);
  ~jsv_jsverror_agent() override;
  // The queued events; with no event request open, first those of a scan of the current log.
  void TakeSample() override;
  // An event request (sample type 4) is counted: the first creates or resumes the monitor.
  // An on-demand request (type 3) takes the log's directory and the minimum severity once.
  void TakeSampleConstructor();
  // The last event request to end pauses the monitor and empties the queue.
  void TakeSampleDestructor();
};

// The manager; when the framework ends, the monitor and its parser end with it. The events
// are the agent's own, never the collector's: its requests are answered whatever the
// collector does.
class jsv_jsverror_manager : public jsv::GenericManager<jsv::JSVERROR, jsv_jsverror_agent> {
 public:
  jsv_jsverror_manager() { SetAnswersFromMemory(true); }
  unsigned long Shutdown(unsigned long code) override;
};

// The table's initialiser: 0x21060002 when the manager cannot be allocated, else the status
// of RegisterWithManager.
unsigned long jsverror_init();

namespace jsv::errorlog {

// Ends the monitor and its parser thread, if they run, and waits for them, and drops the rows
// that wait for clients. A later event request resumes nothing that reads.
void stop_monitor();

namespace detail {
// Seams for tests: the count of open event requests, whether a monitor was made, and the
// table's process-wide state back as at the start (the monitor stopped and forgotten).
int event_request_count();
bool monitor_exists();
void reset_table_state();
}  // namespace detail

}  // namespace jsv::errorlog
