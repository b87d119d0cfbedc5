// Delivery of the error-log table's live rows: at once, or through each request's backlog
// and the courier thread.
#include "jsverror_delivery.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "jmbutil.h"
#include "table_family.h"

namespace jsv::errorlog {

namespace {

// How often the courier looks for room while rows wait.
constexpr auto kCourierPoll = std::chrono::milliseconds(5);

struct Backlog {
  std::deque<ErrorLogRow> rows;
  size_t lost = 0;  // rows dropped for the client
};

// The backlogs by request handle, and the courier. Lock order: the table manager's lock,
// then this one; the framework is never called with this one held.
class Delivery {
 public:
  void Deliver(const ErrorLogRow& row);
  void Forget(unsigned long handle);
  void Stop();
  std::atomic<size_t> capacity{kBacklogRows};
  size_t Waiting(unsigned long handle);

 private:
  // Whether rows wait for the request.
  bool Behind(unsigned long handle);
  // Puts the row behind those waiting for the request; true when the client now loses rows
  // for the first time.
  bool Queue(unsigned long handle, const ErrorLogRow& row);
  // The request's first waiting row, when one waits.
  bool Front(unsigned long handle, ErrorLogRow* row);
  void Pop(unsigned long handle);
  void Courier();
  void Hand(TableManager& manager);

  std::mutex lock_;
  std::condition_variable wake_;
  std::unordered_map<unsigned long, Backlog> backlogs_;
  size_t waiting_ = 0;  // rows in all backlogs
  bool stop_ = false;
  std::thread courier_;
};

Delivery& delivery() {
  // Never destroyed: the courier is ended by the table's shutdown, not by the exit.
  static Delivery& d = *new Delivery;
  return d;
}

TableState& table() { return Member<JSVERROR>::state; }

// The row to one request, as EventArrived gives it: through its situation to its client.
void hand_over(avix& object, const char* row) {
  avix::UseHandle(object.Handle());
  object.AddData(row, 1);
  object.Dispatch();
  object.ClearCount();
  object.Drop();
}

void say_lost(avix& object, size_t waiting) {
  const std::string client = object.ClientName();
  write_log('w', "avq5011",
            "JSVERROR request %lu (%s) takes its rows more slowly than events come: %zu wait "
            "for its client, and it loses the oldest of them from now on.\n",
            object.Handle(), client.empty() ? "client unknown" : client.c_str(), waiting);
  // Warning lines wait in the stream's buffer; this one matters while the agent runs, and a
  // kill must not lose it.
  flush_message_stream();
}

bool Delivery::Behind(unsigned long handle) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = backlogs_.find(handle);
  return it != backlogs_.end() && !it->second.rows.empty();
}

bool Delivery::Queue(unsigned long handle, const ErrorLogRow& row) {
  std::lock_guard<std::mutex> guard(lock_);
  Backlog& b = backlogs_[handle];
  bool first_loss = false;
  const size_t room = capacity.load();
  if (b.rows.size() >= (room == 0 ? 1 : room)) {
    first_loss = b.lost == 0;
    b.rows.pop_front();
    ++b.lost;
    --waiting_;
  }
  b.rows.push_back(row);
  ++waiting_;
  if (!courier_.joinable() && !stop_) courier_ = std::thread(&Delivery::Courier, this);
  wake_.notify_one();
  return first_loss;
}

bool Delivery::Front(unsigned long handle, ErrorLogRow* row) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = backlogs_.find(handle);
  if (it == backlogs_.end() || it->second.rows.empty()) return false;
  *row = it->second.rows.front();
  return true;
}

void Delivery::Pop(unsigned long handle) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = backlogs_.find(handle);
  if (it == backlogs_.end() || it->second.rows.empty()) return;
  it->second.rows.pop_front();
  --waiting_;
}

void Delivery::Deliver(const ErrorLogRow& row) {
  TableManager* manager = table().manager.load();
  if (!manager) return;
  // The framework adds and removes open objects under the same lock.
  std::lock_guard<TableManager> guard(*manager);
  AvixListIter iter(manager->InstanceList());
  while (avix* object = iter.Next()) {
    if (!object->CheckForException(row.bytes)) continue;
    const unsigned long handle = object->Handle();
    if (!Behind(handle) && object->RoomFor(row.bytes)) {
      hand_over(*object, row.bytes);
    } else if (Queue(handle, row)) {
      say_lost(*object, Waiting(handle));
    }
  }
}

void Delivery::Hand(TableManager& manager) {
  std::lock_guard<TableManager> guard(manager);
  AvixListIter iter(manager.InstanceList());
  ErrorLogRow row;
  while (avix* object = iter.Next()) {
    const unsigned long handle = object->Handle();
    // Only this thread takes rows from a backlog, and the manager's lock keeps the object.
    while (Front(handle, &row) && object->RoomFor(row.bytes)) {
      Pop(handle);
      hand_over(*object, row.bytes);
    }
  }
}

void Delivery::Courier() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stop_) {
    if (waiting_ == 0) {
      wake_.wait(guard);
      continue;
    }
    guard.unlock();
    if (TableManager* manager = table().manager.load()) Hand(*manager);
    guard.lock();
    if (waiting_ > 0 && !stop_) wake_.wait_for(guard, kCourierPoll);
  }
}

void Delivery::Forget(unsigned long handle) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = backlogs_.find(handle);
  if (it == backlogs_.end()) return;
  waiting_ -= it->second.rows.size();
  backlogs_.erase(it);
}

void Delivery::Stop() {
  std::thread courier;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    courier = std::move(courier_);
    wake_.notify_all();
  }
  if (courier.joinable()) courier.join();
  std::lock_guard<std::mutex> guard(lock_);
  backlogs_.clear();
  waiting_ = 0;
  stop_ = false;
}

size_t Delivery::Waiting(unsigned long handle) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = backlogs_.find(handle);
  return it == backlogs_.end() ? 0 : it->second.rows.size();
}

}  // namespace

void deliver_row(const ErrorLogRow& row) {
  TraceScope trace(table().event_arrived, __LINE__);
  delivery().Deliver(row);
}

void forget_request(unsigned long handle) { delivery().Forget(handle); }

void stop_delivery() { delivery().Stop(); }

namespace detail {

size_t set_backlog_rows(size_t rows) { return delivery().capacity.exchange(rows); }

size_t waiting_rows(unsigned long handle) { return delivery().Waiting(handle); }

}  // namespace detail

}  // namespace jsv::errorlog
