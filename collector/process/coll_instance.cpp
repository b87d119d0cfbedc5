// One collector per instance. The running collector holds a lock named after the instance (the
// database type and the server id that name its exchange objects and its message file) for
// its whole life; a second one, in either mode, says who runs and ends before it touches the
// first one's exchange or files.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "coll_startup.h"
#include "jmbchan.h"
#include "jmbutil.h"
#include "service_lock.h"
#include "services.h"

namespace {

// Process-long: the kernel lets the lock go when the process ends, whatever way it ends.
win::ServicePidLock* g_instance_lock = nullptr;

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

void refuse_second_collector(DWORD pid) {
  // The running collector's message file is appended to, never started afresh.
  char path[LOG_PATH_SIZE];
  make_log_path(path, "col.out");
  FILE* file = std::fopen(path, "a");
  if (file != nullptr) use_message_stream(file);
  write_log('E', "cml1518", "another collector of this instance runs, pid %lu\n",
            static_cast<unsigned long>(pid));
  if (file != nullptr) {
    use_message_stream(nullptr);
    std::fclose(file);
  }
}
