// The error-log event table: the count of open event requests and the monitor they keep
// running, the on-demand settings, and the samples.
#include "jsverror.h"

#include <memory>
#include <mutex>
#include <string>

#include "jmbutil.h"
#include "jsverror_access.h"
#include "jsverror_delivery.h"
#include "jsverror_monitor.h"
#include "jsverror_trace.h"

namespace jsv::errorlog {

namespace {

// What the table keeps for the process. The count, the monitor's creation, resumption and
// suspension, and the on-demand settings change together under the one lock.
struct TableRequests {
  std::mutex lock;
  int event_request_count = 0;
  std::unique_ptr<ErrorLogMonitor> monitor;  // created once, never replaced
  bool settings_pending = true;
  std::string errorlog_path;  // as COLL_ERRORLOG gave it
  ErrorLogPlace errorlog;     // its directory and name, once the path was usable
  int alert_severity = 0;

  // A monitor still running when the process ends stops before anything it uses goes.
  ~TableRequests() {
    if (monitor) monitor->Stop();
    stop_delivery();
  }
};

TableRequests& requests() {
  static TableRequests state;
  return state;
}

TableState& table() { return Member<JSVERROR>::state; }

// The limit of an on-demand scan: COLL_ERRORLOG_MAX_EVENT_ROW, 50 when unset or negative.
int on_demand_limit() {
  int limit = 50;
  if (!setting_number("COLL_ERRORLOG_MAX_EVENT_ROW", &limit) || limit < 0) limit = 50;
  return limit;
}

// The rows of the events, each passed by itself to the object's AddData.
void add_rows(avix& object, const EventQueue& queue) {
  ErrorLogRow row;
  queue.ForEach([&](const ErrorLogEvent& event) {
    prepare_to_send(&row, event);
    object.AddData(row.bytes, 1);
  });
}

}  // namespace

void stop_monitor() {
  TableRequests& t = requests();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.monitor) t.monitor->Stop();
  stop_delivery();
}

namespace detail {

int event_request_count() {
  std::lock_guard<std::mutex> guard(requests().lock);
  return requests().event_request_count;
}

bool monitor_exists() {
  std::lock_guard<std::mutex> guard(requests().lock);
  return requests().monitor != nullptr;
}

void reset_table_state() {
  TableRequests& t = requests();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.monitor) t.monitor->Stop();
  t.monitor.reset();
  stop_delivery();
  t.event_request_count = 0;
  t.settings_pending = true;
  t.errorlog_path.clear();
  t.errorlog = {};
  t.alert_severity = 0;
  event_queue().Clear();
  max_event_row.store(50);
}

}  // namespace detail

}  // namespace jsv::errorlog

using namespace jsv::errorlog;
using jsv::TraceScope;

jsv_jsverror_agent::jsv_jsverror_agent(RequestDetail* request, ContextInfo* context,
                                       TableManager* manager)
    : jsv_jsverror_base(request, context, manager) {
  TakeSampleConstructor();
}

jsv_jsverror_agent::~jsv_jsverror_agent() { TakeSampleDestructor(); }

void jsv_jsverror_agent::TakeSampleConstructor() {
  TRC1_Record& rec = table().sample_constructor;
  TraceScope trace(rec, __LINE__);
  TableRequests& t = requests();
  std::lock_guard<std::mutex> guard(t.lock);
  if (_get_sampletype() == INTF_SAMPLE_EVENT) {
    if (t.event_request_count == 0) {
      if (!t.monitor) {
        t.monitor = ErrorLogMonitor::Create();
      } else {
        ERRORLOG_TRACE(rec, "Resuming suspended MonitorErrorLog thread.\n");
        int error = 0;
        if (!t.monitor->Resume(&error))
          ERRORLOG_TRACE(rec, "ResumeThread failed. Errorcode: %d.\n", error);
      }
    }
    if (t.monitor) ++t.event_request_count;
    ERRORLOG_TRACE(rec, "event_request_count:%d.\n", t.event_request_count);
    return;
  }
  if (_get_sampletype() != INTF_SAMPLE_DEMAND || !t.settings_pending) return;
  load_env_vars(&env_vars);
  if (!env_vars.errorlog || !*env_vars.errorlog) {
    ERRORLOG_TRACE(rec, "\t\tError log name was not supplied.\n");
    return;
  }
  t.errorlog_path = env_vars.errorlog;
  ERRORLOG_TRACE(rec, "\t\tErrolog file name is '%s'.\n", t.errorlog_path.c_str());
  if (!split_errorlog_path(t.errorlog_path, &t.errorlog)) {
    ERRORLOG_TRACE(rec, "\t\tInvalid Errorlog Path : '%s'.\n", t.errorlog_path.c_str());
    return;
  }
  t.alert_severity = 17;
  setting_number("COLL_ALERT_SEV", &t.alert_severity);
  t.settings_pending = false;
}

void jsv_jsverror_agent::TakeSampleDestructor() {
  TRC1_Record& rec = table().sample_destructor;
  TraceScope trace(rec, __LINE__);
  // The rows that wait for this request's client go with it.
  forget_request(Handle());
  if (_get_sampletype() != INTF_SAMPLE_EVENT) return;
  TableRequests& t = requests();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.event_request_count == 0) {
    ERRORLOG_TRACE(rec, "No thread exist.\n");
    return;
  }
  if (--t.event_request_count > 0) {
    ERRORLOG_TRACE(rec, "Request count decremented. event_request_count:%d.\n",
                   t.event_request_count);
    return;
  }
  ERRORLOG_TRACE(rec, "Suspending thread. event_request_count:%d.\n", t.event_request_count);
  int error = 0;
  if (!t.monitor->Suspend(&error))
    ERRORLOG_TRACE(rec, "Error in suspening MonitorErrorLog thread. Errorcode:%d.\n", error);
  event_queue().Clear();
}

void jsv_jsverror_agent::TakeSample() {
  TRC1_Record& rec = table().take_sample;
  TraceScope trace(rec, __LINE__);
  TableRequests& t = requests();
  bool scan = false;
  ErrorLogPlace log;
  int severity = 0;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.event_request_count == 0) {
      scan = true;
      // Without a usable path there is no log to scan: the sample has no rows.
      if (!t.settings_pending) log = t.errorlog;
      severity = t.alert_severity;
    }
  }
  if (!scan) {
    ERRORLOG_TRACE(rec, "Size of queue:%d.\n", static_cast<int>(event_queue().Size()));
    add_rows(*this, event_queue());
    return;
  }
  // Nobody keeps the queue current: this sample scans the log for itself, so that samples
  // at the same time do not take each other's events.
  EventQueue found;
  if (!log.name.empty()) {
    LogReader file;
    const bool readable = file.Open(log.path());
    note_log_access(log.path(), readable, file.error());
    int counter = 0;
    ErrorLogTimeParser(kAnyTime, severity, nullptr, log.path(), on_demand_limit(), &counter,
                       found, nullptr, {log.generation(1), ""});
  }
  ERRORLOG_TRACE(rec, "Size of queue:%d.\n", static_cast<int>(found.Size()));
  add_rows(*this, found);
  // Events a parser added after the last event request ended are not kept for the next.
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.event_request_count == 0) event_queue().Clear();
}

unsigned long jsv_jsverror_manager::Shutdown(unsigned long code) {
  stop_monitor();
  return TableManager::Shutdown(code);
}

unsigned long jsverror_init() {
  return jsv::init_table<jsv::JSVERROR, jsv_jsverror_manager>();
}
