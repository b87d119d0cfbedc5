// Several agent threads sampling at once, each past the entry point's busy word as callers
// are once it has waited its bound, against a collector on a thread that the test can hold
// still at any moment (as a collector stopped, or waiting for its restarted server) for
// longer than the agent waits.
#pragma once

#include <climits>
#include <cstring>
#include <mutex>

#include "exchange_fixture.h"

namespace exchange_test {

// How soon after a stall every sample must be answered: within a few seconds, well below the
// collector's own wait for the data slot (SEND_WAIT).
constexpr int kRecoveryS = 6;

// While raised, the collector stands still wherever it looks next: before it takes a request,
// before it answers, or inside an answer (holding the data slot, or just past a chunk).
inline std::atomic<bool> collector_held{false};

inline void stand_while_held() {
  while (collector_held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline void stand_in_send(int, bool) { stand_while_held(); }

class HeldCollector {
 public:
  HeldCollector() : thread_(INT_MAX, "", stand_while_held) {
    detail::set_send_chunk_hook(stand_in_send);
  }
  ~HeldCollector() {
    collector_held = false;
    detail::set_send_chunk_hook(nullptr);
  }

 private:
  CollectorThread thread_;
};

// The agent's budget of a trip, in milliseconds, for the life of the object.
struct AgentWait {
  explicit AgentWait(int ms) { detail::set_agent_wait_ms(ms); }
  ~AgentWait() { detail::set_agent_wait_ms(0); }
};

struct Sample {
  int thread;
  long begun_ms, ended_ms;  // since the samplers started
  int32_t error;
  bool own_rows;  // the rows its request asked for
};

// One sample as thread i of the samplers takes it: its own table, rows of its own size, so
// that rows of another request show; thread 0's answers take two chunks. 0 with its own rows,
// else the anchor's error (-1 when it set none, or for another request's rows).
inline int32_t sample_once(int i, bool* own_rows) {
  const std::string name = "SMPL" + std::to_string(i);
  const int32_t numrow = i == 0 ? 1000 : i + 1, lenrow = i == 0 ? 150 : 40 + i;
  const std::string numrow_text = std::to_string(numrow), lenrow_text = std::to_string(lenrow);
  const auto rows = exchange_peer::make_rows(numrow, lenrow);
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM2("init", nullptr, nullptr));
  anchor->parms[0] = const_cast<char*>(numrow_text.c_str());
  anchor->parms[1] = const_cast<char*>(lenrow_text.c_str());
  auto* e = static_cast<curs_list*>(JMBCOMM2("get", anchor, name.c_str()));
  *own_rows = e && e->numrow == numrow && e->lenrow == lenrow && e->data &&
              memcmp(e->data, rows.data(), rows.size()) == 0;
  int32_t error = e ? 0 : anchor->error ? anchor->error : -1;
  anchor->parms[0] = anchor->parms[1] = nullptr;
  JMBCOMM2("term", anchor, nullptr);
  return error;
}

// Threads that take samples one after another until stopped.
class Samplers {
 public:
  explicit Samplers(int threads) : t0_(std::chrono::steady_clock::now()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Sample(i); });
  }
  ~Samplers() { Stop(); }
  long Now() const { return elapsed_ms(t0_); }
  std::vector<exchange_test::Sample> Stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }

 private:
  void Sample(int i) {
    while (!stop_) {
      long begun = Now();
      bool own = false;
      int32_t error = sample_once(i, &own);
      std::lock_guard<std::mutex> lock(mutex_);
      samples_.push_back({i, begun, Now(), error, own});
    }
  }

  std::chrono::steady_clock::time_point t0_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<exchange_test::Sample> samples_;
  std::vector<std::thread> threads_;
};

// Every sample brought its own rows or failed, never another request's rows; the samples
// begun after `from_ms` brought their own rows, and every thread had at least one such sample.
// On a loaded machine one of them may still meet the end of its short wait now and then, but
// never a run of as many as there are threads (the samples end in turn): a slot or channel
// left stuck fails them all.
inline void expect_answered_from(const std::vector<Sample>& samples, int threads, long from_ms) {
  std::vector<int> good_after(threads, 0);
  int failed_in_a_row = 0;
  for (const auto& s : samples) {
    EXPECT_TRUE(s.error != 0 || s.own_rows)
        << "thread " << s.thread << " at " << s.ended_ms << " ms: another request's rows";
    if (s.begun_ms < from_ms) continue;
    if (s.error == 0 && s.own_rows) {
      ++good_after[s.thread];
      failed_in_a_row = 0;
      continue;
    }
    EXPECT_LT(++failed_in_a_row, threads)
        << "thread " << s.thread << " begun at " << s.begun_ms << " ms: error " << s.error;
  }
  for (int i = 0; i < threads; ++i) EXPECT_GT(good_after[i], 0) << "thread " << i;
}

// Between requests the request slot holds one token: free, and nothing in it.
inline void expect_request_slot_idle() {
  ChannelHold hold;
  ASSERT_TRUE(hold);
  auto t0 = std::chrono::steady_clock::now();
  while ((hold.request()->Avail()->Count() != 1 || hold.request()->Fill()->Count() != 0) &&
         elapsed_ms(t0) < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(hold.request()->Avail()->Count(), 1);
  EXPECT_EQ(hold.request()->Fill()->Count(), 0);
}

}  // namespace exchange_test
