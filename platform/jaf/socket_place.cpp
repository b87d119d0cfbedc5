// The socket's place: its default directory, the agent's making of it and the trust rule.
#include "socket_place.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "jut.h"

namespace jaf {

namespace {

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string uid_text(uid_t uid) { return "uid " + std::to_string(uid); }

// Missing parents of the run directory are made searchable by all: each instance's own
// directory below them keeps its socket private.
void make_parents(const std::string& dir) {
  for (size_t pos = 1; pos < dir.size(); ++pos)
    if (dir[pos] == '/') mkdir(dir.substr(0, pos).c_str(), 0755);
}

}  // namespace

SocketPlace socket_place_at(const std::string& path) {
  SocketPlace place;
  place.path = path;
  place.dir = parent_of(path);
  return place;
}

std::string served_id(const std::string& instance) {
  std::string id = instance;
  if (id.empty()) id = jut::get_env("COLL_SERVERID").value_or("");
  if (id.empty()) id = "default";
  return id;
}

std::string place_name(const std::string& id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (char c : id) {
    // Spelled out: what isalnum calls a letter depends on the locale.
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
    if (kept) {
      name += c;
      continue;
    }
    unsigned char byte = static_cast<unsigned char>(c);
    name += '%';
    name += kHex[byte >> 4];
    name += kHex[byte & 15];
  }
  return name;
}

SocketPlace socket_place(const std::string& instance) {
  if (auto s = jut::get_env("JAF_SOCKET"); s && !s->empty()) return socket_place_at(*s);
  std::string run = jut::get_env("JMB_RUN_DIR").value_or("");
  if (run.empty()) run = "/run/jmb";
  while (run.size() > 1 && run.back() == '/') run.pop_back();
  SocketPlace place;
  place.dir = (run == "/" ? "" : run) + "/jaf-" + place_name(served_id(instance));
  place.path = place.dir + "/agent.sock";
  place.instance_dir = true;
  return place;
}

bool directory_vouches_for(const SocketPlace& place, uid_t uid, std::string* reason) {
  struct stat st;
  if (lstat(place.dir.c_str(), &st) != 0) {
    *reason = "cannot examine " + place.dir + ": " + strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *reason = place.dir + " is a link";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *reason = place.dir + " is not a directory";
    return false;
  }
  if (st.st_uid != uid) {
    *reason = place.dir + " belongs to " + uid_text(st.st_uid) + ", not to " + uid_text(uid);
    return false;
  }
  // Where every user may make directories, owning one proves nothing: anyone could have made
  // it before the agent came.
  std::string run = parent_of(place.dir);
  if (place.instance_dir && uid != 0 && stat(run.c_str(), &st) == 0 && (st.st_mode & S_IWOTH)) {
    *reason = run + " may be written by every user, so only root may answer in " + place.dir;
    return false;
  }
  return true;
}

bool may_answer(const SocketPlace& place, uid_t peer, std::string* reason) {
  if (peer == 0) return true;
  std::string why;
  if (directory_vouches_for(place, peer, &why)) return true;
  *reason = "the process answering on " + place.path + " runs as " + uid_text(peer) +
            ", which may not answer there: " + why;
  return false;
}

bool prepare_socket_place(const SocketPlace& place, std::string* error) {
  if (place.instance_dir) {
    make_parents(place.dir);
    if (mkdir(place.dir.c_str(), 0750) != 0 && errno != EEXIST) {
      *error = "cannot create " + place.dir + ": " + strerror(errno);
      return false;
    }
  }
  if (!directory_vouches_for(place, geteuid(), error)) return false;
  if (!place.instance_dir) return true;
  // The mode is set again on every start, past the umask and whatever an earlier run left;
  // the directory is opened without following a link, so it is the one just checked.
  int fd = open(place.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  bool ok = fd >= 0 && fstat(fd, &st) == 0;
  if (ok && st.st_uid != geteuid()) {
    ok = false;
    errno = EPERM;
  }
  ok = ok && fchmod(fd, (st.st_mode & S_ISGID) | 0750) == 0;
  if (!ok) *error = "cannot set the mode of " + place.dir + ": " + strerror(errno);
  if (fd >= 0) close(fd);
  return ok;
}

}  // namespace jaf
