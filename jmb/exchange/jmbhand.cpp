// Hand-over of answers between the agent's threads.
#include "jmbhand.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "jmbutil.h"

namespace {

using Key = std::pair<std::string, uint32_t>;

// An answer read by one thread for another.
struct Parked {
  int result;
  int32_t numrow, lenrow;
  char* rows;
};

struct HandOver {
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false;       // a thread reads the data channel
  std::set<Key> waiting;      // the requests whose threads wait for their answers
  std::map<Key, Parked> parked;
};

HandOver& hand_over() {
  static HandOver* h = new HandOver;  // outlives threads still waiting at exit
  return *h;
}

// The waiting request that a message of that id and number answers, if any, and that has no
// answer parked yet. The first answer read for a request is its answer, as when its own thread
// reads the channel: a repeat (a collector may answer one request more than once) is nobody's,
// dropped after its first chunk, and never parked over the first, whose rows would be lost.
const Key* owner_of(const HandOver& h, const std::string& unique, uint32_t sequence) {
  for (const Key& k : h.waiting)
    if (answers_request(unique, sequence, k.first, k.second) && h.parked.count(k) == 0)
      return &k;
  return nullptr;
}

// Asked by the reading thread, for a message that is not its own, whether another thread of
// this process waits for it: the message is then read whole to be handed over.
bool awaited(const std::string& unique, uint32_t sequence) {
  HandOver& h = hand_over();
  std::lock_guard<std::mutex> lock(h.mutex);
  return owner_of(h, unique, sequence) != nullptr;
}

}  // namespace

void expect_answer(const std::string& unique, uint32_t sequence) {
  HandOver& h = hand_over();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.waiting.emplace(unique, sequence);
}

void forget_answer(const std::string& unique, uint32_t sequence) {
  HandOver& h = hand_over();
  std::lock_guard<std::mutex> lock(h.mutex);
  const Key key{unique, sequence};
  h.waiting.erase(key);
  if (auto it = h.parked.find(key); it != h.parked.end()) {
    MEM_FREE(it->second.rows);
    h.parked.erase(it);
  }
}

int receive_answer(ShareCommObject* data, const std::string& expected, uint32_t sequence,
                   std::chrono::steady_clock::time_point deadline, PeerGone peer_gone,
                   int32_t* numrow, int32_t* lenrow, char** rows) {
  *rows = nullptr;
  HandOver& h = hand_over();
  const Key key{expected, sequence};
  std::unique_lock<std::mutex> lock(h.mutex);
  h.waiting.insert(key);
  auto leave = [&](int result) {
    h.waiting.erase(key);
    return result;
  };
  int foreign = 0;
  for (;;) {
    if (auto it = h.parked.find(key); it != h.parked.end()) {
      Parked p = it->second;
      h.parked.erase(it);
      *numrow = p.numrow;
      *lenrow = p.lenrow;
      *rows = p.rows;
      return leave(p.result);
    }
    if (ms_until(deadline) == 0) return leave(COMM_TIMEOUT);
    if (h.reading) {
      h.changed.wait_until(lock, deadline);
      continue;
    }
    h.reading = true;
    lock.unlock();
    std::string got;
    uint32_t got_sequence = 0;
    int32_t n = -1, l = -1;
    char* r = nullptr;
    bool whole = false;
    int result = data->GetDataWithin(expected.c_str(), sequence, &got, &got_sequence, &n, &l,
                                     &r, ms_until(deadline), peer_gone, awaited, &whole);
    lock.lock();
    h.reading = false;
    h.changed.notify_all();
    const bool mine = whole && answers_request(got, got_sequence, expected, sequence);
    if (!whole || mine) {
      if (result != COMM_OK || mine) {
        *numrow = n;
        *lenrow = l;
        *rows = r;
        return leave(result);
      }
    } else if (result == COMM_TIMEOUT) {
      // This thread's time ran out in the middle of another's answer.
      MEM_FREE(r);
      return leave(result);
    } else if (const Key* owner = owner_of(h, got, got_sequence)) {
      // Another thread's answer (or how reading it failed): parked for it.
      h.parked[*owner] = Parked{result, n, l, r};
      h.changed.notify_all();
      continue;
    } else {
      MEM_FREE(r);  // its thread gave up meanwhile
    }
    // An answer nobody here waits for any more: dropped.
    if (++foreign >= ANSWERS_PER_REQUEST) return leave(COMM_TIMEOUT);
    write_log('i', "tsh0010", "Continue waiting...\n");
  }
}

void drop_answer_nobody_awaits(ShareCommObject* data) {
  HandOver& h = hand_over();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.reading || !h.waiting.empty()) return;
    h.reading = true;
  }
  std::string got;
  uint32_t got_sequence = 0;
  int32_t n = -1, l = -1;
  char* r = nullptr;
  bool whole = false;
  // No wait: only a message already in the slot, dropped after its first chunk. One that a
  // thread announced just now is read as far as it has come, and handed over.
  int result = data->GetDataWithin("", 0, &got, &got_sequence, &n, &l, &r, 0, nullptr, awaited,
                                   &whole);
  std::lock_guard<std::mutex> lock(h.mutex);
  const Key* owner = whole ? owner_of(h, got, got_sequence) : nullptr;
  if (owner)
    h.parked[*owner] = Parked{result, n, l, r};
  else if (r)
    MEM_FREE(r);
  h.reading = false;
  h.changed.notify_all();
}

void reset_data_channel_unless_read(ShareCommObject* data) {
  HandOver& h = hand_over();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.reading) return;
    h.reading = true;
  }
  data->ResetSemaphore();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.reading = false;
  h.changed.notify_all();
}
