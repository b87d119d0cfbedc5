// One error-log event and the row of the error-log table built from it, and the queue of
// events that the table's samples answer with.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "jsverror_text.h"
#include "table_defs.h"

namespace jsv::errorlog {

// One event, a fixed record: characters and UTF-8 blank padded without terminator.
struct ErrorLogEvent {
  char msgtime[16];    // the line's time, "%03d%02d%02d%02d%02d%02d%03d"
  int32_t msgage;      // minutes from the line's instant to the event's making
  char errorid[12];    // the error number, left aligned; 0 for a symptom dump
  int32_t severity;
  int32_t sqlstate;
  char msgissuer[8];   // the first seven bytes of errspid and a blank
  char samptime[16];   // the local time the event was made
  char umsgtext[360];  // the message text, UTF-8
  char errspid[48];    // the source word, UTF-8
};
static_assert(sizeof(ErrorLogEvent) == 472);

// The table row: the numbered header, the server id and host name, then the event unchanged.
inline constexpr int kEventOffset = 184;
struct ErrorLogRow {
  char bytes[656];
};
static_assert(sizeof(ErrorLogRow) == JSVERROR.row_size);
static_assert(kEventOffset + sizeof(ErrorLogEvent) == sizeof(ErrorLogRow));

// The event's fields lie where the table's attributes say.
constexpr bool event_matches_row() {
  struct Place {
    const char* name;
    size_t offset;
    size_t length;
  };
  constexpr Place places[] = {
      {"msgtime", offsetof(ErrorLogEvent, msgtime), 16},
      {"msgage", offsetof(ErrorLogEvent, msgage), 4},
      {"errorid", offsetof(ErrorLogEvent, errorid), 12},
      {"severity", offsetof(ErrorLogEvent, severity), 4},
      {"sqlstate", offsetof(ErrorLogEvent, sqlstate), 4},
      {"msgissuer", offsetof(ErrorLogEvent, msgissuer), 8},
      {"samptime", offsetof(ErrorLogEvent, samptime), 16},
      {"umsgtext", offsetof(ErrorLogEvent, umsgtext), 360},
      {"errspid", offsetof(ErrorLogEvent, errspid), 48}};
  for (const Place& p : places) {
    bool found = false;
    for (const Field& f : JSVERROR.fields)
      if (same_text(f.name, p.name))
        found = static_cast<size_t>(f.offset) == kEventOffset + p.offset &&
                static_cast<size_t>(f.length) == p.length;
    if (!found) return false;
  }
  return true;
}
static_assert(event_matches_row(), "the event record and the JSVERROR attributes differ");

// The row's attribute of that name.
constexpr Field row_field(const char* name) {
  for (const Field& f : JSVERROR.fields)
    if (same_text(f.name, name)) return f;
  return {"", 0, 0, 0};
}
inline constexpr Field kServerIdField = row_field("serverid");
inline constexpr Field kHostNameField = row_field("hostname");
static_assert(kServerIdField.length == 32 && kHostNameField.length == 64);

// copy_data_to_structure: the event of a line of the given time (its digits, as the server's
// clock shows them, and their instant on the log's clock), with the error number, severity and
// state, the message text and the source word. The text's UTF-8 form that needs more than 360
// bytes with its terminator is halved by characters, and cut at a character boundary when
// still too long; the source word's is cut at 47 bytes the same way.
void copy_data_to_structure(ErrorLogEvent* event, const LineTime& time, time_t then, long error,
                            int severity, int state, std::u16string_view text,
                            std::u16string_view source);

// prepare_to_send: the row of the event, with the node name (taken once per process), the
// sample and row numbers 1, the server id and host name of the settings and the time now.
void prepare_to_send(ErrorLogRow* row, const ErrorLogEvent& event);

// The row of the event handed to every open request of the table (EventArrived): at once to
// each whose client has room, else behind the rows that wait for that client (the table's
// delivery, jsverror_delivery.h). Never waits for a client.
void send_event(const ErrorLogEvent& event);

// Waits until an event request of the table is listed with the framework, so that the events
// a new monitor sends at once reach the request that made it; at most kListedWaitSeconds.
// True at once when the table has no manager; false when stop is set or the time passed.
inline constexpr int kListedWaitSeconds = 10;
bool await_event_request(const std::atomic<bool>& stop);

// A first-in first-out queue of events behind one lock.
class EventQueue {
 public:
  // AddToEventQueue: at `capacity` entries or more the oldest goes first; the queue keeps
  // the new event whatever the capacity.
  void AddCapped(const ErrorLogEvent& event, int capacity);
  // Appends without the cap (the time-window scan).
  void Append(const ErrorLogEvent& event);
  // Drops the oldest entries until at most `capacity` remain.
  void Trim(int capacity);
  void Clear();
  size_t Size() const;
  // Every entry from front to back, as the queue holds them now.
  std::vector<ErrorLogEvent> Snapshot() const;
  // Calls visit(event) for every entry from front to back with the queue locked: the visitor
  // must not touch the queue nor hand rows to EventArrived.
  template <class Visit>
  void ForEach(Visit visit) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const ErrorLogEvent& e : events_) visit(e);
  }

 private:
  mutable std::mutex lock_;
  std::deque<ErrorLogEvent> events_;
};

// The table's queue (errorlog_event_queue) and its capacity for the live parsers
// (max_event_row, 50 until the monitor reads its settings).
EventQueue& event_queue();
extern std::atomic<int> max_event_row;
// AddToEventQueue on the table's queue with its capacity.
void AddToEventQueue(const ErrorLogEvent& event);

namespace detail {
// Seam for tests: copy_data_to_structure with the moment the event is made.
void copy_data_to_structure_at(ErrorLogEvent* event, const LineTime& time, time_t then,
                               long error, int severity, int state, std::u16string_view text,
                               std::u16string_view source, time_t now);
}  // namespace detail

}  // namespace jsv::errorlog
