// Sixteen processes on one settings store for a while, each writing, reading and listing
// a key of its own and a key they all share: a busy store makes callers wait their turn,
// never fail, and every write they were told succeeded is there afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "winreg.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 16;
constexpr auto kRunFor = std::chrono::seconds(20);
const char* const kShared = "SOFTWARE\\Crowd\\Shared";

std::string own_key(int k) { return "SOFTWARE\\Crowd\\P" + std::to_string(k); }
std::string round_name(int round) { return "R" + std::to_string(round); }
std::string member_name(int k) { return "P" + std::to_string(k); }

// What one process reports through its pipe.
struct Report {
  int rounds = 0;
  long worst_us = 0;
  std::string failure;  // the first call that failed, with its result
};

// Times every call and keeps the first failure.
class Member {
 public:
  explicit Member(Report* r) : r_(r) {}
  bool call(const std::string& what, LONG expected, const std::function<LONG()>& f) {
    auto start = Clock::now();
    LONG rc = f();
    long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    if (us > r_->worst_us) r_->worst_us = us;
    if (rc != expected && r_->failure.empty())
      r_->failure =
          what + " gave " + std::to_string(rc) + " in round " + std::to_string(r_->rounds);
    return rc == expected;
  }

 private:
  Report* r_;
};

LONG set_dword(HKEY key, const std::string& name, DWORD v) {
  return RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                        sizeof v);
}

LONG get_dword(HKEY key, const std::string& name, DWORD* v) {
  DWORD size = sizeof *v;
  return RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(v), &size);
}

// Calls at(0), at(1) and on to the end of the list, each call timed; false on a failure.
bool list_all(Member& m, const std::string& what, const std::function<LONG(DWORD)>& at) {
  for (DWORD i = 0;; ++i) {
    bool end = false;
    if (!m.call(what, 0, [&] {
          LONG rc = at(i);
          end = rc == ERROR_NO_MORE_ITEMS;
          return end ? ERROR_SUCCESS : rc;
        }))
      return false;
    if (end) return true;
  }
}

// Each round writes a new value in the process's own key and its own value in the shared
// key; every eighth round reads that back, every 32nd lists the shared key's values and the
// crowd's keys. Writes mostly: a writer that waits while others write back to back is the
// one that was starved.
Report run_member(int k, Clock::time_point until) {
  Report r;
  Member m(&r);
  HKEY own = nullptr, shared = nullptr, crowd = nullptr;
  if (!m.call("create own key", 0,
              [&] {
                return RegCreateKeyExA(HKEY_LOCAL_MACHINE, own_key(k).c_str(), 0, nullptr, 0,
                                       KEY_ALL_ACCESS, nullptr, &own, nullptr);
              }) ||
      !m.call("create shared key", 0,
              [&] {
                return RegCreateKeyExA(HKEY_LOCAL_MACHINE, kShared, 0, nullptr, 0, KEY_ALL_ACCESS,
                                       nullptr, &shared, nullptr);
              }) ||
      !m.call("open crowd key", 0, [&] {
        return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Crowd", 0, KEY_READ, &crowd);
      }))
    return r;
  auto value_at = [&](DWORD i) {
    char name[64];
    DWORD name_size = sizeof name, v = 0, size = sizeof v;
    return RegEnumValueA(shared, i, name, &name_size, nullptr, nullptr, reinterpret_cast<BYTE*>(&v),
                         &size);
  };
  auto subkey_at = [&](DWORD i) {
    char name[64];
    DWORD name_size = sizeof name;
    return RegEnumKeyExA(crowd, i, name, &name_size, nullptr, nullptr, nullptr, nullptr);
  };
  while (Clock::now() < until) {
    const DWORD round = static_cast<DWORD>(r.rounds);
    DWORD back = 0;
    const bool reads = round % 8 == 7, lists = round % 32 == 31;
    bool ok = m.call("set own", 0, [&] { return set_dword(own, round_name(r.rounds), round); }) &&
              m.call("set shared", 0, [&] { return set_dword(shared, member_name(k), round); }) &&
              (!reads ||
               m.call("get shared", 0, [&] { return get_dword(shared, member_name(k), &back); }));
    if (!ok) return r;
    if (reads && back != round) {
      r.failure = "shared value read back as " + std::to_string(back) + " in round " +
                  std::to_string(round);
      return r;
    }
    if (lists && !(list_all(m, "list shared", value_at) && list_all(m, "list keys", subkey_at)))
      return r;
    ++r.rounds;
  }
  return r;
}

TEST(RegistryCrowd, SixteenProcessesWaitTheirTurnAndLoseNoWrite) {
  auto until = Clock::now() + kRunFor;
  struct Child {
    pid_t pid;
    int out;
  };
  std::vector<Child> children;
  for (int k = 0; k < kProcesses; ++k) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      Report r = run_member(k, until);
      std::string line =
          std::to_string(r.rounds) + " " + std::to_string(r.worst_us) + " " + r.failure + "\n";
      ssize_t n = write(fds[1], line.data(), line.size());
      _exit(n == static_cast<ssize_t>(line.size()) ? 0 : 1);
    }
    close(fds[1]);
    children.push_back({pid, fds[0]});
  }

  // Calls that are stuck for good would keep a child alive: bound the wait generously.
  auto give_up = until + std::chrono::seconds(120);
  std::vector<Report> reports(kProcesses);
  for (int k = 0; k < kProcesses; ++k) {
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(children[k].pid, &status, WNOHANG)) == 0 && Clock::now() < give_up)
      usleep(50 * 1000);
    if (done == 0) {
      kill(children[k].pid, SIGKILL);
      waitpid(children[k].pid, &status, 0);
      ADD_FAILURE() << "process " << k << " did not finish";
    }
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(children[k].out, buf, sizeof buf)) > 0)
      text.append(buf, static_cast<size_t>(n));
    close(children[k].out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << k << ": " << status;
    Report& r = reports[k];
    char failure[400] = {};
    ASSERT_GE(sscanf(text.c_str(), "%d %ld %399[^\n]", &r.rounds, &r.worst_us, failure), 2)
        << "process " << k << " reported '" << text << "'";
    r.failure = failure;
    EXPECT_EQ(r.failure, "") << "process " << k;
    EXPECT_GT(r.rounds, 0) << "process " << k << " never got through a round";
  }

  // Every write that succeeded is there: one value per round in each own key, and each
  // process's last round in the shared key.
  HKEY shared = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kShared, 0, KEY_READ, &shared), 0);
  long worst_us = 0;
  int total = 0;
  for (int k = 0; k < kProcesses; ++k) {
    const Report& r = reports[k];
    worst_us = std::max(worst_us, r.worst_us);
    total += r.rounds;
    if (r.rounds == 0) continue;
    HKEY own = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, own_key(k).c_str(), 0, KEY_READ, &own), 0);
    DWORD values = 0;
    EXPECT_EQ(RegQueryInfoKeyA(own, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              0);
    // A failed round may have written its own value before the failing call.
    if (r.failure.empty()) {
      EXPECT_EQ(values, static_cast<DWORD>(r.rounds)) << "process " << k;
    } else {
      EXPECT_GE(values, static_cast<DWORD>(r.rounds)) << "process " << k;
    }
    DWORD v = 0;
    EXPECT_EQ(get_dword(own, round_name(r.rounds - 1), &v), 0) << "process " << k;
    EXPECT_EQ(v, static_cast<DWORD>(r.rounds - 1)) << "process " << k;
    EXPECT_EQ(get_dword(shared, member_name(k), &v), 0) << "process " << k;
    EXPECT_GE(v, static_cast<DWORD>(r.rounds - 1)) << "process " << k;
    RegCloseKey(own);
  }
  RegCloseKey(shared);
  printf("%d rounds in all; the slowest call took %.3f s\n", total, worst_us / 1e6);
  RecordProperty("worst_call_us", std::to_string(worst_us));
  RecordProperty("rounds", std::to_string(total));
}

}  // namespace
