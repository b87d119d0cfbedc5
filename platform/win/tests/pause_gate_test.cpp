// The pause gate: sleeps cut short by a wake, and a paused worker held until continued.
#include "pause_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 30s;  // far beyond any wake-up on a loaded machine

TEST(PauseGate, WakeEndsASleepUnderWay) {
  win::PauseGate gate;
  std::atomic<bool> sleeping{false};
  auto sleeper = std::async(std::launch::async, [&] {
    sleeping = true;
    gate.Sleep(std::chrono::hours(1), true);
  });
  while (!sleeping) std::this_thread::yield();
  // The wake is repeated until it lands: the sleeper may not have begun its wait yet, and a
  // wake before the sleep began does not count.
  while (sleeper.wait_for(10ms) != std::future_status::ready) gate.Wake();
  SUCCEED();
}

TEST(PauseGate, SleepBegunAfterAWakeRunsItsTime) {
  win::PauseGate gate;
  gate.Wake();
  auto begun = std::chrono::steady_clock::now();
  gate.Sleep(50ms, true);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 50ms);
}

TEST(PauseGate, PausedWorkerIsHeldUntilContinuedEvenWhenWoken) {
  win::PauseGate gate;
  gate.Pause();
  std::atomic<bool> passed{false};
  auto worker = std::async(std::launch::async, [&] {
    gate.Sleep(1ms, true);
    gate.Pass();
    passed = true;
  });
  gate.Wake();
  EXPECT_EQ(worker.wait_for(200ms), std::future_status::timeout);
  EXPECT_FALSE(passed);
  gate.Continue();
  ASSERT_EQ(worker.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(passed);
}

TEST(PauseGate, ThreadsThatAreNotGatedSleepThroughAPause) {
  win::PauseGate gate;
  gate.Pause();
  auto other = std::async(std::launch::async, [&] { gate.Sleep(1ms, false); });
  EXPECT_EQ(other.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(gate.Paused());
}

}  // namespace
