// Whether this process sees the processes of other accounts in /proc: a /proc mounted with
// hidepid (a hardened host) hides them from an account outside the mount's group, so that a
// service's process of another account is never found.
#pragma once

#include <string>

namespace win {

// Empty when this process sees every account's processes; else why not, in words for the
// message file: the mount's hidepid, the account, and the group that would let it see them.
std::string hidden_processes_problem();

}  // namespace win
