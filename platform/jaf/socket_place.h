// Where an agent's socket lives and who may answer there: by default the instance's own
// directory under the run directory, made and checked by the agent, and the one rule by which
// the agent checks its place and a client judges the process that answers on it.
#pragma once

#include <sys/types.h>

#include <string>

namespace jaf {

struct SocketPlace {
  std::string path;           // the socket file
  std::string dir;            // its directory
  bool instance_dir = false;  // the default: the instance's own directory, the agent makes it
};

// The server id that an agent serves and a client asks for: the given id, else COLL_SERVERID,
// else "default".
std::string served_id(const std::string& instance);
// The id as it names the instance's directory: ASCII letters and digits, '.', '_' and '-' as
// they stand, every other byte as %XX (upper-case hex). One to one, since '%' is written so
// too; and an id of those characters alone keeps the directory that earlier builds, which
// wrote every other character as '_', gave it.
std::string place_name(const std::string& id);

// JAF_SOCKET when set; otherwise "agent.sock" in ${JMB_RUN_DIR:-/run/jmb}/jaf-<name>, the
// name being place_name of served_id(instance).
SocketPlace socket_place(const std::string& instance);
// A socket named by the user.
SocketPlace socket_place_at(const std::string& path);

// Whether a process running as `uid` may answer on the place: the socket's directory is a
// directory (not a link) owned by that uid; the instance's own directory must also lie in a
// run directory that not every user may write to, unless the uid is root. False with the
// reason otherwise.
bool directory_vouches_for(const SocketPlace& place, uid_t uid, std::string* reason);

// The client's judgement of the process found on the socket: root, or one the directory
// vouches for.
bool may_answer(const SocketPlace& place, uid_t peer, std::string* reason);

// The agent's side: makes the instance's own directory (mode 0750) when the place is the
// default one, sets that mode again on every start, and checks that the directory vouches for
// this process. False with the reason.
bool prepare_socket_place(const SocketPlace& place, std::string* error);

}  // namespace jaf
