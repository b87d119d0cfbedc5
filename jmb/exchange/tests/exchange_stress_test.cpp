// Eight agent threads sampling while their collector stands still, again and again, at random
// moments (between requests, before an answer, inside one) for longer than they wait.
#include <random>

#include "sampling_fixture.h"

namespace exchange_test {
namespace {

class StallStressTest : public ExchangeTest {
 protected:
  StallStressTest() { wait_timeout_ = "1"; }
};

// A few hundred stalls, as many as fit a time budget: a slow machine makes fewer (the count is
// printed) and is never failed for its slowness.
TEST_F(StallStressTest, StallsAtRandomMomentsLeaveEveryAnswerWithItsOwnReader) {
  constexpr int kThreads = 8, kStalls = 360, kWaitMs = 150;
  constexpr auto kBudget = std::chrono::seconds(100);
  AgentWait wait(kWaitMs);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> stall_ms(kWaitMs + 10, kWaitMs + 90), gap_ms(0, 40);
  testing::internal::CaptureStdout();
  std::vector<Sample> samples;
  long resumed = 0;
  int stalls = 0;
  {
    HeldCollector collector;
    Samplers samplers(kThreads);
    const auto bound = std::chrono::steady_clock::now() + kBudget;
    for (; stalls < kStalls && std::chrono::steady_clock::now() < bound; ++stalls) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
      collector_held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms(random)));
      collector_held = false;
    }
    resumed = samplers.Now();
    // The recovery is judged with a wait that no loaded machine runs out of.
    detail::set_agent_wait_ms(2000);
    std::this_thread::sleep_for(std::chrono::seconds(kRecoveryS + 5));
    samples = samplers.Stop();
    expect_request_slot_idle();
  }
  std::string log = testing::internal::GetCapturedStdout();
  printf("stalls made: %d in %ld ms, samples: %zu\n", stalls, resumed, samples.size());
  RecordProperty("stalls", stalls);
  expect_answered_from(samples, kThreads, resumed + kRecoveryS * 1000);
  EXPECT_EQ(log.find("Failed to release Filled semaphore"), std::string::npos);
}

}  // namespace
}  // namespace exchange_test
