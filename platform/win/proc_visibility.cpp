#include "proc_visibility.h"

#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "object_directory.h"

namespace win {

namespace {

constexpr int kCapSysPtrace = 19;

// The value of the option in a comma-separated list, or "" without it.
std::string option_value(const std::string& options, const std::string& name) {
  std::stringstream in(options);
  std::string one;
  while (std::getline(in, one, ','))
    if (one.starts_with(name + "=")) return one.substr(name.size() + 1);
  return "";
}

// Whether this process may look at every process whatever its account (CAP_SYS_PTRACE in its
// effective set).
bool may_trace_all() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("CapEff:")) continue;
    unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (caps >> kCapSysPtrace) & 1;
  }
  return false;
}

bool in_group(gid_t gid) {
  if (getegid() == gid) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

// The super options of the mount in effect at /proc (the last one there), "" without one.
std::string proc_mount_options() {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, options;
  while (std::getline(in, line)) {
    std::stringstream words(line);
    std::string id, parent, device, root, point;
    words >> id >> parent >> device >> root >> point;
    if (point != "/proc") continue;
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::stringstream rest(line.substr(dash + 3));
    std::string type, source, super;
    rest >> type >> source >> super;
    if (type == "proc") options = super;
  }
  return options;
}

// The problem for the options of the proc mount ("rw,hidepid=invisible,gid=27").
std::string problem_of(const std::string& options) {
  const std::string hidepid = option_value(options, "hidepid");
  if (hidepid.empty() || hidepid == "0" || hidepid == "off" || may_trace_all()) return "";
  // The group that sees every process: the mount's gid=, root's without it.
  const std::string gid_text = option_value(options, "gid");
  if (in_group(static_cast<gid_t>(std::strtoul(gid_text.c_str(), nullptr, 10)))) return "";
  std::string group;
  if (!gid_text.empty()) {
    const gid_t gid = static_cast<gid_t>(std::strtoul(gid_text.c_str(), nullptr, 10));
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* named = nullptr;
    getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &named);
    group = named ? std::string(named->gr_name) + " (gid " + gid_text + ")" : "gid " + gid_text;
  }
  return "/proc is mounted with hidepid=" + hidepid + ", and " + running_account() +
         " may not see another account's processes: " +
         (group.empty() ? "mount /proc with the option gid= of a group and give " +
                              running_account() + " that group"
                        : "give " + running_account() + " the mount's group " + group);
}

}  // namespace

std::string hidden_processes_problem() { return problem_of(proc_mount_options()); }

}  // namespace win
