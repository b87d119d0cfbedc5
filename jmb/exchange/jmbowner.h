// The owner record of an instance's exchange objects: which instance made them (its run
// directory) and which of its processes use them. The objects lie in the run directory, so a
// record that names another one was written by a process that reached the directory by another
// path (a bind mount); with the record a process sees that they are not its own and refuses them.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "shared_memory.h"

// What a record says: the instance that made the objects, the live processes that use them
// and which of those are agents (processes that ask the collector, never answer).
struct ExchangeOwner {
  std::string instance;
  std::vector<pid_t> pids;
  std::vector<pid_t> agents;
};

// A run directory in one form however it is written or reached: absolute, with what exists of
// it resolved (links, "." and "..") and the rest as written.
std::string run_directory_form(const std::string& path);
// This process's instance: its run directory ${JMB_RUN_DIR:-/run/jmb} in that form.
std::string exchange_instance();
// Whether the run directory of a record is this process's, in whatever form it was recorded.
bool same_instance(const std::string& recorded);
// The record's object name for a prefix already upper-cased (version "_" server id).
std::string exchange_owner_name(const std::string& prefix);

// This process's entry in the record of the exchange objects it joined; the entry goes when
// the object is destroyed.
class OwnerEntry {
 public:
  OwnerEntry() = default;
  ~OwnerEntry();
  OwnerEntry(const OwnerEntry&) = delete;
  OwnerEntry& operator=(const OwnerEntry&) = delete;

  // The first user of the objects makes the record: this instance, this process.
  // ERROR_SUCCESS or why the record could not be made.
  DWORD Make(const std::string& prefix, const win::ObjectAccess& access);
  // A later user enters the record of its instance. False when the objects belong to another
  // instance that a live process still uses (*owner says which, with its live pids, none when
  // they are unknown); true otherwise. Objects without a readable record (made by a program
  // that keeps none) are entered as before there was one: shared without a word.
  bool Enter(const std::string& prefix, const win::ObjectAccess& access, ExchangeOwner* owner);
  // Says in the record that this process is an agent; nothing when it has no entry.
  void MarkAgent();

 private:
  std::unique_ptr<win::SharedMemory> mapping_;
  int slot_ = -1;
};

// The record of a prefix as it stands in a directory (the objects' own by default), for the
// operator tool: false when there is none.
bool read_exchange_owner(const std::string& prefix, ExchangeOwner* owner,
                         const std::string& dir = win::object_directory());
// The one line that says why a process of this instance does not use the objects.
std::string owner_refusal(const std::string& prefix, const ExchangeOwner& owner);
