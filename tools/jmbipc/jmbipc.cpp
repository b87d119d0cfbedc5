// jmbipc: shows and removes the shared objects through which an instance's agent and
// collector exchange requests and rows.
//   jmbipc list [PREFIX]            every exchange object, or those of one instance
//   jmbipc remove PREFIX [--force]  removes an instance's objects; refuses while a process
//                                   uses them unless forced
// PREFIX is the instance's COLL_VERSION, "_" and COLL_SERVERID (any case), e.g. jsv_sales1.
#include <grp.h>
#include <pwd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "jmbchan.h"
#include "liveness.h"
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

int list(const std::string& prefix) {
  auto objects = win::list_shared_objects(prefix, exchange_object_suffixes());
  for (const auto& o : objects) {
    std::string state;
    if (o.kind == "semaphore")
      state = "count " + std::to_string(o.count) + "/" + std::to_string(o.maximum);
    else if (o.kind == "lock")
      state = o.in_use ? "in use" : "not in use";
    printf("%-40s %-9s %8llu %04o %s:%s %s\n", o.name.c_str(), o.kind.c_str(),
           static_cast<unsigned long long>(o.size), o.mode, user_name(o.owner).c_str(),
           group_name(o.group).c_str(), state.c_str());
  }
  if (objects.empty()) printf("no exchange objects%s%s\n", prefix.empty() ? "" : " for ",
                              prefix.c_str());
  return 0;
}

int remove(const std::string& prefix, bool force) {
  DWORD r = win::remove_group(exchange_lock_name(prefix), exchange_object_names(prefix), force);
  if (r == static_cast<DWORD>(ERROR_ACCESS_DENIED)) {
    fprintf(stderr, "jmbipc: the objects of %s are in use by a running process; "
                    "stop it first or use --force\n", prefix.c_str());
    return 1;
  }
  if (r != ERROR_SUCCESS) {
    fprintf(stderr, "jmbipc: cannot remove the objects of %s (error %u)\n", prefix.c_str(), r);
    return 1;
  }
  printf("removed the exchange objects of %s\n", prefix.c_str());
  return 0;
}

int usage() {
  fprintf(stderr, "usage: jmbipc list [PREFIX]\n       jmbipc remove PREFIX [--force]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "list" && argc <= 3) return list(argc == 3 ? upper(argv[2]) : "");
  if (command == "remove" && (argc == 3 || (argc == 4 && strcmp(argv[3], "--force") == 0))) {
    std::string prefix = upper(argv[2]);
    if (prefix.empty() || prefix.find('/') != std::string::npos) return usage();
    return remove(prefix, argc == 4);
  }
  return usage();
}
