// Events and rows of the error-log table, and its queue.
#include "jsverror_event.h"

#include <errno.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "jaf.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "jsverror_delivery.h"
#include "jsverror_trace.h"
#include "jut.h"
#include "table_family.h"

namespace jsv::errorlog {

std::atomic<int> max_event_row{50};

namespace {

// Copies text into a field of the width, blanks after it; a longer text is cut.
void pad_into(char* field, size_t width, const char* text, size_t length) {
  size_t n = length < width ? length : width;
  memcpy(field, text, n);
  memset(field + n, ' ', width - n);
}

void pad_into(char* field, size_t width, const char* text) {
  pad_into(field, width, text ? text : "", text ? strlen(text) : 0);
}

// "%03d%02d%02d%02d%02d%02d%03d" of a time, cut to the 16 characters of the field.
void time_field(char* field, const LineTime& t) {
  char text[96];
  int n = snprintf(text, sizeof text, "%03d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day,
                   t.hour, t.minute, t.second, 0);
  pad_into(field, 16, text, n > 0 ? static_cast<size_t>(n) : 0);
}

// Whole minutes from the line's instant to now, truncated toward zero.
int32_t minutes_since(time_t then, time_t now) {
  long long minutes = (static_cast<long long>(now) - static_cast<long long>(then)) / 60;
  return minutes > INT32_MAX ? INT32_MAX : minutes < INT32_MIN ? INT32_MIN
                                                               : static_cast<int32_t>(minutes);
}

TRC1_RECORD(copy_record, "copy_data_to_structure");
TRC1_RECORD(prepare_record, "prepare_to_send");

// Cut text is what a conversion into a field too small for it used to fail with: the line
// tells the operator that the field lost the text's end.
void trace_cut() {
  ERRORLOG_TRACE(copy_record, "\t\tError in WideCharToMultiByte() Errorcode is %ld \n",
                 static_cast<long>(E2BIG));
}

// The UTF-8 form of the message text in the field: a text that needs more than the field
// with a terminator keeps its first half of characters (a pair at the half stays out whole),
// and what still does not fit is cut at a character.
void message_field(char* field, size_t width, std::u16string_view text) {
  std::u16string_view kept = text;
  if (utf8_length(text) + 1 > width) {
    size_t half = text.size() / 2;
    if (half > 0 && half < text.size() && text[half - 1] >= 0xD800 && text[half - 1] < 0xDC00 &&
        text[half] >= 0xDC00 && text[half] < 0xE000)
      --half;
    kept = text.substr(0, half);
  }
  size_t n = utf8_within(kept, field, width);
  if (n < utf8_length(kept)) trace_cut();
  memset(field + n, ' ', width - n);
}

}  // namespace

namespace detail {

void copy_data_to_structure_at(ErrorLogEvent* event, const LineTime& time, time_t then,
                               long error, int severity, int state, std::u16string_view text,
                               std::u16string_view source, time_t now) {
  TraceScope trace(copy_record, __LINE__);
  memset(event, ' ', sizeof *event);
  time_field(event->msgtime, time);
  event->msgage = minutes_since(then, now);
  char number[32];
  snprintf(number, sizeof number, "%ld", error);
  pad_into(event->errorid, sizeof event->errorid, number);
  char stamp[TIME_TEXT_SIZE];
  jmb_detail::time_text_at(now, stamp, sizeof stamp, 4);
  pad_into(event->samptime, sizeof event->samptime, stamp);
  event->severity = severity;
  event->sqlstate = state;
  message_field(event->umsgtext, sizeof event->umsgtext, text);
  // The source word with its terminator fits the field: 47 bytes at most.
  size_t n = utf8_within(source, event->errspid, sizeof event->errspid - 1);
  if (n < utf8_length(source)) trace_cut();
  memset(event->errspid + n, ' ', sizeof event->errspid - n);
  memcpy(event->msgissuer, event->errspid, 7);
  event->msgissuer[7] = ' ';
}

}  // namespace detail

void copy_data_to_structure(ErrorLogEvent* event, const LineTime& time, time_t then, long error,
                            int severity, int state, std::u16string_view text,
                            std::u16string_view source) {
  detail::copy_data_to_structure_at(event, time, then, error, severity, state, text, source,
                                    ::time(nullptr));
}

void prepare_to_send(ErrorLogRow* row, const ErrorLogEvent& event) {
  TraceScope trace(prepare_record, __LINE__);
  // The node name of the process, taken once.
  static char node[kOriginNodeWidth];
  static std::once_flag node_taken;
  std::call_once(node_taken, [] {
    char name[kOriginNodeWidth + 1] = {};
    DetermineLocalHost(name, kOriginNodeWidth);
    pad_into(node, sizeof node, name);
  });
  char* r = row->bytes;
  memset(r, ' ', sizeof row->bytes);
  memcpy(r + kOriginNodeOffset, node, sizeof node);
  const int32_t one = 1;
  memcpy(r + kSampleNoOffset, &one, sizeof one);
  memcpy(r + kRowNoOffset, &one, sizeof one);
  pad_into(r + kHostNameField.offset, kHostNameField.length, env_vars.hostname);
  char stamp[TIME_TEXT_SIZE];
  time_text(stamp, sizeof stamp, 4);
  pad_into(r + timestamp_offset(Header::numbered), kTimestampWidth, stamp);
  pad_into(r + kServerIdField.offset, kServerIdField.length, env_vars.serverid);
  memcpy(r + kEventOffset, &event, sizeof event);
}

namespace {

constexpr auto kListedPoll = std::chrono::milliseconds(5);

bool event_request_listed(TableManager& manager) {
  std::lock_guard<TableManager> guard(manager);
  AvixListIter iter(manager.InstanceList());
  while (avix* object = iter.Next())
    if (object->_get_sampletype() == INTF_SAMPLE_EVENT) return true;
  return false;
}

}  // namespace

void send_event(const ErrorLogEvent& event) {
  ErrorLogRow row;
  prepare_to_send(&row, event);
  deliver_row(row);
}

bool await_event_request(const std::atomic<bool>& stop) {
  TableManager* manager = Member<JSVERROR>::state.manager.load();
  if (!manager) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kListedWaitSeconds);
  while (!event_request_listed(*manager)) {
    if (stop.load() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kListedPoll);
  }
  return true;
}

void EventQueue::AddCapped(const ErrorLogEvent& event, int capacity) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!events_.empty() && events_.size() >= static_cast<size_t>(capacity < 0 ? 0 : capacity))
    events_.pop_front();
  events_.push_back(event);
}

void EventQueue::Append(const ErrorLogEvent& event) {
  std::lock_guard<std::mutex> guard(lock_);
  events_.push_back(event);
}

void EventQueue::Trim(int capacity) {
  std::lock_guard<std::mutex> guard(lock_);
  while (events_.size() > static_cast<size_t>(capacity < 0 ? 0 : capacity)) events_.pop_front();
}

void EventQueue::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  events_.clear();
}

size_t EventQueue::Size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return events_.size();
}

std::vector<ErrorLogEvent> EventQueue::Snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return {events_.begin(), events_.end()};
}

EventQueue& event_queue() {
  // Never destroyed: a monitor of a process that ends without stopping it may still append.
  static EventQueue& queue = *new EventQueue;
  return queue;
}

void AddToEventQueue(const ErrorLogEvent& event) {
  event_queue().AddCapped(event, max_event_row.load());
}

}  // namespace jsv::errorlog
