// The process's two exchange channels: their names, creation or opening under the instance's
// liveness lock, and their use by reference so that "shut" never unmaps a channel that a
// transfer of another thread still uses.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "jmbcomob.h"
#include "jmbowner.h"
#include "liveness.h"

// The object names of an instance (the six of its channels and its owner record) and its
// liveness lock, for a prefix already upper-cased (version "_" server id).
std::vector<std::string> exchange_object_names(const std::string& prefix);
std::string exchange_lock_name(const std::string& prefix);
// Suffixes of every object name of the exchange (for listings).
const std::vector<std::string>& exchange_object_suffixes();
// version "_" serverid, upper-cased byte by byte.
std::string exchange_prefix(const char* version, const char* serverid);
// The lock that the collector of the prefix's instance holds for its whole life, from before
// it joins the exchange: "JSVCOLL-" and the prefix, a slash made "_".
std::string collector_lock_name(const std::string& prefix);

// Both channels of the process with the instance's membership.
struct ExchangeChannels {
  std::atomic<bool> closing{false};
  std::string prefix;
  win::ObjectAccess access;  // who may open the objects, as they were joined
  win::ObjectGroup group;
  std::unique_ptr<OwnerEntry> owner;
  std::unique_ptr<ShareCommObject> request;
  std::unique_ptr<ShareCommObject> data;
  ~ExchangeChannels();
};

// A transfer's hold on the channels; empty when the exchange is not open (never made, or
// shut). The channels stay mapped while any hold exists.
class ChannelHold {
 public:
  ChannelHold();
  ~ChannelHold();
  ChannelHold(const ChannelHold&) = delete;
  ChannelHold& operator=(const ChannelHold&) = delete;
  explicit operator bool() const { return channels_ != nullptr; }
  ShareCommObject* request() const { return channels_->request.get(); }
  ShareCommObject* data() const { return channels_->data.get(); }

 private:
  std::shared_ptr<ExchangeChannels> channels_;
};

// Creates or opens both channels of the prefix. 1 when both are valid, -1 when the objects
// belong to another instance that still uses them or are refused (another account's, or in a
// run directory that others may write: said in one line), else 0.
int create_channels(const char* prefix);
// Makes both channels when either is missing, from the settings' version and server id.
// 0, -1 after "ush0033", or -2 when the objects belong to another instance or are refused.
int init_shared_memory(const char* serverid);
// Closes the exchange: waiters give up, calls in flight get a bounded time to leave, and the
// channels are unmapped once the last of them has let go. Later transfers fail.
void shut_shared_memory();
// Says once, in the message file (NSH0042W), that a program of an earlier build of this
// process's instance uses the instance's objects where the earlier builds kept them: the two
// never meet. Looked at when the channels are made (once a message file is open), by every get
// of requests or rows, and by a program once its message file is open; so a program of the
// earlier build that starts after this one is said too. Nothing before the channels are made.
void look_for_earlier_build();
// True while the process has its channels.
bool channels_open();
// Says that this process is an agent (it asks the collector and never answers): its entry in
// the owner record says so from now on, or from the channels' making when they are not made.
void mark_exchange_agent();
// At an agent's start, with no other agent of the instance alive: a request slot that holds
// neither of its tokens was left so by an agent killed while it wrote its request (the
// collector and a writer hold the token only for a moment), and gets its token back at once
// rather than after 180 seconds without success.
void free_slot_of_dead_agent();
// What this process can tell of the others of its instance, the collector first.
struct ExchangePeer {
  // waiting: a collector that holds its lock but says it is starting (it waits for its SQL
  // Server): it answers nothing until it runs.
  enum class Sign { gone, present, unknown, waiting };
  Sign sign = Sign::unknown;
  // The collector's pid when its lock names it, else the first process of the owner record
  // besides this one and the agents; 0 when neither does (also for a lock whose holder this
  // process cannot see, as from a pid namespace of its own).
  pid_t pid = 0;
  // When gone: the other agents that the owner record names.
  std::vector<pid_t> agents;
};
// Present while the collector's lock is held (a collector of any build, joined or not, whatever
// this process can see of its pid) or the owner record names a live process besides this one
// and the agents that maps it; waiting while the lock is held by a collector that publishes
// that it is starting (earlier builds publish that they run from their start); gone when
// neither is so; unknown when the lock is free and there is no record to read (no channels, or
// objects made by a program that keeps none).
ExchangePeer exchange_peer_state();
// Whether another process may answer: the state is not gone; *pid, when given, as above.
bool exchange_peer_lives(pid_t* pid = nullptr);

namespace detail {
// Seams for tests: the process's segment views (null when the exchange is not open), and
// the time "shut" grants calls in flight.
ReqShmSegment* request_segment();
DataShmSegment* data_segment();
void set_shut_grace_ms(int ms);
}  // namespace detail
