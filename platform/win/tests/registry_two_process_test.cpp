// Two processes on one settings store: one rewrites a key's values over and over while the
// other enumerates them; the reader must never see a value missing, extra or half written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>

#include "winreg.h"

namespace {

constexpr int kRounds = 1000;
constexpr int kValues = 5;
const char* const kKey = "SOFTWARE\\Ostrel\\Busy";

// Round r writes value i as a run of one letter whose length depends on the round, so that
// a torn or mixed write shows as a wrong length or a foreign letter.
std::string round_data(int round, int i) {
  return std::string(1 + (round * 7 + i * 13) % 300, static_cast<char>('a' + round % 26));
}

bool consistent(const std::string& data) {
  if (data.size() < 2 || data.back() != '\0') return false;
  char letter = data[0];
  size_t length = data.size() - 1;
  if (letter < 'a' || letter > 'z') return false;
  for (size_t j = 0; j < length; ++j)
    if (data[j] != letter) return false;
  // Some round with this letter and some value index gives this length.
  for (int round = letter - 'a'; round < kRounds; round += 26)
    for (int i = 0; i < kValues; ++i)
      if (round_data(round, i).size() == length) return true;
  return false;
}

int writer() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key)) return 2;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kValues; ++i) {
      std::string name = "Value" + std::to_string(i);
      std::string data = round_data(round, i);
      if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>(data.size() + 1)))
        return 3;
    }
  }
  return RegCloseKey(key) ? 4 : 0;
}

TEST(RegistryTwoProcesses, ReaderNeverSeesAPartialSet) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr), 0);
  for (int i = 0; i < kValues; ++i) {
    std::string name = "Value" + std::to_string(i);
    std::string data = round_data(0, i);
    ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>(data.size() + 1)), 0);
  }

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(writer());

  int passes = 0, failures = 0, status = 0;
  // Five thousand writes, each copied into the database file before it returns: some twenty
  // seconds alone, several times that on a small machine busy with other tests.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(200);
  bool writer_done = false;
  // One more full pass after the writer finished, so the last state is checked too.
  for (bool last = false; !last && failures < 5;) {
    writer_done = waitpid(pid, &status, WNOHANG) == pid;
    last = writer_done || std::chrono::steady_clock::now() > deadline;
    DWORD count = 0;
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                               nullptr, nullptr, nullptr, nullptr), 0);
    if (count != kValues) ++failures;
    EXPECT_EQ(count, static_cast<DWORD>(kValues)) << "pass " << passes;
    std::set<std::string> seen;
    for (DWORD i = 0; i < kValues + 1; ++i) {
      char name[64];
      DWORD name_size = sizeof name, type = 0, size = 512;
      char data[512];
      LONG rc = RegEnumValueA(key, i, name, &name_size, nullptr, &type,
                              reinterpret_cast<BYTE*>(data), &size);
      if (i == kValues) {
        EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS) << "an extra value at pass " << passes;
        break;
      }
      EXPECT_EQ(rc, 0) << "value " << i << " at pass " << passes;
      if (rc) {
        ++failures;
        break;
      }
      std::string expected_name = "Value" + std::to_string(i);
      EXPECT_EQ(std::string(name, name_size), expected_name) << "order at pass " << passes;
      EXPECT_EQ(type, REG_SZ);
      bool ok = consistent(std::string(data, size));
      EXPECT_TRUE(ok) << "half-written value " << expected_name << " at pass " << passes;
      if (!ok) ++failures;
      seen.insert(std::string(name, name_size));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kValues));
    ++passes;
  }
  if (!writer_done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the writer did not finish in time";
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "writer failed";
  EXPECT_GT(passes, 1);
  // The last round's values are all there.
  for (int i = 0; i < kValues; ++i) {
    char data[512];
    DWORD size = sizeof data;
    std::string name = "Value" + std::to_string(i);
    ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                               &size), 0);
    EXPECT_EQ(std::string(data, size - 1), round_data(kRounds - 1, i));
  }
  RegCloseKey(key);
}

}  // namespace
