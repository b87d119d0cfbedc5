// The exchange's owner record: a small shared object beside the channels, made by their first
// user while it still holds the objects alone, so that every later user finds it complete.
#include "jmbowner.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "jut.h"
#include "services.h"

namespace {

constexpr const char* kOwnerSuffix = "JMBOwner";
constexpr char kMagic[8] = "JMBOWN1";
// More processes of one instance than ever use its exchange at once (collector, agent and the
// tools an operator runs beside them): one that finds no free slot still uses the objects.
constexpr int kSlots = 32;
// The record's text field as every build maps it; its last bytes hold the agents' marks, which
// an earlier build, reading the text no further than its end, never sees.
constexpr size_t kInstanceField = 4096;
constexpr size_t kInstanceWidth = kInstanceField - kSlots * sizeof(int32_t);

// Which object a record is: a slot's pid counts only for a process that maps this very one.
struct ObjectId {
  dev_t dev = 0;
  ino_t ino = 0;
};

bool object_id(const std::string& name, ObjectId* id) {
  int fd = win::open_object(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool known = fstat(fd, &st) == 0;
  close(fd);
  if (known) *id = {st.st_dev, st.st_ino};
  return known;
}

// Whether the process maps the object, as its memory map says. A map this process may not
// read (a process of another account) leaves the question open, and the process counts.
bool maps_object(pid_t pid, const ObjectId& id) {
  FILE* maps = fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "re");
  if (!maps) return errno == EACCES || errno == EPERM;
  bool found = false;
  char* line = nullptr;
  size_t size = 0;
  while (!found && getline(&line, &size, maps) > 0) {
    unsigned major_no = 0, minor_no = 0;
    uintmax_t inode = 0;
    // address perms offset dev inode [path]
    if (sscanf(line, "%*s %*s %*s %x:%x %" SCNuMAX, &major_no, &minor_no, &inode) == 3)
      found = inode == id.ino && makedev(major_no, minor_no) == id.dev;
  }
  free(line);
  fclose(maps);
  return found;
}

// A process killed but not yet reaped counts as gone: it uses the objects no more. Nor does a
// process that took over the pid of one that is gone: it does not map the record.
bool alive(pid_t pid, const ObjectId* id) {
  if (pid <= 0 || !win::process_alive(static_cast<DWORD>(pid), "")) return false;
  return !id || maps_object(pid, *id);
}

struct Image {
  char magic[8];
  int32_t pids[kSlots];  // 0: free; a dead process's pid may be taken over
  char instance[kInstanceWidth];
  // A slot's process is an agent while the mark beside it holds its pid: a process that takes
  // the slot over (of any build) is none until it says so.
  int32_t agents[kSlots];
};
static_assert(sizeof(Image) == sizeof(char[8]) + kSlots * sizeof(int32_t) + kInstanceField,
              "the size every build maps");

int32_t load(const int32_t& word) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(word)).load();
}

// A record that another process may have written anything into: its instance is read no
// further than its width, and only the pids of live processes that map it count (all live
// ones when the record's object cannot be told).
ExchangeOwner owner_of(const Image& image, const ObjectId* id) {
  ExchangeOwner owner;
  owner.instance.assign(image.instance, strnlen(image.instance, sizeof image.instance));
  // Shown in one line: a control character written there would break it.
  for (char& c : owner.instance)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  for (int i = 0; i < kSlots; ++i) {
    pid_t pid = load(image.pids[i]);
    if (pid == getpid() || !alive(pid, id)) continue;
    owner.pids.push_back(pid);
    if (load(image.agents[i]) == pid) owner.agents.push_back(pid);
  }
  return owner;
}

bool has_record(const Image& image) { return memcmp(image.magic, kMagic, sizeof kMagic) == 0; }

// A free slot now holding this process's pid, else one of a process that is gone; -1 when all
// are taken by live processes. Free slots come first: a process in a pid namespace of its own
// (an agent in a container beside a collector of the host) sees no live process behind the
// pids of the others, and would take their slots.
int take_slot(Image* image, const ObjectId* id) {
  const int32_t self = static_cast<int32_t>(getpid());
  for (int i = 0; i < kSlots; ++i)
    if (load(image->pids[i]) == self) return i;
  for (bool free_only : {true, false}) {
    for (int i = 0; i < kSlots; ++i) {
      std::atomic_ref<int32_t> slot(image->pids[i]);
      int32_t held = slot.load();
      bool takable = held == 0 || (!free_only && !alive(held, id));
      if (!takable || !slot.compare_exchange_strong(held, self)) continue;
      // A mark left by the slot's last process never names this one, should it have the pid.
      std::atomic_ref<int32_t>(image->agents[i]).store(0);
      return i;
    }
  }
  return -1;
}

}  // namespace

std::string run_directory_form(const std::string& path) {
  // The part that exists resolved (links, "." and ".."), the rest as written: a directory
  // that is made later, or reached by another way, still reads the same.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  std::string form = std::filesystem::weakly_canonical(absolute, ec).string();
  if (ec) form = absolute.lexically_normal().string();
  while (form.size() > 1 && form.back() == '/') form.pop_back();
  return form;
}

std::string exchange_instance() {
  std::string run = jut::get_env("JMB_RUN_DIR").value_or("");
  if (run.empty()) run = "/run/jmb";
  return run_directory_form(run);
}

bool same_instance(const std::string& recorded) {
  // A record is read in the same form: one written by a process that found the directory not
  // yet made, or by a build that kept such a one as written, names it all the same.
  return run_directory_form(recorded) == exchange_instance().substr(0, kInstanceWidth - 1);
}

std::string exchange_owner_name(const std::string& prefix) { return prefix + kOwnerSuffix; }

OwnerEntry::~OwnerEntry() {
  if (mapping_ && slot_ >= 0) {
    auto* image = static_cast<Image*>(mapping_->View());
    int32_t self = static_cast<int32_t>(getpid());
    std::atomic_ref<int32_t>(image->agents[slot_]).compare_exchange_strong(self, 0);
    self = static_cast<int32_t>(getpid());
    std::atomic_ref<int32_t>(image->pids[slot_]).compare_exchange_strong(self, 0);
  }
}

void OwnerEntry::MarkAgent() {
  if (!mapping_ || slot_ < 0) return;
  std::atomic_ref<int32_t>(static_cast<Image*>(mapping_->View())->agents[slot_])
      .store(static_cast<int32_t>(getpid()));
}

DWORD OwnerEntry::Make(const std::string& prefix, const win::ObjectAccess& access) {
  auto mapping =
      std::make_unique<win::SharedMemory>(exchange_owner_name(prefix), sizeof(Image), access);
  if (!mapping->IsValid()) return mapping->Error();
  auto* image = static_cast<Image*>(mapping->View());
  memset(image, 0, sizeof *image);
  std::string instance = exchange_instance();
  memcpy(image->instance, instance.data(), std::min(instance.size(), kInstanceWidth - 1));
  image->pids[0] = static_cast<int32_t>(getpid());
  memcpy(image->magic, kMagic, sizeof kMagic);
  slot_ = 0;
  mapping_ = std::move(mapping);
  return ERROR_SUCCESS;
}

bool OwnerEntry::Enter(const std::string& prefix, const win::ObjectAccess& access,
                       ExchangeOwner* owner) {
  auto mapping =
      std::make_unique<win::SharedMemory>(exchange_owner_name(prefix), sizeof(Image), access);
  if (!mapping->IsValid()) return true;
  auto* image = static_cast<Image*>(mapping->View());
  if (!has_record(*image)) return true;
  ObjectId id;
  const ObjectId* known = object_id(exchange_owner_name(prefix), &id) ? &id : nullptr;
  ExchangeOwner found = owner_of(*image, known);
  if (!same_instance(found.instance)) {
    *owner = found;
    return false;
  }
  slot_ = take_slot(image, known);
  mapping_ = std::move(mapping);
  return true;
}

bool read_exchange_owner(const std::string& prefix, ExchangeOwner* owner, const std::string& dir) {
  int fd = win::open_object(exchange_owner_name(prefix), O_RDONLY | O_NONBLOCK, dir);
  if (fd < 0) return false;
  struct stat st;
  void* view = MAP_FAILED;
  if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) == sizeof(Image))
    view = mmap(nullptr, sizeof(Image), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (view == MAP_FAILED) return false;
  const auto* image = static_cast<const Image*>(view);
  const ObjectId id{st.st_dev, st.st_ino};
  bool found = has_record(*image);
  if (found) *owner = owner_of(*image, &id);
  munmap(view, sizeof(Image));
  return found;
}

std::string owner_refusal(const std::string& prefix, const ExchangeOwner& owner) {
  std::string who = "a process";
  for (size_t i = 0; i < owner.pids.size(); ++i)
    who = (i == 0 ? std::string(owner.pids.size() == 1 ? "pid " : "pids ") : who + ", ") +
          std::to_string(owner.pids[i]);
  return "the exchange objects of " + prefix + " are in use by " + who +
         " of another instance (run directory " + owner.instance +
         "); give this instance a server id of its own or stop that one";
}
