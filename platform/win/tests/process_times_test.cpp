// Process handles and start times, and the system's error texts.
#include "process_times.h"
#include "services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>

#include "scratch.h"
#include "win32_errors.h"

namespace {

TEST(ProcessTimes, CreationTimeOfALiveProcess) {
  time_t after = std::time(nullptr);
  PROCESS_HANDLE process = nullptr;
  ASSERT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, 0, static_cast<DWORD>(getpid()), &process),
            ERROR_SUCCESS);
  FILETIME created{};
  ASSERT_EQ(GetProcessTimes(process, &created, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  int64_t start = win::file_time_to_unix(created);
  // This test process began before the test, and not long before: test programs are short.
  EXPECT_LE(start, after);
  EXPECT_GT(start, after - 3600);
  EXPECT_EQ(start, win::process_start_time(static_cast<DWORD>(getpid())) / 10000000);
  EXPECT_EQ(CloseHandle(process), ERROR_SUCCESS);
}

TEST(ProcessTimes, VanishedProcessIsAnInvalidParameter) {
  pid_t child = jmb_test::ended_process_pid();
  ASSERT_GT(child, 0);
  PROCESS_HANDLE process = nullptr;
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, 0, static_cast<DWORD>(child), &process),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(process, nullptr);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, 0, 0, &process), ERROR_INVALID_PARAMETER);
}

TEST(ProcessTimes, FileTimesAndSeconds) {
  EXPECT_EQ(win::file_time_to_unix(win::unix_to_file_time(0)), 0);
  EXPECT_EQ(win::file_time_to_unix(win::unix_to_file_time(1700000000)), 1700000000);
  FILETIME epoch = win::unix_to_file_time(0);
  uint64_t value = (uint64_t{epoch.dwHighDateTime} << 32) | epoch.dwLowDateTime;
  EXPECT_EQ(value, win::kFileTimeEpochOffset);
}

TEST(ErrorText, TextsThatTheCollectorShows) {
  EXPECT_STREQ(win::error_text(ERROR_INVALID_PARAMETER), "The parameter is incorrect.");
  EXPECT_STREQ(win::error_text(ERROR_INSUFFICIENT_BUFFER),
               "The data area passed to a system call is too small.");
  EXPECT_STREQ(win::error_text(win::ERROR_SERVICE_ALREADY_RUNNING),
               "An instance of the service is already running.");
}

}  // namespace
