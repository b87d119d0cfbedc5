// One collector per instance. The running collector holds a lock named after the instance (the
// database type and the server id that name its exchange objects and its message file) for
// its whole life; a second one, in either mode, says who runs and ends before it touches the
// first one's exchange or files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "coll_startup.h"
#include "jmbchan.h"
#include "jmbsvc.h"
#include "jmbutil.h"
#include "jut.h"
#include "service_lock.h"
#include "services.h"

namespace {

using namespace std::chrono_literals;

// Process-long: the kernel lets the lock go when the process ends, whatever way it ends.
win::ServicePidLock* g_instance_lock = nullptr;

// How long a restarted collector waits for the one it replaces: that one ends within seconds
// of starting the restart (its stop waits 3 seconds, twice).
constexpr auto kPredecessorWait = 60s;
constexpr auto kPredecessorPoll = 100ms;

// The agent looks at the same lock to tell whether a collector of the instance lives.
std::string instance_lock_name() {
  return collector_lock_name(exchange_prefix(env_vars.version, env_vars.serverid));
}

}  // namespace

DWORD restarted_from() {
  // Read once, and taken out of the environment: the programs this collector starts, and the
  // collector its own restart starts, are told nothing of a predecessor that is not theirs.
  static const DWORD pid = [] {
    DWORD value = 0;
    if (auto text = jut::get_env(kRestartedFromVariable)) {
      char* end = nullptr;
      unsigned long number = std::strtoul(text->c_str(), &end, 10);
      if (end != text->c_str() && *end == '\0' && number <= 0xFFFFFFFFul)
        value = static_cast<DWORD>(number);
    }
    jut::unset_env(kRestartedFromVariable);
    return value;
  }();
  return pid;
}

bool wait_for_predecessor(DWORD* holder, const std::function<bool(DWORD* holder)>& take) {
  DWORD predecessor = restarted_from();
  // A holder whose pid cannot be read is one in its last moments (its pid file removed, its
  // lock not yet let go) or one just starting: waited for as the predecessor, bounded as that;
  // a collector then met under another pid is refused.
  if (predecessor == 0 || (*holder != 0 && *holder != predecessor)) return false;
  auto deadline = std::chrono::steady_clock::now() + kPredecessorWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPredecessorPoll);
    DWORD now_holder = 0;
    if (take(&now_holder)) return true;
    // Another collector took the lock meanwhile: that one is refused as any other.
    if (now_holder != 0 && now_holder != predecessor) {
      *holder = now_holder;
      return false;
    }
  }
  return false;
}

bool take_instance_lock(DWORD* holder) {
  *holder = 0;
  if (g_instance_lock != nullptr) return true;
  auto* lock = new win::ServicePidLock(instance_lock_name());
  // Starting until it collects: the agent answers at once for a collector that waits for its
  // SQL Server, and asks one that runs.
  LONG rc = lock->Acquire(SERVICE_START_PENDING);
  if (rc == ERROR_SUCCESS) {
    g_instance_lock = lock;
    return true;
  }
  if (rc == win::ERROR_SERVICE_ALREADY_RUNNING) {
    *holder = win::published_service_pid(lock->Path());
    delete lock;
    return false;
  }
  // No run directory to lock in: the collector runs as it did before there was a lock.
  write_log('w', "cml1517",
            "The collector's instance lock %s could not be taken (error %ld): %s\n",
            lock->Path().c_str(), static_cast<long>(rc), win::service_lock_problem(rc).c_str());
  delete lock;
  return true;
}

void announce_collecting() {
  if (g_instance_lock != nullptr) g_instance_lock->SetState(SERVICE_RUNNING);
}

namespace {

// A refusal line on standard error and appended to the instance's message file, which may be
// the running collector's.
void say_refusal(const char* id, const std::string& text) {
  say_in_message_file("col.out", 'E', id, "%s\n", text.c_str());
}

}  // namespace

void refuse_second_collector(DWORD pid) {
  say_refusal("cml1518", "another collector of this instance runs, pid " + std::to_string(pid));
}

void refuse_taken_number(DWORD pid, const std::string& service, const char* own_key) {
  std::string instance = other_instance_of(static_cast<int>(pid), own_key);
  if (instance.empty()) {
    refuse_second_collector(pid);
    return;
  }
  say_refusal("cml1519", service + " is taken by the instance " + instance +
                             ", whose collector runs as that service, pid " +
                             std::to_string(pid) +
                             ": the number of this instance (COLL_SERVICENUMBER) must be its own");
}

void refuse_service_start(const std::string& service, LONG rc) {
  say_refusal("cml1532",
              "the service " + service + " cannot start: " + win::service_lock_problem(rc));
}
