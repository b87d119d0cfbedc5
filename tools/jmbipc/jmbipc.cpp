// jmbipc: shows and removes the shared objects through which an instance's agent and
// collector exchange requests and rows.
//   jmbipc list [PREFIX]            every exchange object, or those of one instance
//   jmbipc remove PREFIX [--force | --own]
//                                   removes an instance's objects; refuses while a process
//                                   uses them unless forced, or with --own while a process of
//                                   another instance (another run directory) does
// PREFIX is the instance's COLL_VERSION, "_" and COLL_SERVERID (any case), e.g. jsv_sales1. The
// objects are in the run directory ${JMB_RUN_DIR:-/run/jmb}, as for the collector and the agent;
// those that programs of an earlier build keep in /dev/shm are listed and removed too.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "jmbchan.h"
#include "jmbowner.h"
#include "liveness.h"
#include "object_directory.h"
#include "shared_memory.h"

namespace {

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string user_name(uid_t uid) {
  if (const passwd* p = getpwuid(uid)) return p->pw_name;
  return std::to_string(uid);
}

std::string group_name(gid_t gid) {
  if (const group* g = getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What an owner record of a directory says: the instance that made the objects and its
// processes that use them.
std::string owner_state(const std::string& name, const std::string& dir) {
  ExchangeOwner owner;
  std::string prefix = name.substr(0, name.size() - exchange_owner_name("").size());
  if (!read_exchange_owner(prefix, &owner, dir)) return "no record";
  std::string state = "run directory " + owner.instance;
  for (size_t i = 0; i < owner.pids.size(); ++i)
    state += (i == 0 ? ", pids " : " ") + std::to_string(owner.pids[i]);
  return state;
}

// The objects of the run directory, then those that programs of an earlier build keep in the
// shared-memory directory, shown with that directory.
int list(const std::string& prefix) {
  int shown = 0;
  for (const std::string& dir : {win::object_directory(), std::string(win::kEarlierObjectDirectory)}) {
    const bool earlier = dir == win::kEarlierObjectDirectory;
    for (const auto& o : win::list_shared_objects(prefix, exchange_object_suffixes(), dir)) {
      std::string state;
      if (o.kind == "semaphore")
        state = "count " + std::to_string(o.count) + "/" + std::to_string(o.maximum);
      else if (o.kind == "lock")
        state = o.in_use ? "in use" : "not in use";
      else if (ends_with(o.name, exchange_owner_name("")))
        state = owner_state(o.name, dir);
      std::string name = earlier ? win::object_path(o.name, dir) : o.name;
      printf("%-40s %-9s %8llu %04o %s:%s %s\n", name.c_str(), o.kind.c_str(),
             static_cast<unsigned long long>(o.size), o.mode, user_name(o.owner).c_str(),
             group_name(o.group).c_str(), state.c_str());
      ++shown;
    }
  }
  if (shown == 0) printf("no exchange objects%s%s\n", prefix.empty() ? "" : " for ",
                         prefix.c_str());
  return 0;
}

// Removes the objects of a directory; 0, or 1 after saying why not.
int remove_in(const std::string& prefix, bool force, bool own, const std::string& dir) {
  ExchangeOwner owner;
  if (own && win::group_in_use(exchange_lock_name(prefix), dir) &&
      read_exchange_owner(prefix, &owner, dir)) {
    // In use: by this instance's processes they go, by another's they stay (and by processes
    // of no known instance too, as without --own). Another instance's in the earlier build's
    // place stand in nobody's way: they are left without a word.
    if (!same_instance(owner.instance)) {
      if (dir == win::kEarlierObjectDirectory) return 0;
      fprintf(stderr, "jmbipc: %s\n", owner_refusal(prefix, owner).c_str());
      return 1;
    }
    force = true;
  }
  DWORD r =
      win::remove_group(exchange_lock_name(prefix), exchange_object_names(prefix), force, dir);
  if (r == static_cast<DWORD>(ERROR_ACCESS_DENIED)) {
    fprintf(stderr, "jmbipc: the objects of %s in %s are in use by a running process; "
                    "stop it first or use --force\n", prefix.c_str(), dir.c_str());
    return 1;
  }
  if (r != ERROR_SUCCESS) {
    fprintf(stderr, "jmbipc: cannot remove the objects of %s in %s (error %u)\n",
            prefix.c_str(), dir.c_str(), r);
    return 1;
  }
  return 0;
}

// The run directory's objects and what an earlier build left in the shared-memory directory
// (only this account's can be removed there: the directory is sticky). Names there of another
// account's are no leftover of the instance (any account may make them): passed over, as the
// collector and the agent do.
int remove(const std::string& prefix, bool force, bool own) {
  int failed = remove_in(prefix, force, own, win::object_directory());
  struct stat st;
  bool others = lstat(win::object_path(exchange_lock_name(prefix), win::kEarlierObjectDirectory)
                          .c_str(),
                      &st) == 0 &&
                st.st_uid != geteuid();
  if (!others && !win::list_shared_objects(prefix, exchange_object_suffixes(),
                                           win::kEarlierObjectDirectory).empty())
    failed |= remove_in(prefix, force, own, win::kEarlierObjectDirectory);
  if (failed) return 1;
  printf("removed the exchange objects of %s\n", prefix.c_str());
  return 0;
}

// The usage on standard error with 64 for a usage error, on standard output with 0 when asked.
int usage(bool asked = false) {
  fprintf(asked ? stdout : stderr,
          "usage: jmbipc list [PREFIX]\n       jmbipc remove PREFIX [--force | --own]\n");
  return asked ? 0 : 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "--help" || command == "-h") return usage(true);
  if (command == "list" && argc <= 3) return list(argc == 3 ? upper(argv[2]) : "");
  bool force = argc == 4 && strcmp(argv[3], "--force") == 0;
  bool own = argc == 4 && strcmp(argv[3], "--own") == 0;
  if (command == "remove" && (argc == 3 || force || own)) {
    std::string prefix = upper(argv[2]);
    if (prefix.empty() || prefix.find('/') != std::string::npos) return usage();
    return remove(prefix, force, own);
  }
  return usage();
}
