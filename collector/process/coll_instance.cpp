// One collector per instance. The running collector holds a lock named after the instance (the
// database type and the server id that name its exchange objects and its message file) for
// its whole life; a second one, in either mode, says who runs and ends before it touches the
// first one's exchange or files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <strings.h>

#include "coll_startup.h"
#include "jmbchan.h"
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

DWORD running_collector_pid(const std::string& lock_path) {
  // The holder publishes its pid right after it takes the lock: a refusal that comes in
  // between waits a moment for it.
  for (int tries = 0; tries < 50; ++tries) {
    DWORD state = 0;
    DWORD pid = 0;
    win::read_service_pid_file(lock_path, &state, &pid);
    if (pid != 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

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
  if (predecessor == 0 || *holder != predecessor) return false;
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
  LONG rc = lock->Acquire();
  if (rc == ERROR_SUCCESS) {
    g_instance_lock = lock;
    return true;
  }
  if (rc == win::ERROR_SERVICE_ALREADY_RUNNING) {
    *holder = running_collector_pid(lock->Path());
    delete lock;
    return false;
  }
  // No run directory to lock in: the collector runs as it did before there was a lock.
  write_log('w', "cml1517", "The collector's instance lock %s could not be taken (error %ld)\n",
            lock->Path().c_str(), static_cast<long>(rc));
  delete lock;
  return true;
}

namespace {

// A refusal line on standard error and appended to the instance's message file, which may be
// the running collector's: never started afresh.
void say_refusal(const char* id, const std::string& text) {
  char path[LOG_PATH_SIZE];
  make_log_path(path, "col.out");
  FILE* file = open_message_file_at(path, false);
  if (file != nullptr) use_message_stream(file);
  write_log('E', id, "%s\n", text.c_str());
  if (file != nullptr) {
    use_message_stream(nullptr);
    std::fclose(file);
  }
}

// The key a process was started with ("-hkey KEY" on its command line), "" when its command
// line cannot be read or names none.
std::string started_key(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  args.push_back('\0');  // every word ends with a NUL, the last one too
  std::vector<char*> words;
  for (std::size_t at = 0; at + 1 < args.size(); at = args.find('\0', at) + 1)
    words.push_back(&args[at]);
  const char* key = hkey_argument(static_cast<int>(words.size()), words.data());
  return key != nullptr ? key : "";
}

}  // namespace

void refuse_second_collector(DWORD pid) {
  say_refusal("cml1518", "another collector of this instance runs, pid " + std::to_string(pid));
}

void refuse_taken_number(DWORD pid, const std::string& service, const char* own_key) {
  std::string holder_key = pid != 0 ? started_key(pid) : "";
  if (holder_key.empty() || own_key == nullptr || strcasecmp(holder_key.c_str(), own_key) == 0) {
    refuse_second_collector(pid);
    return;
  }
  // The instance's name is the last part of its key (JSV\610\NAME).
  std::string instance = holder_key.substr(holder_key.rfind('\\') + 1);
  say_refusal("cml1519", service + " is taken by the instance " + instance +
                             ", whose collector runs as that service, pid " +
                             std::to_string(pid) +
                             ": the number of this instance (COLL_SERVICENUMBER) must be its own");
}
