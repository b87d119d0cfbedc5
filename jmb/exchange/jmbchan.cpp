// The process's exchange channels, held by reference.
#include "jmbchan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "jmbsecu.h"
#include "jmbutil.h"
#include "services.h"

namespace {

constexpr const char* kRequestSegment = "JMBReqShm";
constexpr const char* kRequestSemaphore = "JMBReqSem";
constexpr const char* kDataSegment = "JMBDataShm";
constexpr const char* kDataSemaphore = "JMBDataSem";
constexpr const char* kLiveness = "JMBLive";

// The open channels, and how many transfers hold them.
std::mutex state_mutex;
std::condition_variable state_changed;
std::shared_ptr<ExchangeChannels> current;
int holds = 0;
int shut_grace_ms = 5000;
bool is_agent = false;  // under state_mutex

// Who may open the objects: in the foreground the process's default (the running account
// alone), as a service the instance's shared-object descriptor, which adds the group of a
// second service account when one is configured. Never the umask's mode.
bool exchange_access(win::ObjectAccess* access) {
  *access = win::ObjectAccess{0600};
  if (console_mode) return true;
  SECURITY_DESCRIPTOR* sd = nullptr;
  if (make_shared_object_sd(&sd) != 0 || !sd) {
    write_log('s', "ntp0100", "Error: Unable to create security descriptor.\n");
    return false;
  }
  access->mode = sd->mode;
  access->group = sd->group;
  return true;
}

// Says in one line why the instance's objects are not used when one of them, or the directory
// that holds them, is refused: another account's, open to others, a link. True when it did.
bool said_refusal(const std::string& prefix, const win::ObjectAccess& access) {
  std::vector<std::string> names = exchange_object_names(prefix);
  names.insert(names.begin(), exchange_lock_name(prefix));
  for (const auto& name : names) {
    std::string why = win::object_refusal(name, access);
    if (why.empty()) continue;
    write_log('E', "nsh0041",
              "the exchange objects of %s are refused: %s; they are kept in the run directory, "
              "which only the instance's accounts may write\n",
              prefix.c_str(), why.c_str());
    return true;
  }
  return false;
}

// Programs of the earlier builds keep the objects in the shared-memory directory, where this
// one never looks for its own: a pair of one program of each never meets. Said once, when a
// live process of this account (or group) and of this instance uses them there; objects that
// another account made there are passed over.
std::atomic<bool> earlier_build_said{false};
void say_earlier_build(const std::string& prefix, const win::ObjectAccess& access) {
  const std::string dir = win::kEarlierObjectDirectory;
  const std::string lock = exchange_lock_name(prefix);
  struct stat st;
  std::string why;
  if (earlier_build_said || lstat(win::object_path(lock, dir).c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || !win::trusted_object(st, lock, access, &why) ||
      !win::group_in_use(lock, dir))
    return;
  ExchangeOwner owner;
  bool recorded = read_exchange_owner(prefix, &owner, dir);
  if (recorded && !same_instance(owner.instance)) return;
  std::string who = "a process";
  for (size_t i = 0; i < owner.pids.size(); ++i)
    who = (i == 0 ? std::string(owner.pids.size() == 1 ? "pid " : "pids ") : who + ", ") +
          std::to_string(owner.pids[i]);
  if (earlier_build_said.exchange(true)) return;
  write_log('W', "nsh0042",
            "the exchange objects of %s in %s are in use by %s of an earlier build, which cannot "
            "meet this program (its objects are in %s): stop that program and start this "
            "build's in its place\n",
            prefix.c_str(), dir.c_str(), who.c_str(), win::object_directory().c_str());
}

}  // namespace

std::vector<std::string> exchange_object_names(const std::string& prefix) {
  return {prefix + kRequestSegment,          prefix + kRequestSemaphore + "Avail",
          prefix + kRequestSemaphore + "Fill", prefix + kDataSegment,
          prefix + kDataSemaphore + "Avail",   prefix + kDataSemaphore + "Fill",
          exchange_owner_name(prefix)};
}

std::string exchange_lock_name(const std::string& prefix) { return prefix + kLiveness; }

const std::vector<std::string>& exchange_object_suffixes() {
  static const std::vector<std::string> suffixes = [] {
    auto names = exchange_object_names("");
    names.push_back(kLiveness);
    return names;
  }();
  return suffixes;
}

std::string exchange_prefix(const char* version, const char* serverid) {
  std::string prefix = std::string(version ? version : "") + "_" + (serverid ? serverid : "");
  for (auto& c : prefix) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return prefix;
}

std::string collector_lock_name(const std::string& prefix) {
  std::string name = "JSVCOLL-" + prefix;
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return name;
}

ExchangeChannels::~ExchangeChannels() {
  // The views go before the membership: the last user removes the objects.
  data.reset();
  request.reset();
  owner.reset();
  group.Leave();
}

ChannelHold::ChannelHold() {
  std::lock_guard<std::mutex> lock(state_mutex);
  if (current && !current->closing) {
    channels_ = current;
    ++holds;
  }
}

ChannelHold::~ChannelHold() {
  if (!channels_) return;
  channels_.reset();
  std::lock_guard<std::mutex> lock(state_mutex);
  --holds;
  state_changed.notify_all();
}

int create_channels(const char* prefix_text) {
  win::ObjectAccess access;
  if (!exchange_access(&access)) return 0;
  std::string prefix = prefix_text ? prefix_text : "";
  for (auto& c : prefix) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

  auto channels = std::make_shared<ExchangeChannels>();
  channels->prefix = prefix;
  DWORD joined =
      channels->group.Join(exchange_lock_name(prefix), exchange_object_names(prefix), access);
  if (joined != ERROR_SUCCESS) {
    if (joined == ERROR_ACCESS_DENIED && said_refusal(prefix, access)) return -1;
    // A run directory that this account cannot make or write is named, with the account.
    write_log('e', "nsh0001", "Failed to create file map, error# %d%s\n",
              static_cast<int>(joined), win::run_directory_note().c_str());
    write_log('e', "nsh0012", "Failed to create Request object\n");
    return 0;
  }
  // The first user has removed what crashed processes left; an object that is there now was
  // made by an account of the instance, or by root, and one that this account may not use is
  // said, not tried.
  if (said_refusal(prefix, access)) return -1;
  // The first user makes the record while it holds the objects alone; a later one finds them
  // complete, and leaves them to the instance that made them when that is not its own.
  channels->owner = std::make_unique<OwnerEntry>();
  bool owned = true;
  if (channels->group.FirstUser()) {
    DWORD made = channels->owner->Make(prefix, access);
    if (made != ERROR_SUCCESS) {
      write_log('e', "nsh0001", "Failed to create file map, error# %d%s\n",
                static_cast<int>(made), win::run_directory_note().c_str());
      owned = false;
    }
  } else {
    ExchangeOwner other;
    if (!channels->owner->Enter(prefix, access, &other)) {
      write_log('E', "nsh0040", "%s\n", owner_refusal(prefix, other).c_str());
      return -1;
    }
  }
  channels->request = std::make_unique<ShareCommObject>(
      ChannelType::request, access, REQ_SHM_SIZE, prefix + kRequestSegment,
      prefix + kRequestSemaphore, nullptr, &channels->closing);
  bool ok = channels->request->isValid();
  if (!ok) write_log('e', "nsh0012", "Failed to create Request object\n");
  channels->data = std::make_unique<ShareCommObject>(
      ChannelType::data, access, DATA_SHM_SIZE, prefix + kDataSegment, prefix + kDataSemaphore,
      channels->request->RequestView(), &channels->closing);
  if (!channels->data->isValid()) {
    write_log('e', "nsh0013", "Failed to create Data object\n");
    ok = false;
  }
  channels->group.Share();
  channels->access = access;
  // Said in the message file: a program that joins before it opens its own (the agent) says
  // it at its next look instead of on standard output, where no one running a service looks.
  if (output_file() != nullptr) say_earlier_build(prefix, access);
  std::lock_guard<std::mutex> lock(state_mutex);
  if (is_agent) channels->owner->MarkAgent();
  current = channels;
  return ok && owned ? 1 : 0;
}

int init_shared_memory(const char* serverid) {
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (current && current->request && current->data) return 0;
  }
  std::string prefix = exchange_prefix(env_vars.version, serverid);
  int created = create_channels(prefix.c_str());
  if (created == -1) return -2;
  if (created != 1) {
    write_log('e', "ush0033", "Failed to initialize share memory and semaphore\n");
    std::shared_ptr<ExchangeChannels> failed;
    std::lock_guard<std::mutex> lock(state_mutex);
    failed.swap(current);
    return -1;
  }
  return 0;
}

void shut_shared_memory() {
  std::shared_ptr<ExchangeChannels> channels;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (!current) return;
    channels.swap(current);
    channels->closing = true;
  }
  channels->request->WakeWaiters();
  channels->data->WakeWaiters();
  // A transfer that ignores the wake-up keeps its own reference: waiting longer would only
  // hold up the exit routine.
  std::unique_lock<std::mutex> lock(state_mutex);
  state_changed.wait_for(lock, std::chrono::milliseconds(shut_grace_ms),
                         [] { return holds == 0; });
  lock.unlock();
  channels.reset();
}

void look_for_earlier_build() {
  if (earlier_build_said) return;
  std::string prefix;
  win::ObjectAccess access;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (!current || current->closing) return;
    prefix = current->prefix;
    access = current->access;
  }
  say_earlier_build(prefix, access);
}

bool channels_open() {
  std::lock_guard<std::mutex> lock(state_mutex);
  return current != nullptr;
}

void mark_exchange_agent() {
  std::lock_guard<std::mutex> lock(state_mutex);
  if (is_agent) return;
  is_agent = true;
  if (current && current->owner) current->owner->MarkAgent();
}

void free_slot_of_dead_agent() {
  std::string prefix;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (!current || current->closing) return;
    prefix = current->prefix;
  }
  ExchangeOwner owner;
  if (!read_exchange_owner(prefix, &owner)) return;
  for (pid_t agent : owner.agents)
    if (agent != getpid()) return;
  ChannelHold hold;
  if (!hold) return;
  ShareCommObject* request = hold.request();
  // Neither token: a holder is inside its moment between taking one and handing the next one
  // on, or it died there. Looked at again after a pause, only a dead holder still holds it.
  auto neither = [request] {
    return request->Avail()->Count() == 0 && request->Fill()->Count() == 0;
  };
  if (!neither()) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(RESET_DRAIN_MS));
  if (!neither()) return;
  if (debug_on(4)) write_log('i', "ush0430", "Reseting semaphores...\n");
  DWORD rel = request->Avail()->Release();
  if (rel != ERROR_SUCCESS && rel != static_cast<DWORD>(ERROR_TOO_MANY_POSTS))
    write_log('e', "nlk0002", "Release semaphore failed, error# %d\n", static_cast<int>(rel));
}

ExchangePeer exchange_peer_state() {
  ExchangePeer peer;
  std::string prefix;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (!current || current->closing) return peer;
    prefix = current->prefix;
  }
  // The kernel lets the lock go when the collector ends, however it ends, and a process that
  // later gets its pid holds no such lock. A collector takes it before it joins the exchange,
  // and one of an earlier build joins only once it is ready to serve. A held lock is a
  // collector whatever this process sees of its pid: from a pid namespace of its own (an
  // agent in a container beside a collector of the host) it sees none (nor does it see the
  // collector's pid in the owner record), and a child that a collector forks holds it only
  // for the moment before it runs its program.
  DWORD state = SERVICE_STOPPED;
  DWORD holder = 0;
  DWORD written = 0;
  win::read_service_pid_file(win::service_pid_path(collector_lock_name(prefix)), &state, &holder,
                             &written);
  if (state != SERVICE_STOPPED) {
    // Starting as its file says, not merely a file still being written (no pid in it yet).
    const bool starting = state == SERVICE_START_PENDING && written != 0;
    peer.sign = starting ? ExchangePeer::Sign::waiting : ExchangePeer::Sign::present;
    peer.pid = static_cast<pid_t>(holder);
    return peer;
  }
  // No lock (a collector that runs without one, a peer of the tests or tools): the owner
  // record, in which agents (a second one of the instance, on a socket of its own) count for
  // nothing.
  ExchangeOwner owner;
  if (!read_exchange_owner(prefix, &owner)) return peer;
  for (pid_t pid : owner.pids) {
    if (std::find(owner.agents.begin(), owner.agents.end(), pid) != owner.agents.end()) continue;
    peer.sign = ExchangePeer::Sign::present;
    peer.pid = pid;
    return peer;
  }
  peer.sign = ExchangePeer::Sign::gone;
  peer.agents = owner.agents;
  return peer;
}

bool exchange_peer_lives(pid_t* pid) {
  ExchangePeer peer = exchange_peer_state();
  if (pid) *pid = peer.pid;
  return peer.sign != ExchangePeer::Sign::gone;
}

namespace detail {
ReqShmSegment* request_segment() {
  std::lock_guard<std::mutex> lock(state_mutex);
  return current && current->request ? current->request->RequestView() : nullptr;
}
DataShmSegment* data_segment() {
  std::lock_guard<std::mutex> lock(state_mutex);
  return current && current->data ? current->data->DataView() : nullptr;
}
void set_shut_grace_ms(int ms) { shut_grace_ms = ms; }
}  // namespace detail
