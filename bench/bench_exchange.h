// The exchange objects of a benchmark's instance, removed should SIGTERM or SIGINT end it.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "jmbchan.h"
#include "object_directory.h"

namespace bench {

inline void remove_exchange_on_stop(const char* version, const char* serverid) {
  std::string prefix = exchange_prefix(version, serverid);
  std::vector<std::string> objects;
  for (const std::string& name : exchange_object_names(prefix))
    objects.push_back(win::object_path(name));
  objects.push_back(win::object_path(exchange_lock_name(prefix)));
  remove_on_stop(objects);
}

// Whether the process has joined the instance's exchange (its owner record names it) within a
// minute.
inline bool wait_for_member(const char* version, const char* serverid, pid_t pid) {
  std::string prefix = exchange_prefix(version, serverid);
  for (int i = 0; i < 600; ++i) {
    ExchangeOwner owner;
    if (read_exchange_owner(prefix, &owner))
      for (pid_t p : owner.pids)
        if (p == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Whether another process (the collector peer) has joined this process's exchange within a
// minute: the agent answers samples at once, without asking, while none has.
inline bool wait_for_peer() {
  for (int i = 0; i < 600; ++i) {
    if (exchange_peer_lives()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace bench
