// The stop routine in the test's own process, through its seam: the release steps once, the
// operator message, the codes that return, and the signal handlers put back.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "jmbcoll.h"
#include "jmbutil.h"
#include "signal_thread.h"
#include "unit_support.h"

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<int> g_sleeps;
void record_sleep(int seconds) { g_sleeps.push_back(seconds); }

class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_mode = 1;
    coll_detail::set_stop_throws(true);
    coll_detail::set_sleep_seam(record_sleep);
    coll_detail::reset_stop();
    g_sleeps.clear();
  }
  void TearDown() override {
    coll_detail::reset_stop();
    coll_detail::set_stop_throws(false);
    coll_detail::set_sleep_seam(nullptr);
    console_mode = 0;
    win::thread_signal(SIGINT, SIG_DFL);
    win::thread_signal(SIGTERM, SIG_DFL);
  }
};

int stop_code(int code) {
  try {
    coll_stop(code);
  } catch (const coll_detail::StopThrown& stopped) {
    return stopped.code;
  }
  return 1;  // returned
}

TEST_F(StopTest, FatalCodeShowsTheOperatorMessageAfterTheEndLine) {
  coll_test::LogMark log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(stop_code(-1001), -1001);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(output_file(), nullptr) << "the message file is closed";
  EXPECT_EQ(count_of(log.Text(), "Collector ended\n"), 1u) << log.Text();
  EXPECT_NE(err.find("QDR Collector: An error occured during parsing scripts or not all keys are "
                     "set properly in NT registry. Service Stopped.\n"),
            std::string::npos)
      << err;
}

TEST_F(StopTest, OrdinaryCodesShowNoMessageAndMinusOneReturns) {
  coll_test::LogMark log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(stop_code(0), 0);
  EXPECT_EQ(stop_code(-1), 1) << "a restart's stop returns";
  EXPECT_EQ(stop_code(-999), -999);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("QDR Collector:"), std::string::npos) << err;
  EXPECT_EQ(count_of(log.Text(), "Collector ended\n"), 1u) << "released once: " << log.Text();
}

TEST_F(StopTest, TwoThreadsStoppingTogetherReleaseOnce) {
  coll_test::LogMark log;
  int first = 1;
  int second = 1;
  std::thread other([&second] { second = stop_code(0); });
  first = stop_code(0);
  other.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(count_of(log.Text(), "Collector ended\n"), 1u) << log.Text();
}

TEST_F(StopTest, HandlersArePutBackUnlessNoSignalsIsAboveThree) {
  coll_test::SettingsGuard guard;
  env_vars.nosignals = 0;
  install_signal_handlers();
  EXPECT_EQ(win::thread_signal(SIGINT, on_signal), on_signal);
  EXPECT_EQ(win::thread_signal(SIGTERM, on_signal), on_signal) << "in the foreground";
  stop_code(0);
  EXPECT_EQ(win::thread_signal(SIGINT, SIG_DFL), SIG_DFL);
  EXPECT_EQ(win::thread_signal(SIGTERM, SIG_DFL), SIG_DFL);

  coll_detail::reset_stop();
  env_vars.nosignals = 4;
  install_signal_handlers();
  EXPECT_EQ(win::thread_signal(SIGINT, SIG_DFL), SIG_DFL);
}

TEST_F(StopTest, AsAServiceOnlyTheInterruptIsTheCollectors) {
  coll_test::SettingsGuard guard;
  console_mode = 0;
  env_vars.nosignals = 3;
  install_signal_handlers();
  EXPECT_EQ(win::thread_signal(SIGINT, on_signal), on_signal);
  EXPECT_EQ(win::thread_signal(SIGTERM, SIG_DFL), SIG_DFL) << "SIGTERM is the service host's";
  // The service's stop: the event is set and the running flag cleared for the service main
  // routine, after one 3-second wait.
  service_running = 1;
  EXPECT_EQ(stop_code(0), 0);
  EXPECT_EQ(service_running, 0);
  EXPECT_EQ(g_sleeps, std::vector<int>{3});
}

TEST_F(StopTest, InterruptQuitsWaitsAndStops) {
  coll_test::LogMark log;
  quit_requested = 0;
  int code = 1;
  try {
    on_signal(SIGINT);
  } catch (const coll_detail::StopThrown& stopped) {
    code = stopped.code;
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(quit_requested, 1);
  EXPECT_EQ(g_sleeps, std::vector<int>{10});
  std::string text = log.Text();
  EXPECT_NE(text.find("Received interupt (2). Quitting.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Collector ended"), std::string::npos) << text;
  quit_requested = 0;
}

}  // namespace
