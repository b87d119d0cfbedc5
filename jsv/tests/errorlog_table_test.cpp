// The error-log table's requests: event requests counted as they open and close, with the
// monitor created once, paused and resumed; on-demand samples from the queue or from a scan
// of the current log; the error log's path taken apart or refused.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "errorlog_fixture.h"
#include "jsverror.h"
#include "jsverror_delivery.h"
#include "jsverror_monitor.h"

namespace {

using namespace jsv::errorlog;
using errorlog_test::Trace;

constexpr const char* kWhen = "2011-05-26 14:30:05.12";

// Requests of the table as the framework makes them: objects of a manager of its own.
class Requests {
 public:
  ~Requests() {
    objects_.clear();
    detail::reset_table_state();
  }
  avix* Open(const std::string& name, _IntfSampleType type) {
    RequestDetail detail;
    detail.table = "JSVERROR";
    detail.application = "JSV";
    detail.sampleType = type;
    ContextInfo context;
    objects_[name].reset(manager_.CreateInstance(&detail, &context));
    return objects_[name].get();
  }
  void Close(const std::string& name) { objects_.erase(name); }

 private:
  jsv_jsverror_manager manager_;
  std::map<std::string, std::unique_ptr<avix>> objects_;
};

ErrorLogEvent some_event(long id) {
  ErrorLogEvent e;
  copy_data_to_structure(&e, LineTime{111, 5, 26, 14, 30, 5}, 0, id, 20, 1, u"text\r\n",
                         u"spid5");
  return e;
}

TEST(ErrorLogTable, EventRequestsAreCountedAsTheyOpenAndClose) {
  errorlog_test::Settings settings("counting");
  errorlog_test::LogFile(settings.log, errorlog_test::Form::utf16_mark)
      .Write(errorlog_test::header());
  Trace trace;
  Requests requests;
  struct Step {
    const char* action;  // "open" or "close" a request, E for event, D for on demand
    const char* name;
    int count;
    std::vector<std::string> traced;  // in this order, since the step before
    bool queue_cleared = false;
  } steps[] = {
      {"open E", "e1", 1, {"event_request_count:1."}},
      {"open E", "e2", 2, {"event_request_count:2."}},
      {"open D", "d1", 2, {"Errolog file name is '" + settings.log + "'."}},
      {"close D", "d1", 2, {}},
      {"close E", "e1", 1, {"Request count decremented. event_request_count:1."}},
      {"close E", "e2", 0, {"Suspending thread. event_request_count:0."}, true},
      {"open E", "e3", 1, {"Resuming suspended MonitorErrorLog thread.", "event_request_count:1."}},
      {"close E", "e3", 0, {"Suspending thread. event_request_count:0."}, true},
  };
  size_t seen = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.action) + " " + step.name);
    event_queue().Append(some_event(1));
    const std::string action = step.action;
    if (action.rfind("open", 0) == 0)
      ASSERT_NE(requests.Open(step.name, action.back() == 'E' ? INTF_SAMPLE_EVENT
                                                               : INTF_SAMPLE_DEMAND),
                nullptr);
    else
      requests.Close(step.name);
    EXPECT_EQ(detail::event_request_count(), step.count);
    EXPECT_EQ(event_queue().Size() == 0, step.queue_cleared);
    const std::string text = trace.Text();
    for (const std::string& t : step.traced) {
      size_t at = text.find(t, seen);
      ASSERT_NE(at, std::string::npos) << t << "\n" << text.substr(seen);
      seen = at + t.size();
    }
  }
  EXPECT_TRUE(detail::monitor_exists());
  EXPECT_EQ(errorlog_test::count_of(trace.Text(), "CreateErrorlogThread("), 2)
      << "one monitor thread: the creation's entry and exit";
}

// An on-demand sample with no event request open scans the current log (errors above
// COLL_ALERT_SEV, 17 by default) up to COLL_ERRORLOG_MAX_EVENT_ROW rows and forgets them.
TEST(ErrorLogTable, OnDemandSampleScansTheLogUpToTheLimit) {
  errorlog_test::Settings settings("on_demand");
  std::string body = errorlog_test::header();
  for (int k = 1; k <= 60; ++k)
    body += errorlog_test::error_pair(kWhen, 50000 + k, 18 + k % 3, 1, "spid5", "error");
  body += errorlog_test::error_pair(kWhen, 17, 17, 1, "spid5", "at the minimum");
  errorlog_test::LogFile(settings.log, errorlog_test::Form::utf16_mark).Write(body);
  struct Case {
    const char* value;  // null: unset
    int rows;
  } cases[] = {{nullptr, 50}, {"0", 60}, {"1", 60}, {"-3", 50}, {"10", 10}, {"x", 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value)
      jut::set_env("COLL_ERRORLOG_MAX_EVENT_ROW", c.value);
    else
      jut::unset_env("COLL_ERRORLOG_MAX_EVENT_ROW");
    Requests requests;
    avix* sample = requests.Open("d", INTF_SAMPLE_DEMAND);
    sample->TakeSample();
    ASSERT_EQ(sample->NumDataItems(), c.rows);
    for (int r = 0; r < sample->NumDataItems(); ++r) {
      int32_t no[2];
      memcpy(no, sample->Data(r) + 64, sizeof no);
      EXPECT_EQ(no[0], 1);
      EXPECT_EQ(no[1], 1);
      int32_t severity;
      memcpy(&severity, sample->Data(r) + 216, 4);
      EXPECT_GT(severity, 17);
    }
    EXPECT_EQ(event_queue().Size(), 0u);
  }
  jut::unset_env("COLL_ERRORLOG_MAX_EVENT_ROW");
}

TEST(ErrorLogTable, OnDemandSampleWhileAWatchIsOpenGivesTheQueue) {
  errorlog_test::Settings settings("queue_sample");
  errorlog_test::LogFile(settings.log, errorlog_test::Form::utf8)
      .Write(errorlog_test::header() +
             errorlog_test::error_pair(kWhen, 9, 20, 1, "spid5", "in the log, not queued"));
  Requests requests;
  ASSERT_NE(requests.Open("watch", INTF_SAMPLE_EVENT), nullptr);
  AddToEventQueue(some_event(1));
  AddToEventQueue(some_event(2));
  avix* sample = requests.Open("d", INTF_SAMPLE_DEMAND);
  sample->TakeSample();
  ASSERT_EQ(sample->NumDataItems(), 2);
  EXPECT_EQ(std::string(sample->Data(1) + 204, 2), "2 ");
  EXPECT_EQ(event_queue().Size(), 2u) << "the queue is left as it was";
}

TEST(ErrorLogTable, ANegativeQueueCapacityIsTracedByTheMonitor) {
  errorlog_test::Settings settings("capacity");
  errorlog_test::LogFile(settings.log, errorlog_test::Form::utf8).Write(errorlog_test::header());
  jut::set_env("COLL_ERRORLOG_MAX_EVENT_ROW", "-3");
  Trace trace;
  Requests requests;
  ASSERT_NE(requests.Open("watch", INTF_SAMPLE_EVENT), nullptr);
  EXPECT_TRUE(errorlog_test::eventually([&] {
    return trace.Text().find("Errrolog Configuration: statrup_minutes ='0', startup_rows='0', "
                             "max_event_row='50'.") != std::string::npos;
  })) << trace.Text();
  EXPECT_NE(trace.Text().find("Wrong value of MS_ERROR_MAX_EVENT_ROW:-3"), std::string::npos);
  EXPECT_EQ(max_event_row.load(), 50);
  jut::unset_env("COLL_ERRORLOG_MAX_EVENT_ROW");
}

// A client that takes its rows while the test lets it, and the error numbers it was handed.
class Client : public jaf::RowSink {
 public:
  unsigned long deliver(avix&, const char* row) override {
    std::lock_guard<std::mutex> guard(lock_);
    ids_ += (ids_.empty() ? "" : " ") + errorlog_test::trimmed(row + 204, 12);
    return 0;
  }
  bool has_room(avix&, const char*) override { return room.load(); }
  std::string client_name() const override { return name; }
  std::string Ids() {
    std::lock_guard<std::mutex> guard(lock_);
    return ids_;
  }
  std::atomic<bool> room{true};
  std::string name;

 private:
  std::mutex lock_;
  std::string ids_;
};

// Each request takes the events at its client's pace: a client with room gets each at once;
// one without room gets them from a backlog of its own, in order, once it reads again; one
// further behind than its backlog holds loses the oldest, said once, naming it. No request
// waits for another, and the rows that wait for a request go when it ends.
TEST(ErrorLogTable, EachRequestTakesTheEventsAtItsOwnPace) {
  jsv_jsverror_manager manager;
  jsv::Member<jsv::JSVERROR>::state.manager.store(&manager);
  Client fast, slow;
  slow.room.store(false);
  slow.name = "process 4242 of user 7";
  auto open = [&manager](Client& client) {
    RequestDetail detail;
    detail.table = "JSVERROR";
    detail.application = "JSV";
    detail.sampleType = INTF_SAMPLE_DEMAND;
    ContextInfo context;
    context.sink = &client;
    std::unique_ptr<avix> request(manager.CreateInstance(&detail, &context));
    manager.lock();
    manager.InstanceList().Add(request.get());
    manager.unlock();
    return request;
  };
  std::unique_ptr<avix> fast_request = open(fast), slow_request = open(slow);
  const unsigned long slow_handle = slow_request->Handle();
  const size_t before = detail::set_backlog_rows(3);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();

  for (long id = 1; id <= 5; ++id) send_event(some_event(id));
  EXPECT_EQ(fast.Ids(), "1 2 3 4 5") << "at once";
  EXPECT_EQ(slow.Ids(), "");
  EXPECT_EQ(detail::waiting_rows(slow_handle), 3u);
  slow.room.store(true);
  EXPECT_TRUE(errorlog_test::eventually([&] { return slow.Ids() == "3 4 5"; })) << slow.Ids();
  send_event(some_event(6));
  EXPECT_EQ(fast.Ids(), "1 2 3 4 5 6");
  EXPECT_EQ(slow.Ids(), "3 4 5 6") << "at once again";

  slow.room.store(false);
  send_event(some_event(7));
  EXPECT_EQ(detail::waiting_rows(slow_handle), 1u);
  manager.lock();
  manager.InstanceList().Remove(slow_request.get());
  manager.unlock();
  slow_request.reset();
  EXPECT_EQ(detail::waiting_rows(slow_handle), 0u) << "gone with its request";

  std::string logged = testing::internal::GetCapturedStdout() +
                       testing::internal::GetCapturedStderr();
  detail::set_backlog_rows(before);
  manager.lock();
  manager.InstanceList().Remove(fast_request.get());
  manager.unlock();
  jsv::Member<jsv::JSVERROR>::state.manager.store(nullptr);
  fast_request.reset();
  detail::reset_table_state();
  EXPECT_EQ(errorlog_test::count_of(logged, "AVQ5011W"), 1) << logged;
  EXPECT_NE(logged.find("JSVERROR request " + std::to_string(slow_handle) +
                        " (process 4242 of user 7)"),
            std::string::npos)
      << logged;
}

TEST(ErrorLogTable, PathsAreTakenApartAtTheirLastSeparator) {
  struct Case {
    std::string path;
    bool usable;
    const char* directory;
    const char* name;
  } cases[] = {
      {"/var/opt/mssql/log/errorlog", true, "/var/opt/mssql/log", "errorlog"},
      {"C:\\Logs\\ERRORLOG", true, "C:\\Logs", "ERRORLOG"},
      {"logs/errorlog", true, "logs", "errorlog"},
      {"errorlog", false, "", ""},
      {"/errorlog", false, "", ""},
      {"\\ERRORLOG", false, "", ""},
      {"/" + std::string(2046, 'd') + "/e", false, "", ""},
      {"/" + std::string(2044, 'd') + "/e", true, nullptr, "e"},
  };
  for (const Case& c : cases) {
    ErrorLogPlace place;
    EXPECT_EQ(split_errorlog_path(c.path, &place), c.usable) << c.path.size();
    if (!c.usable) continue;
    if (c.directory) {
      EXPECT_EQ(place.directory, c.directory);
    }
    EXPECT_EQ(place.name, c.name);
  }
}

// A path that cannot be used is traced by every on-demand request until one is usable.
TEST(ErrorLogTable, UnusablePathsAreTriedAgainByTheNextRequest) {
  Trace trace;
  Requests requests;
  struct Case {
    const char* path;  // null: unset
    const char* traced;
  } cases[] = {
      {nullptr, "Error log name was not supplied."},
      {"errorlog", "Invalid Errorlog Path : 'errorlog'."},
      {"/errorlog", "Invalid Errorlog Path : '/errorlog'."},
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 2; ++k) {
      if (c.path)
        jut::set_env("COLL_ERRORLOG", c.path);
      else
        jut::unset_env("COLL_ERRORLOG");
      errorlog_test::forget_errorlog_setting();
      size_t before = trace.Text().size();
      avix* sample = requests.Open("d", INTF_SAMPLE_DEMAND);
      sample->TakeSample();
      EXPECT_EQ(sample->NumDataItems(), 0);
      EXPECT_NE(trace.Text().find(c.traced, before), std::string::npos) << c.traced;
      requests.Close("d");
    }
  }
}

}  // namespace
